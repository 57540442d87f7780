/*
 * Writes 32-bit samples, integer or float bits, as interleaved little-endian frames after a WAV
 * header placed where the stream started. The header's layout (the float layout adds a fact chunk)
 * and whether it is RF64 are fixed at construction, so the header keeps its length, and flush and
 * the destructor rewrite it with the data size so far. After any failed write, seek or header,
 * later writes and flushes return false and the destructor leaves the header alone.
 */
#include "Wav32Writer.h"

#include <cstring>

namespace
{
constexpr int kBytesPerSample = 4;
} // namespace

Wav32Writer::Wav32Writer (juce::OutputStream* destination, double rate, unsigned int channels,
                          juce::int64 expectedFrames, Samples samples)
    : juce::AudioFormatWriter (destination, "WAV file", rate, channels, 32),
      layout (samples == Samples::floatingPoint ? WavHeader::Layout::withFact : WavHeader::Layout::compact)
{
    usesFloatingPointData = samples == Samples::floatingPoint;

    // The header's size is fixed once data follows it, so the kind is chosen up front.
    rf64 = expectedFrames > 0
        && WavHeader::needsRf64 (layout, static_cast<juce::uint64> (expectedFrames) * channels * kBytesPerSample);
    // Each rewrite seeks back here.
    headerPosition = output->getPosition();
    writeFailed = ! writeHeader();
}

Wav32Writer::~Wav32Writer()
{
    if (! writeFailed)
        writeHeader();
}

bool Wav32Writer::write (const int** samples, int numSamples)
{
    if (writeFailed)
        return false;

    if (numSamples <= 0)
        return true;

    const auto frameBytes = static_cast<size_t> (numChannels) * kBytesPerSample;
    const auto bytes = frameBytes * static_cast<size_t> (numSamples);

    // The header cannot grow into RF64 once data follows it, so data beyond what a plain RIFF size
    // can count is refused.
    if (! rf64 && WavHeader::needsRf64 (layout, dataBytes + bytes))
    {
        writeFailed = true;
        return false;
    }

    // Only grows, to the largest block seen.
    interleaved.resize (std::max (interleaved.size(), bytes));
    auto* out = interleaved.data();

    for (int i = 0; i < numSamples; ++i)
    {
        for (unsigned int c = 0; c < numChannels; ++c)
        {
            // A null channel is written as silence.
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

bool Wav32Writer::flush()
{
    if (writeFailed)
        return false;

    // Rewriting the header moves the stream to its start, so the end is kept to append from there
    // again.
    const auto end = output->getPosition();

    if (! writeHeader() || ! output->setPosition (end))
    {
        writeFailed = true;
        return false;
    }

    output->flush();
    return true;
}

bool Wav32Writer::writeHeader()
{
    if (output->getPosition() != headerPosition && ! output->setPosition (headerPosition))
        return false;

    const auto header = WavHeader::build (layout, rf64, { sampleRate, numChannels, 32, usesFloatingPointData }, dataBytes);
    return output->write (header.getData(), header.getSize());
}
