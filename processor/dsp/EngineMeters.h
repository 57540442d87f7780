#pragma once

#include "BiquadPair.h"
#include "KWeightingFilter.h"
#include "LevelDetector.h"
#include "PeakFollower.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

// How the engine measures its input fast: the K-weighting, the level detector and the peak
// follower of one or two channels run in one loop, one sample per step, so that their recursions
// overlap (and, for a pair, share the two lanes of a double register). Per channel each step is
// exactly the arithmetic of the blocks' own process calls; the engine's tests hold a pair to the
// same output bit for bit as each channel on its own. The state of each meter is a value passed
// through the caller's loop, so that it can stay in registers.
namespace engine_meters
{
// The largest main input magnitude, 2^15 (+90.3 dBFS): far above any real signal, yet low enough
// that after the largest gains the limiter's running sum, whose rounding leaves a residue of about
// 1e-14 in its gain, still holds the ceiling, and that no stage can overflow to infinity.
constexpr float largestInput = 32768.0f;

// The sidechain enters the detector as the main input enters the engine; the main input has
// already been cleaned, so for it this changes nothing.
inline float cleanSample (float x) noexcept
{
    return std::min (std::max (std::abs (x) <= FLT_MAX ? x : 0.0f, -largestInput), largestInput);
}

#if GAINSTEER_PAIR_SSE2
// Two channels measured one sample per step, one channel per lane of a double pair; the
// arithmetic per lane is exactly that of the blocks' own process calls. The recursions' state
// is a value passed through the caller's loop, so that it can stay in registers.
template <bool weighted, bool withPeaks>
class PairMeter
{
public:
    struct State
    {
        __m128d z11, z12, z21, z22, meanSquare, envelope;
    };

    PairMeter (KWeightingFilter& w, LevelDetector& d, PeakFollower& f, std::size_t firstChannel, const float* const* sources) noexcept
        : weighting (w), detector (d), follower (f), first (firstChannel), left (sources[0]), right (sources[1]),
          shelf (w.getShelf()), highPass (w.getHighPass()), coefficient (_mm_set1_pd (d.getCoefficient())),
          multiplier (_mm_set1_pd (f.getReleaseMultiplier()))
    {
    }

    State start() const noexcept
    {
        const auto l = weighting.loadState (first), r = weighting.loadState (first + 1);
        return { _mm_set_pd (r.shelf.z1, l.shelf.z1), _mm_set_pd (r.shelf.z2, l.shelf.z2),
                 _mm_set_pd (r.highPass.z1, l.highPass.z1), _mm_set_pd (r.highPass.z2, l.highPass.z2),
                 _mm_set_pd (detector.loadState (first + 1), detector.loadState (first)),
                 withPeaks ? _mm_set_pd (follower.loadState (first + 1), follower.loadState (first)) : _mm_setzero_pd() };
    }

    State step (std::size_t i, State s) const noexcept
    {
        // The main input, measured with its peaks, was cleaned where it entered the engine; only
        // the sidechain is cleaned on its way in.
        const auto x = withPeaks ? BiquadPair::loadSamples (left, right, i)
                                 : _mm_set_pd (cleanSample (right[i]), cleanSample (left[i]));

        // maxpd picks its first operand only when it is greater, as the scalar follower does.
        if constexpr (withPeaks)
            s.envelope = _mm_max_pd (_mm_and_pd (x, _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL))),
                                     _mm_mul_pd (s.envelope, multiplier));

        auto heard = x;

        if constexpr (weighted)
            heard = highPass.stepNarrowed (shelf.stepNarrowed (x, s.z11, s.z12), s.z21, s.z22);

