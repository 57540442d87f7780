#include "WavFileReader.h"

#include <cstring>

namespace
{
constexpr juce::uint32 kUnknownSize = 0xffffffffu;
constexpr size_t kPassBytes = 65536;

// The GUID tail every WAVE_FORMAT_EXTENSIBLE sub-format shares; its first word is the plain
// format tag. The ambisonic variant differs in its second and third words.
constexpr unsigned char kGuidTail[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
constexpr unsigned char kAmbisonicGuidTail[] = { 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };

enum SampleKind { unsigned8, signed16, signed24, signed32, float32, float64 };

bool isId (const char* bytes, const char* id) noexcept
{
    return std::memcmp (bytes, id, 4) == 0;
}

// Interleaved little-endian frames to full-scale integers (or float bits) per channel.
template <SampleKind kind>
void convertFrames (const unsigned char* frames, int frameBytes, int channels, int* const* dest, int numDest,
                    int offset, int count) noexcept
{
    constexpr int width = kind == unsigned8 ? 1 : kind == signed16 ? 2 : kind == signed24 ? 3 : kind == float64 ? 8 : 4;

    for (int c = 0; c < numDest && c < channels; ++c)
    {
        auto* out = dest[c];

        if (out == nullptr)
            continue;

        out += offset;
        const auto* in = frames + c * width;

        for (int i = 0; i < count; ++i, in += frameBytes)
        {
            if constexpr (kind == unsigned8)
            {
                out[i] = static_cast<int> (static_cast<juce::uint32> (in[0] - 128) << 24);
            }
            else if constexpr (kind == signed16)
            {
                out[i] = static_cast<int> (static_cast<juce::uint32> (juce::ByteOrder::littleEndianShort (in)) << 16);
            }
            else if constexpr (kind == signed24)
            {
                out[i] = static_cast<int> ((static_cast<juce::uint32> (in[0]) << 8) | (static_cast<juce::uint32> (in[1]) << 16)
                                           | (static_cast<juce::uint32> (in[2]) << 24));
            }
            else if constexpr (kind == float64)
            {
                const auto bits = juce::ByteOrder::littleEndianInt64 (in);
                double value;
                std::memcpy (&value, &bits, sizeof (value));
                const auto narrowed = static_cast<float> (value);
                std::memcpy (out + i, &narrowed, sizeof (narrowed));
            }
            else
            {
                // 32-bit integers and float bits alike: the caller reads them as it needs.
                out[i] = static_cast<int> (juce::ByteOrder::littleEndianInt (in));
            }
        }
    }
}
} // namespace

WavFileReader::WavFileReader (juce::InputStream* stream)
    : juce::AudioFormatReader (stream, "WAV file")
{
}

WavFileReader::~WavFileReader() = default;

std::unique_ptr<juce::AudioFormatReader> WavFileReader::createReaderFor (juce::AudioFormatManager& others, const juce::File& file)
{
    // Files go by their extension, as the manager takes them.
    if (dynamic_cast<juce::WavAudioFormat*> (others.findFormatForFileExtension (file.getFileExtension())) == nullptr)
        return std::unique_ptr<juce::AudioFormatReader> (others.createReaderFor (file));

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

bool WavFileReader::parse()
{
    const auto fileSize = input->getTotalLength();
    char head[12] = {};

    if (fileSize < 12 || ! input->setPosition (0) || input->read (head, 12) != 12 || ! isId (head + 8, "WAVE"))
        return false;

    const auto rf64 = isId (head, "RF64");

    if (! rf64 && ! isId (head, "RIFF"))
        return false;

    juce::uint64 ds64DataBytes = 0;
    auto hasDs64 = false;
    auto hasFormat = false;
    juce::int64 dataBytes = 0;
    juce::uint64 claimedBytes = 0;

    // The RIFF size is not trusted (an unfinished recording leaves it wrong): the chunks are
    // walked up to the real end of the file, and a chunk that claims more than is left ends the walk.
    for (juce::int64 position = 12; position + 8 <= fileSize && ! (hasFormat && dataStart >= 0);)
    {
        char id[4] = {};

        if (! input->setPosition (position) || input->read (id, 4) != 4)
            return false;

        const auto size = static_cast<juce::uint32> (input->readInt());
        const auto body = position + 8;
        const auto available = fileSize - body;

        if (rf64 && isId (id, "ds64") && size >= 24 && available >= 24)
        {
            input->readInt64(); // the RIFF size
            ds64DataBytes = static_cast<juce::uint64> (input->readInt64());
            hasDs64 = true;
        }
        else if (isId (id, "fmt "))
        {
            if (hasFormat || ! parseFormat (body, static_cast<juce::uint32> (std::min<juce::int64> (size, available))))
                return false;

            hasFormat = true;
        }
        else if (isId (id, "data") && dataStart < 0)
        {
            auto claimed = static_cast<juce::uint64> (size);

            if (rf64 && size == kUnknownSize)
                claimed = hasDs64 ? ds64DataBytes : static_cast<juce::uint64> (available);

            dataStart = body;
            claimedBytes = claimed;
            dataBytes = static_cast<juce::int64> (std::min (claimed, static_cast<juce::uint64> (available)));

            // A size a writer left at its largest (an unfinished recording) says nothing; any
            // other that the file does not reach says the file was cut short.
            if (claimed > static_cast<juce::uint64> (available))
            {
                cutShort = ! (size == kUnknownSize && ! rf64) && (claimed >> 63) == 0;
                break;
            }

            position = body + static_cast<juce::int64> (claimed) + static_cast<juce::int64> (claimed & 1);
            continue;
        }

        if (static_cast<juce::int64> (size) > available)
            break;

        position = body + size + (size & 1);
    }

    if (! hasFormat || dataStart < 0)
        return false;

    lengthInSamples = dataBytes / bytesPerFrame;
    cutShort = cutShort && static_cast<juce::uint64> (lengthInSamples) < claimedBytes / static_cast<juce::uint64> (bytesPerFrame);

    const auto passBytes = std::max (kPassBytes, static_cast<size_t> (bytesPerFrame));
    scratch.malloc (passBytes);
    scratchSize = passBytes;
    return lengthInSamples > 0;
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

    if (tag == 0xfffe)
    {
        if (chunkSize < 40)
            return false;

        input->readShort(); // extension size
        const auto valid = static_cast<juce::uint16> (input->readShort());
        input->readInt(); // channel mask
        const auto subFormat = static_cast<juce::uint32> (input->readInt());
        unsigned char tail[12] = {};

        if (input->read (tail, 12) != 12)
            return false;

        if (std::memcmp (tail, kGuidTail, 12) == 0 && (subFormat == 1 || subFormat == 3))
            tag = static_cast<juce::uint16> (subFormat);
        else if (std::memcmp (tail, kAmbisonicGuidTail, 12) == 0 && subFormat == 1)
            tag = 1;
        else
            return false;

        if (valid > 0 && valid <= containerBits)
            validBits = valid;
    }

    if (channels == 0 || rate == 0 || blockAlign == 0 || blockAlign % channels != 0)
        return false;

    const auto width = blockAlign / channels;

    if (tag == 1)
    {
        // Integer samples sit left-justified in whole bytes, so any depth up to the width reads.
        if (width > 4 || containerBits == 0 || containerBits > 8 * width)
            return false;
    }
    else if (tag == 3)
    {
        if (! ((width == 4 && containerBits == 32) || (width == 8 && containerBits == 64)))
            return false;
    }
    else
    {
        return false;
    }

    numChannels = channels;
    sampleRate = rate;
    bitsPerSample = validBits;
    usesFloatingPointData = tag == 3;
    bytesPerFrame = blockAlign;
    bytesPerSample = width;
    return true;
}

bool WavFileReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                 juce::int64 startSampleInFile, int numSamples)
{
    if (destChannels == nullptr)
        return false;

    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);

