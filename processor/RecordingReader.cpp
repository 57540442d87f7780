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

// An MP3 file's layout: where its first frame starts, its whole frames from there, whether it
// ends inside one, and the encoder's delay and padding from the header an encoder puts in place of
// the first frame, when it has one.
struct Mp3Layout
{
    juce::int64 firstFrame = -1;
    int samplesPerFrame = 0;
    juce::int64 wholeFrames = 0;
    bool endsInsideAFrame = false;
    bool framesRunToTheEnd = false; // nothing but frames up to the file's end, the last perhaps cut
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

// What is read of the first frame: an encoder's header and its extension lie within.
constexpr int infoFrameBytesRead = 200;

// CRC-16 as encoders keep it in their header (polynomial 0x8005, bits reflected, starting at 0).
juce::uint16 headerCrc (const unsigned char* data, size_t size) noexcept
{
    unsigned crc = 0;

    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xa001 : crc >> 1;
    }

    return static_cast<juce::uint16> (crc);
}

// The encoder's extension that follows the info frame's fields: 36 bytes, starting with the
// encoder's name, whose last two are a CRC of the frame before them. That CRC tells an extension
// from whatever else an encoder leaves there, whoever wrote it. Encoders agree on where it is but
// not on what it covers: lame covers every byte before it, others the frame's first 190 bytes with
// the CRC itself as zeros, and zeros past the end of a shorter frame. Lame's own name is believed
// without the CRC, as it always was, so that lame's files read as they did, damaged ones too.
bool hasEncoderExtension (const unsigned char* frame, int frameBytes, int extension) noexcept
{
    constexpr int extensionBytes = 36, coverage = 190;
    const auto crcAt = extension + extensionBytes - 2;

    if (extension + 24 <= infoFrameBytesRead && std::memcmp (frame + extension, "LAME", 4) == 0)
        return true;

    if (crcAt + 2 > frameBytes)
        return false;

    const auto stored = juce::ByteOrder::bigEndianShort (frame + crcAt);

    if (headerCrc (frame, static_cast<size_t> (crcAt)) == stored)
        return true;

    unsigned char covered[coverage] = {};
    std::memcpy (covered, frame, static_cast<size_t> (std::min (frameBytes, coverage)));

    for (auto i = crcAt; i < std::min (crcAt + 2, coverage); ++i)
        covered[i] = 0;

    return headerCrc (covered, sizeof (covered)) == stored;
}

// The encoder's frame count, delay and padding, from the info frame's encoder extension when it
// has one; `frameBytes` of the frame are at `frame`, and the rest of what was read after them.
void readEncoderGap (const unsigned char* frame, int frameBytes, int tag, Mp3Layout& layout)
{
    const auto flags = juce::ByteOrder::bigEndianInt (frame + tag + 4);
    const auto extension = tag + 8 + ((flags & 1) != 0 ? 4 : 0) + ((flags & 2) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 100 : 0)
                         + ((flags & 8) != 0 ? 4 : 0);

    // Without the frame count there is no declared length for the delay and padding to come off.
    if ((flags & 1) != 0 && hasEncoderExtension (frame, frameBytes, extension))
    {
        const auto* gap = frame + extension + 21;
        layout.encoderGap = true;
        layout.declaredFrames = juce::ByteOrder::bigEndianInt (frame + tag + 8);
        layout.delay = gap[0] << 4 | gap[1] >> 4;
        layout.padding = (gap[1] & 0x0f) << 8 | gap[2];
    }
}

// How far past a tag the first frame is looked for.
constexpr juce::int64 maxJunkBytes = 1 << 16;

// Where the first frame starts: at `from` when a frame header is there, as it is where nothing
// but a tag comes before; past junk a tagger left there, as decoders find it, at the first header
// that the next frame's header follows (a sync pattern in junk seldom is), or whose frame reaches
// the file's end. -1 when there is none.
juce::int64 findFirstFrame (juce::InputStream& in, juce::int64 from)
{
    const auto size = in.getTotalLength();
    unsigned char h[4] = {}, next[4] = {};

    for (auto at = from; at < from + maxJunkBytes && in.setPosition (at) && in.read (h, 4) == 4; ++at)
    {
        const auto bytes = mp3FrameBytes (h);

        if (bytes == 0)
            continue;

        if (at == from || at + bytes + 4 > size)
            return at;

        // The next header has the same version, layer and sample rate.
        if (in.setPosition (at + bytes) && in.read (next, 4) == 4 && mp3FrameBytes (next) > 0
            && (next[1] & 0x1e) == (h[1] & 0x1e) && (next[2] & 0x0c) == (h[2] & 0x0c))
            return at;
    }

    return -1;
}

