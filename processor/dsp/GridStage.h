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
    void reset() noexcept;

    bool active = false;
    Biquad band2k, band3k;
};
