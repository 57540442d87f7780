#include "RiderEngine.h"

#include "BiquadPair.h"
#include "EngineMeters.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <initializer_list>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define GAINSTEER_STEREO_SSE2 1
#endif

namespace
{
constexpr float emptyLevelDb = Levels::floorDb;

// The loudest of a bus's channels, in dB: silence when it has none.
template <class LevelOf>
float loudestDb (std::size_t channels, LevelOf levelOf) noexcept
{
    auto db = emptyLevelDb;

    for (std::size_t c = 0; c < channels; ++c)
        db = std::max (db, levelOf (c));

    return db;
}
constexpr float rampPerSample = 0.03125f; // 1 / controlStep

// The time constant with which the Bloom and Grid amounts and the output trim follow their
// settings, so that moving them never clicks.
constexpr double colourSmoothingSeconds = 0.02;

// An amount below this (in percent) whose setting is below it too counts as off.
constexpr float amountOff = 0.001f;

// Bloom at 100 % mixes in the harmonic at a quarter of the signal's level.
constexpr float largestBloomMix = 0.25f;
constexpr float percent = 0.01f;

using engine_meters::AheadMeter;
using engine_meters::largestInput;
using engine_meters::makeMeter;

// NaN and infinities become silence where they enter, so no filter or detector can latch them;
// larger finite samples are clipped to the largest input.
void copyFinite (const float* source, float* destination, std::size_t n) noexcept
{
    std::size_t i = 0;

#if GAINSTEER_STEREO_SSE2
    // The same operations four at a time: the compiler does not find min and max in the loop below.
    const auto magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const auto largestFinite = _mm_set1_ps (FLT_MAX);
    const auto high = _mm_set1_ps (largestInput), low = _mm_set1_ps (-largestInput);

    for (; i + 4 <= n; i += 4)
    {
        const auto x = _mm_loadu_ps (source + i);
        const auto finite = _mm_and_ps (x, _mm_cmple_ps (_mm_and_ps (x, magnitude), largestFinite));
        _mm_storeu_ps (destination + i, _mm_min_ps (_mm_max_ps (finite, low), high));
    }
#endif

    for (; i < n; ++i)
    {
        const auto x = source[i];
        destination[i] = std::min (std::max (std::abs (x) <= FLT_MAX ? x : 0.0f, -largestInput), largestInput);
    }
}

float decibelsToGain (float db) noexcept
{
    return std::pow (10.0f, db * 0.05f);
}
} // namespace

float RiderEngine::GainConversion::operator() (float newDb) noexcept
{
    // 10^0 is exactly 1, which the initial pair holds; a value that is not a number never matches.
    if (! (newDb == db))
    {
        db = newDb;
        gain = decibelsToGain (newDb);
    }

    return gain;
}

std::int64_t RiderEngine::latencySamples (double sampleRate, float lookaheadMs) noexcept
{
    const auto delay = LookaheadDelay::delaySamplesFor (sampleRate, lookaheadMs, maximumLookaheadSeconds);
    return static_cast<std::int64_t> (delay) + PeakLimiter::lookaheadSamples (sampleRate);
}

void RiderEngine::setParameters (const RiderSettings& newSettings) noexcept
{
    // A value that is not a finite number (from a host or a damaged state) keeps the previous
    // one, so no smoother, filter or limiter ever holds it.
    const auto previous = settings;
    settings = newSettings;

    for (auto field : { &RiderSettings::target, &RiderSettings::rangeUp, &RiderSettings::rangeDown,
                        &RiderSettings::speed, &RiderSettings::tolerance, &RiderSettings::idleThreshold,
                        &RiderSettings::idleReturn, &RiderSettings::lookaheadMs, &RiderSettings::detectorMs,
                        &RiderSettings::musicSensitivity, &RiderSettings::musicCalibration, &RiderSettings::ride,
                        &RiderSettings::bloom, &RiderSettings::grid, &RiderSettings::outputTrim, &RiderSettings::ceiling })
        if (! std::isfinite (settings.*field))
            settings.*field = previous.*field;

    applySettings();
}

