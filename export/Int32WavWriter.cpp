#include "Int32WavWriter.h"

#include <cstring>

namespace
{
constexpr int kHeaderBytes = 44;
constexpr int kBytesPerSample = 4;

// A plain RIFF header cannot describe more data than this.
constexpr juce::uint64 kMaxDataBytes = 0xffffffffULL - (kHeaderBytes - 8);
} // namespace

Int32WavWriter::Int32WavWriter (juce::OutputStream* destination, double rate, unsigned int channels)
    : juce::AudioFormatWriter (destination, "WAV file", rate, channels, 32)
{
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

    if (dataBytes + bytes > kMaxDataBytes)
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
    const auto data = static_cast<int> (static_cast<juce::uint32> (dataBytes));
    const auto riff = static_cast<int> (static_cast<juce::uint32> (dataBytes + kHeaderBytes - 8));

    return output->write ("RIFF", 4)
        && output->writeInt (riff)
        && output->write ("WAVEfmt ", 8)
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
