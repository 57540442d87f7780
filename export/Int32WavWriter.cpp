#include "Int32WavWriter.h"

#include <cstring>

namespace
{
constexpr int kHeaderBytes = 44;
constexpr int kRf64HeaderBytes = 80; // with the ds64 chunk that holds the 64-bit sizes
constexpr int kBytesPerSample = 4;

// A plain RIFF header cannot describe more data than this.
constexpr juce::uint64 kMaxDataBytes = 0xffffffffULL - (kHeaderBytes - 8);
} // namespace

Int32WavWriter::Int32WavWriter (juce::OutputStream* destination, double rate, unsigned int channels,
                                juce::int64 expectedFrames)
    : juce::AudioFormatWriter (destination, "WAV file", rate, channels, 32)
{
    // The header's size is fixed once data follows it, so the kind is chosen up front.
    rf64 = expectedFrames > 0
        && static_cast<juce::uint64> (expectedFrames) * channels * kBytesPerSample > kMaxDataBytes;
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

    if (! rf64 && dataBytes + bytes > kMaxDataBytes)
    {
        writeFailed = true;
        return false;
    }

    interleaved.resize (std::max (interleaved.size(), bytes));
    auto* out = interleaved.data();

    for (int i = 0; i < numSamples; ++i)
    {
        for (unsigned int c = 0; c < numChannels; ++c)
        {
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

    const auto blockAlign = static_cast<int> (numChannels) * kBytesPerSample;
    const auto data = rf64 ? -1 : static_cast<int> (static_cast<juce::uint32> (dataBytes));
    const auto riff = static_cast<int> (static_cast<juce::uint32> (dataBytes + kHeaderBytes - 8));

    const auto start = rf64 ? output->write ("RF64", 4)
                                  && output->writeInt (-1)
                                  && output->write ("WAVEds64", 8)
                                  && output->writeInt (28)
                                  && output->writeInt64 (static_cast<juce::int64> (dataBytes) + kRf64HeaderBytes - 8)
                                  && output->writeInt64 (static_cast<juce::int64> (dataBytes))
                                  && output->writeRepeatedByte (0, 12) // no sample count, no table
                                  && output->write ("fmt ", 4)
                            : output->write ("RIFF", 4)
                                  && output->writeInt (riff)
                                  && output->write ("WAVEfmt ", 8);

    return start
        && output->writeInt (16)
        && output->writeShort (1) // integer PCM
        && output->writeShort (static_cast<short> (numChannels))
        && output->writeInt (static_cast<int> (sampleRate))
        && output->writeInt (static_cast<int> (blockAlign * static_cast<int> (sampleRate)))
        && output->writeShort (static_cast<short> (blockAlign))
        && output->writeShort (32)
        && output->write ("data", 4)
        && output->writeInt (data);
}
