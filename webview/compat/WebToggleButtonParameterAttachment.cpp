/*
 * Links a parameter to a page toggle. Parameter changes become on or off states sent through the
 * relay, and each toggle from the page is applied as one complete gesture.
 */
#include "WebToggleButtonParameterAttachment.h"

namespace vr::webcompat
{
WebToggleButtonParameterAttachment::WebToggleButtonParameterAttachment (juce::RangedAudioParameter& parameterIn,
                                                                        WebToggleButtonRelay& relayIn,
                                                                        juce::UndoManager* undoManager)
    : parameter (parameterIn),
      relay (relayIn),
      attachment (parameterIn, [this] (float newValue) { relay.setToggleState (newValue >= 0.5f); }, undoManager)
{
    relay.addListener (this);
}

WebToggleButtonParameterAttachment::~WebToggleButtonParameterAttachment()
{
    relay.removeListener (this);
}

void WebToggleButtonParameterAttachment::toggleStateChanged (bool newState)
{
    attachment.setValueAsCompleteGesture (newState ? 1.0f : 0.0f);
}

void WebToggleButtonParameterAttachment::initialUpdateRequested()
{
    juce::DynamicObject::Ptr properties (new juce::DynamicObject());
    properties->setProperty ("eventType", "propertiesChanged");
    properties->setProperty ("name", parameter.getName (100));
    properties->setProperty ("parameterIndex", parameter.getParameterIndex());
    relay.emitEvent (juce::var (properties.get()));

    // Sent after the properties, so the page has the name before the state arrives.
    attachment.sendInitialUpdate();
}
} // namespace vr::webcompat
