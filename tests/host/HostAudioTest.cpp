#include "HostedGainsteer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
float rmsDb (const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;

    for (auto i = from; i < to; ++i)
        sum += static_cast<double> (samples[i]) * samples[i];

    return static_cast<float> (10.0 * std::log10 (std::max (sum / static_cast<double> (to - from), 1.0e-12)));
}

// Through the host's own interface: a plug-in that passed the audio through, or failed to apply
// its gain, would leave the tone where it was.
TEST (HostAudio, RidesAQuietPassageUpTowardsTheTarget)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int seconds = 4;

    auto plugin = hosted::create (sampleRate, blockSize);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (sampleRate, blockSize);

    // A steady 1 kHz tone at about -33 dBFS RMS, well below the -18 dBFS target and above the
    // idle threshold; "rangeUp" allows +6 dB.
    const auto channels = std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;
    std::vector<float> input, output;
    const auto amplitude = std::pow (10.0f, -30.0f / 20.0f);
    std::size_t n = 0;

    for (int block = 0; block < seconds * static_cast<int> (sampleRate) / blockSize; ++block)
    {
        buffer.clear();

        for (int i = 0; i < blockSize; ++i, ++n)
        {
            const auto x = amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * static_cast<double> (n) / sampleRate));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
            input.push_back (x);
        }

        plugin->processBlock (buffer, midi);

        for (int i = 0; i < blockSize; ++i)
            output.push_back (buffer.getSample (0, i));
    }

    // The last second, against the same stretch of input (the output lags by the latency).
    const auto latency = static_cast<std::size_t> (plugin->getLatencySamples());
    const auto end = output.size();
    const auto start = end - static_cast<std::size_t> (sampleRate);
    const auto gain = rmsDb (output, start, end) - rmsDb (input, start - latency, end - latency);

    EXPECT_GT (gain, 4.0f);
    EXPECT_LE (gain, 6.5f);

    plugin->releaseResources();
}
} // namespace
