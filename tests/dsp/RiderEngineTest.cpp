/*
 * Checks the rider engine through runner helpers that feed it main and sidechain buffers in blocks
 * and gather its output and per-step meter records. Several tests compare two runs byte for byte:
 * different block sizes, staged rendering against process, different channel layouts, and
 * non-finite input or settings against a clean run. Others trace the control path against a
 * GainSmoother replica or hand-worked numbers: speed limits, idle drift, the ceiling cap, read
 * mode, bypass, detector levels, the sidechain target, colour glides and the learner. The rest
 * keep the output finite and under the ceiling for harsh signals, odd sample rates, zero-length
 * calls and calls made before prepare.
 */
#include "EngineRunner.h"
#include "GainSmoother.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
RiderSettings bypassed()
{
    // Default settings with only bypass set.
    RiderSettings s;
    s.bypass = true;
    return s;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    // memcmp compares the bits, so it is stricter than ==: it tells +0 from −0, and it matches a
    // NaN to the same NaN bits, which == never does.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

bool sameRecords (const std::vector<MeterRecord>& a, const std::vector<MeterRecord>& b)
{
    // Compares every byte of every record, like sameBits.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (MeterRecord)) == 0;
}

float sineAmplitudeForLevel (float levelDb) // plain mean square of a sine
{
    // A sine of amplitude a has a mean square of a²/2, 3.0103 dB below a², so level L needs a =
    // 10^((L + 3.0103)/20); −24.5 dB gives about 0.084.
    return std::pow (10.0f, (levelDb + 3.0103f) / 20.0f);
}
} // namespace

TEST (RiderEngine, ControlStepsRunOnAGridThroughTheStream)
{
    // Bypassed, no lookahead, 48 kHz: an input sample leaves 96 samples later, untouched.
    struct Case { std::size_t impulseAt; std::size_t recordWithPeak; };
    // Output sample 127 belongs to the step at 128 (first record of block 2), 128 to the step at 160.
    const Case cases[] = { { 31, 4 }, { 32, 5 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.impulseAt);
        auto s = bypassed();
        s.lookaheadMs = 0.0f;
        EngineInput input { { std::vector<float> (400, 0.0f) }, {} };
        input.main[0][c.impulseAt] = 1.0f;

        RiderEngine engine;
        engine.setParameters (s);
        // Prepared for blocks of 100 samples and one channel; the four blocks must still step
        // every 32 samples regardless of block edges.
        engine.prepare (48000.0, 100, 1);
        std::vector<std::size_t> counts;
        std::vector<MeterRecord> records;

        for (std::size_t pos = 0; pos < 400; pos += 100)
        {
            float* channel[] = { input.main[0].data() + pos };
            // Settings are resent before every block; unchanged values must not disturb the step
            // grid.
            engine.setParameters (s);
            engine.process ({ channel, 1 }, {}, 100);
            counts.push_back (engine.getMeterRecords().count);
            records.insert (records.end(), engine.getMeterRecords().begin(), engine.getMeterRecords().end());
        }

        // Steps at 0, 32, 64, 96 | 128, 160, 192 | 224, 256, 288 | 320, 352, 384.
        EXPECT_EQ (counts, (std::vector<std::size_t> { 4, 3, 3, 3 }));

        for (std::size_t k = 0; k < records.size(); ++k)
            EXPECT_EQ (records[k].outputPeakDb, k == c.recordWithPeak ? 0.0f : -120.0f) << k;
    }
}

TEST (RiderEngine, BlockSizesGiveBitIdenticalOutputAndRecords)
{
    const double rate = 48000.0;
    const std::size_t length = 3 * 48000;
    EngineInput input { { testsignals::speechLike (rate, length, 1), testsignals::speechLike (rate, length, 2) },
                        { testsignals::pinkNoise (0.2, length, 3), testsignals::pinkNoise (0.2, length, 4) } };

    RiderSettings s;
    s.bloom = 60.0f;
    s.grid = 70.0f;
    s.outputTrim = 3.0f;
    s.musicSensitivity = 0.5f;
    s.sidechainActive = true;
    s.tolerance = 0.5f;
    s.idleReturn = 2.0f;
    s.speed = 40.0f;

    // Blocks of 32 line up with the steps, giving the run the others must match.
    const auto reference = runEngine (s, rate, 32, input);
    // 144000 samples make 4500 steps.
    EXPECT_EQ (reference.records.size(), length / 32);

    // Single samples, 33 samples that straddle the grid, 100, and 4096 samples spanning many
    // steps.
    for (const std::size_t block : { 1, 33, 100, 4096 })
    {
        SCOPED_TRACE (block);
        const auto run = runEngine (s, rate, block, input);
        EXPECT_TRUE (sameBits (run.output[0], reference.output[0]));
        EXPECT_TRUE (sameBits (run.output[1], reference.output[1]));
        EXPECT_TRUE (sameRecords (run.records, reference.records));
    }

    // Blocks longer than prepared go through in pieces: the same audio, and the records of each
    // block's first steps as far as there is room for them (256 / 32 + 2).
    RiderEngine engine;
    engine.setParameters (s);
    engine.prepare (rate, 256, 2);
    const auto longer = runEngine (engine, s, rate, 4096, input, false);
    EXPECT_TRUE (sameBits (longer.output[0], reference.output[0]));
    EXPECT_TRUE (sameBits (longer.output[1], reference.output[1]));
    // 144000 samples in blocks of 4096 make 36 calls (35.2 rounded up), each keeping 10 records:
    // 360 in all.
    ASSERT_EQ (longer.records.size(), (length + 4095) / 4096 * 10);
    const std::vector<MeterRecord> firstSteps (reference.records.begin(), reference.records.begin() + 10);
    // The first call starts at step 0, so its ten records are the reference's first ten.
    EXPECT_TRUE (sameRecords ({ longer.records.begin(), longer.records.begin() + 10 }, firstSteps));
}

