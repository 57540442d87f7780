#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <vector>

// Writes 8, 16 and 24-bit integer PCM WAV byte for byte as the framework's WAV writer does (its
// header with the padding chunk, its float to integer conversion), but converts float blocks
// straight to the file's bytes in one pass. A file whose sizes do not fit a plain RIFF header
// gets the 64-bit (RF64) one. Owns the stream it is given.
class PcmWavWriter : public juce::AudioFormatWriter
{
public:
    PcmWavWriter (juce::OutputStream* destination, double sampleRate, unsigned int numChannels, int bitsPerSample);
    ~PcmWavWriter() override;

    static bool canWrite (int bitsPerSample, unsigned int numChannels, juce::int64 lengthInSamples) noexcept;

    // Float samples as the framework's writers turn them into full-scale 32-bit integers.
    static void toFullScaleInts (const float* source, int* destination, int numSamples) noexcept;

    // The 104-byte header for a file of that much data.
    static juce::MemoryBlock headerFor (double sampleRate, unsigned int numChannels, int bitsPerSample, juce::uint64 dataBytes);

    bool write (const int** samples, int numSamples) override;
    bool writeFloats (const float* const* channels, int numSamples);
    bool flush() override;

private:
    template <typename PieceSource>
    bool writePieces (int numSamples, PieceSource&& integersOf);
    char* bytesFor (int numSamples);
    bool writeBytes (size_t count);
    void packFrames (const int* const* samples, int numSamples, char* out) const noexcept;
    bool writeHeader();

    std::vector<char> bytes;
    std::vector<int> integers;
    juce::int64 headerPosition = 0;
    juce::uint64 dataBytes = 0;
    bool writeFailed = false;

    JUCE_DECLARE_NON_COPYABLE (PcmWavWriter)
};
