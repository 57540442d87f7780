#include "BloomStage.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <complex>

namespace
{
std::vector<float> bloom (const std::vector<float>& input, double rate, float mix)
{
    BloomStage stage;
    stage.prepare (rate, 512, 1);
    std::vector<float> out (input.size());
    for (std::size_t i = 0; i < input.size(); ++i)
        out[i] = stage.processSample (0, input[i], mix);
    return out;
}

// Gain of a biquad at one frequency, from its coefficients.
double responseDb (const Biquad& filter, double frequency, double rate)
{
    const auto& f = filter.getCoefficients();
    const std::complex<double> z = std::polar (1.0, -2.0 * testsignals::pi * frequency / rate);
    const auto h = (f.b0 + f.b1 * z + f.b2 * z * z) / (1.0 + f.a1 * z + f.a2 * z * z);
    return testsignals::toDb (std::abs (h));
}
} // namespace

TEST (BloomStage, AddsOnlyASecondHarmonicAtALevelThatFollowsTheSignal)
{
    // A mix of 0.25 over an envelope at the peak gives 0.125 of the amplitude, -18.06 dB; the
    // envelope's release sags a little between peaks. Below the 0.01 floor the harmonic falls away.
    struct Case { double amplitude; double harmonicDb; double tolerance; };
    const Case cases[] = { { 0.5, -18.0, 0.1 }, { 0.05, -18.0, 0.1 }, { 0.005, -24.0, 0.5 } };
    const double rate = 48000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.amplitude);
        const auto input = testsignals::sine (200.0, c.amplitude, rate, 3 * 48000);
        const auto out = bloom (input, rate, 0.25f);

        // The last whole second, well after the envelope and the DC blocker have settled.
        const auto* tail = out.data() + 2 * 48000;
        const auto fundamental = testsignals::amplitudeAt (tail, 48000, 200.0, rate);
        const auto second = testsignals::amplitudeAt (tail, 48000, 400.0, rate);
        const auto third = testsignals::amplitudeAt (tail, 48000, 600.0, rate);

        EXPECT_NEAR (testsignals::toDb (fundamental / c.amplitude), 0.0, 0.01);
        EXPECT_NEAR (testsignals::toDb (second / fundamental), c.harmonicDb, c.tolerance);
        EXPECT_LT (testsignals::toDb (third / fundamental), -80.0);
    }
}

TEST (BloomStage, OnsetAfterSilenceAddsNoMoreThanTheMixOfTheSignal)
{
    const double rate = 48000.0;
    const std::size_t length = 48000;

    std::vector<float> square (length, 0.0f), sineAtPeak (length, 0.0f);
    for (std::size_t i = 4800; i < length; ++i)
    {
        square[i] = ((i - 4800) / 120) % 2 == 0 ? 0.5f : -0.5f;
        sineAtPeak[i] = static_cast<float> (0.5 * std::cos (2.0 * testsignals::pi * 200.0 * static_cast<double> (i - 4800) / rate));
    }

    for (const auto* input : { &square, &sineAtPeak })
    {
        const auto out = bloom (*input, rate, 0.25f);
        float largestAdded = 0.0f;
        for (std::size_t i = 0; i < length; ++i)
            largestAdded = std::max (largestAdded, std::abs (out[i] - (*input)[i]));

        // mix x |c|, with room for the low-pass's overshoot on the square's edges.
        EXPECT_LE (largestAdded, 0.25f * 0.5f * 1.1f);
        EXPECT_GT (largestAdded, 0.25f * 0.5f * 0.5f);
    }
}

TEST (BloomStage, ZeroMixReturnsTheInputExactly)
{
    const auto input = testsignals::speechLike (44100.0, 44100, 5);
    EXPECT_EQ (bloom (input, 44100.0, 0.0f), input);
}

TEST (BloomStage, StaysStableAtLowSampleRates)
{
    const double rates[] = { 8000.0, 11025.0, 16000.0, 22050.0 };

    for (const auto rate : rates)
    {
        SCOPED_TRACE (rate);
        BloomStage stage;
        stage.prepare (rate, 512, 1);
        const auto& lowPass = stage.getLowPass().getCoefficients();
        EXPECT_LT (std::abs (lowPass.a2), 1.0);
        EXPECT_LT (std::abs (lowPass.a1), 1.0 + lowPass.a2);
        const auto out = bloom (testsignals::whiteNoise (0.5, static_cast<std::size_t> (rate), 9), rate, 0.25f);
        for (auto y : out)
            ASSERT_LT (std::abs (y), 2.0f);
    }
}

TEST (BloomStage, LowPassCutsAtTenKilohertzOrJustBelowNyquist)
{
    // A Butterworth low-pass is 3 dB down at its cutoff; below 22.22 kHz the cutoff moves to 0.45 x the rate.
    struct Case { double rate, cutoff; };
    const Case cases[] = { { 22050.0, 9922.5 }, { 32000.0, 10000.0 }, { 44100.0, 10000.0 }, { 96000.0, 10000.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        BloomStage stage;
        stage.prepare (c.rate, 512, 1);
        EXPECT_NEAR (responseDb (stage.getLowPass(), 0.0, c.rate), 0.0, 1e-9);
        EXPECT_NEAR (responseDb (stage.getLowPass(), c.cutoff, c.rate), -3.0103, 1e-3);
    }
}

TEST (BloomStage, PairMatchesEachChannelOnItsOwnBitForBit)
{
    // Runs of odd lengths, a ramped mix, a loud onset after silence (the envelope's instant
    // attack) and quiet passages under the floor, at two rates.
    for (const auto rate : { 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        const std::size_t length = 9000;
        auto left = testsignals::speechLike (rate, length, 7, 0.5);
        auto right = testsignals::whiteNoise (0.004, length, 8);
        std::fill (left.begin(), left.begin() + 1000, 0.0f);
        std::vector<float> mixes (length);

        for (std::size_t i = 0; i < length; ++i)
            mixes[i] = 0.25f * static_cast<float> (i) / static_cast<float> (length);

        BloomStage single, pair;
        single.prepare (rate, 512, 2);
        pair.prepare (rate, 512, 2);
        auto expectedLeft = left, expectedRight = right;

        for (std::size_t i = 0; i < length; ++i)
        {
            expectedLeft[i] = single.processSample (0, left[i], mixes[i]);
            expectedRight[i] = single.processSample (1, right[i], mixes[i]);
        }

        // The band of each run, then its harmonic, as the render's stages take them.
        std::vector<float> bandLeft (length), bandRight (length);

        for (std::size_t pos = 0, run = 1; pos < length; pos += run, run = run * 3 % 67 + 1)
        {
            const auto n = std::min (run, length - pos);
            pair.bandPair (left.data() + pos, right.data() + pos, bandLeft.data() + pos, bandRight.data() + pos, n);
            pair.shapePair (left.data() + pos, right.data() + pos, bandLeft.data() + pos, bandRight.data() + pos, mixes.data() + pos, n);
        }

        EXPECT_EQ (left, expectedLeft);
        EXPECT_EQ (right, expectedRight);

        for (std::size_t c = 0; c < 2; ++c)
        {
            EXPECT_EQ (pair.getChannelState (c).envelope, single.getChannelState (c).envelope);
            EXPECT_EQ (pair.getChannelState (c).dcBlocked, single.getChannelState (c).dcBlocked);
            EXPECT_EQ (pair.getLowPass().loadState (c).z1, single.getLowPass().loadState (c).z1);
        }
    }
}
