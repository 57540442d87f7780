#pragma once

#include "FilePlayer.h"
#include "HostNotifier.h"
#include "LearningExchange.h"
#include "MeterQueue.h"
#include "ParameterTable.h"
#include "ProgramChanges.h"
#include "RideAutomationBridge.h"
#include "SavedState.h"
#include "StagedRendering.h"
#include "dsp/RiderEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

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
    void releaseResources() override;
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

    std::size_t getNumChannels() const noexcept { return numChannels; }

    juce::AudioProcessorValueTreeState parameters;

    // What the message-thread code tells the host (values, gestures) goes through here.
    HostNotifier hostNotifier;

    RiderEngine engine;
    MeterQueue meterQueue;
    FilePlayer filePlayer;
    std::unique_ptr<RideAutomationBridge> rideBridge;
    ProgramChanges programs { parameters };
    LearningExchange learningExchange;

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

    // The audio thread's side of the ride automation, after each engine call.
    void publishRide (const RiderSettings& settings) noexcept;

    // The message-thread side of the learning exchange: a result becomes the target.
    void setLearnedTarget (float levelDb);

    // Each parameter's current plain value, in the parameter table's order.
    std::array<const std::atomic<float>*, ParameterTable::size> parameterValues {};
    juce::AudioParameterBool* bypassParameter = nullptr;

    SavedState savedState { *this, parameters, programs };
    std::atomic<bool> latencyDirty { true };
    std::size_t numChannels = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainsteerProcessor)
};
