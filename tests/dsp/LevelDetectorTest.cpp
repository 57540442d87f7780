/*
 * Checks the mean-square level detector and the peak follower, both reporting decibels per channel
 * with a -120 dB floor.
 */
#include "LevelDetector.h"
#include "PeakFollower.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <vector>

TEST (LevelDetector, SettlesAtTheMeanSquareOfAConstant)
{
    struct Case { float amplitude; float expectedDb; };
    // 0.5 squared is 0.25, which is -6.0206 dB. 1e-7 squared is -140 dB and, like silence, reads
    // as the -120 floor.
    const Case cases[] = { { 1.0f, 0.0f }, { 0.5f, -6.0206f }, { 0.0f, -120.0f }, { 1.0e-7f, -120.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.amplitude);
        LevelDetector detector;
        detector.prepare (48000.0, 512, 1);
        std::vector<float> x (48000, c.amplitude);
        EXPECT_NEAR (detector.process (0, x.data(), x.size()), c.expectedDb, 1e-3f);
        // A zero-length call must return the same level that getLevelDb reports.
        EXPECT_EQ (detector.getLevelDb (0), detector.process (0, x.data(), 0));
    }
}

TEST (LevelDetector, TimeBelowATenthOfAMillisecondCountsAsATenth)
{
    LevelDetector a, b;
    a.prepare (48000.0, 512, 1);
    b.prepare (48000.0, 512, 1);
    a.setTimeMs (0.0);
    b.setTimeMs (0.1);
    EXPECT_EQ (a.getCoefficient(), b.getCoefficient());
    // Times are clamped up to 0.1 ms, which is 4.8 samples at 48 kHz, giving a one-pole
    // coefficient of 1 - e^(-1/4.8).
    EXPECT_NEAR (b.getCoefficient(), 1.0 - std::exp (-1.0 / 4.8), 1e-15);
}

TEST (LevelDetector, ChannelsAreIndependentAndResetReturnsToTheFloor)
{
    LevelDetector detector;
    detector.prepare (44100.0, 512, 2);
    const auto x = testsignals::sine (1000.0, 1.0, 44100.0, 44100);
    detector.process (1, x.data(), x.size());
    EXPECT_EQ (detector.getLevelDb (0), -120.0f);
    EXPECT_NEAR (detector.getLevelDb (1), -3.0103f, 0.01f);

    detector.reset();
    EXPECT_EQ (detector.getLevelDb (0), -120.0f);
    EXPECT_EQ (detector.getLevelDb (1), -120.0f);
}

TEST (PeakFollower, TakesPeaksAtOnceAndFallsByOneEFoldIn300Ms)
{
    PeakFollower follower;
    follower.prepare (48000.0, 512, 1);
    const float peak[] = { 0.0f, -0.5f };
    EXPECT_NEAR (follower.process (0, peak, 2), -6.0206f, 1e-4f);

    std::vector<float> silence (14400, 0.0f);
    // 14400 samples is 300 ms at 48 kHz. One e-fold in amplitude is 20·log10(e) = 8.6859 dB below
    // the -6.0206 dB peak.
    EXPECT_NEAR (follower.process (0, silence.data(), silence.size()), -6.0206f - 8.6859f, 1e-3f);

    follower.reset();
    EXPECT_EQ (follower.getLevelDb (0), -120.0f);
}
