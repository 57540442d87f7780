#include "WavHeader.h"

#include <algorithm>

namespace
{
constexpr int riffHeaderBytes = 12;  // "RIFF", its size, "WAVE"
constexpr int chunkHeaderBytes = 8;  // an identifier and a size
constexpr int ds64Bytes = 28;        // RIFF and data sizes, sample count, no table
constexpr int plainFmtBytes = 16;
constexpr int sizedFmtBytes = 18;    // the plain chunk and its extension size
constexpr int extensibleFmtBytes = 40;
constexpr int extensibleExtraBytes = 22;
constexpr int factBytes = 4;
constexpr juce::uint64 largestRiffSize = 0xffffffffULL;

// The reserved layout's plain form pads to the size of its 64-bit form.
constexpr int paddingBytes = (chunkHeaderBytes + ds64Bytes) + (extensibleFmtBytes - plainFmtBytes) - chunkHeaderBytes;

// The reserved layout's 64-bit form names the format in an extensible fmt chunk, as the
// framework's writer does; the compact one keeps the plain chunk.
bool isExtensible (WavHeader::Layout layout, bool rf64) noexcept
{
    return rf64 && layout == WavHeader::Layout::reserved;
}

int factChunkBytes (WavHeader::Layout layout) noexcept
{
    return layout == WavHeader::Layout::withFact ? chunkHeaderBytes + factBytes : 0;
}

// What a 32-bit field of the fmt chunk can hold: a rate or byte rate beyond it is never written
// (the export refuses such rates), but a header is never built from an overflowing conversion.
juce::uint32 fieldValue (double value) noexcept
{
    return value > 0.0 ? static_cast<juce::uint32> (std::min (value, static_cast<double> (0xffffffffu))) : 0u;
}

int fmtBytes (WavHeader::Layout layout, bool rf64) noexcept
{
    return isExtensible (layout, rf64) ? extensibleFmtBytes
         : layout == WavHeader::Layout::withFact ? sizedFmtBytes
                                                 : plainFmtBytes;
}

// What the RIFF size counts: everything after its own field, with the data's padding byte.
juce::uint64 riffSize (WavHeader::Layout layout, bool rf64, juce::uint64 dataBytes) noexcept
{
    return static_cast<juce::uint64> (WavHeader::sizeInBytes (layout, rf64) - chunkHeaderBytes) + dataBytes + (dataBytes & 1);
}

void writeChunkHeader (juce::MemoryOutputStream& out, const char* id, int size)
{
    out.write (id, 4);
    out.writeInt (size);
}

// The fmt chunk: plain, with its extension size, or extensible with the sub-format's GUID.
void writeFormatChunk (juce::MemoryOutputStream& header, WavHeader::Layout layout, bool rf64, const WavHeader::Format& format)
{
    const auto frameBytes = static_cast<int> (format.numChannels) * format.bitsPerSample / 8;
    const auto tag = format.floatingPoint ? 3 : 1;
    const auto extensible = isExtensible (layout, rf64);

    writeChunkHeader (header, "fmt ", fmtBytes (layout, rf64));
    header.writeShort (static_cast<short> (extensible ? 0xfffe : tag));
    header.writeShort (static_cast<short> (format.numChannels));
    header.writeInt (static_cast<int> (fieldValue (format.sampleRate)));
    header.writeInt (static_cast<int> (fieldValue (static_cast<double> (frameBytes) * format.sampleRate)));
    header.writeShort (static_cast<short> (frameBytes));
    header.writeShort (static_cast<short> (format.bitsPerSample));

    if (extensible)
    {
        header.writeShort (extensibleExtraBytes);
        header.writeShort (static_cast<short> (format.bitsPerSample)); // all bits valid
        header.writeInt (0); // no channel mask
        header.writeInt (tag);
        header.write (WavHeader::subFormatGuidTail, sizeof (WavHeader::subFormatGuidTail));
    }
    else if (layout == WavHeader::Layout::withFact)
    {
        header.writeShort (0); // no extension
    }
}
} // namespace

int WavHeader::sizeInBytes (Layout layout, bool rf64) noexcept
{
    const auto before = rf64 ? chunkHeaderBytes + ds64Bytes
                      : layout == Layout::reserved ? chunkHeaderBytes + paddingBytes
                                                   : 0;
    return riffHeaderBytes + before + chunkHeaderBytes + fmtBytes (layout, rf64) + factChunkBytes (layout) + chunkHeaderBytes;
}

bool WavHeader::needsRf64 (Layout layout, juce::uint64 dataBytes) noexcept
{
    return riffSize (layout, false, dataBytes) > largestRiffSize;
}

juce::MemoryBlock WavHeader::build (Layout layout, bool rf64, const Format& format, juce::uint64 dataBytes)
{
    const auto frameBytes = static_cast<int> (format.numChannels) * format.bitsPerSample / 8;
    const auto frames = frameBytes > 0 ? dataBytes / static_cast<juce::uint64> (frameBytes) : 0;
    const auto riff = riffSize (layout, rf64, dataBytes);

    juce::MemoryOutputStream header (static_cast<size_t> (sizeInBytes (layout, rf64)));

    header.write (rf64 ? "RF64" : "RIFF", 4);
    header.writeInt (rf64 ? -1 : static_cast<int> (riff));
    header.write ("WAVE", 4);

    if (rf64)
    {
        writeChunkHeader (header, "ds64", ds64Bytes);
        header.writeInt64 (static_cast<juce::int64> (riff));
        header.writeInt64 (static_cast<juce::int64> (dataBytes));
        // The frame count where a fact chunk refers to it, and no table.
        header.writeInt64 (factChunkBytes (layout) > 0 ? static_cast<juce::int64> (frames) : 0);
        header.writeInt (0);
    }
    else if (layout == Layout::reserved)
    {
        writeChunkHeader (header, "JUNK", paddingBytes);
        header.writeRepeatedByte (0, paddingBytes);
    }

    writeFormatChunk (header, layout, rf64, format);

    if (factChunkBytes (layout) > 0)
    {
        writeChunkHeader (header, "fact", factBytes);
        header.writeInt (rf64 || frames > 0xffffffffULL ? -1 : static_cast<int> (frames));
    }

    writeChunkHeader (header, "data", rf64 ? -1 : static_cast<int> (dataBytes));

    jassert (static_cast<int> (header.getDataSize()) == sizeInBytes (layout, rf64));
    return header.getMemoryBlock();
}
