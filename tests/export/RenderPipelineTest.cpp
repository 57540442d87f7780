#include "export/RenderPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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
            ASSERT_TRUE (pipeline.waitUntilRead (b));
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
        for (; b < blocks && pipeline.waitUntilRead (b); ++b)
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

TEST (RenderPipeline, StopReleasesEveryWaitAndEndsBothThreads)
{
    std::atomic<int> writes { 0 };
    RenderPipeline pipeline (2, 1, 100, [] (int, std::int64_t) { return true; }, [&] (int, std::int64_t) { ++writes; return true; });
    ASSERT_TRUE (pipeline.waitUntilRead (0));
    pipeline.stop();
    EXPECT_FALSE (pipeline.waitUntilRead (5)); // the reader can be at most two blocks ahead of the writer
    EXPECT_FALSE (pipeline.waitUntilWritten (1));
    EXPECT_EQ (writes.load(), 0);
    pipeline.stop();
}
