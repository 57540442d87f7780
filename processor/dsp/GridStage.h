#pragma once

#include "Biquad.h"

#include <cstddef>

// Fixed presence lift: two broad peaking bands at 2 and 3 kHz, scaled by the amount.
class GridStage
{
public:
    void prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels);
    void setAmount (float amountPercent) noexcept;
    void process (std::size_t channel, float* samples, std::size_t numSamples) noexcept;

    // Channels 0 and 1 together, with the same result as processing each of them on its own.
    void processPair (float* left, float* right, std::size_t numSamples) noexcept;

    void reset() noexcept;

    bool active = false;
    Biquad band2k, band3k;

private:
    // The amount the bands were last designed for: the design depends on nothing else once
    // prepared, and a smoothed amount that has settled comes back unchanged step after step.
    float designedAmount = 0.0f;
};
