#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A parameter set to a plain value in its own unit, as presets, the learned target and a restore
// set it: clamped into the range, never stepped.
namespace PlainValues
{
inline float legalNormalised (const juce::RangedAudioParameter& parameter, float plainValue)
{
    const auto& range = parameter.getNormalisableRange();
    return range.convertTo0to1 (range.snapToLegalValue (plainValue));
}

inline void set (juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost (legalNormalised (parameter, plainValue));
}
} // namespace PlainValues
