#pragma once

#include "ChannelList.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define GAINSTEER_LIMITER_SSE2 1
#endif

// 2 ms lookahead peak limiter: holds every output sample at or below the ceiling, releases
// over about 100 ms, and always delays by its window so latency never depends on the switch.
class PeakLimiter
{
public:
    static std::int64_t lookaheadSamples (double sampleRate) noexcept;

    void prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels);
    void setCeilingDb (float ceilingDb) noexcept;
    void process (ChannelList channels, std::size_t numSamples) noexcept;

    // The same, with a companion's loop body run once for every sample index inside the
    // limiter's own loop, so that work that does not touch the limiter overlaps its recursion.
    // The companion's state travels through the loop as a value, where it can stay in registers:
    // `State start()`, `State step (std::size_t i, State)` and `void finish (const State&)`.
    template <class Companion>
    void process (ChannelList channels, std::size_t numSamples, Companion& companion) noexcept;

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

    template <std::size_t fixedChannels, class Companion>
    void processRun (float* const* channels, std::size_t count, std::size_t numSamples, Companion& companion,
                     typename Companion::State& state) noexcept;

    // The full loop, from sample `start` on: release, window average and delay, sample by sample.
    template <std::size_t fixedChannels, class Companion>
    void passLimiting (float* const* channels, std::size_t count, std::size_t start, std::size_t numSamples,
                       Companion& companion, typename Companion::State& state) noexcept;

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

    template <std::size_t fixedChannels, class Companion>
    std::size_t passAtRest (float* const* channels, std::size_t count, std::size_t numSamples, Companion& companion,
                            typename Companion::State& state) noexcept;

    bool isAtRest() const noexcept;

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

template <std::size_t fixedChannels>
inline std::size_t PeakLimiter::countBelowCeiling (const float* const* channels, std::size_t count,
                                                   std::size_t numSamples) const noexcept
{
    const auto n = fixedChannels > 0 ? fixedChannels : count;

    // The largest float not above the ceiling: a float magnitude is above it exactly when it is
    // above the ceiling, so the comparisons can stay in float.
    auto threshold = static_cast<float> (ceilingLinear);

    if (static_cast<double> (threshold) > ceilingLinear)
        threshold = std::nextafter (threshold, -HUGE_VALF);

    std::size_t i = 0;

#if GAINSTEER_LIMITER_SSE2
    const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto limit = _mm_set1_ps (threshold);

    for (; i + 4 <= numSamples; i += 4)
    {
        auto above = _mm_setzero_ps();

        for (std::size_t c = 0; c < n; ++c)
            above = _mm_or_ps (above, _mm_cmpgt_ps (_mm_and_ps (_mm_loadu_ps (channels[c] + i), magnitude), limit));

        if (_mm_movemask_ps (above) != 0)
            break;
    }
#endif

    for (; i < numSamples; ++i)
        for (std::size_t c = 0; c < n; ++c)
            if (std::abs (channels[c][i]) > threshold)
                return i;

    return i;
}

template <std::size_t fixedChannels, class Companion>
inline std::size_t PeakLimiter::passAtRest (float* const* channels, std::size_t count, std::size_t numSamples,
                                            Companion& companion, typename Companion::State& state) noexcept
{
    // At rest a sample that needs no reduction changes no gain: the window minimum is 1, the
    // release gives the held gain back, the running sum adds h - h = 0 and every average is the
    // running sum over L. Only the delay lines move, and once per cycle the running sum is replaced
    // by the plain sum of the ring, as in the full loop; until the first sample that needs less than 1.
    const auto n = fixedChannels > 0 ? fixedChannels : count;
    const auto stop = enabled ? countBelowCeiling<fixedChannels> (channels, n, numSamples) : numSamples;

    auto carried = state;

    for (std::size_t i = 0; i < stop; ++i)
        carried = companion.step (i, carried);

    const auto length = ringLength;
    const auto lengthAsDouble = static_cast<double> (length);
    const auto* average = averageRing.data();
    auto p = position;
    auto sum = averageSum;
    auto lowest = minGain;

    // The running sum, and with it the average, only changes at the end of a cycle.
    auto g = sum / lengthAsDouble;
    auto gain = static_cast<float> (g);

    // In pieces that neither wrap the ring nor reach past the window, so that no slot a piece
    // reads has been written in it: the piece can then move through the line in one go. The
    // sample at the ring's last slot is a piece of its own, and the cycle ends with it.
    for (std::size_t i = 0; i < stop;)
    {
        const auto last = p + 1 == length;
        const auto q = last ? std::size_t { 1 }
                            : static_cast<std::size_t> (std::min<std::uint64_t> (stop - i, length - 1 - p));
        const auto readAt = last ? std::uint64_t { 0 } : p + 1;

        lowest = std::min (g, lowest);

        for (std::size_t c = 0; c < n; ++c)
        {
            auto* line = delayLines[c].data();
            auto* x = channels[c] + i;

            for (std::size_t k = 0; k < q; ++k)
            {
                const auto out = line[readAt + k];
                line[p + k] = x[k];
                x[k] = out * gain;
            }
        }

        p += q;
        i += q;

        if (p == length)
        {
            p = 0;

            if (! restSumKnown)
            {
                restSum = std::accumulate (average, average + length, 0.0);
                restSumKnown = true;
            }

            sum = restSum;
            g = sum / lengthAsDouble;
            gain = static_cast<float> (g);
        }
    }

    position = p;
    averageSum = sum;
    minGain = lowest;
    sampleTime += stop;
    state = carried;
    return stop;
}

