/*
 * Holds one control's event id and keeps the view pointer that the lifetime callbacks set. It also
 * records the last value sent either way, so that value can be sent again when the view is back on
 * screen.
 */
#include "WebRelay.h"

namespace vr::webcompat
{
// With the prefix "__juce__slider" and the name "gain", the identifier is "__juce__slidergain".
WebRelay::WebRelay (juce::StringRef nameIn, const char* eventPrefix, const char* initialisationKeyIn)
    : name (nameIn), identifier (eventPrefix + name), initialisationKey (initialisationKeyIn)
{
}

void WebRelay::emitEvent (const juce::var& object)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (identifier, object);
}

void WebRelay::emitValueChanged (const juce::var& value)
{
    // Stored before sending, since the send is dropped when there is no view or the view is off
    // screen.
    lastValue = value;
    juce::DynamicObject::Ptr event (new juce::DynamicObject());
    event->setProperty ("eventType", "valueChanged");
    event->setProperty ("value", value);
    emitEvent (juce::var (event.get()));
}

// A value set while the page was off screen never reached it.
void WebRelay::webViewBackOnScreen (WebBrowserComponent*)
{
    if (! lastValue.isVoid())
        emitValueChanged (lastValue);
}

WebBrowserComponent::Options WebRelay::buildOptions (const WebBrowserComponent::Options& initialOptions)
{
    return initialOptions.withEventListener (identifier, [this] (juce::var event) {
                             // Values from the page are recorded too, so a resend repeats the
                             // latest value from either end.
                             if (event.getProperty ("eventType", {}).toString() == "valueChanged")
                                 lastValue = event.getProperty ("value", {});

                             handleEvent (event);
                         })
        .withInitialisationData (initialisationKey, name)
        .withWebViewLifetimeListener (this);
}
} // namespace vr::webcompat
