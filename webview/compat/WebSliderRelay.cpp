/*
 * Turns the page's slider events into listener calls, and keeps the slider's latest value,
 * whichever end set it.
 */
#include "WebSliderRelay.h"

namespace vr::webcompat
{
WebSliderRelay::WebSliderRelay (juce::StringRef nameIn)
    : WebRelay (nameIn, "__juce__slider", "__juce__sliders")
{
}

WebSliderRelay::~WebSliderRelay() = default;

void WebSliderRelay::setValue (float newValue)
{
    // Kept so that getValue matches what the page was told.
    value = newValue;

    emitValueChanged (value);
}

void WebSliderRelay::handleEvent (const juce::var& event)
{
    const auto type = event.getProperty ("eventType", {}).toString();

    if (type == "valueChanged")
    {
        const auto newValue = event.getProperty ("value", {});

        // A value that is not a number leaves the stored value unchanged and calls no listener.
        if (! (newValue.isDouble() || newValue.isInt() || newValue.isInt64()))
            return;

        // Stored before the call, so listeners read the new value through getValue.
        value = (float) (double) newValue;
        listeners.call ([this] (Listener& l) { l.sliderValueChanged (this); });
    }
    else if (type == "sliderDragStarted")
    {
        listeners.call ([this] (Listener& l) { l.sliderDragStarted (this); });
    }
    else if (type == "sliderDragEnded")
    {
        listeners.call ([this] (Listener& l) { l.sliderDragEnded (this); });
    }
    else if (type == "requestInitialUpdate")
    {
        listeners.call ([this] (Listener& l) { l.initialUpdateRequested (this); });
    }
}
} // namespace vr::webcompat
