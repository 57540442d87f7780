#include "export/RenderPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Records, per slot, which block it holds, so that a read over a block still to be written or
// a write of a block that is not the slot's shows up.
struct SlotLedger
{
    std::mutex lock;
    std::vector<std::int64_t> slots;
    std::vector<std::int64_t> writtenBlocks;
    bool overwritten = false, wrongBlock = false;

    explicit SlotLedger (int count) : slots ((size_t) count, -1) {}

    void read (int slot, std::int64_t block)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The block before in this slot must have been written already.
        if (slots[(size_t) slot] >= 0)
            overwritten = true;
        slots[(size_t) slot] = block;
    }

    void write (int slot, std::int64_t block)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (slots[(size_t) slot] != block)
            wrongBlock = true;
        slots[(size_t) slot] = -1;
        writtenBlocks.push_back (block);
    }
};
} // namespace

TEST (RenderPipeline, BlocksGoThroughTheirSlotsInOrderWithoutOverwriting)
{
    for (const int slots : { 2, 3, 4, 32 })
    {
        SCOPED_TRACE (slots);
        const std::int64_t blocks = 200;
        SlotLedger ledger (slots);
        RenderPipeline pipeline (slots, slots / 2, blocks, [&] (int s, std::int64_t b) { ledger.read (s, b); return true; },
                                 [&] (int s, std::int64_t b) { ledger.write (s, b); return true; });

        for (std::int64_t b = 0; b < blocks; ++b)
        {
            ASSERT_TRUE (pipeline.waitUntilReady (b));
            pipeline.handOver (b);

            // Now and then the caller waits for the writes: the writer must not wait for a batch then.
            if (b % 37 == 0)
            {
                ASSERT_TRUE (pipeline.waitUntilWritten (b + 1));
            }
        }

        ASSERT_TRUE (pipeline.waitUntilWritten (blocks));
        pipeline.stop();
        EXPECT_FALSE (ledger.overwritten);
        EXPECT_FALSE (ledger.wrongBlock);
        ASSERT_EQ (ledger.writtenBlocks.size(), (size_t) blocks);
        for (std::int64_t b = 0; b < blocks; ++b)
            EXPECT_EQ (ledger.writtenBlocks[(size_t) b], b);
    }
}

