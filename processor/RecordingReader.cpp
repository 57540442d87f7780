#include "RecordingReader.h"

#include "FlacFileReader.h"
#include "OggFileReader.h"
#include "SectionReader.h"
#include "WavFileReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace
{
// The frames an AIFF file really holds: the sound data's size, bounded by the file's end, in
// whole frames; -1 without a sound data chunk (or a common chunk to size its frames by).
juce::int64 framesHeldByAiff (juce::InputStream& in)
{
    char id[4] = {};

    if (! in.setPosition (0) || in.read (id, 4) != 4 || std::memcmp (id, "FORM", 4) != 0)
        return -1;

    in.readIntBigEndian();

    if (in.read (id, 4) != 4 || (std::memcmp (id, "AIFF", 4) != 0 && std::memcmp (id, "AIFC", 4) != 0))
        return -1;

    const auto fileSize = in.getTotalLength();
    juce::int64 bytesPerFrame = 0, soundStart = -1, soundBytes = 0;

    for (auto position = in.getPosition(); position + 8 <= fileSize;)
    {
        if (! in.setPosition (position) || in.read (id, 4) != 4)
            break;

        const auto size = static_cast<juce::int64> (static_cast<juce::uint32> (in.readIntBigEndian()));
        const auto body = position + 8;

        if (std::memcmp (id, "COMM", 4) == 0 && size >= 8)
        {
            const auto channels = static_cast<juce::uint16> (in.readShortBigEndian());
            in.readIntBigEndian(); // the frames it declares
            const auto bits = static_cast<juce::uint16> (in.readShortBigEndian());
            bytesPerFrame = static_cast<juce::int64> (channels) * ((bits + 7) / 8);
        }
        else if (std::memcmp (id, "SSND", 4) == 0 && soundStart < 0 && size >= 8)
        {
            const auto offset = static_cast<juce::int64> (static_cast<juce::uint32> (in.readIntBigEndian()));
            soundStart = body + 8 + offset;
            soundBytes = std::min (size - 8 - offset, fileSize - soundStart);
        }

        position = body + size + (size & 1);
    }

    if (soundStart < 0 || bytesPerFrame <= 0)
        return -1;

    return std::max<juce::int64> (soundBytes, 0) / bytesPerFrame;
}

// The encoder's delay and padding from the header an MP3 encoder puts in place of the first
// frame, with the frames it counts and their length; none without such a header.
struct EncoderGap
{
    bool found = false;
    juce::int64 frames = 0;
    int samplesPerFrame = 0, delay = 0, padding = 0;
};

EncoderGap findEncoderGap (juce::InputStream& in)
{
    EncoderGap gap;
    unsigned char head[10] = {};

    if (! in.setPosition (0) || in.read (head, 10) != 10)
        return gap;

    juce::int64 frameStart = 0;

    // A tag before the first frame: its size is in seven-bit bytes, with a footer when flagged.
    if (std::memcmp (head, "ID3", 3) == 0)
        frameStart = 10 + ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f))
                   + ((head[5] & 0x10) != 0 ? 10 : 0);

    unsigned char frame[200] = {};

    if (! in.setPosition (frameStart) || in.read (frame, sizeof (frame)) != (int) sizeof (frame))
        return gap;

    // Layer III only; MPEG-1 frames hold 1152 samples, MPEG-2 and 2.5 frames 576.
    if (frame[0] != 0xff || (frame[1] & 0xe0) != 0xe0 || (frame[1] & 0x06) != 0x02)
        return gap;

    const auto mpeg1 = (frame[1] & 0x18) == 0x18;
    const auto mono = (frame[3] & 0xc0) == 0xc0;
    const auto protectedFrame = (frame[1] & 0x01) == 0;
    const auto tag = 4 + (protectedFrame ? 2 : 0) + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));

    if (std::memcmp (frame + tag, "Xing", 4) != 0 && std::memcmp (frame + tag, "Info", 4) != 0)
        return gap;

    const auto flags = juce::ByteOrder::bigEndianInt (frame + tag + 4);

    if ((flags & 1) == 0)
        return gap;

    const auto frames = juce::ByteOrder::bigEndianInt (frame + tag + 8);
    const auto encoder = tag + 8 + 4 + ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0) + ((flags & 8) != 0 ? 4 : 0);

    if (encoder + 24 > (int) sizeof (frame) || std::memcmp (frame + encoder, "LAME", 4) != 0)
        return gap;

    const auto* delays = frame + encoder + 21;
    gap.found = true;
    gap.frames = frames;
    gap.samplesPerFrame = mpeg1 ? 1152 : 576;
    gap.delay = delays[0] << 4 | delays[1] >> 4;
    gap.padding = (delays[1] & 0x0f) << 8 | delays[2];
    return gap;
}

