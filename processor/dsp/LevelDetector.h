#pragma once

#include "Levels.h"

#include <cmath>
#include <cstddef>
#include <vector>

// One-pole mean-square detector reporting dBFS, never below Levels::floorDb.
class LevelDetector
{
public:
    void prepare (double newSampleRate, std::size_t maximumBlockSize, std::size_t channels);
    void setTimeMs (double newTimeMs) noexcept;
    float process (std::size_t channel, const float* samples, std::size_t numSamples) noexcept;
    float getLevelDb (std::size_t channel) const noexcept { return levelDb (meanSquare[channel]); }
    void reset() noexcept;

    // The level a mean square reads as.
    static float levelDb (double meanSquare) noexcept
    {
        return meanSquare > 1e-12 ? static_cast<float> (10.0 * std::log10 (meanSquare)) : Levels::floorDb;
    }

    // One sample of the mean-square recursion.
    static double accumulate (double meanSquare, float input, double coefficient) noexcept
    {
        const auto x = static_cast<double> (input);
        return (x * x - meanSquare) * coefficient + meanSquare;
    }

    double getCoefficient() const noexcept { return coefficient; }

    // One channel's memory, taken out so that a caller's loop can keep it in a register.
    double loadState (std::size_t channel) const noexcept { return meanSquare[channel]; }
    void storeState (std::size_t channel, double newMeanSquare) noexcept { meanSquare[channel] = newMeanSquare; }

private:
    double sampleRate = 44100.0;
    double timeMs = 100.0;
    double coefficient = 0.0;
    std::vector<double> meanSquare;

    void updateCoefficient() noexcept;
};
