#pragma once

#include "RecordingReader.h"

#include <FLAC/stream_decoder.h>

#include <memory>
#include <vector>

// FLAC through libFLAC, with the framework's sample layout (left-justified 32-bit integers). It
// knows where the decoded data ends: a stream that is cut short or stops decoding ends there,
// whatever its header declares.
class FlacFileReader : public RecordingReader
{
public:
    // Null unless the stream holds FLAC with a sample rate, channels and audio; takes the stream.
    static std::unique_ptr<FlacFileReader> create (std::unique_ptr<juce::InputStream> stream);

    ~FlacFileReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    explicit FlacFileReader (juce::InputStream* stream);

    bool decodeNextFrame();
    void copyFromFrame (juce::int64 position, int count, int* const* destChannels, int numDestChannels, int destOffset) const noexcept;

    // Has the decoder find the frame that holds `position`, and hand it over from there.
    bool seekDecoderTo (juce::int64 position);
    juce::int64 scanLength();

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self);
    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self);
    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self);
    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* self);
    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* self);
    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const buffer[], void* self);
    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self);
    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self);

    FLAC__StreamDecoder* decoder = nullptr;

    // The last frame decoded: its first sample's position and its samples, per channel.
    std::vector<std::vector<int>> frame;
    juce::int64 frameStart = 0;
    int frameLength = 0;

    bool scanning = false, decodeError = false;
    juce::int64 scanned = 0;

    JUCE_DECLARE_NON_COPYABLE (FlacFileReader)
};
