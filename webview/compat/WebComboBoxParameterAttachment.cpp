/*
 * Links a parameter to a page combo box: the parameter's changes are normalised and sent out
 * through the relay, and each pick from the page comes back through the relay's listener and is
 * applied as one complete gesture.
 */
#include "WebComboBoxParameterAttachment.h"

namespace vr::webcompat
{
WebComboBoxParameterAttachment::WebComboBoxParameterAttachment (juce::RangedAudioParameter& parameterIn,
                                                                WebComboBoxRelay& relayIn,
                                                                juce::UndoManager* undoManager)
    : parameter (parameterIn),
      relay (relayIn),
      attachment (parameterIn, [this] (float newValue) { relay.setValue (parameter.convertTo0to1 (newValue)); },
                  undoManager)
{
    relay.addListener (this);
}

WebComboBoxParameterAttachment::~WebComboBoxParameterAttachment()
{
    relay.removeListener (this);
}

void WebComboBoxParameterAttachment::valueChanged (float newValue)
{
    // The value is clamped first, so 1.3 acts as 1. With three choices over 0 to 2, a value of 0.5
    // becomes 1, which is the second choice.
    attachment.setValueAsCompleteGesture (parameter.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, newValue)));
}

void WebComboBoxParameterAttachment::initialUpdateRequested()
{
    juce::Array<juce::var> choices;

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter))
        for (const auto& text : choice->choices)
            choices.add (text);
    else
        for (const auto& text : parameter.getAllValueStrings())
            choices.add (text);

    juce::DynamicObject::Ptr properties (new juce::DynamicObject());
    properties->setProperty ("eventType", "propertiesChanged");
    properties->setProperty ("name", parameter.getName (100));
    properties->setProperty ("parameterIndex", parameter.getParameterIndex());
    properties->setProperty ("choices", choices);
    relay.emitEvent (juce::var (properties.get()));

    // This comes after the choice list, so the page has the choice names before the current value
    // arrives.
    attachment.sendInitialUpdate();
}
} // namespace vr::webcompat
