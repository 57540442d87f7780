#pragma once

#include "Biquad.h"
#include "BiquadPair.h"

#include <cstddef>

// Fixed presence lift: two broad peaking bands at 2 and 3 kHz, scaled by the amount.
class GridStage
{
public:
    void prepare (double sampleRate, std::size_t maximumBlockSize, std::size_t channels);
    void setAmount (float amountPercent) noexcept;
    void process (std::size_t channel, float* samples, std::size_t numSamples) noexcept;

    // Channels 0 and 1 together, with the same result as processing each of them on its own.
    void processPair (float* left, float* right, std::size_t numSamples) noexcept;

    void reset() noexcept;

    // Whether the last amount was above zero; below it, processing leaves the audio untouched.
    bool isActive() const noexcept { return active; }
    const Biquad& getBand2k() const noexcept { return band2k; }
    const Biquad& getBand3k() const noexcept { return band3k; }

private:
#if GAINSTEER_PAIR_SSE2
    // Channels 0 and 1 one sample at a time, one per lane, with the state in registers;
    // `finish` stores it back.
    class Pair
    {
    public:
        explicit Pair (GridStage& s) noexcept : stage (s), first (s.band2k), second (s.band3k)
        {
            BiquadPair::load (s.band2k, z11, z12);
            BiquadPair::load (s.band3k, z21, z22);
        }

        // Two float samples, widened; answers the two float results, widened.
        __m128d step (__m128d x) noexcept
        {
            return second.stepNarrowed (first.stepNarrowed (x, z11, z12), z21, z22);
        }

        void finish() noexcept
        {
            BiquadPair::store (z11, z12, stage.band2k);
            BiquadPair::store (z21, z22, stage.band3k);
        }

    private:
        GridStage& stage;
        const BiquadPair first, second;
        __m128d z11, z12, z21, z22;
    };
#endif

    bool active = false;
    Biquad band2k, band3k;

    // The amount the bands were last designed for: the design depends on nothing else once
    // prepared, and a smoothed amount that has settled comes back unchanged step after step.
    float designedAmount = 0.0f;
};
