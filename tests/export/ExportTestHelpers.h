/*
 * Shared helpers for export tests. They build test signals and write them through the framework's
 * writers or Wav32Writer. They read files back through RecordingReader, render a file through
 * FileRenderer in one call, find a WAV file's format tag, and run the render harness in a child
 * process. DelayProcessor is the processor being rendered: it delays its main input by exactly the
 * latency it reports and records its block sizes and sidechain input, so tests can compare the
 * output with the input shifted by that latency.
 */
#pragma once

#include "export/FileRenderer.h"
#include "processor/wav/Wav32Writer.h"
#include "processor/RecordingReader.h"
#include "ScopedTestFixtures.h"
#include "StubProcessor.h"
#include "TestAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace exporttest
{
// Distinct values exactly representable at 16 bits and above, so any shift is seen.
inline Signal rampSignal (int channels, juce::int64 length)
{
    // Each value is an integer from -10005 to 10005 over 32768, so it is exact at 16 bits.
    // Consecutive frames step by 7 until the wrap at 20011, and channel c is offset by 3001·c
    // steps. For example, frame 0 on channel 1 is (3001 - 10005) / 32768.
    return makeSignal (channels, length, [] (int c, juce::int64 i)
                       { return (float) (((i * 7 + c * 3001) % 20011) - 10005) / 32768.0f; });
}

// Vowel-like bursts at varied levels with pauses: enough like speech for a rider to move.
inline Signal speechLikeSignal (int channels, double rate, double seconds)
{
    // Phrases repeat every 1.7 s, with silence from 1.3 s to 1.7 s of each. Levels cycle over five
    // phrases, -30, -24, -18, -12 and -6 dB. The voice is harmonics 1, 3 and 7 weighted 1, 0.5 and
    // 0.25, so its peak is at most 1.75 × 0.6 × level, about 0.53 at -6 dB.
    return makeSignal (channels, (juce::int64) (rate * seconds), [rate] (int c, juce::int64 i)
    {
        const auto t = (double) i / rate;
        const auto phrase = (int) (t / 1.7);
        const auto inPhrase = std::fmod (t, 1.7);
        if (inPhrase > 1.3)
            return 0.0f;
        const auto level = std::pow (10.0, (-30.0 + 6.0 * (phrase % 5)) / 20.0);
        const auto pitch = 110.0 + 30.0 * std::sin (t * 2.1) + 20.0 * c;
        const auto envelope = std::sin (juce::MathConstants<double>::pi * inPhrase / 1.3);
        const auto voice = std::sin (2.0 * juce::MathConstants<double>::pi * pitch * t)
                         + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * pitch * t)
                         + 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 7.0 * pitch * t);
        return (float) (level * envelope * voice * 0.6);
    });
}

// Opens and renders in one go, in the render job's blocks.
inline RenderResult render (juce::AudioProcessor& processor, const juce::File& in, const juce::File& out,
                            const juce::File& sidechain = {}, std::function<bool (double)> callback = nullptr)
{
    FileRenderer renderer;
    // Blocks of 4096; a failed open is returned as it is, so process never runs after it.
    const auto opened = renderer.open (processor, in, out, sidechain, 4096);
    return opened.code != FileRenderer::ok ? opened : renderer.process (std::move (callback));
}

// Writes through the framework's writers, or the 32-bit integer writer for integral 32 bits.
inline void writeAudio (const juce::File& file, juce::AudioFormat& format, const Signal& signal, double rate, int bits,
                        bool int32Wav = false, int quality = 0)
{
    // Deleted first so the writer starts from an empty file rather than one left by an earlier
    // write.
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer;

    if (int32Wav)
        writer = std::make_unique<Wav32Writer> (stream.get(), rate, (unsigned) signal.size());
    else
        writer.reset (format.createWriterFor (stream.get(), rate, (unsigned) signal.size(), bits, {}, quality));

    ASSERT_NE (writer, nullptr);
    // Released only after the writer exists: the writer now owns the stream, while on a failed
    // assert above the unique_ptr still deletes it.
    stream.release();

    std::vector<const float*> channels;
    for (const auto& ch : signal)
        channels.push_back (ch.data());

    // The writer is destroyed on return, and the framework's writers complete the file when they
    // are destroyed.
    ASSERT_TRUE (writer->writeFromFloatArrays (channels.data(), (int) channels.size(), (int) signal[0].size()));
}

