/*
 * Tests the lookahead peak limiter: its lookahead length, that signals under the ceiling or with
 * the limiter switched off come out only delayed, and how a single peak is held at the ceiling on
 * both channels and then released. Against the plain reference limiter it checks that the fast
 * window minimum, the path taken at rest, and a lowered ceiling give bit-identical output and
 * reduction readings over ragged blocks, random ceilings and switching.
 */
#include "PeakLimiter.h"
#include "ReferencePeakLimiter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Owns two channel buffers and hands out a two-channel list pointing at a given position. Each at
// call rewrites the single pointers array, so an earlier list from the same object then also
// points at the new position.
struct Stereo
{
    std::vector<float> left, right;
    float* pointers[2] {};

    Stereo (std::vector<float> l, std::vector<float> r) : left (std::move (l)), right (std::move (r)) {}

    ChannelList at (std::size_t pos)
    {
        pointers[0] = left.data() + pos;
        pointers[1] = right.data() + pos;
        return { pointers, 2 };
    }
};
} // namespace

TEST (PeakLimiter, LookaheadIsTwoMillisecondsAndAtLeastOneSample)
{
    struct Case { double rate; std::int64_t samples; };
    // Two milliseconds rounded to the nearest sample, with a floor of one. 749 gives 1.498 and so
    // 1, 750 gives 1.5 and so 2, 176400 gives 352.8 and so 353, and a zero rate still gets 1.
    const Case cases[] = { { 0.0, 1 }, { 500.0, 1 }, { 749.0, 1 }, { 750.0, 2 }, { 44100.0, 88 },
                           { 48000.0, 96 }, { 96000.0, 192 }, { 176400.0, 353 }, { 192000.0, 384 } };

    for (const auto& c : cases)
        EXPECT_EQ (PeakLimiter::lookaheadSamples (c.rate), c.samples) << c.rate;
}

TEST (PeakLimiter, BelowTheCeilingOrSwitchedOffItOnlyDelays)
{
    for (const bool enabled : { true, false })
    {
        SCOPED_TRACE (enabled);
        PeakLimiter limiter;
        limiter.prepare (48000.0, 512, 2);
        // Both signals stay at 0.85, below the -1 dB ceiling of about 0.891. Switched off, even a
        // -40 dB ceiling must not touch them.
        limiter.setCeilingDb (enabled ? -1.0f : -40.0f);
        limiter.setEnabled (enabled);

        const auto left = testsignals::whiteNoise (0.85, 20000, 1);
        const auto right = testsignals::sine (440.0, 0.85, 48000.0, 20000);
        Stereo s (left, right);

        for (std::size_t pos = 0; pos < left.size(); pos += 100)
            limiter.process (s.at (pos), 100);

        for (std::size_t i = 0; i < left.size(); ++i)
        {
            // 96 samples is the 2 ms lookahead at 48 kHz, so the output is the input shifted by
            // exactly that, bit for bit.
            ASSERT_EQ (s.left[i], i < 96 ? 0.0f : left[i - 96]) << i;
            ASSERT_EQ (s.right[i], i < 96 ? 0.0f : right[i - 96]) << i;
        }

        EXPECT_EQ (limiter.takeMaxReductionDb(), 0.0f);
    }
}

TEST (PeakLimiter, SinglePeakIsHeldAtTheCeilingOnBothChannelsThenReleases)
{
    PeakLimiter limiter;
    limiter.prepare (48000.0, 512, 2);
    limiter.setCeilingDb (-1.0f);
    const auto ceiling = std::pow (10.0, -1.0 / 20.0);

    std::vector<float> left (48000, 0.5f), right (48000, 0.5f);
    // One full-scale sample at index 1000 in a steady 0.5 background needs 1 dB of reduction to
    // reach the -1 dB ceiling.
    left[1000] = 1.0f;
    Stereo s (left, right);

    // 1100 samples carry the peak through the whole lookahead: it comes out at sample 1096, 96
    // samples later.
    limiter.process (s.at (0), 1100);
    EXPECT_NEAR (limiter.takeMaxReductionDb(), -1.0f, 0.01f);

    std::vector<float> reductions;
    for (std::size_t pos = 1100; pos + 1000 <= 48000; pos += 1000)
    {
        limiter.process (s.at (pos), 1000);
        reductions.push_back (limiter.takeMaxReductionDb());
    }

    // 2.4e-7 allows about two float epsilons of rounding above the ceiling.
    EXPECT_LE (s.left[1096], ceiling * (1.0 + 2.4e-7));
    EXPECT_GT (s.left[1096], ceiling * 0.999);
    // The right channel shares the gain: lowered by the same amount at the same sample.
    EXPECT_FLOAT_EQ (s.right[1096] / 0.5f, s.left[1096] / 1.0f);
    EXPECT_LT (s.right[1000], 0.5f); // the gain starts falling up to W samples early
    // The fall starts exactly one lookahead before the peak comes out, at output sample 1000, so
    // sample 999 is untouched.
    EXPECT_EQ (s.right[999], 0.5f);

    // Each take covers only the samples since the one before it, so the per-block readings must
    // rise steadily as the release recovers.
    for (std::size_t k = 1; k < reductions.size(); ++k)
        EXPECT_GT (reductions[k], reductions[k - 1]);

    // About 100 ms per e-fold: the gain recovers most of the way within a few hundred ms.
    EXPECT_GT (reductions[10], -0.2f);
    EXPECT_LT (reductions[1], -0.5f);
}

