#include "FilePlayer.h"

#include "RecordingRates.h"
#include "RecordingReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr int idleWaitMs = 20;
    constexpr int seekWaitMs = 1;
    constexpr std::uint32_t deviceSilentMs = 250;  // no callback for this long: seek without the audio thread's nod
    constexpr int stopTimeoutMs = 2000;
    constexpr double fadeSeconds = 0.005;
}

FilePlayer::FilePlayer()
    : juce::Thread ("Gainsteer file player")
{
    formatManager.registerBasicFormats();
}

FilePlayer::~FilePlayer()
{
    stopThread (stopTimeoutMs);
}

//==============================================================================
FilePlayer::OpenStatus FilePlayer::open (const juce::File& file)
{
    if (! enabled)
        return unavailable;

    {
        const juce::ScopedLock sl (lock);

        if (ring.getNumSamples() == 0)
            return unavailable;
    }

    auto newReader = RecordingReader::createReaderFor (formatManager, file);

    // A rate outside the range reads as a damaged header: the page has no other word for it.
    if (newReader == nullptr || ! RecordingRates::contains (newReader->sampleRate) || newReader->lengthInSamples <= 0)
        return unreadable;

    if (newReader->numChannels != 1 && newReader->numChannels != 2)
        return unsupportedChannels;

    playing = false;

    {
        const juce::ScopedLock sl (lock);
        fileSampleRate = newReader->sampleRate;
        // Audio known to end early already ends there.
        const auto dataEnd = RecordingReader::dataEndOf (*newReader);
        lengthInSamples = dataEnd > 0 ? dataEnd : newReader->lengthInSamples;
        reader = std::move (newReader);
        durationSeconds = (double) lengthInSamples / fileSampleRate;
        seek (0.0);
    }

    currentFile = file;
    fileOpen = true;

    if (! isThreadRunning())
        startThread();

    return ok;
}

void FilePlayer::close()
{
    playing = false;
    fileOpen = false;
    stopThread (stopTimeoutMs);

    const juce::ScopedLock sl (lock);
    reader.reset();
    lengthInSamples = 0;
    currentFile = juce::File();
    durationSeconds = 0.0;
    positionSeconds = 0.0;
}

void FilePlayer::play()
{
    if (! fileOpen)
        return;

    finished = false;
    playing = true;
    notify();
}

void FilePlayer::pause()
{
    playing = false;
}

void FilePlayer::seek (double seconds)
{
    // Anything not above 0 (NaN included) goes to the start.
    const auto target = seconds > 0.0 ? std::min (durationSeconds.load(), seconds) : 0.0;

    positionSeconds = target;
    finished = false;
    seeks.request (target);
    notify();
}

void FilePlayer::setLooping (bool shouldLoop)
{
    looping = shouldLoop;

    // An end the reader reached before looping is no end any more; left set until the reader
    // wakes, it would let an audio callback that drains the ring meanwhile stop playback.
    if (shouldLoop)
        endOfFile = false;

    notify();
}

void FilePlayer::rewindIfFinished()
{
    if (finished.exchange (false))
        seek (0.0);
}

void FilePlayer::prepare (double sampleRate)
{
    if (! enabled || sampleRate <= 0.0)
        return;

    const juce::ScopedLock sl (lock);

    // A little over one second at the device rate.
    const auto frames = (int) std::ceil (sampleRate) + 1;

    if (ring.getNumChannels() != 2 || ring.getNumSamples() != frames)
        ring.setSize (2, frames);

    ringLeft = ring.getWritePointer (0);
    ringRight = ring.getWritePointer (1);
    fifo.setTotalSize (frames);

    if (blockBuffer.getNumChannels() != 2 || blockBuffer.getNumSamples() != blockFrames)
        blockBuffer.setSize (2, blockFrames);

    deviceSampleRate = sampleRate;
    audioGeneration = -1;
    fadeGain = 0.0f;

    // Restart reading from the published position at the new rate; the callback is stopped, so
    // the request counts as seen at once.
    seeks.requestAcknowledged (positionSeconds.load());
    notify();
}

//==============================================================================
void FilePlayer::run()
{
    while (! threadShouldExit())
    {
        int waitMs = 0;

        {
            const juce::ScopedLock sl (lock);
            waitMs = readAhead();
        }

        if (waitMs > 0)
            wait (waitMs);
    }
}