// A default Audio, with rate and channels at 0, is what readAudio gives for a file it cannot open.
struct Audio
{
    double rate = 0.0;
    int channels = 0;
    int bits = 0;
    bool floating = false;
    Signal samples;
};

// Through the reader the export uses, which reads what a file holds and no more.
inline Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    Audio audio;
    auto reader = RecordingReader::createReaderFor (formats, file);

    if (reader == nullptr)
        return audio;

    audio.rate = reader->sampleRate;
    audio.channels = (int) reader->numChannels;
    audio.bits = (int) reader->bitsPerSample;
    audio.floating = reader->usesFloatingPointData;
    // Sized from the reader's declared length, cast to int.
    juce::AudioBuffer<float> buffer (audio.channels, (int) reader->lengthInSamples);
    reader->read (buffer.getArrayOfWritePointers(), audio.channels, 0, buffer.getNumSamples());
    // Copied into a Signal so callers index samples[channel][frame].
    audio.samples = makeSignal (audio.channels, buffer.getNumSamples(),
                                [&] (int c, juce::int64 i) { return buffer.getSample (c, (int) i); });
    return audio;
}

inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// The format tag of a WAV file's fmt chunk (1 integer PCM, 3 float, 0xfffe extensible).
inline int wavFormatTag (const juce::File& file)
{
    const auto bytes = bytesOf (file);
    const auto* data = static_cast<const unsigned char*> (bytes.getData());

    // Chunks start at 12, past "RIFF", the size and "WAVE"; pos + 10 keeps both the 8-byte chunk
    // header and the 2-byte tag inside the file.
    for (size_t pos = 12; pos + 10 <= bytes.getSize();)
    {
        const auto size = (size_t) juce::ByteOrder::littleEndianInt (data + pos + 4);
        if (std::memcmp (data + pos, "fmt ", 4) == 0)
            return juce::ByteOrder::littleEndianShort (data + pos + 8);
        // Chunks are padded to even length: a 27-byte chunk advances 8 + 27 + 1 = 36.
        pos += 8 + size + (size & 1);
    }

    // No fmt chunk, or an empty or unreadable file.
    return -1;
}

// A processor that only delays its main input by the latency it reports, and keeps the sidechain
// it was given; any fault of the renderer's bookkeeping shows as a shifted or wrong sample.
class DelayProcessor : public StubProcessor
{
public:
    explicit DelayProcessor (int latency, bool acceptMono = true)
        : latencySamples (latency), monoAccepted (acceptMono)
    {
    }

