#pragma once

#include "Biquad.h"

#include <cstddef>

// The two-stage loudness weighting (high shelf, then high-pass) for any sample rate.
class KWeightingFilter
{
public:
    void prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels);
    void process (std::size_t channel, float* samples, std::size_t numSamples) noexcept;
    void reset() noexcept;

    Biquad shelf, highPass;
};
