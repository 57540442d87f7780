/*
 * Checks MeterQueue with MeterRecord values. push copies records in, keeping at most 4095 and
 * dropping what does not fit. pop copies out up to the asked count and answers how many it copied,
 * while getNumReady reports the fill and reset empties the queue. Each record carries its index in
 * inputDb, so order can be read back across the ring's wrap and between one producer thread and
 * one consumer thread.
 */
#include "processor/MeterQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
MeterRecord recordNumber (int i)
{
    return { (float) i, 0.0f, -18.0f, -120.0f, 0.0f };
}

std::vector<MeterRecord> numbered (int first, int count)
{
    std::vector<MeterRecord> records;
    for (int i = 0; i < count; ++i)
        records.push_back (recordNumber (first + i));
    return records;
}
} // namespace

TEST (MeterQueue, HoldsAtMost4095AndDropsTheNewest)
{
    MeterQueue queue;
    // 5000 records in one push: the first 4095 are kept and the last 905 are dropped.
    const auto records = numbered (0, 5000);
    queue.push (records.data(), records.size());
    EXPECT_EQ (queue.getNumReady(), 4095);

    std::vector<MeterRecord> out (4096);
    ASSERT_EQ (queue.pop (out.data(), 4096), 4095);
    EXPECT_EQ (out[0].inputDb, 0.0f);
    EXPECT_EQ (out[4094].inputDb, 4094.0f);
    EXPECT_EQ (queue.getNumReady(), 0);
}

TEST (MeterQueue, WrapsAroundTheRingInOrder)
{
    MeterQueue queue;
    std::vector<MeterRecord> out (4096);
    const auto filler = numbered (0, 4090);
    queue.push (filler.data(), filler.size());
    ASSERT_EQ (queue.pop (out.data(), 4090), 4090); // both indices now at 4090

    // Pushed after 4090 records went in and out, these ten cross the ring's end, so reading 100 to
    // 109 back in order shows the wrap keeps order.
    const auto records = numbered (100, 10);
    queue.push (records.data(), records.size());
    EXPECT_EQ (queue.getNumReady(), 10);

    ASSERT_EQ (queue.pop (out.data(), 3), 3);
    EXPECT_EQ (out[0].inputDb, 100.0f);
    EXPECT_EQ (out[2].inputDb, 102.0f);
    // Asking for ten when seven remain answers seven.
    ASSERT_EQ (queue.pop (out.data(), 10), 7);
    EXPECT_EQ (out[0].inputDb, 103.0f);
    EXPECT_EQ (out[6].inputDb, 109.0f);
}

TEST (MeterQueue, EmptyCallsAndResetTouchNothingElse)
{
    MeterQueue queue;
    std::vector<MeterRecord> out (8);
    const auto records = numbered (0, 5);
    queue.push (records.data(), 0);
    EXPECT_EQ (queue.getNumReady(), 0);

    queue.push (records.data(), records.size());
    // A null destination, a zero count and a negative count each answer 0 and leave the five
    // records queued.
    EXPECT_EQ (queue.pop (nullptr, 4), 0);
    EXPECT_EQ (queue.pop (out.data(), 0), 0);
    EXPECT_EQ (queue.pop (out.data(), -1), 0);
    EXPECT_EQ (queue.getNumReady(), 5);

    queue.reset();
    EXPECT_EQ (queue.getNumReady(), 0);
    EXPECT_EQ (queue.pop (out.data(), 8), 0);
}

TEST (MeterQueue, OneProducerOneConsumerSeeEveryRecordInOrder)
{
    MeterQueue queue;
    constexpr int total = 200000;
    std::vector<float> seen;
    seen.reserve (total);

    std::thread producer ([&queue]
    {
        int next = 0;
        while (next < total)
        {
            // Push only what fits, so nothing is dropped and order can be checked end to end.
            const int room = 4095 - queue.getNumReady();
            // Batches hold at most 37 records, a size that does not divide 4095, so batch edges
            // fall at shifting places around the wrap.
            const int count = std::min ({ room, 37, total - next });
            if (count <= 0)
            {
                std::this_thread::yield();
                continue;
            }
            const auto run = numbered (next, count);
            queue.push (run.data(), run.size());
            next += count;
        }
    });

    std::vector<MeterRecord> out (4096);
    while ((int) seen.size() < total)
    {
        // The consumer yields only when a pop finds nothing, and stops once it has seen every
        // record.
        const int n = queue.pop (out.data(), 4096);
        for (int i = 0; i < n; ++i)
            seen.push_back (out[(size_t) i].inputDb);
        if (n == 0)
            std::this_thread::yield();
    }

    producer.join();
    for (int i = 0; i < total; ++i)
        ASSERT_EQ (seen[(size_t) i], (float) i);
}
