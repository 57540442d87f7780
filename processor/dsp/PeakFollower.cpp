/*
 * Holds one peak envelope per channel that jumps to any larger sample and otherwise decays by a
 * per-sample multiplier, which prepare derives from the release time.
 */
#include "PeakFollower.h"

#include <algorithm>
#include <cmath>

void PeakFollower::prepare (double newSampleRate, std::size_t, std::size_t channels)
{
    sampleRate = newSampleRate;
    envelope.assign (channels, 0.0);
    // At 48 kHz, 300 ms gives exp(−1/14400), about 0.99993 per sample.
    releaseMultiplier = std::exp (-1.0 / (std::max (timeMs * 0.001, 0.0001) * sampleRate));
}

float PeakFollower::process (std::size_t channel, const float* samples, std::size_t numSamples) noexcept
{
    auto env = envelope[channel];
    const auto m = releaseMultiplier;

    for (std::size_t i = 0; i < numSamples; ++i)
        env = follow (env, samples[i], m);

    envelope[channel] = env;
    return getLevelDb (channel);
}

void PeakFollower::reset() noexcept
{
    std::fill (envelope.begin(), envelope.end(), 0.0);
}