    // Main input must equal main output and be stereo, or mono when accepted; a second input bus
    // may have at most two channels or be absent.
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        const auto main = layout.getMainInputChannelSet();
        if (main != layout.getMainOutputChannelSet())
            return false;
        if (main != juce::AudioChannelSet::stereo() && ! (monoAccepted && main == juce::AudioChannelSet::mono()))
            return false;
        return layout.inputBuses.size() < 2 || layout.inputBuses[1].size() <= 2;
    }

    void prepareToPlay (double, int) override
    {
        // One zero-filled line of the latency's length per main channel, so the first latency
        // output frames are silence; with latency 0 the lines are empty and processBlock leaves
        // the audio untouched, never reaching the modulo by zero in writeIndex.
        delayLines.assign ((size_t) getMainBusNumInputChannels(), std::vector<float> ((size_t) latencySamples, 0.0f));
        sidechainSeen.assign ((size_t) getChannelCountOfBus (true, 1), {});
        blockSizes.clear();
        // Reports the delay the renderer must compensate for.
        setLatencySamples (latencySamples);
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        blockSizes.push_back (buffer.getNumSamples());
        auto main = getBusBuffer (buffer, true, 0);

        for (int c = 0; c < main.getNumChannels(); ++c)
        {
            auto& line = delayLines[(size_t) c];
            auto* x = main.getWritePointer (c);
            for (int i = 0; i < main.getNumSamples(); ++i)
            {
                if (line.empty())
                    break;
                // Reads the sample written latency frames earlier, then stores the new one in its
                // slot: with latency 700, frame 705 gets frame 5's input.
                const auto delayed = line[writeIndex (c, i)];
                line[writeIndex (c, i)] = x[i];
                x[i] = delayed;
            }
        }

        // Advanced once per block after all channels, so every channel uses the same slots.
        position += buffer.getNumSamples();

        if (getChannelCountOfBus (true, 1) > 0)
        {
            auto side = getBusBuffer (buffer, true, 1);
            for (int c = 0; c < side.getNumChannels(); ++c)
                sidechainSeen[(size_t) c].insert (sidechainSeen[(size_t) c].end(), side.getReadPointer (c),
                                                  side.getReadPointer (c) + side.getNumSamples());
        }
    }

    using juce::AudioProcessor::processBlock;
    const juce::String getName() const override { return "Delay"; }

    // The size of each processBlock call, in order, cleared by prepareToPlay.
    std::vector<int> blockSizes;
    Signal sidechainSeen;

private:
    // The channel is ignored: all lines share one position.
    size_t writeIndex (int, int i) const { return (size_t) ((position + i) % latencySamples); }

    int latencySamples;
    bool monoAccepted;
    juce::int64 position = 0;
    std::vector<std::vector<float>> delayLines;
};

// Runs the render harness in a child process; returns its wait status. `limitBytes` above 0
// caps the size of any file the child writes, as a full disk would.
inline pid_t startHarness (const juce::StringArray& args, const juce::File& stderrFile, rlim_t limitBytes = 0)
{
    // argv and errPath are built before fork, since the child may make only async-signal-safe
    // calls and so must not allocate; argv points into storage, which must outlive execv.
    std::vector<std::string> storage { GAINSTEER_RENDER_HARNESS };
    for (const auto& a : args)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);
    const auto errPath = stderrFile.getFullPathName().toStdString();

    // A failed fork returns -1 to the caller as it is.
    const auto pid = fork();

    if (pid == 0)
    {
        // Only async-signal-safe calls until exec.
        if (limitBytes > 0)
        {
            // Soft and hard limits are both set, so the child cannot raise them.
            const rlimit limit { limitBytes, limitBytes };
            setrlimit (RLIMIT_FSIZE, &limit);
            signal (SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
        }

        // The child's stderr goes to stderrFile, truncated; if the open fails, it keeps the
        // inherited stderr.
        const auto fd = ::open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            dup2 (fd, 2);
        execv (argv[0], argv.data());
        // Reached only if execv fails; _exit skips the atexit handlers and stdio buffers copied
        // from the parent.
        _exit (127);
    }

    return pid;
}

inline int runHarness (const juce::StringArray& args, const juce::File& stderrFile, rlim_t limitBytes = 0)
{
    // Blocks until the child ends and returns the raw wait status for WIFEXITED and the like.
    const auto pid = startHarness (args, stderrFile, limitBytes);
    int status = 0;
    waitpid (pid, &status, 0);
    return status;
}

// Waits for a condition; the timeout only matters when something is broken.
inline bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds (30))
{
    // The steady clock keeps wall-clock changes from moving the deadline; the condition is checked
    // at least once, even with a zero timeout, and the loop yields between checks instead of
    // sleeping.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}
} // namespace exporttest
