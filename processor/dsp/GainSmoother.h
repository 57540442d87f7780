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

    // The speed-limited value, and the applied one after the one-pole.
    float getSlewedDb() const noexcept { return slewedDb; }
    float getSmoothedDb() const noexcept { return smoothedDb; }

    // Both values, taken out and put back, so that another smoother can carry on from here.
    struct State
    {
        float slewedDb, smoothedDb;
    };

    State loadState() const noexcept { return { slewedDb, smoothedDb }; }

    void storeState (const State& s) noexcept
    {
        slewedDb = s.slewedDb;
        smoothedDb = s.smoothedDb;
    }

private:
    double sampleRate = 44100.0;
    float slewedDb = 0.0f;
    float smoothedDb = 0.0f;

    // The one-pole factor for the last step length, which rarely changes.
    float factorDt = 0.0f;
    float factor = 1.0f;
};