// Frame by frame from `position` to the end: a last frame the file holds only part of decodes as silence.
void countWholeFrames (juce::InputStream& in, juce::int64 position, Mp3Layout& layout)
{
    const auto size = in.getTotalLength();

    for (unsigned char h[4] = {}; position + 4 <= size && in.setPosition (position) && in.read (h, 4) == 4;)
    {
        const auto bytes = mp3FrameBytes (h);

        if (bytes == 0)
            return;

        if (position + bytes > size)
        {
            layout.endsInsideAFrame = true;
            break;
        }

        ++layout.wholeFrames;
        position += bytes;
    }

    layout.framesRunToTheEnd = layout.endsInsideAFrame || position + 4 > size;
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

    position = findFirstFrame (in, position);
    unsigned char frame[infoFrameBytesRead] = {};

    if (position < 0 || ! in.setPosition (position) || in.read (frame, sizeof (frame)) != (int) sizeof (frame))
        return layout;

    // MPEG-1 frames hold 1152 samples, MPEG-2 and 2.5 frames 576.
    const auto mpeg1 = (frame[1] & 0x18) == 0x18;
    const auto mono = (frame[3] & 0xc0) == 0xc0;
    const auto tag = 4 + ((frame[1] & 0x01) == 0 ? 2 : 0) + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    layout.firstFrame = position;
    layout.samplesPerFrame = mpeg1 ? 1152 : 576;
    layout.infoFrame = std::memcmp (frame + tag, "Xing", 4) == 0 || std::memcmp (frame + tag, "Info", 4) == 0;

    if (layout.infoFrame)
        readEncoderGap (frame, std::min (mp3FrameBytes (frame), infoFrameBytesRead), tag, layout);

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
    std::unique_ptr<juce::InputStream> stream = file.createInputStream();

    if (stream == nullptr)
        return nullptr;

    // Frame headers are a few bytes every few hundred: read through a buffer.
    const auto layout = [&stream]
    {
        juce::BufferedInputStream buffered (*stream, 1 << 16);
        return readMp3Layout (buffered);
    }();

    // The decoder starts at the first frame, past a tag and any junk after it: there it takes an
    // encoder's header frame for what it is, and not for a frame of audio.
    if (layout.firstFrame > 0)
        stream = std::make_unique<juce::SubregionStream> (stream.release(), layout.firstFrame, -1, true);

    if (! stream->setPosition (0))
        return nullptr;

    std::unique_ptr<juce::AudioFormatReader> source (format.createReaderFor (stream.release(), true));

    if (source == nullptr || source->numChannels == 0 || source->lengthInSamples <= 0)
        return nullptr;

    // The decoder gives no samples for the encoder's header frame, and silence for a last frame it
    // has only part of, and a frame of silence more where its input runs out: the audio ends with
    // the last whole frame. Without the encoder's header the length is the decoder's guess, and
    // only a cut frame tells the data short.
    const auto declared = layout.declaredFrames * layout.samplesPerFrame - layout.delay - layout.padding;
    const auto start = layout.encoderGap && declared > 0 ? layout.delay + decoderDelay : 0;
    const auto length = start > 0 ? declared : source->lengthInSamples;
    const auto decodable = (layout.wholeFrames - (layout.infoFrame ? 1 : 0)) * layout.samplesPerFrame - start;
    const auto held = layout.endsInsideAFrame || (start > 0 && layout.framesRunToTheEnd) ? decodable : length;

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

    // Files go by their extension, as the manager takes them. The framework's AIFF reader also
    // reads AIFC, the AIFF form that names its sample coding, but lists no extension for it.
    auto* format = formats.findFormatForFileExtension (file.hasFileExtension ("aifc") ? juce::String (".aiff")
                                                                                     : file.getFileExtension());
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
