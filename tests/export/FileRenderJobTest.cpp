/*
 * Runs FileRenderJob on real files in a TemporaryFolder. The job takes a live GainsteerProcessor,
 * an input and an output, and either fails in its constructor or renders on its own thread,
 * publishing state, resultCode and progress as atomics. Each test builds a job, waits through
 * finishes() or polls those atomics, then checks the final state, code and progress along with the
 * folder's contents, which must never keep a temporary file. Cases cover copied settings, open
 * failures, cancelling, destruction mid-render and the order in which state and code become
 * visible.
 */
#include "ExportTestHelpers.h"
#include "TestHelpers.h"
#include "export/FileRenderJob.h"

using namespace exporttest;

namespace
{
// True once state has left running; false if waitFor gives up first.
bool finishes (const FileRenderJob& job)
{
    return waitFor ([&] { return job.state.load() != FileRenderJob::running; });
}
} // namespace

TEST (FileRenderJob, RendersTheLiveSettingsInRideModeNotBypassed)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], speechLikeSignal (2, 48000.0, 3.0), 48000.0, 24));

    GainsteerProcessor live;
    // Ride mode and bypass are turned on here so the job's copy can be seen to turn both off.
    setPlain (live, "mode", 1.0f);
    setPlain (live, "bypass", 1.0f);
    setPlain (live, "target", -24.0f);
    setPlain (live, "rangeUp", 3.0f);
    setPlain (live, "lookahead", 20.0f);
    setPlain (live, "limiter", 0.0f);
    live.setUiMode ("advanced");
    const auto liveValues = plainValues (live);

    FileRenderJob job (live, folder["in.wav"], folder["out.wav"]);
    ASSERT_TRUE (finishes (job));
    EXPECT_EQ (job.state.load(), FileRenderJob::done);
    EXPECT_EQ (job.resultCode.load(), FileRenderer::ok);
    EXPECT_EQ (job.progress.load(), 1.0);
    EXPECT_EQ (job.outputFile, folder["out.wav"]);

    // Every other setting, target -24 and lookahead 20 among them, reaches the job's processor
    // unchanged.
    auto expected = liveValues;
    expected["mode"] = 0.0f;
    expected["bypass"] = 0.0f;
    EXPECT_EQ (plainValues (job.processor), expected);
    EXPECT_EQ (job.processor.getUiMode(), "advanced");
    EXPECT_EQ (plainValues (live), liveValues); // the live processor is only read

    const auto output = readAudio (folder["out.wav"]);
    EXPECT_EQ (output.bits, 24);
    ASSERT_EQ (output.channels, 2);
    // 3 s at 48 kHz is 144000 frames: the output is exactly as long as the input.
    EXPECT_EQ (output.samples[0].size(), (size_t) (48000 * 3));
    EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "out.wav" }));
}

TEST (FileRenderJob, OpenFailureIsFinalAtOnceWithoutAThread)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (1, 1000)));
    const auto before = bytesOf (folder["in.wav"]);
    GainsteerProcessor live;

    // Both causes are caught by the constructor, so no thread starts and progress stays 0.
    struct Case { const char* name; juce::File input, output; int code; };
    const Case cases[] = {
        { "output is the source", folder["in.wav"], folder["in.wav"], FileRenderer::sameFile },
        { "source unreadable", folder["none.wav"], folder["out.wav"], FileRenderer::inputUnreadable },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FileRenderJob job (live, c.input, c.output);
        EXPECT_EQ (job.state.load(), FileRenderJob::failed);
        EXPECT_EQ (job.resultCode.load(), c.code);
        EXPECT_EQ (job.progress.load(), 0.0);
        EXPECT_FALSE (job.isThreadRunning());
    }

    // The source named as its own output keeps its bytes.
    EXPECT_EQ (bytesOf (folder["in.wav"]), before);
    EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav" }));
}

TEST (FileRenderJob, AnOutputPathThatIsAFolderFailsAndStaysAsItWas)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (1, 10000)));
    // A file inside makes out.wav a folder.
    folder["out.wav/kept.txt"].create();
    GainsteerProcessor live;

    FileRenderJob job (live, folder["in.wav"], folder["out.wav"]);
    ASSERT_TRUE (finishes (job));
    EXPECT_EQ (job.state.load(), FileRenderJob::failed);
    EXPECT_EQ (job.resultCode.load(), FileRenderer::outputUnwritable);
    EXPECT_EQ (job.progress.load(), 0.0);
    EXPECT_TRUE (folder["out.wav/kept.txt"].existsAsFile());
    EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "out.wav" }));
}

