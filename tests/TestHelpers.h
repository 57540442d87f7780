#pragma once

#include "processor/GainsteerProcessor.h"

#include <functional>
#include <map>
#include <string>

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