// One pass of the reader thread, under the lock; answers how long to wait before the next.
int FilePlayer::readAhead()
{
    if (reader == nullptr || deviceSampleRate <= 0.0)
        return idleWaitMs;

    if (const auto request = seeks.outstanding(); request.has_value() && ! carryOutSeek (*request))
        return seekWaitMs;

    if (endOfFile)
    {
        if (! looping)
            return idleWaitMs;

        endOfFile = false;
    }

    if (fifo.getFreeSpace() < blockFrames)
        return idleWaitMs;

    const auto produced = produceBlock();

    if (produced <= 0)
    {
        endOfFile = true;
        // While looping only a failing read gets here; pace the retries instead of spinning.
        return looping ? idleWaitMs : 0;
    }

    writeToRing (produced);
    return 0;
}

// Starts the ring afresh at the request's target; false while that must wait.
bool FilePlayer::carryOutSeek (int request)
{
    // The ring may only be reset once the audio thread keeps off it, unless it has gone quiet:
    // no callback running, and none for a while.
    const auto sinceCallback = juce::Time::getMillisecondCounter() - lastCallbackMs.load();

    if (! seeks.isAcknowledged (request) && (inCallback || sinceCallback < deviceSilentMs))
        return false;

    fifo.reset();

    for (auto& interpolator : interpolators)
        interpolator.reset();

    sourceFrames = 0;

    const auto target = seeks.target();
    const auto frame = (juce::int64) std::nearbyint (target * fileSampleRate);  // ties to even
    readPosition = std::clamp<juce::int64> (frame, 0, lengthInSamples);
    endOfFile = false;
    seeks.carriedOut (request, target);
    return true;
}

void FilePlayer::writeToRing (int frames) noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToWrite (frames, start1, size1, start2, size2);

    const auto* blockLeft = blockBuffer.getReadPointer (0);
    const auto* blockRight = blockBuffer.getReadPointer (1);
    std::memcpy (ringLeft + start1, blockLeft, (size_t) size1 * sizeof (float));
    std::memcpy (ringRight + start1, blockRight, (size_t) size1 * sizeof (float));
    std::memcpy (ringLeft + start2, blockLeft + size1, (size_t) size2 * sizeof (float));
    std::memcpy (ringRight + start2, blockRight + size1, (size_t) size2 * sizeof (float));
    fifo.finishedWrite (size1 + size2);
}

int FilePlayer::produceBlock()
{
    const auto ratio = fileSampleRate / deviceSampleRate.load();

    if (std::abs (ratio - 1.0) < 1e-9)
        return readSource (blockBuffer, 0, blockFrames);

    // Two frames more than the block consumes, for the interpolator's look at the next frames.
    const auto need = (int) std::ceil (ratio * blockFrames) + 2;

    if (sourceBuffer.getNumSamples() < need)
        sourceBuffer.setSize (2, need, true, true);

    if (sourceFrames < need)
        sourceFrames += readSource (sourceBuffer, sourceFrames, need - sourceFrames);

    auto frames = blockFrames;

    if (sourceFrames < need)
    {
        frames = std::min ((int) std::floor (std::max (sourceFrames - 2, 0) / ratio), blockFrames);

        if (frames <= 0)
            return 0;
    }

    int used = 0;

    for (int channel = 0; channel < 2; ++channel)
        used = interpolators[channel].process (ratio, sourceBuffer.getReadPointer (channel),
                                               blockBuffer.getWritePointer (channel), frames);

    used = std::min (used, sourceFrames);
    const auto remaining = sourceFrames - used;

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* data = sourceBuffer.getWritePointer (channel);
        std::memmove (data, data + used, (size_t) remaining * sizeof (float));
    }

    sourceFrames = remaining;
    return frames;
}

