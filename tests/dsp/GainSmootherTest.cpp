/*
 * Checks the smoother's two stages: a slew limiter in decibels per second that cuts twice as fast
 * as it boosts, then a one-pole filter whose output process returns.
 */
#include "GainSmoother.h"

#include <gtest/gtest.h>

TEST (GainSmoother, SpeedLimitsBoostsAndCutsTwiceAsFast)
{
    struct Case { float desired; float slewed; float smoothed; };
    // At 40 dB/s, 32 samples at 48 kHz allow 40 × 32 / 48000 = 0.026667 dB up or 0.053333 dB down.
    // A target of 0.01 fits in one step, and the one-pole then passes about 1.3% of each step.
    const Case cases[] = { { 6.0f, 0.026667f, 0.000353f }, { -6.0f, -0.053333f, -0.000706f }, { 0.01f, 0.01f, 0.000132f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.desired);
        GainSmoother smoother;
        smoother.prepare (48000.0);
        EXPECT_NEAR (smoother.process (c.desired, 40.0f, 32), c.smoothed, 1e-6f);
        EXPECT_NEAR (smoother.getSlewedDb(), c.slewed, 1e-6f);
    }
}

TEST (GainSmoother, ReachesTheBoostAfterTheRampAndFollowsThroughTheOnePole)
{
    GainSmoother smoother;
    smoother.prepare (48000.0);
    int steps = 0;

    while (smoother.getSlewedDb() < 6.0f && steps < 1000)
    {
        smoother.process (6.0f, 40.0f, 32);
        ++steps;
    }

    // 6 dB at 40 dB/s takes 0.15 s, 225 steps of 32 samples.
    EXPECT_NEAR (steps, 225, 1);
    EXPECT_LT (smoother.getSmoothedDb(), 6.0f);

    for (int i = 0; i < 1500; ++i)
        smoother.process (6.0f, 40.0f, 32);
    EXPECT_NEAR (smoother.getSmoothedDb(), 6.0f, 1e-4f);
}

TEST (GainSmoother, ResetJumpsToTheValue)
{
    GainSmoother smoother;
    smoother.prepare (44100.0);
    smoother.reset (3.0f);
    EXPECT_EQ (smoother.process (3.0f, 1.0f, 32), 3.0f);
}
