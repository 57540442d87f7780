/*
 * Tests ManualFile, which writes the manual carried as a web resource into a folder and hands the
 * written file to an opener function. The fixture places the roaming, temporary and all-users
 * folders under one temporary folder, and its opener records files instead of starting a browser.
 * The language variables are pinned to en_GB, so the written placeholder becomes en unless a test
 * sets LANG. The cases cover which folder wins, how the text is altered, failures partway through
 * a write, empty input and the real system folders.
 */
#include "editor/ManualFile.h"
#include "editor/WebResources.h"
#include "ScopedTestFixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/resource.h>

namespace
{
// Folders under one temporary folder, and an opener that records instead of starting a browser.
struct ManualFixture
{
    ManualFixture()
    {
        // The three folders are only named here, not created; each test creates or blocks them as
        // its case needs.
        folders.userAppData = root.folder.getChildFile ("roaming/Corvane Records/Gainsteer");
        folders.temporary = root.folder.getChildFile ("temp");
        folders.commonAppData = root.folder.getChildFile ("all-users/Corvane Records/Gainsteer");
    }

    vr::ManualFile manual() const
    {
        // The opener captures this and appends to the mutable list, so a const fixture can record
        // openings; the fixture must outlive the ManualFile it returns.
        return vr::ManualFile (folders, [this] (const juce::File& file) { opened.add (file); });
    }

    juce::File roamingFile() const { return folders.userAppData.getChildFile (vr::ManualFile::fileName); }
    juce::File temporaryFile() const { return folders.temporary.getChildFile (vr::ManualFile::fileName); }
    juce::File commonFile() const { return folders.commonAppData.getChildFile (vr::ManualFile::fileName); }

    TemporaryFolder root;
    vr::ManualFile::Folders folders;
    mutable juce::Array<juce::File> opened;
    // LANGUAGE, LC_ALL and LC_MESSAGES are unset and LANG is en_GB, so LANG alone decides the
    // preset language.
    ScopedEnvironment language { "LANGUAGE", nullptr }, lcAll { "LC_ALL", nullptr },
        lcMessages { "LC_MESSAGES", nullptr }, lang { "LANG", "en_GB.UTF-8" };
};

juce::String carriedManual()
{
    int size = 0;
    // Looks up the carried resource manual_html and converts its size bytes from UTF-8, giving the
    // text a written copy is compared against.
    const auto* data = vr::findWebResource ("manual_html", size);
    return juce::String::fromUTF8 (data, size);
}

// Every file in the folder, hidden ones included, so a leftover temporary file shows.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    return names;
}

void writeDocument (const vr::ManualFile& manual, const char* text)
{
    // Passes strlen as the length, so no terminating zero is handed to openDocument.
    manual.openDocument (text, (int) std::strlen (text));
}
} // namespace

TEST (ManualFile, FirstOpeningWritesIntoTheRoamingFolderAndEveryOpeningWritesItAnew)
{
    ManualFixture fixture;
    const auto manual = fixture.manual();

    manual.openManualFile();

    // The first opening writes to the roaming folder with the placeholder set to en, leaves the
    // temporary folder alone, and opens that file once.
    ASSERT_TRUE (fixture.roamingFile().existsAsFile());
    EXPECT_EQ (fixture.roamingFile().loadFileAsString(),
               carriedManual().replace ("data-default-lang=\"auto\"", "data-default-lang=\"en\""));
    EXPECT_FALSE (fixture.temporaryFile().exists());
    ASSERT_EQ (fixture.opened.size(), 1);
    EXPECT_EQ (fixture.opened[0], fixture.roamingFile());

    // A stale copy (an older program, another language) is replaced, and opened again.
    fixture.roamingFile().replaceWithText ("stale");
    manual.openManualFile();

    EXPECT_EQ (fixture.roamingFile().loadFileAsString(),
               carriedManual().replace ("data-default-lang=\"auto\"", "data-default-lang=\"en\""));
    EXPECT_EQ (fixture.opened.size(), 2);
    EXPECT_EQ (fixture.opened[1], fixture.roamingFile());
    // After the rewrite the roaming folder holds only the manual, so no temporary file from the
    // write is left beside it.
    EXPECT_EQ (namesIn (fixture.folders.userAppData), juce::StringArray (vr::ManualFile::fileName));
}

