#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Delays every main channel by the lookahead, so the gain is already moving when a phrase arrives.
class LookaheadDelay
{
public:
    // The longest delay a rate allows, and the delay a lookahead in milliseconds asks for within it.
    static std::uint64_t maximumDelaySamples (double sampleRate, double maximumSeconds) noexcept;
    static std::uint64_t delaySamplesFor (double sampleRate, double lookaheadMs, double maximumSeconds) noexcept;

    void prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels, double maximumSeconds);
    void setDelaySamples (std::uint64_t newDelay) noexcept;
    void process (std::size_t channel, float* samples, std::size_t numSamples) noexcept;
    void reset() noexcept;

    std::uint64_t getDelaySamples() const noexcept { return delaySamples; }
    std::uint64_t getMaxDelaySamples() const noexcept { return maxDelaySamples; }
    std::uint64_t getRingLength() const noexcept { return ringLength; }

private:
    std::uint64_t maxDelaySamples = 0;
    std::uint64_t delaySamples = 0;
    std::uint64_t ringLength = 1;
    std::vector<std::vector<float>> rings;
    std::vector<std::uint64_t> writePositions;

    void copyIntoRing (float* ring, std::uint64_t at, const float* source, std::size_t count) const noexcept;
    void copyFromRing (const float* ring, std::uint64_t at, float* destination, std::size_t count) const noexcept;
};
