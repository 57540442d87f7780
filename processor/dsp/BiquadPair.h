#pragma once

#include "Biquad.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define GAINSTEER_PAIR_SSE2 1

// One biquad's coefficients for two channels at once, one channel per lane of a double pair.
// Each lane does the same IEEE operations in the same order as Biquad::step, so the results are
// identical to running the channels one by one.
struct BiquadPair
{
    __m128d b0, b1, b2, a1, a2;

    explicit BiquadPair (const Biquad& f) noexcept : BiquadPair (f.getCoefficients()) {}

    explicit BiquadPair (const Biquad::Coefficients& c) noexcept
        : b0 (_mm_set1_pd (c.b0)), b1 (_mm_set1_pd (c.b1)), b2 (_mm_set1_pd (c.b2)),
          a1 (_mm_set1_pd (c.a1)), a2 (_mm_set1_pd (c.a2)) {}

    __m128d step (__m128d x, __m128d& z1, __m128d& z2) const noexcept
    {
        const auto y = _mm_add_pd (_mm_mul_pd (b0, x), z1);
        z1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, x), _mm_mul_pd (a1, y)), z2);
        z2 = _mm_sub_pd (_mm_mul_pd (b2, x), _mm_mul_pd (a2, y));
        return y;
    }

    // A float step, as Biquad::step takes and returns floats.
    __m128d stepNarrowed (__m128d x, __m128d& z1, __m128d& z2) const noexcept
    {
        return narrow (step (x, z1, z2));
    }

    static __m128d narrow (__m128d x) noexcept { return _mm_cvtps_pd (_mm_cvtpd_ps (x)); }

    // A filter's channels 0 and 1 as a pair of lanes, and back.
    static void load (const Biquad& f, __m128d& z1, __m128d& z2) noexcept
    {
        const auto left = f.loadState (0), right = f.loadState (1);
        z1 = _mm_set_pd (right.z1, left.z1);
        z2 = _mm_set_pd (right.z2, left.z2);
    }

    static void store (__m128d z1, __m128d z2, Biquad& f) noexcept
    {
        alignas (16) double a[2], b[2];
        _mm_store_pd (a, z1);
        _mm_store_pd (b, z2);
        f.storeState (0, { a[0], b[0] });
        f.storeState (1, { a[1], b[1] });
    }

    // Sample i of two float channels, widened, and a pair narrowed back to them.
    static __m128d loadSamples (const float* left, const float* right, std::size_t i) noexcept
    {
        return _mm_set_pd (static_cast<double> (right[i]), static_cast<double> (left[i]));
    }

    static void storeSamples (__m128 x, float* left, float* right, std::size_t i) noexcept
    {
        left[i] = _mm_cvtss_f32 (x);
        right[i] = _mm_cvtss_f32 (_mm_shuffle_ps (x, x, 1));
    }
};
#endif
