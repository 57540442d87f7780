#pragma once

#include "FactoryPreset.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The factory presets as the host's programs: which one is current, and choosing one.
//
// Threads: select() runs on the thread the host or the editor chooses on (usually the message
// thread, but a host may choose on its own); reportOverHostEdits() on the audio thread;
// restore() on the thread a state is restored on; the rest on any thread.
class ProgramChanges
{
public:
    explicit ProgramChanges (juce::AudioProcessorValueTreeState& parameters);

    const FactoryPresetList& getPresets() const noexcept { return presets; }
    int getNumPrograms() const noexcept { return static_cast<int> (presets.size()); }
    juce::String getName (int index) const;
    int getCurrent() const noexcept { return current.load(); }

    // Applies a preset's values at once, and makes it the current program.
    void select (int index);

    // A saved state's program: only the number, the state's values stay.
    void restore (int index) noexcept { current = index; }

    // Audio thread, before each block: tells the host again of the values of a program chosen
    // off the message thread that the host has since set otherwise.
    void reportOverHostEdits() noexcept;

private:
    juce::AudioProcessorValueTreeState& parameters;
    const FactoryPresetList presets = makeFactoryPresets();
    std::atomic<int> current { 1 };

    // A program applied off the message thread whose values the wrapper has yet to hand to the
    // host with the next block (see select); -1 when there is none.
    std::atomic<int> unreported { -1 };

    JUCE_DECLARE_NON_COPYABLE (ProgramChanges)
};
