#include "KWeightingFilter.h"

#include <cmath>

namespace
{
// The loudness standard's weighting as its analogue design, so that every rate gets the same
// curve (the standard's own table is for 48 kHz only): a high shelf of about +4 dB centred near
// 1.7 kHz, then a second-order high-pass at 38 Hz.
constexpr double pi = 3.141592653589793;
constexpr double shelfFrequencyHz = 1681.974450955533;
constexpr double shelfGainDb = 3.999843853973347;
constexpr double shelfQ = 0.7071752369554196;
// The shelf's gain at its centre, as a power of its full gain.
constexpr double shelfCentreExponent = 0.499666774155;
constexpr double highPassFrequencyHz = 38.13547087602444;
constexpr double highPassQ = 0.5003270373238773;
} // namespace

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
        const auto k = std::tan (pi * shelfFrequencyHz / sampleRate);
        const auto vh = std::pow (10.0, shelfGainDb / 20.0);
        const auto vb = std::pow (vh, shelfCentreExponent);
        const auto q = shelfQ;
        const auto a0 = 1.0 + k / q + k * k;
        shelf.setCoefficients ((vh + vb * k / q + k * k) / a0,
                               2.0 * (k * k - vh) / a0,
                               (vh - vb * k / q + k * k) / a0,
                               2.0 * (k * k - 1.0) / a0,
                               (1.0 - k / q + k * k) / a0);
    }

    {
        const auto k = std::tan (pi * highPassFrequencyHz / sampleRate);
        const auto q = highPassQ;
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
