#pragma once

#include "ProgramChanges.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

// The plug-in's saved state: the parameters, the program and the display mode, written as XML
// and read back whole or not at all. It keeps what the last restore set each parameter to, so
// that a learned target being set meanwhile gives way to the restore.
//
// Threads: write() and restore() on whichever thread the host saves and restores on (its own, or
// the message thread); getRestoreCount() and putBackRestoredValue() on the thread that sets the
// learned target. A restore keeps what it sets (plain, by parameter index) and counts itself
// under the lock; the setter of the target, when the count moved while it set its value, sets
// the restored one again so that it lands last. Neither holds the lock while the host is told of
// a value.
class SavedState
{
public:
    SavedState (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters,
                ProgramChanges& programs);

    void write (juce::MemoryBlock& destData) const;
    void restore (const void* data, int sizeInBytes);

    // Counts the restores; one that moved while a value was set means the restore ran meanwhile.
    unsigned getRestoreCount() const noexcept { return restoreCount.load(); }

    // Sets the parameter to what the last restore set it to, again until no restore runs meanwhile.
    void putBackRestoredValue (juce::RangedAudioParameter& parameter);

private:
    juce::ValueTree parse (const void* data, int sizeInBytes) const;
    void keepParametersWithoutNumbers (juce::ValueTree& state) const;
    std::vector<float> valuesSetBy (const juce::ValueTree& state) const;
    void keepRestoredValues (std::vector<float> values);
    void settleToggles();

    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    ProgramChanges& programs;

    juce::SpinLock restoreLock;
    std::vector<float> restoredValues; // plain, by parameter index; guarded by restoreLock
    std::atomic<unsigned> restoreCount { 0 };

    JUCE_DECLARE_NON_COPYABLE (SavedState)
};
