/*
 * Checks the loudness weighting filter, a shelf followed by a high-pass, by its coefficients at
 * three rates, its steady gain on sines, and its removal of a constant offset.
 */
#include "KWeightingFilter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

TEST (KWeightingFilter, CoefficientsAt48kMatchTheLoudnessStandard)
{
    KWeightingFilter filter;
    filter.prepare (48000.0, 512, 1);
    const auto& shelf = filter.getShelf().getCoefficients();
    const auto& highPass = filter.getHighPass().getCoefficients();

    // ITU-R BS.1770 table values for 48 kHz.
    EXPECT_NEAR (shelf.b0, 1.53512486, 1e-8);
    EXPECT_NEAR (shelf.b1, -2.69169619, 1e-8);
    EXPECT_NEAR (shelf.b2, 1.19839281, 1e-8);
    EXPECT_NEAR (shelf.a1, -1.69065929, 1e-8);
    EXPECT_NEAR (shelf.a2, 0.73248077, 1e-8);
    EXPECT_EQ (highPass.b0, 1.0);
    EXPECT_EQ (highPass.b1, -2.0);
    EXPECT_EQ (highPass.b2, 1.0);
    EXPECT_NEAR (highPass.a1, -1.99004745, 1e-8);
    EXPECT_NEAR (highPass.a2, 0.99007225, 1e-8);

    struct Case { double rate; double shelfB0; };
    const Case others[] = { { 44100.0, 1.53084123 }, { 96000.0, 1.55971423 } };

    // shelf is a reference into the filter, so after each prepare it reads the coefficients
    // redesigned for the new rate.
    for (const auto& c : others)
    {
        SCOPED_TRACE (c.rate);
        filter.prepare (c.rate, 512, 1);
        EXPECT_NEAR (shelf.b0, c.shelfB0, 1e-7);
    }
}

TEST (KWeightingFilter, SteadySineGains)
{
    struct Case { double frequency; double gainDb; };
    const Case cases[] = { { 1000.0, 0.70 }, { 10000.0, 4.04 }, { 20.0, -13.28 } };
    const double rate = 48000.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        KWeightingFilter filter;
        filter.prepare (rate, 512, 1);
        auto x = testsignals::sine (c.frequency, 0.5, rate, 5 * 48000);
        filter.process (0, x.data(), x.size());

        // Measure over the last whole second, well after the high-pass has settled.
        const auto measured = testsignals::amplitudeAt (x.data() + 4 * 48000, 48000, c.frequency, rate);
        EXPECT_NEAR (testsignals::toDb (measured / 0.5), c.gainDb, 0.01);
    }
}

TEST (KWeightingFilter, DirectCurrentDecaysToTheFloor)
{
    KWeightingFilter filter;
    filter.prepare (48000.0, 512, 1);
    std::vector<float> x (48000, 0.5f);
    filter.process (0, x.data(), x.size());
    // The high-pass numerator 1, -2, 1 puts a double zero at DC, so a constant 0.5 must fall below
    // 1e-6 within one second.
    EXPECT_LT (std::abs (x.back()), 1e-6f);
}