void RiderEngine::applySettings() noexcept
{
    mainDetector.setTimeMs (settings.detectorMs);
    sideDetector.setTimeMs (settings.detectorMs);

    lookaheadDelay.setDelaySamples (LookaheadDelay::delaySamplesFor (sampleRate, settings.lookaheadMs, maximumLookaheadSeconds));

    peakLimiter.setCeilingDb (settings.ceiling);
    peakLimiter.setEnabled (settings.limiter && ! settings.bypass);
}

void RiderEngine::prepare (double newSampleRate, std::size_t maximumBlockSize, std::size_t channels)
{
    // Without a positive rate every time constant is instantaneous and the frequency-based
    // filters stay flat.
    const auto fs = newSampleRate > 0.0 ? newSampleRate : 0.0;
    const auto block = std::max<std::size_t> (maximumBlockSize, 1);

    sampleRate = fs;
    numChannels = channels;

    mainWeighting.prepare (fs, block, channels);
    mainDetector.prepare (fs, block, channels);
    peakFollower.prepare (fs, block, channels);
    sideWeighting.prepare (fs, block, 2);
    sideDetector.prepare (fs, block, 2);
    gainComputer.prepare (fs);
    gainSmoother.prepare (fs);
    lookaheadDelay.prepare (fs, block, channels, maximumLookaheadSeconds);
    bloomStage.prepare (fs, block, channels);
    gridStage.prepare (fs, block, channels);
    peakLimiter.prepare (fs, block, channels);
    targetLearner.prepare (fs);

    stepSmoothing = 1.0 - std::exp (-(static_cast<double> (controlStep) / fs) / colourSmoothingSeconds);

    const auto scratchLength = std::max (block, controlStep);
    mainScratch.assign (channels, std::vector<float> (scratchLength, 0.0f));
    sideScratch.assign (2, std::vector<float> (scratchLength, 0.0f));
    channelPointers.assign (channels, nullptr);
    meterRecords.assign (block / controlStep + 2, MeterRecord {});
    meterRecordCount = 0;
    aheadLevels = {};
    measuredAhead = false;
    measuredToNextStep = 0;

    // Each block's prepare has cleared its own state.
    applySettings();

    currentGainDb = 0.0f;
    linearGain = 1.0f;
    linearGainStep = 0.0f;
    samplesToNextStep = 0;
    sidechainDb = emptyLevelDb;
    sidechainChannels = 0;
    bloomAmount = gridAmount = bloomMix = bloomMixStep = 0.0f;
    bloomActive = gridActive = false;
    gridStage.setAmount (0.0f);

    outputGainTarget = settings.bypass ? 1.0f : decibelsToGain (settings.outputTrim);
    outputGain = outputGainTarget;
    outputGainStep = 0.0f;
    outputPeak = 0.0f;
}

void RiderEngine::process (ChannelList main, ChannelList sidechain, std::size_t numSamples) noexcept
{
    // Channels beyond what was prepared have no state; they are left alone.
    main.count = std::min (main.count, mainScratch.size());
    sidechainChannels = std::min ({ sidechain.count, std::size_t { 2 }, sideScratch.size() });
    meterRecordCount = 0;

    // Before the first prepare the blocks have no buffers: a call then changes nothing.
    if (numSamples == 0 || meterRecords.empty())
        return;

    const auto weighted = settings.kWeighting;
    measuredAhead = main.count == 1 || main.count == 2;

    if (measuredAhead)
    {
        for (std::size_t c = 0; c < main.count; ++c)
            copyFinite (main.channels[c], main.channels[c], numSamples);

        // The first chunk is measured here; each chunk's limiter loop measures the one after it.
        const auto first = std::min (samplesToNextStep == 0 ? controlStep : samplesToNextStep, numSamples);

        if (main.count == 2)
            weighted ? measureRange<2, true> (main, 0, first) : measureRange<2, false> (main, 0, first);
        else
            weighted ? measureRange<1, true> (main, 0, first) : measureRange<1, false> (main, 0, first);
    }

    for (std::size_t pos = 0; pos < numSamples;)
    {
        if (samplesToNextStep == 0)
            updateControl (main.count);

        const auto n = std::min (samplesToNextStep, numSamples - pos);
        // A chunk that ends inside the call ends at a control step, so the next one is a whole step or the rest.
        const auto ahead = std::min (controlStep, numSamples - pos - n);
        processChunk (main, sidechain, pos, n, ahead);
        samplesToNextStep -= n;
        pos += n;
    }
}


