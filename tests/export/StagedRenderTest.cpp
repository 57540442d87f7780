#include "ExportTestHelpers.h"
#include "processor/StagedRendering.h"
#include "processor/wav/WavFileReader.h"

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

using namespace exporttest;

namespace
{
constexpr int kBlock = 4096;

// Twelve operations, each depending on the blocks before it and on the operation before it, so a
// block taken out of order, an operation skipped or run twice, or a slot refilled while a later
// stage still needs it changes the output. Rendered in `answer` stages (the operations shared out
// among them in order) or, answering less than two, through processBlock with all of them in turn.
// Each stage keeps what it learns about a block in the block's slot for the stages after it, as a
// processor may; and checks, per slot, that the block there is the one it expects next and has
// been through every stage before it.
class StagedProcessor : public DelayProcessor, public StagedRendering
{
public:
    static constexpr int kOperations = 12;

    StagedProcessor (int answerToGive, int latency) : DelayProcessor (latency), answer (answerToGive) {}

    void prepareToPlay (double rate, int block) override
    {
        DelayProcessor::prepareToPlay (rate, block);
        std::fill (std::begin (recursion), std::end (recursion), 0.0f);
        prepared = true;
    }

    int prepareStages (int slots) override
    {
        ++stagePreparations;
        if (! prepared || slots < 1)
            ++faults;
        slotBlock.assign ((size_t) slots, -1);
        slotStagesDone.assign ((size_t) slots, 0);
        slotPeak.assign ((size_t) slots, 0.0f);
        stages = answer >= 2 ? answer : 1;
        seen.assign ((size_t) stages, {});
        for (auto& s : seen)
            s.reserve (1000);
        return answer;
    }

    void processStage (int stage, int slot, juce::AudioBuffer<float>& buffer) noexcept override
    {
        ++stageCalls;
        if (stage < 0 || stage >= stages || slot < 0 || slot >= (int) slotBlock.size())
        {
            ++faults;
            return;
        }
        runStage (stage, slot, buffer);
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++blockCalls;
        if (slotBlock.empty())
            ++faults; // never asked how many stages
        else
            runStage (0, 0, buffer);
    }

    using juce::AudioProcessor::processBlock;

    // Which blocks each stage saw, in the order it saw them; read once the render is over.
    std::vector<std::vector<juce::int64>> seen;
    std::atomic<int> faults { 0 }, stageCalls { 0 }, blockCalls { 0 }, stagePreparations { 0 };

    // Runs at stage 0 of each block on the thread of that stage, with the block's number.
    std::function<void (juce::int64)> onFirstStage;

private:
    void runStage (int stage, int slot, juce::AudioBuffer<float>& buffer) noexcept
    {
        auto& block = slotBlock[(size_t) slot];
        auto& stagesDone = slotStagesDone[(size_t) slot];

        if (stage == 0)
        {
            // The slot's block before must have been through every stage.
            if (block >= 0 && stagesDone != stages)
                ++faults;
            block = (juce::int64) seen[0].size();
            stagesDone = 0;
            slotPeak[(size_t) slot] = 0.0f;
            if (onFirstStage)
                onFirstStage (block);
        }
        else if (stagesDone != stage || block != (juce::int64) seen[(size_t) stage].size())
        {
            ++faults;
        }

        seen[(size_t) stage].push_back (block);

        for (int op = stage * kOperations / stages; op < (stage + 1) * kOperations / stages; ++op)
            operate (op, slot, buffer);

        ++stagesDone;
    }

    void operate (int op, int slot, juce::AudioBuffer<float>& buffer) noexcept
    {
        const auto main = getMainBusNumInputChannels();
        const auto side = buffer.getNumChannels() - main;
        auto& peak = slotPeak[(size_t) slot];

        for (int c = 0; c < main; ++c)
        {
            auto* x = buffer.getWritePointer (c);
            const auto* s = side > 0 ? buffer.getReadPointer (main + std::min (c, side - 1)) : nullptr;

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                switch (op)
                {
                    case 0: // a recursion carried from block to block, and the block's peak kept in its slot
                        recursion[c] = 0.5f * recursion[c] + x[i] + (s != nullptr ? 0.25f * s[i] : 0.0f);
                        x[i] = recursion[c];
                        peak = std::max (peak, std::abs (x[i]));
                        break;
                    case 1: // a gain that follows the block count
                        x[i] *= 1.0f + 0.125f * (float) (slotBlock[(size_t) slot] % 5);
                        break;
                    case 2: // a curve, so that the order of the operations tells
                        x[i] = x[i] / (1.0f + std::abs (x[i]));
                        break;
                    case kOperations - 1: // the peak the first operation found in this block, in the last stage
                        x[i] *= 1.0f / (1.0f + peak);
                        break;
                    default: // a recursion within the block
                        x[i] = 0.75f * x[i] + 0.25f * (i > 0 ? x[i - 1] : 0.0f);
                        break;
                }
            }
        }
    }