TEST (FileRenderJob, CancelStopsAfterTheBlockInProgress)
{
    TemporaryFolder folder;
    const juce::int64 length = 48000 * 20;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (1, length), 48000.0, 16));
    folder["out.wav"].replaceWithText ("the user's earlier export");
    GainsteerProcessor live;
    // Frames rendered: the input plus the processor's latency at 48 kHz.
    const auto total = (double) (length + live.latencyForSampleRate (48000.0));

    // The block in progress when the cancel arrives is the last one: at most one block more than
    // had been reported just after the cancel (the render thread may already be some blocks in).
    const auto block = 4096.0 / total;
    FileRenderJob job (live, folder["in.wav"], folder["out.wav"]);
    job.signalThreadShouldExit();
    const auto reportedAtCancel = job.progress.load();
    ASSERT_TRUE (finishes (job));
    EXPECT_EQ (job.state.load(), FileRenderJob::cancelled);
    EXPECT_EQ (job.resultCode.load(), FileRenderer::cancelled);
    // Progress moves in whole blocks, so its quotient by one block's share is a whole number, at
    // least 1.
    const auto blocksDone = job.progress.load() / block;
    EXPECT_GE (blocksDone, 1.0);
    EXPECT_NEAR (blocksDone, std::round (blocksDone), 1e-9);
    EXPECT_LE (job.progress.load(), reportedAtCancel + block * (1.0 + 1e-9));
    EXPECT_LT (job.progress.load(), 0.5);
    EXPECT_EQ (folder["out.wav"].loadFileAsString(), "the user's earlier export");
    EXPECT_TRUE (job.waitForThreadToExit (10000));
    EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "out.wav" }));
}

TEST (FileRenderJob, CancellingAFinishedJobChangesNothing)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (2, 10000)));
    GainsteerProcessor live;
    FileRenderJob job (live, folder["in.wav"], folder["out.wav"]);
    ASSERT_TRUE (finishes (job));
    ASSERT_TRUE (job.waitForThreadToExit (10000));
    const auto rendered = bytesOf (folder["out.wav"]);

    job.signalThreadShouldExit();
    EXPECT_EQ (job.state.load(), FileRenderJob::done);
    EXPECT_EQ (job.resultCode.load(), FileRenderer::ok);
    EXPECT_EQ (job.progress.load(), 1.0);
    EXPECT_EQ (bytesOf (folder["out.wav"]), rendered);
}

TEST (FileRenderJob, DestroyingARunningJobStopsItAndRemovesItsTemporaryFile)
{
    TemporaryFolder folder;
    // 600 s at 48 kHz is 28.8 million frames, so the job is still running when destroyed.
    const juce::int64 length = 48000 * 600;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (1, length), 48000.0, 16));
    GainsteerProcessor live;

    auto job = std::make_unique<FileRenderJob> (live, folder["in.wav"], folder["out.wav"]);
    // Waits for the first reported block, so rendering has begun.
    ASSERT_TRUE (waitFor ([&] { return job->progress.load() > 0.0; }));
    job.reset();

    EXPECT_FALSE (folder["out.wav"].exists());
    EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav" }));
}

TEST (FileRenderJob, AFinalStateAlwaysComesWithItsFinalCode)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (2, 48000)));
    folder["blocker"].replaceWithText ("");
    GainsteerProcessor live;

    for (int run = 0; run < 20; ++run)
    {
        // Odd runs name the input as output and fail at construction with sameFile.
        FileRenderJob job (live, folder["in.wav"], folder[run % 2 == 0 ? "out.wav" : "in.wav"]);
        // Only odd runs are cancelled, so a cancel must not change a failure's code.
        if (run % 4 == 1)
            job.signalThreadShouldExit();

        int state = FileRenderJob::running;
        // Spins on state and reads the code only afterwards: the checks pass only if the code is
        // already final whenever a final state is visible.
        while ((state = job.state.load()) == FileRenderJob::running) {}
        const auto code = job.resultCode.load();

        if (run % 2 == 1)
            EXPECT_EQ (code, FileRenderer::sameFile);
        else
            EXPECT_EQ (code, state == FileRenderJob::done ? 0 : FileRenderer::cancelled);
    }
}
