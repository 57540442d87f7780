/*
 * Turns the page's combo box events into listener calls, and sends native values to the page as
 * valueChanged events.
 */
#include "WebComboBoxRelay.h"

namespace vr::webcompat
{
WebComboBoxRelay::WebComboBoxRelay (juce::StringRef nameIn)
    : WebRelay (nameIn, "__juce__comboBox", "__juce__comboBoxes")
{
}

WebComboBoxRelay::~WebComboBoxRelay() = default;

void WebComboBoxRelay::setValue (float normalisedValue)
{
    emitValueChanged (normalisedValue);
}

void WebComboBoxRelay::handleEvent (const juce::var& event)
{
    const auto type = event.getProperty ("eventType", {}).toString();

    if (type == "valueChanged")
    {
        const auto newValue = event.getProperty ("value", {});

        // A value that is not a number, such as a string, is dropped without telling any listener.
        if (newValue.isDouble() || newValue.isInt() || newValue.isInt64())
            listeners.call ([&] (Listener& l) { l.valueChanged ((float) (double) newValue); });
    }
    else if (type == "requestInitialUpdate")
    {
        listeners.call ([] (Listener& l) { l.initialUpdateRequested(); });
    }
}
} // namespace vr::webcompat
