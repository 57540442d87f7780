// The engine against its plain per-sample model, sample for sample and record for record, over
// presets, rates, channel counts, block sizes, both modes and settings that change mid-run.

#include "ReferenceRider.h"
#include "RiderEngine.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <limits>
#include <string>

namespace
{
// One preset's values, copied field by field by settingsFor. A musicSensitivity above 0 also turns
// the sidechain on.
struct Preset
{
    const char* name;
    float rangeUp, rangeDown, speed, tolerance, idleThreshold, idleReturn, lookahead, detector, bloom, grid;
    float musicSensitivity;
};

// Factory presets on top of the parameters' defaults; the last one listens to a music sidechain.
const Preset presets[] = {
    { "Standard", 6, 6, 40, 0, -50, 0, 100, 50, 0, 0, 0 },
    { "Warm Lead", 6, 6, 40, 0, -50, 0, 100, 50, 35, 25, 0 },
    { "Live Vocal", 8, 6, 40, 0, -38, 2, 8, 50, 0, 0, 0 },
    { "Standard with music", 6, 6, 40, 0.5f, -50, 0, 100, 50, 0, 0, 0.5f },
};

// Every run also starts from a ride of 4 dB and the chosen mode. The sidechain follows
// musicSensitivity, so only the music preset listens to one.
reference::Settings settingsFor (const Preset& p, bool readMode)
{
    reference::Settings s;
    s.rangeUp = p.rangeUp;
    s.rangeDown = p.rangeDown;
    s.speed = p.speed;
    s.tolerance = p.tolerance;
    s.idleThreshold = p.idleThreshold;
    s.idleReturn = p.idleReturn;
    s.lookaheadMs = p.lookahead;
    s.detectorMs = p.detector;
    s.bloom = p.bloom;
    s.grid = p.grid;
    s.musicSensitivity = p.musicSensitivity;
    s.sidechainActive = p.musicSensitivity > 0.0f;
    s.readMode = readMode;
    s.ride = 4.0f;
    return s;
}

// What a host changes while the audio runs, by the part of the run reached: the target, trim,
// ceiling, lookahead and colour first; then the detector; then a lower ceiling while the limiter
// works; then bypass; then back, limiter off.
reference::Settings settingsAt (reference::Settings s, std::size_t part)
{
    // The part is pos x 8 / length, counted from 0 to 7. At 48 kHz the run is 38400 samples, so
    // the call at sample 19200 falls in part 4.
    if (part >= 2)
    {
        s.target = -12.0f;
        s.outputTrim = 3.0f;
        s.ceiling = -3.0f;
        s.lookaheadMs = 30.0f;
        // Colour is raised to 80 only where the preset already had some, so presets without bloom
        // stay dry.
        s.bloom = s.bloom > 0.0f ? 80.0f : 0.0f;
        s.grid = 0.0f;
        s.ride = -3.0f;
    }
    if (part >= 4)
    {
        s.kWeighting = false;
        s.detectorMs = 120.0f;
        s.ride = 6.0f;
    }
    if (part >= 5)
        s.ceiling = -9.0f;
    // Bypass is on only in part 6, and the limiter is off only in part 7, so each of the two is
    // checked on its own.
    s.bypass = part == 6;
    s.limiter = part < 7;
    return s;
}

// Copies each model field to the engine's settings one for one, so both sides are driven by the
// same values on every call.
RiderSettings engineSettings (const reference::Settings& m)
{
    RiderSettings s;
    s.target = m.target;
    s.rangeUp = m.rangeUp;
    s.rangeDown = m.rangeDown;
    s.speed = m.speed;
    s.tolerance = m.tolerance;
    s.idleThreshold = m.idleThreshold;
    s.idleReturn = m.idleReturn;
    s.lookaheadMs = m.lookaheadMs;
    s.detectorMs = m.detectorMs;
    s.kWeighting = m.kWeighting;
    s.musicSensitivity = m.musicSensitivity;
    s.musicCalibration = m.musicCalibration;
    s.sidechainActive = m.sidechainActive;
    s.readMode = m.readMode;
    s.ride = m.ride;
    s.bypass = m.bypass;
    s.bloom = m.bloom;
    s.grid = m.grid;
    s.outputTrim = m.outputTrim;
    s.ceiling = m.ceiling;
    s.limiter = m.limiter;
    return s;
}

// This compares bit patterns, not values. A NaN matches a NaN with the same bits, and -0 differs
// from +0, where == would fail on the first and pass on the second.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

std::string describe (const reference::Record& r)
{
    return std::to_string (r.inputDb) + " " + std::to_string (r.gainDb) + " " + std::to_string (r.targetDb) + " "
           + std::to_string (r.outputPeakDb) + " " + std::to_string (r.limiterReductionDb);
}

struct Case
{
    const Preset* preset;
    double rate;
    std::size_t channels, block;
    bool readMode;
    bool wild = false; // samples far beyond full scale, and some that are not numbers
};

// Overwrites one sample every 700 to 2699 samples with a value picked from the list. The seed is
// fixed, so the run repeats, and engine and model get the same input because both copy these
// vectors.
void addWildSamples (std::vector<float>& x, std::uint64_t seed)
{
    const float wild[] = { 1e20f, -3e38f, std::numeric_limits<float>::max(), 40000.0f, -32768.5f, 2.0f,
                           std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity() };
    testsignals::Random random (seed);
    for (std::size_t i = 0; i < x.size(); i += 700 + random.next() % 2000)
        x[i] = wild[random.next() % std::size (wild)];
}

void expectEngineMatchesModel (const Case& c)
{
    // That is 0.8 s of audio: 35280 samples at 44100 Hz and 76800 at 96000 Hz.
    const auto length = static_cast<std::size_t> (c.rate * 0.8);
    const auto parts = std::size_t { 8 };
    const bool music = c.preset->musicSensitivity > 0.0f;

    std::vector<std::vector<float>> input;
    for (std::size_t ch = 0; ch < c.channels; ++ch)
        input.push_back (testsignals::speechLike (c.rate, length, 11 + ch, 0.35));
    std::vector<std::vector<float>> sidechain;
    for (std::size_t ch = 0; music && ch < c.channels; ++ch)
        sidechain.push_back (testsignals::pinkNoise (0.2, length, 21 + ch));

    for (std::size_t ch = 0; c.wild && ch < c.channels; ++ch)
        addWildSamples (input[ch], 31 + ch);
    for (std::size_t ch = 0; c.wild && ch < sidechain.size(); ++ch)
        addWildSamples (sidechain[ch], 41 + ch);

    const auto base = settingsFor (*c.preset, c.readMode);
    RiderEngine engine;
    reference::ReferenceRider model;
    engine.setParameters (engineSettings (base));
    engine.prepare (c.rate, c.block, c.channels);
    model.setParameters (base);
    model.prepare (c.rate, c.channels);
    // Both start learning before the first call, so the learner's state and result can be compared
    // at the end.
    engine.startLearning (0.3);
    model.startLearning (0.3);

    // Each side processes its own copy of the input in place, so the outputs can be compared
    // sample by sample.
    auto engineOut = input, modelOut = input;
    std::size_t recordsSeen = 0;
    float largestGainDb = 0.0f, deepestReductionDb = 0.0f;

    for (std::size_t pos = 0; pos < length; pos += c.block)
    {
        const auto n = std::min (c.block, length - pos);
        // Integer division puts every call in one of the 8 parts that settingsAt reads.
        const auto part = pos * parts / length;
        const auto s = settingsAt (base, part);
        // The music disappears for the last quarter.
        const auto sides = part < 6 ? sidechain.size() : 0;

        std::vector<float*> e, m;
        for (std::size_t ch = 0; ch < c.channels; ++ch)
        {
            e.push_back (engineOut[ch].data() + pos);
            m.push_back (modelOut[ch].data() + pos);
        }
        std::vector<float*> side;
        std::vector<const float*> modelSide;
        for (std::size_t ch = 0; ch < sides; ++ch)
        {
            side.push_back (sidechain[ch].data() + pos);
            modelSide.push_back (sidechain[ch].data() + pos);
        }

        // New settings go to both sides before each call, so a change lands on the same sample in
        // engine and model.
        engine.setParameters (engineSettings (s));
        engine.process ({ e.data(), e.size() }, { side.data(), side.size() }, n);
        model.setParameters (s);
        const auto expected = model.process (m, modelSide, n);

        // Each call must produce exactly as many meter records as the model does, before their
        // contents are compared.
        ASSERT_EQ (engine.getMeterRecords().count, expected.size()) << "call at " << pos;
        for (std::size_t k = 0; k < expected.size(); ++k)
        {
            const auto& got = engine.getMeterRecords()[k];
            const auto& want = expected[k];
            ASSERT_TRUE (sameBits (got.inputDb, want.inputDb) && sameBits (got.gainDb, want.gainDb)
                         && sameBits (got.targetDb, want.targetDb) && sameBits (got.outputPeakDb, want.outputPeakDb)
                         && sameBits (got.limiterReductionDb, want.limiterReductionDb))
                << "record " << recordsSeen + k << ": engine " << describe ({ got.inputDb, got.gainDb, got.targetDb, got.outputPeakDb, got.limiterReductionDb })
                << ", model " << describe (want);
        }
        // Records add up across calls; the end expects (length + 31) / 32 in all, for example 1103
        // for the 35280 samples at 44100 Hz.
        recordsSeen += expected.size();
        for (const auto& r : expected)
        {
            // The size of the gain is taken, so riding down counts toward the check as much as
            // riding up.
            largestGainDb = std::max (largestGainDb, std::abs (r.gainDb));
            deepestReductionDb = std::min (deepestReductionDb, r.limiterReductionDb);
        }
        // The gain reported after each call must match the model's bit for bit.
        ASSERT_TRUE (sameBits (engine.getCurrentGainDb(), model.currentGainDb)) << "call at " << pos;

        for (std::size_t ch = 0; ch < c.channels; ++ch)
            for (std::size_t i = pos; i < pos + n; ++i)
                ASSERT_TRUE (sameBits (engineOut[ch][i], modelOut[ch][i]))
                    << "channel " << ch << " sample " << i << ": engine " << engineOut[ch][i] << ", model " << modelOut[ch][i];
    }

    // Learning must end in the same state with the same result on both sides.
    EXPECT_EQ (engine.getLearner().getState(), model.learnState);
    EXPECT_TRUE (sameBits (engine.getLearner().getResultDb(), model.learnedDb));

    // The run must have exercised what it is meant to: a ridden gain and a working limiter.
    EXPECT_EQ (recordsSeen, (length + 31) / 32);
    EXPECT_GT (largestGainDb, 2.0f);
    EXPECT_LT (deepestReductionDb, -0.1f);
}
} // namespace