TEST (RiderEngine, RenderStagesGiveTheOutputOfProcessBitForBit)
{
    const double rate = 48000.0;
    const std::size_t length = 2 * 48000;
    auto left = testsignals::speechLike (rate, length, 21), right = testsignals::speechLike (rate, length, 22);

    // Loud bursts, so that the limiter and the ceiling cap work too.
    for (std::size_t i = length / 3; i < length / 3 + 2000; ++i)
        left[i] = right[i] = (i % 2 == 0 ? 1.5f : -1.5f);

    const auto music = testsignals::pinkNoise (0.2, length, 23), musicRight = testsignals::pinkNoise (0.2, length, 24);

    struct Case
    {
        const char* name;
        std::size_t channels, sidechainChannels, block;
        void (*adjust) (RiderSettings&);
    };

    const Case cases[] = {
        { "defaults", 2, 0, 4096, [] (RiderSettings&) {} },
        { "Bloom and Grid", 2, 0, 4096, [] (RiderSettings& s) { s.bloom = 60.0f; s.grid = 60.0f; } },
        { "Bloom alone, odd blocks", 2, 0, 333, [] (RiderSettings& s) { s.bloom = 35.0f; } },
        { "Grid alone, short blocks", 2, 0, 20, [] (RiderSettings& s) { s.grid = 25.0f; s.outputTrim = -3.0f; } },
        { "mono, Bloom and Grid", 1, 0, 1000, [] (RiderSettings& s) { s.bloom = 50.0f; s.grid = 50.0f; } },
        { "stereo sidechain", 2, 2, 512, [] (RiderSettings& s) { s.sidechainActive = true; s.musicSensitivity = 0.7f; s.bloom = 20.0f; } },
        { "mono sidechain, mono", 1, 1, 700, [] (RiderSettings& s) { s.sidechainActive = true; s.musicSensitivity = 0.5f; } },
        { "unweighted, limiter off, trim up", 2, 0, 4096, [] (RiderSettings& s) { s.kWeighting = false; s.limiter = false; s.outputTrim = 6.0f; } },
        { "read mode", 2, 0, 256, [] (RiderSettings& s) { s.readMode = true; s.ride = 4.5f; s.grid = 40.0f; } },
        { "bypass", 2, 0, 4096, [] (RiderSettings& s) { s.bypass = true; s.bloom = 60.0f; } },
        { "lookahead 0, ceiling low", 2, 0, 1024, [] (RiderSettings& s) { s.lookaheadMs = 0.0f; s.ceiling = -6.0f; s.target = -8.0f; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RiderSettings s;
        c.adjust (s);

        EngineInput input;
        input.main = { left, right };
        input.main.resize (c.channels);
        input.sidechain = { music, musicRight };
        input.sidechain.resize (c.sidechainChannels);

        // Both paths get the same settings, blocks and input, so any difference comes from
        // rendering through the stages.
        const auto reference = runEngine (s, rate, c.block, input);
        const auto staged = runStages (s, rate, c.block, input);
        // One staged buffer per main channel.
        ASSERT_EQ (staged.size(), c.channels);

        for (std::size_t ch = 0; ch < c.channels; ++ch)
            EXPECT_TRUE (sameBits (staged[ch], reference.output[ch])) << "channel " << ch;
    }

    // More than two main channels take no stages.
    RiderEngine engine;
    // Prepared with three main channels, which prepareStages must refuse.
    engine.prepare (rate, 512, 3);
    RiderEngine::StageData data;
    EXPECT_FALSE (engine.prepareStages (0, data));
}

TEST (RiderEngine, MeasuringChannelsTogetherMatchesMeasuringThemOneByOne)
{
    // Three channels take the one-by-one paths of measuring and of the colour stages; with the
    // third silent, the first two must come out exactly as from the two-channel paths.
    const double rate = 44100.0;
    const std::size_t length = 2 * 44100;
    const auto left = testsignals::speechLike (rate, length, 8), right = testsignals::speechLike (rate, length, 9);

    for (const bool weighted : { true, false })
    {
        SCOPED_TRACE (weighted);
        RiderSettings s;
        s.kWeighting = weighted;
        s.bloom = 40.0f;
        s.grid = 40.0f;
        // The third, silent channel must leave both the audio and the records of the first two
        // unchanged.
        const auto two = runEngine (s, rate, 256, { { left, right }, {} });
        const auto three = runEngine (s, rate, 256, { { left, right, std::vector<float> (length, 0.0f) }, {} });
        EXPECT_TRUE (sameBits (two.output[0], three.output[0]));
        EXPECT_TRUE (sameBits (two.output[1], three.output[1]));
        EXPECT_TRUE (sameRecords (two.records, three.records));

        // Likewise one channel, measured ahead on its own path, in blocks that split the steps.
        const std::vector<float> silence (length, 0.0f);
        const auto one = runEngine (s, rate, 100, { { left }, {} });
        const auto padded = runEngine (s, rate, 100, { { left, silence, silence }, {} });
        EXPECT_TRUE (sameBits (one.output[0], padded.output[0]));
        EXPECT_TRUE (sameRecords (one.records, padded.records));

        // A stereo sidechain with equal channels reads exactly as the same signal in mono.
        s.musicSensitivity = 0.5f;
        s.sidechainActive = true;
        const auto music = testsignals::pinkNoise (0.2, length, 10);
        const auto mono = runEngine (s, rate, 256, { { left }, { music } });
        const auto stereo = runEngine (s, rate, 256, { { left }, { music, music } });
        EXPECT_TRUE (sameRecords (mono.records, stereo.records));
        // The target has moved off −18 dB, so the comparison is between moved targets and not two
        // untouched defaults.
        EXPECT_NE (mono.records.back().targetDb, -18.0f);
    }
}

TEST (RiderEngine, LatencyIsTheLookaheadPlusTheLimiterWindow)
{
    const double rates[] = { 8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const float lookaheads[] = { 0.0f, 0.7f, 20.0f, 63.3f, 100.0f };

    for (const auto rate : rates)
        for (const auto lookahead : lookaheads)
            for (const std::size_t block : { 1, 32, 33, 4096 })
            {
                SCOPED_TRACE (std::to_string (rate) + " Hz, " + std::to_string (lookahead) + " ms, blocks of " + std::to_string (block));
                auto s = bypassed();
                s.lookaheadMs = lookahead;
                // Expected latency from the engine itself, at each rate and lookahead, including 0
                // and 100 ms.
                const auto latency = static_cast<std::size_t> (RiderEngine::latencySamples (rate, lookahead));
                // 200 samples after the latency leave room for the impulse at 7 to come out.
                EngineInput input { { std::vector<float> (latency + 200, 0.0f) }, {} };
                input.main[0][7] = 0.7f;

                const auto run = runEngine (s, rate, block, input);

                for (std::size_t i = 0; i < run.output[0].size(); ++i)
                    ASSERT_EQ (run.output[0][i], i == 7 + latency ? 0.7f : 0.0f) << i;
            }
}

TEST (RiderEngine, OutputNeverExceedsTheCeiling)
{
    const double rate = 48000.0;
    const std::size_t length = 48000;
    testsignals::Random random (5);

    std::vector<float> square (length), alternating (length), impulses (length, 0.0f), step (length), bursts (length, 0.0f);
    for (std::size_t i = 0; i < length; ++i)
    {
        // Square with half periods of 50 samples; `alternating` flips every sample; impulses fall
        // every 997 samples.
        square[i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
        alternating[i] = i % 2 == 0 ? 1.0f : -1.0f;
        step[i] = i < length / 2 ? static_cast<float> (0.01 * std::sin (0.07 * static_cast<double> (i))) : 1.0f;
        if (i % 997 == 0)
            impulses[i] = i % 2 == 0 ? 1.0f : -1.0f;
        // Full-scale noise bursts that straddle the block edges.
        if ((i + 25) % 512 < 50)
            bursts[i] = static_cast<float> (random.bipolar());
    }

    struct Signal { const char* name; std::vector<float> left, right; };
    const Signal signals[] = {
        { "full-scale square", square, square },
        { "alternating", alternating, alternating },
        { "impulses", impulses, testsignals::sine (300.0, 0.1, rate, length) },
        { "noise at twice full scale", testsignals::whiteNoise (2.0, length, 1), testsignals::whiteNoise (2.0, length, 2) },
        { "quiet tone then a step", step, step },
        { "bursts across block edges", bursts, testsignals::speechLike (rate, length, 3) },
    };

    for (const auto& signal : signals)
        for (const float ceiling : { -12.0f, -1.0f, 0.0f })
            for (const bool colour : { false, true })
            {
                SCOPED_TRACE (std::string (signal.name) + ", ceiling " + std::to_string (ceiling) + (colour ? ", colour" : ""));
                RiderSettings s;
                s.ceiling = ceiling;
                s.bloom = colour ? 100.0f : 0.0f;
                s.grid = colour ? 100.0f : 0.0f;
                s.outputTrim = colour ? 12.0f : 0.0f;
                // A target of 0 dB and a range of +12 make the rider boost hard, and the colour
                // cases add full bloom, full grid and +12 dB of trim, so the limiter alone holds
                // the ceiling.
                s.rangeUp = 12.0f;
                s.target = 0.0f;

                const auto run = runEngine (s, rate, 512, { { signal.left, signal.right }, {} });
                // The ceiling in linear terms, with a tiny relative margin for float rounding.
                const auto limit = std::pow (10.0f, ceiling / 20.0f) * (1.0f + 2.4e-7f);

                for (const auto& channel : run.output)
                    for (std::size_t i = 0; i < channel.size(); ++i)
                        ASSERT_LE (std::abs (channel[i]), limit) << i;
            }
}

TEST (RiderEngine, ALowerCeilingHoldsAtOnceAndTheSwitchTwoMillisecondsAfterIt)
{
    const double rate = 44100.0;
    // The limiter's window is round(44100 × 0.002) = 88 samples; blocks of 441 give 100 blocks in
    // the second.
    const std::size_t block = 441, window = 88;
    const auto input = testsignals::whiteNoise (2.0, 44100, 8);

    struct Change { float ceiling; bool limiter; };
    const Change changes[] = { { 0.0f, true }, { -12.0f, true }, { -12.0f, false }, { -1.0f, true }, { -6.0f, true } };

    RiderEngine engine;
    RiderSettings s;
    engine.setParameters (s);
    engine.prepare (rate, block, 1);
    auto out = input;

    for (std::size_t pos = 0, k = 0; pos < out.size(); pos += block, ++k)
    {
        // Each change lasts 20 blocks (0.2 s), so the five run once each, in order.
        const auto& change = changes[(k / 20) % 5];
        s.ceiling = change.ceiling;
        s.limiter = change.limiter;
        engine.setParameters (s);
        float* channel[] = { out.data() + pos };
        engine.process ({ channel, 1 }, {}, block);

        if (! change.limiter)
            continue;

        // Switched on, the limiter lets the samples already in its window leave as they are; a
        // lower ceiling holds for them too.
        const auto switchedOn = k % 20 == 0 && k > 0 && ! changes[(k / 20 + 4) % 5].limiter;
        const auto limit = std::pow (10.0f, change.ceiling / 20.0f) * (1.0f + 2.4e-7f);
        // The −6 dB phase follows −1 dB with the limiter on, so a lower ceiling must hold from its
        // first sample.
        for (std::size_t i = (switchedOn ? window : 0); i < block; ++i)
            ASSERT_LE (std::abs (out[pos + i]), limit) << pos + i;
    }
}

TEST (RiderEngine, LowSampleRatesWithBloomStayFiniteUnderTheCeiling)
{
    for (const double rate : { 8000.0, 11025.0, 16000.0, 22050.0 })
    {
        SCOPED_TRACE (rate);
        RiderSettings s;
        s.bloom = 100.0f;
        const auto length = static_cast<std::size_t> (rate * 2.0);
        const auto run = runEngine (s, rate, 256, { { testsignals::speechLike (rate, length, 4, 0.8) }, {} });
        const auto limit = std::pow (10.0f, -1.0f / 20.0f) * (1.0f + 2.4e-7f);

        for (auto y : run.output[0])
            ASSERT_TRUE (std::abs (y) <= limit) << y;
    }
}

TEST (RiderEngine, NonFiniteSamplesEnterAsSilence)
{
    const double rate = 48000.0;
    const std::size_t length = 48000;
    const auto clean = testsignals::speechLike (rate, length, 6);
    const auto side = testsignals::pinkNoise (0.3, length, 7);

    RiderSettings s;
    s.grid = 50.0f;
    s.bloom = 50.0f;
    s.musicSensitivity = 0.3f;
    s.sidechainActive = true;

    const float bad[] = { std::nanf (""), INFINITY, -INFINITY };

    for (const auto value : bad)
        for (const bool inSidechain : { false, true })
        {
            SCOPED_TRACE (std::to_string (value) + (inSidechain ? " in the sidechain" : " in the main input"));
            EngineInput silenced { { clean, clean }, { side } };
            EngineInput broken = silenced;
            (inSidechain ? silenced.sidechain[0] : silenced.main[0])[1000] = 0.0f;
            (inSidechain ? broken.sidechain[0] : broken.main[0])[1000] = value;

            const auto expected = runEngine (s, rate, 512, silenced);
            const auto run = runEngine (s, rate, 512, broken);

            // Exactly as if the sample had been silence: output finite, detectors and learner unharmed.
            EXPECT_TRUE (sameBits (run.output[0], expected.output[0]));
            EXPECT_TRUE (sameBits (run.output[1], expected.output[1]));
            EXPECT_TRUE (sameRecords (run.records, expected.records));
            // A NaN in the detector would fail this comparison, so the level is still read at the
            // end.
            EXPECT_GT (run.records.back().inputDb, -60.0f);
        }
}

TEST (RiderEngine, NonFiniteSettingsKeepThePreviousValues)
{
    const double rate = 48000.0;
    const std::size_t block = 480, blocks = 100;
    const auto voice = testsignals::speechLike (rate, block * blocks, 3);

    RiderSettings s;
    s.target = -20.0f;
    s.bloom = 30.0f;
    s.grid = 20.0f;
    s.outputTrim = 3.0f;
    s.ceiling = -3.0f;
    s.lookaheadMs = 10.0f;


    // Runs the voice in blocks; from block 20 to 59 the settings are `during`.
    const auto run = [&] (const RiderSettings& during)
    {
        RiderEngine engine;
        engine.setParameters (s);
        engine.prepare (rate, block, 2);
        std::vector<std::vector<float>> out { voice, voice };

        for (std::size_t b = 0; b < blocks; ++b)
        {
            float* channels[] = { out[0].data() + b * block, out[1].data() + b * block };
            // The bad value is sent for blocks 20 to 59, and the good settings then return.
            engine.setParameters (b >= 20 && b < 60 ? during : s);
            engine.process ({ channels, 2 }, {}, block);
        }

        return out;
    };

    const auto expected = run (s);

    // Each entry pairs a setting's name with a pointer to its float member, so every number is
    // spoiled in turn.
    for (const auto& [name, field] : riderSettingsNumbers)
        for (const auto bad : { std::nanf (""), -std::nanf (""), INFINITY, -INFINITY })
        {
            SCOPED_TRACE (std::string (name) + " " + std::to_string (bad));
            auto during = s;
            during.*field = bad;

            // Exactly as if the value had never been sent: no NaN held by any smoother or filter.
            const auto out = run (during);
            EXPECT_TRUE (sameBits (out[0], expected[0]));
            EXPECT_TRUE (sameBits (out[1], expected[1]));
        }
}

TEST (RiderEngine, SteadyVocalBelowTheTargetRisesAtTheSetSpeed)
{
    const double rate = 48000.0;
    RiderSettings s;
    s.kWeighting = false;
    s.speed = 40.0f;
    s.rangeUp = 6.0f;
    s.tolerance = 0.0f;
    // Just over 6 dB under the target, so that the detector's ripple never brings the error under the range.
    const auto input = testsignals::sine (1000.0, sineAmplitudeForLevel (-24.5f), rate, 48000);
    // Blocks of 32, so each record is one step.
    const auto run = runEngine (s, rate, 32, { { input }, {} });

    // Once the detector is out of idle, the desired gain is +6 at every step, because the
    // detector measures the input before the gain.
    std::size_t first = 0;
    // Steps before the detector leaves idle have a gain of exactly 0 and are skipped.
    while (run.records[first].gainDb == 0.0f)
        ++first;

    GainSmoother replica;
    replica.prepare (rate);
    // A replica given the same +6 dB and 40 dB/s per 32-sample step must give each recorded gain
    // bit for bit.
    for (std::size_t k = first; k < run.records.size(); ++k)
        ASSERT_EQ (run.records[k].gainDb, replica.process (6.0f, 40.0f, 32)) << k;

    // +6 reached by the speed-limited value after 0.15 s (225 steps).
    GainSmoother count;
    count.prepare (rate);
    int steps = 0;
    // 6 dB at 40 dB/s is 0.15 s, which is 7200 samples or 225 steps.
    while (count.getSlewedDb() < 6.0f)
        count.process (6.0f, 40.0f, 32), ++steps;
    EXPECT_NEAR (steps, 225, 1);
    // The detector reads the input within 0.01 dB, so the input did sit 6.5 dB under the target.
    EXPECT_NEAR (run.records.back().inputDb, -24.5f, 0.01f);
}

TEST (RiderEngine, IdleReturnDriftsBackToZeroInTheTimeItNames)
{
    // The factory presets that drift back when idle, and one that holds.
    struct Preset { const char* name; float rangeUp, rangeDown, idleThreshold, idleReturn, lookaheadMs; };
    const Preset presets[] = { { "Live Vocal", 8, 6, -38, 2, 8 }, { "Podcast & Voice-over", 8, 6, -45, 3, 100 },
                               { "no Idle Return", 8, 6, -45, 0, 100 } };

    // Up to the pause either a phrase the rider lifts by the full +8 dB, or (as a detector falling
    // from a loud phrase passes the target and lifts the gain on its way down) Read mode holding
    // a cut of 6 dB; from the pause on, Ride mode and a tone below every idle threshold.
    struct Start { const char* name; bool read; float gainDb; };
    const Start starts[] = { { "from a boost", false, 8.0f }, { "from a cut", true, -6.0f } };

    for (const auto& preset : presets)
        for (const auto& start : starts)
            for (const auto rate : { 44100.0, 48000.0, 96000.0 })
            {
                SCOPED_TRACE (std::string (preset.name) + ", " + start.name + ", " + std::to_string (rate) + " Hz");
                RiderSettings s;
                s.rangeUp = preset.rangeUp;
                s.rangeDown = preset.rangeDown;
                s.speed = 40.0f;
                s.tolerance = 0.0f;
                s.idleThreshold = preset.idleThreshold;
                s.idleReturn = preset.idleReturn;
                s.lookaheadMs = preset.lookaheadMs;
                s.detectorMs = 50.0f;
                s.ride = start.gainDb;

                const std::size_t block = 512;
                // The phrase is rounded down to whole blocks, and 512 is a multiple of 32, so step
                // phrase/32 is the pause's first step.
                const auto phrase = static_cast<std::size_t> (2.0 * rate) / block * block;
                const auto pause = static_cast<std::size_t> (4.5 * rate);
                // A tone peaking at −73 dBFS, below every preset's idle threshold.
                const auto quiet = testsignals::sine (1000.0, std::pow (10.0, -73.0 / 20.0), rate, phrase + pause);
                auto input = start.read ? quiet : testsignals::sine (300.0, sineAmplitudeForLevel (-29.0f), rate, phrase);
                input.resize (phrase + pause);
                std::copy (quiet.begin() + static_cast<std::ptrdiff_t> (phrase), quiet.end(), input.begin() + static_cast<std::ptrdiff_t> (phrase));

                RiderEngine engine;
                engine.setParameters (s);
                engine.prepare (rate, block, 1);
                std::vector<float> gains; // the applied gain of every control step

                for (std::size_t pos = 0; pos < input.size(); pos += block)
                {
                    // Read mode holds the cut only during the phrase; from the pause on, the rider
                    // rides.
                    s.readMode = start.read && pos < phrase;
                    engine.setParameters (s);
                    float* channel[] = { input.data() + pos };
                    engine.process ({ channel, 1 }, {}, std::min (block, input.size() - pos));

                    for (const auto& r : engine.getMeterRecords())
                        gains.push_back (r.gainDb);
                }

                const auto paused = phrase / 32;
                // The last phrase step must hold the starting gain.
                ASSERT_NEAR (gains[paused - 1], start.gainDb, 0.05f);

                if (preset.idleReturn <= 0.0f)
                {
                    for (auto k = paused; k < gains.size(); ++k)
                        ASSERT_NEAR (gains[k], start.gainDb, 0.05f) << k;
                    continue;
                }

                auto within = paused;
                // First step inside ±0.5 dB.
                while (within < gains.size() && std::abs (gains[within]) > 0.5f)
                    ++within;

                ASSERT_LT (within, gains.size());
                const auto seconds = static_cast<double> (within - paused) * 32.0 / rate;
                // The larger range per Idle Return: no slower than named (give or take 10 % for the
                // detector to fall and the one-pole to follow), and no faster.
                const auto dbPerSecond = std::max (preset.rangeUp, preset.rangeDown) / preset.idleReturn;
                EXPECT_LE (seconds, 1.1 * preset.idleReturn);
                // Live Vocal drifts at 8/2 = 4 dB/s: from +8 it takes at least 7.5/4 = 1.875 s and
                // at most 2.2 s, and from −6 at least 5.5/4 = 1.375 s.
                EXPECT_GE (seconds, (std::abs (start.gainDb) - 0.5) / dbPerSecond);

                for (auto k = within; k < gains.size(); ++k)
                    ASSERT_LE (std::abs (gains[k]), 0.5f) << k;

                EXPECT_NEAR (gains.back(), 0.0f, 0.01f);
            }
}

TEST (RiderEngine, ReadModeBypassAndTheCeilingCap)
{
    const double rate = 48000.0;
    // Peaks at -4 dBFS, plain level -7 dBFS: far below a 0 dBFS target.
    const auto vocal = testsignals::sine (1000.0, std::pow (10.0f, -4.0f / 20.0f), rate, 2 * 48000);

    struct Case { const char* name; bool readMode, bypass, limiter; float trim, expectedGain; };
    // The sine's level of −7 dB sits 7 dB under the 0 dB target, past the +6 range, so the gain is
    // 6 uncapped. The cap leaves −1 − (−4) = 3 dB, or 2 with a trim of 1. Read mode gives the ride
    // of 5, and bypass gives 0.
    const Case cases[] = {
        { "cap leaves the peak headroom", false, false, true, 0.0f, 3.0f },
        { "cap counts the output trim", false, false, true, 1.0f, 2.0f },
        { "no cap without the limiter", false, false, false, 0.0f, 6.0f },
        { "read mode follows ride, uncapped", true, false, true, 0.0f, 5.0f },
        { "bypass returns to 0 dB", false, true, true, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RiderSettings s;
        s.kWeighting = false;
        s.target = 0.0f;
        s.ceiling = -1.0f;
        s.speed = 40.0f;
        s.readMode = c.readMode;
        s.ride = 5.0f;
        s.bypass = c.bypass;
        s.limiter = c.limiter;
        s.outputTrim = c.trim;
        const auto run = runEngine (s, rate, 480, { { vocal }, {} });
        // The peak envelope sags up to 0.03 dB between the sine's peaks.
        EXPECT_NEAR (run.gainDb.back(), c.expectedGain, 0.03f);
    }
}

TEST (RiderEngine, BypassFromABoostFallsAtTwiceTheSpeed)
{
    const double rate = 48000.0;
    RiderEngine engine;
    RiderSettings s;
    s.readMode = true;
    s.ride = 6.0f;
    s.speed = 40.0f;
    EngineInput silence { { std::vector<float> (3 * 48000, 0.0f) }, {} };
    // Three seconds of silence in read mode settle the gain at the ride of +6.
    runEngine (engine, s, rate, 32, silence);
    EXPECT_NEAR (engine.getCurrentGainDb(), 6.0f, 1e-4f);

    s.bypass = true;
    GainSmoother replica;
    replica.prepare (rate);
    // The replica starts from the engine's smoother state, so both follow one path.
    replica.storeState (engine.getGainSmoother().loadState());
    EngineInput shortSilence { { std::vector<float> (48000, 0.0f) }, {} };
    const auto run = runEngine (engine, s, rate, 32, shortSilence, false);

    // 80 dB/s down: the speed-limited value reaches 0 dB after 0.075 s (about 113 steps).
    for (std::size_t k = 0; k < run.records.size(); ++k)
    {
        ASSERT_EQ (run.records[k].gainDb, replica.process (0.0f, 40.0f, 32)) << k;
        // After k + 1 steps the speed-limited value is 6 − (k + 1) × 80 × 32/48000: about 0.027 dB
        // above 0 after step 111 and past 0 at step 112, where it stops at 0; step 113 is checked
        // with one step to spare.
        if (k == 111)
            EXPECT_GT (replica.getSlewedDb(), 0.0f);
        if (k == 113)
            EXPECT_EQ (replica.getSlewedDb(), 0.0f);
    }
}

TEST (RiderEngine, DetectorLevelsWithAndWithoutWeighting)
{
    struct Case { bool kWeighting; float expectedDb; };
    // An unweighted full-scale sine has a mean square of 0.5 and reads −3.01 dB; with weighting,
    // the 1 kHz tone reads about 0.7 dB higher.
    const Case cases[] = { { false, -3.01f }, { true, -2.31f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kWeighting);
        RiderSettings s;
        s.kWeighting = c.kWeighting;
        const auto run = runEngine (s, 48000.0, 512, { { testsignals::sine (1000.0, 1.0, 48000.0, 48000) }, {} });
        EXPECT_NEAR (run.records.back().inputDb, c.expectedDb, 0.01f);
    }
}

TEST (RiderEngine, SilenceReadsTheFloorAndTeachesTheLearnerNothing)
{
    RiderEngine engine;
    RiderSettings s;
    // Idle return is on, yet the gain must stay at 0, since the drift only moves toward 0.
    s.idleReturn = 1.0f;
    engine.setParameters (s);
    engine.prepare (48000.0, 512, 2);
    // Learning is running, but silence must never count.
    engine.startLearning (6.0);
    const auto run = runEngine (engine, s, 48000.0, 512, { { std::vector<float> (48000, 0.0f), std::vector<float> (48000, 0.0f) }, {} }, false);

    for (const auto& r : run.records)
    {
        EXPECT_EQ (r.inputDb, -120.0f);
        EXPECT_EQ (r.outputPeakDb, -120.0f);
        EXPECT_EQ (r.gainDb, 0.0f);
        EXPECT_EQ (r.limiterReductionDb, 0.0f);
    }

    EXPECT_EQ (engine.getLearner().getProgress(), 0.0f);
    EXPECT_TRUE (engine.getGainComputer().isIdle());
}

TEST (RiderEngine, SidechainMovesTheTargetOnlyWhenItHasChannels)
{
    const double rate = 48000.0;
    RiderSettings s;
    s.kWeighting = false;
    s.detectorMs = 100.0f; // long enough to read the 200 Hz music without ripple
    s.musicSensitivity = 0.5f;
    s.sidechainActive = true;
    const auto vocal = testsignals::sine (300.0, 0.1, rate, 48000);

    const auto without = runEngine (s, rate, 512, { { vocal }, {} });
    // sidechainActive without sidechain channels leaves the target at −18 dB.
    EXPECT_EQ (without.records.back().targetDb, -18.0f);

    const auto music = testsignals::sine (200.0, sineAmplitudeForLevel (-12.0f), rate, 48000);
    const auto with = runEngine (s, rate, 512, { { vocal }, { music, music, music } });
    // With a calibration of −18 dB, −18 + 0.5 × (−12 + 18) = −15.
    EXPECT_NEAR (with.records.back().targetDb, -15.0f, 0.01f);
}

TEST (RiderEngine, ColourAmountsAndOutputTrimAreSmoothedPerStep)
{
    RiderEngine engine;
    RiderSettings s;
    engine.setParameters (s);
    engine.prepare (48000.0, 512, 1);
    // 1 − exp(−(32/48000)/0.02) ≈ 0.032784.
    EXPECT_NEAR (engine.getColourGlide().stepSmoothing, 0.032784, 1e-6);

    s.bloom = 100.0f;
    s.outputTrim = 6.0f;
    std::vector<float> x (32, 0.0f);
    float* channel[] = { x.data() };
    engine.setParameters (s);
    // One sample runs one step, so the amount moves 100 × 0.032784 = 3.2784.
    engine.process ({ channel, 1 }, {}, 1);
    EXPECT_NEAR (engine.getColourGlide().bloomAmount, 3.2784f, 1e-3f);
    EXPECT_TRUE (engine.getColourGlide().bloomActive);

    int snapped = -1;
    for (int step = 0; step < 2000 && snapped < 0; ++step)
    {
        engine.process ({ channel, 1 }, {}, 32);
        // An exact comparison works because the target snaps to the goal once within 1e-5.
        if (engine.getColourGlide().outputGainTarget == std::pow (10.0f, 6.0f * 0.05f))
            snapped = step;
    }
    // The glide takes more than 100 steps.
    EXPECT_GT (snapped, 100);
    // A full bloom gives a mix of 100 × 0.0025 = 0.25.
    EXPECT_NEAR (engine.getColourGlide().bloomMix, 0.25f, 1e-4f);

    s.bloom = 0.0f;
    engine.setParameters (s);
    int stopped = -1;
    for (int step = 0; step < 2000 && stopped < 0; ++step)
    {
        engine.process ({ channel, 1 }, {}, 32);
        if (! engine.getColourGlide().bloomActive)
            stopped = step;
    }
    // Bloom stays active through the glide down, until the amount is snapped to 0.
    EXPECT_GT (stopped, 100);
    EXPECT_LT (engine.getColourGlide().bloomAmount, 0.001f);
}

TEST (RiderEngine, LearnerNeedsSixSecondsOfNonIdleSteps)
{
    const double rate = 48000.0;
    const std::size_t length = 16 * 48000;
    // Half a second of tone, one of silence: pauses do not count, however long they last.
    auto input = testsignals::sine (500.0, 0.2, rate, length);
    for (std::size_t i = 0; i < length; ++i)
        if (i % 72000 >= 24000)
            input[i] = 0.0f;

    RiderEngine engine;
    RiderSettings s;
    engine.setParameters (s);
    engine.prepare (rate, 480, 1);
    engine.startLearning (6.0);

    std::size_t counted = 0;
    double power = 0.0;
    bool finished = false;

    for (std::size_t pos = 0; pos < length && ! finished; pos += 480)
    {
        float* channel[] = { input.data() + pos };
        engine.setParameters (s);
        engine.process ({ channel, 1 }, {}, 480);

        // 9000 steps is 6 s × 48000 / 32; only steps 3 dB above the idle threshold are counted,
        // matching what the learner counts.
        for (std::size_t k = 0; k < engine.getMeterRecords().count && counted < 9000; ++k)
        {
            const auto level = engine.getMeterRecords()[k].inputDb;
            if (level > s.idleThreshold + 3.0f)
            {
                ++counted;
                power += std::pow (10.0, level / 10.0);
            }
        }

        finished = engine.getLearner().getState() == TargetLearner::done;
        // The learner must finish in exactly the block where the 9000th counted step falls, never
        // earlier or later.
        EXPECT_EQ (finished, counted == 9000) << pos;
    }

    ASSERT_TRUE (finished);
    // The result is the power mean of the counted steps in dB.
    EXPECT_NEAR (engine.getLearner().getResultDb(), 10.0 * std::log10 (power / 9000.0), 1e-3);
}

TEST (RiderEngine, ZeroSampleRateNeitherCrashesNorMakesNoise)
{
    RiderSettings s;
    s.bloom = 100.0f;
    s.grid = 100.0f;
    s.idleReturn = 1.0f;
    // Zero ranges and full colour, with rates of 0 and below 0.
    s.rangeUp = s.rangeDown = 0.0f;
    for (const double rate : { 0.0, -44100.0 })
    {
        const auto run = runEngine (s, rate, 64, { { testsignals::whiteNoise (0.5, 4096, 1), testsignals::whiteNoise (0.5, 4096, 2) }, {} });
        for (const auto& channel : run.output)
            for (auto y : channel)
                ASSERT_TRUE (std::abs (y) <= 1.0f);
    }
}

TEST (RiderEngine, ZeroSamplesChangeOnlyTheCounts)
{
    RiderEngine engine;
    RiderSettings s;
    engine.setParameters (s);
    engine.prepare (48000.0, 64, 1);
    std::vector<float> x (64, 0.25f);
    float* channel[] = { x.data() };
    engine.process ({ channel, 1 }, {}, 64);
    const auto before = x;
    const auto steps = engine.getSamplesToNextStep();
    const auto gain = engine.getLinearGain();

    // A zero-length call with a sidechain must change only the sidechain channel count.
    engine.process ({ channel, 1 }, { channel, 1 }, 0);
    EXPECT_EQ (engine.getMeterRecords().count, 0u);
    EXPECT_EQ (engine.getSidechainChannels(), 1u);
    EXPECT_EQ (engine.getSamplesToNextStep(), steps);
    EXPECT_EQ (engine.getLinearGain(), gain);
    // The buffer must be left untouched.
    EXPECT_EQ (x, before);
}

TEST (RiderEngine, CallsBeforeTheFirstPrepareChangeNothing)
{
    RiderEngine engine;
    engine.setParameters (RiderSettings {});
    std::vector<float> x (100, 0.5f);
    float* channel[] = { x.data() };

    // With and without channels: neither may reach the blocks' missing buffers.
    engine.process ({}, {}, 100);
    engine.process ({ channel, 1 }, { channel, 1 }, 100);
    // No records, and the buffer keeps its values.
    EXPECT_EQ (engine.getMeterRecords().count, 0u);
    EXPECT_EQ (x, std::vector<float> (100, 0.5f));
}

TEST (RiderEngine, OutputStaysUnderTheCeilingAndFiniteForAnyFiniteInput)
{
    // Huge samples after loud ones leave the limiter a gain far too small for its running sum to
    // reach; near the float maximum the colour stages and gains would overflow.
    const auto biggest = std::numeric_limits<float>::max();

    struct Case
    {
        const char* name;
        float before, peak; // a steady level, then the peak for a few samples
        std::size_t peakLength;
        bool readMode, limiter;
    };
    const Case cases[] = {
        { "2 then 1e20", 2.0f, 1e20f, 1, false, true },
        { "2 then 1e37", 2.0f, 1e37f, 1, false, true },
        { "0.1 then 1e14", 0.1f, 1e14f, 1, false, true },
        { "0.1 then 1e14 for long", 0.1f, 1e14f, 5000, false, true },
        { "the largest float, boosted", 0.5f, biggest, 3, true, true },
        { "the largest float, boosted, limiter off", 0.5f, biggest, 3, true, false },
        { "the largest float, boosted, for long", -biggest, biggest, 5000, true, true },
    };

    for (const auto& c : cases)
        for (const double rate : { 44100.0, 96000.0, 192000.0 })
            // Peaks at different places in the limiter's cycle, whose running sum is renewed once per cycle.
            for (const std::size_t at : { 1000, 1019, 1100 })
            {
                SCOPED_TRACE (std::string (c.name) + " at " + std::to_string (at) + ", " + std::to_string (rate) + " Hz");
                RiderSettings s;
                s.readMode = c.readMode;
                s.ride = 12.0f;
                s.outputTrim = 12.0f;
                s.bloom = 100.0f;
                s.grid = 100.0f;
                s.limiter = c.limiter;

                std::vector<float> input (20000, c.before);
                std::fill (input.begin() + static_cast<std::ptrdiff_t> (at), input.begin() + static_cast<std::ptrdiff_t> (at + c.peakLength), c.peak);
                // The same input on both channels.
                const auto run = runEngine (s, rate, 512, { { input, input }, {} });
                // Without the limiter the output may exceed the ceiling, but never the float range.
                const auto limit = c.limiter ? std::pow (10.0f, s.ceiling / 20.0f) * (1.0f + 2.4e-7f) : biggest;

                // !(|y| <= limit) is true for NaN too, so a non-finite sample is caught as well.
                const auto above = std::find_if (run.output[0].begin(), run.output[0].end(), [limit] (float y) { return ! (std::abs (y) <= limit); });
                EXPECT_TRUE (above == run.output[0].end()) << *above << " at " << above - run.output[0].begin();
                // Identical inputs must come out with identical bits.
                EXPECT_TRUE (sameBits (run.output[0], run.output[1]));
            }
}
