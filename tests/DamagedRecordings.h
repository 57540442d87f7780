#pragma once

// Damaged recordings of each compressed or chunked format, made at test time, with what they
// really hold: shared by the export's and the player's tests.

#include "ScopedTestFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace damaged
{
constexpr double kRate = 48000.0;
constexpr int kFrames = 3 * 48000;

// A damaged recording, the sound file it was made from, and the frames it still holds: a range,
// since where a cut falls inside a compressed frame depends on the encoder. Holding none means
// it must be refused as unreadable.
struct Fixture
{
    juce::String name;
    juce::File file, intact;
    juce::int64 lowest = 0, highest = 0;
};

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

inline bool writeBytes (const juce::File& file, const void* data, size_t size)
{
    return file.replaceWithData (data, size);
}

// Noise at 16-bit steps (three seconds of stereo unless asked otherwise), written with one of the
// framework's writers.
inline bool writeNoise (juce::AudioFormat& format, const juce::File& file, int quality = 0, double rate = kRate,
                        int channels = 2, int frames = kFrames)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned) channels, 16, {}, quality));

    if (writer == nullptr)
        return false;

    stream.release();
    juce::AudioBuffer<float> noise (channels, frames);
    juce::uint32 state = 12345;

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            state = state * 1664525u + 1013904223u;
            noise.setSample (c, i, (float) ((int) (state >> 20) - 2048) / 4096.0f);
        }

    return writer->writeFromAudioSampleBuffer (noise, 0, frames);
}

inline juce::MemoryBlock cut (const juce::File& file, size_t size)
{
    auto bytes = bytesOf (file);
    bytes.setSize (size);
    return bytes;
}

