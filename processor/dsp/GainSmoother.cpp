/*
 * Advances the gain once per control step in two stages: a slew limit lets slewedDb rise by speed
 * times step length and fall by twice that, then a 50 ms one-pole pulls smoothedDb towards it.
 * prepare zeroes both values; reset sets both to one given value.
 */
#include "GainSmoother.h"

#include <cmath>

void GainSmoother::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    slewedDb = 0.0f;
    smoothedDb = 0.0f;
}

void GainSmoother::reset (float value) noexcept
{
    slewedDb = value;
    smoothedDb = value;
}

float GainSmoother::process (float desiredDb, float speedDbPerSecond, std::size_t samplesPerStep) noexcept
{
    const auto dt = static_cast<float> (samplesPerStep) / static_cast<float> (sampleRate);
    const auto up = slewedDb + speedDbPerSecond * dt;
    // With 480 samples at 48 kHz, dt is 0.01 s, so at 10 dB/s a step can rise by up to 0.1 dB and
    // fall by up to 0.2 dB.
    const auto down = slewedDb - 2.0f * speedDbPerSecond * dt;

    if (desiredDb > up)
        slewedDb = up;
    else if (desiredDb < down)
        slewedDb = down;
    else
        slewedDb = desiredDb;

    // exp (-0 / 0.05) is exactly 1, which the initial pair holds.
    if (! (dt == factorDt))
    {
        factorDt = dt;
        factor = std::exp (-dt / 0.05f);
    }

    const auto k = factor;
    smoothedDb = smoothedDb + (1.0f - k) * (slewedDb - smoothedDb);
    return smoothedDb;
}