int FilePlayer::readSource (juce::AudioBuffer<float>& buffer, int startFrame, int count)
{
    int done = 0;

    while (done < count)
    {
        if (readPosition >= lengthInSamples)
        {
            if (! looping)
                break;

            readPosition = 0;
        }

        const auto frames = (int) std::min<juce::int64> (lengthInSamples - readPosition, count - done);

        if (frames <= 0)
            break;

        // Both flags: a mono file fills both channels.
        if (! reader->read (&buffer, startFrame + done, frames, readPosition, true, true))
        {
            // The data ended before the file said it would: the recording ends there, and what is
            // left of it before that point is read again up to it.
            const auto dataEnd = RecordingReader::dataEndOf (*reader);

            if (dataEnd < readPosition || dataEnd >= lengthInSamples)
                break;

            lengthInSamples = dataEnd;
            durationSeconds = (double) dataEnd / fileSampleRate;
            continue;
        }

        readPosition += frames;
        done += frames;
    }

    return done;
}

//==============================================================================
void FilePlayer::pullAudio (juce::AudioBuffer<float>& input) noexcept
{
    // Marked before the seek request is looked at: from then on the reader leaves the ring alone
    // however long the callback takes (a stalled audio thread is not a stopped device).
    inCallback = true;
    lastCallbackMs = juce::Time::getMillisecondCounter();
    feed (input);
    lastCallbackMs = juce::Time::getMillisecondCounter();
    inCallback = false;
}

void FilePlayer::feed (juce::AudioBuffer<float>& input) noexcept
{
    const auto numChannels = input.getNumChannels();
    const auto numSamples = input.getNumSamples();

    for (int channel = 0; channel < numChannels; ++channel)
        juce::FloatVectorOperations::clear (input.getWritePointer (channel), numSamples);

    const auto generation = seeks.acknowledgeLatest();
    const auto rate = deviceSampleRate.load();

    if (! seeks.isCarriedOut (generation) || rate <= 0.0 || numChannels == 0 || numSamples <= 0)
    {
        fadeGain = 0.0f;
        return;
    }

    if (audioGeneration != generation)
    {
        audioGeneration = generation;
        framesSinceSeek = 0;
        fadeGain = 0.0f;
    }

    const bool wasPlaying = playing;

    if (! wasPlaying && fadeGain <= 0.0f)
        return;

    const auto framesTaken = takeFromRing (input, wasPlaying, (float) (1.0 / (rate * fadeSeconds)));
    framesSinceSeek += framesTaken;
    publishPosition (generation, rate);

    // Only the real end: an underrun alone leaves the reader's end mark unset.
    if (wasPlaying && framesTaken < numSamples && endOfFile && fifo.getNumReady() == 0)
    {
        playing = false;
        finished = true;
    }
}

// What the ring holds, up to the block's length, faded in or out; answers the frames taken.
int FilePlayer::takeFromRing (juce::AudioBuffer<float>& input, bool wasPlaying, float step) noexcept
{
    auto* left = input.getWritePointer (0);
    auto* right = input.getNumChannels() >= 2 ? input.getWritePointer (1) : nullptr;

    int start1, size1, start2, size2;
    fifo.prepareToRead (input.getNumSamples(), start1, size1, start2, size2);

    int framesTaken = 0;
    copyFromRing (start1, size1, wasPlaying, step, left, right, framesTaken);
    copyFromRing (start2, size2, wasPlaying, step, left, right, framesTaken);
    fifo.finishedRead (framesTaken);
    return framesTaken;
}

void FilePlayer::publishPosition (int generation, double rate) noexcept
{
    // A seek requested meanwhile has already published its own target.
    if (seeks.latest() != generation)
        return;

    const auto duration = durationSeconds.load();
    auto position = seeks.baseSeconds() + (double) framesSinceSeek / rate;

    if (looping && duration > 0.0)
        position = std::fmod (position, duration);

    positionSeconds = std::min (position, duration);
}

void FilePlayer::copyFromRing (int start, int count, bool wasPlaying, float step,
                               float* left, float* right, int& framesTaken) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        if (wasPlaying)
        {
            fadeGain = std::min (fadeGain + step, 1.0f);
        }
        else
        {
            if (fadeGain <= 0.0f)
                return;

            fadeGain = std::max (fadeGain - step, 0.0f);
        }

        const auto l = fadeGain * ringLeft[start + i];
        const auto r = fadeGain * ringRight[start + i];

        if (right != nullptr)
        {
            left[framesTaken] = l;
            right[framesTaken] = r;
        }
        else
        {
            left[framesTaken] = (r + l) * 0.5f;
        }

        ++framesTaken;
    }
}
