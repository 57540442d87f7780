#pragma once

#include "RecordingReader.h"

#include <vorbis/vorbisfile.h>

#include <memory>
#include <optional>

// Ogg Vorbis through libvorbisfile, as float samples the way the framework hands them over. It
// knows where the decoded data ends: a stream whose last page claims more, or that is cut or has
// a hole, ends where the decoder stops. A chained stream is one recording only while its links
// keep the first one's channel count and sample rate: its data ends where a link changes either.
class OggFileReader : public RecordingReader
{
public:
    // Null unless the stream holds Vorbis with a sample rate, channels and audio; takes the stream.
    static std::unique_ptr<OggFileReader> create (std::unique_ptr<juce::InputStream> stream);

    ~OggFileReader() override;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    explicit OggFileReader (juce::InputStream* stream);

    // The first link in another format ends the data where it starts.
    void endDataAtFormatChange() noexcept;

    // Whether the link's samples can be handed over as this reader's: none when they can, else
    // why the data ends before them.
    std::optional<DataEndCause> changeIn (int link) noexcept;

    static size_t readCallback (void* buffer, size_t size, size_t count, void* stream);
    static int seekCallback (void* stream, ogg_int64_t offset, int whence);
    static long tellCallback (void* stream);

    OggVorbis_File file {};
    bool opened = false;

    // The next sample the decoder gives.
    juce::int64 decodePosition = 0;

    JUCE_DECLARE_NON_COPYABLE (OggFileReader)
};
