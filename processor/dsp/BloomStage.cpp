#include "BloomStage.h"

#include <algorithm>

void BloomStage::prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels)
{
    lowPass.prepare (sampleRate, maximumBlockSize, channels);
    // Kept below Nyquist: at 10 kHz the design turns unstable for rates under 20 kHz.
    lowPass.setLowPass (std::min (10000.0, 0.45 * sampleRate), 1.0 / std::sqrt (2.0));
    releaseCoefficient = 1.0 - std::exp (-1.0 / (sampleRate * 0.05));
    dcCoefficient = std::exp (-62.83185307179586 / sampleRate);
    envelopeFloor = std::pow (10.0, -2.0);
    states.assign (channels, ChannelState {});
}

void BloomStage::reset() noexcept
{
    lowPass.reset();
    std::fill (states.begin(), states.end(), ChannelState {});
}

void BloomStage::processPair (float* left, float* right, const float* mixes, std::size_t numSamples) noexcept
{
#if GAINSTEER_PAIR_SSE2
    Pair pair (*this);

    for (std::size_t i = 0; i < numSamples; ++i)
        BiquadPair::storeSamples (_mm_cvtpd_ps (pair.step (BiquadPair::loadSamples (left, right, i), mixes[i])), left, right, i);

    pair.finish();
#else
    for (std::size_t i = 0; i < numSamples; ++i)
    {
        left[i] = processSample (0, left[i], mixes[i]);
        right[i] = processSample (1, right[i], mixes[i]);
    }
#endif
}
