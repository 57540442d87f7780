/*
 * Relays one combo box between the native side and the page. setValue sends a normalised value to
 * the page, and handleEvent passes the page's value changes and first-update requests on to the
 * listeners. buildOptions must shape the view's options before the view is built, because it
 * registers the event listener, lists the name for the page's script and makes the relay a
 * lifetime listener.
 */
#include "WebComboBoxRelay.h"

namespace vr::webcompat
{
WebComboBoxRelay::WebComboBoxRelay (juce::StringRef nameIn)
    : name (nameIn), identifier ("__juce__comboBox" + name)
{
}

WebComboBoxRelay::~WebComboBoxRelay() = default;

void WebComboBoxRelay::setValue (float normalisedValue)
{
    juce::DynamicObject::Ptr event (new juce::DynamicObject());
    event->setProperty ("eventType", "valueChanged");
    event->setProperty ("value", normalisedValue);
    emitEvent (juce::var (event.get()));
}

void WebComboBoxRelay::emitEvent (const juce::var& object)
{
    // While browser is null nothing is sent, and the view drops events while it is off screen.
    if (browser != nullptr)
        browser->emitEventIfBrowserIsVisible (identifier, object);
}

WebBrowserComponent::Options WebComboBoxRelay::buildOptions (const WebBrowserComponent::Options& initialOptions)
{
    return initialOptions.withEventListener (identifier, [this] (juce::var event) { handleEvent (event); })
        .withInitialisationData ("__juce__comboBoxes", name)
        .withWebViewLifetimeListener (this);
}

void WebComboBoxRelay::handleEvent (const juce::var& event)
{
    const auto type = event.getProperty ("eventType", {}).toString();

    if (type == "valueChanged")
    {
        const auto newValue = event.getProperty ("value", {});

        // Only numbers pass; a string or missing value is dropped, and an int such as 2 reaches
        // listeners as 2.0f.
        if (newValue.isDouble() || newValue.isInt() || newValue.isInt64())
            listeners.call ([&] (Listener& l) { l.valueChanged ((float) (double) newValue); });
    }
    else if (type == "requestInitialUpdate")
    {
        listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
    }
}
} // namespace vr::webcompat
