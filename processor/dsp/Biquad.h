#pragma once

#include <cstddef>
#include <vector>

// Second-order filter, transposed direct form II, with independent state per channel.
class Biquad
{
public:
    void prepare (double newSampleRate, std::size_t maximumBlockSize, std::size_t channels);
    void reset() noexcept;

    void setCoefficients (double newB0, double newB1, double newB2, double newA1, double newA2) noexcept;
    void setLowPass (double frequency, double q) noexcept;
    void setPeaking (double frequency, double q, double gainDb) noexcept;

    // Normalised so that a0 is 1.
    struct Coefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    const Coefficients& getCoefficients() const noexcept { return coefficients; }
    double getSampleRate() const noexcept { return sampleRate; }

    struct State
    {
        double z1 = 0.0, z2 = 0.0;
    };

    // One channel's memory, taken out so that a caller's loop can keep it in registers.
    State loadState (std::size_t channel) const noexcept { return state[channel]; }
    void storeState (std::size_t channel, const State& s) noexcept { state[channel] = s; }

    float processSample (std::size_t channel, float input) noexcept { return step (*this, state[channel], input); }

    // The sample step on a given state, for loops that keep the state in registers.
    static float step (const Biquad& f, State& s, float input) noexcept
    {
        const auto& c = f.coefficients;
        const auto x = static_cast<double> (input);
        const auto y = c.b0 * x + s.z1;
        s.z1 = c.b1 * x - c.a1 * y + s.z2;
        s.z2 = c.b2 * x - c.a2 * y;
        return static_cast<float> (y);
    }

private:
    double sampleRate = 44100.0;
    Coefficients coefficients;
    std::vector<State> state;
};
