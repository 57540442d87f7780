// The weighted detector against an independent loudness meter: its steady level must equal
// the meter's reading plus the standard's 0.691 dB offset.

#include "KWeightingFilter.h"
#include "LevelDetector.h"
#include "TestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Repeats one second of signal, so that every measurement below covers whole periods.
std::vector<float> repeatSeconds (const std::vector<float>& period, double seconds)
{
    const auto length = static_cast<std::size_t> (seconds * static_cast<double> (period.size()) + 0.5);
    std::vector<float> out (length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = period[i % period.size()];
    return out;
}

double referenceLoudness (const std::vector<float>& signal, unsigned long rate)
{
    std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> state (ebur128_init (1, rate, EBUR128_MODE_I),
                                                                      [] (ebur128_state* s) { ebur128_destroy (&s); });
    EXPECT_EQ (ebur128_add_frames_float (state.get(), signal.data(), signal.size()), EBUR128_SUCCESS);
    double loudness = 0.0;
    EXPECT_EQ (ebur128_loudness_global (state.get(), &loudness), EBUR128_SUCCESS);
    return loudness;
}

// The detector's energy-averaged reading over whole periods, after it has settled.
double detectorLevel (const std::vector<float>& signal, std::size_t rate)
{
    KWeightingFilter weighting;
    LevelDetector detector;
    weighting.prepare (static_cast<double> (rate), 512, 1);
    detector.prepare (static_cast<double> (rate), 512, 1);

    constexpr std::size_t chunk = 25; // divides every rate tested
    const auto settled = 2 * rate, end = 18 * rate;
    std::vector<float> copy (chunk);
    double powerSum = 0.0;
    std::size_t readings = 0;

    for (std::size_t pos = 0; pos < end; pos += chunk)
    {
        std::copy (signal.begin() + static_cast<std::ptrdiff_t> (pos), signal.begin() + static_cast<std::ptrdiff_t> (pos + chunk), copy.begin());
        weighting.process (0, copy.data(), chunk);
        const auto db = detector.process (0, copy.data(), chunk);

        if (pos >= settled)
        {
            powerSum += std::pow (10.0, db / 10.0);
            ++readings;
        }
    }

    return 10.0 * std::log10 (powerSum / static_cast<double> (readings));
}
} // namespace

TEST (LoudnessReference, WeightedDetectorMatchesAnIndependentLoudnessMeter)
{
    const std::size_t rates[] = { 44100, 48000, 96000, 192000 };

    for (const auto rate : rates)
    {
        const auto fs = static_cast<double> (rate);
        struct Case { const char* name; std::vector<float> period; double tolerance; };
        const Case cases[] = { { "997 Hz sine", testsignals::sine (997.0, 0.5, fs, rate), 0.01 },
                               { "pink noise", testsignals::pinkNoise (0.3, rate, 11), 0.02 } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, " + c.name);
            // 19.3 s: the meter's 400 ms blocks, every 100 ms, then start at each phase of the period equally often.
            const auto signal = repeatSeconds (c.period, 19.3);
            EXPECT_NEAR (detectorLevel (signal, rate), referenceLoudness (signal, static_cast<unsigned long> (rate)) + 0.691, c.tolerance);
        }
    }
}
