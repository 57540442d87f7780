#pragma once

#include "ChannelList.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// 2 ms lookahead peak limiter: holds every output sample at or below the ceiling, releases
// over about 100 ms, and always delays by its window so latency never depends on the switch.
class PeakLimiter
{
public:
    static std::int64_t lookaheadSamples (double sampleRate) noexcept;

    void prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels);
    void setCeilingDb (float ceilingDb) noexcept;
    void process (ChannelList channels, std::size_t numSamples) noexcept;
    void reset() noexcept;
    float takeMaxReductionDb() noexcept;

    std::uint64_t windowSamples = 1;
    std::uint64_t ringLength = 2;
    std::uint64_t numChannels = 0;
    double ceilingLinear = 1.0;
    bool enabled = true;
    double releaseCoefficient = 0.0;
    std::vector<std::vector<float>> delayLines;
    std::vector<double> averageRing;
    std::uint64_t position = 0;
    double heldGain = 1.0;
    double averageSum = 2.0;
    double minGain = 1.0;

private:
    template <std::size_t fixedChannels>
    void processRun (float* const* channels, std::size_t count, std::size_t numSamples) noexcept;

    template <std::size_t fixedChannels>
    std::size_t passAtUnity (float* const* channels, std::size_t count, std::size_t numSamples) noexcept;

    bool averageRingIsUnity() const noexcept;

    // The lowest need of the last W + 1 samples, kept as a monotonic queue (see NeedQueue).
    std::vector<double> queueGains;
    std::vector<std::uint64_t> queueTimes;
    std::size_t queueHead = 0;
    std::size_t queueTail = 0;
    std::size_t queueSize = 0;
    std::uint64_t sampleTime = 0;

    // True while every gain the limiter holds is exactly 1: held gain, every entry of the
    // average ring, the running sum equal to the ring length and only needs of 1 in the window.
    bool atUnity = true;
};
