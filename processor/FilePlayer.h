#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>

// The standalone program's file input. Stand-in: holds no file until the reader lands.
class FilePlayer
{
public:
    FilePlayer() = default;

    void prepare (double deviceRate);
    void pullAudio (juce::AudioBuffer<float>& input) noexcept;
    void rewindIfFinished();

    bool enabled = false;
    std::atomic<bool> hasFile { false };
    std::atomic<bool> finished { false };
};