template <std::size_t channels, bool weighted>
void RiderEngine::measureSidechain (ChannelList list, std::size_t pos, std::size_t n) noexcept
{
    // The sidechain is only read; cleaning happens on the way into the detector.
    const float* sources[channels];

    for (std::size_t c = 0; c < channels; ++c)
        sources[c] = list.channels[c] + pos;

    auto meter = makeMeter<channels, weighted, false> (sideWeighting, sideDetector, peakFollower, sources);
    auto state = meter.start();

    for (std::size_t i = 0; i < n; ++i)
        state = meter.step (i, state);

    meter.finish (state);
}


template <std::size_t channels, bool weighted>
void RiderEngine::measureRange (ChannelList main, std::size_t pos, std::size_t length) noexcept
{
    const float* sources[channels];

    for (std::size_t c = 0; c < channels; ++c)
        sources[c] = main.channels[c] + pos;

    auto meter = makeMeter<channels, weighted, true> (mainWeighting, mainDetector, peakFollower, sources);
    AheadMeter<decltype (meter)> ahead (meter, length, 0, aheadLevels.meanSquare, aheadLevels.envelope);
    ahead.finish (ahead.start());
}

template <std::size_t channels, bool weighted>
void RiderEngine::limitMeasuringAhead (ChannelList main, ChannelList limited, std::size_t pos, std::size_t n,
                                       std::size_t aheadLength) noexcept
{
    const float* sources[channels];

    for (std::size_t c = 0; c < channels; ++c)
        sources[c] = main.channels[c] + pos + n;

    auto meter = makeMeter<channels, weighted, true> (mainWeighting, mainDetector, peakFollower, sources);
    AheadMeter<decltype (meter)> ahead (meter, aheadLength, std::min (n, aheadLength), aheadLevels.meanSquare, aheadLevels.envelope);
    peakLimiter.process (limited, n, ahead);
}

void RiderEngine::measureOneByOne (ChannelList main, std::size_t pos, std::size_t n) noexcept
{
    const auto weighted = settings.kWeighting;

    for (std::size_t c = 0; c < main.count; ++c)
    {
        auto* x = main.channels[c] + pos;
        copyFinite (x, x, n);
        peakFollower.process (c, x, n);

        if (weighted)
        {
            auto* copy = mainScratch[c].data();
            std::copy (x, x + n, copy);
            mainWeighting.process (c, copy, n);
            mainDetector.process (c, copy, n);
        }
        else
        {
            mainDetector.process (c, x, n);
        }
    }
}

void RiderEngine::processChunk (ChannelList main, ChannelList sidechain, std::size_t pos, std::size_t n, std::size_t ahead) noexcept
{
    const auto weighted = settings.kWeighting;

    if (sidechainChannels == 1)
        weighted ? measureSidechain<1, true> (sidechain, pos, n) : measureSidechain<1, false> (sidechain, pos, n);
    else if (sidechainChannels == 2)
        weighted ? measureSidechain<2, true> (sidechain, pos, n) : measureSidechain<2, false> (sidechain, pos, n);

    // One or two main channels have been cleaned and measured ahead; more are measured here.
    if (! measuredAhead)
        measureOneByOne (main, pos, n);

    fillRamps (n);
    colour (main, pos, n);
    limitAndMeasureAhead (main, pos, n, ahead);
}

// Every channel starts its ramps from the same values, so each ramp is worked out once.
void RiderEngine::fillRamps (std::size_t n) noexcept
{
    auto g = linearGain, m = bloomMix, o = outputGain;
    const auto gStep = linearGainStep, mStep = bloomMixStep, oStep = outputGainStep;

    // Filled four at a time so that the loops below read whole stored vectors.
    std::size_t i = 0;

    for (; i + 4 <= n; i += 4)
    {
        float gs[4], ms[4], os[4];

        for (std::size_t k = 0; k < 4; ++k)
        {
            gs[k] = g;
            ms[k] = m;
            os[k] = o;
            g += gStep;
            m += mStep;
            o += oStep;
        }

        std::copy (gs, gs + 4, gainRamp.data() + i);
        std::copy (ms, ms + 4, mixRamp.data() + i);
        std::copy (os, os + 4, outputRamp.data() + i);
    }

    for (; i < n; ++i)
    {
        gainRamp[i] = g;
        mixRamp[i] = m;
        outputRamp[i] = o;
        g += gStep;
        m += mStep;
        o += oStep;
    }

    linearGain = g;
    bloomMix = m;
    outputGain = o;
}

