#pragma once

#include "BloomStage.h"
#include "ChannelList.h"
#include "GainComputer.h"
#include "GainSmoother.h"
#include "GridStage.h"
#include "KWeightingFilter.h"
#include "LevelDetector.h"
#include "LookaheadDelay.h"
#include "MeterRecord.h"
#include "PeakFollower.h"
#include "PeakLimiter.h"
#include "RiderSettings.h"
#include "TargetLearner.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The rider's whole signal path: detection, gain decision and smoothing, lookahead, colour
// stages, output trim and peak limiter, in place on the main bus. Decisions are taken every
// 32 samples on a grid that runs through the stream regardless of how it is cut into blocks.
class RiderEngine
{
public:
    static constexpr std::size_t controlStep = 32;
    static constexpr double maximumLookaheadSeconds = 0.1;

    // How many samples an input sample takes to reach the output: the lookahead delay, then the
    // limiter's window (always there, so the latency never depends on the limiter switch).
    static std::int64_t latencySamples (double sampleRate, float lookaheadMs) noexcept;

    void setParameters (const RiderSettings& newSettings) noexcept;
    void prepare (double newSampleRate, std::size_t maximumBlockSize, std::size_t channels);
    void process (ChannelList main, ChannelList sidechain, std::size_t numSamples) noexcept;

    // The engine's work, cut in stages: process runs them in turn on each block, and a file
    // render runs each on a thread of its own. Each stage touches only its own part of the
    // engine, and hands what the next one needs on in the block's StageData; a stage of a block
    // runs after the stage before it of that block and after the same stage of the block before.
    enum class Stage
    {
        measure,       // cleans the input, measures it and the sidechain up to each control step
        gain,          // takes the gain decisions, applies the lookahead and the gain
        bloomBand,     // filters the band Bloom's harmonic is made from
        bloomHarmonic, // adds the harmonic
        gridAndTrim,   // applies Grid and the output trim
        limiter
    };

    static constexpr int numStages = static_cast<int> (Stage::limiter) + 1;

    // A run of samples under one control step's colour settings.
    struct ChunkPlan
    {
        std::size_t length;
        float bloomMix, bloomMixStep, gridAmount, outputGain, outputGainStep;
        bool bloomActive, gridActive;
        bool startsStep; // a control step was taken where the chunk starts
    };

    struct StageData
    {
        // Per control step in the block, channel by channel: the main levels before the step.
        std::vector<double> meanSquares, envelopes;
        std::vector<float> sidechainDb;
        std::vector<ChunkPlan> chunks;
        std::vector<std::vector<float>> band;
        std::size_t numSteps = 0, numChunks = 0;
    };

    // After prepare and setParameters, with the sidechain's channel count: whether the engine can
    // render in stages (one or two main channels), sizing `data` for the largest block. Settings
    // must not change during the render. No meter records are made.
    bool prepareStages (std::size_t sidechainChannelCount, StageData& data);
    void processStage (Stage stage, ChannelList main, ChannelList sidechain, std::size_t numSamples, StageData& data) noexcept;

    // The records of the last process call only; the caller copies them out after each call.
    struct MeterRecords
    {
        const MeterRecord* data;
        std::size_t count;

        const MeterRecord* begin() const noexcept { return data; }
        const MeterRecord* end() const noexcept { return data + count; }
        const MeterRecord& operator[] (std::size_t k) const noexcept { return data[k]; }
    };

    MeterRecords getMeterRecords() const noexcept { return { meterRecords.data(), meterRecordCount }; }
    float getCurrentGainDb() const noexcept { return currentGainDb; }

    // "Learn target": the caller starts, cancels and takes the result on the audio thread.
    void startLearning (double seconds) noexcept { targetLearner.start (seconds); }
    void cancelLearning() noexcept { targetLearner.cancel(); }
    void acknowledgeLearning() noexcept { targetLearner.acknowledge(); }
    const TargetLearner& getLearner() const noexcept { return targetLearner; }

    // For tests that look inside: the gain decision and its smoothing, the colour and output
    // glides, and where the control grid stands.
    const GainComputer& getGainComputer() const noexcept { return gainComputer; }
    const GainSmoother& getGainSmoother() const noexcept { return gainSmoother; }

    struct ColourGlide
    {
        double stepSmoothing;
        float bloomAmount, bloomMix, outputGainTarget;
        bool bloomActive;
    };

    ColourGlide getColourGlide() const noexcept { return { stepSmoothing, bloomAmount, bloomMix, outputGainTarget, bloomActive }; }
    std::size_t getSamplesToNextStep() const noexcept { return samplesToNextStep; }
    float getLinearGain() const noexcept { return linearGain; }
    std::size_t getSidechainChannels() const noexcept { return sidechainChannels; }

private:
    // Lets a test hand the learner a finished measurement without seconds of audio.
    friend struct RiderEngineTestAccess;

