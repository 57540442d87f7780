#pragma once

#include "ScopedTestFixtures.h"
#include "TestAudioFiles.h"
#include "processor/FilePlayer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

// Reaches the player's working state; the tests use it to wait for the ring and for seeks, to
// see the reader's end mark and thread, and to plug in a reader that stalls on purpose.
struct FilePlayerProbe
{
    static const SeekHandshake& seeks (const FilePlayer& p) { return p.seeks; }
    // The latest seek request is acknowledged by the audio thread / carried out by the reader.
    static bool seekAcknowledged (const FilePlayer& p) { return p.seeks.isAcknowledged (p.seeks.latest()); }
    static bool seekCarriedOut (const FilePlayer& p) { return p.seeks.isCarriedOut (p.seeks.latest()); }
    static bool finished (const FilePlayer& p) { return p.finished.load(); }
    static void setFinished (FilePlayer& p) { p.finished = true; }
    static bool endOfFile (const FilePlayer& p) { return p.endOfFile.load(); }
    static bool readerRunning (const FilePlayer& p) { return p.isThreadRunning(); }

    static int readyFrames (const FilePlayer& p) { return p.fifo.getNumReady(); }
    // No room for another block: the reader writes nothing more until frames are taken.
    static bool ringFull (const FilePlayer& p) { return p.fifo.getFreeSpace() < FilePlayer::blockFrames; }
    static int ringFrames (FilePlayer& p) { const juce::ScopedLock sl (p.lock); return p.ring.getNumSamples(); }
    static int sourceCapacity (FilePlayer& p) { const juce::ScopedLock sl (p.lock); return p.sourceBuffer.getNumSamples(); }
    static float fadeGain (const FilePlayer& p) { return p.fadeGain; }
    static juce::AudioFormatManager& formats (FilePlayer& p) { return p.formatManager; }
    static juce::CriticalSection& readerLock (FilePlayer& p) { return p.lock; }
    // As the audio thread marks a callback it is inside of, for one that stalls there.
    static void setInCallback (FilePlayer& p, bool inside) { p.inCallback = inside; }
};

// Waits on a condition that only a fault keeps from coming true.
inline bool waitFor (const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::yield();
    }

    return true;
}

// Writes frames made by the function with one of the framework's writers; answers false when the
// format could not write them.
inline bool writeAudio (juce::AudioFormat& format, const juce::File& file, double rate, int channels,
                        int frames, int bits, const SampleFunction& sample)
{
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned) channels,
                                                                             bits, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release();  // the writer owns it now
    juce::AudioBuffer<float> data (channels, std::max (frames, 1));

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            data.setSample (ch, i, sample (ch, i));

    return frames == 0 || writer->writeFromAudioSampleBuffer (data, 0, frames);
}

inline SampleFunction sine (double frequency, double rate, float amplitude = 0.5f)
{
    return [=] (int, int i) { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate); };
}

// Left carries the frame's index, right is 1: the ratio survives any fade gain, so every frame
// that comes out of the player says which file frame it is.
constexpr double indexScale = 131072.0;

inline float indexSample (int channel, int frame)
{
    return channel == 0 ? (float) ((frame + 1) / indexScale) : 1.0f;
}

inline int decodeIndex (float left, float right)
{
    return (int) std::lround ((double) left / (double) right * indexScale) - 1;
}

// The ring holds at least this many frames (the reader fills it on its own thread).
inline bool waitForReady (const FilePlayer& player, int frames)
{
    return waitFor ([&] { return FilePlayerProbe::readyFrames (player) >= frames; });
}

inline bool waitForSeek (const FilePlayer& player)
{
    return waitFor ([&] { return FilePlayerProbe::seekCarriedOut (player); });
}

// A WAV reader whose reads can be held at a gate: stands in for a slow disk.
struct ReadGate
{
    void close() { std::lock_guard<std::mutex> g (m); closed = true; }
    void open() { { std::lock_guard<std::mutex> g (m); closed = false; metered = false; } cv.notify_all(); }
    void grant (int reads) { { std::lock_guard<std::mutex> g (m); permits += reads; } cv.notify_all(); }
    void meter() { std::lock_guard<std::mutex> g (m); metered = true; permits = 0; }

    bool waitUntilStalled (int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> l (m);
        return cv.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return stalled; });
    }

    // The reader thread, before each read.
    void enter()
    {
        readerTid = (int) syscall (SYS_gettid);
        std::unique_lock<std::mutex> l (m);

        if (closed || (metered && permits == 0))
        {
            stalled = true;
            cv.notify_all();
            cv.wait (l, [this] { return ! closed && (! metered || permits > 0); });
            stalled = false;
        }

        if (metered)
            --permits;
    }

    std::mutex m;
    std::condition_variable cv;
    bool closed = false, metered = false, stalled = false;
    int permits = 0;
    std::atomic<int> readerTid { 0 };  // the system's id of the thread that read last
};

class GatedReader : public juce::AudioFormatReader
{
public:
    GatedReader (juce::AudioFormatReader* source, ReadGate& g)
        : juce::AudioFormatReader (nullptr, "Gated"), inner (source), gate (g)
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
    {
        gate.enter();
        return inner->readSamples (dest, numDest, offset, start, num);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    ReadGate& gate;
};

// Files named *.gated are WAV files read through the gate.
class GatedFormat : public juce::AudioFormat
{
public:
    explicit GatedFormat (ReadGate& g) : juce::AudioFormat ("Gated WAV", ".gated"), gate (g) {}

    juce::Array<int> getPossibleSampleRates() override { return { 44100, 48000 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        if (auto* wavReader = wav.createReaderFor (stream, deleteStreamIfOpeningFails))
            return new GatedReader (wavReader, gate);

        return nullptr;
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;

private:
    juce::WavAudioFormat wav;
    ReadGate& gate;
};

// Opens the gate when the test ends, so the reader thread can be stopped.
struct GateOpener
{
    ~GateOpener() { gate.open(); }
    ReadGate& gate;
};

// Allocations made on the calling thread while counting (always 0 where it cannot be counted).
namespace allocations
{
    bool countable();
    void start();
    long stop();
}

// The ring can fill a block of this many frames, or holds all there is to play. While looping
// the reader goes on past the end, so an end mark alone does not mean the frames are there.
inline bool waitForBlock (const FilePlayer& player, int frames)
{
    return waitFor ([&] { return FilePlayerProbe::readyFrames (player) >= frames
                                 || (FilePlayerProbe::endOfFile (player) && ! player.isLooping()); });
}

// Pulls one block once it is ready, as a device that keeps up would.
inline bool pullWhenReady (FilePlayer& player, juce::AudioBuffer<float>& block)
{
    const auto ready = waitForBlock (player, block.getNumSamples());
    player.pullAudio (block);
    return ready;
}

// An enabled, prepared player, as the standalone program has it.
struct PreparedPlayer
{
    explicit PreparedPlayer (double rate = 48000.0)
    {
        player.setEnabled (true);
        player.prepare (rate);
    }

    FilePlayer player;
};
