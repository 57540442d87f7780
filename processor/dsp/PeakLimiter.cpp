#include "PeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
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
} // namespace

std::int64_t PeakLimiter::lookaheadSamples (double sampleRate) noexcept
{
    const auto samples = sampleRate * 0.002;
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
    releaseCoefficient = std::exp (-1.0 / (sampleRate * 0.1));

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
    atUnity = true;
}

float PeakLimiter::takeMaxReductionDb() noexcept
{
    // Unity, by far the most common reading, is exactly 0 dB.
    const auto db = minGain == 1.0 ? 0.0f : static_cast<float> (20.0 * std::log10 (std::max (1e-6, minGain)));
    minGain = 1.0;
    return db;
}

bool PeakLimiter::averageRingIsUnity() const noexcept
{
    return std::all_of (averageRing.begin(), averageRing.end(), [] (double v) { return v == 1.0; });
}

template <std::size_t fixedChannels>
std::size_t PeakLimiter::passAtUnity (float* const* channels, std::size_t count, std::size_t numSamples) noexcept
{
    // At unity a sample that needs no reduction leaves every gain exactly as it was: the window
    // minimum is 1, the held gain stays 1, the running sum adds 1 - 1 and the average is L / L.
    // Only the delay lines move, until the first sample that needs less than 1.
    const auto n = fixedChannels > 0 ? fixedChannels : count;
    const auto length = ringLength;
    const auto ceiling = ceilingLinear;
    const auto limiting = enabled;
    auto p = position;
    std::size_t i = 0;

    for (; i < numSamples; ++i)
    {
        if (limiting)
        {
            double peak = 0.0;

            for (std::size_t c = 0; c < n; ++c)
                peak = std::max (peak, static_cast<double> (std::abs (channels[c][i])));

            if (peak > ceiling)
                break;
        }

        const auto next = p + 1 == length ? 0 : p + 1;

        for (std::size_t c = 0; c < n; ++c)
        {
            auto* line = delayLines[c].data();
            const auto out = line[next];
            line[p] = channels[c][i];
            channels[c][i] = out * 1.0f;
        }

        p = next;
    }

    position = p;
    sampleTime += i;

    // The window holds only needs of 1 now, for which an empty queue stands.
    queueHead = 0;
    queueTail = 0;
    queueSize = 0;
    return i;
}

template <std::size_t fixedChannels>
void PeakLimiter::processRun (float* const* channels, std::size_t count, std::size_t numSamples) noexcept
{
    if (! atUnity && heldGain == 1.0 && averageSum == static_cast<double> (ringLength))
        atUnity = averageRingIsUnity();

    std::size_t start = 0;

    if (atUnity)
    {
        start = passAtUnity<fixedChannels> (channels, count, numSamples);

        if (start == numSamples)
            return;

        atUnity = false;
    }

    const auto n = fixedChannels > 0 ? fixedChannels : count;
    const auto length = ringLength;
    const auto lengthAsDouble = static_cast<double> (length);
    const auto ceiling = ceilingLinear;
    const auto release = releaseCoefficient;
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

    for (std::size_t i = start; i < numSamples; ++i)
    {
        double peak = 0.0;

        for (std::size_t c = 0; c < n; ++c)
            peak = std::max (peak, static_cast<double> (std::abs (channels[c][i])));

        const auto need = (limiting && peak > ceiling) ? ceiling / peak : 1.0;
        const auto m = queue.push (need, length);

        if (held > m)
            held = m;
        else
            held = m - (m - held) * release;

        sum = (held - average[p]) + sum;
        average[p] = held;

        const auto g = sum / lengthAsDouble;
        lowest = std::min (g, lowest);

        const auto gain = static_cast<float> (g);
        const auto next = p + 1 == length ? 0 : p + 1;

        for (std::size_t c = 0; c < n; ++c)
        {
            auto* line = fixedChannels > 0 ? lines[c] : delayLines[c].data();
            const auto out = line[next];
            line[p] = channels[c][i];
            channels[c][i] = out * gain;
        }

        p = next;

        // Once per cycle the running sum is replaced by the plain sum, so it cannot drift.
        if (next == 0)
            sum = std::accumulate (average, average + length, 0.0);
    }

    position = p;
    heldGain = held;
    averageSum = sum;
    minGain = lowest;
    queueHead = queue.head;
    queueTail = queue.tail;
    queueSize = queue.size;
    sampleTime = queue.time;
}

void PeakLimiter::process (ChannelList channels, std::size_t numSamples) noexcept
{
    const auto n = static_cast<std::size_t> (std::min<std::uint64_t> (numChannels, channels.count));

    if (n == 1)
        processRun<1> (channels.channels, n, numSamples);
    else if (n == 2)
        processRun<2> (channels.channels, n, numSamples);
    else
        processRun<0> (channels.channels, n, numSamples);
}
