#include "KWeightingFilter.h"

#include <cmath>

void KWeightingFilter::prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels)
{
    shelf.prepare (sampleRate, maximumBlockSize, channels);
    highPass.prepare (sampleRate, maximumBlockSize, channels);

    // No rate, no weighting: both stages stay transparent rather than turn into NaN.
    if (! (sampleRate > 0.0))
    {
        shelf.setCoefficients (1.0, 0.0, 0.0, 0.0, 0.0);
        highPass.setCoefficients (1.0, 0.0, 0.0, 0.0, 0.0);
        return;
    }

    {
        const auto k = std::tan (5284.078578647628 / sampleRate);
        const auto vh = std::pow (10.0, 0.19999219269866736);
        const auto vb = std::pow (vh, 0.499666774155);
        const auto q = 0.7071752369554196;
        const auto a0 = 1.0 + k / q + k * k;
        shelf.setCoefficients ((vh + vb * k / q + k * k) / a0,
                               2.0 * (k * k - vh) / a0,
                               (vh - vb * k / q + k * k) / a0,
                               2.0 * (k * k - 1.0) / a0,
                               (1.0 - k / q + k * k) / a0);
    }

    {
        const auto k = std::tan (119.8061151453059 / sampleRate);
        const auto q = 0.5003270373238773;
        const auto a0 = 1.0 + k / q + k * k;
        highPass.setCoefficients (1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0);
    }
}

void KWeightingFilter::process (std::size_t channel, float* samples, std::size_t numSamples) noexcept
{
    auto s = loadState (channel);

    for (std::size_t i = 0; i < numSamples; ++i)
        samples[i] = processSample (s, samples[i]);

    storeState (channel, s);
}

void KWeightingFilter::reset() noexcept
{
    shelf.reset();
    highPass.reset();
}
