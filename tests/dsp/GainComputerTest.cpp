/*
 * Checks the gain computer's desired gain in decibels against hand-traced numbers. It covers the
 * boost or cut toward the target clamped by the two ranges, a deadband judged on the ridden level,
 * three decibels of idle hysteresis, the drift toward zero while idle, a target moved by the
 * sidechain, and a free function that caps boosts under a peak ceiling. Each case uses a freshly
 * prepared computer, except the idle sequence, which carries state from call to call.
 */
#include "GainComputer.h"

#include <gtest/gtest.h>

namespace
{
// Target -18 dB with 6 dB each way: an input of -24 asks for +6, and -30 would ask for +12 before
// the clamp. Zero tolerance turns the deadband off.
GainComputerParams defaults()
{
    GainComputerParams p;
    p.target = -18.0f;
    p.rangeUp = 6.0f;
    p.rangeDown = 6.0f;
    p.tolerance = 0.0f;
    p.idleThreshold = -50.0f;
    return p;
}
} // namespace

TEST (GainComputer, DesiredGainOutsideIdle)
{
    // With tolerance 1, -18.5 plus 2.3 rides at -16.2, which is 1.8 dB off target, so the gain
    // moves to the full 0.5. Plus 0.3 rides at -18.2, only 0.2 off, so 0.3 is kept.
    struct Case { const char* name; float inputDb, currentDb, tolerance, expected; };
    const Case cases[] = {
        { "boost", -24.0f, 0.0f, 0.0f, 6.0f },
        { "boost clamped to range up", -30.0f, 0.0f, 0.0f, 6.0f },
        { "cut clamped to range down", -10.0f, 0.0f, 0.0f, -6.0f },
        { "inside range", -20.5f, 0.0f, 0.0f, 2.5f },
        { "zero tolerance holds only an exact match", -18.0f, 0.0f, 0.0f, 0.0f },
        // The deadband is around the ridden level (input plus current gain), not the raw input.
        { "ridden level outside the deadband moves", -18.5f, 2.3f, 1.0f, 0.5f },
        { "ridden level inside the deadband holds", -18.5f, 0.3f, 1.0f, 0.3f },
        { "stale boost after a loud phrase is dropped", -17.0f, 5.8f, 3.0f, -1.0f },
        { "boost still right for a quiet phrase holds", -24.0f, 5.0f, 3.0f, 5.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GainComputer computer;
        computer.prepare (48000.0);
        auto p = defaults();
        p.tolerance = c.tolerance;
        // A speed-limited gain ahead of the applied one must not move the deadband.
        EXPECT_FLOAT_EQ (computer.computeDesiredGain (c.inputDb, -120.0f, c.currentDb, c.currentDb + 1.5f, p, 32), c.expected);
        EXPECT_FALSE (computer.isIdle());
    }
}

TEST (GainComputer, IdleHysteresisNeedsThreeDecibelsToLeave)
{
    GainComputer computer;
    computer.prepare (48000.0);
    const auto p = defaults();

    struct Step { float inputDb; bool idle; };
    // Idle is entered only strictly below the -50 dB threshold and left only at -47 or above. So
    // -48 and -47.01 stay idle, and -50 afterwards stays active.
    const Step steps[] = { { -50.0f, false }, { -51.0f, true }, { -48.0f, true }, { -47.01f, true }, { -47.0f, false }, { -50.0f, false } };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.inputDb);
        computer.computeDesiredGain (s.inputDb, -120.0f, 4.0f, 4.0f, p, 32);
        EXPECT_EQ (computer.isIdle(), s.idle);
    }

    computer.computeDesiredGain (-60.0f, -120.0f, 4.0f, 4.0f, p, 32);
    // Reset must clear the idle state that the -60 dB call entered.
    computer.reset();
    EXPECT_FALSE (computer.isIdle());
}

TEST (GainComputer, IdleHoldsOrDriftsToZeroWithoutCrossingIt)
{
    // An input of -90 is far below the -50 threshold, so every case is idle from its first call.
    // With rangeDown at 4, the drift rate comes from rangeUp, and gains of ±0.001 land on zero
    // instead of stepping past it.
    struct Case { float idleReturn, currentDb, slewedDb, expected; };
    const Case cases[] = {
        { 0.0f, 4.0f, 4.5f, 4.0f },       // holds the applied gain through the pause
        { 2.0f, 4.0f, 4.0f, 3.998f },     // max(6, 4) / 2 s = 3 dB/s, 0.002 dB per 32 samples at 48 kHz
        { 2.0f, -4.0f, -4.0f, -3.998f },
        { 2.0f, 0.001f, 0.001f, 0.0f },
        { 2.0f, -0.001f, -0.001f, 0.0f },
        // The step is taken from the speed-limited gain, which the applied one lags behind.
        { 2.0f, 3.9f, 4.0f, 3.998f },
        { 2.0f, -3.9f, -4.0f, -3.998f },
        { 2.0f, 0.2f, -0.001f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.currentDb);
        GainComputer computer;
        computer.prepare (48000.0);
        auto p = defaults();
        p.rangeDown = 4.0f;
        p.idleReturn = c.idleReturn;
        EXPECT_NEAR (computer.computeDesiredGain (-90.0f, -120.0f, c.currentDb, c.slewedDb, p, 32), c.expected, 1e-6f);
    }
}

TEST (GainComputer, SidechainMovesTheTargetOnlyWhenActiveAndSensitive)
{
    auto p = defaults();
    p.musicSensitivity = 0.5f;
    p.musicCalibration = -18.0f;
    // With the sidechain off the target stays at -18. Once on, a level of -12, which is 6 dB above
    // calibration, moves it by half that to -15, and -120 drags it down to -69.
    EXPECT_EQ (GainComputer::effectiveTarget (-12.0f, p), -18.0f);

    p.sidechainActive = true;
    EXPECT_FLOAT_EQ (GainComputer::effectiveTarget (-12.0f, p), -15.0f);
    EXPECT_FLOAT_EQ (GainComputer::effectiveTarget (-120.0f, p), -69.0f);

    GainComputer computer;
    computer.prepare (48000.0);
    // A sidechain level of -120 sets the target to -69, so an input of -18 asks for a 51 dB cut,
    // which the 6 dB range down clamps to -6.
    EXPECT_EQ (computer.computeDesiredGain (-18.0f, -120.0f, 0.0f, 0.0f, p, 32), -6.0f);

    p.musicSensitivity = 0.0f;
    EXPECT_EQ (GainComputer::effectiveTarget (-12.0f, p), -18.0f);
}

TEST (GainComputer, CeilingCapLimitsBoostsOnly)
{
    // Headroom is ceiling minus peak minus trim. Wanting 6 dB at a -4 dB peak under -1 leaves 3,
    // and trim 2 leaves 1. A peak above the ceiling floors the boost at 0, and cuts or boosts
    // within the headroom pass unchanged.
    struct Case { float desired, peak, ceiling, trim, expected; };
    const Case cases[] = {
        { 6.0f, -4.0f, -1.0f, 0.0f, 3.0f },
        { 6.0f, -0.5f, -1.0f, 0.0f, 0.0f },
        { 6.0f, -4.0f, -1.0f, 2.0f, 1.0f },
        { -2.0f, 0.0f, -1.0f, 0.0f, -2.0f },
        { 2.0f, -30.0f, -1.0f, 0.0f, 2.0f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (capBoostToCeiling (c.desired, c.peak, c.ceiling, c.trim), c.expected);
}
