// Proves the audio callback allocates nothing and takes no lock, by counting both in this binary.
#include "ScopedTestFixtures.h"
#include "StubProcessor.h"
#include "TestAudioFiles.h"
#include "TestHelpers.h"
#include "export/FileRenderer.h"
#include "processor/StagedRendering.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>
#include <thread>

namespace
{
// Per thread, so only a thread that switched it on is counted: gtest's own work stays out, and in
// the staged export each stage thread switches its own flag.
thread_local bool counting = false;
// Shared and atomic because several counting threads may add to them at once.
std::atomic<int> allocations { 0 };
std::atomic<int> locks { 0 };

void* countedAlloc (std::size_t size)
{
    if (counting)
        ++allocations;

    // malloc(0) may answer null, so a zero-size request asks for one byte; a null then means real
    // failure, reported with bad_alloc as operator new must.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

// These replace the global operators for the whole test binary, so every plain new passes through
// the counter; the deletes use free because the memory comes from malloc.
void* operator new (std::size_t size) { return countedAlloc (size); }
void* operator new[] (std::size_t size) { return countedAlloc (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Fn = int (*) (pthread_mutex_t*);
    // RTLD_NEXT finds the next definition after this one in the lookup order, the real lock; the
    // static resolves it once, on the first lock taken.
    static const auto real = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

    if (counting)
        ++locks;

    return real (mutex);
}

// Calibrates the hooks: one new and one ScopedLock must each be counted exactly once, or the zero
// counts in the later tests would prove nothing.
TEST (RealtimeSafety, CountersSeeAllocationsAndLocks)
{
    juce::CriticalSection section;
    allocations = 0;
    locks = 0;
    counting = true;
    delete new int (1);
    { const juce::ScopedLock lock (section); }
    counting = false;
    EXPECT_EQ (allocations.load(), 1);
    EXPECT_EQ (locks.load(), 1);
}

TEST (RealtimeSafety, ProcessBlockNeitherAllocatesNorLocks)
{
    // Block sizes of 512, 33 and 1 cover a power of two, an odd size and single samples.
    const struct { const char* name; int blockSize; bool bloomAndGrid, sidechain, learning, playing; } cases[] = {
        { "defaults, 512", 512, false, false, false, false },
        { "colour, sidechain, learning, Ride writing, 33", 33, true, true, true, true },
        { "single samples", 1, true, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GainsteerProcessor processor;
        TestPlayHead head;
        head.playing = c.playing;
        processor.setPlayHead (&head);
        processor.setRateAndBufferSizeDetails (48000, c.blockSize);
        processor.prepareToPlay (48000, c.blockSize);

        if (c.bloomAndGrid)
        {
            setPlain (processor, "bloom", 60);
            setPlain (processor, "grid", 40);
        }
        setPlain (processor, "musicSensitivity", c.sidechain ? 0.5f : 0.0f);
        if (c.learning)
            processor.startLearn();

        juce::AudioBuffer<float> buffer (4, c.blockSize);
        juce::MidiBuffer midi;
        juce::Random random (7);

        allocations = 0;
        locks = 0;
        for (int block = 0; block < 2000; ++block)
        {
            // nextFloat() - 0.5 spans ±0.5; scaled by 0.5 or 0.01 it gives ±0.25 for 25 blocks,
            // then ±0.005 for 25, so loud and quiet stretches alternate.
            for (int ch = 0; ch < 4; ++ch)
                for (int i = 0; i < c.blockSize; ++i)
                    buffer.setSample (ch, i, (random.nextFloat() - 0.5f) * (block % 50 < 25 ? 0.5f : 0.01f));

            // Counting is on only around processBlock, so filling the buffer is not counted.
            counting = true;
            processor.processBlock (buffer, midi);
            counting = false;
        }

        EXPECT_EQ (allocations.load(), 0);
        EXPECT_EQ (locks.load(), 0);
        // The play head lives on this iteration's stack, so it is detached before it goes.
        processor.setPlayHead (nullptr);
    }
}

// A program chosen off the message thread, and a value of it the host sets before the next block:
// that block tells the host the value again, from the audio thread, and must not allocate for it.
TEST (RealtimeSafety, FirstBlockAfterAProgramChosenElsewhereAllocatesNothing)
{
    GainsteerProcessor processor;
    processor.setRateAndBufferSizeDetails (48000, 512);
    processor.prepareToPlay (48000, 512);

    struct Heard : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            if (index == watched)
                ++count;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        int watched = -1;
        std::atomic<int> count { 0 };
    } heard;

    auto* speed = processor.parameters.getParameter ("speed");
    heard.watched = speed->getParameterIndex();

    // The program is chosen on another thread, which is joined before the speed is moved.
    std::thread chooser ([&processor] { processor.setCurrentProgram (4); });
    chooser.join();
    // setValue moves speed up by 5 in plain units without telling the host; the next block is the
    // one that must tell it.
    speed->setValue (speed->convertTo0to1 (speed->convertFrom0to1 (speed->getValue()) + 5.0f));
    // Added only now, so the listener hears only what the block reports, and the test expects
    // exactly one report.
    processor.addListener (&heard);

    juce::AudioBuffer<float> buffer (4, 512);
    buffer.clear();
    juce::MidiBuffer midi;

    allocations = 0;
    counting = true;
    processor.processBlock (buffer, midi);
    counting = false;
    processor.removeListener (&heard);

    EXPECT_EQ (heard.count.load(), 1);
    EXPECT_EQ (allocations.load(), 0);
}

namespace
{
// Counts on each thread that runs its stages from the end of one stage to the start of the next:
// what the export does around the stages, block after block, until each stage's last block.
class CountingStages : public StubProcessor, public StagedRendering
{
public:
    CountingStages (int stagesToAnswer, int blocksToRender) : stages (stagesToAnswer), blocks (blocksToRender) {}

    // Answers the stage count given at construction and zeroes one block count per stage.
    int prepareStages (int) override
    {
        blocksDone.assign ((size_t) stages, 0);
        return stages;
    }

    void processStage (int stage, int, juce::AudioBuffer<float>&) noexcept override
    {
        counting = false;
        // After each call, counting stays on for this thread until its next call; after the
        // stage's last block it stays off, so the work after the final block is not counted.
        counting = ++blocksDone[(size_t) stage] < blocks;
    }

    std::vector<int> blocksDone;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}

private:
    const int stages, blocks;
};
} // namespace

TEST (RealtimeSafety, StagedExportAllocatesNothingAroundItsStages)
{
    // 100 blocks of 4096 samples each, a two-channel ramp repeating every 100 samples.
    constexpr int kBlock = 4096, kBlocks = 100;
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], makeSignal (2, kBlock * kBlocks, [] (int c, juce::int64 i) { return (float) ((i + c) % 100) / 200.0f; })));

    for (const int stages : { 4, 12 })
    {
        SCOPED_TRACE (stages);
        CountingStages processor (stages, kBlocks);
        FileRenderer renderer;
        ASSERT_EQ (renderer.open (processor, folder["in.wav"], folder["out.wav"], {}, kBlock).code, FileRenderer::ok);

        allocations = 0;
        locks = 0;
        // The progress callback answers true on every call.
        ASSERT_EQ (renderer.process ([] (double) { return true; }).code, FileRenderer::ok);
        // Every stage must have seen all 100 blocks.
        EXPECT_EQ (processor.blocksDone, std::vector<int> ((size_t) stages, kBlocks));
        EXPECT_EQ (allocations.load(), 0);

        // A few locks per block and thread to hand the block on; none per sample or per stage.
        EXPECT_LE (locks.load(), 4 * kBlocks * stages);
    }
}
