#pragma once

#include <juce_core/juce_core.h>

// The header of a WAV file, for all of our writers. Every size in it is summed from the chunks it
// holds. Where the RIFF size does not fit 32 bits, the 64-bit (RF64) form holds the sizes in its
// ds64 chunk and -1 in the 32-bit fields.
class WavHeader
{
public:
    enum class Layout
    {
        // 44 bytes, or 80 with the ds64 chunk: the form is chosen before any data is written.
        compact,

        // 104 bytes in either form, laid out as the framework's writer does: the plain form keeps
        // the room of the 64-bit one's ds64 chunk and longer fmt chunk in a padding chunk, so the
        // form can be chosen once the data is known.
        reserved,

        // 58 bytes, or 94 with the ds64 chunk, chosen before any data is written: the fmt chunk
        // with its extension size (0) and a fact chunk with the frame count, as readers expect of
        // a format other than integer PCM.
        withFact
    };

    struct Format
    {
        double sampleRate;
        unsigned int numChannels;
        int bitsPerSample;
        bool floatingPoint = false;
    };

    // The tail every WAVE_FORMAT_EXTENSIBLE sub-format GUID shares; its first word is the plain
    // format tag (1 integer PCM, 3 float).
    static constexpr unsigned char subFormatGuidTail[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                           0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };

    // Whether that much data (before its padding byte) needs the 64-bit form.
    static bool needsRf64 (Layout layout, juce::uint64 dataBytes) noexcept;

    static int sizeInBytes (Layout layout, bool rf64) noexcept;

    // Built whole, so that it can be written at once: the stream may be unbuffered.
    static juce::MemoryBlock build (Layout layout, bool rf64, const Format& format, juce::uint64 dataBytes);
};
