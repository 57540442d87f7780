#include "editor/DesktopOpener.h"
#include "editor/ManualFile.h"
#include "ScopedTestFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A stand-in for xdg-open, first on the PATH: it writes the argument it got into a file of its own
// in the marks folder.
struct FakeDesktop
{
    FakeDesktop()
    {
        bin.createDirectory();
        marks.createDirectory();
        const auto script = bin.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\nprintf '%s' \"$1\" > \"$GAINSTEER_OPENED/$$.tmp\" && mv \"$GAINSTEER_OPENED/$$.tmp\" \"$GAINSTEER_OPENED/$$\"\n",
                               false, false, "\n");
        ::chmod (script.getFullPathName().toRawUTF8(), 0755);
    }

    // The arguments xdg-open was started with, once `count` of them have arrived.
    juce::StringArray waitForOpened (int count) const
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        juce::StringArray opened;

        while (juce::Time::getMillisecondCounter() < deadline)
        {
            opened.clear();

            for (const auto& entry : juce::RangedDirectoryIterator (marks, false, "*", juce::File::findFiles))
                if (! entry.getFile().hasFileExtension ("tmp"))
                    opened.add (entry.getFile().loadFileAsString());

            if (opened.size() >= count)
                break;

            juce::Thread::sleep (10);
        }

        opened.sort (false);
        return opened;
    }

    TemporaryFolder root;
    juce::File bin = root.folder.getChildFile ("bin"), marks = root.folder.getChildFile ("marks");
    std::string path = bin.getFullPathName().toStdString() + ":/usr/bin:/bin";
    ScopedEnvironment pathVariable { "PATH", path.c_str() };
    ScopedEnvironment marksVariable { "GAINSTEER_OPENED", marks.getFullPathName().toRawUTF8() };
};

// Children of this process that have ended and were never waited for.
int zombieChildren()
{
    int zombies = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

        if (fields.size() > 1 && fields[0] == "Z" && fields[1].getIntValue() == (int) ::getpid())
            ++zombies;
    }

    return zombies;
}
} // namespace

TEST (DesktopOpener, HandsEachPathOverAsOneArgumentAndLeavesNoChildBehind)
{
    FakeDesktop desktop;
    const auto folder = desktop.root.folder.getChildFile ("take's \"mix\" $(touch pwned) `id` ; &");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto plain = desktop.root.folder.getChildFile ("Lead vox (Gainsteer).wav");

    EXPECT_TRUE (vr::DesktopOpener::open (folder));
    EXPECT_TRUE (vr::DesktopOpener::open (plain));
    EXPECT_FALSE (vr::DesktopOpener::open (juce::File())) << "nothing to open";

    const auto opened = desktop.waitForOpened (2);
    juce::StringArray expected { folder.getFullPathName(), plain.getFullPathName() };
    expected.sort (false);
    EXPECT_EQ (opened.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    EXPECT_FALSE (folder.getChildFile ("pwned").exists());
    EXPECT_EQ (zombieChildren(), 0);
}

TEST (DesktopOpener, OpeningTheManualAgainAndAgainLeavesNoZombie)
{
    FakeDesktop desktop;
    const auto home = desktop.root.folder.getChildFile ("home");
    ScopedEnvironment homeVariable { "HOME", home.getFullPathName().toRawUTF8() };
    const auto manual = home.getChildFile (".config/Corvane Records/Gainsteer").getChildFile (vr::ManualFile::fileName);

    constexpr int openings = 5;

    for (int i = 0; i < openings; ++i)
        vr::ManualFile().openManualFile();

    const auto opened = desktop.waitForOpened (openings);
    ASSERT_EQ (opened.size(), openings);

    for (const auto& path : opened)
        EXPECT_EQ (path, manual.getFullPathName());

    EXPECT_TRUE (manual.existsAsFile());
    EXPECT_EQ (zombieChildren(), 0);
}
