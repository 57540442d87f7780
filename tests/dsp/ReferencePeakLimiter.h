/*
 * Delays every channel by a 2 ms window and scales it by a gain that never rises above the need of
 * any sample still in that window, so each sample leaves the delay under the ceiling. Each
 * sample's need (the ceiling over its peak across channels) enters a ring. The ring's minimum
 * drives a held gain with instant attack and exponential release. A running average of the last
 * held gains is the gain applied. prepare must run before process, and a lowered ceiling is
 * applied to the delayed samples before the next block runs.
 */
#pragma once

// The limiter written the plain way: a scan of every need in the window for each sample.
// Kept as the reference that the fast limiter must match bit for bit.

#include "ChannelList.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

class ReferencePeakLimiter
{
public:
    void prepare (double sampleRate, std::size_t channels)
    {
        // At 44100 Hz the window is round(88.2) = 88 samples and the ring 89 slots; the max keeps
        // at least one sample at very low rates.
        windowSamples = static_cast<std::uint64_t> (std::max (1L, std::lround (sampleRate * 0.002)));
        ringLength = windowSamples + 1;
        numChannels = channels;
        releaseCoefficient = std::exp (-1.0 / (sampleRate * 0.1));
        lines.assign (channels, std::vector<float> (ringLength, 0.0f));
        gainRing.assign (ringLength, 1.0);
        averageRing.assign (ringLength, 1.0);
        position = 0;
        heldGain = 1.0;
        averageSum = static_cast<double> (ringLength);
        minGain = 1.0;
        windowCeiling = ceilingLinear;
    }

    void setCeilingDb (float db) { ceilingLinear = std::pow (10.0, static_cast<double> (db) / 20.0); }

    void process (ChannelList channels, std::size_t numSamples)
    {
        const auto n = std::min<std::size_t> (numChannels, channels.count);
        const auto L = ringLength;

        if (numSamples > 0)
        {
            // Only a drop is handled: a higher ceiling leaves the old, lower needs in place, which
            // still keep the output under it. windowCeiling follows the ceiling even while
            // disabled, so switching on later leaves the delayed samples as they are.
            if (enabled && ceilingLinear < windowCeiling)
                holdWindowUnderLowerCeiling (n);
            windowCeiling = ceilingLinear;
        }

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            double peak = 0.0;
            for (std::size_t c = 0; c < n; ++c)
                peak = std::max (peak, static_cast<double> (std::abs (channels.channels[c][i])));

            const auto p = position;
            const auto need = (enabled && peak > ceilingLinear) ? ceilingLinear / peak : 1.0;
            gainRing[p] = need;
            // The minimum spans all L slots, including the need just written, so a sample's need
            // bounds the held gain for each of the L steps from its write until its slot is
            // reused.
            auto m = gainRing[0];
            for (std::uint64_t k = 1; k < L; ++k)
                m = std::min (m, gainRing[k]);

            if (heldGain > m)
                heldGain = m;
            else
                heldGain = m - (m - heldGain) * releaseCoefficient;

            // Running sum of the last L held gains: the new one replaces the one written L steps
            // ago in the same slot. Each of those was made while the leaving sample's need was in
            // the ring, so their average g is no higher than that need.
            averageSum = (heldGain - averageRing[p]) + averageSum;
            averageRing[p] = heldGain;
            const auto g = averageSum / static_cast<double> (L);
            minGain = std::min (g, minGain);

            for (std::size_t c = 0; c < n; ++c)
            {
                // Slot p+1 holds the sample written L−1 samples ago, so the delay is windowSamples
                // (88 at 44100 Hz); it is read before slot p is overwritten.
                const auto out = lines[c][(p + 1) % L];
                lines[c][p] = channels.channels[c][i];
                channels.channels[c][i] = out * static_cast<float> (g);
            }

            position = (p + 1) % L;
            // Once per cycle the sum is rebuilt from the ring, so rounding in the running updates
            // cannot pile up.
            if (position == 0)
            {
                averageSum = 0.0;
                for (auto v : averageRing)
                    averageSum += v;
            }
        }
    }

    float takeMaxReductionDb()
    {
        // The deepest gain since the last call, floored at 1e-6 (−120 dB), after which the
        // tracking starts over at 1.
        const auto db = static_cast<float> (20.0 * std::log10 (std::max (1e-6, minGain)));
        minGain = 1.0;
        return db;
    }

    bool enabled = true;

private:
    // The samples still in the lines get their needs against the lower ceiling, and every held gain
    // already in the average that will meet one of them is brought down to the lowest such need.
    void holdWindowUnderLowerCeiling (std::size_t n)
    {
        const auto L = ringLength;
        double lowest = 1.0;
        bool lowered = false;
        // From k = 1 the slots run from the next sample to leave up to the newest; slot `position`
        // is skipped because the next sample overwrites it.
        for (std::uint64_t k = 1; k < L; ++k)
        {
            const auto slot = (position + k) % L;
            double peak = 0.0;
            for (std::size_t c = 0; c < n; ++c)
                peak = std::max (peak, static_cast<double> (std::abs (lines[c][slot])));
            gainRing[slot] = peak > ceilingLinear ? ceilingLinear / peak : 1.0;
            lowest = std::min (lowest, gainRing[slot]);
            // The held gain in this slot stays in the average for k more steps, which see the
            // samples of the slots up to this one leave, so it is cut to the running minimum of
            // their needs.
            if (averageRing[slot] > lowest)
            {
                averageRing[slot] = lowest;
                lowered = true;
            }
        }
        heldGain = std::min (heldGain, lowest);
        if (lowered)
        {
            averageSum = 0.0;
            for (auto v : averageRing)
                averageSum += v;
        }
    }

    double windowCeiling = 1.0;

    std::uint64_t windowSamples = 1, ringLength = 2, numChannels = 0, position = 0;
    double ceilingLinear = 1.0, releaseCoefficient = 0.0, heldGain = 1.0, averageSum = 2.0, minGain = 1.0;
    std::vector<std::vector<float>> lines;
    std::vector<double> gainRing, averageRing;
};
