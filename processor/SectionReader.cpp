/*
 * Presents a window of another reader as a reader of its own: frames from start on, for a given
 * length, with real data possibly ending earlier. The constructor takes over the source's format
 * properties. readSamples forwards each request shifted by start. When granular, it reads in
 * pieces that stop at multiples of 576 source frames, and a failure on used-up input becomes the
 * end of the data.
 */
#include "SectionReader.h"

#include <algorithm>

SectionReader::SectionReader (std::unique_ptr<juce::AudioFormatReader> sourceReader, juce::int64 startFrame,
                              juce::int64 length, juce::int64 heldEnd, bool granularReads, bool lengthIsEstimate)
    : RecordingReader (nullptr, sourceReader->getFormatName()),
      source (std::move (sourceReader)),
      start (startFrame),
      granular (granularReads)
{
    sampleRate = source->sampleRate;
    bitsPerSample = source->bitsPerSample;
    numChannels = source->numChannels;
    usesFloatingPointData = source->usesFloatingPointData;
    metadataValues = source->metadataValues;
    lengthInSamples = length;
    estimatedLength = lengthIsEstimate;

    // The end of data is set only when the held end falls short of the length.
    if (heldEnd < length)
        dataEnd = heldEnd;
}

bool SectionReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                 juce::int64 startSampleInFile, int numSamples)
{
    if (reachesPastKnownEnd (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples))
        return false;

    constexpr int granule = 576;

    for (int done = 0; done < numSamples;)
    {
        const auto at = start + startSampleInFile + done;
        // For example, with start 100 and a request for 1000 frames at 0, the first piece reads
        // 476 frames (up to 576) and the second reads 524.
        const auto n = granular ? static_cast<int> (std::min<juce::int64> (numSamples - done, granule - at % granule)) : numSamples;
        int* channels[8] = {};

        for (int c = 0; c < std::min (numDestChannels, 8); ++c)
            channels[c] = destChannels[c] != nullptr ? destChannels[c] + startOffsetInDestBuffer + done : nullptr;

        if (! source->readSamples (channels, std::min (numDestChannels, 8), 0, at, n))
        {
            if (granular && source->input != nullptr && source->input->isExhausted())
                return endDataAt (startSampleInFile + done, destChannels, numDestChannels, startOffsetInDestBuffer,
                                  startSampleInFile, numSamples);

            return false;
        }

        done += n;
    }

    return true;
}