void RiderEngine::colour (ChannelList main, std::size_t pos, std::size_t n) noexcept
{
    if (main.count == 2 && (bloomActive || gridActive))
        colourPair (main, pos, n);
    else
        colourOneByOne (main, pos, n);
}

// Limits the chunk, measures the next one inside the same loop, and keeps the output peak.
void RiderEngine::limitAndMeasureAhead (ChannelList main, std::size_t pos, std::size_t n, std::size_t ahead) noexcept
{
    const auto weighted = settings.kWeighting;
    const auto limited = std::min (channelPointers.size(), main.count);
    const ChannelList limitedList { channelPointers.data(), limited };

    if (main.count == 2)
        weighted ? limitMeasuringAhead<2, true> (main, limitedList, pos, n, ahead)
                 : limitMeasuringAhead<2, false> (main, limitedList, pos, n, ahead);
    else if (main.count == 1)
        weighted ? limitMeasuringAhead<1, true> (main, limitedList, pos, n, ahead)
                 : limitMeasuringAhead<1, false> (main, limitedList, pos, n, ahead);
    else
        peakLimiter.process (limitedList, n);

    // Four running maxima instead of one chain; the samples are finite, so the order of
    // taking maxima does not change the result. The limiter has just stored these samples, while
    // limiting one by one, so they are read back one by one: a wider load would wait for the stores.
    float peaks[4] = { outputPeak, 0.0f, 0.0f, 0.0f };

    for (std::size_t c = 0; c < limited; ++c)
    {
        const auto* x = channelPointers[c];
        std::size_t i = 0;

        for (; i + 4 <= n; i += 4)
            for (std::size_t k = 0; k < 4; ++k)
                peaks[k] = std::max (peaks[k], std::abs (x[i + k]));

        for (; i < n; ++i)
            peaks[0] = std::max (peaks[0], std::abs (x[i]));
    }

    outputPeak = std::max (std::max (peaks[0], peaks[1]), std::max (peaks[2], peaks[3]));
}

void RiderEngine::colourOneByOne (ChannelList main, std::size_t pos, std::size_t n) noexcept
{
    const auto* gains = gainRamp.data();
    const auto* mixes = mixRamp.data();
    const auto* outputs = outputRamp.data();

    for (std::size_t c = 0; c < main.count; ++c)
    {
        auto* x = main.channels[c] + pos;
        lookaheadDelay.process (c, x, n);

        if (! bloomActive && ! gridActive)
        {
            // No stage between the two gains: both in one pass, multiplied in the same order.
            for (std::size_t i = 0; i < n; ++i)
                x[i] = outputs[i] * (gains[i] * x[i]);
        }
        else
        {
            if (bloomActive)
            {
                for (std::size_t i = 0; i < n; ++i)
                    x[i] = bloomStage.processSample (c, gains[i] * x[i], mixes[i]);
            }
            else
            {
                for (std::size_t i = 0; i < n; ++i)
                    x[i] = gains[i] * x[i];
            }

            if (gridActive)
                gridStage.process (c, x, n);

            for (std::size_t i = 0; i < n; ++i)
                x[i] = outputs[i] * x[i];
        }

        channelPointers[c] = x;
    }
}

