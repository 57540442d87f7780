/*
 * Checks the Biquad filter on its own: a prepared filter with no design passes samples through
 * untouched, a 0 dB peaking filter is transparent, a low-pass has unity gain at DC, and each
 * channel keeps its own state until reset clears it.
 */
#include "Biquad.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

TEST (Biquad, PreparedWithoutDesignPassesSignalUnchanged)
{
    Biquad biquad;
    biquad.prepare (48000.0, 512, 2);
    const auto input = testsignals::whiteNoise (1.0, 1000, 3);

    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ (biquad.processSample (i % 2, input[i]), input[i]);
}

TEST (Biquad, FlatPeakingAndLowPassDcGain)
{
    Biquad peaking;
    peaking.prepare (48000.0, 512, 1);
    peaking.setPeaking (2000.0, 1.0, 0.0);
    const auto input = testsignals::whiteNoise (0.5, 4000, 5);

    for (auto x : input)
        ASSERT_NEAR (peaking.processSample (0, x), x, 1e-6f);

    Biquad lowPass;
    lowPass.prepare (48000.0, 512, 1);
    lowPass.setLowPass (10000.0, 1.0 / std::sqrt (2.0));
    const auto& c = lowPass.getCoefficients();
    // At DC z is 1, so the gain is (b0+b1+b2)/(1+a1+a2); equal sums mean a DC gain of exactly one.
    EXPECT_NEAR (c.b0 + c.b1 + c.b2, 1.0 + c.a1 + c.a2, 1e-15);

    float y = 0.0f;
    // 2000 samples of a constant 0.25 give the start-up transient time to die out below the 1e-6
    // tolerance.
    for (int i = 0; i < 2000; ++i)
        y = lowPass.processSample (0, 0.25f);
    EXPECT_NEAR (y, 0.25f, 1e-6f);
}

TEST (Biquad, ChannelsKeepIndependentStateAndResetClearsIt)
{
    Biquad biquad;
    biquad.prepare (48000.0, 512, 2);
    biquad.setLowPass (1000.0, 0.7);

    const auto first = biquad.processSample (0, 1.0f);
    biquad.processSample (0, 1.0f);
    // Channel 1's first output equals channel 0's first, even though channel 0 has already moved
    // on, so the two channels share no state.
    EXPECT_EQ (biquad.processSample (1, 1.0f), first);

    biquad.reset();
    // After reset, channel 0 starts from zero state again and repeats its first output exactly.
    EXPECT_EQ (biquad.processSample (0, 1.0f), first);
}
