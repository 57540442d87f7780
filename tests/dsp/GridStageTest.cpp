#include "GridStage.h"
#include "TestSignals.h"

#include <complex>

#include <gtest/gtest.h>

namespace
{
double responseDb (const Biquad& b, double frequency, double rate)
{
    const auto z = std::polar (1.0, -2.0 * testsignals::pi * frequency / rate);
    const auto h = (b.b0 + b.b1 * z + b.b2 * z * z) / (1.0 + b.a1 * z + b.a2 * z * z);
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (GridStage, ZeroAmountLeavesTheAudioUntouched)
{
    GridStage grid;
    grid.prepare (48000.0, 512, 1);
    grid.setAmount (0.0f);
    const auto input = testsignals::whiteNoise (0.5, 4096, 1);
    auto x = input;
    grid.process (0, x.data(), x.size());
    EXPECT_EQ (x, input);
    EXPECT_FALSE (grid.active);
}

TEST (GridStage, BandGainsFollowTheAmount)
{
    GridStage grid;
    grid.prepare (48000.0, 512, 1);
    grid.setAmount (50.0f);
    EXPECT_NEAR (responseDb (grid.band2k, 2000.0, 48000.0), 1.0, 1e-9);
    EXPECT_NEAR (responseDb (grid.band3k, 3000.0, 48000.0), 1.5, 1e-9);
}

TEST (GridStage, CombinedResponseAtFullAmount)
{
    struct Case { double frequency; double gainDb; };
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
    EXPECT_EQ (grid.band3k.a1, 0.0);
    EXPECT_NEAR (responseDb (grid.band2k, 2000.0, 5000.0), 2.0, 1e-9);
}
