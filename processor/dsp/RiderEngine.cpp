#include "RiderEngine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace
{
constexpr float emptyLevelDb = -120.0f;
constexpr float rampPerSample = 0.03125f; // 1 / controlStep
constexpr double maximumLookaheadSeconds = 0.1;

// NaN and infinities become silence where they enter, so no filter or detector can latch them.
void copyFinite (const float* source, float* destination, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
    {
        const auto x = source[i];
        destination[i] = std::abs (x) <= FLT_MAX ? x : 0.0f;
    }
}

float decibelsToGain (float db) noexcept
{
    return std::pow (10.0f, db * 0.05f);
}
} // namespace

void RiderEngine::setParameters (const RiderSettings& newSettings) noexcept
{
    settings = newSettings;
    applySettings();
}

void RiderEngine::applySettings() noexcept
{
    mainDetector.setTimeMs (settings.detectorMs);
    sideDetector.setTimeMs (settings.detectorMs);

    const auto delay = static_cast<double> (settings.lookaheadMs) * 0.001 * sampleRate;
    // The delay clamps to its maximum anyway; this only keeps lround away from NaN and huge values.
    const auto bounded = delay > 0.0 ? std::min (delay, 1.0e12) : 0.0;
    lookaheadDelay.setDelaySamples (static_cast<std::uint64_t> (std::llround (bounded)));

    peakLimiter.setCeilingDb (settings.ceiling);
    peakLimiter.enabled = settings.limiter && ! settings.bypass;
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

    stepSmoothing = 1.0 - std::exp (-(static_cast<double> (controlStep) / fs) / 0.02);

    const auto scratchLength = std::max (block, controlStep);
    mainScratch.assign (channels, std::vector<float> (scratchLength, 0.0f));
    sideScratch.assign (2, std::vector<float> (scratchLength, 0.0f));
    channelPointers.assign (channels, nullptr);
    meterRecords.assign (block / controlStep + 2, MeterRecord {});
    meterRecordCount = 0;

    applySettings();

    mainWeighting.reset();
    mainDetector.reset();
    peakFollower.reset();
    sideWeighting.reset();
    sideDetector.reset();
    gainComputer.reset();
    gainSmoother.reset (0.0f);
    lookaheadDelay.reset();
    bloomStage.reset();
    gridStage.reset();
    peakLimiter.reset();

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

    for (std::size_t pos = 0; pos < numSamples;)
    {
        if (samplesToNextStep == 0)
            updateControl (main.count);

        const auto n = std::min (samplesToNextStep, numSamples - pos);
        processChunk (main, sidechain, pos, n);
        samplesToNextStep -= n;
        pos += n;
    }
}

namespace
{
float cleanSample (float x) noexcept
{
    return std::abs (x) <= FLT_MAX ? x : 0.0f;
}
} // namespace

// One or two channels measured in one pass, so that their filter and detector recursions
// overlap; the arithmetic per channel is exactly that of the blocks' own process calls.
template <std::size_t channels, bool weighted, bool isMain>
void RiderEngine::measureTogether (ChannelList list, std::size_t pos, std::size_t n) noexcept
{
    auto& weighting = isMain ? mainWeighting : sideWeighting;
    auto& detector = isMain ? mainDetector : sideDetector;
    const auto coefficient = detector.coefficient;
    const auto multiplier = peakFollower.releaseMultiplier;

    float* x[channels];
    KWeightingFilter::ChannelState filter[channels];
    double meanSquare[channels], envelope[channels];

    for (std::size_t c = 0; c < channels; ++c)
    {
        x[c] = list.channels[c] + pos;
        filter[c] = weighting.loadState (c);
        meanSquare[c] = detector.meanSquare[c];
        envelope[c] = isMain ? peakFollower.envelope[c] : 0.0;
    }

    for (std::size_t i = 0; i < n; ++i)
    {
        for (std::size_t c = 0; c < channels; ++c)
        {
            const auto sample = cleanSample (x[c][i]);

            if constexpr (isMain)
            {
                x[c][i] = sample;
                envelope[c] = PeakFollower::follow (envelope[c], sample, multiplier);
            }

            const auto heard = weighted ? weighting.processSample (filter[c], sample) : sample;
            meanSquare[c] = LevelDetector::accumulate (meanSquare[c], heard, coefficient);
        }
    }

    for (std::size_t c = 0; c < channels; ++c)
    {
        if constexpr (weighted)
            weighting.storeState (c, filter[c]);

        detector.meanSquare[c] = meanSquare[c];

        if constexpr (isMain)
            peakFollower.envelope[c] = envelope[c];
    }
}

