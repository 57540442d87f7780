#pragma once

#include "Biquad.h"
#include "BiquadPair.h"

#include <cmath>
#include <cstddef>
#include <vector>

// Adds the signal's second harmonic, normalised by its own envelope so that quiet and loud
// phrases get the same relative amount.
class BloomStage
{
public:
    void prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels);
    void reset() noexcept;

    float processSample (std::size_t channel, float x, float mix) noexcept
    {
        return shapeSample (channel, x, bandSample (channel, x), mix);
    }

    // processSample in two halves, which a render may run on threads of their own: the band the
    // harmonic is made from, then the harmonic added to the sample.
    float bandSample (std::size_t channel, float x) noexcept { return lowPass.processSample (channel, x); }

    float shapeSample (std::size_t channel, float x, float band, float mix) noexcept
    {
        auto& s = states[channel];
        const auto c = static_cast<double> (band);
        const auto magnitude = std::abs (c);

        // Instant attack: the envelope never sits below |c|, so the added term stays within
        // mix x |c| even at an onset after silence.
        if (magnitude > s.envelope)
            s.envelope = magnitude;
        else
            s.envelope = s.envelope + (magnitude - s.envelope) * releaseCoefficient;

        const auto d = c * c / (envelopeFloor > s.envelope ? envelopeFloor : s.envelope);
        s.dcBlocked = s.dcBlocked * dcCoefficient + (d - s.previous);
        s.previous = d;
        return static_cast<float> (mix * s.dcBlocked) + x;
    }

    // The two halves on channels 0 and 1 together, with the same results as bandSample and
    // shapeSample on each channel in turn: the bands of a run of samples, then the harmonic added
    // to them, each sample with its mix from `mixes`.
    void bandPair (const float* left, const float* right, float* bandLeft, float* bandRight, std::size_t numSamples) noexcept;
    void shapePair (float* left, float* right, const float* bandLeft, const float* bandRight, const float* mixes,
                    std::size_t numSamples) noexcept;

    struct ChannelState
    {
        double envelope = 0.0, previous = 0.0, dcBlocked = 0.0;
    };

    const ChannelState& getChannelState (std::size_t channel) const noexcept { return states[channel]; }
    const Biquad& getLowPass() const noexcept { return lowPass; }

private:
#if GAINSTEER_PAIR_SSE2
    // Channels 0 and 1 one sample at a time, one per lane, with the state in registers;
    // `finish` stores it back. Each lane takes exactly the steps of bandSample (BandPair) and of
    // shapeSample (ShapePair), which touch separate state.
    class BandPair
    {
    public:
        explicit BandPair (BloomStage& s) noexcept : stage (s), filter (s.lowPass) { BiquadPair::load (s.lowPass, z1, z2); }

        // Two float samples, widened; answers the two float bands, widened.
        __m128d step (__m128d x) noexcept { return filter.stepNarrowed (x, z1, z2); }

        void finish() noexcept { BiquadPair::store (z1, z2, stage.lowPass); }

    private:
        BloomStage& stage;
        const BiquadPair filter;
        __m128d z1, z2;
    };

    class ShapePair
    {
    public:
        explicit ShapePair (BloomStage& s) noexcept
            : stage (s), release (_mm_set1_pd (s.releaseCoefficient)), dc (_mm_set1_pd (s.dcCoefficient)),
              floor (_mm_set1_pd (s.envelopeFloor))
        {
            envelope = _mm_set_pd (s.states[1].envelope, s.states[0].envelope);
            previous = _mm_set_pd (s.states[1].previous, s.states[0].previous);
            dcBlocked = _mm_set_pd (s.states[1].dcBlocked, s.states[0].dcBlocked);
        }

        // Two float samples and their bands, widened; answers the two float results, widened.
        __m128d step (__m128d x, __m128d c, float mix) noexcept
        {
            const auto magnitude = _mm_and_pd (c, _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL)));

            // Both branches of the envelope, then the one the scalar comparison takes.
            const auto rising = _mm_cmpgt_pd (magnitude, envelope);
            const auto released = _mm_add_pd (envelope, _mm_mul_pd (_mm_sub_pd (magnitude, envelope), release));
            envelope = _mm_or_pd (_mm_and_pd (rising, magnitude), _mm_andnot_pd (rising, released));

            // maxpd gives its first operand only when it is greater, as the scalar choice does.
            const auto d = _mm_div_pd (_mm_mul_pd (c, c), _mm_max_pd (floor, envelope));
            dcBlocked = _mm_add_pd (_mm_mul_pd (dcBlocked, dc), _mm_sub_pd (d, previous));
            previous = d;

            const auto added = _mm_cvtpd_ps (_mm_mul_pd (_mm_set1_pd (static_cast<double> (mix)), dcBlocked));
            return _mm_cvtps_pd (_mm_add_ps (added, _mm_cvtpd_ps (x)));
        }

        void finish() noexcept
        {
            alignas (16) double e[2], p[2], b[2];
            _mm_store_pd (e, envelope);
            _mm_store_pd (p, previous);
            _mm_store_pd (b, dcBlocked);

            for (std::size_t ch = 0; ch < 2; ++ch)
                stage.states[ch] = { e[ch], p[ch], b[ch] };
        }

    private:
        BloomStage& stage;
        const __m128d release, dc, floor;
        __m128d envelope, previous, dcBlocked;
    };
#endif

    Biquad lowPass;
    std::vector<ChannelState> states;
    double releaseCoefficient = 0.0;
    double dcCoefficient = 0.0;
    double envelopeFloor = 0.01;
};
