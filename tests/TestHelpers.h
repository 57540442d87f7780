#pragma once

#include "processor/GainsteerProcessor.h"

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <utility>

// The learning exchange's hand-over, as the audio thread and the timer see it.
struct LearningExchangeTestAccess
{
    static std::atomic<bool>& startRequested (GainsteerProcessor& p) { return p.learningExchange.startRequested; }
    static std::atomic<bool>& cancelRequested (GainsteerProcessor& p) { return p.learningExchange.cancelRequested; }
    static std::atomic<bool>& resultReady (GainsteerProcessor& p) { return p.learningExchange.resultReady; }
    static std::atomic<float>& resultDb (GainsteerProcessor& p) { return p.learningExchange.resultDb; }
    static std::atomic<bool>& learning (GainsteerProcessor& p) { return p.learningExchange.learning; }
    static std::atomic<float>& progress (GainsteerProcessor& p) { return p.learningExchange.progress; }
    static std::atomic<int>& completionCount (GainsteerProcessor& p) { return p.learningExchange.completionCount; }
    static std::atomic<float>& lastSetTargetDb (GainsteerProcessor& p) { return p.learningExchange.lastSetTargetDb; }
};

// Plain values of every parameter, by id.
inline std::map<std::string, float> plainValues (GainsteerProcessor& processor)
{
    std::map<std::string, float> values;

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            values[ranged->getParameterID().toStdString()] = ranged->convertFrom0to1 (ranged->getValue());

    return values;
}

inline void setPlain (GainsteerProcessor& processor, const char* id, float value)
{
    auto* p = processor.parameters.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// What the processor saves for a host.
inline juce::MemoryBlock savedState (GainsteerProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// A saved state with one parameter left out: restoring it sets that parameter's default.
inline juce::MemoryBlock stateWithout (const juce::MemoryBlock& state, const char* id)
{
    juce::MemoryBlock result;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
    {
        xml->removeChildElement (xml->getChildByAttribute ("id", id), true);
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
    }

    return result;
}

// Restores a state from inside the first change of the parameter it listens to: after the value
// has been set and before the host hears it, as a host's own thread can while the timer sets it.
struct RestoreOnFirstChange : juce::AudioProcessorParameter::Listener
{
    GainsteerProcessor& processor;
    const juce::MemoryBlock& state;
    bool restored = false;

    RestoreOnFirstChange (GainsteerProcessor& p, const juce::MemoryBlock& s) : processor (p), state (s) {}

    void parameterValueChanged (int, float) override
    {
        if (! std::exchange (restored, true))
            processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    void parameterGestureChanged (int, bool) override {}
};

// The last value the host heard for one parameter.
struct HostHearsParameter : juce::AudioProcessorListener
{
    int index = -1;
    float last = -1.0f;

    explicit HostHearsParameter (int parameterIndex) : index (parameterIndex) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int changed, float value) override
    {
        if (changed == index)
            last = value;
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

// Counts every change of every parameter, as a host would see them.
struct ParameterChangeCounter : juce::AudioProcessorListener
{
    int changes = 0, gesturesBegun = 0, gesturesEnded = 0;
    std::map<int, int> changesByIndex;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        ++changes;
        ++changesByIndex[index];
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gesturesBegun; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gesturesEnded; }
};

// A host transport that reports playing or stopped.
struct TestPlayHead : juce::AudioPlayHead
{
    bool playing = false;
    std::function<void()> onQuery;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (onQuery)
            onQuery();

        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }
};

// Runs one block of the given length through the processor.
inline void runBlock (GainsteerProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}
