#include "WavFileReader.h"

#include "WavHeader.h"

#include <cstring>

namespace
{
constexpr juce::uint32 kUnknownSize = 0xffffffffu;
constexpr int kPassBytes = 65536;

// The ambisonic sub-format GUIDs differ from the plain ones in their second and third words.
constexpr unsigned char kAmbisonicGuidTail[] = { 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };

bool isId (const char* bytes, const char* id) noexcept
{
    return std::memcmp (bytes, id, 4) == 0;
}
} // namespace

WavFileReader::WavFileReader (juce::InputStream* stream)
    : RecordingReader (stream, "WAV file")
{
}

WavFileReader::~WavFileReader() = default;

std::unique_ptr<juce::AudioFormatReader> WavFileReader::createReaderFor (juce::AudioFormatManager& others, const juce::File& file)
{
    std::unique_ptr<juce::InputStream> stream (file.createInputStream());

    if (stream == nullptr)
        return nullptr;

    char head[12] = {};
    const auto isWave = stream->read (head, 12) == 12 && (isId (head, "RIFF") || isId (head, "RF64")) && isId (head + 8, "WAVE");

    if (! isWave)
        return std::unique_ptr<juce::AudioFormatReader> (others.createReaderFor (file));

    return create (std::move (stream));
}

std::unique_ptr<WavFileReader> WavFileReader::create (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return nullptr;

    std::unique_ptr<WavFileReader> reader (new WavFileReader (stream.release()));
    return reader->parse() ? std::move (reader) : nullptr;
}

struct WavFileReader::ChunkWalk
{
    bool rf64 = false;
    bool hasDs64 = false;
    bool hasFormat = false;
    bool cutShort = false;
    juce::uint64 ds64DataBytes = 0;
    juce::int64 dataBytes = 0;
    juce::uint64 claimedBytes = 0;
};

bool WavFileReader::parse()
{
    const auto fileSize = input->getTotalLength();
    char head[12] = {};

    if (fileSize < 12 || ! input->setPosition (0) || input->read (head, 12) != 12 || ! isId (head + 8, "WAVE"))
        return false;

    ChunkWalk walk;
    walk.rf64 = isId (head, "RF64");

    if (! walk.rf64 && ! isId (head, "RIFF"))
        return false;

    // The RIFF size is not trusted (an unfinished recording leaves it wrong): the chunks are
    // walked up to the real end of the file, and a chunk that claims more than is left ends the walk.
    for (juce::int64 position = 12; position + 8 <= fileSize && ! (walk.hasFormat && dataStart >= 0);)
    {
        position = readChunk (walk, position, fileSize);

        if (position < 0)
            return false;
    }

    if (! walk.hasFormat || dataStart < 0)
        return false;

    lengthInSamples = walk.dataBytes / bytesPerFrame;

    // The data ends with the file, before the whole frames its chunk declares.
    if (walk.cutShort && static_cast<juce::uint64> (lengthInSamples) < walk.claimedBytes / static_cast<juce::uint64> (bytesPerFrame))
        dataEnd = lengthInSamples;

    // Zeroed, so that the decoder's loads past the last frame read bytes that were written.
    scratch.calloc (static_cast<size_t> (passFrames() * bytesPerFrame) + PcmDecoder::paddingBytes);
    return lengthInSamples > 0;
}

juce::int64 WavFileReader::readChunk (ChunkWalk& walk, juce::int64 position, juce::int64 fileSize)
{
    char id[4] = {};

    if (! input->setPosition (position) || input->read (id, 4) != 4)
        return -1;

    const auto size = static_cast<juce::uint32> (input->readInt());
    const auto body = position + 8;
    const auto available = fileSize - body;

    if (walk.rf64 && isId (id, "ds64") && size >= 24 && available >= 24)
    {
        input->readInt64(); // the RIFF size
        walk.ds64DataBytes = static_cast<juce::uint64> (input->readInt64());
        walk.hasDs64 = true;
    }
    else if (isId (id, "fmt "))
    {
        if (walk.hasFormat || ! parseFormat (body, static_cast<juce::uint32> (std::min<juce::int64> (size, available))))
            return -1;

        walk.hasFormat = true;
    }
    else if (isId (id, "data") && dataStart < 0)
    {
        return readDataChunk (walk, body, size, available, fileSize);
    }

    return static_cast<juce::int64> (size) > available ? fileSize : body + size + (size & 1);
}

