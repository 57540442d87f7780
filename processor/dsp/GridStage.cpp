/*
 * Applies a presence lift as two peaking biquads in series: 2 kHz at 2 dB and 3 kHz at 3 dB when
 * the amount is 100, scaled linearly with it. setAmount redesigns the bands only when the amount
 * changes, and turns processing off at zero or below. processPair runs channels 0 and 1 either
 * together in SSE2 lanes or as two single-channel calls.
 */
#include "GridStage.h"

namespace
{
// A band at or above Nyquist has no stable design; it is left flat instead.
void designBand (Biquad& band, double frequency, double gainDb) noexcept
{
    if (frequency < 0.5 * band.getSampleRate())
        band.setPeaking (frequency, 1.0, gainDb);
    else
        band.setCoefficients (1.0, 0.0, 0.0, 0.0, 0.0);
}

void design (Biquad& band2k, Biquad& band3k, float amountPercent) noexcept
{
    // An amount of 50 gives a = 0.5, so +1 dB at 2 kHz and +1.5 dB at 3 kHz.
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
    // Designing for amount 0 keeps designedAmount in step with the bands' coefficients before the
    // first setAmount.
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

    // The 2 kHz band feeds the 3 kHz band; both states are worked on as locals and written back
    // after the loop.
    auto first = band2k.loadState (channel);
    auto second = band3k.loadState (channel);

    for (std::size_t i = 0; i < numSamples; ++i)
        samples[i] = Biquad::step (band3k, second, Biquad::step (band2k, first, samples[i]));

    band2k.storeState (channel, first);
    band3k.storeState (channel, second);
}

void GridStage::processPair (float* left, float* right, std::size_t numSamples) noexcept
{
    if (! active)
        return;

#if GAINSTEER_PAIR_SSE2
    Pair pair (*this);

    for (std::size_t i = 0; i < numSamples; ++i)
        BiquadPair::storeSamples (_mm_cvtpd_ps (pair.step (BiquadPair::loadSamples (left, right, i))), left, right, i);

    pair.finish();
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