TEST (RenderPipeline, FailuresStopTheirThreadAndOnlyCountFromTheirBlock)
{
    struct Case { const char* name; std::int64_t readFailsAt, writeFailsAt; };
    const Case cases[] = { { "read fails", 5, -1 }, { "write fails", -1, 3 }, { "both", 6, 2 }, { "first read", 0, -1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::int64_t blocks = 10;
        std::atomic<std::int64_t> readsAfterFailure { 0 }, writesAfterFailure { 0 };
        RenderPipeline pipeline (
            3, 1, blocks,
            [&] (int, std::int64_t b) { readsAfterFailure += c.readFailsAt >= 0 && b > c.readFailsAt; return b != c.readFailsAt; },
            [&] (int, std::int64_t b) { writesAfterFailure += c.writeFailsAt >= 0 && b > c.writeFailsAt; return b != c.writeFailsAt; });

        std::int64_t b = 0;
        for (; b < blocks && pipeline.waitUntilReady (b); ++b)
            pipeline.handOver (b);

        // A failed write ends the reading too, at the latest once every slot waits for the writer.
        const auto readEnd = c.readFailsAt >= 0 ? c.readFailsAt : blocks;
        if (c.writeFailsAt < 0)
        {
            EXPECT_EQ (b, readEnd);
        }
        else
        {
            EXPECT_GE (b, std::min (readEnd, c.writeFailsAt));
            EXPECT_LE (b, std::min (readEnd, c.writeFailsAt + 3));
        }
        // Every block before a failed write counts as written; the failed one and those after it never.
        const auto writeFails = c.writeFailsAt >= 0 && c.writeFailsAt < b;
        const auto lastGood = writeFails ? c.writeFailsAt : b;
        EXPECT_TRUE (pipeline.waitUntilWritten (lastGood));
        if (writeFails)
        {
            EXPECT_FALSE (pipeline.waitUntilWritten (lastGood + 1));
        }
        pipeline.stop();
        EXPECT_EQ (readsAfterFailure.load(), 0);
        EXPECT_EQ (writesAfterFailure.load(), 0);
    }
}

TEST (RenderPipeline, StopReleasesEveryWaitAndEndsEveryThread)
{
    for (const int stageThreads : { 0, 3 })
    {
        SCOPED_TRACE (stageThreads);
        std::atomic<int> writes { 0 }, stages { 0 };
        RenderPipeline pipeline (2, 1, 100, [] (int, std::int64_t) { return true; }, [&] (int, std::int64_t) { ++writes; return true; },
                                 stageThreads, [&] (int, int, std::int64_t) { ++stages; });
        ASSERT_TRUE (pipeline.waitUntilReady (0));
        pipeline.stop();
        // The reader can be no further ahead of the writer than the ring's slots: two besides
        // one per stage thread.
        EXPECT_FALSE (pipeline.waitUntilReady (stageThreads + 2));
        EXPECT_FALSE (pipeline.waitUntilWritten (1));
        EXPECT_EQ (writes.load(), 0);
        EXPECT_LE (stages.load(), stageThreads * (stageThreads + 2));
        pipeline.stop();
    }
}

namespace
{
// Follows each slot from the reader through the stage threads and the caller to the writer: which
// block it holds and how many stages that block has been through. A slot is only ever touched by
// the station the pipeline has handed it to, so the records take no lock: a hand-over the
// pipeline misses shows as a wrong record here, and as a race under ThreadSanitizer.
struct StageLedger
{
    StageLedger (int slots, int stages)
        : blockIn ((size_t) slots, -1), stagesDone ((size_t) slots, 0), seen ((size_t) stages) {}

    void read (int slot, std::int64_t block)
    {
        if (blockIn[(size_t) slot] >= 0)
            ++faults; // refilled before it was written
        blockIn[(size_t) slot] = block;
        stagesDone[(size_t) slot] = 0;
    }

    void stage (int stage, int slot, std::int64_t block)
    {
        if (blockIn[(size_t) slot] != block || stagesDone[(size_t) slot] != stage)
            ++faults;
        ++stagesDone[(size_t) slot];
        seen[(size_t) stage].push_back (block);
    }

    // The caller's part: every stage thread has been through the block.
    void process (int slot, std::int64_t block)
    {
        if (blockIn[(size_t) slot] != block || stagesDone[(size_t) slot] != (int) seen.size())
            ++faults;
        processed.push_back (block);
    }

    void write (int slot, std::int64_t block)
    {
        if (blockIn[(size_t) slot] != block)
            ++faults;
        blockIn[(size_t) slot] = -1;
    }

    // Each stage thread saw the blocks 0, 1, 2 ... in order, `count` of them.
    void expectEveryStageSawTheFirst (std::int64_t count) const
    {
        for (size_t s = 0; s < seen.size(); ++s)
        {
            SCOPED_TRACE ("stage " + std::to_string (s));
            ASSERT_EQ ((std::int64_t) seen[s].size(), count);
            for (std::int64_t b = 0; b < count; ++b)
                ASSERT_EQ (seen[s][(size_t) b], b);
        }
    }

    std::vector<std::int64_t> blockIn;
    std::vector<int> stagesDone;
    std::vector<std::vector<std::int64_t>> seen;
    std::vector<std::int64_t> processed;
    std::atomic<int> faults { 0 };
};
} // namespace

TEST (RenderPipeline, StageThreadsTakeEveryBlockInOrderBetweenReaderAndCaller)
{
    struct Case { int stageThreads, slots, batch; };
    // From the smallest ring that works to the renderer's, a ring just long enough for a whole
    // batch at every thread, and more stages than the ring holds batches of.
    const Case cases[] = { { 1, 3, 1 }, { 2, 4, 8 }, { 3, 64, 8 }, { 2, 40, 8 }, { 6, 16, 8 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.stageThreads) + " stage threads, " + std::to_string (c.slots) + " slots");
        const std::int64_t blocks = 300;
        StageLedger ledger (std::max (c.slots, c.stageThreads + 2), c.stageThreads);
        // Now one stage, now another gives way for a moment, so that each in turn falls behind.
        RenderPipeline pipeline (c.slots, c.batch, blocks, [&] (int s, std::int64_t b) { ledger.read (s, b); return true; },
                                 [&] (int s, std::int64_t b) { ledger.write (s, b); return true; }, c.stageThreads,
                                 [&] (int stage, int s, std::int64_t b)
                                 {
                                     ledger.stage (stage, s, b);
                                     if ((b / 16) % (c.stageThreads + 1) == stage)
                                         std::this_thread::yield();
                                 });

        for (std::int64_t b = 0; b < blocks; ++b)
        {
            ASSERT_TRUE (pipeline.waitUntilReady (b));
            ledger.process (pipeline.slotOf (b), b);
            pipeline.handOver (b);

            if (b % 41 == 0)
            {
                ASSERT_TRUE (pipeline.waitUntilWritten (b + 1));
            }
        }

        ASSERT_TRUE (pipeline.waitUntilWritten (blocks));
        pipeline.stop();
        EXPECT_EQ (ledger.faults.load(), 0);
        ledger.expectEveryStageSawTheFirst (blocks);
    }
}

TEST (RenderPipeline, StageThreadsFinishWhatWasReadAndStopAtAFailedWrite)
{
    struct Case { const char* name; std::int64_t readFailsAt, writeFailsAt; };
    const Case cases[] = { { "read fails", 37, -1 }, { "first read fails", 0, -1 }, { "write fails", -1, 12 } };
    const int slots = 16, stageThreads = 3;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::int64_t blocks = 200;
        StageLedger ledger (slots, stageThreads);
        RenderPipeline pipeline (
            slots, 4, blocks, [&] (int s, std::int64_t b) { ledger.read (s, b); return b != c.readFailsAt; },
            [&] (int s, std::int64_t b) { ledger.write (s, b); return b != c.writeFailsAt; }, stageThreads,
            [&] (int stage, int s, std::int64_t b) { ledger.stage (stage, s, b); });

        std::int64_t b = 0;
        for (; b < blocks && pipeline.waitUntilReady (b) && ! pipeline.hasWriteFailed(); ++b)
        {
            ledger.process (pipeline.slotOf (b), b);
            pipeline.handOver (b);
        }

        if (c.readFailsAt >= 0)
        {
            // Every block read before the failure still goes through every stage and is written.
            EXPECT_EQ (b, c.readFailsAt);
            EXPECT_TRUE (pipeline.waitUntilWritten (b));
            pipeline.stop();
            ledger.expectEveryStageSawTheFirst (c.readFailsAt);
        }
        else
        {
            EXPECT_FALSE (pipeline.waitUntilWritten (b));
            pipeline.stop();

            // The stages stop too: no further than the reader could get before the failed write.
            for (const auto& seen : ledger.seen)
                EXPECT_LE ((std::int64_t) seen.size(), c.writeFailsAt + slots);
        }

        EXPECT_EQ (ledger.faults.load(), 0);
    }
}
