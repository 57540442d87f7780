/*
 * Writes 32-bit integer PCM WAV through juce::AudioFormatWriter. The constructor picks the header
 * kind once and writes a first header with a data size of zero. write interleaves the channels
 * into little-endian bytes and counts them in dataBytes. flush and the destructor go back to
 * headerPosition and rewrite the header with that count. After the first failure, writeFailed
 * blocks all further output, including the final header.
 */
#include "Int32WavWriter.h"

#include "WavHeader.h"

#include <cstring>

namespace
{
constexpr int kBytesPerSample = 4;
constexpr auto kLayout = WavHeader::Layout::compact;
} // namespace

Int32WavWriter::Int32WavWriter (juce::OutputStream* destination, double rate, unsigned int channels,
                                juce::int64 expectedFrames)
    : juce::AudioFormatWriter (destination, "WAV file", rate, channels, 32)
{
    // The header's size is fixed once data follows it, so the kind is chosen up front.
    rf64 = expectedFrames > 0
        && WavHeader::needsRf64 (kLayout, static_cast<juce::uint64> (expectedFrames) * channels * kBytesPerSample);
    // The header's start is kept so it can be rewritten in place later, even when the stream did
    // not begin at zero.
    headerPosition = output->getPosition();
    writeFailed = ! writeHeader();
}

Int32WavWriter::~Int32WavWriter()
{
    if (! writeFailed)
        writeHeader();
}

bool Int32WavWriter::write (const int** samples, int numSamples)
{
    if (writeFailed)
        return false;

    if (numSamples <= 0)
        return true;

    const auto frameBytes = static_cast<size_t> (numChannels) * kBytesPerSample;
    const auto bytes = frameBytes * static_cast<size_t> (numSamples);

    // A plain header that would need RF64 to state the new size fails the write before any byte of
    // it goes out.
    if (! rf64 && WavHeader::needsRf64 (kLayout, dataBytes + bytes))
    {
        writeFailed = true;
        return false;
    }

    // The scratch buffer only grows, so later calls of equal or smaller size reuse it without
    // allocating.
    interleaved.resize (std::max (interleaved.size(), bytes));
    auto* out = interleaved.data();

    for (int i = 0; i < numSamples; ++i)
    {
        for (unsigned int c = 0; c < numChannels; ++c)
        {
            // A null channel pointer is written as silence, and the unsigned cast keeps the
            // sample's bit pattern for the byte swap.
            const auto value = static_cast<juce::uint32> (samples[c] != nullptr ? samples[c][i] : 0);
            const auto little = juce::ByteOrder::swapIfBigEndian (value);
            std::memcpy (out, &little, kBytesPerSample);
            out += kBytesPerSample;
        }
    }

    if (! output->write (interleaved.data(), bytes))
    {
        writeFailed = true;
        return false;
    }

    dataBytes += bytes;
    return true;
}

bool Int32WavWriter::flush()
{
    if (writeFailed)
        return false;

    const auto end = output->getPosition();

    // Rewriting the header moves the stream, so the old end is restored; otherwise the next
    // samples would overwrite the start of the data.
    if (! writeHeader() || ! output->setPosition (end))
    {
        writeFailed = true;
        return false;
    }

    output->flush();
    return true;
}

bool Int32WavWriter::writeHeader()
{
    if (output->getPosition() != headerPosition && ! output->setPosition (headerPosition))
        return false;

    const auto header = WavHeader::build (kLayout, rf64, { sampleRate, numChannels, 32 }, dataBytes);
    return output->write (header.getData(), header.getSize());
}
