#include "BloomStage.h"

#include "BiquadPair.h"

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
    const BiquadPair filter (lowPass);
    const auto release = _mm_set1_pd (releaseCoefficient);
    const auto dc = _mm_set1_pd (dcCoefficient);
    const auto floor = _mm_set1_pd (envelopeFloor);
    const auto magnitudeMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));

    __m128d z1, z2;
    BiquadPair::load (lowPass.state[0], lowPass.state[1], z1, z2);
    auto envelope = _mm_set_pd (states[1].envelope, states[0].envelope);
    auto previous = _mm_set_pd (states[1].previous, states[0].previous);
    auto dcBlocked = _mm_set_pd (states[1].dcBlocked, states[0].dcBlocked);

    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const auto x = BiquadPair::loadSamples (left, right, i);
        const auto c = filter.stepNarrowed (x, z1, z2);
        const auto magnitude = _mm_and_pd (c, magnitudeMask);

        // Both branches of the envelope, then the one the scalar comparison takes.
        const auto rising = _mm_cmpgt_pd (magnitude, envelope);
        const auto released = _mm_add_pd (envelope, _mm_mul_pd (_mm_sub_pd (magnitude, envelope), release));
        envelope = _mm_or_pd (_mm_and_pd (rising, magnitude), _mm_andnot_pd (rising, released));

        // maxpd gives its first operand only when it is greater, as the scalar choice does.
        const auto d = _mm_div_pd (_mm_mul_pd (c, c), _mm_max_pd (floor, envelope));
        dcBlocked = _mm_add_pd (_mm_mul_pd (dcBlocked, dc), _mm_sub_pd (d, previous));
        previous = d;

        const auto added = _mm_cvtpd_ps (_mm_mul_pd (_mm_set1_pd (static_cast<double> (mixes[i])), dcBlocked));
        BiquadPair::storeSamples (_mm_add_ps (added, _mm_cvtpd_ps (x)), left, right, i);
    }

    BiquadPair::store (z1, z2, lowPass.state[0], lowPass.state[1]);
    alignas (16) double e[2], p[2], b[2];
    _mm_store_pd (e, envelope);
    _mm_store_pd (p, previous);
    _mm_store_pd (b, dcBlocked);

    for (std::size_t ch = 0; ch < 2; ++ch)
        states[ch] = { e[ch], p[ch], b[ch] };
#else
    for (std::size_t i = 0; i < numSamples; ++i)
    {
        left[i] = processSample (0, left[i], mixes[i]);
        right[i] = processSample (1, right[i], mixes[i]);
    }
#endif
}