void RiderEngine::measure (ChannelList main, ChannelList sidechain, std::size_t pos, std::size_t n) noexcept
{
    const auto weighted = settings.kWeighting;

    if (main.count == 1)
        weighted ? measureTogether<1, true, true> (main, pos, n) : measureTogether<1, false, true> (main, pos, n);
    else if (main.count == 2)
        weighted ? measureTogether<2, true, true> (main, pos, n) : measureTogether<2, false, true> (main, pos, n);
    else
    {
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

    // The sidechain is only read; cleaning happens on the way into the detector.
    if (sidechainChannels == 1)
        weighted ? measureTogether<1, true, false> (sidechain, pos, n) : measureTogether<1, false, false> (sidechain, pos, n);
    else if (sidechainChannels == 2)
        weighted ? measureTogether<2, true, false> (sidechain, pos, n) : measureTogether<2, false, false> (sidechain, pos, n);
}

void RiderEngine::processChunk (ChannelList main, ChannelList sidechain, std::size_t pos, std::size_t n) noexcept
{
    measure (main, sidechain, pos, n);

    // Every channel starts its ramps from the same values, so each ramp is worked out once.
    {
        auto g = linearGain, m = bloomMix, o = outputGain;

        for (std::size_t i = 0; i < n; ++i)
        {
            gainRamp[i] = g;
            mixRamp[i] = m;
            outputRamp[i] = o;
            g += linearGainStep;
            m += bloomMixStep;
            o += outputGainStep;
        }

        linearGain = g;
        bloomMix = m;
        outputGain = o;
    }

    const auto* gains = gainRamp.data();
    const auto* mixes = mixRamp.data();
    const auto* outputs = outputRamp.data();

    for (std::size_t c = 0; c < main.count; ++c)
    {
        auto* x = main.channels[c] + pos;
        lookaheadDelay.process (c, x, n);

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

        channelPointers[c] = x;
    }

    const auto limited = std::min (channelPointers.size(), main.count);
    peakLimiter.process ({ channelPointers.data(), limited }, n);

    // Four running maxima instead of one chain; the samples are finite, so the order of
    // taking maxima does not change the result.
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

void RiderEngine::updateControl (std::size_t mainChannels) noexcept
{
    auto inputDb = emptyLevelDb;
    auto peakDb = emptyLevelDb;

    for (std::size_t c = 0; c < mainChannels; ++c)
    {
        inputDb = std::max (inputDb, mainDetector.getLevelDb (c));
        peakDb = std::max (peakDb, peakFollower.getLevelDb (c));
    }

    sidechainDb = emptyLevelDb;

    for (std::size_t c = 0; c < sidechainChannels; ++c)
        sidechainDb = std::max (sidechainDb, sideDetector.getLevelDb (c));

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
        desired = gainComputer.computeDesiredGain (inputDb, sidechainDb, currentGainDb, params, controlStep);

    if (settings.limiter && ! settings.bypass && ! settings.readMode)
        desired = capBoostToCeiling (desired, peakDb, settings.ceiling, settings.outputTrim);

    currentGainDb = gainSmoother.process (desired, settings.speed, controlStep);

    targetLearner.accumulate (inputDb, inputDb > settings.idleThreshold + 3.0f, controlStep);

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

    samplesToNextStep = controlStep;
    linearGainStep = (decibelsToGain (currentGainDb) - linearGain) * rampPerSample;

    const auto bloomGoal = settings.bypass ? 0.0f : settings.bloom;
    const auto gridGoal = settings.bypass ? 0.0f : settings.grid;
    const auto k = static_cast<float> (stepSmoothing);
    bloomAmount += (bloomGoal - bloomAmount) * k;
    gridAmount += (gridGoal - gridAmount) * k;

    if (bloomAmount < 0.001f && bloomGoal < 0.001f)
        bloomAmount = 0.0f;

    if (gridAmount < 0.001f && gridGoal < 0.001f)
        gridAmount = 0.0f;

    bloomMixStep = (bloomAmount * 0.25f * 0.01f - bloomMix) * rampPerSample;
    bloomActive = bloomAmount > 0.0f || bloomGoal > 0.0f;
    gridActive = gridAmount > 0.0f;

    if (gridActive)
        gridStage.setAmount (gridAmount);

    const auto outputGoal = settings.bypass ? 1.0f : decibelsToGain (settings.outputTrim);
    outputGainTarget += (outputGoal - outputGainTarget) * k;

    if (std::abs (outputGoal - outputGainTarget) < 1e-5f)
        outputGainTarget = outputGoal;

    outputGainStep = (outputGainTarget - outputGain) * rampPerSample;
}
