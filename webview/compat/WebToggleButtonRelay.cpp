/*
 * Turns the page's toggle events into listener calls, and sends native states to the page as
 * valueChanged events.
 */
#include "WebToggleButtonRelay.h"

namespace vr::webcompat
{
WebToggleButtonRelay::WebToggleButtonRelay (juce::StringRef nameIn)
    : WebRelay (nameIn, "__juce__toggle", "__juce__toggles")
{
}

WebToggleButtonRelay::~WebToggleButtonRelay() = default;

void WebToggleButtonRelay::setToggleState (bool newState)
{
    emitValueChanged (newState);
}

void WebToggleButtonRelay::handleEvent (const juce::var& event)
{
    const auto type = event.getProperty ("eventType", {}).toString();

    if (type == "valueChanged")
    {
        const auto newState = event.getProperty ("value", {});

        // Only a boolean is accepted; a number such as 1 is dropped without any listener call.
        if (newState.isBool())
            listeners.call ([&] (Listener& l) { l.toggleStateChanged ((bool) newState); });
    }
    else if (type == "requestInitialUpdate")
    {
        listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
    }
}
} // namespace vr::webcompat
