/*
 * Checks the lookahead delay. Each channel's output is its input shifted by the set number of
 * samples, with zeros before the first, however the signal is split into calls. The delay is
 * clamped to a maximum that prepare sets from a length in seconds.
 */
#include "LookaheadDelay.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

TEST (LookaheadDelay, DelaysEachChannelBySetSamplesAcrossCalls)
{
    struct Case { std::uint64_t delay; std::size_t block; };
    const Case cases[] = { { 0, 32 }, { 10, 1 }, { 10, 7 }, { 4800, 512 }, { 4800, 33 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.delay) + " samples, blocks of " + std::to_string (c.block));
        LookaheadDelay delay;
        delay.prepare (48000.0, c.block, 2, 0.1);
        delay.setDelaySamples (c.delay);

        const auto left = testsignals::whiteNoise (1.0, 12000, 1);
        const auto right = testsignals::whiteNoise (1.0, 12000, 2);
        auto l = left, r = right;

        for (std::size_t pos = 0; pos < l.size(); pos += c.block)
        {
            const auto n = std::min (c.block, l.size() - pos);
            delay.process (0, l.data() + pos, n);
            delay.process (1, r.data() + pos, n);
        }

        for (std::size_t i = 0; i < l.size(); ++i)
        {
            ASSERT_EQ (l[i], i < c.delay ? 0.0f : left[i - c.delay]) << i;
            ASSERT_EQ (r[i], i < c.delay ? 0.0f : right[i - c.delay]) << i;
        }
    }
}

TEST (LookaheadDelay, ClampsToTheMaximumAndKeepsTheDelayAcrossPrepare)
{
    LookaheadDelay delay;
    delay.prepare (48000.0, 512, 1, 0.1);
    // 0.1 s at 48 kHz is 4800 samples, so a request for 10000 is clamped to that.
    EXPECT_EQ (delay.getMaxDelaySamples(), 4800u);
    delay.setDelaySamples (10000);
    EXPECT_EQ (delay.getDelaySamples(), 4800u);

    delay.prepare (96000.0, 512, 1, 0.1);
    delay.setDelaySamples (9600);
    EXPECT_EQ (delay.getDelaySamples(), 9600u);
    delay.prepare (48000.0, 512, 1, 0.1);
    // A delay set at 96 kHz is kept through the next prepare, but clamped to that rate's maximum.
    EXPECT_EQ (delay.getDelaySamples(), 4800u);

    struct Case { double rate; std::uint64_t maximum; };
    // 11025 × 0.1 is 1102.5, which becomes 1103. A zero rate leaves no room at all.
    const Case cases[] = { { 44100.0, 4410 }, { 11025.0, 1103 }, { 0.0, 0 } };
    for (const auto& c : cases)
    {
        delay.prepare (c.rate, 512, 1, 0.1);
        EXPECT_EQ (delay.getMaxDelaySamples(), c.maximum);
    }
}

TEST (LookaheadDelay, RaggedRunsAndDelayJumpsMatchOneSampleAtATime)
{
    // Runs of one sample are the plain per-sample definition; longer runs, some longer than the
    // ring leaves room for beside the delay, must give the same samples as the delay jumps.
    LookaheadDelay ragged, single;
    ragged.prepare (48000.0, 64, 1, 0.01);
    single.prepare (48000.0, 64, 1, 0.01);
    const auto ringLength = static_cast<std::size_t> (ragged.getRingLength());

    const auto input = testsignals::whiteNoise (1.0, 40000, 3);
    auto a = input, b = input;
    testsignals::Random random (5);

    for (std::size_t pos = 0; pos < input.size();)
    {
        if (random.unit() < 0.1)
        {
            // Delays are drawn over the full range, from zero to the maximum inclusive, and change
            // before about one run in ten.
            const auto delay = random.next() % (ragged.getMaxDelaySamples() + 1);
            ragged.setDelaySamples (delay);
            single.setDelaySamples (delay);
        }

        // Run lengths reach ringLength + 40, so some single calls are longer than the whole ring.
        const auto n = std::min<std::size_t> (input.size() - pos, 1 + random.next() % (ringLength + 40));
        ragged.process (0, a.data() + pos, n);

        for (std::size_t i = 0; i < n; ++i)
            single.process (0, b.data() + pos + i, 1);

        pos += n;
    }

    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << i;
}
