/*
 * Relays one toggle button between the native side and the page. setToggleState sends a boolean,
 * and handleEvent passes the page's state changes and first-update requests to the listeners.
 * buildOptions must shape the view's options before the view is built.
 */
#include "WebToggleButtonRelay.h"

namespace vr::webcompat
{
WebToggleButtonRelay::WebToggleButtonRelay (juce::StringRef nameIn)
    : name (nameIn), identifier ("__juce__toggle" + name)
{
}

WebToggleButtonRelay::~WebToggleButtonRelay() = default;

void WebToggleButtonRelay::setToggleState (bool newState)
{
    juce::DynamicObject::Ptr event (new juce::DynamicObject());
    event->setProperty ("eventType", "valueChanged");
    event->setProperty ("value", newState);
    emitEvent (juce::var (event.get()));
}

void WebToggleButtonRelay::emitEvent (const juce::var& object)
{
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (identifier, object);
}

WebBrowserComponent::Options WebToggleButtonRelay::buildOptions (const WebBrowserComponent::Options& initialOptions)
{
    return initialOptions.withEventListener (identifier, [this] (juce::var event) { handleEvent (event); })
        .withInitialisationData ("__juce__toggles", name)
        .withWebViewLifetimeListener (this);
}

void WebToggleButtonRelay::handleEvent (const juce::var& event)
{
    const auto type = event.getProperty ("eventType", {}).toString();

    if (type == "valueChanged")
    {
        const auto newState = event.getProperty ("value", {});

        // Only a real boolean passes; a page sending 1 or "true" is ignored.
        if (newState.isBool())
            listeners.call ([&] (Listener& l) { l.toggleStateChanged ((bool) newState); });
    }
    else if (type == "requestInitialUpdate")
    {
        listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
    }
}
} // namespace vr::webcompat
