#pragma once

#include "PcmDecoder.h"
#include "processor/RecordingReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Reads RIFF and RF64 WAVE files: integer PCM of any depth up to 32 bits (8 bits unsigned, the
// others signed and left-justified in whole bytes, so 12 and 20 bits read too) and 32 or 64-bit
// float. Every chunk is bounded by what the file really holds: a data chunk that claims more than
// the file has gives the frames that are there (and says that the data ends there), and a file
// with no frames gives no reader. Integer samples come out as full-scale 32-bit integers, float as 32-bit float, the way the
// framework's readers hand them over.
class WavFileReader : public RecordingReader
{
public:
    ~WavFileReader() override;

    // For a file with a WAV extension: our reader for a RIFF or RF64 WAVE file, the manager's for
    // anything else; null when neither reads it. A WAVE file we cannot read is not offered to the manager,
    // whose reader trusts the header.
    static std::unique_ptr<juce::AudioFormatReader> createReaderFor (juce::AudioFormatManager& others, const juce::File& file);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    // Where the interleaved frames start in the file, and their layout.
    juce::int64 getDataStart() const noexcept { return dataStart; }
    int getBytesPerFrame() const noexcept { return bytesPerFrame; }
    int getBytesPerSample() const noexcept { return bytesPerSample; }

private:
    explicit WavFileReader (juce::InputStream* stream);

    // Null unless the stream holds a WAVE file with at least one frame we can read; takes the stream either way.
    static std::unique_ptr<WavFileReader> create (std::unique_ptr<juce::InputStream> stream);

    // The walk over the file's chunks: each step reads one chunk and answers where the next one
    // starts, the file's end to stop, or -1 when the file cannot be read.
    struct ChunkWalk;
    bool parse();
    juce::int64 readChunk (ChunkWalk& walk, juce::int64 position, juce::int64 fileSize);
    juce::int64 readDataChunk (ChunkWalk& walk, juce::int64 body, juce::uint32 size, juce::int64 available, juce::int64 fileSize);
    bool parseFormat (juce::int64 chunkStart, juce::uint32 chunkSize);
    bool readExtensibleFormat (juce::uint16& tag, juce::uint16& validBits, juce::uint16 containerBits);
    int passFrames() const noexcept;

    juce::int64 dataStart = -1;
    int bytesPerFrame = 0;
    int bytesPerSample = 0;
    PcmDecoder::Encoding encoding = PcmDecoder::Encoding::signed16;
    juce::HeapBlock<unsigned char> scratch;  // one pass of frames, and the decoder's padding

    JUCE_DECLARE_NON_COPYABLE (WavFileReader)
};
