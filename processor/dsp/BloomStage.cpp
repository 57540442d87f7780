#include "BloomStage.h"

#include <algorithm>

namespace
{
constexpr double pi = 3.141592653589793;

// The band the harmonic is made from, kept below Nyquist: at 10 kHz the design turns unstable
// for rates under 20 kHz.
constexpr double lowPassHz = 10000.0;
constexpr double lowPassHighestFraction = 0.45; // of the rate
constexpr double butterworthQ = 0.7071067811865475; // 1 / sqrt (2)

// How fast the normalising envelope falls after a peak.
constexpr double envelopeReleaseSeconds = 0.05;

// Squaring adds a DC offset; a one-pole high-pass this low takes it out without touching the voice.
constexpr double dcBlockerHz = 10.0;

// Below this envelope (-40 dBFS) the harmonic is scaled as if the signal were this loud, so
// near-silence is not lifted to full strength.
constexpr double envelopeFloorDb = -40.0;
} // namespace

void BloomStage::prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels)
{
    lowPass.prepare (sampleRate, maximumBlockSize, channels);
    lowPass.setLowPass (std::min (lowPassHz, lowPassHighestFraction * sampleRate), butterworthQ);
    releaseCoefficient = 1.0 - std::exp (-1.0 / (sampleRate * envelopeReleaseSeconds));
    dcCoefficient = std::exp (-(2.0 * pi * dcBlockerHz) / sampleRate);
    envelopeFloor = std::pow (10.0, envelopeFloorDb / 20.0);
    states.assign (channels, ChannelState {});
}

void BloomStage::reset() noexcept
{
    lowPass.reset();
    std::fill (states.begin(), states.end(), ChannelState {});
}

void BloomStage::bandPair (const float* left, const float* right, float* bandLeft, float* bandRight, std::size_t numSamples) noexcept
{
#if GAINSTEER_PAIR_SSE2
    BandPair band (*this);

    for (std::size_t i = 0; i < numSamples; ++i)
        BiquadPair::storeSamples (_mm_cvtpd_ps (band.step (BiquadPair::loadSamples (left, right, i))), bandLeft, bandRight, i);

    band.finish();
#else
    for (std::size_t i = 0; i < numSamples; ++i)
    {
        bandLeft[i] = bandSample (0, left[i]);
        bandRight[i] = bandSample (1, right[i]);
    }
#endif
}

void BloomStage::shapePair (float* left, float* right, const float* bandLeft, const float* bandRight, const float* mixes,
                            std::size_t numSamples) noexcept
{
#if GAINSTEER_PAIR_SSE2
    ShapePair shape (*this);

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const auto y = shape.step (BiquadPair::loadSamples (left, right, i), BiquadPair::loadSamples (bandLeft, bandRight, i), mixes[i]);
        BiquadPair::storeSamples (_mm_cvtpd_ps (y), left, right, i);
    }

    shape.finish();
#else
    for (std::size_t i = 0; i < numSamples; ++i)
    {
        left[i] = shapeSample (0, left[i], bandLeft[i], mixes[i]);
        right[i] = shapeSample (1, right[i], bandRight[i], mixes[i]);
    }
#endif
}
