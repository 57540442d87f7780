#include "HostedGainsteer.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <iostream>

namespace
{
// As hosts do: X errors are noted by the host, not fatal (the framework's start-up may trip over an
// atom that does not exist yet).
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

// A copy of the bundle whose web helper only notes that it was started, in a file beside it.
struct BundleWithNotingHelper
{
    BundleWithNotingHelper()
    {
        EXPECT_TRUE (hosted::bundle().copyDirectoryTo (copy));
        const auto helper = copy.getChildFile ("Contents/x86_64-linux/GainsteerWebHelper");
        EXPECT_TRUE (helper.replaceWithText ("#!/bin/sh\necho $$ >> '" + starts.getFullPathName() + "'\n", false, false, "\n"));
        EXPECT_TRUE (helper.setExecutePermission (true));
    }

    ~BundleWithNotingHelper() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("gainsteer-bundle", "");
    juce::File copy = folder.getChildFile ("Gainsteer.vst3");
    juce::File starts = folder.getChildFile ("helper-starts");
};
} // namespace

// A host builds an editor and throws it away at once to learn that there is one, on insert, on
// opening the window and for every instance of a session it loads. None of that may start a
// process or wait for one. Shown, the editor does start its helper, so the copy is the one in use.
TEST (HostEditor, EditorsThatAreNeverShownStartNoHelper)
{
    BundleWithNotingHelper bundle;
    auto plugin = hosted::createFrom (bundle.copy);
    ASSERT_NE (plugin, nullptr);

    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (int i = 0; i < 10; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditor());
        ASSERT_NE (editor, nullptr);
    }

    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
    ::testing::Test::RecordProperty ("tenEditorsMs", juce::String (elapsedMs, 1).toStdString());
    std::cout << "10 editors built and deleted in " << elapsedMs << " ms\n";

    // Anything started would have had a turn of the loop to run in.
    hosted::pumpUntil ([] { return false; }, 200);
    EXPECT_FALSE (bundle.starts.exists()) << bundle.starts.loadFileAsString();

    XSetErrorHandler (ignoreXError);
    std::unique_ptr<juce::AudioProcessorEditor> shown (plugin->createEditor());
    shown->addToDesktop (0);
    shown->setVisible (true);
    EXPECT_TRUE (hosted::pumpUntil ([&] { return bundle.starts.exists(); }, 60000));
    shown.reset();
    EXPECT_EQ (juce::StringArray::fromLines (bundle.starts.loadFileAsString().trim()).size(), 1);
}