TEST (PeakLimiter, FastWindowMinimumIsBitIdenticalToThePlainScan)
{
    const double rates[] = { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 };

    for (const auto rate : rates)
    {
        const auto length = static_cast<std::size_t> (rate * 2.0);

        // Adversarial: full-scale squares, alternating samples, impulses, a quiet tone then a step.
        std::vector<float> square (length), alternating (length), impulses (length, 0.0f), step (length);
        testsignals::Random random (7);
        for (std::size_t i = 0; i < length; ++i)
        {
            // The square flips every 37 samples and the alternating signal every sample. The step
            // jumps halfway from a 0.01 tone to full scale, so the window minimum meets short and
            // long periods and a sudden rise.
            square[i] = (i / 37) % 2 == 0 ? 1.0f : -1.0f;
            alternating[i] = i % 2 == 0 ? 1.0f : -1.0f;
            step[i] = i < length / 2 ? 0.01f * static_cast<float> (std::sin (0.05 * static_cast<double> (i))) : 1.0f;
            if (random.unit() < 0.002)
                impulses[i] = static_cast<float> (2.0 * random.bipolar());
        }

        struct Case { const char* name; std::vector<float> left, right; };
        const Case cases[] = {
            { "noise at twice full scale", testsignals::whiteNoise (2.0, length, 1), testsignals::whiteNoise (2.0, length, 2) },
            { "speech-like", testsignals::speechLike (rate, length, 3, 1.5), testsignals::speechLike (rate, length, 4, 1.5) },
            { "squares and alternating", square, alternating },
            { "impulses and a step", impulses, step },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, " + c.name);
            PeakLimiter fast;
            ReferencePeakLimiter plain;
            fast.prepare (rate, 4096, 2);
            plain.prepare (rate, 2);
            Stereo a (c.left, c.right), b (c.left, c.right);
            testsignals::Random blocks (11);

            for (std::size_t pos = 0; pos < length;)
            {
                // Ragged blocks, with the ceiling and the switch changing now and then.
                const auto n = std::min<std::size_t> (length - pos, 1 + blocks.next() % 700);
                // Blocks run from 1 to 700 samples. About one block in twenty changes the ceiling
                // to a value between -12 and 0 dB, and about one in fifty toggles the switch on
                // both limiters together.
                if (blocks.unit() < 0.05)
                {
                    const auto ceiling = -12.0f * static_cast<float> (blocks.unit());
                    fast.setCeilingDb (ceiling);
                    plain.setCeilingDb (ceiling);
                }
                if (blocks.unit() < 0.02)
                {
                    // The reference exposes its switch as a field, so it is set from the fast
                    // limiter's state to keep the two toggled alike.
                    plain.enabled = ! fast.isEnabled();
                    fast.setEnabled (plain.enabled);
                }

                fast.process (a.at (pos), n);
                plain.process (b.at (pos), n);
                // Reduction readings must agree exactly after every block, not only at the end.
                ASSERT_EQ (fast.takeMaxReductionDb(), plain.takeMaxReductionDb()) << pos;
                pos += n;
            }

            ASSERT_EQ (std::memcmp (a.left.data(), b.left.data(), length * sizeof (float)), 0);
            ASSERT_EQ (std::memcmp (a.right.data(), b.right.data(), length * sizeof (float)), 0);
        }
    }
}

