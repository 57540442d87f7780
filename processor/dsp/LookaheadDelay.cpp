#include "LookaheadDelay.h"

#include <algorithm>
#include <cmath>

void LookaheadDelay::prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels, double maximumSeconds)
{
    const auto maximum = std::ceil (sampleRate * maximumSeconds);
    maxDelaySamples = maximum > 0.0 ? static_cast<std::uint64_t> (maximum) : 0;
    ringLength = maxDelaySamples + std::max<std::uint64_t> (maximumBlockSize, 1) + 1;
    rings.assign (channels, std::vector<float> (static_cast<std::size_t> (ringLength), 0.0f));
    writePositions.assign (channels, 0);
    delaySamples = std::min (delaySamples, maxDelaySamples);
}

void LookaheadDelay::setDelaySamples (std::uint64_t newDelay) noexcept
{
    delaySamples = std::min (maxDelaySamples, newDelay);
}

void LookaheadDelay::process (std::size_t channel, float* samples, std::size_t numSamples) noexcept
{
    auto* ring = rings[channel].data();
    const auto length = ringLength;
    auto w = writePositions[channel];
    // The read point trails the write point by the delay; both wrap together.
    auto r = (length - delaySamples + w) % length;

    if (numSamples + delaySamples <= length)
    {
        // The run's own writes then never land on a slot it reads before writing it, so writing
        // the whole run first and reading it back after gives what sample by sample gives.
        copyIntoRing (ring, w, samples, numSamples);
        copyFromRing (ring, r, samples, numSamples);
        writePositions[channel] = (w + numSamples) % length;
        return;
    }

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        ring[w] = samples[i];
        samples[i] = ring[r];

        if (++w == length)
            w = 0;

        if (++r == length)
            r = 0;
    }

    writePositions[channel] = w;
}

void LookaheadDelay::copyIntoRing (float* ring, std::uint64_t at, const float* source, std::size_t count) const noexcept
{
    const auto first = static_cast<std::size_t> (std::min<std::uint64_t> (count, ringLength - at));
    std::copy (source, source + first, ring + at);
    std::copy (source + first, source + count, ring);
}

void LookaheadDelay::copyFromRing (const float* ring, std::uint64_t at, float* destination, std::size_t count) const noexcept
{
    const auto first = static_cast<std::size_t> (std::min<std::uint64_t> (count, ringLength - at));
    std::copy (ring + at, ring + at + first, destination);
    std::copy (ring, ring + (count - first), destination + first);
}

void LookaheadDelay::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);

    std::fill (writePositions.begin(), writePositions.end(), 0);
}
