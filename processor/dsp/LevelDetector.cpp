/*
 * Keeps one mean square per channel, smoothed by a one-pole whose coefficient prepare and
 * setTimeMs recompute; process folds a block into one channel and reports it in dB.
 */
#include "LevelDetector.h"

#include <algorithm>
#include <cmath>

void LevelDetector::prepare (double newSampleRate, std::size_t, std::size_t channels)
{
    sampleRate = newSampleRate;
    meanSquare.assign (channels, 0.0);
    updateCoefficient();
}

void LevelDetector::setTimeMs (double newTimeMs) noexcept
{
    timeMs = newTimeMs;
    updateCoefficient();
}

void LevelDetector::updateCoefficient() noexcept
{
    // 100 ms at 48 kHz gives 1 − exp(−1/4800), about 0.000208; times below 0.1 ms count as 0.1 ms.
    coefficient = 1.0 - std::exp (-1.0 / (std::max (timeMs * 0.001, 0.0001) * sampleRate));
}

float LevelDetector::process (std::size_t channel, const float* samples, std::size_t numSamples) noexcept
{
    auto ms = meanSquare[channel];
    const auto c = coefficient;

    for (std::size_t i = 0; i < numSamples; ++i)
        ms = accumulate (ms, samples[i], c);

    meanSquare[channel] = ms;
    return getLevelDb (channel);
}

void LevelDetector::reset() noexcept
{
    std::fill (meanSquare.begin(), meanSquare.end(), 0.0);
}
