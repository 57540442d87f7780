#pragma once

#include "WavHeader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Writes 32-bit WAV: integer PCM (format tag 1), which the framework's WAV writer of this version
// cannot, as it always writes 32 bits as floating point; or float (format tag 3), with the fmt
// chunk's extension size and the fact chunk that readers expect of it. A file expected to hold 4 GiB of samples or more
// gets a 64-bit (RF64) header. Owns the stream it is given.
class Wav32Writer : public juce::AudioFormatWriter
{
public:
    enum class Samples
    {
        integer,
        floatingPoint
    };

    Wav32Writer (juce::OutputStream* destination, double sampleRate, unsigned int numChannels,
                 juce::int64 expectedFrames = 0, Samples samples = Samples::integer);
    ~Wav32Writer() override;

    // Full-scale integers, or float bits when the writer writes float.
    bool write (const int** samples, int numSamples) override;
    bool flush() override;

private:
    bool writeHeader();

    std::vector<char> interleaved;
    juce::int64 headerPosition = 0;
    juce::uint64 dataBytes = 0;
    WavHeader::Layout layout;
    bool rf64 = false;
    bool writeFailed = false;

    JUCE_DECLARE_NON_COPYABLE (Wav32Writer)
};
