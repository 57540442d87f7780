/*
 * Turns what the audio thread stores in writeWanted and valueDb into host automation: each timer
 * tick, sent through the notifier, opens or closes a change gesture when writeWanted has changed,
 * and while it is set, sends the current gain.
 */
#include "RideAutomationBridge.h"

#include "PlainValues.h"

RideAutomationBridge::RideAutomationBridge (juce::RangedAudioParameter& rideParameter, HostNotifier& hostNotifier)
    : parameter (&rideParameter), notifier (hostNotifier)
{
    // About thirty ticks a second.
    startTimer (33);
}

RideAutomationBridge::~RideAutomationBridge()
{
    stopTimer();

    // Directly: off the host's thread the plug-in wrapper drops a gesture anyway.
    if (gestureOpen)
    {
        parameter->endChangeGesture();
        gestureOpen = false;
    }
}

void RideAutomationBridge::timerCallback()
{
    auto* p = parameter;
    const auto wanted = writeWanted.load (std::memory_order_relaxed);

    if (wanted != gestureOpen)
    {
        if (wanted)
            notifier.send ([p] { p->beginChangeGesture(); });
        else
            notifier.send ([p] { p->endChangeGesture(); });

        // Set as soon as the call is queued, so the next tick doesn't queue the same gesture call
        // again.
        gestureOpen = wanted;
    }

    if (wanted)
    {
        const auto v = PlainValues::legalNormalised (*p, valueDb.load (std::memory_order_relaxed));
        notifier.send ([p, v] { p->setValueNotifyingHost (v); });
    }
}
