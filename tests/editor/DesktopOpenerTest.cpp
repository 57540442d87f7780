/*
 * Runs DesktopOpener and ManualFile against FakeDesktop, which records each path handed to the
 * desktop's open command. The tests check that each path arrives whole as one argument, that shell
 * characters in it have no effect, and that no child process is left unreaped.
 */
#include "editor/DesktopOpener.h"
#include "editor/ManualFile.h"
#include "FakeDesktop.h"

#include <gtest/gtest.h>

TEST (DesktopOpener, HandsEachPathOverAsOneArgumentAndLeavesNoChildBehind)
{
    FakeDesktop desktop;
    // The name mixes quotes, $( ), backticks, ; and &. If it were run through a shell, a file
    // named pwned would appear.
    const auto folder = desktop.root.folder.getChildFile ("take's \"mix\" $(touch pwned) `id` ; &");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto plain = desktop.root.folder.getChildFile ("Lead vox (Gainsteer).wav");

    EXPECT_TRUE (vr::DesktopOpener::open (folder.getFullPathName()));
    EXPECT_TRUE (vr::DesktopOpener::open (plain.getFullPathName()));
    EXPECT_FALSE (vr::DesktopOpener::open ({})) << "nothing to open";

    const auto opened = desktop.waitForOpened (2);
    juce::StringArray expected { folder.getFullPathName(), plain.getFullPathName() };
    // Openings can finish in any order, so both lists are sorted before they are compared.
    expected.sort (false);
    EXPECT_EQ (opened.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
    EXPECT_FALSE (folder.getChildFile ("pwned").exists());
    // Every child started for an opening must have been waited on by now.
    EXPECT_EQ (zombieChildren(), 0);
}

TEST (DesktopOpener, OpeningTheManualAgainAndAgainLeavesNoZombie)
{
    FakeDesktop desktop;
    const auto home = desktop.root.folder.getChildFile ("home");
    // HOME points into the temporary root, so the manual is written under the fake home and not
    // the real one.
    ScopedEnvironment homeVariable { "HOME", home.getFullPathName().toRawUTF8() };
    const auto manual = home.getChildFile (".config/Corvane Records/Gainsteer").getChildFile (vr::ManualFile::fileName);

    constexpr int openings = 5;

    for (int i = 0; i < openings; ++i)
        vr::ManualFile().openManualFile();

    // Five openings must each record the manual path, and the file must exist afterwards.
    const auto opened = desktop.waitForOpened (openings);
    ASSERT_EQ (opened.size(), openings);

    for (const auto& path : opened)
        EXPECT_EQ (path, manual.getFullPathName());

    EXPECT_TRUE (manual.existsAsFile());
    EXPECT_EQ (zombieChildren(), 0);
}