TEST (ManualFile, TheInterfaceLanguageIsPresetInTheWrittenManual)
{
    struct Case { const char* locale; const char* expected; };
    // cs and es locales keep their own language; de_DE and C fall back to en. data-lang stays en
    // in every case; only data-default-lang is set.
    const Case cases[] = { { "cs_CZ.UTF-8", "cs" }, { "es_MX.UTF-8", "es" }, { "de_DE.UTF-8", "en" }, { "C", "en" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.locale);
        ManualFixture fixture;
        ScopedEnvironment lang ("LANG", c.locale);

        fixture.manual().openManualFile();

        const auto written = fixture.roamingFile().loadFileAsString();
        EXPECT_TRUE (written.contains ("class=\"manual\" data-lang=\"en\" data-default-lang=\"" + juce::String (c.expected) + "\""));
        EXPECT_FALSE (written.contains ("data-default-lang=\"auto\""));
    }
}

TEST (ManualFile, OnlyTheFirstAutoChangesAndTheRestIsWrittenByteForByteWithoutCarriageReturns)
{
    struct Case { const char* name; const char* document; const char* expected; };
    const Case cases[] = {
        { "first occurrence only", "<a data-default-lang=\"auto\"><b data-default-lang=\"auto\">",
          "<a data-default-lang=\"cs\"><b data-default-lang=\"auto\">" },
        { "case matters", "<a DATA-DEFAULT-LANG=\"auto\" data-default-lang='auto'>", "<a DATA-DEFAULT-LANG=\"auto\" data-default-lang='auto'>" },
        { "no placeholder", "<p>nothing to set</p>\n", "<p>nothing to set</p>\n" },
        { "CR LF line ends arrive as LF", "<p>\r\nline\r\n</p>\r\n", "<p>\nline\n</p>\n" },
        { "lone carriage returns inside the text go too", "a\rb\r\rc\r", "abc" },
        { "UTF-8 unchanged", "Začínáme · −18 dBFS … ", "Začínáme · −18 dBFS … " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ManualFixture fixture;
        // LANG is cs_CZ, so a replaced placeholder reads cs.
        ScopedEnvironment lang ("LANG", "cs_CZ");

        writeDocument (fixture.manual(), c.document);

        juce::MemoryBlock bytes;
        ASSERT_TRUE (fixture.roamingFile().loadFileAsData (bytes));
        EXPECT_EQ (bytes.toString(), juce::String::fromUTF8 (c.expected));
        // The byte count must match as well, so nothing extra is written; for example, the 8 bytes
        // "a\rb\r\rc\r" become the 3 bytes "abc".
        EXPECT_EQ (bytes.getSize(), std::strlen (c.expected));
    }
}

TEST (ManualFile, TheCarriedManualHasOnePlaceholderAndNoCarriageReturn)
{
    int size = 0;
    const auto* data = vr::findWebResource ("manual_html", size);
    ASSERT_NE (data, nullptr);

    const std::string text (data, (size_t) size);
    EXPECT_EQ (text.find ('\r'), std::string::npos);
    const auto first = text.find ("data-default-lang=\"auto\"");
    ASSERT_NE (first, std::string::npos);
    // The second search starts one byte past the first match, so finding nothing proves there is
    // exactly one placeholder.
    EXPECT_EQ (text.find ("data-default-lang=\"auto\"", first + 1), std::string::npos);
    // The manual element with the placeholder must come before the first script tag in the text.
    EXPECT_LT (text.find ("<div class=\"manual\" data-lang=\"en\" data-default-lang=\"auto\">"), text.find ("<script"));
}

TEST (ManualFile, AFolderThatFailsGivesWayToTheNextAndKeepsNoTraceOfTheAttempt)
{
    // The roaming folder cannot be made: a file stands where it should be.
    {
        ManualFixture fixture;
        fixture.folders.userAppData.getParentDirectory().getParentDirectory().createDirectory();
        // A file stands where the roaming folder's parent should be, so the folder cannot be made;
        // the manual goes to the temporary folder, and the blocking file stays untouched.
        fixture.folders.userAppData.getParentDirectory().replaceWithText ("in the way");

        fixture.manual().openManualFile();

        EXPECT_TRUE (fixture.temporaryFile().existsAsFile());
        EXPECT_EQ (fixture.opened, juce::Array<juce::File> { fixture.temporaryFile() });
        EXPECT_EQ (fixture.folders.userAppData.getParentDirectory().loadFileAsString(), "in the way");
    }

    // The roaming folder exists but the manual cannot be put in place there (a folder holds its
    // name): the temporary file written beside it is removed again.
    {
        ManualFixture fixture;
        // A folder with a file inside it holds the manual's name, so the written copy cannot
        // replace it; the roaming folder still lists only that name afterwards.
        const auto inside = fixture.roamingFile().getChildFile ("keeps it a folder");
        ASSERT_TRUE (inside.create().wasOk());
        inside.replaceWithText ("x");

        fixture.manual().openManualFile();

        EXPECT_TRUE (fixture.temporaryFile().existsAsFile());
        EXPECT_EQ (fixture.opened, juce::Array<juce::File> { fixture.temporaryFile() });
        EXPECT_EQ (namesIn (fixture.folders.userAppData), juce::StringArray (vr::ManualFile::fileName));
        EXPECT_TRUE (fixture.roamingFile().isDirectory());
        EXPECT_EQ (namesIn (fixture.folders.temporary), juce::StringArray (vr::ManualFile::fileName));
    }
}

TEST (ManualFile, WhenNeitherFolderWorksOnlyAnExistingAllUsersCopyIsOpenedUnchanged)
{
    struct Case { const char* name; bool copyAsFile; bool copyAsFolder; bool opens; };
    const Case cases[] = {
        { "copy present", true, false, true },
        { "no copy", false, false, false },
        { "a folder of that name", false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ManualFixture fixture;
        ScopedEnvironment lang ("LANG", "cs_CZ");
        fixture.folders.userAppData.getParentDirectory().getParentDirectory().createDirectory();
        // Both the roaming and the temporary folders are blocked by files, so only the all-users
        // folder is left.
        fixture.folders.userAppData.getParentDirectory().replaceWithText ("in the way");
        fixture.folders.temporary.replaceWithText ("in the way too");

        if (c.copyAsFile)
        {
            ASSERT_TRUE (fixture.commonFile().create().wasOk());
            fixture.commonFile().replaceWithText ("<div class=\"manual\" data-default-lang=\"auto\">");
        }

        if (c.copyAsFolder)
            fixture.commonFile().createDirectory();

        fixture.manual().openManualFile();

        EXPECT_EQ (fixture.opened.size(), c.opens ? 1 : 0);

        if (c.opens)
        {
            EXPECT_EQ (fixture.opened[0], fixture.commonFile());
            // The all-users copy is opened as it is; its placeholder still reads auto although
            // LANG is cs_CZ.
            EXPECT_EQ (fixture.commonFile().loadFileAsString(), "<div class=\"manual\" data-default-lang=\"auto\">");
        }
    }
}

TEST (ManualFile, AWriteThatFailsPartWayLeavesTheOldManualAndNoTemporaryFile)
{
    ManualFixture fixture;
    fixture.roamingFile().create();
    fixture.roamingFile().replaceWithText ("the manual from last time");
    fixture.folders.temporary.createDirectory();

    // Cap the size of any file this process writes: the manual stops part-way through, as it
    // would on a full disk.
    auto* previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    rlimit capped = previous;
    // Caps any file this process writes at 40000 bytes; the check further down makes sure the
    // carried manual is larger, so the write really stops partway.
    capped.rlim_cur = 40000;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &capped), 0);

    fixture.manual().openManualFile();

    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    ASSERT_GT (carriedManual().getNumBytesAsUTF8(), (size_t) capped.rlim_cur);
    EXPECT_EQ (fixture.roamingFile().loadFileAsString(), "the manual from last time");
    EXPECT_EQ (namesIn (fixture.folders.userAppData), juce::StringArray (vr::ManualFile::fileName));
    // Nothing is left in the temporary folder and nothing is opened; the old roaming copy keeps
    // its text.
    EXPECT_TRUE (namesIn (fixture.folders.temporary).isEmpty());
    EXPECT_TRUE (fixture.opened.isEmpty());
}

