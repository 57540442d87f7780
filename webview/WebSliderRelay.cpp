/*
 * Relays one slider between the native side and the page, and keeps the last value either side
 * set. setValue stores that value and sends it. handleEvent turns the page's value changes, drag
 * starts and ends, and first-update requests into listener calls that pass the relay itself.
 * buildOptions must be applied before the view is built.
 */
#include "WebSliderRelay.h"

namespace vr::webcompat
{
WebSliderRelay::WebSliderRelay (juce::StringRef nameIn)
    : name (nameIn), identifier ("__juce__slider" + name)
{
}

WebSliderRelay::~WebSliderRelay() = default;

void WebSliderRelay::setValue (float newValue)
{
    value = newValue;

    juce::DynamicObject::Ptr event (new juce::DynamicObject());
    event->setProperty ("eventType", "valueChanged");
    event->setProperty ("value", value);
    emitEvent (juce::var (event.get()));
}

void WebSliderRelay::emitEvent (const juce::var& object)
{
    // Nothing is sent while browser is null; the view itself drops events while off screen or
    // while its helper is not connected.
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (identifier, object);
}

WebBrowserComponent::Options WebSliderRelay::buildOptions (const WebBrowserComponent::Options& initialOptions)
{
    return initialOptions.withEventListener (identifier, [this] (juce::var event) { handleEvent (event); })
        .withInitialisationData ("__juce__sliders", name)
        .withWebViewLifetimeListener (this);
}

void WebSliderRelay::handleEvent (const juce::var& event)
{
    const auto type = event.getProperty ("eventType", {}).toString();

    if (type == "valueChanged")
    {
        const auto newValue = event.getProperty ("value", {});

        // A non-numeric value leaves the stored value alone and tells no one.
        if (! (newValue.isDouble() || newValue.isInt() || newValue.isInt64()))
            return;

        // The value is stored before the listeners run, so each listener reading this relay sees
        // the page's new value.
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