void RiderEngine::colourPair (ChannelList main, std::size_t pos, std::size_t n) noexcept
{
    float* const pair[] = { main.channels[0] + pos, main.channels[1] + pos };

    for (std::size_t c = 0; c < 2; ++c)
    {
        lookaheadDelay.process (c, pair[c], n);
        channelPointers[c] = pair[c];
    }

#if GAINSTEER_PAIR_SSE2
    // Both stages in one pass over both channels, so that their recursions overlap.
    const Ramps ramps { gainRamp.data(), mixRamp.data(), outputRamp.data() };

    if (bloomActive && gridActive)
        colourPairRun<allSteps> (pair[0], pair[1], n, ramps);
    else if (bloomActive)
        colourPairRun<allSteps & ~gridStep> (pair[0], pair[1], n, ramps);
    else
        colourPairRun<allSteps & ~bloomStep> (pair[0], pair[1], n, ramps);
#else
    const auto* gains = gainRamp.data();
    const auto* outputs = outputRamp.data();

    for (auto* x : pair)
        for (std::size_t i = 0; i < n; ++i)
            x[i] = gains[i] * x[i];

    if (bloomActive)
        bloomStage.processPair (pair[0], pair[1], mixRamp.data(), n);

    if (gridActive)
        gridStage.processPair (pair[0], pair[1], n);

    for (auto* x : pair)
        for (std::size_t i = 0; i < n; ++i)
            x[i] = outputs[i] * x[i];
#endif
}

#if GAINSTEER_PAIR_SSE2
template <int steps>
void RiderEngine::colourPairRun (float* left, float* right, std::size_t n, const Ramps& ramps) noexcept
{
    // Every step per lane is the float or double operation colourOneByOne takes.
    constexpr auto gain = (steps & gainStep) != 0, bloom = (steps & bloomStep) != 0;
    constexpr auto grid = (steps & gridStep) != 0, output = (steps & outputStep) != 0;
    BloomStage::Pair bloomPair (bloomStage);
    GridStage::Pair gridPair (gridStage);
    const auto *gains = ramps.gains, *mixes = ramps.mixes, *outputs = ramps.outputs;

    for (std::size_t i = 0; i < n; ++i)
    {
        auto samples = _mm_setr_ps (left[i], right[i], 0.0f, 0.0f);

        if constexpr (gain)
            samples = _mm_mul_ps (_mm_set1_ps (gains[i]), samples);

        auto x = _mm_cvtps_pd (samples);

        if constexpr (bloom)
            x = bloomPair.step (x, mixes[i]);

        if constexpr (grid)
            x = gridPair.step (x);

        samples = _mm_cvtpd_ps (x);

        if constexpr (output)
            samples = _mm_mul_ps (_mm_set1_ps (outputs[i]), samples);

        BiquadPair::storeSamples (samples, left, right, i);
    }

    if constexpr (bloom)
        bloomPair.finish();

    if constexpr (grid)
        gridPair.finish();
}
#endif

void RiderEngine::updateControl (std::size_t mainChannels) noexcept
{
    const auto inputDb = loudestDb (mainChannels, [this] (std::size_t c)
    {
        return measuredAhead ? LevelDetector::levelDb (aheadLevels.meanSquare[c]) : mainDetector.getLevelDb (c);
    });

    sidechainDb = loudestDb (sidechainChannels, [this] (std::size_t c) { return sideDetector.getLevelDb (c); });

    // Peak levels only matter to a boost under the ceiling cap, so they are read only then.
    const auto params = decide (inputDb, [this, mainChannels]
    {
        return loudestDb (mainChannels, [this] (std::size_t c)
        {
            return measuredAhead ? PeakFollower::levelDb (aheadLevels.envelope[c]) : peakFollower.getLevelDb (c);
        });
    });

    const auto outputPeakDb = outputPeak > 1e-6f ? 20.0f * std::log10 (outputPeak) : emptyLevelDb;
    const auto reduction = peakLimiter.takeMaxReductionDb();
    outputPeak = 0.0f;

    if (meterRecordCount < meterRecords.size())
    {
        auto& record = meterRecords[meterRecordCount++];
        record.inputDb = inputDb;
        record.gainDb = currentGainDb;
        record.targetDb = GainComputer::effectiveTarget (sidechainDb, params);
        record.outputPeakDb = outputPeakDb;
        record.limiterReductionDb = reduction;
    }

    stepColourAndOutput();

    if (gridActive)
        gridStage.setAmount (gridAmount);
}

