#include "ExportTestHelpers.h"
#include "processor/GainsteerProcessor.h"

using namespace exporttest;

TEST (RenderHarness, MatchesTheRendererInProcessBitForBit)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["speech.wav"], speechLikeSignal (2, 48000.0, 20.0), 48000.0, 24));
    const auto err = folder.folder.getSiblingFile (folder.folder.getFileName() + ".err");

    GainsteerProcessor presets;
    const juce::String presetName = presets.getProgramName (3);

    struct Case { const char* name; juce::String preset; };
    const Case cases[] = { { "defaults", {} }, { "a factory preset", presetName } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray args;
        if (c.preset.isNotEmpty())
            args.addArray ({ "--preset", c.preset });
        args.addArray ({ folder["speech.wav"].getFullPathName(), folder["harness.wav"].getFullPathName() });

        const auto status = runHarness (args, err);
        ASSERT_TRUE (WIFEXITED (status));
        ASSERT_EQ (WEXITSTATUS (status), 0) << err.loadFileAsString();
        EXPECT_EQ (err.getSize(), 0); // silent on success

        GainsteerProcessor processor;
        for (int i = 0; i < processor.getNumPrograms(); ++i)
            if (processor.getProgramName (i) == c.preset)
                processor.setCurrentProgram (i);

        FileRenderer renderer;
        ASSERT_EQ (renderer.open (processor, folder["speech.wav"], folder["direct.wav"], {}, 4096).code, 0);
        ASSERT_EQ (renderer.process (nullptr).code, 0);

        EXPECT_GT (folder["direct.wav"].getSize(), 48000 * 20 * 6);
        EXPECT_TRUE (bytesOf (folder["harness.wav"]) == bytesOf (folder["direct.wav"]));
    }
    err.deleteFile();
}

TEST (RenderHarness, FailsWithTheRenderersMessage)
{
    TemporaryFolder folder;
    const auto err = folder.folder.getSiblingFile (folder.folder.getFileName() + ".err");

    struct Case { const char* name; juce::StringArray args; int exitCode; juce::String message; };
    const Case cases[] = {
        { "unreadable input", { folder["none.wav"].getFullPathName(), folder["out.wav"].getFullPathName() }, 1,
          "could not read as audio: " + folder["none.wav"].getFullPathName() },
        { "unknown preset", { "--preset", "No Such Preset", "a.wav", "b.wav" }, 2, "unknown preset: No Such Preset" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto status = runHarness (c.args, err);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), c.exitCode);
        EXPECT_EQ (err.loadFileAsString().trim(), c.message);
    }
    err.deleteFile();
}
