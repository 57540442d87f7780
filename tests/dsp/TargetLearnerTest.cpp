/*
 * Checks TargetLearner's measuring cycle: start, accumulate level steps, done, then acknowledge or
 * cancel. The tests cover how many samples a run needs, that idle and non-finite steps are
 * skipped, and that the result is an energy average reported in decibels.
 */
#include "TargetLearner.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (TargetLearner, NeedsSixSecondsOfNonIdleSteps)
{
    TargetLearner learner;
    learner.prepare (48000.0);
    learner.start (6.0);
    // 6 seconds at 48000 Hz is 6 × 48000 = 288000 samples.
    EXPECT_DOUBLE_EQ (learner.getNeededSamples(), 288000.0);

    // Each pass adds 32 counted samples, so 4500 passes give 144000, half of the 288000 needed,
    // which is the progress checked below.
    for (int i = 0; i < 4500; ++i)
    {
        learner.accumulate (-20.0f, true, 32);
        learner.accumulate (-5.0f, false, 32); // idle steps count nothing
    }

    EXPECT_FLOAT_EQ (learner.getProgress(), 0.5f);
    EXPECT_EQ (learner.getState(), TargetLearner::measuring);

    for (int i = 0; i < 4500; ++i)
        learner.accumulate (-20.0f, true, 32);

    EXPECT_EQ (learner.getState(), TargetLearner::done);
    EXPECT_NEAR (learner.getResultDb(), -20.0f, 1e-4f);
    EXPECT_EQ (learner.getProgress(), 1.0f);

    // Acknowledging returns to idle and clears progress but keeps the last result.
    learner.acknowledge();
    EXPECT_EQ (learner.getState(), TargetLearner::idle);
    EXPECT_EQ (learner.getProgress(), 0.0f);
    EXPECT_NEAR (learner.getResultDb(), -20.0f, 1e-4f);
}

TEST (TargetLearner, AveragesEnergyNotDecibels)
{
    TargetLearner learner;
    learner.prepare (48000.0);
    learner.start (6.0);

    for (int i = 0; i < 9000; ++i)
        learner.accumulate (i % 2 == 0 ? -20.0f : -10.0f, true, 32);

    // Energies 0.01 and 0.1 average to 0.055, and 10·log10(0.055) ≈ -12.60 dB. Averaging the
    // decibel values instead would give -15 dB.
    EXPECT_NEAR (learner.getResultDb(), -12.60f, 0.01f);
}

TEST (TargetLearner, IgnoresNonFiniteLevelsAndCompletesAtOnceForZeroLength)
{
    TargetLearner learner;
    learner.prepare (44100.0);
    learner.start (0.0);
    learner.accumulate (std::nanf (""), true, 32);
    learner.accumulate (INFINITY, true, 32);
    // A zero-length run is still measuring after NaN and infinite steps, so those steps add
    // nothing, not even to the sample count.
    EXPECT_EQ (learner.getState(), TargetLearner::measuring);

    learner.accumulate (-31.0f, true, 32);
    EXPECT_EQ (learner.getState(), TargetLearner::done);
    EXPECT_NEAR (learner.getResultDb(), -31.0f, 1e-4f);

    // Starting again leaves done for a new run; cancel then drops that run's partial progress.
    learner.start (6.0);
    learner.accumulate (-31.0f, true, 32);
    learner.cancel();
    EXPECT_EQ (learner.getState(), TargetLearner::idle);
    EXPECT_EQ (learner.getProgress(), 0.0f);
}
