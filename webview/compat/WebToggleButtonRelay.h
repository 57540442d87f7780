#pragma once

#include "WebRelay.h"

namespace vr::webcompat
{
// The native end of one of the page's toggle states: the events named "__juce__toggle" + name.
class WebToggleButtonRelay : public WebRelay
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void toggleStateChanged (bool newState) = 0;
        virtual void initialUpdateRequested() = 0;
    };

    explicit WebToggleButtonRelay (juce::StringRef name);
    ~WebToggleButtonRelay() override;

    // Tells the page the new state.
    void setToggleState (bool newState);

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    void handleEvent (const juce::var& event) override;

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (WebToggleButtonRelay)
};
} // namespace vr::webcompat
