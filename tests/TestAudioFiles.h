#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <vector>

// Audio for the tests: a signal as its channels' samples, and one way to put it in a WAV file.
using Signal = std::vector<std::vector<float>>; // [channel][sample]
using SampleFunction = std::function<float (int channel, int frame)>;

inline Signal makeSignal (int channels, juce::int64 length, const SampleFunction& sample)
{
    Signal s ((size_t) channels, std::vector<float> ((size_t) length));

    for (int c = 0; c < channels; ++c)
        for (juce::int64 i = 0; i < length; ++i)
            s[(size_t) c][(size_t) i] = sample (c, (int) i);

    return s;
}

// Writes the signal with the framework's WAV writer, whose 32 bits are floating point; false
// when the file could not be written.
[[nodiscard]] inline bool writeWav (const juce::File& file, const Signal& signal, double rate = 48000.0, int bits = 32)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr || signal.empty())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) signal.size(), bits, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now

    std::vector<const float*> channels;

    for (const auto& channel : signal)
        channels.push_back (channel.data());

    const auto frames = (int) signal[0].size();
    return frames == 0 || writer->writeFromFloatArrays (channels.data(), (int) channels.size(), frames);
}

// A 16-bit mono WAV of a quiet ramp whose header gives any sample rate, as a damaged or unusual
// file may: the framework's writer would not write every one.
[[nodiscard]] inline bool writeWavAtRate (const juce::File& file, juce::uint32 rate, int frames)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + frames * 2);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * 2u)); // wraps for the largest rates, as such headers do
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt (frames * 2);

    for (int i = 0; i < frames; ++i)
        out.writeShort ((short) ((i % 200) - 100));

    return file.replaceWithData (out.getData(), out.getDataSize());
}
