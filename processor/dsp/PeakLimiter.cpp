#include "PeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define GAINSTEER_LIMITER_SSE2 1
#endif

namespace
{
// Long enough to ride over a peak with a smooth gain, short enough to add little latency.
constexpr double windowSeconds = 0.002;

// The time constant with which the gain comes back after a peak.
constexpr double releaseSeconds = 0.1;
} // namespace

std::int64_t PeakLimiter::lookaheadSamples (double sampleRate) noexcept
{
    const auto samples = sampleRate * windowSeconds;
    // Also keeps a rate that is not a number, or absurdly large, out of lround.
    if (! (samples >= 1.0))
        return 1;

    return std::max<std::int64_t> (1, static_cast<std::int64_t> (std::llround (samples)));
}

void PeakLimiter::prepare (double sampleRate, std::size_t, std::size_t channels)
{
    windowSamples = static_cast<std::uint64_t> (lookaheadSamples (sampleRate));
    ringLength = windowSamples + 1;
    numChannels = channels;
    releaseCoefficient = std::exp (-1.0 / (sampleRate * releaseSeconds));

    const auto length = static_cast<std::size_t> (ringLength);
    delayLines.assign (channels, std::vector<float> (length, 0.0f));
    averageRing.assign (length, 1.0);
    queueGains.assign (length, 1.0);
    queueTimes.assign (length, 0);
    reset();
}

void PeakLimiter::setCeilingDb (float ceilingDb) noexcept
{
    ceilingLinear = std::pow (10.0, static_cast<double> (ceilingDb) / 20.0);
}

void PeakLimiter::reset() noexcept
{
    for (auto& line : delayLines)
        std::fill (line.begin(), line.end(), 0.0f);

    std::fill (averageRing.begin(), averageRing.end(), 1.0);
    position = 0;
    heldGain = 1.0;
    averageSum = static_cast<double> (ringLength);
    minGain = 1.0;

    // The window starts full of unity gains, and no need is ever above 1, so an empty
    // queue stands for them.
    queueHead = 0;
    queueTail = 0;
    queueSize = 0;
    sampleTime = 0;
    atRest = false;
    restSumKnown = false;
    cyclePrefix = 0.0;
    cyclePrefixAt = 0;
    windowCeiling = ceilingLinear;
}

void PeakLimiter::holdWindowUnderLowerCeiling (std::size_t channelCount) noexcept
{
    // Each of the W samples still in the lines leaves under the average of the held gains from its
    // entry to its exit. The gains still to come keep to its new need through the queue, rebuilt
    // here from the new needs; those already in the average ring come down to the lowest new need
    // of the waiting samples up to their own, so that no waiting sample meets a gain above its
    // need. Where no waiting sample is over the new ceiling, nothing changes.
    const auto length = ringLength;
    const auto p = position;
    auto* average = averageRing.data();
    auto lowest = 1.0;
    auto lowered = false;

    // Starting at the time the oldest waiting sample entered.
    NeedQueue queue { queueGains.data(), queueTimes.data(), queueGains.size(), 0, 0, 0, sampleTime - (length - 1) };

    for (std::uint64_t k = 1; k < length; ++k)
    {
        const auto slot = (p + k) % length;
        double peak = 0.0;

        for (std::size_t c = 0; c < channelCount; ++c)
            peak = std::max (peak, static_cast<double> (std::abs (delayLines[c][slot])));

        const auto need = peak > ceilingLinear ? ceilingLinear / peak : 1.0;
        queue.push (need, length);
        lowest = std::min (lowest, need);

        if (average[slot] > lowest)
        {
            average[slot] = lowest;
            lowered = true;
        }
    }

    queueHead = queue.head;
    queueTail = queue.tail;
    queueSize = queue.size;
    heldGain = std::min (heldGain, lowest);

    if (lowered)
    {
        averageSum = std::accumulate (average, average + length, 0.0);
        cyclePrefixAt = length; // no position: the prefix is summed again from the ring
    }

    atRest = false;
    restSumKnown = false;
}

float PeakLimiter::takeMaxReductionDb() noexcept
{
    // Unity, by far the most common reading, is exactly 0 dB.
    const auto db = minGain == 1.0 ? 0.0f : static_cast<float> (20.0 * std::log10 (std::max (1e-6, minGain)));
    minGain = 1.0;
    return db;
}

bool PeakLimiter::isAtRest() const noexcept
{
    // No need below 1 in the window, a held gain that the release towards 1 leaves exactly as it
    // is (taken the way the full loop takes it), and that gain in every entry of the average ring.
    if (queueSize != 0 || heldGain > 1.0)
        return false;

    const auto steady = (heldGain == 1.0 && std::isfinite (releaseCoefficient))
                        || 1.0 - (1.0 - heldGain) * releaseCoefficient == heldGain;

    return steady && std::all_of (averageRing.begin(), averageRing.end(), [this] (double v) { return v == heldGain; });
}

template <std::size_t fixedChannels>
std::size_t PeakLimiter::countBelowCeiling (const float* const* channels, std::size_t count, std::size_t numSamples) const noexcept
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