    const int answer;
    int stages = 1;
    bool prepared = false;
    float recursion[2] = {};
    std::vector<juce::int64> slotBlock;
    std::vector<int> slotStagesDone;
    std::vector<float> slotPeak;
};

// Lowers the limit on the size of any file this process writes, so that writes past it fail as on
// a full disk; puts it back afterwards.
struct ScopedFileSizeLimit
{
    explicit ScopedFileSizeLimit (rlim_t bytes)
    {
        getrlimit (RLIMIT_FSIZE, &previous);
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        const rlimit limit { bytes, previous.rlim_max };
        setrlimit (RLIMIT_FSIZE, &limit);
    }

    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, oldHandler);
    }

    rlimit previous {};
    void (*oldHandler) (int) = nullptr;
};

juce::int64 blocksFor (juce::int64 samples) { return (samples + kBlock - 1) / kBlock; }

void expectBlocksInOrder (const StagedProcessor& processor, juce::int64 blocks)
{
    EXPECT_EQ (processor.faults.load(), 0);

    for (size_t s = 0; s < processor.seen.size(); ++s)
    {
        SCOPED_TRACE ("stage " + std::to_string (s));
        ASSERT_EQ ((juce::int64) processor.seen[s].size(), blocks);
        for (juce::int64 b = 0; b < blocks; ++b)
            ASSERT_EQ (processor.seen[s][(size_t) b], b);
    }
}
} // namespace

