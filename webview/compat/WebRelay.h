#pragma once

#include "WebBrowserComponent.h"

namespace vr::webcompat
{
// What the three relays share: the event id of one page control, the view it talks through while
// that view exists, and the options that register it with the view.
class WebRelay : public OptionsBuilder<WebBrowserComponent::Options>,
                 private WebViewLifetimeListener
{
public:
    ~WebRelay() override = default;

    juce::Identifier getIdentifier() const { return identifier; }
    void emitEvent (const juce::var& object);

    WebBrowserComponent::Options buildOptions (const WebBrowserComponent::Options& initialOptions) override;

protected:
    // eventPrefix + name is the event id; the name is listed under initialisationKey for the page.
    WebRelay (juce::StringRef name, const char* eventPrefix, const char* initialisationKey);

    // Sends {"eventType": "valueChanged", "value": value}.
    void emitValueChanged (const juce::var& value);

    virtual void handleEvent (const juce::var& event) = 0;

    const juce::String name;

private:
    void webViewConstructed (WebBrowserComponent* view) override { browser = view; }
    void webViewDestructed (WebBrowserComponent*) override { browser = nullptr; }
    void webViewBackOnScreen (WebBrowserComponent*) override;

    const juce::Identifier identifier;
    const char* const initialisationKey;
    WebBrowserComponent* browser = nullptr;
    juce::var lastValue; // the value either end last set, sent again when the page was off screen

    JUCE_DECLARE_NON_COPYABLE (WebRelay)
};
} // namespace vr::webcompat
