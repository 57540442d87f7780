/*
 * Builds WAVE files byte by byte from a WavSpec and pairs each with what reading it must give.
 * wavBytes writes the sample data first, then the format chunk, then assembles the body and outer
 * header, and applies the claimed sizes, chunk order and truncation last. integerSample and
 * floatSample derive every sample from its channel and frame alone, so expectedSample can rebuild
 * the value a reader should return without keeping the file. cases() builds each spec through
 * with(), so each case states only what differs from the defaults.
 */
#pragma once

// Small recordings, sound and damaged, as bytes: shared by the export's and the player's tests.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace sourcecases
{
// One WAVE file as a writer (or a damaged recording) leaves it.
struct WavSpec
{
    int tag = 1; // 1 integer, 3 float, 0xfffe extensible
    int subFormat = 1;
    int channels = 2;
    int rate = 48000;
    int containerBits = 16;
    int validBits = 0; // extensible only; 0 means the container's
    int frames = 1500;
    bool rf64 = false;
    juce::uint64 rf64DataBytes = 0; // 0: the real size
    juce::int64 dataClaim = -1;     // -1: the real size
    juce::int64 riffClaim = -1;     // -1: the real size
    juce::MemoryBlock chunkBeforeData, chunkAfterData;
    bool formatAfterData = false;
    juce::int64 keepBytes = -1; // cut the file to this size
};

// The value each sample has: as the full-scale integer the file holds (its unused low bits
// clear) or as the float it holds.
inline juce::int32 integerSample (const WavSpec& spec, int channel, int frame)
{
    // A validBits of 0 falls back to the container's depth, so "20 bits in 24" masks to 20 bits
    // while plain 24-bit masks to 24.
    const auto bits = spec.validBits > 0 ? spec.validBits : spec.containerBits;
    const auto full = static_cast<juce::uint32> ((static_cast<juce::uint32> (frame) * 2654435761u) ^ (static_cast<juce::uint32> (channel) * 40503u << 16));
    // The mask clears the 32 - bits low bits: for 16 bits it clears 0xffff, leaving only what a
    // 16-bit file can hold at full scale; for 32 bits the mask is all ones.
    return static_cast<juce::int32> (full & ~((1u << (32 - bits)) - 1u));
}

inline double floatSample (int channel, int frame)
{
    return std::sin (0.01 * frame + channel) * 0.75 + 1.0e-12 * frame;
}

// What a reader should hand over for the sample, as a float.
inline float expectedSample (const WavSpec& spec, int channel, int frame)
{
    // Both float layouts expect floatSample rounded to float, the precision a float reader hands
    // over.
    if (spec.tag == 3 || (spec.tag == 0xfffe && spec.subFormat == 3))
        return static_cast<float> (spec.containerBits == 64 ? floatSample (channel, frame) : static_cast<float> (floatSample (channel, frame)));

    // Integers are scaled against 0x7fffffff, so full scale maps near ±1; 0x40000000 gives about
    // 0.5.
    return static_cast<float> (integerSample (spec, channel, frame)) * (1.0f / static_cast<float> (0x7fffffff));
}

// The claimed size is written independently of the filler, so chunk ("LIST", 100000, 20) is 28
// bytes long but claims 100000.
inline juce::MemoryBlock chunk (const char* id, juce::uint32 claimedSize, int realBytes)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    out.writeInt (static_cast<int> (claimedSize));
    out.writeRepeatedByte ('x', static_cast<size_t> (realBytes));
    return out.getMemoryBlock();
}

