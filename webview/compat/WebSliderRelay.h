#pragma once

#include "WebRelay.h"

namespace vr::webcompat
{
// The native end of one of the page's slider states: the events named "__juce__slider" + name.
class WebSliderRelay : public WebRelay
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void sliderValueChanged (WebSliderRelay*) {}
        virtual void sliderDragStarted (WebSliderRelay*) {}
        virtual void sliderDragEnded (WebSliderRelay*) {}
        virtual void initialUpdateRequested (WebSliderRelay*) {}
    };

    explicit WebSliderRelay (juce::StringRef name);
    ~WebSliderRelay() override;

    // Sets the value in the parameter's own units and tells the page.
    void setValue (float newValue);
    float getValue() const noexcept { return value; }

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    void handleEvent (const juce::var& event) override;

    float value = 0.0f;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (WebSliderRelay)
};
} // namespace vr::webcompat