// What any decoder adds before the first sample, on top of the encoder's delay.
constexpr int decoderDelay = 529;

std::unique_ptr<juce::AudioFormatReader> openAiff (juce::AudioFormat& format, const juce::File& file)
{
    auto stream = file.createInputStream();

    if (stream == nullptr)
        return nullptr;

    const auto held = framesHeldByAiff (*stream);

    // Without sound data there is nothing to read; the framework's reader would read the file's own bytes.
    if (held <= 0 || ! stream->setPosition (0))
        return nullptr;

    std::unique_ptr<juce::AudioFormatReader> source (format.createReaderFor (stream.release(), true));

    if (source == nullptr || source->lengthInSamples <= 0)
        return nullptr;

    const auto length = source->lengthInSamples;
    return std::make_unique<SectionReader> (std::move (source), 0, length, std::min (held, length), false, false);
}

std::unique_ptr<juce::AudioFormatReader> openMp3 (juce::AudioFormat& format, const juce::File& file)
{
    auto stream = file.createInputStream();

    if (stream == nullptr)
        return nullptr;

    const auto gap = findEncoderGap (*stream);

    if (! stream->setPosition (0))
        return nullptr;

    std::unique_ptr<juce::AudioFormatReader> source (format.createReaderFor (stream.release(), true));

    if (source == nullptr || source->numChannels == 0 || source->lengthInSamples <= 0)
        return nullptr;

    const auto declared = gap.frames * gap.samplesPerFrame - gap.delay - gap.padding;

    if (! gap.found || declared <= 0)
    {
        const auto length = source->lengthInSamples;
        return std::make_unique<SectionReader> (std::move (source), 0, length, length, true, true);
    }

    return std::make_unique<SectionReader> (std::move (source), gap.delay + decoderDelay, declared, declared, true, false);
}
} // namespace

RecordingReader::RecordingReader (juce::InputStream* stream, const juce::String& name)
    : juce::AudioFormatReader (stream, name)
{
}

std::unique_ptr<juce::AudioFormatReader> RecordingReader::createReaderFor (juce::AudioFormatManager& formats, const juce::File& file)
{
    // Only a regular file, checked before anything opens it: opening a pipe waits for a writer.
    struct stat status;

    if (::stat (file.getFullPathName().toRawUTF8(), &status) != 0 || ! S_ISREG (status.st_mode))
        return nullptr;

    // Files go by their extension, as the manager takes them.
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    std::unique_ptr<juce::AudioFormatReader> reader;

    if (format == nullptr)
        return nullptr;

    if (dynamic_cast<juce::WavAudioFormat*> (format) != nullptr)
        reader = WavFileReader::createReaderFor (formats, file);
    else if (dynamic_cast<juce::FlacAudioFormat*> (format) != nullptr)
        reader = FlacFileReader::create (file.createInputStream());
    else if (dynamic_cast<juce::OggVorbisAudioFormat*> (format) != nullptr)
        reader = OggFileReader::create (file.createInputStream());
    else if (dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr)
        reader = openAiff (*format, file);
    else if (dynamic_cast<juce::MP3AudioFormat*> (format) != nullptr)
        reader = openMp3 (*format, file);
    else
        reader.reset (formats.createReaderFor (file));

    if (reader == nullptr || reader->numChannels == 0)
        return nullptr;

    return reader;
}

juce::int64 RecordingReader::dataEndOf (const juce::AudioFormatReader& reader) noexcept
{
    // A WAVE file's data is measured when it opens: it ends where the file does.
    if (const auto* wav = dynamic_cast<const WavFileReader*> (&reader))
        return wav->isCutShort() ? wav->lengthInSamples : -1;

    const auto* ours = dynamic_cast<const RecordingReader*> (&reader);
    return ours != nullptr ? ours->dataEnd : -1;
}

bool RecordingReader::hasEstimatedLength (const juce::AudioFormatReader& reader) noexcept
{
    const auto* ours = dynamic_cast<const RecordingReader*> (&reader);
    return ours != nullptr && ours->estimatedLength;
}

bool RecordingReader::endDataAt (juce::int64 position, int* const* destChannels, int numDestChannels,
                                 int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) noexcept
{
    if (position < lengthInSamples && (dataEnd < 0 || position < dataEnd))
        dataEnd = position;

    const auto from = static_cast<int> (juce::jlimit<juce::int64> (0, numSamples, position - startSampleInFile));

    for (int c = 0; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
            std::memset (destChannels[c] + startOffsetInDestBuffer + from, 0, static_cast<size_t> (numSamples - from) * sizeof (int));

    return false;
}
