/*
 * These tests check FilePlayer, whose reader thread fills a ring that the audio thread drains in
 * pullAudio. They cover resampling to the device rate, sample-exact copying at equal rates,
 * gapless looping, finishing and rewinding, seek clamping, and how seeks wait for the audio
 * thread. Most files carry the frame index on the left channel and 1 on the right, so decodeIndex
 * tells which file frame any output frame came from, fade or not. Each test prepares a player at a
 * device rate, opens a file, and pulls blocks with pullWhenReady, as a device that keeps up would.
 * FilePlayerProbe reads the seek counters and the finished and end-of-file marks.
 */
#include "PlayerTestSupport.h"

#include <vector>

namespace
{
    // Plays the whole file once and answers the left channel that came out; checks that both
    // channels match where asked.
    std::vector<float> playToEnd (FilePlayer& player, int blockSize, bool channelsEqual)
    {
        // Gets the left channel of every block, including the silence that pads the last block.
        std::vector<float> out;
        juce::AudioBuffer<float> block (2, blockSize);
        player.play();

        // The cap ends the loop if the player never stops, so a test fails instead of hanging.
        while (player.isPlaying() && out.size() < 10'000'000)
        {
            // This uses EXPECT and not ASSERT, because gtest's ASSERT macros only compile in
            // functions returning void.
            EXPECT_TRUE (pullWhenReady (player, block));

            for (int i = 0; i < blockSize; ++i)
            {
                if (channelsEqual)
                {
                    EXPECT_EQ (block.getSample (0, i), block.getSample (1, i));
                }

                out.push_back (block.getSample (0, i));
            }

            // The reported position must never run past the file's duration.
            EXPECT_LE (player.getPositionSeconds(), player.getDurationSeconds());
        }

        return out;
    }

