#pragma once

#include "SeekHandshake.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

// The standalone program's file input: reads one mono or stereo recording ahead on its own
// thread, resamples it to the device rate into a lock-free ring of about one second, and feeds
// the audio callback from that ring with short fades.
class FilePlayer : private juce::Thread
{
public:
    // A fixed underlying type: any int a caller holds converts to one without undefined behaviour.
    enum OpenStatus : int
    {
        ok = 0,
        unavailable = 1,
        unreadable = 2,
        unsupportedChannels = 3
    };

    FilePlayer();
    ~FilePlayer() override;

    // Once, by the processor's constructor: only the standalone program may play files.
    void setEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled; }
    bool isEnabled() const noexcept { return enabled; }

    // Message thread.
    OpenStatus open (const juce::File& file);
    void close();
    void play();
    void pause();
    void seek (double seconds);
    void setLooping (bool shouldLoop);
    void rewindIfFinished();
    const juce::File& getCurrentFile() const noexcept { return currentFile; }

    // While the audio callback is stopped.
    void prepare (double sampleRate);

    // Audio thread: replaces the input bus with the player's audio. Takes no lock, allocates nothing.
    void pullAudio (juce::AudioBuffer<float>& input) noexcept;

    // Any thread: what the page shows.
    bool hasFile() const noexcept { return fileOpen.load(); }
    bool isPlaying() const noexcept { return playing.load(); }
    bool isLooping() const noexcept { return looping.load(); }
    double getPositionSeconds() const noexcept { return positionSeconds.load(); }
    double getDurationSeconds() const noexcept { return durationSeconds.load(); }

private:
    friend struct FilePlayerProbe;

    static constexpr int blockFrames = 1024;

    void run() override;

    // The reader thread's jobs, under the lock.
    int readAhead();
    bool carryOutSeek (int request);
    int produceBlock();
    int readSource (juce::AudioBuffer<float>& buffer, int startFrame, int count);
    void writeToRing (int frames) noexcept;

    // The audio thread's.
    void feed (juce::AudioBuffer<float>& input) noexcept;
    int takeFromRing (juce::AudioBuffer<float>& input, bool wasPlaying, float step) noexcept;
    void copyFromRing (int start, int count, bool wasPlaying, float step,
                       float* left, float* right, int& framesTaken) noexcept;
    void publishPosition (int generation, double rate) noexcept;

    bool enabled = false;

    // Message thread only.
    juce::File currentFile;
    juce::AudioFormatManager formatManager;

    // Guards the reader and everything the reader thread works on; never taken by the audio thread.
    juce::CriticalSection lock;
    std::unique_ptr<juce::AudioFormatReader> reader;
    double fileSampleRate = 0.0;
    juce::int64 lengthInSamples = 0;
    juce::int64 readPosition = 0;
    juce::LagrangeInterpolator interpolators[2];
    juce::AudioBuffer<float> sourceBuffer;
    int sourceFrames = 0;
    juce::AudioBuffer<float> blockBuffer;

    // The ring: written by the reader thread, read by the audio thread, through the cached pointers.
    juce::AbstractFifo fifo { 2 };
    juce::AudioBuffer<float> ring;
    float* ringLeft = nullptr;
    float* ringRight = nullptr;

    // Cross-thread state, all sequentially consistent. Unless noted, the message thread writes
    // and the others read.
    SeekHandshake seeks;
    std::atomic<double> deviceSampleRate { 0.0 };  // 0: not prepared
    std::atomic<bool> fileOpen { false };
    std::atomic<bool> playing { false };            // the audio thread also clears it at the end
    std::atomic<bool> looping { false };
    std::atomic<bool> endOfFile { false };          // reader thread: no more frames to produce
    std::atomic<bool> finished { false };           // audio thread sets, rewindIfFinished consumes
    std::atomic<double> positionSeconds { 0.0 };    // audio thread while playing, message thread on a seek
    std::atomic<double> durationSeconds { 0.0 };    // also the reader thread, when the data ends early
    std::atomic<std::uint32_t> lastCallbackMs { 0 };  // audio thread writes; reader thread reads
    std::atomic<bool> inCallback { false };           // audio thread writes; reader thread reads

    // The audio thread's own (prepare resets them while the callback is stopped).
    int audioGeneration = -1;
    juce::int64 framesSinceSeek = 0;
    float fadeGain = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilePlayer)
};
