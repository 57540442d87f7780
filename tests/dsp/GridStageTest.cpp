/*
 * Tests a stage of two bands near 2 and 3 kHz whose gains scale with an amount. The bands'
 * coefficients are read back and evaluated analytically, sines at full amount are measured after
 * settling, and the stereo pair path is compared bit for bit with per-channel processing.
 */
#include "GridStage.h"
#include "TestSignals.h"

#include <complex>

#include <gtest/gtest.h>

namespace
{
// Evaluates the biquad at z = e^(-j2πf/fs) as (b0 + b1 z + b2 z²) / (1 + a1 z + a2 z²) and returns
// the magnitude in decibels.
double responseDb (const Biquad& band, double frequency, double rate)
{
    const auto& b = band.getCoefficients();
    const auto z = std::polar (1.0, -2.0 * testsignals::pi * frequency / rate);
    const auto h = (b.b0 + b.b1 * z + b.b2 * z * z) / (1.0 + b.a1 * z + b.a2 * z * z);
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (GridStage, ZeroAmountLeavesTheAudioUntouched)
{
    GridStage grid;
    grid.prepare (48000.0, 512, 1);
    // A zero amount must leave every sample bit-identical and mark the stage inactive.
    grid.setAmount (0.0f);
    const auto input = testsignals::whiteNoise (0.5, 4096, 1);
    auto x = input;
    grid.process (0, x.data(), x.size());
    EXPECT_EQ (x, input);
    EXPECT_FALSE (grid.isActive());
}

TEST (GridStage, BandGainsFollowTheAmount)
{
    GridStage grid;
    grid.prepare (48000.0, 512, 1);
    grid.setAmount (50.0f);
    // At half the amount each band is read at its own centre: 1 dB at 2 kHz and 1.5 dB at 3 kHz.
    EXPECT_NEAR (responseDb (grid.getBand2k(), 2000.0, 48000.0), 1.0, 1e-9);
    EXPECT_NEAR (responseDb (grid.getBand3k(), 3000.0, 48000.0), 1.5, 1e-9);
}

TEST (GridStage, CombinedResponseAtFullAmount)
{
    struct Case { double frequency; double gainDb; };
    // Each reading is the combined effect of both bands at that frequency, measured over the
    // second second of the sine so the filters have settled.
    const Case cases[] = { { 1000.0, 0.98 }, { 2000.0, 3.74 }, { 3000.0, 4.16 }, { 5000.0, 1.68 } };
    const double rate = 48000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        GridStage grid;
        grid.prepare (rate, 512, 1);
        grid.setAmount (100.0f);
        auto x = testsignals::sine (c.frequency, 0.25, rate, 2 * 48000);
        grid.process (0, x.data(), x.size());
        const auto measured = testsignals::amplitudeAt (x.data() + 48000, 48000, c.frequency, rate);
        EXPECT_NEAR (testsignals::toDb (measured / 0.25), c.gainDb, 0.01);
    }
}

TEST (GridStage, BandsAboveNyquistStayFlat)
{
    GridStage grid;
    grid.prepare (5000.0, 512, 1);
    grid.setAmount (100.0f);
    // At 5 kHz, Nyquist is 2.5 kHz, so the 3 kHz band must be designed flat, which an a1 of zero
    // shows. The 2 kHz band keeps its full 2 dB.
    EXPECT_EQ (grid.getBand3k().getCoefficients().a1, 0.0);
    EXPECT_NEAR (responseDb (grid.getBand2k(), 2000.0, 5000.0), 2.0, 1e-9);
}

TEST (GridStage, RepeatedAmountsKeepTheDesignOfAFreshStage)
{
    // The design is skipped when the amount comes back unchanged; any sequence of amounts must
    // leave the coefficients a stage designed once for the last amount would have.
    const float amounts[] = { 0.0f, 25.0f, 25.0f, 60.0f, 0.0f, 0.0f, 100.0f, 100.0f, 0.5f, 25.0f };
    GridStage grid;
    grid.prepare (48000.0, 512, 1);

    for (const auto amount : amounts)
    {
        SCOPED_TRACE (amount);
        grid.setAmount (amount);
        GridStage fresh;
        fresh.prepare (48000.0, 512, 1);
        fresh.setAmount (amount);

        // Each coefficient must match exactly rather than within a tolerance, so a skipped design
        // can carry no rounding left from an earlier amount.
        for (const auto& [band, freshBand] : { std::pair<const Biquad&, const Biquad&> { grid.getBand2k(), fresh.getBand2k() },
                                               std::pair<const Biquad&, const Biquad&> { grid.getBand3k(), fresh.getBand3k() } })
        {
            const auto& a = band.getCoefficients();
            const auto& b = freshBand.getCoefficients();
            EXPECT_EQ (a.b0, b.b0);
            EXPECT_EQ (a.b1, b.b1);
            EXPECT_EQ (a.b2, b.b2);
            EXPECT_EQ (a.a1, b.a1);
            EXPECT_EQ (a.a2, b.a2);
        }

        EXPECT_EQ (grid.isActive(), amount > 0.0f);
    }
}

TEST (GridStage, PairMatchesEachChannelOnItsOwnBitForBit)
{
    for (const auto rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const std::size_t length = 9000;
        auto left = testsignals::speechLike (rate, length, 3, 0.7);
        auto right = testsignals::whiteNoise (0.5, length, 4);
        auto expectedLeft = left, expectedRight = right;

        GridStage single, pair;
        single.prepare (rate, 512, 2);
        pair.prepare (rate, 512, 2);

        // The amount moves between runs, as the engine's smoothing moves it between steps.
        for (std::size_t pos = 0, run = 1, step = 0; pos < length; pos += run, run = run * 3 % 67 + 1, ++step)
        {
            // Runs follow run × 3 mod 67 + 1, giving ragged lengths from 1 to 67 samples. Every
            // fifth step sets the amount to zero, so the inactive path is crossed in mid-signal.
            const auto n = std::min (run, length - pos);
            const auto amount = step % 5 == 4 ? 0.0f : 10.0f + static_cast<float> (step % 7) * 15.0f;
            single.setAmount (amount);
            pair.setAmount (amount);
            single.process (0, expectedLeft.data() + pos, n);
            single.process (1, expectedRight.data() + pos, n);
            pair.processPair (left.data() + pos, right.data() + pos, n);
        }

        EXPECT_EQ (left, expectedLeft);
        EXPECT_EQ (right, expectedRight);
    }
}
