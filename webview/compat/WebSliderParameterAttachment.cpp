/*
 * Links a parameter to a page slider. Parameter changes go to the relay in the parameter's own
 * units, and the page's drag start, moves and drag end become one gesture on the parameter.
 */
#include "WebSliderParameterAttachment.h"

#include <limits>

namespace vr::webcompat
{
WebSliderParameterAttachment::WebSliderParameterAttachment (juce::RangedAudioParameter& parameterIn,
                                                            WebSliderRelay& relayIn,
                                                            juce::UndoManager* undoManager)
    : parameter (parameterIn),
      relay (relayIn),
      attachment (parameterIn, [this] (float newValue) { relay.setValue (newValue); }, undoManager)
{
    relay.addListener (this);
}

WebSliderParameterAttachment::~WebSliderParameterAttachment()
{
    relay.removeListener (this);
}

void WebSliderParameterAttachment::sliderValueChanged (WebSliderRelay*)
{
    // Reads the relay's value, which handleEvent stores before it calls any listener.
    attachment.setValueAsPartOfGesture (relay.getValue());
}

void WebSliderParameterAttachment::sliderDragStarted (WebSliderRelay*)
{
    attachment.beginGesture();
}

void WebSliderParameterAttachment::sliderDragEnded (WebSliderRelay*)
{
    attachment.endGesture();
}

void WebSliderParameterAttachment::initialUpdateRequested (WebSliderRelay*)
{
    const auto& range = parameter.getNormalisableRange();
    // For a range of 0 to 10 with an interval of 0.5, numSteps is 20 + 1 = 21. An interval of 0 or
    // less gives the int maximum.
    const auto numSteps = range.interval > 0.0f
                              ? (int) ((range.end - range.start) / range.interval) + 1
                              : std::numeric_limits<int>::max();

    juce::DynamicObject::Ptr properties (new juce::DynamicObject());
    properties->setProperty ("eventType", "propertiesChanged");
    properties->setProperty ("start", range.start);
    properties->setProperty ("end", range.end);
    properties->setProperty ("skew", range.skew);
    properties->setProperty ("name", parameter.getName (100));
    properties->setProperty ("label", parameter.getLabel());
    properties->setProperty ("numSteps", numSteps);
    properties->setProperty ("interval", range.interval);
    properties->setProperty ("parameterIndex", parameter.getParameterIndex());
    relay.emitEvent (juce::var (properties.get()));

    // Sent after the properties, so the page knows the range and steps before the value arrives.
    attachment.sendInitialUpdate();
}
} // namespace vr::webcompat
