/*
 * Drives an editor through EditorHarness and checks what each timer tick sends to the page. Before
 * the page is ready, nothing is sent and the meter queue is left untouched. After that, each tick
 * sends a status object covering learning, preset, an optional player block and any export job. It
 * also sends a meter summary of the records drained that tick. Test access helpers set learning
 * and job state directly, with no audio or render thread running.
 */
#include "EditorHarness.h"
#include "TestHelpers.h"

namespace
{
// A job that failed to open (so it runs no thread), then set to any state the test wants.
std::unique_ptr<FileRenderJob> jobIn (GainsteerProcessor& live, const juce::File& output, int state, double progress, int code)
{
    // The input path does not exist, so the job never starts a thread, and its state, progress and
    // result code can be written freely.
    auto job = std::make_unique<FileRenderJob> (live, juce::File ("/nonexistent/in.wav"), output);
    job->state = state;
    job->progress = progress;
    job->resultCode = static_cast<FileRenderer::Error> (code);
    return job;
}

// A plug-in wrapper: only the standalone case below adds the "pl" player block.
constexpr auto noPlayer = juce::AudioProcessor::wrapperType_VST3;
} // namespace

TEST (EditorEvents, NothingIsSentOrDrainedBeforeUiReady)
{
    EditorHarness h;
    const MeterRecord records[] = { { -30.0f, 2.0f, -18.0f, -6.0f, 0.0f }, { -20.0f, 3.0f, -17.0f, -3.0f, -1.5f } };
    h.processor->meterQueue.push (records, 2);

    // An empty tick means nothing went to the page, and the two records stay queued for later.
    EXPECT_EQ (h.tick(), "");
    EXPECT_TRUE (h.helper.sent.empty());
    EXPECT_EQ (h.processor->meterQueue.getNumReady(), 2);

    // Nor a drag hint.
    h.editor->fileDragEnter ({ "/tmp/a.wav" }, 0, 0);
    EXPECT_TRUE (h.helper.sent.empty());

    // The first tick after the page is ready summarises everything that waited.
    h.pageReady();
    EXPECT_NE (h.tick(), "");
    // The summary has the highest input (-20) and output (-3), the deepest reduction (-1.5), and
    // the last record's gain (3) and target (-17).
    EXPECT_EQ (h.meterOfLastTick(), "{\"i\":-20.0,\"g\":3.0,\"t\":-17.0,\"o\":-3.0,\"r\":-1.5}");
    EXPECT_EQ (h.processor->meterQueue.getNumReady(), 0);
}