TEST (ManualFile, NoDocumentMeansNothingWrittenOrOpened)
{
    ManualFixture fixture;
    const auto manual = fixture.manual();

    // Null data, a size of 0 and a size of -1 each write nothing: the folders are not even
    // created.
    manual.openDocument (nullptr, 0);
    manual.openDocument ("<p>", 0);
    manual.openDocument ("<p>", -1);

    EXPECT_FALSE (fixture.folders.userAppData.exists());
    EXPECT_FALSE (fixture.folders.temporary.exists());
    EXPECT_TRUE (fixture.opened.isEmpty());
}

TEST (ManualFile, SystemFoldersAreTheRoamingTemporaryAndAllUsersOnes)
{
    TemporaryFolder root;
    ScopedEnvironment home ("HOME", root.folder.getFullPathName().toRawUTF8());
    // HOME and TMPDIR are redirected, so the roaming folder must be .config under the new home and
    // the temporary folder must be TMPDIR.
    ScopedEnvironment temp ("TMPDIR", root.folder.getChildFile ("tmp").getFullPathName().toRawUTF8());

    const auto folders = vr::ManualFile::systemFolders();

    EXPECT_EQ (folders.userAppData, root.folder.getChildFile (".config/Corvane Records/Gainsteer"));
    EXPECT_EQ (folders.temporary, root.folder.getChildFile ("tmp"));
    EXPECT_EQ (folders.commonAppData,
               juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory).getChildFile ("Corvane Records/Gainsteer"));
    EXPECT_EQ (vr::ManualFile::userAppDataFolder(), folders.userAppData);
}

