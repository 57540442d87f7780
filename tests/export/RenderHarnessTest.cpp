/*
 * Runs the render harness as a separate process and checks it against the renderer used
 * in-process. Each run gets its arguments from `runHarness`, with the child's error output sent to
 * a file beside the temporary folder. The first test renders the same input with the same preset
 * or settings both ways and requires byte-identical WAV files. The others check exit codes and
 * messages: 1 for unreadable audio, 2 for bad arguments or settings.
 */
#include "ExportTestHelpers.h"
#include "processor/GainsteerProcessor.h"

using namespace exporttest;

TEST (RenderHarness, MatchesTheRendererInProcessBitForBit)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["speech.wav"], speechLikeSignal (2, 48000.0, 20.0), 48000.0, 24));
    // Kept outside the temporary folder so that `folder.names()` lists only rendered files; being
    // outside it, it must be deleted at the end by hand.
    const auto err = folder.folder.getSiblingFile (folder.folder.getFileName() + ".err");

    GainsteerProcessor presets;
    // Program 3's name comes from a fresh processor, so the preset case asks for a name that
    // surely exists.
    const juce::String presetName = presets.getProgramName (3);

    // Settings by id, in the parameters' own units, as the benchmark scripts give them.
    struct Setting { const char* id; float value; };
    struct Case { const char* name; juce::String preset; std::vector<Setting> settings; };
    const Case cases[] = {
        { "defaults", {}, {} },
        { "a factory preset", presetName, {} },
        { "parameters set by id", {}, { { "bloom", 60.0f }, { "grid", 60.0f }, { "ceiling", -3.5f }, { "limiter", 0.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray args;
        // With no preset, no program name matches the empty string below, so the in-process
        // processor also keeps its defaults.
        if (c.preset.isNotEmpty())
            args.addArray ({ "--preset", c.preset });
        for (const auto& s : c.settings)
            args.addArray ({ "--set", juce::String (s.id) + "=" + juce::String (s.value) });
        args.addArray ({ folder["speech.wav"].getFullPathName(), folder["harness.wav"].getFullPathName() });

        const auto status = runHarness (args, err);
        // `runHarness` returns a wait status: the harness must have exited normally, not died from
        // a signal, before its exit code means anything.
        ASSERT_TRUE (WIFEXITED (status));
        ASSERT_EQ (WEXITSTATUS (status), 0) << err.loadFileAsString();
        EXPECT_EQ (err.getSize(), 0); // silent on success

        GainsteerProcessor processor;
        for (int i = 0; i < processor.getNumPrograms(); ++i)
            if (processor.getProgramName (i) == c.preset)
                processor.setCurrentProgram (i);
        for (const auto& s : c.settings)
        {
            auto* parameter = processor.parameters.getParameter (s.id);
            ASSERT_NE (parameter, nullptr);
            // The harness takes values in the parameters' own units, so they are normalised here
            // the same way before being set.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (s.value));
        }

        FileRenderer renderer;
        ASSERT_EQ (renderer.open (processor, folder["speech.wav"], folder["direct.wav"], {}, 4096).code, 0);
        ASSERT_EQ (renderer.process (nullptr).code, 0);

        // Two channels of 24-bit samples are 6 bytes per frame, so 20 seconds at 48000 Hz is
        // 5,760,000 bytes; anything larger means the whole signal was written after the header.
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
        { "unknown parameter", { "--set", "loudness=3", "a.wav", "b.wav" }, 2, "unknown parameter: loudness" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto status = runHarness (c.args, err);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), c.exitCode);
        // `trim` drops the line ending the harness puts after its message.
        EXPECT_EQ (err.loadFileAsString().trim(), c.message);
    }
    err.deleteFile();
}

// A setting is a finite number; any other text would render with some other setting than the one
// asked for (a word read as 0 turned the limiter off), so it is refused before anything is read
// or written.
TEST (RenderHarness, RefusesASettingThatIsNoFiniteNumber)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (2, 4800), 48000.0, 16));
    const auto err = folder.folder.getSiblingFile (folder.folder.getFileName() + ".err");

    struct Case { const char* assignment; const char* message; };
    const Case cases[] = {
        { "limiter=true", "limiter: \"true\" is not a finite number" },
        { "limiter=on", "limiter: \"on\" is not a finite number" },
        { "bypass=true", "bypass: \"true\" is not a finite number" },
        { "ceiling=abc", "ceiling: \"abc\" is not a finite number" },
        { "ceiling=nan", "ceiling: \"nan\" is not a finite number" },
        { "ceiling=inf", "ceiling: \"inf\" is not a finite number" },
        { "ceiling=-inf", "ceiling: \"-inf\" is not a finite number" },
        { "ceiling=1e999", "ceiling: \"1e999\" is not a finite number" },
        { "ceiling=", "ceiling: \"\" is not a finite number" },
        { "ceiling", "ceiling: \"\" is not a finite number" },
        { "ceiling=1x", "ceiling: \"1x\" is not a finite number" },
        { "ceiling= 1", "ceiling: \" 1\" is not a finite number" },
        { "ceiling=-", "ceiling: \"-\" is not a finite number" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.assignment);
        const auto status = runHarness ({ "--set", c.assignment, folder["in.wav"].getFullPathName(), folder["out.wav"].getFullPathName() }, err);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 2);
        EXPECT_EQ (err.loadFileAsString().trim(), c.message);
        // Only the input remains, so a refused setting leaves no partial output behind.
        EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav" }));
    }
    err.deleteFile();
}