    // Frequency from the rising zero crossings, each placed between its two samples.
    double measuredFrequency (const std::vector<float>& x, size_t from, size_t to, double rate)
    {
        // -1 means no crossing yet; real crossing times are never below from, so they are never
        // negative.
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (size_t i = from; i + 1 < to; ++i)
        {
            if (x[i] < 0.0f && x[i + 1] >= 0.0f)
            {
                // Linear interpolation of the zero between the two samples; for x[i] = -0.1 and
                // x[i+1] = 0.3 the fraction is -0.1 / -0.4 = 0.25. The denominator is below zero
                // and never zero.
                const auto t = (double) i + x[i] / (double) (x[i] - x[i + 1]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        }

        // There are crossings - 1 whole periods between the first and last crossing. At 48000 Hz,
        // 5 crossings spanning 192 samples give 48000 * 4 / 192 = 1000 Hz. With fewer than two
        // crossings it answers 0.
        return crossings > 1 ? rate * (crossings - 1) / (last - first) : 0.0;
    }
}

// One second at 44.1 kHz on a 48 kHz device must come out as about 48000 frames, still at 1000 Hz.
TEST (FilePlayerReader, ResampledMonoSineKeepsPitchAndLength)
{
    TemporaryFolder temp;
    const auto file = temp["sine.wav"];
    // The mono file is 44100 frames, one second at its own rate.
    ASSERT_TRUE (writeWav (file, makeSignal (1, 44100, sine (1000.0, 44100.0)), 44100.0));

    PreparedPlayer p (48000.0);
    ASSERT_EQ (p.player.open (file), FilePlayer::ok);
    const auto blockSize = 512;
    // channelsEqual is true, so the one file channel must reach both outputs unchanged.
    const auto out = playToEnd (p.player, blockSize, true);

    // The frames actually taken: the output stops at the last non-silent sample's block.
    size_t taken = out.size();
    while (taken > 0 && out[taken - 1] == 0.0f)
        --taken;

    // The output ends at a block boundary, so one block of tolerance is allowed.
    EXPECT_NEAR ((double) taken, 48000.0, blockSize);
    // Measuring from 2000 to 46000 leaves out the fade-in at the start and the trimmed end.
    EXPECT_NEAR (measuredFrequency (out, 2000, 46000, 48000.0), 1000.0, 1.0);
    EXPECT_TRUE (FilePlayerProbe::finished (p.player));
}

TEST (FilePlayerReader, EqualRatesCopySampleForSample)
{
    TemporaryFolder temp;
    const auto file = temp["index.wav"];
    const int frames = 5000;
    ASSERT_TRUE (writeWav (file, makeSignal (2, frames, indexSample), 44100.0));

    PreparedPlayer p (44100.0);
    ASSERT_EQ (p.player.open (file), FilePlayer::ok);
    juce::AudioBuffer<float> block (2, 256);
    p.player.play();
    int frame = 0;

    while (p.player.isPlaying())
    {
        ASSERT_TRUE (pullWhenReady (p.player, block));

        // frame < frames stops the checks in the silence after the last file frame.
        for (int i = 0; i < block.getNumSamples() && frame < frames; ++i, ++frame)
        {
            const auto l = block.getSample (0, i), r = block.getSample (1, i);
            // The index ratio survives the fade gain, so it is checked from the very first frame.
            ASSERT_EQ (decodeIndex (l, r), frame);

            if (frame > 300)  // past the fade-in
            {
                // Exact equality, with the right channel exactly 1, shows that no gain or
                // interpolation touches frames at equal rates.
                ASSERT_EQ (l, indexSample (0, frame));
                ASSERT_EQ (r, 1.0f);
            }
        }
    }

    EXPECT_EQ (frame, frames);
    // The position stops at the file's length, 5000 / 44100 s, and does not count the padding
    // silence.
    EXPECT_DOUBLE_EQ (p.player.getPositionSeconds(), frames / 44100.0);
}

TEST (FilePlayerReader, SourceBufferHoldsWhatOneBlockNeeds)
{
    struct Case { const char* name; double fileRate, deviceRate; int sourceFrames; };
    // The 48k file on the 44.1k device takes more source frames per output frame, so its buffer is
    // larger. With equal rates the buffer is empty because frames are copied straight.
    const Case cases[] = {
        { "44.1k file on 48k device", 44100.0, 48000.0, 943 },
        { "48k file on 44.1k device", 48000.0, 44100.0, 1117 },
        { "equal rates copy straight", 48000.0, 48000.0, 0 },
    };
    TemporaryFolder temp;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp["f.wav"];
        // The sine is made at the file's own rate, so it is 500 Hz in every case.
        ASSERT_TRUE (writeWav (file, makeSignal (2, 48000, sine (500.0, c.fileRate)), c.fileRate));
        PreparedPlayer p (c.deviceRate);
        ASSERT_EQ (p.player.open (file), FilePlayer::ok);
        ASSERT_TRUE (waitForReady (p.player, 4096));
        // sourceCapacity takes the player lock, the one the reader holds, so it never reads the
        // buffer while it is being resized.
        EXPECT_EQ (FilePlayerProbe::sourceCapacity (p.player), c.sourceFrames);
    }
}

TEST (FilePlayerReader, LoopingJoinsEndToStartWithoutGap)
{
    // Looping from the start, and turned on once the reader has already met the end of the file.
    for (const bool loopAfterEnd : { false, true })
    {
        SCOPED_TRACE (loopAfterEnd ? "looping turned on after the end was read" : "looping from the start");
        TemporaryFolder temp;
        const auto file = temp["loop.wav"];
        const int frames = 3000;
        ASSERT_TRUE (writeWav (file, makeSignal (2, frames, indexSample), 48000.0));

        PreparedPlayer p (48000.0);
        // In the first case looping is on before open; in the second it is switched on below.
        p.player.setLooping (! loopAfterEnd);
        ASSERT_EQ (p.player.open (file), FilePlayer::ok);

        if (loopAfterEnd)
        {
            // The 3000-frame file is read to its end before anything is played, so looping starts
            // after the end mark is set.
            ASSERT_TRUE (waitFor ([&] { return FilePlayerProbe::endOfFile (p.player); }));
            p.player.setLooping (true);
        }

        p.player.play();
        juce::AudioBuffer<float> block (2, 512);
        int frame = 0;

        // 30 blocks of 512 are 15360 frames, five passes through the file plus 360 frames.
        for (int n = 0; n < 30; ++n)
        {
            ASSERT_TRUE (pullWhenReady (p.player, block));

            for (int i = 0; i < block.getNumSamples(); ++i, ++frame)
            {
                // frame % frames requires file frame 0 straight after frame 2999, with no gap and
                // no repeat.
                ASSERT_EQ (decodeIndex (block.getSample (0, i), block.getSample (1, i)), frame % frames) << "frame " << frame;

                if (frame > 300)
                {
                    // The exact value holds across each join at 3000, so only the start is faded
                    // and the loop point is not.
                    ASSERT_EQ (block.getSample (0, i), indexSample (0, frame % frames)) << "frame " << frame;
                }
            }

            // The position wraps with the loop: after 7 blocks, 3584 frames are 584 / 48000 s into
            // the file.
            EXPECT_NEAR (p.player.getPositionSeconds(), std::fmod (frame / 48000.0, frames / 48000.0), 1e-9);
        }

        EXPECT_TRUE (p.player.isPlaying());
        EXPECT_FALSE (FilePlayerProbe::finished (p.player));
    }
}

TEST (FilePlayerReader, LoopingTurnedOnAtTheEndKeepsPlayingThroughALateReader)
{
    TemporaryFolder temp;
    const auto file = temp["loop.wav"];
    const int frames = 3000;
    ASSERT_TRUE (writeWav (file, makeSignal (2, frames, indexSample), 48000.0));

    PreparedPlayer p (48000.0);
    auto& player = p.player;
    ASSERT_EQ (player.open (file), FilePlayer::ok);
    ASSERT_TRUE (waitFor ([&] { return FilePlayerProbe::endOfFile (player); }));
    player.play();
    juce::AudioBuffer<float> block (2, 512);

    // Five blocks take 2560 frames, which leaves 440 in the ring.
    for (int n = 0; n < 5; ++n)
        ASSERT_TRUE (pullWhenReady (player, block));

    {
        // The reader cannot act on the change yet: the ring runs dry, an underrun and not the end.
        const juce::ScopedLock lateReader (FilePlayerProbe::readerLock (player));
        // Holding the reader's lock keeps it from reacting, so nothing is refilled from the start.
        player.setLooping (true);
        player.pullAudio (block);
        // Samples 0 to 439 are file frames 2560 to 2999.
        EXPECT_EQ (decodeIndex (block.getSample (0, 439), block.getSample (1, 439)), frames - 1);
        // The right channel of any file frame is 1, so 0 here means silence from the dry ring.
        EXPECT_EQ (block.getSample (1, 440), 0.0f);
        // The player keeps playing because looping is on; an empty ring is only an underrun.
        EXPECT_TRUE (player.isPlaying());
        EXPECT_FALSE (FilePlayerProbe::finished (player));
    }

    // Once the reader is back the file goes on from its start.
    ASSERT_TRUE (pullWhenReady (player, block));

    // After the underrun the block starts cleanly at file frame 0, with nothing left over from
    // before.
    for (int i = 0; i < block.getNumSamples(); ++i)
        ASSERT_EQ (decodeIndex (block.getSample (0, i), block.getSample (1, i)), i) << "frame " << i;

    EXPECT_TRUE (player.isPlaying());
}

TEST (FilePlayerReader, EndOfFileFinishesAndRewindGoesBackToZero)
{
    TemporaryFolder temp;
    const auto file = temp["short.wav"];
    const int frames = 2000;
    ASSERT_TRUE (writeWav (file, makeSignal (2, frames, indexSample), 48000.0));

    PreparedPlayer p (48000.0);
    auto& player = p.player;
    ASSERT_EQ (player.open (file), FilePlayer::ok);
    // The count below is taken after this call. Compare it with the real rewind further down,
    // which adds exactly one request.
    player.rewindIfFinished();  // nothing finished yet
    const auto requests = FilePlayerProbe::seeks (player).latest();
    EXPECT_EQ (requests, 2);

    const auto out = playToEnd (player, 512, false);
    // 2000 frames fill three blocks (1536) and 464 frames of a fourth. The remaining 48 samples of
    // the fourth block are silent.
    EXPECT_EQ (out.size(), 2048u);  // the last block was short: 2000 frames, then silence
    EXPECT_EQ (out[1999], indexSample (0, 1999));
    EXPECT_EQ (out[2000], 0.0f);
    EXPECT_FALSE (player.isPlaying());
    EXPECT_TRUE (FilePlayerProbe::finished (player));
    EXPECT_TRUE (FilePlayerProbe::endOfFile (player));
    // The position stops at the duration, not at the 2048 frames that came out.
    EXPECT_DOUBLE_EQ (player.getPositionSeconds(), player.getDurationSeconds());

    // A rewind clears finished, leaves the player paused and sets the position to 0 at once,
    // through one seek request.
    player.rewindIfFinished();
    EXPECT_FALSE (FilePlayerProbe::finished (player));
    EXPECT_FALSE (player.isPlaying());
    EXPECT_EQ (player.getPositionSeconds(), 0.0);
    EXPECT_EQ (FilePlayerProbe::seeks (player).latest(), requests + 1);

    player.rewindIfFinished();  // consumed: no second seek
    EXPECT_EQ (FilePlayerProbe::seeks (player).latest(), requests + 1);

    // Played again from the start.
    juce::AudioBuffer<float> block (2, 512);
    // This pull lets the audio thread acknowledge the seek, so the reader carries it out without
    // the silence wait tested further down.
    player.pullAudio (block);
    ASSERT_TRUE (waitForSeek (player));
    player.play();
    ASSERT_TRUE (pullWhenReady (player, block));
    EXPECT_EQ (decodeIndex (block.getSample (0, 0), block.getSample (1, 0)), 0);
}

TEST (FilePlayerReader, SeekTargetsAreClampedToTheFile)
{
    TemporaryFolder temp;
    const auto file = temp["thirty.wav"];
    // 240000 mono 16-bit frames at 8000 Hz make a 30-second file, the upper clamp.
    ASSERT_TRUE (writeWav (file, makeSignal (1, 240000, [] (int, int) { return 0.1f; }), 8000.0, 16));

    struct Case { const char* name; bool withFile; double seconds, target; };
    const Case cases[] = {
        { "below zero", true, -5.0, 0.0 },
        { "past the end", true, 1e9, 30.0 },
        { "inside", true, 12.5, 12.5 },
        { "not a number", true, std::nan (""), 0.0 },
        { "without a file", false, 7.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PreparedPlayer p (8000.0);
        if (c.withFile)
        {
            ASSERT_EQ (p.player.open (file), FilePlayer::ok);
        }

        // finished is set first, so each case also shows that a seek clears it.
        FilePlayerProbe::setFinished (p.player);
        const auto before = FilePlayerProbe::seeks (p.player).latest();
        p.player.seek (c.seconds);
        // Every seek makes exactly one request, even one out of range or with no file open.
        EXPECT_EQ (FilePlayerProbe::seeks (p.player).latest(), before + 1);
        EXPECT_EQ (FilePlayerProbe::seeks (p.player).target(), c.target);
        // The position jumps to the clamped target at once, before the reader acts.
        EXPECT_EQ (p.player.getPositionSeconds(), c.target);
        EXPECT_FALSE (FilePlayerProbe::finished (p.player));

        // Only with a file open does the test wait for the reader and check the position it reads
        // from.
        if (c.withFile)
        {
            ASSERT_TRUE (waitForSeek (p.player));
            EXPECT_EQ (FilePlayerProbe::seeks (p.player).baseSeconds(), c.target);
        }
    }
}

TEST (FilePlayerReader, SeekWaitsForTheAudioThreadUntilItFallsSilent)
{
    TemporaryFolder temp;
    const auto file = temp["index.wav"];
    ASSERT_TRUE (writeWav (file, makeSignal (2, 96000, indexSample), 48000.0));
    PreparedPlayer p (48000.0);
    auto& player = p.player;
    ASSERT_EQ (player.open (file), FilePlayer::ok);
    ASSERT_TRUE (waitForSeek (player));  // no callback has ever come: carried out at once
    juce::AudioBuffer<float> block (2, 512);

    // A recent callback that has not seen the request: the ring stays the audio thread's for
    // 250 ms, then the device counts as stopped.
    const auto start = std::chrono::steady_clock::now();
    // One callback has just run and none follows to see the seek. The reader waits out the 250 ms
    // before treating the device as stopped.
    player.pullAudio (block);
    player.seek (0.5);
    ASSERT_TRUE (waitForSeek (player));
    EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (240));
    EXPECT_EQ (FilePlayerProbe::seeks (player).baseSeconds(), 0.5);

    // A callback stalled inside for longer than that (a busy machine, not a stopped device) keeps
    // the ring it is reading: the request waits until the callback is over and then falls silent.
    FilePlayerProbe::setInCallback (player, true);
    player.seek (0.75);
    // Well past 250 ms the seek is still held back, because the ring is still the callback's.
    EXPECT_FALSE (waitFor ([&] { return FilePlayerProbe::seekCarriedOut (player); }, 600));
    FilePlayerProbe::setInCallback (player, false);
    ASSERT_TRUE (waitForSeek (player));
    EXPECT_EQ (FilePlayerProbe::seeks (player).baseSeconds(), 0.75);

    // Seen by the audio thread: carried out without waiting for the device to fall silent.
    player.pullAudio (block);
    // The pull after the seek acknowledges it, so it is carried out without the wait.
    player.seek (1.25);
    player.pullAudio (block);
    EXPECT_TRUE (FilePlayerProbe::seekAcknowledged (player));
    ASSERT_TRUE (waitForSeek (player));

    player.play();
    ASSERT_TRUE (pullWhenReady (player, block));
    // 1.25 s * 48000 = 60000.
    EXPECT_EQ (decodeIndex (block.getSample (0, 0), block.getSample (1, 0)), 60000);
    // One block of 512 frames has played since the seek.
    EXPECT_DOUBLE_EQ (player.getPositionSeconds(), 1.25 + 512 / 48000.0);
}

TEST (FilePlayerReader, NewDeviceRateContinuesFromThePublishedPosition)
{
    TemporaryFolder temp;
    const auto file = temp["index.wav"];
    ASSERT_TRUE (writeWav (file, makeSignal (2, 96000, indexSample), 48000.0));
    PreparedPlayer p (48000.0);
    auto& player = p.player;
    ASSERT_EQ (player.open (file), FilePlayer::ok);
    player.setLooping (true);
    player.play();
    // 480 frames are 10 ms at 48 kHz; 20 blocks are 9600 frames, which is 0.2 s.
    juce::AudioBuffer<float> block (2, 480);

    for (int n = 0; n < 20; ++n)
        ASSERT_TRUE (pullWhenReady (player, block));

    const auto position = player.getPositionSeconds();
    EXPECT_DOUBLE_EQ (position, 0.2);

    player.prepare (96000.0);  // as the device restarts at a new rate
    // prepare rebuilds the ring for the new rate.
    EXPECT_EQ (FilePlayerProbe::ringFrames (player), 96001);
    // prepare acknowledges the seek to the published position itself, so no callback is needed for
    // the reader to go on.
    EXPECT_TRUE (FilePlayerProbe::seekAcknowledged (player));
    EXPECT_TRUE (player.isPlaying());
    EXPECT_TRUE (player.isLooping());
    ASSERT_TRUE (waitForSeek (player));
    EXPECT_EQ (FilePlayerProbe::seeks (player).baseSeconds(), position);

    // Twice the frames per second now: index 9600 + about half a frame per output frame.
    ASSERT_TRUE (pullWhenReady (player, block));
    ASSERT_TRUE (pullWhenReady (player, block));
    EXPECT_NEAR (decodeIndex (block.getSample (0, 479), block.getSample (1, 479)), 9600 + 960 / 2, 3);
    // The position counts device frames at the new rate: 960 / 96000 = 0.01 s after 0.2.
    EXPECT_DOUBLE_EQ (player.getPositionSeconds(), 0.2 + 960 / 96000.0);
}