// The manual tells the reader where it is written: that must be where this program writes it.
TEST (ManualFile, TheCarriedManualNamesTheFoldersItIsWrittenTo)
{
    TemporaryFolder home;
    ScopedEnvironment homeVariable { "HOME", home.folder.getFullPathName().toRawUTF8() };
    // With TMPDIR unset the temporary folder is /tmp, which the last check below relies on.
    ScopedEnvironment noTmpdir { "TMPDIR", nullptr };
    const auto written = vr::ManualFile::userAppDataFolder().getChildFile (vr::ManualFile::fileName);
    ASSERT_TRUE (written.isAChildOf (home.folder));

    const auto manual = carriedManual();
    const auto named = "<p class=\"path\">~/" + written.getRelativePathFrom (home.folder) + "</p>";
    int languagesNamingIt = 0;

    // Counts every occurrence by searching again one character past each match; three are
    // expected.
    for (auto at = manual.indexOf (named); at >= 0; at = manual.indexOf (at + 1, named))
        ++languagesNamingIt;

    EXPECT_EQ (languagesNamingIt, 3) << named;

    // The fallback, named in passing.
    EXPECT_EQ (vr::ManualFile::systemFolders().temporary, juce::File ("/tmp"));
    EXPECT_TRUE (manual.contains ("(<span class=\"mono\">/tmp</span>)"));
}
