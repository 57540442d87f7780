#pragma once

#include "WebComboBoxRelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vr::webcompat
{
// Joins a combo box relay to a parameter: each choice made on the page is one complete gesture.
class WebComboBoxParameterAttachment : private WebComboBoxRelay::Listener
{
public:
    WebComboBoxParameterAttachment (juce::RangedAudioParameter& parameter, WebComboBoxRelay& relay,
                                    juce::UndoManager* undoManager);
    ~WebComboBoxParameterAttachment() override;

private:
    void valueChanged (float newValue) override;
    void initialUpdateRequested() override;

    juce::RangedAudioParameter& parameter;
    WebComboBoxRelay& relay;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE (WebComboBoxParameterAttachment)
};
} // namespace vr::webcompat
