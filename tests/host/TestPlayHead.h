#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// A host transport whose playing flag the test sets; it can also report no position at all.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition.load())
            return {};

        PositionInfo info;
        info.setIsPlaying (playing.load());
        info.setBpm (120.0);
        info.setTimeInSamples (0);
        return info;
    }

    std::atomic<bool> playing { false };
    std::atomic<bool> hasPosition { true };
};
