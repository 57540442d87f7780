#include "RiderEngine.h"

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

    for (const auto& [name, field] : riderSettingsNumbers)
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
    maximumBlock = block;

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

    // A block holds at most one step more than its whole steps, and one record for each.
    meterRecords.assign (block / controlStep + 2, MeterRecord {});
    meterRecordCount = 0;
    channelPointers.assign (channels, nullptr);
    piecePointers.assign (channels, nullptr);
    sizeStageData (liveData);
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

void RiderEngine::sizeStageData (StageData& data) const
{
    // Room for as many steps as a block has records, and one chunk more.
    const auto steps = meterRecords.size();
    data.meanSquares.assign (steps * numChannels, 0.0);
    data.envelopes.assign (steps * numChannels, 0.0);
    data.sidechainDb.assign (steps, emptyLevelDb);
    data.chunks.assign (steps + 1, ChunkPlan {});
    data.band.assign (numChannels, std::vector<float> (std::max (maximumBlock, controlStep), 0.0f));
    data.numSteps = data.numChunks = 0;
}

void RiderEngine::process (ChannelList main, ChannelList sidechain, std::size_t numSamples) noexcept
{
    // Before the first prepare the blocks have no buffers: a call then changes nothing. Channels
    // beyond what was prepared have no state; they are left alone.
    const auto prepared = ! meterRecords.empty();
    main.count = std::min (main.count, numChannels);
    sidechainChannels = prepared ? std::min (sidechain.count, std::size_t { 2 }) : 0;
    sidechain.count = sidechainChannels;
    meterRecordCount = 0;

    if (numSamples == 0 || ! prepared)
        return;

    if (numSamples <= maximumBlock)
    {
        processStages (main, sidechain, numSamples);
        return;
    }

    // A block longer than prepared goes through in pieces the stages' data has room for.
    for (std::size_t pos = 0; pos < numSamples; pos += maximumBlock)
    {
        for (std::size_t c = 0; c < main.count; ++c)
            piecePointers[c] = main.channels[c] + pos;

        for (std::size_t c = 0; c < sidechain.count; ++c)
            sidechainPiecePointers[c] = sidechain.channels[c] + pos;

        processStages ({ piecePointers.data(), main.count }, { sidechainPiecePointers, sidechain.count },
                       std::min (maximumBlock, numSamples - pos));
    }
}

// Every stage in turn on one block, with the meter records only process makes.
void RiderEngine::processStages (ChannelList main, ChannelList sidechain, std::size_t n) noexcept
{
    const RecordRoom records { meterRecords.data() + meterRecordCount, meterRecords.size() - meterRecordCount };

    measureStage (main, sidechain, n, liveData);
    gainStage (main, n, liveData, records);
    bloomBandStage (main, liveData);
    bloomHarmonicStage (main, liveData);
    gridAndTrimStage (main, liveData);
    limiterStage (main, n, liveData, records);

    meterRecordCount += std::min (liveData.numSteps, records.room);
}

bool RiderEngine::prepareStages (std::size_t sidechainChannelCount, StageData& data)
{
    if (numChannels < 1 || numChannels > 2 || meterRecords.empty())
        return false;

    sidechainChannels = std::min (sidechainChannelCount, std::size_t { 2 });
    sizeStageData (data);
    return true;
}

void RiderEngine::processStage (Stage stage, ChannelList main, ChannelList sidechain, std::size_t numSamples, StageData& data) noexcept
{
    main.count = std::min (main.count, numChannels);
    sidechain.count = std::min (sidechain.count, sidechainChannels);

    if (numSamples == 0 || meterRecords.empty())
        return;

    switch (stage)
    {
        case Stage::measure:       measureStage (main, sidechain, numSamples, data); break;
        case Stage::gain:          gainStage (main, numSamples, data, {}); break;
        case Stage::bloomBand:     bloomBandStage (main, data); break;
        case Stage::bloomHarmonic: bloomHarmonicStage (main, data); break;
        case Stage::gridAndTrim:   gridAndTrimStage (main, data); break;
        case Stage::limiter:       limiterStage (main, numSamples, data, {}); break;
    }
}

