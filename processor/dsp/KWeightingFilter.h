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

    // One channel's memory, taken out so that a caller's loop can keep it in registers.
    struct ChannelState
    {
        Biquad::State shelf, highPass;
    };

    ChannelState loadState (std::size_t channel) const noexcept { return { shelf.loadState (channel), highPass.loadState (channel) }; }

    void storeState (std::size_t channel, const ChannelState& s) noexcept
    {
        shelf.storeState (channel, s.shelf);
        highPass.storeState (channel, s.highPass);
    }

    // Both stages for one sample, exactly as two Biquad::processSample calls.
    float processSample (ChannelState& s, float input) const noexcept
    {
        return Biquad::step (highPass, s.highPass, Biquad::step (shelf, s.shelf, input));
    }

    // The stages' coefficients, for a caller that runs the filter its own way.
    const Biquad& getShelf() const noexcept { return shelf; }
    const Biquad& getHighPass() const noexcept { return highPass; }

private:
    Biquad shelf, highPass;
};