TEST (PeakLimiter, RestAfterALongReleaseIsBitIdenticalToThePlainScan)
{
    // After a reduction the held gain takes seconds to settle just below 1, where the release no
    // longer moves it; from there the limiter takes a shorter path, which must not change a bit.
    for (const auto rate : { 8000.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto length = static_cast<std::size_t> (rate * 12.0);
        auto quiet = testsignals::whiteNoise (0.1, length, 5);

        // Three 0.1 s bursts are raised twentyfold at 0.5, 6 and 10.5 s. The limiter reduces,
        // releases over the long gaps, and is still releasing when the signal ends.
        for (const auto burst : { 0.5, 6.0, 10.5 })
            for (std::size_t i = static_cast<std::size_t> (burst * rate); i < static_cast<std::size_t> ((burst + 0.1) * rate); ++i)
                quiet[i] *= 20.0f;

        PeakLimiter fast;
        ReferencePeakLimiter plain;
        fast.prepare (rate, 4096, 2);
        plain.prepare (rate, 2);
        fast.setCeilingDb (-1.0f);
        plain.setCeilingDb (-1.0f);
        Stereo a (quiet, quiet), b (quiet, quiet);
        testsignals::Random blocks (13);

        for (std::size_t pos = 0; pos < length;)
        {
            const auto n = std::min<std::size_t> (length - pos, 1 + blocks.next() % 300);
            fast.process (a.at (pos), n);
            plain.process (b.at (pos), n);
            ASSERT_EQ (fast.takeMaxReductionDb(), plain.takeMaxReductionDb()) << pos;
            pos += n;
        }

        ASSERT_EQ (std::memcmp (a.left.data(), b.left.data(), length * sizeof (float)), 0);
        ASSERT_EQ (std::memcmp (a.right.data(), b.right.data(), length * sizeof (float)), 0);
        EXPECT_LT (fast.getHeldGain(), 1.0); // the rest below 1 was reached and left again
    }
}

TEST (PeakLimiter, ALowerCeilingHoldsForTheSamplesAlreadyInTheWindow)
{
    // Lowered between two calls, the ceiling holds from the next call's first sample, also for the
    // samples waiting in the lines; the fast limiter stays the plain scan bit for bit, and a lower
    // ceiling that no sample exceeds changes nothing at all.
    struct Case { const char* name; double rate, level; float from, to; std::size_t block, channels; };
    const Case cases[] = {
        { "from rest to under a quiet signal", 48000.0, 0.1, -1.0f, -24.0f, 64, 2 },
        { "while limiting", 44100.0, 2.0, -3.0f, -12.0f, 512, 2 },
        { "while limiting, one sample a call", 96000.0, 2.0, -1.0f, -11.5f, 1, 2 },
        { "a small step, mono", 48000.0, 2.0, -6.0f, -6.1f, 333, 1 },
        { "still above every sample", 48000.0, 0.1, -1.0f, -12.0f, 100, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto length = static_cast<std::size_t> (c.rate * 0.5);
        // change is half the length rounded down to a whole block, so the loop, which steps by
        // whole blocks, lands on it exactly.
        const auto change = length / 2 / c.block * c.block;
        const Stereo input (testsignals::whiteNoise (c.level, length, 3), testsignals::sine (440.0, c.level, c.rate, length));

        PeakLimiter fast, unchanged;
        ReferencePeakLimiter plain;
        fast.prepare (c.rate, c.block, c.channels);
        unchanged.prepare (c.rate, c.block, c.channels);
        plain.prepare (c.rate, c.channels);
        fast.setCeilingDb (c.from);
        unchanged.setCeilingDb (c.from);
        plain.setCeilingDb (c.from);
        Stereo a = input, b = input, u = input;

        for (std::size_t pos = 0; pos < length; pos += c.block)
        {
            if (pos == change)
            {
                fast.setCeilingDb (c.to);
                plain.setCeilingDb (c.to);
            }

            const auto n = std::min (c.block, length - pos);
            // The list reuses the Stereo pointers but with c.channels as its count, so the mono
            // case processes only the left channel.
            fast.process ({ a.at (pos).channels, c.channels }, n);
            plain.process ({ b.at (pos).channels, c.channels }, n);
            unchanged.process ({ u.at (pos).channels, c.channels }, n);
        }

        ASSERT_EQ (std::memcmp (a.left.data(), b.left.data(), length * sizeof (float)), 0);
        ASSERT_EQ (std::memcmp (a.right.data(), b.right.data(), length * sizeof (float)), 0);

        // Every output sample from the change onward, on every processed channel, must sit within
        // two float epsilons of the new ceiling.
        const auto limit = static_cast<float> (std::pow (10.0, c.to / 20.0)) * (1.0f + 2.4e-7f);
        for (std::size_t i = change; i < length; ++i)
            ASSERT_LE (std::max (std::abs (a.left[i]), c.channels > 1 ? std::abs (a.right[i]) : 0.0f), limit) << i;

        // The limiter kept at the old ceiling must differ from the lowered one exactly when the
        // level exceeds the new ceiling. -12 dB is about 0.25, above the last case's 0.1, so that
        // case must come out unchanged.
        const auto exceeded = c.level > std::pow (10.0, c.to / 20.0);
        EXPECT_EQ (std::memcmp (a.left.data(), u.left.data(), length * sizeof (float)) != 0, exceeded);
    }
}
