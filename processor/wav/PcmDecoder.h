#pragma once

#include <juce_core/juce_core.h>

// The one decoder of WAV sample data, for the reader and for the export's straight reads alike:
// interleaved little-endian samples to the forms the framework hands over. Integers come out
// left-justified as full-scale 32-bit integers (8 bits unsigned, the others signed), float data
// as its 32-bit float bits; as floats, integers are scaled by 1 / 0x7fffffff. A sample of up to
// four bytes is taken from a four-byte load, so the frames must be followed by `paddingBytes`
// readable bytes (what they hold does not matter).
class PcmDecoder
{
public:
    enum class Encoding
    {
        unsigned8,
        signed16,
        signed24,
        signed32,
        float32,
        float64
    };

    static constexpr int paddingBytes = 3;

    // The encoding of samples that wide (1 to 4 bytes for integers, 4 or 8 for float).
    static Encoding encodingFor (bool floatingPoint, int bytesPerSample) noexcept;

    // `count` frames of `frameBytes` each to the first `numDest` of their `channels` channels,
    // from `offset` on in each destination; a null destination is passed over.
    static void toIntegers (Encoding encoding, const unsigned char* frames, int frameBytes, int channels,
                            int* const* destination, int numDest, int offset, int count) noexcept;

    // `count` frames that hold one or two channels and nothing else, to as many float channels.
    static void toFloats (Encoding encoding, const unsigned char* frames, int channels,
                          float* const* destination, int count) noexcept;
};