        s.meanSquare = _mm_add_pd (_mm_mul_pd (_mm_sub_pd (_mm_mul_pd (heard, heard), s.meanSquare), coefficient), s.meanSquare);
        return s;
    }

    void save (const State& s, double* meanSquares, double* envelopes) const noexcept
    {
        _mm_storeu_pd (meanSquares, s.meanSquare);
        _mm_storeu_pd (envelopes, s.envelope);
    }

    void finish (const State& s) noexcept
    {
        alignas (16) double a[2], b[2], c[2], d[2], ms[2], env[2];
        _mm_store_pd (a, s.z11);
        _mm_store_pd (b, s.z12);
        _mm_store_pd (c, s.z21);
        _mm_store_pd (d, s.z22);
        _mm_store_pd (ms, s.meanSquare);
        _mm_store_pd (env, s.envelope);

        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            if constexpr (weighted)
                weighting.storeState (first + ch, { { a[ch], b[ch] }, { c[ch], d[ch] } });

            detector.storeState (first + ch, ms[ch]);

            if constexpr (withPeaks)
                follower.storeState (first + ch, env[ch]);
        }
    }

private:
    KWeightingFilter& weighting;
    LevelDetector& detector;
    PeakFollower& follower;
    const std::size_t first;
    const float* left;
    const float* right;
    const BiquadPair shelf, highPass;
    const __m128d coefficient, multiplier;
};
#endif

// The meters measure the channels from `firstChannel` on, reading them from `sources`.

// One or two channels measured one sample per step, so that their filter and detector
// recursions overlap; the arithmetic per channel is exactly that of the blocks' own process
// calls. The state is a value passed through the caller's loop.
template <std::size_t channels, bool weighted, bool withPeaks>
class ChannelMeter
{
public:
    struct State
    {
        KWeightingFilter::ChannelState filter[channels];
        double meanSquare[channels], envelope[channels];
    };

    ChannelMeter (KWeightingFilter& w, LevelDetector& d, PeakFollower& f, std::size_t firstChannel, const float* const* sources) noexcept
        : weighting (w), detector (d), follower (f), first (firstChannel), coefficient (d.getCoefficient()), multiplier (f.getReleaseMultiplier())
    {
        for (std::size_t c = 0; c < channels; ++c)
            x[c] = sources[c];
    }

    State start() const noexcept
    {
        State s;

        for (std::size_t c = 0; c < channels; ++c)
        {
            s.filter[c] = weighting.loadState (first + c);
            s.meanSquare[c] = detector.loadState (first + c);
            s.envelope[c] = withPeaks ? follower.loadState (first + c) : 0.0;
        }

        return s;
    }

    State step (std::size_t i, State s) const noexcept
    {
        for (std::size_t c = 0; c < channels; ++c)
        {
            const auto sample = withPeaks ? x[c][i] : cleanSample (x[c][i]);

            if constexpr (withPeaks)
                s.envelope[c] = PeakFollower::follow (s.envelope[c], sample, multiplier);

            const auto heard = weighted ? weighting.processSample (s.filter[c], sample) : sample;
            s.meanSquare[c] = LevelDetector::accumulate (s.meanSquare[c], heard, coefficient);
        }

        return s;
    }

    void save (const State& s, double* meanSquares, double* envelopes) const noexcept
    {
        for (std::size_t c = 0; c < channels; ++c)
        {
            meanSquares[c] = s.meanSquare[c];
            envelopes[c] = s.envelope[c];
        }
    }

    void finish (const State& s) noexcept
    {
        for (std::size_t c = 0; c < channels; ++c)
        {
            if constexpr (weighted)
                weighting.storeState (first + c, s.filter[c]);

            detector.storeState (first + c, s.meanSquare[c]);

            if constexpr (withPeaks)
                follower.storeState (first + c, s.envelope[c]);
        }
    }

private:
    KWeightingFilter& weighting;
    LevelDetector& detector;
    PeakFollower& follower;
    const std::size_t first;
    const double coefficient, multiplier;
    const float* x[channels];
};

template <std::size_t channels, bool weighted, bool withPeaks>
auto makeMeter (KWeightingFilter& w, LevelDetector& d, PeakFollower& f, std::size_t firstChannel, const float* const* sources) noexcept
{
#if GAINSTEER_PAIR_SSE2
    if constexpr (channels == 2)
        return PairMeter<weighted, withPeaks> (w, d, f, firstChannel, sources);
    else
#endif
        return ChannelMeter<channels, weighted, withPeaks> (w, d, f, firstChannel, sources);
}

} // namespace engine_meters
