#pragma once

#include "WebToggleButtonRelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vr::webcompat
{
// Joins a toggle relay to a parameter: each change from the page is one complete gesture.
class WebToggleButtonParameterAttachment : private WebToggleButtonRelay::Listener
{
public:
    WebToggleButtonParameterAttachment (juce::RangedAudioParameter& parameter, WebToggleButtonRelay& relay,
                                        juce::UndoManager* undoManager);
    ~WebToggleButtonParameterAttachment() override;

private:
    void toggleStateChanged (bool newState) override;
    void initialUpdateRequested() override;

    juce::RangedAudioParameter& parameter;
    WebToggleButtonRelay& relay;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE (WebToggleButtonParameterAttachment)
};
} // namespace vr::webcompat
