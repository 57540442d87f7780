/*
 * Builds repeatable test inputs (sine, white and pink noise, a voice-like signal) and gives a
 * correlation amplitude meter and a decibel conversion for checking outputs. Every generator draws
 * only from its own Random seeded by the caller, so the same seed and length always give the same
 * samples.
 */
#pragma once

// Deterministic test signals and a few measurements shared by the dsp tests.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsignals
{
constexpr double pi = 3.141592653589793;

// Small portable generator, so that signals are the same on every standard library.
class Random
{
public:
    // The seed is mixed before use, so small neighbouring seeds still start apart.
    explicit Random (std::uint64_t seed) : s (seed * 2654435761u + 1) {}

    // The state only advances by a fixed step; all scrambling is done on a copy, so the sequence
    // depends only on the seed and the call count.
    std::uint64_t next() noexcept
    {
        s += 0x9e3779b97f4a7c15ull;
        auto z = s;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    // Uniform in [-1, 1).
    double bipolar() noexcept { return static_cast<double> (next() >> 11) * (2.0 / 9007199254740992.0) - 1.0; }
    // Keeps the top 53 bits of next() and scales them so the result lies in [0, 1).
    double unit() noexcept { return static_cast<double> (next() >> 11) / 9007199254740992.0; }

private:
    std::uint64_t s;
};

inline std::vector<float> sine (double frequency, double amplitude, double sampleRate, std::size_t length, double phase = 0.0)
{
    std::vector<float> out (length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<float> (amplitude * std::sin (2.0 * pi * frequency * static_cast<double> (i) / sampleRate + phase));
    return out;
}

inline std::vector<float> whiteNoise (double amplitude, std::size_t length, std::uint64_t seed)
{
    Random random (seed);
    std::vector<float> out (length);
    for (auto& x : out)
        x = static_cast<float> (amplitude * random.bipolar());
    return out;
}

// White noise through a set of first-order sections: -3 dB per octave within 0.05 dB above 10 Hz.
inline std::vector<float> pinkNoise (double amplitude, std::size_t length, std::uint64_t seed)
{
    Random random (seed);
    std::vector<float> out (length);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (auto& x : out)
    {
        const auto white = random.bipolar();
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        // b6 is assigned after it is summed, so it adds the previous sample's white value, a
        // one-sample delay.
        x = static_cast<float> (amplitude * 0.11 * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362));
        b6 = white * 0.115926;
    }
    return out;
}

// Something like a voice: a gliding harmonic tone with formant-like weights, syllables,
// pauses, breath noise and occasional plosive peaks.
inline std::vector<float> speechLike (double sampleRate, std::size_t length, std::uint64_t seed, double level = 0.3)
{
    Random random (seed);
    std::vector<float> out (length);
    double phase = 0.0, syllablePhase = 0.0, f0 = 140.0, f0Goal = 160.0, loud = 1.0;
    bool pause = false;
    std::size_t segmentLeft = 0;

    for (std::size_t i = 0; i < length; ++i)
    {
        // A new segment picks pause or voice (pause with chance 0.2), a length of 0.15 to 0.75
        // seconds, a pitch goal of 100 to 250 Hz and a loudness.
        if (segmentLeft == 0)
        {
            pause = random.unit() < 0.2;
            segmentLeft = static_cast<std::size_t> ((0.15 + 0.6 * random.unit()) * sampleRate);
            f0Goal = 100.0 + 150.0 * random.unit();
            // The loudness exponent spans -18 to +6 dB, so the gain runs from about 0.126 to about
            // 2.
            loud = std::pow (10.0, (random.unit() * 24.0 - 18.0) / 20.0);
        }
        --segmentLeft;

        // Pitch moves a fraction 20/sampleRate of the way to its goal each sample, a smooth glide
        // rather than a jump.
        f0 += (f0Goal - f0) * (20.0 / sampleRate);
        phase += 2.0 * pi * f0 / sampleRate;
        // Wrapping keeps phase small, so sin(phase * h) does not lose precision over long signals.
        if (phase > 2.0 * pi)
            phase -= 2.0 * pi;
        syllablePhase += 2.0 * pi * 4.5 / sampleRate;

        double voice = 0.0;
        for (int h = 1; h <= 12; ++h)
        {
            const auto f = f0 * h;
            const auto weight = 1.0 / h + 0.6 * std::exp (-std::pow ((f - 700.0) / 250.0, 2.0)) + 0.3 * std::exp (-std::pow ((f - 2400.0) / 500.0, 2.0));
            voice += weight * std::sin (phase * h);
        }

        const auto envelope = pause ? 0.0 : loud * (0.55 + 0.45 * std::sin (syllablePhase));
        auto x = level * envelope * (0.35 * voice + 0.05 * random.bipolar());
        // Spikes of ±0.95 come about twice per 100000 voiced samples, added on top of the
        // envelope.
        if (! pause && random.unit() < 2.0e-5)
            x += (random.unit() < 0.5 ? -1.0 : 1.0) * 0.95;
        out[i] = static_cast<float> (x);
    }
    return out;
}

// Amplitude of the component at one frequency, by correlation over the given run.
inline double amplitudeAt (const float* x, std::size_t count, double frequency, double sampleRate)
{
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto w = 2.0 * pi * frequency * static_cast<double> (i) / sampleRate;
        re += x[i] * std::cos (w);
        im += x[i] * std::sin (w);
    }
    // Doubling the correlation magnitude over count samples recovers the peak amplitude. For
    // example, a sine of amplitude 0.5 at that frequency over whole cycles gives about 0.5.
    return 2.0 * std::sqrt (re * re + im * im) / static_cast<double> (count);
}

// A gain of 0 gives negative infinity.
inline double toDb (double gain) { return 20.0 * std::log10 (gain); }
} // namespace testsignals
