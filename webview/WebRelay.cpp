/*
 * A relay parameterised by its event prefix and initialisation key, so one class serves any
 * control kind. It sends value changes to the page, and adds its listener, its name and its
 * lifetime hook to a view's options.
 */
#include "WebRelay.h"

namespace vr::webcompat
{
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
    juce::DynamicObject::Ptr event (new juce::DynamicObject());
    event->setProperty ("eventType", "valueChanged");
    event->setProperty ("value", value);
    emitEvent (juce::var (event.get()));
}

WebBrowserComponent::Options WebRelay::buildOptions (const WebBrowserComponent::Options& initialOptions)
{
    return initialOptions.withEventListener (identifier, [this] (juce::var event) { handleEvent (event); })
        .withInitialisationData (initialisationKey, name)
        .withWebViewLifetimeListener (this);
}
} // namespace vr::webcompat
