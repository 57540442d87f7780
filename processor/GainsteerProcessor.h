#pragma once

#include "FactoryPreset.h"
#include "FilePlayer.h"
#include "HostNotifier.h"
#include "MeterQueue.h"
#include "RideAutomationBridge.h"
#include "StagedRendering.h"
#include "dsp/RiderEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

// What the editor's status event reads of the learning exchange (not one snapshot).
struct LearnStatus
{
    bool learning = false;
    float progress = 0.0f;
    int completionCount = 0;
    float lastSetTargetDb = -18.0f;
};

// The plug-in's audio processor: owns the rider, its parameters, presets and state, and the
// hand-overs between the audio thread and the message thread.
class GainsteerProcessor : public juce::AudioProcessor,
                           public StagedRendering,
                           private juce::AudioProcessorValueTreeState::Listener,
                           private juce::Timer
{
public:
    GainsteerProcessor();
    ~GainsteerProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    static int latencyForSampleRate (double sampleRate, float lookaheadMs) noexcept;
    int latencyForSampleRate (double sampleRate) const noexcept;

    const juce::String getName() const override { return "Gainsteer"; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override { return bypassParameter; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    RiderSettings makeSettings() const noexcept;

    // A file render in the engine's stages (see RiderEngine::processStage).
    int prepareStages (int slots) override;
    void processStage (int stage, int slot, juce::AudioBuffer<float>& buffer) noexcept override;

    // Learning exchange and display mode (message thread).
    void startLearn() noexcept;
    void cancelLearn() noexcept;
    LearnStatus getLearnStatus() const noexcept;
    void setUiMode (const juce::String& mode);
    juce::String getUiMode() const;

    void timerCallback() override;

    juce::AudioProcessorValueTreeState parameters;

    // What the message-thread code tells the host (values, gestures) goes through here.
    HostNotifier hostNotifier;

    RiderEngine engine;
    MeterQueue meterQueue;
    FilePlayer filePlayer;
    std::unique_ptr<RideAutomationBridge> rideBridge;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // The engine's view of a block: the main bus in place, the sidechain only read.
    struct EngineChannels
    {
        float* mainPointers[2] = {};
        float* sidePointers[2] = {};
        ChannelList main, sidechain;
    };

    bool isSidechainActive() const;
    void findEngineChannels (juce::AudioBuffer<float>& buffer, bool sidechainActive, EngineChannels& channels);
    std::vector<RiderEngine::StageData> stageData;

    // The audio thread's side of the learning exchange and of the ride automation, around each
    // engine call.
    void takeLearnRequests() noexcept;
    void publishLearning() noexcept;
    void publishRide (const RiderSettings& settings) noexcept;

    std::atomic<float>* target = nullptr;
    std::atomic<float>* rangeUp = nullptr;
    std::atomic<float>* rangeDown = nullptr;
    std::atomic<float>* speed = nullptr;
    std::atomic<float>* tolerance = nullptr;
    std::atomic<float>* idleThreshold = nullptr;
    std::atomic<float>* idleReturn = nullptr;
    std::atomic<float>* lookahead = nullptr;
    std::atomic<float>* detectorWindow = nullptr;
    std::atomic<float>* kWeighting = nullptr;
    std::atomic<float>* musicSensitivity = nullptr;
    std::atomic<float>* musicCalibration = nullptr;
    std::atomic<float>* mode = nullptr;
    std::atomic<float>* ride = nullptr;
    std::atomic<float>* bloom = nullptr;
    std::atomic<float>* grid = nullptr;
    std::atomic<float>* outputTrim = nullptr;
    std::atomic<float>* ceiling = nullptr;
    std::atomic<float>* limiter = nullptr;
    juce::AudioParameterBool* bypassParameter = nullptr;
    RiderSettings defaultSettings; // what a parameter that is not a finite number reads as

    std::atomic<bool> latencyDirty { true };

public:
    const FactoryPresetList factoryPresets = makeFactoryPresets();
    std::atomic<int> currentProgram { 1 };

private:
    void reportProgramOverHostEdits() noexcept;
    void putBackRestoredValue (juce::RangedAudioParameter& parameter);

    // A program applied off the message thread whose values the wrapper has yet to hand to the
    // host with the next block (see setCurrentProgram); -1 when there is none.
    std::atomic<int> unreportedProgram { -1 };

    // A restore runs on the host's thread while the timer may be setting a learned target. The
    // restore keeps what it sets (plain, by parameter index) and counts itself, under this lock;
    // the timer, when the count moved while it set the target, sets the restored value again so
    // that it lands last. Neither holds the lock while the host is told of a value.
    juce::SpinLock restoreLock;
    std::vector<float> restoredValues;
    std::atomic<unsigned> restoreCount { 0 };

    std::size_t numChannels = 0;

public:
    // Learning exchange: requests from the message thread, results from the audio thread.
    std::atomic<bool> learnStartRequested { false };
    std::atomic<bool> learnCancelRequested { false };
    std::atomic<bool> learnResultReady { false };
    std::atomic<bool> learning { false };
    std::atomic<float> learnProgress { 0.0f };
    std::atomic<float> learnedTargetDb { -18.0f };
    std::atomic<int> learnCompletionCount { 0 };
    std::atomic<float> lastSetTargetDb { -18.0f };

    std::size_t getNumChannels() const noexcept { return numChannels; }

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainsteerProcessor)
};
