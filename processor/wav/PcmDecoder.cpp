/*
 * Turns interleaved little-endian WAV frames into left-justified 32-bit integers or into floats. A
 * runtime encoding is mapped once per call to a compile-time constant, so the per-sample decode
 * loops hold no branches on format. Integer samples are read with a four-byte load and shifted,
 * which is why the frames need padding after them.
 */
#include "PcmDecoder.h"

#include <cstring>
#include <type_traits>

namespace
{
using Encoding = PcmDecoder::Encoding;

template <Encoding encoding>
constexpr bool isFloat = encoding == Encoding::float32 || encoding == Encoding::float64;

// Bytes per sample, and the stride between the channels of a frame; signed32 and float32 both take
// the final case of 4.
template <Encoding encoding>
constexpr int widthOf = encoding == Encoding::unsigned8 ? 1
                      : encoding == Encoding::signed16  ? 2
                      : encoding == Encoding::signed24  ? 3
                      : encoding == Encoding::float64   ? 8
                                                        : 4;

// One sample as a full-scale integer, or as the bits of a 32-bit float.
template <Encoding encoding>
juce::uint32 decode (const unsigned char* in) noexcept
{
    if constexpr (encoding == Encoding::unsigned8)
    {
        // in[0] is promoted to int, so 0..255 becomes -128..127 before the shift. 255 gives
        // 0x7F000000 and 0 gives 0x80000000, which is full-scale negative.
        return static_cast<juce::uint32> (in[0] - 128) << 24;
    }
    else if constexpr (encoding == Encoding::float64)
    {
        // A double is narrowed to float here, so its output takes the same 32-bit float bits as
        // float32 data.
        const auto bits = juce::ByteOrder::littleEndianInt64 (in);
        double value;
        std::memcpy (&value, &bits, sizeof (value));
        const auto narrowed = static_cast<float> (value);
        juce::uint32 result;
        std::memcpy (&result, &narrowed, sizeof (result));
        return result;
    }
    else
    {
        // The bytes past a narrower sample are shifted out.
        return juce::ByteOrder::littleEndianInt (in) << (8 * (4 - widthOf<encoding>));
    }
}

template <Encoding encoding>
float decodeFloat (const unsigned char* in) noexcept
{
    const auto bits = decode<encoding> (in);

    if constexpr (isFloat<encoding>)
    {
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }
    else
    {
        // A left-justified integer is scaled to about plus or minus 1.0, so 0x7FFFFFFF maps to
        // 1.0.
        constexpr auto scale = 1.0f / static_cast<float> (0x7fffffff);
        return static_cast<float> (static_cast<juce::int32> (bits)) * scale;
    }
}

template <Encoding encoding>
void framesToIntegers (const unsigned char* frames, int frameBytes, int channels, int* const* destination,
                       int numDest, int offset, int count) noexcept
{
    // Channels past numDest, or past the file's own channel count, are never written.
    for (int c = 0; c < numDest && c < channels; ++c)
    {
        if (destination[c] == nullptr)
            continue;

        auto* out = destination[c] + offset;
        // Each channel starts at its offset inside the frame and then moves a whole frame
        // (frameBytes) per sample.
        const auto* in = frames + c * widthOf<encoding>;

        for (int i = 0; i < count; ++i, in += frameBytes)
            out[i] = static_cast<int> (decode<encoding> (in));
    }
}

// Channels known at compile time keep the export's straight reads quick.
template <Encoding encoding, int channels>
void framesToFloats (const unsigned char* frames, float* const* destination, int count) noexcept
{
    // The frames are taken as packed, channels times width bytes each, with no extra bytes in a
    // frame.
    constexpr auto frameBytes = channels * widthOf<encoding>;

    for (int i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            destination[c][i] = decodeFloat<encoding> (frames + i * frameBytes + c * widthOf<encoding>);
}

// Calls `body` with the encoding as a compile-time constant.
template <typename Body>
void withEncoding (Encoding encoding, Body&& body) noexcept
{
    // Each case passes an integral_constant, so the lambda reads the encoding back as
    // decltype(kind)::value and can use it as a template argument.
    switch (encoding)
    {
        case Encoding::unsigned8: body (std::integral_constant<Encoding, Encoding::unsigned8>()); break;
        case Encoding::signed16:  body (std::integral_constant<Encoding, Encoding::signed16>()); break;
        case Encoding::signed24:  body (std::integral_constant<Encoding, Encoding::signed24>()); break;
        case Encoding::signed32:  body (std::integral_constant<Encoding, Encoding::signed32>()); break;
        case Encoding::float32:   body (std::integral_constant<Encoding, Encoding::float32>()); break;
        case Encoding::float64:   body (std::integral_constant<Encoding, Encoding::float64>()); break;
    }
}
} // namespace

PcmDecoder::Encoding PcmDecoder::encodingFor (bool floatingPoint, int bytesPerSample) noexcept
{
    // Any float width other than 8 is read as float32.
    if (floatingPoint)
        return bytesPerSample == 8 ? Encoding::float64 : Encoding::float32;

    // Any integer width other than 1, 2 or 3 falls back to signed32.
    return bytesPerSample == 1 ? Encoding::unsigned8
         : bytesPerSample == 2 ? Encoding::signed16
         : bytesPerSample == 3 ? Encoding::signed24
                               : Encoding::signed32;
}

void PcmDecoder::toIntegers (Encoding encoding, const unsigned char* frames, int frameBytes, int channels,
                             int* const* destination, int numDest, int offset, int count) noexcept
{
    withEncoding (encoding, [&] (auto kind) {
        framesToIntegers<decltype (kind)::value> (frames, frameBytes, channels, destination, numDest, offset, count);
    });
}

void PcmDecoder::toFloats (Encoding encoding, const unsigned char* frames, int channels, float* const* destination,
                           int count) noexcept
{
    // Only the one- and two-channel instantiations exist, and any other count is sent to the
    // two-channel one.
    jassert (channels == 1 || channels == 2);

    withEncoding (encoding, [&] (auto kind) {
        constexpr auto e = decltype (kind)::value;
        (channels == 1 ? framesToFloats<e, 1> : framesToFloats<e, 2>) (frames, destination, count);
    });
}