TEST (StagedRender, StagesGiveWhatTheOperationsGiveOneAfterAnother)
{
    struct Case { const char* name; int answer, channels, sidechainChannels, latency; juce::int64 length; };
    const Case cases[] = {
        { "four stages, stereo, with latency", 4, 2, 0, 700, 150 * kBlock + 123 },
        { "three stages, mono, stereo sidechain", 3, 1, 2, 0, 100 * kBlock - 5 },
        { "two stages, a few blocks", 2, 2, 1, 5000, 3 * kBlock },
        { "twelve stages, more than the cores to spare", 12, 2, 0, 0, 70 * kBlock },
        { "answers 0: processBlock", 0, 2, 0, 700, 90 * kBlock },
        { "answers 1: processBlock", 1, 1, 1, 0, 20 * kBlock + 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder folder;
        const auto input = rampSignal (c.channels, c.length);
        ASSERT_TRUE (writeWav (folder["in.wav"], input));
        const auto sidechain = c.sidechainChannels > 0 ? folder["side.wav"] : juce::File();
        if (c.sidechainChannels > 0)
        {
            ASSERT_TRUE (writeWav (sidechain, rampSignal (c.sidechainChannels, c.length / 2)));
        }

        // The reference: the same operations in turn, block after block, through processBlock.
        StagedProcessor reference (0, c.latency);
        std::vector<double> referenceProgress;
        ASSERT_EQ (render (reference, folder["in.wav"], folder["expected.wav"], sidechain,
                           [&] (double p) { referenceProgress.push_back (p); return true; }).code, FileRenderer::ok);

        StagedProcessor processor (c.answer, c.latency);
        std::vector<double> progress;
        auto callbackOnCaller = true;
        const auto caller = std::this_thread::get_id();
        const auto result = render (processor, folder["in.wav"], folder["out.wav"], sidechain, [&] (double p)
        {
            callbackOnCaller = callbackOnCaller && std::this_thread::get_id() == caller;
            progress.push_back (p);
            return true;
        });
        ASSERT_EQ (result.code, FileRenderer::ok) << result.message;

        const auto blocks = blocksFor (c.length + c.latency);
        const auto staged = c.answer >= 2;
        EXPECT_EQ (processor.stagePreparations.load(), 1);
        EXPECT_EQ (processor.blockCalls.load(), staged ? 0 : blocks);
        EXPECT_EQ (processor.stageCalls.load(), staged ? blocks * c.answer : 0);
        expectBlocksInOrder (processor, blocks);

        EXPECT_EQ (progress, referenceProgress);
        EXPECT_TRUE (callbackOnCaller);

        const auto output = readAudio (folder["out.wav"]);
        EXPECT_EQ ((juce::int64) output.samples[0].size(), c.length);
        EXPECT_NE (output.samples, input);
        EXPECT_TRUE (output.samples == readAudio (folder["expected.wav"]).samples);
        EXPECT_EQ (folder.names().size(), c.sidechainChannels > 0 ? 4 : 3); // no temporary file left
    }
}

TEST (StagedRender, FailureOrCancelInTheMiddleStopsEveryStageAndLeavesNoFile)
{
    const juce::int64 length = 150 * kBlock;
    const juce::int64 cutAt = 80; // blocks the input keeps when it is cut short

    struct Case { const char* name; int code; juce::String message; };
    const Case cases[] = {
        { "cancel", FileRenderer::cancelled, "cancelled" },
        { "input cut short", FileRenderer::inputUnreadable, "reading the input failed at sample " + juce::String (cutAt * kBlock) },
        { "disk full", FileRenderer::writeFailed, "failed while writing: " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder folder;
        const auto in = folder["in.wav"], out = folder["out.wav"];
        ASSERT_TRUE (writeWav (in, rampSignal (1, length), 48000.0, 16));
        out.replaceWithText ("the user's earlier export");

        StagedProcessor processor (3, 0);
        juce::int64 dataStart = 0;
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            auto reader = RecordingReader::createReaderFor (formats, in);
            dataStart = dynamic_cast<WavFileReader&> (*reader).getDataStart();
        }

        // Cut while the render is under way, past any block the reader can have reached by then.
        if (juce::String (c.name) == "input cut short")
        {
            processor.onFirstStage = [&] (juce::int64 block)
            {
                if (block == 3 && ::truncate (in.getFullPathName().toRawUTF8(), dataStart + cutAt * kBlock * 2) != 0)
                    ++processor.faults;
            };
        }

        int calls = 0;
        FileRenderer renderer;
        ASSERT_EQ (renderer.open (processor, in, out, {}, kBlock).code, FileRenderer::ok);
        RenderResult result;
        {
            std::optional<ScopedFileSizeLimit> limit;
            if (c.code == FileRenderer::writeFailed)
                limit.emplace ((rlim_t) (dataStart + 20 * kBlock * 2 + 100));
            result = renderer.process ([&] (double) { return ++calls < 6 || c.code != FileRenderer::cancelled; });
        }

        EXPECT_EQ (result.code, c.code);
        EXPECT_EQ (result.message, c.code == FileRenderer::writeFailed ? c.message + out.getFullPathName() : c.message);
        EXPECT_EQ (out.loadFileAsString(), "the user's earlier export");
        EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "out.wav" }));

        // Every stage saw a run of blocks from the first, in order; a read failure still lets
        // every block before it through all of them, and nothing else goes on to the end.
        EXPECT_EQ (processor.faults.load(), 0);
        const auto lastStageSaw = (juce::int64) processor.seen.back().size();
        if (c.code == FileRenderer::inputUnreadable)
        {
            expectBlocksInOrder (processor, cutAt);
        }
        if (c.code == FileRenderer::cancelled)
        {
            EXPECT_EQ (lastStageSaw, 6);
            EXPECT_EQ (calls, 6);
        }
        for (const auto& seen : processor.seen)
        {
            EXPECT_LT ((juce::int64) seen.size(), blocksFor (length));
            for (size_t b = 0; b < seen.size(); ++b)
                ASSERT_EQ (seen[b], (juce::int64) b);
        }
    }
}

TEST (StagedRender, StagesEndWithADecoderThatEndsBeforeItsAnnouncedLength)
{
    TemporaryFolder folder;
    // Long enough that the blocks past the decoder's end fall in slots used before.
    ASSERT_TRUE (writeWav (folder["source.wav"], speechLikeSignal (2, 44100.0, 20.0), 44100.0, 16));
    const auto mp3 = folder["in.mp3"];
    const auto command = "lame --quiet -b 32 --resample 22.05 " + folder["source.wav"].getFullPathName().quoted() + " "
                       + mp3.getFullPathName().quoted();
    ASSERT_EQ (std::system (command.toRawUTF8()), 0);

    StagedProcessor reference (0, 0), processor (3, 0);
    ASSERT_EQ (render (reference, mp3, folder["expected.wav"]).code, FileRenderer::ok);
    ASSERT_EQ (render (processor, mp3, folder["out.wav"]).code, FileRenderer::ok);

    // The blocks the decoder really fills go through every stage; the rest of those it announced
    // go through none.
    const auto output = readAudio (folder["out.wav"]);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> decoder (formats.createReaderFor (mp3));
    ASSERT_GT (decoder->lengthInSamples, (juce::int64) output.samples[0].size() + kBlock);
    expectBlocksInOrder (processor, blocksFor ((juce::int64) output.samples[0].size()));
    EXPECT_TRUE (output.samples == readAudio (folder["expected.wav"]).samples);
}