inline juce::MemoryBlock wavBytes (const WavSpec& spec)
{
    // Container bits round up to whole bytes: 12 gives 2, 20 gives 3.
    const auto width = (spec.containerBits + 7) / 8;
    const auto floating = spec.tag == 3 || (spec.tag == 0xfffe && spec.subFormat == 3);

    juce::MemoryOutputStream data;

    for (int i = 0; i < spec.frames; ++i)
    {
        for (int c = 0; c < spec.channels; ++c)
        {
            // A 64-bit float container holds doubles and 32-bit ones hold floats; 8-bit integers
            // keep the top byte, offset by 128.
            if (floating && width == 8)
                data.writeDouble (floatSample (c, i));
            else if (floating)
                data.writeFloat (static_cast<float> (floatSample (c, i)));
            else if (width == 1)
                data.writeByte (static_cast<char> ((integerSample (spec, c, i) >> 24) + 128));
            else
            {
                const auto value = static_cast<juce::uint32> (integerSample (spec, c, i));
                // Writes the top width bytes low byte first: width 3 writes bytes 1 to 3 and drops
                // byte 0, which the mask already cleared.
                for (int b = 4 - width; b < 4; ++b)
                    data.writeByte (static_cast<char> ((value >> (8 * b)) & 0xff));
            }
        }
    }

    juce::MemoryOutputStream format;
    format.writeShort (static_cast<short> (spec.tag));
    format.writeShort (static_cast<short> (spec.channels));
    format.writeInt (spec.rate);
    // The byte rate is rate × channels × width, e.g. 48000 × 2 × 2 = 192000.
    format.writeInt (spec.rate * spec.channels * width);
    format.writeShort (static_cast<short> (spec.channels * width));
    format.writeShort (static_cast<short> (spec.containerBits));

    // The extensible form adds 22 bytes: the valid bits, a field of 3 for stereo and 4 otherwise,
    // the subFormat, then fixed bytes.
    if (spec.tag == 0xfffe)
    {
        static constexpr unsigned char tail[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        format.writeShort (22);
        format.writeShort (static_cast<short> (spec.validBits > 0 ? spec.validBits : spec.containerBits));
        format.writeInt (spec.channels == 2 ? 3 : 4);
        format.writeInt (spec.subFormat);
        format.write (tail, sizeof (tail));
    }

    // Taken from the bytes really written, so dataClaim and rf64DataBytes can differ from it.
    const auto dataSize = static_cast<juce::uint64> (data.getDataSize());
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);

    // The ds64 chunk carries the 64-bit data size, since RF64 writes -1 in both 32-bit size fields
    // below.
    if (spec.rf64)
    {
        body.write ("ds64", 4);
        body.writeInt (28);
        body.writeInt64 (0);
        body.writeInt64 (static_cast<juce::int64> (spec.rf64DataBytes > 0 ? spec.rf64DataBytes : dataSize));
        body.writeRepeatedByte (0, 12);
    }

    const auto writeFormat = [&]
    {
        body.write ("fmt ", 4);
        body.writeInt (static_cast<int> (format.getDataSize()));
        body << format.getMemoryBlock();
    };

    if (! spec.formatAfterData)
        writeFormat();

    body << spec.chunkBeforeData;
    body.write ("data", 4);
    // An unset claim gives the true size; a claim of 0xffffffff still fits the int because the
    // cast keeps its low 32 bits.
    body.writeInt (spec.rf64 ? -1 : static_cast<int> (spec.dataClaim >= 0 ? spec.dataClaim : static_cast<juce::int64> (dataSize)));
    body << data.getMemoryBlock();

    // The pad byte keeps the next chunk on an even offset and is left out of the data claim.
    if ((dataSize & 1) != 0)
        body.writeByte (0);

    if (spec.formatAfterData)
        writeFormat();

    body << spec.chunkAfterData;

    juce::MemoryOutputStream file;
    file.write (spec.rf64 ? "RF64" : "RIFF", 4);
    // The true RIFF size counts the body, which starts at "WAVE": the file's length less 8.
    file.writeInt (spec.rf64 ? -1 : static_cast<int> (spec.riffClaim >= 0 ? spec.riffClaim : static_cast<juce::int64> (body.getDataSize())));
    file << body.getMemoryBlock();

    auto bytes = file.getMemoryBlock();

    // Cutting happens after every size is written, so the header still describes the whole file;
    // 44 + 4 × 1000 + 3 keeps 1000 stereo 16-bit frames and 3 bytes of the next.
    if (spec.keepBytes >= 0)
        bytes.setSize (static_cast<size_t> (spec.keepBytes));

    return bytes;
}

