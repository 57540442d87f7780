#pragma once

#include "RecordingReader.h"

#include <memory>

// A stretch of another reader's frames: from `start` on, `length` of them, of which only those
// before `heldEnd` are data (the rest are what the other reader would invent). With granular
// reads, the other reader is read up to each multiple of 576 of its own frames, and where it fails
// on an input that is used up, the data ends (an MP3 decoder runs out only at a frame's end).
class SectionReader : public RecordingReader
{
public:
    SectionReader (std::unique_ptr<juce::AudioFormatReader> source, juce::int64 start, juce::int64 length,
                   juce::int64 heldEnd, bool granularReads, bool lengthIsEstimate);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    std::unique_ptr<juce::AudioFormatReader> source;
    const juce::int64 start;
    const bool granular;

    JUCE_DECLARE_NON_COPYABLE (SectionReader)
};
