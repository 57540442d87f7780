#include "GridStage.h"

#include "BiquadPair.h"

namespace
{
// A band at or above Nyquist has no stable design; it is left flat instead.
void designBand (Biquad& band, double frequency, double gainDb) noexcept
{
    if (frequency < 0.5 * band.sampleRate)
        band.setPeaking (frequency, 1.0, gainDb);
    else
        band.setCoefficients (1.0, 0.0, 0.0, 0.0, 0.0);
}

void design (Biquad& band2k, Biquad& band3k, float amountPercent) noexcept
{
    const auto a = static_cast<double> (amountPercent) * 0.01;
    designBand (band2k, 2000.0, 2.0 * a);
    designBand (band3k, 3000.0, 3.0 * a);
}
} // namespace

void GridStage::prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels)
{
    band2k.prepare (sampleRate, maximumBlockSize, channels);
    band3k.prepare (sampleRate, maximumBlockSize, channels);
    active = false;
    designedAmount = 0.0f;
    design (band2k, band3k, designedAmount);
}

void GridStage::setAmount (float amountPercent) noexcept
{
    active = amountPercent > 0.0f;

    // Equal amounts give equal designs; a value that is not a number never matches.
    if (amountPercent == designedAmount)
        return;

    designedAmount = amountPercent;
    design (band2k, band3k, amountPercent);
}

void GridStage::process (std::size_t channel, float* samples, std::size_t numSamples) noexcept
{
    if (! active)
        return;

    auto first = band2k.state[channel];
    auto second = band3k.state[channel];

    for (std::size_t i = 0; i < numSamples; ++i)
        samples[i] = Biquad::step (band3k, second, Biquad::step (band2k, first, samples[i]));

    band2k.state[channel] = first;
    band3k.state[channel] = second;
}

void GridStage::processPair (float* left, float* right, std::size_t numSamples) noexcept
{
#if GAINSTEER_PAIR_SSE2
    if (! active)
        return;

    const BiquadPair first (band2k), second (band3k);
    __m128d z11, z12, z21, z22;
    BiquadPair::load (band2k.state[0], band2k.state[1], z11, z12);
    BiquadPair::load (band3k.state[0], band3k.state[1], z21, z22);

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const auto between = first.stepNarrowed (BiquadPair::loadSamples (left, right, i), z11, z12);
        BiquadPair::storeSamples (_mm_cvtpd_ps (second.step (between, z21, z22)), left, right, i);
    }

    BiquadPair::store (z11, z12, band2k.state[0], band2k.state[1]);
    BiquadPair::store (z21, z22, band3k.state[0], band3k.state[1]);
#else
    process (0, left, numSamples);
    process (1, right, numSamples);
#endif
}

void GridStage::reset() noexcept
{
    band2k.reset();
    band3k.reset();
}