TEST (EngineReference, MatchesThePlainModelSampleForSample)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    // Neither 333 nor 1 is a multiple of 32, so those calls end partway through a record's span.
    const std::size_t blocks[] = { 1, 64, 512, 333 };

    for (std::size_t p = 0; p < std::size (presets); ++p)
        for (std::size_t r = 0; r < std::size (rates); ++r)
            for (std::size_t channels = 1; channels <= 2; ++channels)
                for (const bool readMode : { false, true })
                {
                    // Each preset meets every block size in each mode, and so does each rate.
                    const auto block = blocks[(p + r + 2 * (channels - 1) + (readMode ? 1 : 0)) % 4];
                    const Case c { &presets[p], rates[r], channels, block, readMode };
                    SCOPED_TRACE (std::string (presets[p].name) + ", " + std::to_string (rates[r]) + " Hz, " + std::to_string (channels)
                                  + " channels, blocks of " + std::to_string (block) + (readMode ? ", Read" : ", Ride"));
                    expectEngineMatchesModel (c);
                }
}

TEST (EngineReference, MatchesThePlainModelWithSamplesFarBeyondFullScale)
{
    // Wild samples go through two presets, both channel counts, three rates and both modes; the
    // music preset also gets them in its sidechain.
    const Case cases[] = { { &presets[1], 48000.0, 1, 333, false, true }, { &presets[3], 44100.0, 2, 64, false, true },
                           { &presets[0], 96000.0, 2, 512, true, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.preset->name) + ", " + std::to_string (c.rate) + " Hz");
        expectEngineMatchesModel (c);
    }
}
