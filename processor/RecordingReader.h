#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// How the player and the export open a recording, and what they learn while reading it. Only
// regular files are opened (a pipe or a device would block or never end). The readers for FLAC,
// Ogg Vorbis, AIFF and MP3 end where the file's decoded data ends, never where a header says it
// should: a read that reaches past the data fails, and the reader then knows where the data ended.
// A WAVE file's data is measured when it opens: its reader is only as long as the file holds.
// An MP3 with an encoder's header comes without the encoder's delay and padding. A chained Ogg
// stream ends where a link changes the channel count or the sample rate, which one reader cannot
// hand over.
class RecordingReader : public juce::AudioFormatReader
{
public:
    // Why the data ends before the length: the file is damaged, or its next part has another format.
    enum class DataEndCause
    {
        damaged,
        channelCountChanges,
        sampleRateChanges
    };

    // Our reader for the file, or null: not a regular file, no format reads it, or it has no channels.
    static std::unique_ptr<juce::AudioFormatReader> createReaderFor (juce::AudioFormatManager& formats, const juce::File& file);

    // Where the file's data was found to end before the length the file declares, or -1 while it
    // has not (for a WAVE file, the reader's length when it is that short).
    static juce::int64 dataEndOf (const juce::AudioFormatReader& reader) noexcept;

    // Why the data ends where dataEndOf says (damaged while it has not ended).
    static DataEndCause dataEndCauseOf (const juce::AudioFormatReader& reader) noexcept;

    // The length is the decoder's guess, not one the file declares (an MP3 without an encoder's
    // header): data that ends before it is no damage.
    static bool hasEstimatedLength (const juce::AudioFormatReader& reader) noexcept;

protected:
    RecordingReader (juce::InputStream* stream, const juce::String& name);

    // Records that the data ends at `position` for `cause`, when that is before the length and
    // before any end already known.
    void markDataEnd (juce::int64 position, DataEndCause cause) noexcept;

    // Records that the data ends at `position` (when that is before the length) and clears the
    // destination from there; answers false, the result of a read that reached past the data.
    bool endDataAt (juce::int64 position, int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                    juce::int64 startSampleInFile, int numSamples) noexcept;

    // The start of every read: clears what lies past the length, and where the read reaches past
    // a known end of the data, clears from there; true then, and the read answers false.
    bool reachesPastKnownEnd (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                              juce::int64 startSampleInFile, int numSamples) noexcept;

    // A read that could not find its place: the destination cleared, with no guess at where the
    // data ends; answers false.
    static bool failRead (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, int numSamples) noexcept;

    // Clears the destination's channels from `firstChannel` on: a destination wider than the
    // reader gets silence in the channels it has no samples for, as the framework's readers leave it.
    static void clearChannels (int* const* destChannels, int firstChannel, int numDestChannels, int startOffsetInDestBuffer,
                               int numSamples) noexcept;

    juce::int64 dataEnd = -1;
    DataEndCause dataEndCause = DataEndCause::damaged;
    bool estimatedLength = false;

    JUCE_DECLARE_NON_COPYABLE (RecordingReader)
};
