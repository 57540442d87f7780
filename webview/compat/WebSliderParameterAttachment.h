#pragma once

#include "WebSliderRelay.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vr::webcompat
{
// Joins a slider relay to a parameter: the page's drags become gestures, host changes reach the page.
class WebSliderParameterAttachment : private WebSliderRelay::Listener
{
public:
    WebSliderParameterAttachment (juce::RangedAudioParameter& parameter, WebSliderRelay& relay,
                                  juce::UndoManager* undoManager);
    ~WebSliderParameterAttachment() override;

private:
    void sliderValueChanged (WebSliderRelay*) override;
    void sliderDragStarted (WebSliderRelay*) override;
    void sliderDragEnded (WebSliderRelay*) override;
    void initialUpdateRequested (WebSliderRelay*) override;

    juce::RangedAudioParameter& parameter;
    WebSliderRelay& relay;
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE (WebSliderParameterAttachment)
};
} // namespace vr::webcompat
