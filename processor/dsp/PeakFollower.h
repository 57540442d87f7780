#pragma once

#include "Levels.h"

#include <cmath>
#include <cstddef>
#include <vector>

// Instant-attack peak envelope with a 300 ms release, reporting dBFS, never below Levels::floorDb.
class PeakFollower
{
public:
    void prepare (double newSampleRate, std::size_t maximumBlockSize, std::size_t channels);
    float process (std::size_t channel, const float* samples, std::size_t numSamples) noexcept;
    float getLevelDb (std::size_t channel) const noexcept { return levelDb (envelope[channel]); }
    void reset() noexcept;

    // The level an envelope reads as.
    static float levelDb (double envelope) noexcept
    {
        return envelope > 1e-6 ? static_cast<float> (20.0 * std::log10 (envelope)) : Levels::floorDb;
    }

    // One sample of the envelope: a new peak at once, otherwise a decay. Written so that a
    // sample that is not a number leaves the decaying envelope as it was.
    static double follow (double envelope, float input, double multiplier) noexcept
    {
        const auto x = std::abs (static_cast<double> (input));
        const auto decayed = envelope * multiplier;
        return x > decayed ? x : decayed;
    }

    double getReleaseMultiplier() const noexcept { return releaseMultiplier; }

    // One channel's memory, taken out so that a caller's loop can keep it in a register.
    double loadState (std::size_t channel) const noexcept { return envelope[channel]; }
    void storeState (std::size_t channel, double newEnvelope) noexcept { envelope[channel] = newEnvelope; }

private:
    double sampleRate = 44100.0;
    double timeMs = 300.0;
    double releaseMultiplier = 0.0;
    std::vector<double> envelope;
};