// A case: the file's bytes and what reading it must give.
struct Case
{
    const char* name;
    WavSpec spec;
    bool readable;          // false: refused as unreadable
    int frames;             // frames it really holds
    // Unreadable cases give 0 here, as nothing is exported.
    int outputBits;         // the export's depth
    bool outputFloat;
    bool cutShort = false;  // holds fewer frames than it declares: the export refuses it, the player plays them
};

// Starts from the defaults and applies one change, so a case lists only what sets it apart.
inline WavSpec with (std::function<void (WavSpec&)> change)
{
    WavSpec spec;
    change (spec);
    return spec;
}

inline std::vector<Case> cases()
{
    // Matches WavSpec's default frames, so untouched cases hold n frames.
    constexpr int n = 1500;
    return {
        { "16-bit stereo", {}, true, n, 16, false },
        { "8-bit mono", with ([] (WavSpec& s) { s.channels = 1; s.containerBits = 8; s.rate = 22050; }), true, n, 8, false },
        { "24-bit mono", with ([] (WavSpec& s) { s.channels = 1; s.containerBits = 24; }), true, n, 24, false },
        { "32-bit float", with ([] (WavSpec& s) { s.tag = 3; s.containerBits = 32; }), true, n, 32, true },
        { "64-bit float", with ([] (WavSpec& s) { s.tag = 3; s.containerBits = 64; }), true, n, 32, true },
        { "64-bit float, extensible", with ([] (WavSpec& s) { s.tag = 0xfffe; s.subFormat = 3; s.containerBits = 64; s.channels = 1; }), true, n, 32, true },
        { "12 bits in 16", with ([] (WavSpec& s) { s.tag = 0xfffe; s.containerBits = 16; s.validBits = 12; }), true, n, 32, true },
        { "20 bits in 24", with ([] (WavSpec& s) { s.tag = 0xfffe; s.containerBits = 24; s.validBits = 20; s.channels = 1; }), true, n, 32, true },
        { "20-bit plain PCM", with ([] (WavSpec& s) { s.containerBits = 20; }), true, n, 32, true },
        { "12-bit plain PCM", with ([] (WavSpec& s) { s.containerBits = 12; s.channels = 1; }), true, n, 32, true },
        // An unfinished recording: sizes never filled in, or left at their largest.
        { "data claims 4 GiB", with ([] (WavSpec& s) { s.dataClaim = 0xffffffffLL; s.riffClaim = 0xffffffffLL; }), true, n, 16, false },
        { "RIFF size 0", with ([] (WavSpec& s) { s.riffClaim = 0; }), true, n, 16, false },
        { "RF64 claiming 2^63 bytes", with ([] (WavSpec& s) { s.rf64 = true; s.rf64DataBytes = 1ull << 63; s.containerBits = 24; }), true, n, 24, false },
        { "RF64", with ([] (WavSpec& s) { s.rf64 = true; }), true, n, 16, false },
        { "cut in the middle of a frame", with ([] (WavSpec& s) { s.keepBytes = 44 + 4 * 1000 + 3; }), true, 1000, 16, false, true },
        { "header only, declaring one second", with ([] (WavSpec& s) { s.keepBytes = 44; s.dataClaim = 192000; s.frames = 48000; }), false, 0, 0, false },
        { "no frames", with ([] (WavSpec& s) { s.frames = 0; }), false, 0, 0, false },
        { "LIST before the data claims more than the file", with ([] (WavSpec& s) { s.chunkBeforeData = chunk ("LIST", 100000, 20); }), false, 0, 0, false },
        { "LIST after the data claims more than the file", with ([] (WavSpec& s) { s.chunkAfterData = chunk ("LIST", 100000, 20); }), true, n, 16, false },
        { "odd-sized chunk before the data", with ([] (WavSpec& s) { auto c = chunk ("junk", 3, 3); c.append ("\0", 1); s.chunkBeforeData = c; }), true, n, 16, false },
        { "format after the data", with ([] (WavSpec& s) { s.formatAfterData = true; s.frames = 1001; s.channels = 1; }), true, 1001, 16, false },
        { "A-law", with ([] (WavSpec& s) { s.tag = 6; s.containerBits = 8; }), false, 0, 0, false },
    };
}
} // namespace sourcecases