// The gain decision of a control step from the levels before it: the gain computer, the cap
// under the ceiling, the smoother and the learner; the step's gain ramp starts here.
template <class PeakLevel>
GainComputerParams RiderEngine::decide (float inputDb, PeakLevel peakLevelDb) noexcept
{
    GainComputerParams params;
    params.target = settings.target;
    params.rangeUp = settings.rangeUp;
    params.rangeDown = settings.rangeDown;
    params.tolerance = settings.tolerance;
    params.idleThreshold = settings.idleThreshold;
    params.idleReturn = settings.idleReturn;
    params.musicSensitivity = settings.musicSensitivity;
    params.musicCalibration = settings.musicCalibration;
    params.sidechainActive = settings.sidechainActive && sidechainChannels > 0;

    float desired = 0.0f;

    if (settings.bypass)
        desired = 0.0f;
    else if (settings.readMode)
        desired = settings.ride;
    else
        desired = gainComputer.computeDesiredGain (inputDb, sidechainDb, currentGainDb, gainSmoother.getSlewedDb(), params, controlStep);

    // The cap leaves anything but a boost alone (a value that is not a number counts as a boost).
    if (settings.limiter && ! settings.bypass && ! settings.readMode && ! (desired <= 0.0f))
        desired = capBoostToCeiling (desired, peakLevelDb(), settings.ceiling, settings.outputTrim);

    currentGainDb = gainSmoother.process (desired, settings.speed, controlStep);
    targetLearner.accumulate (inputDb, inputDb > GainComputer::leaveIdleThreshold (settings.idleThreshold), controlStep);

    samplesToNextStep = controlStep;
    linearGainStep = (riderGainConversion (currentGainDb) - linearGain) * rampPerSample;
    return params;
}

// The colour amounts and the output trim glide towards their settings, one step per control step.
void RiderEngine::stepColourAndOutput() noexcept
{
    const auto bloomGoal = settings.bypass ? 0.0f : settings.bloom;
    const auto gridGoal = settings.bypass ? 0.0f : settings.grid;
    const auto k = static_cast<float> (stepSmoothing);
    bloomAmount += (bloomGoal - bloomAmount) * k;
    gridAmount += (gridGoal - gridAmount) * k;

    if (bloomAmount < amountOff && bloomGoal < amountOff)
        bloomAmount = 0.0f;

    if (gridAmount < amountOff && gridGoal < amountOff)
        gridAmount = 0.0f;

    bloomMixStep = (bloomAmount * largestBloomMix * percent - bloomMix) * rampPerSample;
    bloomActive = bloomAmount > 0.0f || bloomGoal > 0.0f;
    gridActive = gridAmount > 0.0f;

    const auto outputGoal = settings.bypass ? 1.0f : outputGainConversion (settings.outputTrim);
    outputGainTarget += (outputGoal - outputGainTarget) * k;

    if (std::abs (outputGoal - outputGainTarget) < 1e-5f)
        outputGainTarget = outputGoal;

    outputGainStep = (outputGainTarget - outputGain) * rampPerSample;
}

bool RiderEngine::prepareStages (std::size_t sidechainChannelCount, StageData& data)
{
    if (numChannels < 1 || numChannels > 2 || meterRecords.empty())
        return false;

    // A block holds at most as many steps, and one chunk more, as it has meter records room for.
    sidechainChannels = std::min (sidechainChannelCount, std::size_t { 2 });
    data.steps.assign (meterRecords.size(), StepLevels {});
    data.chunks.assign (meterRecords.size() + 1, ChunkPlan {});

    for (auto& band : data.band)
        band.assign (mainScratch.front().size(), 0.0f);

    data.numSteps = data.numChunks = 0;
    return true;
}

void RiderEngine::processStage (int stage, ChannelList main, ChannelList sidechain, std::size_t numSamples, StageData& data) noexcept
{
    main.count = std::min (main.count, mainScratch.size());
    sidechain.count = std::min (sidechain.count, sidechainChannels);

    if (numSamples == 0 || meterRecords.empty())
        return;

    if (stage == 0)
        measureStage (main, sidechain, numSamples, data);
    else if (stage == 1)
        gainStage (main, numSamples, data);
    else if (stage < numStages - 1)
        colourStage (stage, main, data);
    else
        peakLimiter.process ({ main.channels, std::min (main.count, channelPointers.size()) }, numSamples);
}

