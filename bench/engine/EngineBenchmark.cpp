// The whole engine, mono and stereo, across rates, block sizes and feature sets. "rtf" is
// seconds of audio processed per second of wall time on one core.

#include "RiderEngine.h"
#include "TestSignals.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace
{
enum Features { plain = 0, colourAndSidechain = 1, colour = 2 };

// Where the next block starts, round and round the test signal.
std::size_t nextBlock (std::size_t pos, std::size_t block, std::size_t length)
{
    return pos + 2 * block > length ? 0 : pos + block;
}

void reportFrames (benchmark::State& state, std::size_t block, double rate)
{
    const auto frames = static_cast<double> (state.iterations()) * static_cast<double> (block);
    state.SetItemsProcessed (static_cast<std::int64_t> (frames));
    state.counters["rtf"] = benchmark::Counter (frames / rate, benchmark::Counter::kIsRate);
}

void riderEngine (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto block = static_cast<std::size_t> (state.range (1));
    const auto features = static_cast<int> (state.range (2));
    const auto channels = static_cast<std::size_t> (state.range (3));
    const auto length = static_cast<std::size_t> (rate * 4.0) / block * block;

    const std::vector<float> sources[] = { testsignals::speechLike (rate, length, 1), testsignals::speechLike (rate, length, 2),
                                           testsignals::pinkNoise (0.3, length, 3), testsignals::pinkNoise (0.3, length, 4) };

    RiderSettings settings;
    settings.lookaheadMs = 20.0f;
    settings.tolerance = 0.5f;
    settings.speed = 40.0f;

    if (features != plain)
    {
        settings.bloom = 60.0f;
        settings.grid = 60.0f;
    }

    if (features == colourAndSidechain)
    {
        settings.musicSensitivity = 0.5f;
        settings.sidechainActive = true;
    }

    // As in the audio callback: denormals flushed to zero (FTZ and DAZ).
    const auto previousControl = _mm_getcsr();
    _mm_setcsr (previousControl | 0x8040);

    RiderEngine engine;
    engine.setParameters (settings);
    engine.prepare (rate, block, channels);

    std::vector<float> left (block), right (block);
    float* main[] = { left.data(), right.data() };
    float* sidechain[] = { const_cast<float*> (sources[2].data()), const_cast<float*> (sources[3].data()) };
    const auto sideCount = features == colourAndSidechain ? std::size_t { 2 } : std::size_t { 0 };
    std::size_t pos = 0;

    for (auto _ : state)
    {
        std::memcpy (left.data(), sources[0].data() + pos, block * sizeof (float));
        std::memcpy (right.data(), sources[1].data() + pos, block * sizeof (float));
        sidechain[0] = const_cast<float*> (sources[2].data() + pos);
        sidechain[1] = const_cast<float*> (sources[3].data() + pos);

        engine.setParameters (settings);
        engine.process ({ main, channels }, { sidechain, sideCount }, block);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (engine.getMeterRecords().data);
        benchmark::ClobberMemory();

        pos = nextBlock (pos, block, length);
    }

    _mm_setcsr (previousControl);
    reportFrames (state, block, rate);
}

// One stage of a file render, stereo in blocks of 4096, timed on its own: the stages before it
// run untimed on each block, the ones after it are left out. A render runs the stages side by side,
// so the slowest of them sets its pace.
void riderEngineStage (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto stage = static_cast<int> (state.range (1));
    const auto features = static_cast<int> (state.range (2));
    constexpr std::size_t block = 4096;
    const auto length = static_cast<std::size_t> (rate * 4.0) / block * block;
    const std::vector<float> sources[] = { testsignals::speechLike (rate, length, 1), testsignals::speechLike (rate, length, 2) };

    RiderSettings settings;
    settings.lookaheadMs = 20.0f;

    if (features != plain)
    {
        settings.bloom = 60.0f;
        settings.grid = 60.0f;
    }

    const auto previousControl = _mm_getcsr();
    _mm_setcsr (previousControl | 0x8040);

    RiderEngine engine;
    engine.setParameters (settings);
    engine.prepare (rate, block, 2);
    RiderEngine::StageData data;
    engine.prepareStages (0, data);

    std::vector<float> left (block), right (block);
    float* main[] = { left.data(), right.data() };
    std::size_t pos = 0;

    for (auto _ : state)
    {
        std::memcpy (left.data(), sources[0].data() + pos, block * sizeof (float));
        std::memcpy (right.data(), sources[1].data() + pos, block * sizeof (float));

        for (int s = 0; s < stage; ++s)
            engine.processStage (static_cast<RiderEngine::Stage> (s), { main, 2 }, {}, block, data);

        const auto start = std::chrono::steady_clock::now();
        engine.processStage (static_cast<RiderEngine::Stage> (stage), { main, 2 }, {}, block, data);
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();

        pos = nextBlock (pos, block, length);
    }

    _mm_setcsr (previousControl);
    reportFrames (state, block, rate);
}
} // namespace

// Features: 0 plain, 1 Bloom and Grid at 60 with a sidechain, 2 Bloom and Grid at 60 alone.
BENCHMARK (riderEngine)
    ->ArgNames ({ "rate", "block", "features", "channels" })
    ->ArgsProduct ({ { 44100, 48000, 96000, 192000 }, { 1, 32, 33, 64, 512, 4096 }, { plain, colourAndSidechain, colour }, { 1, 2 } });

// Stages: 0 measure, 1 gain, 2 Bloom's band, 3 Bloom's harmonic, 4 Grid and trim, 5 limiter.
// Features as above; without colour, Bloom has nothing to do and Grid only the trim.
BENCHMARK (riderEngineStage)
    ->ArgNames ({ "rate", "stage", "features" })
    ->ArgsProduct ({ { 48000, 96000 }, { 0, 1, 2, 3, 4, 5 }, { colour } })
    ->ArgsProduct ({ { 48000, 96000 }, { 0, 1, 4, 5 }, { plain } })
    ->UseManualTime();
