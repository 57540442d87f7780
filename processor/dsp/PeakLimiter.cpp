#include "PeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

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

namespace
{
struct NoCompanion
{
    struct State {};
    State start() const noexcept { return {}; }
    State step (std::size_t, State s) const noexcept { return s; }
    void finish (const State&) const noexcept {}
};
} // namespace

void PeakLimiter::process (ChannelList channels, std::size_t numSamples) noexcept
{
    NoCompanion none;
    process (channels, numSamples, none);
}
