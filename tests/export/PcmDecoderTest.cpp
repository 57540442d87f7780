#include "processor/wav/PcmDecoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using Encoding = PcmDecoder::Encoding;

juce::uint32 bitsOf (float value)
{
    juce::uint32 bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

void append (std::vector<unsigned char>& bytes, const void* value, size_t size)
{
    const auto* p = static_cast<const unsigned char*> (value);
    bytes.insert (bytes.end(), p, p + size);
}

// One stereo frame's bytes and the full-scale integers (float bits for float data) they hold.
struct DecoderCase
{
    const char* name;
    Encoding encoding;
    bool floatingPoint;
    int width;
    std::vector<unsigned char> frame;
    juce::uint32 left, right;
};

std::vector<DecoderCase> decoderCases()
{
    std::vector<unsigned char> float32, float64;
    const float f32[] = { 0.5f, -1.0f };
    const double f64[] = { 0.25, -2.0 };
    append (float32, f32, sizeof (f32));
    append (float64, f64, sizeof (f64));

    return {
        { "unsigned8", Encoding::unsigned8, false, 1, { 0x00, 0xff }, 0x80000000u, 0x7f000000u },
        { "signed16", Encoding::signed16, false, 2, { 0x00, 0x80, 0xff, 0x7f }, 0x80000000u, 0x7fff0000u },
        { "signed24", Encoding::signed24, false, 3, { 0x00, 0x00, 0x80, 0x01, 0x00, 0x00 }, 0x80000000u, 0x00000100u },
        { "signed32", Encoding::signed32, false, 4, { 0x01, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0xff }, 0x80000001u, 0xffffffffu },
        { "float32", Encoding::float32, true, 4, float32, bitsOf (0.5f), bitsOf (-1.0f) },
        { "float64", Encoding::float64, true, 8, float64, bitsOf (0.25f), bitsOf (-2.0f) },
    };
}

// The case's frame, then the same with its channels swapped, then padding of set bits that a
// decoder must not let into any sample.
std::vector<unsigned char> twoFrames (const DecoderCase& c)
{
    auto bytes = c.frame;
    const auto w = static_cast<size_t> (c.width);
    bytes.insert (bytes.end(), c.frame.begin() + (long) w, c.frame.end());
    bytes.insert (bytes.end(), c.frame.begin(), c.frame.begin() + (long) w);
    bytes.insert (bytes.end(), PcmDecoder::paddingBytes, 0xff);
    return bytes;
}

// What the framework makes of a full-scale integer (or float bits) in a float buffer.
float frameworkFloat (const DecoderCase& c, juce::uint32 bits)
{
    if (c.floatingPoint)
    {
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    return static_cast<float> (static_cast<std::int32_t> (bits)) * (1.0f / static_cast<float> (0x7fffffff));
}
} // namespace

TEST (PcmDecoder, DecodesEveryEncodingToFullScaleIntegersAndFrameworkFloats)
{
    for (const auto& c : decoderCases())
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (PcmDecoder::encodingFor (c.floatingPoint, c.width), c.encoding);
        const auto bytes = twoFrames (c);

        // Into the second and third sample of each channel.
        int left[3] = { 7, 7, 7 }, right[3] = { 7, 7, 7 };
        int* integers[] = { left, right };
        PcmDecoder::toIntegers (c.encoding, bytes.data(), 2 * c.width, 2, integers, 2, 1, 2);

        EXPECT_EQ (left[0], 7);
        EXPECT_EQ (static_cast<juce::uint32> (left[1]), c.left);
        EXPECT_EQ (static_cast<juce::uint32> (right[1]), c.right);
        EXPECT_EQ (static_cast<juce::uint32> (left[2]), c.right);
        EXPECT_EQ (static_cast<juce::uint32> (right[2]), c.left);

        float leftFloats[2] = {}, rightFloats[2] = {};
        float* floats[] = { leftFloats, rightFloats };
        PcmDecoder::toFloats (c.encoding, bytes.data(), 2, floats, 2);

        EXPECT_EQ (bitsOf (leftFloats[0]), bitsOf (frameworkFloat (c, c.left)));
        EXPECT_EQ (bitsOf (rightFloats[0]), bitsOf (frameworkFloat (c, c.right)));
        EXPECT_EQ (bitsOf (leftFloats[1]), bitsOf (frameworkFloat (c, c.right)));
        EXPECT_EQ (bitsOf (rightFloats[1]), bitsOf (frameworkFloat (c, c.left)));
    }
}

TEST (PcmDecoder, PassesOverNullAndMissingDestinations)
{
    // Three 16-bit channels; the first destination is null and the third is not asked for.
    const unsigned char frame[] = { 0x00, 0x10, 0x00, 0x20, 0x00, 0x30, 0xff, 0xff, 0xff };
    int second = 0, third = 0;
    int* destinations[] = { nullptr, &second, &third };

    PcmDecoder::toIntegers (Encoding::signed16, frame, 6, 3, destinations, 2, 0, 1);

    EXPECT_EQ (second, 0x20000000);
    EXPECT_EQ (third, 0);
}

TEST (PcmDecoder, ReadsMonoFramesPackedWithoutGaps)
{
    // 24-bit mono: each sample starts three bytes after the one before.
    const unsigned char frames[] = { 0x00, 0x00, 0x40, 0x00, 0x00, 0xc0, 0xff, 0xff, 0xff };
    float mono[2] = {};
    float* destination[] = { mono };

    PcmDecoder::toFloats (Encoding::signed24, frames, 1, destination, 2);

    EXPECT_EQ (mono[0], static_cast<float> (0x40000000) * (1.0f / static_cast<float> (0x7fffffff)));
    EXPECT_EQ (mono[1], static_cast<float> (-0x40000000) * (1.0f / static_cast<float> (0x7fffffff)));
}