juce::int64 WavFileReader::readDataChunk (ChunkWalk& walk, juce::int64 body, juce::uint32 size, juce::int64 available,
                                          juce::int64 fileSize)
{
    auto claimed = static_cast<juce::uint64> (size);

    if (walk.rf64 && size == kUnknownSize)
        claimed = walk.hasDs64 ? walk.ds64DataBytes : static_cast<juce::uint64> (available);

    dataStart = body;
    walk.claimedBytes = claimed;
    walk.dataBytes = static_cast<juce::int64> (std::min (claimed, static_cast<juce::uint64> (available)));

    // A size a writer left at its largest (an unfinished recording) says nothing; any other that
    // the file does not reach says the file was cut short.
    if (claimed > static_cast<juce::uint64> (available))
    {
        walk.cutShort = ! (size == kUnknownSize && ! walk.rf64) && (claimed >> 63) == 0;
        return fileSize;
    }

    return body + static_cast<juce::int64> (claimed) + static_cast<juce::int64> (claimed & 1);
}

bool WavFileReader::parseFormat (juce::int64 chunkStart, juce::uint32 chunkSize)
{
    if (chunkSize < 16 || ! input->setPosition (chunkStart))
        return false;

    auto tag = static_cast<juce::uint16> (input->readShort());
    const auto channels = static_cast<juce::uint16> (input->readShort());
    const auto rate = static_cast<juce::uint32> (input->readInt());
    input->readInt(); // bytes per second: derived, not needed
    const auto blockAlign = static_cast<juce::uint16> (input->readShort());
    const auto containerBits = static_cast<juce::uint16> (input->readShort());
    auto validBits = containerBits;

    if (tag == 0xfffe && (chunkSize < 40 || ! readExtensibleFormat (tag, validBits, containerBits)))
        return false;

    if (channels == 0 || rate == 0 || blockAlign == 0 || blockAlign % channels != 0)
        return false;

    const auto width = blockAlign / channels;

    // Integer samples sit left-justified in whole bytes, so any depth up to the width reads.
    const auto readable = tag == 1 ? width <= 4 && containerBits > 0 && containerBits <= 8 * width
                        : tag == 3 ? (width == 4 && containerBits == 32) || (width == 8 && containerBits == 64)
                                   : false;

    if (! readable)
        return false;

    numChannels = channels;
    sampleRate = rate;
    bitsPerSample = validBits;
    usesFloatingPointData = tag == 3;
    bytesPerFrame = blockAlign;
    bytesPerSample = width;
    encoding = PcmDecoder::encodingFor (usesFloatingPointData, width);
    return true;
}

// The extensible fmt chunk's tail: the sub-format's tag, and the valid bits where they are fewer.
bool WavFileReader::readExtensibleFormat (juce::uint16& tag, juce::uint16& validBits, juce::uint16 containerBits)
{
    input->readShort(); // extension size
    const auto valid = static_cast<juce::uint16> (input->readShort());
    input->readInt(); // channel mask
    const auto subFormat = static_cast<juce::uint32> (input->readInt());
    unsigned char tail[12] = {};

    if (input->read (tail, 12) != 12)
        return false;

    if (std::memcmp (tail, WavHeader::subFormatGuidTail, 12) == 0 && (subFormat == 1 || subFormat == 3))
        tag = static_cast<juce::uint16> (subFormat);
    else if (std::memcmp (tail, kAmbisonicGuidTail, 12) == 0 && subFormat == 1)
        tag = 1;
    else
        return false;

    if (valid > 0 && valid <= containerBits)
        validBits = valid;

    return true;
}

// The frames read from the file at a time: at least one, however wide.
int WavFileReader::passFrames() const noexcept
{
    return std::max (1, kPassBytes / bytesPerFrame);
}

bool WavFileReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                 juce::int64 startSampleInFile, int numSamples)
{
    if (destChannels == nullptr)
        return false;

    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);
    clearChannels (destChannels, static_cast<int> (numChannels), numDestChannels, startOffsetInDestBuffer, numSamples);

    while (numSamples > 0)
    {
        const auto count = std::min (numSamples, passFrames());
        const auto wanted = count * bytesPerFrame;

        // The file shrank or could not be read: an error, never stale or invented samples.
        if (! input->setPosition (dataStart + startSampleInFile * bytesPerFrame) || input->read (scratch.get(), wanted) != wanted)
            return failRead (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);

        PcmDecoder::toIntegers (encoding, scratch.get(), bytesPerFrame, static_cast<int> (numChannels), destChannels,
                                numDestChannels, startOffsetInDestBuffer, count);
        startOffsetInDestBuffer += count;
        startSampleInFile += count;
        numSamples -= count;
    }

    return true;
}