// The 36-bit frame count in a FLAC file's stream information, the first metadata block.
inline void setFlacTotal (juce::MemoryBlock& bytes, juce::uint64 total)
{
    auto* p = static_cast<unsigned char*> (bytes.getData()) + 21;
    p[0] = (unsigned char) ((p[0] & 0xf0) | ((total >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        p[1 + i] = (unsigned char) (total >> (24 - 8 * i));
}

// The channel count and depth in a FLAC file's stream information (3 and 5 bits, each less one).
inline void setFlacChannelsAndBits (juce::MemoryBlock& bytes, int channels, int bits)
{
    auto* p = static_cast<unsigned char*> (bytes.getData()) + 20;
    p[0] = (unsigned char) ((p[0] & 0xf0) | ((channels - 1) << 1) | ((bits - 1) >> 4));
    p[1] = (unsigned char) ((p[1] & 0x0f) | (((bits - 1) & 0x0f) << 4));
}

// Where a FLAC file's first audio frame starts: after its metadata blocks.
inline size_t flacAudioStart (const juce::MemoryBlock& bytes)
{
    const auto* p = static_cast<const unsigned char*> (bytes.getData());
    size_t at = 4;

    for (bool last = false; ! last && at + 4 <= bytes.getSize();)
    {
        last = (p[at] & 0x80) != 0;
        at += 4 + (size_t) ((p[at + 1] << 16) | (p[at + 2] << 8) | p[at + 3]);
    }

    return at;
}

// The Ogg page checksum: CRC-32, polynomial 0x04c11db7, no reflection, over the page with the
// checksum field zero.
inline juce::uint32 oggChecksum (const unsigned char* page, size_t size)
{
    juce::uint32 crc = 0;

    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint32) page[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }

    return crc;
}

// Puts a page's checksum in its place, after a change to the page.
inline void sealOggPage (unsigned char* page, size_t size)
{
    std::memset (page + 22, 0, 4);
    const auto crc = oggChecksum (page, size);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = (unsigned char) (crc >> (8 * i));
}

// Gives the last page of an Ogg file a granule position of `granule` frames, with a valid checksum.
inline void setLastOggGranule (juce::MemoryBlock& bytes, juce::uint64 granule)
{
    auto* p = static_cast<unsigned char*> (bytes.getData());
    size_t page = bytes.getSize() - 27;

    while (page > 0 && std::memcmp (p + page, "OggS", 4) != 0)
        --page;

    for (int i = 0; i < 8; ++i)
        p[page + 6 + (size_t) i] = (unsigned char) (granule >> (8 * i));

    sealOggPage (p + page, bytes.getSize() - page);
}

// Gives every page of a one-stream Ogg file the serial number `serial`; false when the bytes are
// not whole pages. The links of a chain must each have their own, and the writer picks one at random.
inline bool setOggSerial (juce::MemoryBlock& bytes, juce::uint32 serial)
{
    auto* p = static_cast<unsigned char*> (bytes.getData());
    const auto size = bytes.getSize();
    size_t page = 0;

    while (page + 27 <= size && std::memcmp (p + page, "OggS", 4) == 0)
    {
        const auto segments = (size_t) p[page + 26];
        auto length = 27 + segments;

        for (size_t i = 0; i < segments && page + 27 + i < size; ++i)
            length += p[page + 27 + i];

        if (page + length > size)
            return false;

        for (int i = 0; i < 4; ++i)
            p[page + 14 + (size_t) i] = (unsigned char) (serial >> (8 * i));

        sealOggPage (p + page, length);
        page += length;
    }

    return page == size;
}

// A chained Ogg Vorbis recording, links written one by one and joined byte by byte, and how far
// it can be read: to where a link changes the channel count or the sample rate, or whole.
struct OggChain
{
    struct Link { double rate; int channels; int frames; };

    juce::String name;
    std::vector<Link> links;
    juce::String change; // "channel count", "sample rate", or empty when every link keeps the first's format

    juce::File file;
    std::vector<juce::File> linkFiles; // each link on its own
    juce::int64 total = 0, readable = 0;
};

inline std::vector<OggChain> makeOggChains (const TemporaryFolder& folder)
{
    struct Case { const char* name; std::vector<OggChain::Link> links; const char* change; };
    const Case cases[] = {
        { "stereo, then mono", { { 44100.0, 2, 44100 }, { 44100.0, 1, 22050 } }, "channel count" },
        { "44.1 kHz, then 22.05 kHz", { { 44100.0, 2, 44100 }, { 22050.0, 2, 22050 } }, "sample rate" },
        { "mono, then stereo", { { 48000.0, 1, 24000 }, { 48000.0, 2, 48000 } }, "channel count" },
        { "two stereo links", { { 44100.0, 2, 30000 }, { 44100.0, 2, 20000 } }, "" },
    };
    std::vector<OggChain> chains;
    juce::OggVorbisAudioFormat ogg;
    juce::uint32 serial = 0x51a70000;

    for (size_t c = 0; c < std::size (cases); ++c)
    {
        auto& chain = chains.emplace_back();
        chain.name = cases[c].name;
        chain.links = cases[c].links;
        chain.change = cases[c].change;
        juce::MemoryBlock joined;

        for (size_t l = 0; l < chain.links.size(); ++l)
        {
            const auto& link = chain.links[l];
            const auto file = folder["chain" + juce::String ((int) c) + "-link" + juce::String ((int) l) + ".ogg"];

            if (! writeNoise (ogg, file, 4, link.rate, link.channels, link.frames))
                return {};

            auto bytes = bytesOf (file);

            if (! setOggSerial (bytes, ++serial) || ! writeBytes (file, bytes.getData(), bytes.getSize()))
                return {};

            joined.append (bytes.getData(), bytes.getSize());
            chain.linkFiles.push_back (file);
            chain.total += link.frames;
        }

        chain.readable = chain.change.isEmpty() ? chain.total : chain.links[0].frames;
        chain.file = folder["chain" + juce::String ((int) c) + ".ogg"];

        if (! writeBytes (chain.file, joined.getData(), joined.getSize()))
            return {};
    }

    return chains;
}

// The offset of an AIFF chunk's id, or 0.
inline size_t aiffChunk (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* p = static_cast<const unsigned char*> (bytes.getData());

    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        if (std::memcmp (p + at, id, 4) == 0)
            return at;
        const auto size = (size_t) juce::ByteOrder::bigEndianInt (p + at + 4);
        at += 8 + size + (size & 1);
    }

    return 0;
}

// Where each frame that an MP3 file holds whole starts (Layer III), after its ID3v2 tag.
inline std::vector<size_t> mp3FrameStarts (const juce::MemoryBlock& bytes)
{
    static constexpr int mpeg1Kbps[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    static constexpr int mpeg2Kbps[] = { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 };
    static constexpr int rates[] = { 44100, 48000, 32000, 0 };
    const auto* p = static_cast<const unsigned char*> (bytes.getData());
    size_t at = 0;

    if (bytes.getSize() >= 10 && std::memcmp (p, "ID3", 3) == 0)
        at = 10 + (size_t) ((p[6] & 0x7f) << 21 | (p[7] & 0x7f) << 14 | (p[8] & 0x7f) << 7 | (p[9] & 0x7f));

    std::vector<size_t> starts;

    while (at + 4 <= bytes.getSize() && p[at] == 0xff && (p[at + 1] & 0xe6) == 0xe2)
    {
        const auto version = (p[at + 1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const auto kbps = (version == 3 ? mpeg1Kbps : mpeg2Kbps)[p[at + 2] >> 4];
        const auto rate = rates[(p[at + 2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);

        if (version == 1 || kbps == 0 || rate == 0)
            break;

        const auto size = (size_t) ((version == 3 ? 144000 : 72000) * kbps / rate + ((p[at + 2] >> 1) & 1));

        if (at + size > bytes.getSize())
            break;

        starts.push_back (at);
        at += size;
    }

    return starts;
}

// CRC-16 as MP3 encoders keep it in their info frame: polynomial 0x8005, reflected, from 0.
inline juce::uint16 mp3HeaderCrc (const unsigned char* data, size_t size)
{
    unsigned crc = 0;

    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xa001 : crc >> 1;
    }

    return (juce::uint16) crc;
}

// A lame file with another encoder's name in its info frame's extension, and the extension's CRC
// as ffmpeg takes it: over the frame's first 190 bytes with the CRC itself and whatever lies past
// a shorter frame as zeros. With `validCrc` false, the CRC is one off.
inline juce::MemoryBlock withEncoderName (const juce::MemoryBlock& lameFile, const char* name, bool validCrc = true)
{
    auto bytes = lameFile;
    auto* p = static_cast<unsigned char*> (bytes.getData());
    const auto starts = mp3FrameStarts (bytes);
    const auto frameBytes = starts.size() > 1 ? starts[1] - starts[0] : 0;
    auto* frame = p + (starts.empty() ? 0 : starts[0]);
    const auto* lame = std::search (frame, frame + std::min<size_t> (frameBytes, 200), "LAME", "LAME" + 4);

    if (lame == frame + std::min<size_t> (frameBytes, 200))
        return {};

    const auto extension = (size_t) (lame - frame), crcAt = extension + 34;
    std::memcpy (frame + extension, name, 9);
    unsigned char covered[190] = {};
    std::memcpy (covered, frame, std::min<size_t> (frameBytes, sizeof (covered)));
    for (auto i = crcAt; i < std::min<size_t> (crcAt + 2, sizeof (covered)); ++i)
        covered[i] = 0;

    const auto crc = (juce::uint16) (mp3HeaderCrc (covered, sizeof (covered)) ^ (validCrc ? 0 : 1));
    frame[crcAt] = (unsigned char) (crc >> 8);
    frame[crcAt + 1] = (unsigned char) crc;
    return bytes;
}

// A lame file as ffmpeg writes one.
inline juce::MemoryBlock asFfmpegWritesIt (const juce::MemoryBlock& lameFile, bool validCrc = true)
{
    return withEncoderName (lameFile, "Lavc59.37", validCrc);
}

// An ID3v2 tag before an MP3's first frame, and junk between them with a frame sync in it that
// no frame follows.
inline juce::MemoryBlock withTagAndJunk (const juce::MemoryBlock& mp3)
{
    static constexpr unsigned char tag[] = { 'I', 'D', '3', 4, 0, 0, 0, 0, 0, 20,
                                             'T', 'S', 'S', 'E', 0, 0, 0, 10, 0, 0, 3, 'e', 'n', 'c', 'o', 'd', 'e', 'r', 0, 0 };
    static constexpr unsigned char junk[] = { 0, 0, 'j', 'u', 'n', 'k', 0xff, 0xfb, 0x90, 0x64, 0, 0, 0, 0, 0x55, 0xaa };
    juce::MemoryBlock bytes (tag, sizeof (tag));
    bytes.append (junk, sizeof (junk));
    bytes.append (mp3.getData(), mp3.getSize());
    return bytes;
}

inline std::vector<Fixture> make (const TemporaryFolder& folder)
{
    std::vector<Fixture> fixtures;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::AiffAudioFormat aiff;

    const auto flacFile = folder["intact.flac"], oggFile = folder["intact.ogg"], aiffFile = folder["intact.aiff"];
    const auto made = writeNoise (flac, flacFile) && writeNoise (ogg, oggFile, 4) && writeNoise (aiff, aiffFile);

    if (! made)
        return fixtures;

    const auto add = [&] (const char* name, const char* fileName, const juce::File& intact, juce::MemoryBlock bytes,
                          juce::int64 lowest, juce::int64 highest)
    {
        const auto file = folder[fileName];
        writeBytes (file, bytes.getData(), bytes.getSize());
        fixtures.push_back ({ name, file, intact, lowest, highest });
    };

    const auto flacBytes = bytesOf (flacFile);
    const auto aiffBytes = bytesOf (aiffFile);

    {
        auto bytes = flacBytes;
        setFlacTotal (bytes, (juce::uint64) (10 * 60 * kRate));
        add ("FLAC whose header claims 10 minutes", "ten-minutes.flac", flacFile, bytes, kFrames, kFrames);
    }
    {
        auto bytes = flacBytes;
        setFlacTotal (bytes, (1ull << 36) - 1);
        add ("FLAC claiming 2^36 - 1 frames", "huge.flac", flacFile, bytes, kFrames, kFrames);
    }
    add ("FLAC cut in half", "half.flac", flacFile, cut (flacFile, flacBytes.getSize() / 2), kFrames / 4, kFrames * 3 / 4);
    add ("FLAC cut after its header", "header.flac", flacFile, cut (flacFile, flacAudioStart (flacBytes)), 0, 0);
    {
        // Not one of its frames fits the stream it declares.
        auto bytes = flacBytes;
        setFlacChannelsAndBits (bytes, 8, 32);
        add ("FLAC whose header claims 8 channels of 32 bits", "eight-channels.flac", flacFile, bytes, 0, 0);
    }
    {
        auto bytes = bytesOf (oggFile);
        setLastOggGranule (bytes, (juce::uint64) (10 * 60 * kRate));
        // Vorbis decodes the last packet whole where the page no longer trims it.
        add ("Ogg whose last page claims 10 minutes", "ten-minutes.ogg", oggFile, bytes, kFrames, kFrames + 2048);
    }
    {
        const auto sound = aiffChunk (aiffBytes, "SSND");
        const auto half = aiffBytes.getSize() / 2;
        const auto frames = (juce::int64) (half - (sound + 16)) / 4;
        add ("AIFF cut in half", "half.aiff", aiffFile, cut (aiffFile, half), frames, frames);
    }
    {
        auto bytes = aiffBytes;
        auto* frames = static_cast<unsigned char*> (bytes.getData()) + aiffChunk (bytes, "COMM") + 10;
        const auto declared = juce::ByteOrder::bigEndianInt (frames) + 2;
        for (int i = 0; i < 4; ++i)
            frames[i] = (unsigned char) (declared >> (24 - 8 * i));
        add ("AIFF whose COMM claims 2 frames more than its SSND holds", "more.aiff", aiffFile, bytes, kFrames, kFrames);
    }
    {
        // The sound data chunk is the last; without it the form ends after the common chunk.
        auto bytes = cut (aiffFile, aiffChunk (aiffBytes, "SSND"));
        auto* form = static_cast<unsigned char*> (bytes.getData()) + 4;
        const auto size = (juce::uint32) bytes.getSize() - 8;
        for (int i = 0; i < 4; ++i)
            form[i] = (unsigned char) (size >> (24 - 8 * i));
        add ("AIFF with COMM and no SSND", "no-sound.aiff", aiffFile, bytes, 0, 0);
    }
    {
        // An MP3 encoder's file, whose header declares its length: cut in half, and cut to its first 100 bytes.
        const auto wav = folder["for-mp3.wav"], mp3 = folder["whole.mp3"];
        juce::WavAudioFormat wavFormat;
        const auto command = "lame --quiet -b 128 " + wav.getFullPathName().quoted() + " " + mp3.getFullPathName().quoted();

        if (writeNoise (wavFormat, wav) && std::system (command.toRawUTF8()) == 0)
        {
            add ("MP3 cut in half", "half.mp3", mp3, cut (mp3, (size_t) mp3.getSize() / 2), kFrames / 4, kFrames * 3 / 4);
            add ("MP3 cut to 100 bytes", "cut.mp3", juce::File(), cut (mp3, 100), 0, 0);

            // The same as ffmpeg writes it, cut in half and cut where a frame ends. Its audio ends with
            // the last whole frame, less the encoder's header frame, the encoder's delay and the decoder's.
            const auto ffmpegStyle = folder["ffmpeg-style.mp3"];
            const auto styled = asFfmpegWritesIt (bytesOf (mp3));
            writeBytes (ffmpegStyle, styled.getData(), styled.getSize());
            const auto starts = mp3FrameStarts (styled);
            const auto kept = starts.size() / 2;
            const auto end = (juce::int64) (kept - 1) * 1152 - 576 - 529;
            add ("ffmpeg-style MP3 cut in half", "ffmpeg-half.mp3", ffmpegStyle, cut (ffmpegStyle, styled.getSize() / 2),
                 kFrames / 4, kFrames * 3 / 4);
            add ("ffmpeg-style MP3 cut where a frame ends", "ffmpeg-frames.mp3", ffmpegStyle, cut (ffmpegStyle, starts[kept]), end, end);
        }
    }

    return fixtures;
}

// A named pipe with a writer waiting on its own thread. The writer gets through only when
// something opens the pipe to read (then it closes at once, so that reader sees an end rather
// than waiting forever); the pipe is opened to read here at the end, so the thread always ends.
struct WaitingPipe
{
    explicit WaitingPipe (const juce::File& file)
        : path (file.getFullPathName().toStdString()),
          made (::mkfifo (path.c_str(), 0600) == 0),
          writer ([this]
                  {
                      if (! made)
                          return;
                      const auto fd = ::open (path.c_str(), O_WRONLY);
                      connected = true;
                      if (fd >= 0)
                          ::close (fd);
                  })
    {
    }

    ~WaitingPipe()
    {
        const auto fd = made ? ::open (path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        writer.join();
        if (fd >= 0)
            ::close (fd);
    }

    const std::string path;
    const bool made;
    std::atomic<bool> connected { false };
    std::thread writer;
};
} // namespace damaged
