#pragma once

#include <cstddef>

// Moves the applied gain towards the desired one at a limited speed (cuts twice as fast),
// then through a 50 ms one-pole.
class GainSmoother
{
public:
    void prepare (double newSampleRate) noexcept;
    void reset (float value) noexcept;
    float process (float desiredDb, float speedDbPerSecond, std::size_t samplesPerStep) noexcept;

    double sampleRate = 44100.0;
    float slewedDb = 0.0f;
    float smoothedDb = 0.0f;

private:
    // The one-pole factor for the last step length, which rarely changes.
    float factorDt = 0.0f;
    float factor = 1.0f;
};
