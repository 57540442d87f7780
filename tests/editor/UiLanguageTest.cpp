/*
 * Checks the rule vr::uiLanguage is expected to follow. It takes the first non-empty setting among
 * LANGUAGE, LC_ALL, LC_MESSAGES and LANG, and only that setting decides the result. Its first two
 * letters, in any case, give "cs" or "es", and anything else, including C, POSIX, a one-letter
 * value or nothing set, gives "en". A LANGUAGE whose first entry is empty, as ":cs", is passed
 * over like an empty one.
 */
#include "EditorFixture.h"

#include "editor/UiLanguage.h"

#include <gtest/gtest.h>

TEST (UiLanguage, FirstLocaleSettingDecidesByItsFirstTwoLetters)
{
    struct Case { const char* name; const char* language; const char* lcAll; const char* lcMessages; const char* lang; const char* expected; };
    const Case cases[] = {
        { "Czech locale", nullptr, nullptr, nullptr, "cs_CZ.UTF-8", "cs" },
        { "upper case", nullptr, nullptr, nullptr, "CS", "cs" },
        { "mixed case", nullptr, nullptr, nullptr, "Cs_cz", "cs" },
        { "Kashubian starts with cs", nullptr, nullptr, nullptr, "csb_PL", "cs" },
        { "Mexican Spanish", nullptr, nullptr, nullptr, "es_MX.UTF-8", "es" },
        { "German", nullptr, nullptr, nullptr, "de_DE", "en" },
        { "C", nullptr, nullptr, nullptr, "C", "en" },
        { "POSIX", nullptr, nullptr, nullptr, "POSIX", "en" },
        { "one letter", nullptr, nullptr, nullptr, "c", "en" },
        { "nothing set", nullptr, nullptr, nullptr, nullptr, "en" },
        { "all empty", "", "", "", "", "en" },
        { "LANGUAGE first, its first entry", "es:cs", "cs_CZ.UTF-8", nullptr, "de_DE", "es" },
        { "empty LANGUAGE skipped", "", "cs_CZ.UTF-8", "es_ES", "de_DE", "cs" },
        { "LANGUAGE starting with a colon", ":cs", nullptr, nullptr, "es_ES", "es" },
        { "LC_ALL before LC_MESSAGES", nullptr, "es_AR", "cs_CZ", "de_DE", "es" },
        { "LC_MESSAGES before LANG", nullptr, nullptr, "cs_CZ", "es_ES", "cs" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // All four variables are set from the case on every pass, so each case states the whole
        // environment uiLanguage reads rather than inheriting a value from the case before.
        ScopedEnvironment language ("LANGUAGE", c.language), lcAll ("LC_ALL", c.lcAll),
            lcMessages ("LC_MESSAGES", c.lcMessages), lang ("LANG", c.lang);
        EXPECT_EQ (vr::uiLanguage(), c.expected);
    }
}
