#pragma once

#include "Biquad.h"

#include <cmath>
#include <cstddef>
#include <vector>

// Adds the signal's second harmonic, normalised by its own envelope so that quiet and loud
// phrases get the same relative amount.
class BloomStage
{
public:
    void prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels);
    void reset() noexcept;

    float processSample (std::size_t channel, float x, float mix) noexcept
    {
        auto& s = states[channel];
        const auto c = static_cast<double> (lowPass.processSample (channel, x));
        const auto magnitude = std::abs (c);

        // Instant attack: the envelope never sits below |c|, so the added term stays within
        // mix x |c| even at an onset after silence.
        if (magnitude > s.envelope)
            s.envelope = magnitude;
        else
            s.envelope = s.envelope + (magnitude - s.envelope) * releaseCoefficient;

        const auto d = c * c / (envelopeFloor > s.envelope ? envelopeFloor : s.envelope);
        s.dcBlocked = s.dcBlocked * dcCoefficient + (d - s.previous);
        s.previous = d;
        return static_cast<float> (mix * s.dcBlocked) + x;
    }

    // Channels 0 and 1 together, each sample with its mix from `mixes`: the same result as
    // processSample on each channel in turn.
    void processPair (float* left, float* right, const float* mixes, std::size_t numSamples) noexcept;

    struct ChannelState
    {
        double envelope = 0.0, previous = 0.0, dcBlocked = 0.0;
    };

    Biquad lowPass;
    std::vector<ChannelState> states;
    double releaseCoefficient = 0.0;
    double dcCoefficient = 0.0;
    double envelopeFloor = 0.01;
};