    const auto passFrames = static_cast<int> (scratchSize / static_cast<size_t> (bytesPerFrame));

    while (numSamples > 0)
    {
        const auto count = std::min (numSamples, passFrames);
        const auto wanted = count * bytesPerFrame;

        // The file shrank or could not be read: an error, never stale or invented samples.
        if (! input->setPosition (dataStart + startSampleInFile * bytesPerFrame) || input->read (scratch.get(), wanted) != wanted)
        {
            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr)
                    std::memset (destChannels[c] + startOffsetInDestBuffer, 0, static_cast<size_t> (numSamples) * sizeof (int));

            return false;
        }

        convert (scratch.get(), destChannels, numDestChannels, startOffsetInDestBuffer, count);
        startOffsetInDestBuffer += count;
        startSampleInFile += count;
        numSamples -= count;
    }

    return true;
}

void WavFileReader::convert (const unsigned char* frames, int* const* dest, int numDest, int offset, int count) const noexcept
{
    const auto channels = static_cast<int> (numChannels);

    if (usesFloatingPointData)
        (bytesPerSample == 8 ? convertFrames<float64> : convertFrames<float32>) (frames, bytesPerFrame, channels, dest, numDest, offset, count);
    else if (bytesPerSample == 1)
        convertFrames<unsigned8> (frames, bytesPerFrame, channels, dest, numDest, offset, count);
    else if (bytesPerSample == 2)
        convertFrames<signed16> (frames, bytesPerFrame, channels, dest, numDest, offset, count);
    else if (bytesPerSample == 3)
        convertFrames<signed24> (frames, bytesPerFrame, channels, dest, numDest, offset, count);
    else
        convertFrames<signed32> (frames, bytesPerFrame, channels, dest, numDest, offset, count);
}