namespace
{
// How many control steps fall in a run of n samples whose next step is `toNextStep` in.
std::size_t stepsWithin (std::size_t toNextStep, std::size_t n) noexcept
{
    return toNextStep >= n && toNextStep > 0 ? 0 : (n - 1 - toNextStep) / RiderEngine::controlStep + 1;
}
} // namespace

void RiderEngine::measureStage (ChannelList main, ChannelList sidechain, std::size_t n, StageData& data) noexcept
{
    for (std::size_t c = 0; c < main.count; ++c)
        copyFinite (main.channels[c], main.channels[c], n);

    const auto toNextStep = measuredToNextStep;
    data.numSteps = stepsWithin (toNextStep, n);
    measuredToNextStep = toNextStep + data.numSteps * controlStep - n;

    if (sidechain.count > 0)
        measureSidechain (sidechain, n, toNextStep, data);

    // In pairs where there are two, whose recursions share a register.
    for (std::size_t c = 0; c < main.count; c += 2)
        measureMain (main, c, n, toNextStep, data);
}

namespace
{
// One meter through a run of n samples, its state handed to `save` wherever a step falls.
template <class Meter, class Save>
void runMeter (Meter& meter, std::size_t n, std::size_t toNextStep, Save&& save) noexcept
{
    auto state = meter.start();
    std::size_t step = 0;

    for (std::size_t pos = 0; pos < n;)
    {
        if (toNextStep == 0)
        {
            save (step++, state);
            toNextStep = RiderEngine::controlStep;
        }

        const auto end = pos + std::min (toNextStep, n - pos);

        for (auto i = pos; i < end; ++i)
            state = meter.step (i, state);

        toNextStep -= end - pos;
        pos = end;
    }

    meter.finish (state);
}
} // namespace

// The fused meter for one or two channels, weighted or not, handed to `body`.
template <bool withPeaks, class Body>
void RiderEngine::withMeter (KWeightingFilter& weighting, LevelDetector& detector, std::size_t first,
                             const float* const* sources, std::size_t channels, Body&& body) noexcept
{
    if (channels == 2)
    {
        if (settings.kWeighting)
            body (makeMeter<2, true, withPeaks> (weighting, detector, peakFollower, first, sources));
        else
            body (makeMeter<2, false, withPeaks> (weighting, detector, peakFollower, first, sources));
    }
    else
    {
        if (settings.kWeighting)
            body (makeMeter<1, true, withPeaks> (weighting, detector, peakFollower, first, sources));
        else
            body (makeMeter<1, false, withPeaks> (weighting, detector, peakFollower, first, sources));
    }
}

void RiderEngine::measureMain (ChannelList main, std::size_t first, std::size_t n, std::size_t toNextStep, StageData& data) noexcept
{
    const auto channels = std::min<std::size_t> (main.count - first, 2);
    auto* meanSquares = data.meanSquares.data() + first;
    auto* envelopes = data.envelopes.data() + first;
    const auto stride = numChannels;

    withMeter<true> (mainWeighting, mainDetector, first, main.channels + first, channels, [&] (auto meter)
    {
        runMeter (meter, n, toNextStep, [&] (std::size_t step, const auto& state)
        {
            meter.save (state, meanSquares + step * stride, envelopes + step * stride);
        });
    });
}

void RiderEngine::measureSidechain (ChannelList sidechain, std::size_t n, std::size_t toNextStep, StageData& data) noexcept
{
    withMeter<false> (sideWeighting, sideDetector, 0, sidechain.channels, sidechain.count, [&] (auto meter)
    {
        runMeter (meter, n, toNextStep, [&] (std::size_t step, const auto& state)
        {
            double meanSquares[2], envelopes[2];
            meter.save (state, meanSquares, envelopes);
            data.sidechainDb[step] = loudestDb (sidechain.count, [&] (std::size_t c) { return LevelDetector::levelDb (meanSquares[c]); });
        });
    });
}

