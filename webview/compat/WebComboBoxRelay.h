#pragma once

#include "WebRelay.h"

namespace vr::webcompat
{
// The native end of one of the page's combo box states: the events named "__juce__comboBox" + name.
// Values cross as index / (number of choices - 1).
class WebComboBoxRelay : public WebRelay
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void valueChanged (float newValue) = 0;
        virtual void initialUpdateRequested() = 0;
    };

    explicit WebComboBoxRelay (juce::StringRef name);
    ~WebComboBoxRelay() override;

    // Tells the page the new normalised value.
    void setValue (float normalisedValue);

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    void handleEvent (const juce::var& event) override;

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (WebComboBoxRelay)
};
} // namespace vr::webcompat
