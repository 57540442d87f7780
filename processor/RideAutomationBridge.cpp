#include "RideAutomationBridge.h"

RideAutomationBridge::RideAutomationBridge (juce::RangedAudioParameter& rideParameter)
    : parameter (&rideParameter)
{
    startTimer (33);
}

RideAutomationBridge::~RideAutomationBridge()
{
    stopTimer();

    if (gestureOpen)
    {
        parameter->endChangeGesture();
        gestureOpen = false;
    }
}

void RideAutomationBridge::timerCallback()
{
    const auto wanted = writeWanted.load (std::memory_order_relaxed);

    if (wanted != gestureOpen)
    {
        if (wanted)
            parameter->beginChangeGesture();
        else
            parameter->endChangeGesture();

        gestureOpen = wanted;
    }

    if (wanted)
    {
        const auto& range = parameter->getNormalisableRange();
        const auto v = valueDb.load (std::memory_order_relaxed);
        parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (v)));
    }
}
