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

    // A file render in stages, each on a thread of its own: the output of process, with the
    // work cut in six. Stage 0 cleans and measures the input, stage 1 takes the gain decisions
    // and applies the lookahead and the gain, stage 2 filters the band Bloom's harmonic is made
    // from, stage 3 adds the harmonic, stage 4 applies Grid and the output trim, stage 5 the
    // limiter. Each stage touches only its own part of the engine, and hands what the next one
    // needs on in the block's StageData; stage s of a block runs after stage s - 1 of that block
    // and after stage s of the block before. No meter records are made.
    static constexpr int numStages = 6;

    // What a control step reads of the detectors: the levels before the step.
    struct StepLevels
    {
        double meanSquare[2], envelope[2];
        float sidechainDb;
    };

    // A run of samples under one control step's colour settings.
    struct ChunkPlan
    {
        std::size_t length;
        float bloomMix, bloomMixStep, gridAmount, outputGain, outputGainStep;
        bool bloomActive, gridActive;
    };

    struct StageData
    {
        std::vector<StepLevels> steps;
        std::vector<ChunkPlan> chunks;
        std::vector<float> band[2];
        std::size_t numSteps = 0, numChunks = 0;
    };

    // After prepare and setParameters, with the sidechain's channel count: whether the engine can
    // render in stages (one or two main channels), sizing `data` for the largest block. Settings
    // must not change during the render.
    bool prepareStages (std::size_t sidechainChannelCount, StageData& data);
    void processStage (int stage, ChannelList main, ChannelList sidechain, std::size_t numSamples, StageData& data) noexcept;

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

    std::vector<std::vector<float>> mainScratch;
    std::vector<std::vector<float>> sideScratch;
    std::vector<float*> channelPointers;

    std::vector<MeterRecord> meterRecords;
    std::size_t meterRecordCount = 0;

    void applySettings() noexcept;
    void updateControl (std::size_t mainChannels) noexcept;

    template <class PeakLevel>
    GainComputerParams decide (float inputDb, PeakLevel peakLevelDb) noexcept;

    void measureStage (ChannelList main, ChannelList sidechain, std::size_t n, StageData& data) noexcept;
    void gainStage (ChannelList main, std::size_t n, StageData& data) noexcept;
    void colourStage (int stage, ChannelList main, StageData& data) noexcept;

    template <std::size_t channels, bool weighted>
    void measureStepByStep (ChannelList main, std::size_t n, StageData& data) noexcept;

    template <std::size_t channels, bool weighted>
    void measureSidechainStepByStep (ChannelList sidechain, std::size_t n, StageData& data) noexcept;

    void bloomBand (ChannelList main, std::size_t pos, std::size_t n, StageData& data) noexcept;
    void bloomShape (ChannelList main, std::size_t pos, std::size_t n, const StageData& data, const float* mixes) noexcept;
    void gridAndOutput (ChannelList main, std::size_t pos, std::size_t n, bool grid, const float* outputs) noexcept;
    void stepColourAndOutput() noexcept;
    void processChunk (ChannelList main, ChannelList sidechain, std::size_t pos, std::size_t n, std::size_t ahead) noexcept;
    void fillRamps (std::size_t n) noexcept;
    void colour (ChannelList main, std::size_t pos, std::size_t n) noexcept;
    void limitAndMeasureAhead (ChannelList main, std::size_t pos, std::size_t n, std::size_t ahead) noexcept;
    void measureOneByOne (ChannelList main, std::size_t pos, std::size_t n) noexcept;
    void colourOneByOne (ChannelList main, std::size_t pos, std::size_t n) noexcept;
    void colourPair (ChannelList main, std::size_t pos, std::size_t n) noexcept;

    // The steps of colouring a stereo pair: gain ramp, Bloom, Grid, output ramp.
    static constexpr int gainStep = 1, bloomStep = 2, gridStep = 4, outputStep = 8, allSteps = 15;

    struct Ramps
    {
        const float *gains, *mixes, *outputs;
    };

    template <int steps>
    void colourPairRun (float* left, float* right, std::size_t n, const Ramps& ramps) noexcept;

    template <std::size_t channels, bool weighted>
    void measureSidechain (ChannelList list, std::size_t pos, std::size_t n) noexcept;

    template <std::size_t channels, bool weighted>
    void measureRange (ChannelList main, std::size_t pos, std::size_t length) noexcept;

    template <std::size_t channels, bool weighted>
    void limitMeasuringAhead (ChannelList main, ChannelList limited, std::size_t pos, std::size_t n, std::size_t ahead) noexcept;

    // One or two main channels are measured a chunk ahead: each chunk's limiter loop measures the
    // next chunk, so that a control step never waits for the detectors' recursions to finish.
    // These are the levels before the chunk being measured, which the next control step reads.
    struct AheadLevels
    {
        double meanSquare[2], envelope[2];
    };

    // The last conversion of a gain, kept because the same value comes back step after step.
    struct GainConversion
    {
        float db = 0.0f, gain = 1.0f;
        float operator() (float newDb) noexcept;
    };

    GainConversion riderGainConversion, outputGainConversion;

    AheadLevels aheadLevels {};
    bool measuredAhead = false;

    // Where the measuring stage is on the control grid; the other stages follow samplesToNextStep.
    std::size_t measuredToNextStep = 0;

    // The ramps of the current chunk, the same for every channel.
    std::array<float, controlStep> gainRamp {}, mixRamp {}, outputRamp {};
};
