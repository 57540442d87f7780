#pragma once

#include "Levels.h"

#include <cstddef>
#include <cstdint>

// Measures the energy average of a run of non-idle control steps ("Learn target").
class TargetLearner
{
public:
    static constexpr std::int32_t idle = 0, measuring = 1, done = 2;

    void prepare (double newSampleRate) noexcept;
    void start (double seconds) noexcept;
    void accumulate (float levelDb, bool nonIdle, std::size_t samples) noexcept;
    void cancel() noexcept;
    float getProgress() const noexcept;
    void acknowledge() noexcept;

    std::int32_t getState() const noexcept { return state; }
    // The last finished measurement, kept until the next one finishes.
    float getResultDb() const noexcept { return resultDb; }
    double getNeededSamples() const noexcept { return neededSamples; }

private:
    double sampleRate = 44100.0;
    std::int32_t state = idle;
    double neededSamples = 0.0;
    double countedSamples = 0.0;
    double powerSum = 0.0;
    float resultDb = Levels::defaultTargetDb;
};
