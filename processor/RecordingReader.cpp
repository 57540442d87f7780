#include "RecordingReader.h"

#include "FlacFileReader.h"
#include "OggFileReader.h"
#include "SectionReader.h"
#include "wav/WavFileReader.h"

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

// An MP3 file's layout: its whole frames, whether it ends inside one, and the encoder's delay
// and padding from the header an encoder puts in place of the first frame, when it has one.
struct Mp3Layout
{
    int samplesPerFrame = 0;
    juce::int64 wholeFrames = 0;
    bool endsInsideAFrame = false;
    bool infoFrame = false, encoderGap = false;
    juce::int64 declaredFrames = 0;
    int delay = 0, padding = 0;
};

// The length of the Layer III frame whose header is at `h`, or 0 when it is not one.
int mp3FrameBytes (const unsigned char* h) noexcept
{
    static constexpr int mpeg1Rates[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    static constexpr int mpeg2Rates[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 };
    static constexpr int sampleRates[] = { 44100, 48000, 32000, 0 };

    const auto version = (h[1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const auto kbps = (version == 3 ? mpeg1Rates : mpeg2Rates)[h[2] >> 4];
    const auto rate = sampleRates[(h[2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);

    if (h[0] != 0xff || (h[1] & 0xe0) != 0xe0 || version == 1 || (h[1] & 0x06) != 0x02 || kbps == 0 || rate == 0)
        return 0;

    return (version == 3 ? 144000 : 72000) * kbps / rate + ((h[2] >> 1) & 1);
}

// The encoder's frame count, delay and padding, from the info frame's encoder header when it has one.
void readEncoderGap (const unsigned char* frame, size_t frameBytes, int tag, Mp3Layout& layout)
{
    const auto flags = juce::ByteOrder::bigEndianInt (frame + tag + 4);
    const auto encoder = tag + 8 + ((flags & 1) != 0 ? 4 : 0) + ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0)
                       + ((flags & 8) != 0 ? 4 : 0);

    if ((flags & 1) != 0 && encoder + 24 <= (int) frameBytes && std::memcmp (frame + encoder, "LAME", 4) == 0)
    {
        const auto* gap = frame + encoder + 21;
        layout.encoderGap = true;
        layout.declaredFrames = juce::ByteOrder::bigEndianInt (frame + tag + 8);
        layout.delay = gap[0] << 4 | gap[1] >> 4;
        layout.padding = (gap[1] & 0x0f) << 8 | gap[2];
    }
}

// Frame by frame from `position` to the end: a last frame the file holds only part of decodes as silence.
void countWholeFrames (juce::InputStream& in, juce::int64 position, Mp3Layout& layout)
{
    const auto size = in.getTotalLength();

    for (unsigned char h[4] = {}; position + 4 <= size && in.setPosition (position) && in.read (h, 4) == 4;)
    {
        const auto bytes = mp3FrameBytes (h);

        if (bytes == 0)
            break;

        if (position + bytes > size)
        {
            layout.endsInsideAFrame = true;
            break;
        }

        ++layout.wholeFrames;
        position += bytes;
    }
}

Mp3Layout readMp3Layout (juce::InputStream& in)
{
    Mp3Layout layout;
    unsigned char head[10] = {};

    if (! in.setPosition (0) || in.read (head, 10) != 10)
        return layout;

    juce::int64 position = 0;

    // A tag before the first frame: its size is in seven-bit bytes, with a footer when flagged.
    if (std::memcmp (head, "ID3", 3) == 0)
        position = 10 + ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f))
                 + ((head[5] & 0x10) != 0 ? 10 : 0);

    unsigned char frame[200] = {};

    if (! in.setPosition (position) || in.read (frame, sizeof (frame)) != (int) sizeof (frame) || mp3FrameBytes (frame) == 0)
        return layout;

    // MPEG-1 frames hold 1152 samples, MPEG-2 and 2.5 frames 576.
    const auto mpeg1 = (frame[1] & 0x18) == 0x18;
    const auto mono = (frame[3] & 0xc0) == 0xc0;
    const auto tag = 4 + ((frame[1] & 0x01) == 0 ? 2 : 0) + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    layout.samplesPerFrame = mpeg1 ? 1152 : 576;
    layout.infoFrame = std::memcmp (frame + tag, "Xing", 4) == 0 || std::memcmp (frame + tag, "Info", 4) == 0;

    if (layout.infoFrame)
        readEncoderGap (frame, sizeof (frame), tag, layout);

    countWholeFrames (in, position, layout);
    return layout;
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

    // Frame headers are a few bytes every few hundred: read through a buffer.
    const auto layout = [&stream]
    {
        juce::BufferedInputStream buffered (*stream, 1 << 16);
        return readMp3Layout (buffered);
    }();

    if (! stream->setPosition (0))
        return nullptr;

    std::unique_ptr<juce::AudioFormatReader> source (format.createReaderFor (stream.release(), true));

    if (source == nullptr || source->numChannels == 0 || source->lengthInSamples <= 0)
        return nullptr;

    // The decoder gives no samples for the encoder's header frame, and silence for a last frame it
    // has only part of: the audio ends with the last whole frame.
    const auto declared = layout.declaredFrames * layout.samplesPerFrame - layout.delay - layout.padding;
    const auto start = layout.encoderGap && declared > 0 ? layout.delay + decoderDelay : 0;
    const auto length = start > 0 ? declared : source->lengthInSamples;
    const auto held = layout.endsInsideAFrame ? (layout.wholeFrames - (layout.infoFrame ? 1 : 0)) * layout.samplesPerFrame - start : length;

    if (held <= 0)
        return nullptr;

    // The decoder's own guess at its length must not cut the declared one short with silence.
    source->lengthInSamples = std::max (source->lengthInSamples, start + length);
    return std::make_unique<SectionReader> (std::move (source), start, length, held, true, start == 0);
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
    const auto* ours = dynamic_cast<const RecordingReader*> (&reader);
    return ours != nullptr ? ours->dataEnd : -1;
}

RecordingReader::DataEndCause RecordingReader::dataEndCauseOf (const juce::AudioFormatReader& reader) noexcept
{
    const auto* ours = dynamic_cast<const RecordingReader*> (&reader);
    return ours != nullptr ? ours->dataEndCause : DataEndCause::damaged;
}

bool RecordingReader::hasEstimatedLength (const juce::AudioFormatReader& reader) noexcept
{
    const auto* ours = dynamic_cast<const RecordingReader*> (&reader);
    return ours != nullptr && ours->estimatedLength;
}

void RecordingReader::markDataEnd (juce::int64 position, DataEndCause cause) noexcept
{
    if (position < lengthInSamples && (dataEnd < 0 || position < dataEnd))
    {
        dataEnd = position;
        dataEndCause = cause;
    }
}

bool RecordingReader::endDataAt (juce::int64 position, int* const* destChannels, int numDestChannels,
                                 int startOffsetInDestBuffer, juce::int64 startSampleInFile, int numSamples) noexcept
{
    markDataEnd (position, DataEndCause::damaged);
    const auto from = static_cast<int> (juce::jlimit<juce::int64> (0, numSamples, position - startSampleInFile));
    return failRead (destChannels, numDestChannels, startOffsetInDestBuffer + from, numSamples - from);
}

bool RecordingReader::reachesPastKnownEnd (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                           juce::int64 startSampleInFile, int numSamples) noexcept
{
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);

    if (dataEnd < 0 || startSampleInFile + numSamples <= dataEnd)
        return false;

    endDataAt (dataEnd, destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    return true;
}

bool RecordingReader::failRead (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, int numSamples) noexcept
{
    clearChannels (destChannels, 0, numDestChannels, startOffsetInDestBuffer, numSamples);
    return false;
}

void RecordingReader::clearChannels (int* const* destChannels, int firstChannel, int numDestChannels,
                                     int startOffsetInDestBuffer, int numSamples) noexcept
{
    for (int c = firstChannel; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
            std::memset (destChannels[c] + startOffsetInDestBuffer, 0, static_cast<size_t> (numSamples) * sizeof (int));
}