template <std::size_t fixedChannels, class Companion>
inline void PeakLimiter::processRun (float* const* channels, std::size_t count, std::size_t numSamples,
                                     Companion& companion, typename Companion::State& state) noexcept
{
    if (! atRest)
        atRest = isAtRest();

    std::size_t start = 0;

    if (atRest)
    {
        start = passAtRest<fixedChannels> (channels, count, numSamples, companion, state);

        if (start == numSamples)
            return;

        atRest = false;
        restSumKnown = false;
    }

    passLimiting<fixedChannels> (channels, count, start, numSamples, companion, state);
}

template <std::size_t fixedChannels, class Companion>
inline void PeakLimiter::passLimiting (float* const* channels, std::size_t count, std::size_t start, std::size_t numSamples,
                                       Companion& companion, typename Companion::State& state) noexcept
{
    const auto n = fixedChannels > 0 ? fixedChannels : count;
    const auto length = ringLength;
    const auto lengthAsDouble = static_cast<double> (length);
    const auto ceiling = ceilingLinear;
    const auto release = releaseCoefficient;
    const auto finiteRelease = std::isfinite (release);
    const auto limiting = enabled;
    auto* average = averageRing.data();

    // The whole state lives in locals for the run, so that the stores to the audio cannot make
    // the compiler reload it every sample.
    constexpr std::size_t lineSlots = fixedChannels > 0 ? fixedChannels : 1;
    float* lines[lineSlots] = {};

    if constexpr (fixedChannels > 0)
        for (std::size_t c = 0; c < fixedChannels; ++c)
            lines[c] = delayLines[c].data();

    NeedQueue queue { queueGains.data(), queueTimes.data(), queueGains.size(), queueHead, queueTail, queueSize, sampleTime };
    auto p = position;
    auto held = heldGain;
    auto sum = averageSum;
    auto lowest = minGain;
    auto carried = state;
    // Slots below p keep what they held when the prefix was taken: only this loop writes them.
    auto prefix = cyclePrefixAt == p ? cyclePrefix : std::accumulate (average, average + p, 0.0);

    for (std::size_t i = start; i < numSamples; ++i)
    {
        const auto peak = peakAt (channels, n, i);
        carried = companion.step (i, carried);
        const auto need = (limiting && peak > ceiling) ? ceiling / peak : 1.0;
        const auto m = queue.push (need, length);

        // At the window minimum already the release gives m again (m - 0 * r, for a finite r);
        // taking it directly keeps that arithmetic out of the loop while the gain rests there.
        if (held > m || (held == m && finiteRelease))
            held = m;
        else
            held = m - (m - held) * release;

        sum = (held - average[p]) + sum;
        average[p] = held;
        prefix = prefix + held;

        const auto g = sum / lengthAsDouble;
        lowest = std::min (g, lowest);

        const auto gain = static_cast<float> (g);
        const auto next = p + 1 == length ? 0 : p + 1;
        delayAt<fixedChannels> (channels, lines, n, i, p, next, gain);
        p = next;

        // Once per cycle the running sum is replaced by the plain sum, so it cannot drift.
        if (next == 0)
        {
            sum = prefix;
            prefix = 0.0;
        }
    }

    cyclePrefix = prefix;
    cyclePrefixAt = p;

    position = p;
    heldGain = held;
    averageSum = sum;
    minGain = lowest;
    queueHead = queue.head;
    queueTail = queue.tail;
    queueSize = queue.size;
    sampleTime = queue.time;
    state = carried;
}

template <class Companion>
void PeakLimiter::process (ChannelList channels, std::size_t numSamples, Companion& companion) noexcept
{
    const auto n = static_cast<std::size_t> (std::min<std::uint64_t> (numChannels, channels.count));

    if (numSamples > 0)
    {
        if (ceilingLinear < windowCeiling && enabled)
            holdWindowUnderLowerCeiling (n);

        windowCeiling = ceilingLinear;
    }

    auto state = companion.start();

    if (n == 1)
        processRun<1> (channels.channels, n, numSamples, companion, state);
    else if (n == 2)
        processRun<2> (channels.channels, n, numSamples, companion, state);
    else
        processRun<0> (channels.channels, n, numSamples, companion, state);

    companion.finish (state);
}