template <std::size_t fixedChannels>
std::size_t PeakLimiter::passAtRest (float* const* channels, std::size_t count, std::size_t numSamples) noexcept
{
    // At rest a sample that needs no reduction changes no gain: the window minimum is 1, the
    // release gives the held gain back, the running sum adds h - h = 0 and every average is the
    // running sum over L. Only the delay lines move, and once per cycle the running sum is replaced
    // by the plain sum of the ring, as in the full loop; until the first sample that needs less than 1.
    const auto n = fixedChannels > 0 ? fixedChannels : count;
    const auto stop = enabled ? countBelowCeiling<fixedChannels> (channels, n, numSamples) : numSamples;
    const auto length = ringLength;
    auto p = position;
    auto sum = averageSum;
    auto lowest = minGain;

    // The running sum, and with it the average, only changes at the end of a cycle.
    auto g = sum / static_cast<double> (length);

    // In pieces that neither wrap the ring nor reach past the window, so that no slot a piece
    // reads has been written in it: the piece can then move through the line in one go. The
    // sample at the ring's last slot is a piece of its own, and the cycle ends with it.
    for (std::size_t i = 0; i < stop;)
    {
        const auto last = p + 1 == length;
        const auto q = last ? std::size_t { 1 }
                            : static_cast<std::size_t> (std::min<std::uint64_t> (stop - i, length - 1 - p));

        lowest = std::min (g, lowest);
        delayPiece (channels, n, i, q, p, last ? 0 : p + 1, static_cast<float> (g));
        p += q;
        i += q;

        if (p == length)
        {
            p = 0;
            sum = takeRestSum();
            g = sum / static_cast<double> (length);
        }
    }

    position = p;
    averageSum = sum;
    minGain = lowest;
    sampleTime += stop;
    return stop;
}

void PeakLimiter::delayPiece (float* const* channels, std::size_t n, std::size_t i, std::size_t q, std::uint64_t p,
                              std::uint64_t readAt, float gain) noexcept
{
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
}

double PeakLimiter::takeRestSum() noexcept
{
    if (! restSumKnown)
    {
        restSum = std::accumulate (averageRing.begin(), averageRing.end(), 0.0);
        restSumKnown = true;
    }

    return restSum;
}

template <std::size_t fixedChannels>
void PeakLimiter::processRun (float* const* channels, std::size_t count, std::size_t numSamples) noexcept
{
    if (! atRest)
        atRest = isAtRest();

    std::size_t start = 0;

    if (atRest)
    {
        start = passAtRest<fixedChannels> (channels, count, numSamples);

        if (start == numSamples)
            return;

        atRest = false;
        restSumKnown = false;
    }

    passLimiting<fixedChannels> (channels, count, start, numSamples);
}

namespace
{
// The held gain after one sample: down to the window minimum m at once, back up by the release.
// At m already the release gives m again (m - 0 * r, for a finite r); taking it directly keeps
// that arithmetic out of the loop while the gain rests there.
double releaseTowards (double held, double m, double release, bool finiteRelease) noexcept
{
    if (held > m || (held == m && finiteRelease))
        return m;

    return m - (m - held) * release;
}
} // namespace

template <std::size_t fixedChannels>
void PeakLimiter::passLimiting (float* const* channels, std::size_t count, std::size_t start, std::size_t numSamples) noexcept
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

    auto queue = runningQueue();
    auto p = position;
    auto held = heldGain;
    auto sum = averageSum;
    auto lowest = minGain;
    // Slots below p keep what they held when the prefix was taken: only this loop writes them.
    auto prefix = cyclePrefixAt == p ? cyclePrefix : std::accumulate (average, average + p, 0.0);

    for (std::size_t i = start; i < numSamples; ++i)
    {
        const auto peak = peakAt (channels, n, i);
        const auto need = (limiting && peak > ceiling) ? ceiling / peak : 1.0;
        held = releaseTowards (held, queue.push (need, length), release, finiteRelease);

        sum = (held - average[p]) + sum;
        average[p] = held;
        prefix = prefix + held;

        const auto g = sum / lengthAsDouble;
        lowest = std::min (g, lowest);

        const auto next = p + 1 == length ? 0 : p + 1;
        delayAt<fixedChannels> (channels, lines, n, i, p, next, static_cast<float> (g));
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
    keepQueue (queue);
}

void PeakLimiter::process (ChannelList channels, std::size_t numSamples) noexcept
{
    const auto n = static_cast<std::size_t> (std::min<std::uint64_t> (numChannels, channels.count));

    if (numSamples > 0)
    {
        if (ceilingLinear < windowCeiling && enabled)
            holdWindowUnderLowerCeiling (n);

        windowCeiling = ceilingLinear;
    }

    if (n == 1)
        processRun<1> (channels.channels, n, numSamples);
    else if (n == 2)
        processRun<2> (channels.channels, n, numSamples);
    else
        processRun<0> (channels.channels, n, numSamples);
}