void RiderEngine::gainStage (ChannelList main, std::size_t n, StageData& data, RecordRoom records) noexcept
{
    std::size_t step = 0;
    data.numChunks = 0;

    for (std::size_t pos = 0; pos < n;)
    {
        const auto startsStep = samplesToNextStep == 0;

        if (startsStep)
            takeDecision (main.count, data, step++, records);

        const auto length = std::min (samplesToNextStep, n - pos);
        data.chunks[data.numChunks++] = { length, bloomMix, bloomMixStep, gridAmount, outputGain, outputGainStep,
                                          bloomActive, gridActive, startsStep };
        fillRamps (length);
        applyGain (main, pos, length);
        samplesToNextStep -= length;
        pos += length;
    }
}

// A control step: the gain decision from the levels the measuring stage saved for it, its
// meter record as far as it is known before the limiter, and the colour and output glides.
void RiderEngine::takeDecision (std::size_t channels, const StageData& data, std::size_t step, RecordRoom records) noexcept
{
    const auto* meanSquares = data.meanSquares.data() + step * numChannels;
    const auto* envelopes = data.envelopes.data() + step * numChannels;
    const auto inputDb = loudestDb (channels, [meanSquares] (std::size_t c) { return LevelDetector::levelDb (meanSquares[c]); });
    sidechainDb = sidechainChannels > 0 ? data.sidechainDb[step] : emptyLevelDb;

    // Peak levels only matter to a boost under the ceiling cap, so they are read only then.
    const auto params = decide (inputDb, [channels, envelopes]
    {
        return loudestDb (channels, [envelopes] (std::size_t c) { return PeakFollower::levelDb (envelopes[c]); });
    });

    if (step < records.room)
    {
        auto& record = records.records[step];
        record.inputDb = inputDb;
        record.gainDb = currentGainDb;
        record.targetDb = GainComputer::effectiveTarget (sidechainDb, params);
    }

    stepColourAndOutput();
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

// The chunk's gain ramp; the Bloom mix and the output gain move on by the same additions, which
// the later stages repeat from the chunk's start.
void RiderEngine::fillRamps (std::size_t n) noexcept
{
    auto g = linearGain, m = bloomMix, o = outputGain;

    for (std::size_t i = 0; i < n; ++i)
    {
        gainRamp[i] = g;
        g += linearGainStep;
        m += bloomMixStep;
        o += outputGainStep;
    }

    linearGain = g;
    bloomMix = m;
    outputGain = o;
}

void RiderEngine::applyGain (ChannelList main, std::size_t pos, std::size_t n) noexcept
{
    for (std::size_t c = 0; c < main.count; ++c)
    {
        auto* x = main.channels[c] + pos;
        lookaheadDelay.process (c, x, n);

        for (std::size_t i = 0; i < n; ++i)
            x[i] = gainRamp[i] * x[i];
    }
}

namespace
{
// A ramp as the gain stage moves it on: one addition per sample from the chunk's start.
void fillRamp (float* ramp, float start, float step, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
    {
        ramp[i] = start;
        start += step;
    }
}

// Each chunk the gain stage planned for the block, with where it starts.
template <class Body>
void forEachChunk (const RiderEngine::StageData& data, Body&& body) noexcept
{
    std::size_t pos = 0;

    for (std::size_t k = 0; k < data.numChunks; ++k)
    {
        body (data.chunks[k], pos);
        pos += data.chunks[k].length;
    }
}
} // namespace

// The colour stages go chunk by chunk with the settings the gain stage left for them.
void RiderEngine::bloomBandStage (ChannelList main, StageData& data) noexcept
{
    forEachChunk (data, [&] (const ChunkPlan& chunk, std::size_t pos)
    {
        if (chunk.bloomActive)
            bloomBand (main, pos, chunk.length, data);
    });
}

void RiderEngine::bloomHarmonicStage (ChannelList main, const StageData& data) noexcept
{
    float mixes[controlStep];

    forEachChunk (data, [&] (const ChunkPlan& chunk, std::size_t pos)
    {
        if (chunk.bloomActive)
        {
            fillRamp (mixes, chunk.bloomMix, chunk.bloomMixStep, chunk.length);
            bloomShape (main, pos, chunk.length, data, mixes);
        }
    });
}

void RiderEngine::gridAndTrimStage (ChannelList main, const StageData& data) noexcept
{
    float outputs[controlStep];

    forEachChunk (data, [&] (const ChunkPlan& chunk, std::size_t pos)
    {
        fillRamp (outputs, chunk.outputGain, chunk.outputGainStep, chunk.length);

        // The design depends on the amount alone, so designing it again for the same amount changes nothing.
        if (chunk.gridActive)
            gridStage.setAmount (chunk.gridAmount);

        gridAndOutput (main, pos, chunk.length, chunk.gridActive, outputs);
    });
}

// A stereo pair goes through Bloom and Grid in one pass per stage, so that the two channels'
// recursions overlap.
void RiderEngine::bloomBand (ChannelList main, std::size_t pos, std::size_t n, StageData& data) noexcept
{
    if (main.count == 2)
    {
        bloomStage.bandPair (main.channels[0] + pos, main.channels[1] + pos, data.band[0].data() + pos, data.band[1].data() + pos, n);
        return;
    }

    for (std::size_t c = 0; c < main.count; ++c)
        for (std::size_t i = pos; i < pos + n; ++i)
            data.band[c][i] = bloomStage.bandSample (c, main.channels[c][i]);
}

void RiderEngine::bloomShape (ChannelList main, std::size_t pos, std::size_t n, const StageData& data, const float* mixes) noexcept
{
    if (main.count == 2)
    {
        bloomStage.shapePair (main.channels[0] + pos, main.channels[1] + pos, data.band[0].data() + pos,
                              data.band[1].data() + pos, mixes, n);
        return;
    }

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
    if (grid && main.count == 2)
        gridStage.processPair (main.channels[0] + pos, main.channels[1] + pos, n);
    else if (grid)
        for (std::size_t c = 0; c < main.count; ++c)
            gridStage.process (c, main.channels[c] + pos, n);

    for (std::size_t c = 0; c < main.count; ++c)
    {
        auto* x = main.channels[c] + pos;

        for (std::size_t i = 0; i < n; ++i)
            x[i] = outputs[i] * x[i];
    }
}

// In a file render the limiter takes the block whole. Live, it goes chunk by chunk, and where a
// control step was taken that step's record gets the output peak and the limiter's reduction
// since the step before, which may lie in the block before.
void RiderEngine::limiterStage (ChannelList main, std::size_t n, const StageData& data, RecordRoom records) noexcept
{
    if (records.records == nullptr)
    {
        peakLimiter.process (main, n);
        return;
    }

    std::size_t step = 0;

    forEachChunk (data, [&] (const ChunkPlan& chunk, std::size_t pos)
    {
        if (chunk.startsStep)
        {
            const auto outputPeakDb = outputPeak > 1e-6f ? 20.0f * std::log10 (outputPeak) : emptyLevelDb;
            const auto reduction = peakLimiter.takeMaxReductionDb();
            outputPeak = 0.0f;

            if (step < records.room)
            {
                records.records[step].outputPeakDb = outputPeakDb;
                records.records[step].limiterReductionDb = reduction;
            }

            ++step;
        }

        limitChunk (main, pos, chunk.length);
    });
}

// Limits a chunk and keeps the output peak.
void RiderEngine::limitChunk (ChannelList main, std::size_t pos, std::size_t n) noexcept
{
    for (std::size_t c = 0; c < main.count; ++c)
        channelPointers[c] = main.channels[c] + pos;

    peakLimiter.process ({ channelPointers.data(), main.count }, n);

    // Four running maxima instead of one chain; the samples are finite, so the order of
    // taking maxima does not change the result. The limiter has just stored these samples, while
    // limiting one by one, so they are read back one by one: a wider load would wait for the stores.
    float peaks[4] = { outputPeak, 0.0f, 0.0f, 0.0f };

    for (std::size_t c = 0; c < main.count; ++c)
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
