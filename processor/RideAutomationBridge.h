#pragma once

#include "HostNotifier.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// Writes the rider's applied gain to the "ride" parameter as host automation, inside one change
// gesture per stretch of playing in Ride mode. The audio thread feeds it; its timer writes, through
// the host notifier, so that the host only hears it on a thread where it may.
class RideAutomationBridge : private juce::Timer
{
public:
    RideAutomationBridge (juce::RangedAudioParameter& rideParameter, HostNotifier& notifier);
    ~RideAutomationBridge() override;

    void timerCallback() override;

private:
    juce::RangedAudioParameter* parameter;
    HostNotifier& notifier;

public:
    // Written by the audio callback every block (relaxed), read by the timer.
    std::atomic<float> valueDb { 0.0f };
    std::atomic<bool> writeWanted { false };

private:
    bool gestureOpen = false; // message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RideAutomationBridge)
};
