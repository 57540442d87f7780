/*
 * Designs the filter's coefficients from frequency, Q and gain for the rate given to prepare, and
 * sizes the per-channel state that step runs on.
 */
#include "Biquad.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;
}

void Biquad::prepare (double newSampleRate, std::size_t, std::size_t channels)
{
    sampleRate = newSampleRate;
    // Every channel starts with zero memory; the block size is not used.
    state.assign (channels, State {});
}

void Biquad::reset() noexcept
{
    std::fill (state.begin(), state.end(), State {});
}

void Biquad::setCoefficients (double newB0, double newB1, double newB2, double newA1, double newA2) noexcept
{
    coefficients = { newB0, newB1, newB2, newA1, newA2 };
}

void Biquad::setLowPass (double frequency, double q) noexcept
{
    // Without a rate there is no frequency to design for: pass the signal.
    if (! (sampleRate > 0.0))
        return setCoefficients (1.0, 0.0, 0.0, 0.0, 0.0);

    const auto w = frequency * twoPi / sampleRate;
    const auto cosW = std::cos (w);
    const auto alpha = std::sin (w) / (2.0 * q);
    const auto a0 = 1.0 + alpha;
    // b2 equals b0 and b1 is twice b0, which gives the low-pass a gain of exactly 1 at 0 Hz.
    const auto b0Value = (1.0 - cosW) * 0.5 / a0;
    setCoefficients (b0Value, (1.0 - cosW) / a0, b0Value, -2.0 * cosW / a0, (1.0 - alpha) / a0);
}

void Biquad::setPeaking (double frequency, double q, double gainDb) noexcept
{
    if (! (sampleRate > 0.0))
        return setCoefficients (1.0, 0.0, 0.0, 0.0, 0.0);

    // At 0 dB the value a is 1, so b0 is 1 and b1 and b2 equal a1 and a2, and the filter passes
    // the signal unchanged.
    const auto a = std::pow (10.0, gainDb / 40.0);
    const auto w = frequency * twoPi / sampleRate;
    const auto alpha = std::sin (w) / (2.0 * q);
    const auto d = 1.0 + alpha / a;
    const auto b1Value = -2.0 * std::cos (w) / d;
    setCoefficients ((1.0 + alpha * a) / d, b1Value, (1.0 - alpha * a) / d, b1Value, (1.0 - alpha / a) / d);
}
