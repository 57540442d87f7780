#pragma once

#include "ChannelList.h"

#include <algorithm>
#include <cmath>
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

    // Switched off, the limiter still delays by its window, so the latency never changes.
    void setEnabled (bool shouldLimit) noexcept { enabled = shouldLimit; }
    bool isEnabled() const noexcept { return enabled; }

    // The gain the release is at, before the window's averaging.
    double getHeldGain() const noexcept { return heldGain; }

private:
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

    // The lowest need of the last L samples, as a monotonic queue: each entry is lower than every
    // entry in front of it and leaves when it falls out of the window. No need is above 1, so a
    // need of 1 never lowers the minimum and is not queued: an empty queue stands for a window of
    // ones. The minimum of a set is exact, so this equals a scan of the window bit for bit.
    struct NeedQueue
    {
        double* gains;
        std::uint64_t* times;
        std::size_t capacity, head, tail, size;
        std::uint64_t time;

        double push (double need, std::uint64_t length) noexcept
        {
            if (size > 0 && times[head] + length <= time)
            {
                head = head + 1 == capacity ? 0 : head + 1;
                --size;
            }

            if (need < 1.0)
            {
                while (size > 0)
                {
                    const auto last = tail == 0 ? capacity - 1 : tail - 1;

                    if (gains[last] < need)
                        break;

                    tail = last;
                    --size;
                }

                gains[tail] = need;
                times[tail] = time;
                tail = tail + 1 == capacity ? 0 : tail + 1;
                ++size;
            }

            ++time;
            return size > 0 ? gains[head] : 1.0;
        }
    };

    // The queue's state, taken out for a run and stored back after it.
    NeedQueue runningQueue() noexcept
    {
        return { queueGains.data(), queueTimes.data(), queueGains.size(), queueHead, queueTail, queueSize, sampleTime };
    }

    void keepQueue (const NeedQueue& queue) noexcept
    {
        queueHead = queue.head;
        queueTail = queue.tail;
        queueSize = queue.size;
        sampleTime = queue.time;
    }

    template <std::size_t fixedChannels>
    void processRun (float* const* channels, std::size_t count, std::size_t numSamples) noexcept;

    // The full loop, from sample `start` on: release, window average and delay, sample by sample.
    template <std::size_t fixedChannels>
    void passLimiting (float* const* channels, std::size_t count, std::size_t start, std::size_t numSamples) noexcept;

    // The largest magnitude of sample i over the first n channels.
    static double peakAt (const float* const* channels, std::size_t n, std::size_t i) noexcept
    {
        double peak = 0.0;

        for (std::size_t c = 0; c < n; ++c)
            peak = std::max (peak, static_cast<double> (std::abs (channels[c][i])));

        return peak;
    }

    // Sample i goes into each channel's line at slot p; out, under the gain, comes the one at next.
    template <std::size_t fixedChannels>
    void delayAt (float* const* channels, float* const* lines, std::size_t n, std::size_t i, std::uint64_t p,
                  std::uint64_t next, float gain) noexcept
    {
        for (std::size_t c = 0; c < n; ++c)
        {
            auto* line = fixedChannels > 0 ? lines[c] : delayLines[c].data();
            const auto out = line[next];
            line[p] = channels[c][i];
            channels[c][i] = out * gain;
        }
    }

    template <std::size_t fixedChannels>
    std::size_t passAtRest (float* const* channels, std::size_t count, std::size_t numSamples) noexcept;

    bool isAtRest() const noexcept;

    // At rest: moves q samples from sample i on through each channel's line from slot p, taking
    // out those from readAt under the gain.
    void delayPiece (float* const* channels, std::size_t n, std::size_t i, std::size_t q, std::uint64_t p,
                     std::uint64_t readAt, float gain) noexcept;

    // The plain sum of the average ring, taken once per rest.
    double takeRestSum() noexcept;

    // How many samples from the start stay at or below the ceiling on every channel.
    template <std::size_t fixedChannels>
    std::size_t countBelowCeiling (const float* const* channels, std::size_t count, std::size_t numSamples) const noexcept;

    // The lowest need of the last W + 1 samples, kept as a monotonic queue (see NeedQueue).
    std::vector<double> queueGains;
    std::vector<std::uint64_t> queueTimes;
    std::size_t queueHead = 0;
    std::size_t queueTail = 0;
    std::size_t queueSize = 0;
    std::uint64_t sampleTime = 0;

    // True while the limiter is at rest (see isAtRest); found again after each reduction.
    bool atRest = false;

    // The ceiling the last call limited to. The samples in the window had their needs taken
    // against it, so a lower one has them taken again before the next sample leaves.
    double windowCeiling = 1.0;
    void holdWindowUnderLowerCeiling (std::size_t channelCount) noexcept;

    // The plain sum of the ring's slots below cyclePrefixAt, built up as the full loop writes
    // them, so that the sum at the end of a cycle is ready when the cycle ends.
    double cyclePrefix = 0.0;
    std::uint64_t cyclePrefixAt = 0;

    // At rest the average ring does not change, so its plain sum is taken once per rest.
    double restSum = 0.0;
    bool restSumKnown = false;
};