void RiderEngine::measureStage (ChannelList main, ChannelList sidechain, std::size_t n, StageData& data) noexcept
{
    for (std::size_t c = 0; c < main.count; ++c)
        copyFinite (main.channels[c], main.channels[c], n);

    const auto weighted = settings.kWeighting;

    if (sidechain.count == 1)
        weighted ? measureSidechainStepByStep<1, true> (sidechain, n, data) : measureSidechainStepByStep<1, false> (sidechain, n, data);
    else if (sidechain.count == 2)
        weighted ? measureSidechainStepByStep<2, true> (sidechain, n, data) : measureSidechainStepByStep<2, false> (sidechain, n, data);

    if (main.count == 2)
        weighted ? measureStepByStep<2, true> (main, n, data) : measureStepByStep<2, false> (main, n, data);
    else
        weighted ? measureStepByStep<1, true> (main, n, data) : measureStepByStep<1, false> (main, n, data);
}

// The main channels in one run of the fused meter, its levels saved wherever a step falls.
template <std::size_t channels, bool weighted>
void RiderEngine::measureStepByStep (ChannelList main, std::size_t n, StageData& data) noexcept
{
    const float* sources[channels];

    for (std::size_t c = 0; c < channels; ++c)
        sources[c] = main.channels[c];

    auto meter = makeMeter<channels, weighted, true> (mainWeighting, mainDetector, peakFollower, sources);
    auto state = meter.start();
    auto toNextStep = measuredToNextStep;
    data.numSteps = 0;

    for (std::size_t pos = 0; pos < n;)
    {
        if (toNextStep == 0)
        {
            auto& levels = data.steps[data.numSteps++];
            meter.save (state, levels.meanSquare, levels.envelope);
            toNextStep = controlStep;
        }

        const auto end = pos + std::min (toNextStep, n - pos);

        for (auto i = pos; i < end; ++i)
            state = meter.step (i, state);

        toNextStep -= end - pos;
        pos = end;
    }

    meter.finish (state);
    measuredToNextStep = toNextStep;
}

template <std::size_t channels, bool weighted>
void RiderEngine::measureSidechainStepByStep (ChannelList sidechain, std::size_t n, StageData& data) noexcept
{
    auto toNextStep = measuredToNextStep;
    std::size_t step = 0;

    for (std::size_t pos = 0; pos < n;)
    {
        if (toNextStep == 0)
        {
            data.steps[step++].sidechainDb = loudestDb (channels, [this] (std::size_t c) { return sideDetector.getLevelDb (c); });
            toNextStep = controlStep;
        }

        const auto length = std::min (toNextStep, n - pos);
        measureSidechain<channels, weighted> (sidechain, pos, length);
        toNextStep -= length;
        pos += length;
    }
}

void RiderEngine::gainStage (ChannelList main, std::size_t n, StageData& data) noexcept
{
    std::size_t step = 0;
    data.numChunks = 0;

    for (std::size_t pos = 0; pos < n;)
    {
        if (samplesToNextStep == 0)
        {
            const auto& levels = data.steps[step++];
            const auto inputDb = loudestDb (main.count, [&levels] (std::size_t c) { return LevelDetector::levelDb (levels.meanSquare[c]); });
            sidechainDb = sidechainChannels > 0 ? levels.sidechainDb : emptyLevelDb;

            decide (inputDb, [&levels, &main]
            {
                return loudestDb (main.count, [&levels] (std::size_t c) { return PeakFollower::levelDb (levels.envelope[c]); });
            });

            stepColourAndOutput();
        }

        const auto length = std::min (samplesToNextStep, n - pos);
        data.chunks[data.numChunks++] = { length, bloomMix, bloomMixStep, gridAmount, outputGain, outputGainStep,
                                          bloomActive, gridActive };
        fillRamps (length);

        for (std::size_t c = 0; c < main.count; ++c)
        {
            auto* x = main.channels[c] + pos;
            lookaheadDelay.process (c, x, length);

            for (std::size_t i = 0; i < length; ++i)
                x[i] = gainRamp[i] * x[i];
        }

        samplesToNextStep -= length;
        pos += length;
    }
}

