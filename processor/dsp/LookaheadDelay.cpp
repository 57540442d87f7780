#include "LookaheadDelay.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define GAINSTEER_DELAY_SSE2 1
#endif

namespace
{
// The runs are mostly a control step long: moved inline rather than by a library call, whose
// setup costs as much as the move itself. Ring and samples never overlap.
void copySamples (const float* source, float* destination, std::size_t count) noexcept
{
    std::size_t i = 0;

#if GAINSTEER_DELAY_SSE2
    for (; i + 4 <= count; i += 4)
        _mm_storeu_ps (destination + i, _mm_loadu_ps (source + i));
#endif

    for (; i < count; ++i)
        destination[i] = source[i];
}
} // namespace

std::uint64_t LookaheadDelay::maximumDelaySamples (double sampleRate, double maximumSeconds) noexcept
{
    const auto maximum = std::ceil (sampleRate * maximumSeconds);
    return maximum > 0.0 ? static_cast<std::uint64_t> (maximum) : 0;
}

std::uint64_t LookaheadDelay::delaySamplesFor (double sampleRate, double lookaheadMs, double maximumSeconds) noexcept
{
    const auto delay = lookaheadMs * 0.001 * sampleRate;
    // The maximum caps it anyway; this only keeps llround away from NaN and huge values.
    const auto bounded = delay > 0.0 ? std::min (delay, 1.0e12) : 0.0;
    return std::min (static_cast<std::uint64_t> (std::llround (bounded)), maximumDelaySamples (sampleRate, maximumSeconds));
}

void LookaheadDelay::prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels, double maximumSeconds)
{
    maxDelaySamples = maximumDelaySamples (sampleRate, maximumSeconds);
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
    copySamples (source, ring + at, first);
    copySamples (source + first, ring, count - first);
}

void LookaheadDelay::copyFromRing (const float* ring, std::uint64_t at, float* destination, std::size_t count) const noexcept
{
    const auto first = static_cast<std::size_t> (std::min<std::uint64_t> (count, ringLength - at));
    copySamples (ring + at, destination, first);
    copySamples (ring, destination + first, count - first);
}

void LookaheadDelay::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);

    std::fill (writePositions.begin(), writePositions.end(), 0);
}
