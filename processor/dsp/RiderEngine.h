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
    float sidechainDb = -120.0f;
    std::size_t sidechainChannels = 0;
    float outputPeak = 0.0f;

    std::vector<std::vector<float>> mainScratch;
    std::vector<std::vector<float>> sideScratch;
    std::vector<float*> channelPointers;

    // The records of the last process call only; the caller copies them out after each call.
    std::vector<MeterRecord> meterRecords;
    std::size_t meterRecordCount = 0;

private:
    void applySettings() noexcept;
    void updateControl (std::size_t mainChannels) noexcept;
    void stepColourAndOutput() noexcept;
    void processChunk (ChannelList main, ChannelList sidechain, std::size_t pos, std::size_t n, std::size_t ahead) noexcept;
    void fillRamps (std::size_t n) noexcept;
    void colour (ChannelList main, std::size_t pos, std::size_t n) noexcept;
    void limitAndMeasureAhead (ChannelList main, std::size_t pos, std::size_t n, std::size_t ahead) noexcept;
    void measureOneByOne (ChannelList main, std::size_t pos, std::size_t n) noexcept;
    void colourOneByOne (ChannelList main, std::size_t pos, std::size_t n) noexcept;
    void colourPair (ChannelList main, std::size_t pos, std::size_t n) noexcept;

    template <bool bloom, bool grid>
    void colourPairRun (float* left, float* right, std::size_t n) noexcept;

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

    // The ramps of the current chunk, the same for every channel.
    std::array<float, controlStep> gainRamp {}, mixRamp {}, outputRamp {};
};
