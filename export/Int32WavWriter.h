#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Writes 32-bit integer PCM WAV (format tag 1), which the framework's WAV writer of this
// version cannot: it always writes 32 bits as floating point. A file expected to hold 4 GiB of
// samples or more gets a 64-bit (RF64) header. Owns the stream it is given.
class Int32WavWriter : public juce::AudioFormatWriter
{
public:
    Int32WavWriter (juce::OutputStream* destination, double sampleRate, unsigned int numChannels,
                    juce::int64 expectedFrames = 0);
    ~Int32WavWriter() override;

    bool write (const int** samples, int numSamples) override;
    bool flush() override;

private:
    bool writeHeader();

    std::vector<char> interleaved;
    juce::int64 headerPosition = 0;
    juce::uint64 dataBytes = 0;
    bool rf64 = false;
    bool writeFailed = false;

    JUCE_DECLARE_NON_COPYABLE (Int32WavWriter)
};
