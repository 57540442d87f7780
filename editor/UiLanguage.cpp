#include "UiLanguage.h"

namespace vr
{
namespace
{
// The framework answers a language name here ("Czech-Czech Republic"), so read the locale settings
// in the order gettext does.
juce::String displayLanguage()
{
    for (const auto* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
    {
        auto value = juce::SystemStats::getEnvironmentVariable (name, {});

        if (juce::String (name) == "LANGUAGE")
            value = value.upToFirstOccurrenceOf (":", false, false);

        if (value.isNotEmpty())
            return value;
    }

    return {};
}
} // namespace

juce::String uiLanguage()
{
    const auto prefix = displayLanguage().substring (0, 2);

    if (prefix.equalsIgnoreCase ("cs"))
        return "cs";

    if (prefix.equalsIgnoreCase ("es"))
        return "es";

    return "en";
}
} // namespace vr