TEST (EditorEvents, StatusCarriesLearningPresetExportAndPlayer)
{
    TemporaryFolder temp;
    const auto output = temp.folder.getChildFile ("take (Gainsteer).wav");

    struct Case
    {
        const char* name;
        juce::AudioProcessor::WrapperType type;
        bool learning;
        int program;
        std::optional<int> jobState;
        int code;
        const char* expected;
    };

    const Case cases[] = {
        { "plug-in, idle, no job", noPlayer, false, 1, {}, 0,
          R"({"ls":0,"lp":0.0,"ln":0,"lv":-18.0,"pi":1,"ren":null})" },
        { "plug-in, learning", noPlayer, true, 4, {}, 0,
          R"({"ls":1,"lp":0.25,"ln":3,"lv":-21.5,"pi":4,"ren":null})" },
        { "standalone, no file", juce::AudioProcessor::wrapperType_Standalone, false, 1, {}, 0,
          R"({"ls":0,"lp":0.0,"ln":0,"lv":-18.0,"pi":1,"ren":null,"pl":{"f":"","p":false,"l":false,"t":0.0,"d":0.0,"e":"","n":0}})" },
        { "export running", noPlayer, false, 1, FileRenderJob::running, 0,
          R"({"ls":0,"lp":0.0,"ln":0,"lv":-18.0,"pi":1,"ren":{"s":"running","p":0.5,"name":"take (Gainsteer).wav","e":"unknown"}})" },
        { "export done", noPlayer, false, 1, FileRenderJob::done, 0,
          R"({"ls":0,"lp":0.0,"ln":0,"lv":-18.0,"pi":1,"ren":{"s":"done","p":0.5,"name":"take (Gainsteer).wav","e":"unknown"}})" },
        { "export failed", noPlayer, false, 1, FileRenderJob::failed, FileRenderer::sameFile,
          R"({"ls":0,"lp":0.0,"ln":0,"lv":-18.0,"pi":1,"ren":{"s":"failed","p":0.5,"name":"take (Gainsteer).wav","e":"sameFile"}})" },
        { "export failed without a page name", noPlayer, false, 1, FileRenderJob::failed, FileRenderer::layoutRejected,
          R"({"ls":0,"lp":0.0,"ln":0,"lv":-18.0,"pi":1,"ren":{"s":"failed","p":0.5,"name":"take (Gainsteer).wav","e":"unknown"}})" },
        { "export in a state of no name", noPlayer, false, 1, 7, FileRenderer::writeFailed,
          R"({"ls":0,"lp":0.0,"ln":0,"lv":-18.0,"pi":1,"ren":{"s":"failed","p":0.5,"name":"take (Gainsteer).wav","e":"writeFailed"}})" },
        { "export cancelled", noPlayer, false, 1, FileRenderJob::cancelled, FileRenderer::cancelled,
          R"({"ls":0,"lp":0.0,"ln":0,"lv":-18.0,"pi":1,"ren":null})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorHarness h (c.type);
        auto& p = *h.processor;
        h.pageReady();

        if (c.learning)
        {
            LearningExchangeTestAccess::learning (p) = true;
            LearningExchangeTestAccess::progress (p) = 0.25f;
            LearningExchangeTestAccess::completionCount (p) = 3;
            LearningExchangeTestAccess::lastSetTargetDb (p) = -21.5f;
        }

        p.setCurrentProgram (c.program);

        if (c.jobState.has_value())
            Access::setRenderJob (*h.editor, jobIn (p, output, *c.jobState, 0.5, c.code));

        // Each case gets a fresh harness, so no state carries over between cases. "lv" is -18
        // unless learning has set a target.
        EXPECT_EQ (h.tick(), juce::String (c.expected));
    }
}

TEST (EditorEvents, ACancelledJobIsDestroyedByTheNextTick)
{
    TemporaryFolder temp;
    EditorHarness h (noPlayer);
    h.pageReady();

    Access::setRenderJob (*h.editor, jobIn (*h.processor, temp.folder.getChildFile ("x.wav"), FileRenderJob::running, 0.3, 0));
    EXPECT_TRUE (h.tick().contains (R"("ren":{"s":"running")"));
    ASSERT_NE (Access::renderJob (*h.editor), nullptr);

    Access::renderJob (*h.editor)->state = FileRenderJob::cancelled;
    // A cancelled job is reported as null and freed in the same tick.
    EXPECT_TRUE (h.tick().endsWith (R"("ren":null})"));
    EXPECT_EQ (Access::renderJob (*h.editor), nullptr);
}

TEST (EditorEvents, MeterSummarisesTheRecordsOfOneTick)
{
    EditorHarness h (noPlayer);
    h.pageReady();
    auto& queue = h.processor->meterQueue;

    // No record: status only.
    EXPECT_NE (h.tick(), "");
    EXPECT_EQ (h.meterOfLastTick(), "");

    // One record: its own values.
    const MeterRecord one { -33.5f, 1.25f, -19.0f, -12.0f, -0.5f };
    queue.push (&one, 1);
    h.tick();
    EXPECT_EQ (h.meterOfLastTick(), R"({"i":-33.5,"g":1.25,"t":-19.0,"o":-12.0,"r":-0.5})");

    // Highest input and output, deepest reduction, gain and target of the last record.
    const MeterRecord three[] = { { -40.0f, 6.0f, -18.0f, -2.0f, -3.0f },
                                  { -10.0f, 5.0f, -17.0f, -9.0f, 0.0f },
                                  { -25.0f, 4.5f, -16.5f, -20.0f, -0.25f } };
    queue.push (three, 3);
    h.tick();
    // The input is -10 (the highest), the output is -2 (the highest), the reduction is -3 (the
    // deepest), and gain 4.5 and target -16.5 come from the last record.
    EXPECT_EQ (h.meterOfLastTick(), R"({"i":-10.0,"g":4.5,"t":-16.5,"o":-2.0,"r":-3.0})");

    // A full queue fits the scratch in one tick.
    std::vector<MeterRecord> many ((size_t) MeterQueue::capacity);

    for (size_t i = 0; i < many.size(); ++i)
        many[i] = { -100.0f + 0.01f * (float) i, (float) i, -18.0f, -60.0f, 0.0f };

    many[17].limiterReductionDb = -6.0f;
    queue.push (many.data(), many.size());
    // The queue takes one record fewer than its capacity, so the last record accepted is index
    // capacity - 2.
    ASSERT_EQ (queue.getNumReady(), MeterQueue::capacity - 1);
    h.tick();

    const auto meter = juce::JSON::parse (h.meterOfLastTick());
    // Gain equals the index, so the gain sent shows which record came last. Input also grows with
    // the index, so the highest input is that same record's.
    EXPECT_FLOAT_EQ ((float) (double) meter["g"], (float) (MeterQueue::capacity - 2));
    EXPECT_FLOAT_EQ ((float) (double) meter["i"], many[(size_t) MeterQueue::capacity - 2].inputDb);
    // Only record 17 has a reduction, so -6 proves that records early in a full drain are
    // summarised too.
    EXPECT_EQ ((double) meter["r"], -6.0);
    EXPECT_EQ (queue.getNumReady(), 0);
}