namespace
{
// A ramp as the gain stage fills it: one addition per sample from the chunk's start.
void fillRamp (float* ramp, float start, float step, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
    {
        ramp[i] = start;
        start += step;
    }
}
} // namespace

// Bloom's band, Bloom's harmonic, or Grid and the output trim (stages 2, 3 and 4), chunk by chunk
// with the settings the gain stage left for them.
void RiderEngine::colourStage (int stage, ChannelList main, StageData& data) noexcept
{
    float ramp[controlStep];
    std::size_t pos = 0;

    for (std::size_t k = 0; k < data.numChunks; ++k)
    {
        const auto& chunk = data.chunks[k];
        const auto n = chunk.length;

        if (stage == 2 && chunk.bloomActive)
        {
            bloomBand (main, pos, n, data);
        }
        else if (stage == 3 && chunk.bloomActive)
        {
            fillRamp (ramp, chunk.bloomMix, chunk.bloomMixStep, n);
            bloomShape (main, pos, n, data, ramp);
        }
        else if (stage == 4)
        {
            fillRamp (ramp, chunk.outputGain, chunk.outputGainStep, n);

            // The design depends on the amount alone, so designing it again for the same amount changes nothing.
            if (chunk.gridActive)
                gridStage.setAmount (chunk.gridAmount);

            gridAndOutput (main, pos, n, chunk.gridActive, ramp);
        }

        pos += n;
    }
}

void RiderEngine::bloomBand (ChannelList main, std::size_t pos, std::size_t n, StageData& data) noexcept
{
#if GAINSTEER_PAIR_SSE2
    if (main.count == 2)
    {
        BloomStage::BandPair band (bloomStage);

        for (std::size_t i = pos; i < pos + n; ++i)
            BiquadPair::storeSamples (_mm_cvtpd_ps (band.step (BiquadPair::loadSamples (main.channels[0], main.channels[1], i))),
                                      data.band[0].data(), data.band[1].data(), i);

        band.finish();
        return;
    }
#endif

    for (std::size_t c = 0; c < main.count; ++c)
        for (std::size_t i = pos; i < pos + n; ++i)
            data.band[c][i] = bloomStage.bandSample (c, main.channels[c][i]);
}

void RiderEngine::bloomShape (ChannelList main, std::size_t pos, std::size_t n, const StageData& data, const float* mixes) noexcept
{
#if GAINSTEER_PAIR_SSE2
    if (main.count == 2)
    {
        BloomStage::ShapePair shape (bloomStage);
        auto* left = main.channels[0] + pos;
        auto* right = main.channels[1] + pos;
        const auto* bandLeft = data.band[0].data() + pos;
        const auto* bandRight = data.band[1].data() + pos;

        for (std::size_t i = 0; i < n; ++i)
        {
            const auto y = shape.step (BiquadPair::loadSamples (left, right, i), BiquadPair::loadSamples (bandLeft, bandRight, i), mixes[i]);
            BiquadPair::storeSamples (_mm_cvtpd_ps (y), left, right, i);
        }

        shape.finish();
        return;
    }
#endif

    for (std::size_t c = 0; c < main.count; ++c)
    {
        auto* x = main.channels[c] + pos;
        const auto* band = data.band[c].data() + pos;

        for (std::size_t i = 0; i < n; ++i)
            x[i] = bloomStage.shapeSample (c, x[i], band[i], mixes[i]);
    }
}

void RiderEngine::gridAndOutput (ChannelList main, std::size_t pos, std::size_t n, bool grid, const float* outputs) noexcept
{
#if GAINSTEER_PAIR_SSE2
    if (main.count == 2 && grid)
    {
        colourPairRun<gridStep | outputStep> (main.channels[0] + pos, main.channels[1] + pos, n, { nullptr, nullptr, outputs });
        return;
    }
#endif

    for (std::size_t c = 0; c < main.count; ++c)
    {
        auto* x = main.channels[c] + pos;

        if (grid)
            gridStage.process (c, x, n);

        for (std::size_t i = 0; i < n; ++i)
            x[i] = outputs[i] * x[i];
    }
}
