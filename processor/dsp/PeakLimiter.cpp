#include "PeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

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
}

float PeakLimiter::takeMaxReductionDb() noexcept
{
    // Unity, by far the most common reading, is exactly 0 dB.
    const auto db = minGain == 1.0 ? 0.0f : static_cast<float> (20.0 * std::log10 (std::max (1e-6, minGain)));
    minGain = 1.0;
    return db;
}

inline double PeakLimiter::windowMinimum (double need) noexcept
{
    const auto capacity = queueGains.size();
    auto* gains = queueGains.data();
    auto* times = queueTimes.data();

    if (queueSize > 0 && times[queueHead] + ringLength <= sampleTime)
    {
        queueHead = queueHead + 1 == capacity ? 0 : queueHead + 1;
        --queueSize;
    }

    while (queueSize > 0)
    {
        const auto last = queueTail == 0 ? capacity - 1 : queueTail - 1;

        if (gains[last] < need)
            break;

        queueTail = last;
        --queueSize;
    }

    gains[queueTail] = need;
    times[queueTail] = sampleTime++;
    queueTail = queueTail + 1 == capacity ? 0 : queueTail + 1;
    ++queueSize;
    return gains[queueHead];
}

template <std::size_t fixedChannels>
void PeakLimiter::processRun (float* const* channels, std::size_t count, std::size_t numSamples) noexcept
{
    const auto n = fixedChannels > 0 ? fixedChannels : count;
    const auto length = ringLength;
    const auto lengthAsDouble = static_cast<double> (length);
    const auto ceiling = ceilingLinear;
    const auto release = releaseCoefficient;
    auto* average = averageRing.data();

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        double peak = 0.0;

        for (std::size_t c = 0; c < n; ++c)
            peak = std::max (peak, static_cast<double> (std::abs (channels[c][i])));

        const auto need = (enabled && peak > ceiling) ? ceiling / peak : 1.0;
        const auto m = windowMinimum (need);
        const auto p = position;

        if (heldGain > m)
            heldGain = m;
        else
            heldGain = m - (m - heldGain) * release;

        averageSum = (heldGain - average[p]) + averageSum;
        average[p] = heldGain;

        const auto g = averageSum / lengthAsDouble;
        minGain = std::min (g, minGain);

        const auto gain = static_cast<float> (g);
        const auto next = p + 1 == length ? 0 : p + 1;

        for (std::size_t c = 0; c < n; ++c)
        {
            auto* line = delayLines[c].data();
            const auto out = line[next];
            line[p] = channels[c][i];
            channels[c][i] = out * gain;
        }

        position = next;

        // Once per cycle the running sum is replaced by the plain sum, so it cannot drift.
        if (next == 0)
            averageSum = std::accumulate (average, average + length, 0.0);
    }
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