    double sampleRate = 44100.0;
    std::size_t numChannels = 0;
    RiderSettings settings;

    KWeightingFilter mainWeighting;
    LevelDetector mainDetector;
    PeakFollower peakFollower;
    KWeightingFilter sideWeighting;
    LevelDetector sideDetector;
    GainComputer gainComputer;
    GainSmoother gainSmoother;
    LookaheadDelay lookaheadDelay;
    BloomStage bloomStage;
    GridStage gridStage;
    PeakLimiter peakLimiter;
    TargetLearner targetLearner;

    float currentGainDb = 0.0f;
    float linearGain = 1.0f;
    float linearGainStep = 0.0f;
    std::size_t samplesToNextStep = 0;
    float bloomAmount = 0.0f;
    float gridAmount = 0.0f;
    float bloomMix = 0.0f;
    float bloomMixStep = 0.0f;
    bool bloomActive = false;
    bool gridActive = false;
    double stepSmoothing = 0.0;
    float outputGainTarget = 1.0f;
    float outputGain = 1.0f;
    float outputGainStep = 0.0f;
    float sidechainDb = Levels::floorDb;
    std::size_t sidechainChannels = 0;
    float outputPeak = 0.0f;

    // What process works in: the stages' data for one block, and the channels of a piece of a
    // block longer than prepared.
    StageData liveData;
    std::size_t maximumBlock = 0;
    std::vector<float*> piecePointers;
    float* sidechainPiecePointers[2] = {};

    // The channels of the chunk the limiter works on.
    std::vector<float*> channelPointers;

    std::vector<MeterRecord> meterRecords;
    std::size_t meterRecordCount = 0;

    // Where a block's meter records go, one per control step: none in a file render.
    struct RecordRoom
    {
        MeterRecord* records = nullptr;
        std::size_t room = 0;
    };

    void applySettings() noexcept;
    void sizeStageData (StageData& data) const;
    void processStages (ChannelList main, ChannelList sidechain, std::size_t numSamples) noexcept;

    void measureStage (ChannelList main, ChannelList sidechain, std::size_t n, StageData& data) noexcept;
    void gainStage (ChannelList main, std::size_t n, StageData& data, RecordRoom records) noexcept;
    void bloomBandStage (ChannelList main, StageData& data) noexcept;
    void bloomHarmonicStage (ChannelList main, const StageData& data) noexcept;
    void gridAndTrimStage (ChannelList main, const StageData& data) noexcept;
    void limiterStage (ChannelList main, std::size_t n, const StageData& data, RecordRoom records) noexcept;

    template <bool withPeaks, class Body>
    void withMeter (KWeightingFilter& weighting, LevelDetector& detector, std::size_t first, const float* const* sources,
                    std::size_t channels, Body&& body) noexcept;

    void measureMain (ChannelList main, std::size_t first, std::size_t n, std::size_t toNextStep, StageData& data) noexcept;
    void measureSidechain (ChannelList sidechain, std::size_t n, std::size_t toNextStep, StageData& data) noexcept;

    void takeDecision (std::size_t channels, const StageData& data, std::size_t step, RecordRoom records) noexcept;

    template <class PeakLevel>
    GainComputerParams decide (float inputDb, PeakLevel peakLevelDb) noexcept;

    void stepColourAndOutput() noexcept;
    void fillRamps (std::size_t n) noexcept;
    void applyGain (ChannelList main, std::size_t pos, std::size_t n) noexcept;

    void bloomBand (ChannelList main, std::size_t pos, std::size_t n, StageData& data) noexcept;
    void bloomShape (ChannelList main, std::size_t pos, std::size_t n, const StageData& data, const float* mixes) noexcept;
    void gridAndOutput (ChannelList main, std::size_t pos, std::size_t n, bool grid, const float* outputs) noexcept;
    void limitChunk (ChannelList main, std::size_t pos, std::size_t n) noexcept;

    // The last conversion of a gain, kept because the same value comes back step after step.
    struct GainConversion
    {
        float db = 0.0f, gain = 1.0f;
        float operator() (float newDb) noexcept;
    };

    GainConversion riderGainConversion, outputGainConversion;

    // Where the measuring stage is on the control grid; the other stages follow samplesToNextStep.
    std::size_t measuredToNextStep = 0;

    // The gain ramp of the current chunk, the same for every channel.
    std::array<float, controlStep> gainRamp {};
};
