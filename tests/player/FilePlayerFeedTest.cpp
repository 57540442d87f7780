/*
 * Tests what FilePlayer feeds to the audio callback. Covered are a linear fade in and out of one
 * step per frame (1/240 at 48 kHz, so 240 frames), mixing of the file's two channels into one bus
 * or into more, position while looping, and what a pull yields while the reading side is stalled.
 * OpenPlayer writes a stereo WAV, opens it and waits for the initial seek before the test pulls.
 * GatedPlayback instead reads through a gated format whose reads the test can hold. Pulls go
 * straight to pullAudio or through pullWhenReady, and FilePlayerProbe reads the player's ring,
 * seek and fade state.
 */
#include "PlayerTestSupport.h"

#include <vector>

namespace
{
    // Fade increment per frame at 48 kHz: the gain climbs 1/240 each frame and reaches 1 after 240
    // frames.
    constexpr float step48k = (float) (1.0 / 240.0);

    struct OpenPlayer
    {
        OpenPlayer (const SampleFunction& sample, int frames = 96000, double rate = 48000.0)
            : p (rate)
        {
            // Each step is checked without asserting, so a failure is reported and the test goes
            // on with the player as it stands.
            EXPECT_TRUE (writeWav (file, makeSignal (2, frames, sample), rate));
            EXPECT_EQ (p.player.open (file), FilePlayer::ok);
            EXPECT_TRUE (waitForSeek (p.player));
        }

        // Declared before file and the player, so the folder exists when the file is named inside
        // it.
        TemporaryFolder temp;
        juce::File file = temp["f.wav"];
        PreparedPlayer p;
        FilePlayer& player = p.player;
    };

    // Counts leading frames whose right channel is non-zero, stopping at the first silent one.
    // With indexSample the right channel reads 1.0 at full gain, so this is the run before the
    // fade reaches zero.
    int audibleFrames (const juce::AudioBuffer<float>& block)
    {
        int n = 0;
        while (n < block.getNumSamples() && block.getSample (1, n) != 0.0f)
            ++n;
        return n;
    }
}

TEST (FilePlayerFeed, PlayFadesInByTheFloatStep)
{
    OpenPlayer o ([] (int, int) { return 0.5f; });
    juce::AudioBuffer<float> block (2, 512);
    o.player.play();
    ASSERT_TRUE (pullWhenReady (o.player, block));

    // Frame 0 already carries one step rather than zero, so frame n plays at (n+1)/240: frame 119
    // gets 120/240.
    EXPECT_EQ (block.getSample (0, 0), 0.5f * step48k);
    EXPECT_NEAR (block.getSample (0, 119), 0.5f * 120.0f / 240.0f, 1e-5f);
    EXPECT_EQ (block.getSample (0, 245), 0.5f);
    EXPECT_EQ (block.getSample (1, 511), 0.5f);

    for (int i = 1; i < 512; ++i)
        ASSERT_GE (block.getSample (0, i), block.getSample (0, i - 1));

    // The first frame at full level lies near 239, the 240th frame.
    const auto firstFull = std::find (block.getReadPointer (0), block.getReadPointer (0) + 512, 0.5f) - block.getReadPointer (0);
    EXPECT_NEAR ((double) firstFull, 239.0, 2.0);
}

TEST (FilePlayerFeed, PauseFadesOutThenHoldsTheRing)
{
    OpenPlayer o (indexSample);
    auto& player = o.player;
    juce::AudioBuffer<float> block (2, 512);
    player.play();
    ASSERT_TRUE (pullWhenReady (player, block));
    ASSERT_TRUE (pullWhenReady (player, block));
    // Two blocks of 512 end at frame 1023.
    ASSERT_EQ (decodeIndex (block.getSample (0, 511), block.getSample (1, 511)), 1023);

    player.pause();
    ASSERT_TRUE (pullWhenReady (player, block));
    const auto audible = audibleFrames (block);
    EXPECT_NEAR (audible, 239, 2);  // the frame at gain 0 is taken too, silent
    EXPECT_EQ (decodeIndex (block.getSample (0, audible - 1), block.getSample (1, audible - 1)), 1024 + audible - 1);
    EXPECT_NEAR (block.getSample (1, 0), 1.0f - step48k, 1e-6f);
    // The audible frames plus the silent one at gain 0 were taken, so the position stands one
    // frame past them.
    EXPECT_NEAR (player.getPositionSeconds(), (1024 + audible + 1) / 48000.0, 1e-12);
    for (int i = audible; i < 512; ++i)
        ASSERT_EQ (block.getSample (0, i), 0.0f);

    // Paused and silent: nothing is taken. The ring is let fill first, so the reader adds nothing meanwhile.
    const auto position = player.getPositionSeconds();
    ASSERT_TRUE (waitFor ([&] { return FilePlayerProbe::ringFull (player); }));
    const auto ready = FilePlayerProbe::readyFrames (player);
    player.pullAudio (block);
    EXPECT_EQ (FilePlayerProbe::readyFrames (player), ready);
    EXPECT_EQ (player.getPositionSeconds(), position);
    EXPECT_EQ (audibleFrames (block), 0);

    // Play resumes with the frame after the last one taken, fading in.
    player.play();
    player.pullAudio (block);
    // Resumes at the first untaken frame with the gain at one step, so the fade restarts from
    // zero.
    EXPECT_EQ (decodeIndex (block.getSample (0, 0), block.getSample (1, 0)), 1024 + audible + 1);
    EXPECT_EQ (block.getSample (1, 0), step48k);
}

TEST (FilePlayerFeed, PauseDuringFadeInFadesOutFromTheGainReached)
{
    OpenPlayer o ([] (int, int) { return 1.0f; });
    auto& player = o.player;
    juce::AudioBuffer<float> block (2, 100);
    player.play();
    ASSERT_TRUE (pullWhenReady (player, block));
    const auto reached = block.getSample (0, 99);
    // 100 frames of fade-in reach 100/240.
    EXPECT_NEAR (reached, 100.0f / 240.0f, 1e-5f);

    player.pause();
    juce::AudioBuffer<float> longer (2, 512);
    player.pullAudio (longer);
    // The fade-out starts one step below the gain reached instead of from 1, so it lasts about as
    // many frames as the fade-in did.
    EXPECT_NEAR (longer.getSample (0, 0), reached - step48k, 1e-6f);
    EXPECT_NEAR (audibleFrames (longer), 99, 2);
}

TEST (FilePlayerFeed, MonoBusGetsTheAverageOfBothChannels)
{
    OpenPlayer o ([] (int channel, int) { return channel == 0 ? 0.75f : 0.25f; });
    auto& player = o.player;
    juce::AudioBuffer<float> mono (1, 512);
    player.play();
    ASSERT_TRUE (pullWhenReady (player, mono));
    // The same step applies to each channel before halving: (0.25 + 0.75)·(1/240)·0.5.
    EXPECT_EQ (mono.getSample (0, 0), (0.25f * step48k + 0.75f * step48k) * 0.5f);
    EXPECT_EQ (mono.getSample (0, 511), 0.5f);

    juce::AudioBuffer<float> three (3, 64);  // channels past the second stay silent
    three.clear();
    // A value planted on the third channel shows that the pull clears extra channels rather than
    // leaving them untouched.
    three.setSample (2, 5, 0.9f);
    ASSERT_TRUE (pullWhenReady (player, three));
    // Past the fade now, so left and right reach the first two channels unchanged.
    EXPECT_EQ (three.getSample (0, 0), 0.75f);
    EXPECT_EQ (three.getSample (1, 0), 0.25f);
    EXPECT_EQ (three.getMagnitude (2, 0, 64), 0.0f);
}

TEST (FilePlayerFeed, PositionWrapsWhileLooping)
{
    // A 10 s file at 8 kHz, seek to 8 s, 3 s taken: 1 s.
    OpenPlayer o ([] (int, int) { return 0.1f; }, 80000, 8000.0);
    auto& player = o.player;
    player.setLooping (true);
    juce::AudioBuffer<float> block (2, 400);
    player.pullAudio (block);
    player.seek (8.0);
    // The pull after the seek lets the audio side see the request, so the reader can carry it out.
    player.pullAudio (block);
    ASSERT_TRUE (waitForSeek (player));
    player.play();

    // 60 blocks of 400 frames at 8 kHz make 3 s: starting from 8 s this passes the 10 s end and
    // wraps to 1 s.
    for (int n = 0; n < 60; ++n)
        ASSERT_TRUE (pullWhenReady (player, block));

    EXPECT_NEAR (player.getPositionSeconds(), 1.0, 1e-9);
    EXPECT_TRUE (player.isPlaying());
}

namespace
{
// A ten-second file playing through a reader that the test can hold inside a read, with its lock
// taken, after four blocks have been heard.
struct GatedPlayback
{
    GatedPlayback()
    {
        // 480000 frames at 48 kHz make ten seconds, far more than four blocks consume.
        ok = writeWav (file, makeSignal (2, 480000, indexSample), 48000.0);
        // Registered on the player's own format manager, so the .gated file is read through the
        // test's gate.
        FilePlayerProbe::formats (player).registerFormat (new GatedFormat (gate), false);
        ok = ok && player.open (file) == FilePlayer::ok;
        player.play();

        for (int n = 0; n < 4 && ok; ++n)
            ok = pullWhenReady (player, block);
    }

    // gate is declared first, so it is constructed before the opener that receives it and
    // destroyed after it.
    ReadGate gate;
    TemporaryFolder temp;
    const juce::File file = temp["slow.gated"];
    PreparedPlayer prepared { 48000.0 };
    FilePlayer& player = prepared.player;
    GateOpener opener { gate };
    juce::AudioBuffer<float> block { 2, 512 };
    bool ok = false;
};
} // namespace

TEST (FilePlayerFeed, DryRingPlaysSilenceWithoutWaitingForTheReader)
{
    GatedPlayback playback;
    ASSERT_TRUE (playback.ok);
    auto& gate = playback.gate;
    auto& player = playback.player;
    auto& block = playback.block;

    // The reader is parked inside a read with its lock held, the ring partly drained.
    gate.close();
    // Once stalled, the reader refills nothing, so ready is all the audio side has.
    ASSERT_TRUE (gate.waitUntilStalled());
    const auto ready = FilePlayerProbe::readyFrames (player);
    ASSERT_GT (ready, 0);

    if (allocations::countable())
    {
        allocations::start();
        // volatile keeps the compiler from removing the malloc/free pair, so stop must see exactly
        // one allocation.
        void* volatile probe = std::malloc (16);  // the counter itself works
        std::free (probe);
        EXPECT_EQ (allocations::stop(), 1);
    }

    std::atomic<bool> done { false };
    long allocated = 0;
    // ready + 212 frames: the ring runs dry mid-buffer, leaving 212 frames that must be silent.
    juce::AudioBuffer<float> dry (2, ready + 212);
    juce::AudioBuffer<float> empty (2, 512);
    // The pulls run on their own thread, so blocking on the reader's lock shows as a waitFor
    // timeout rather than a hung test.
    std::thread audio ([&]
    {
        allocations::start();
        player.pullAudio (dry);
        for (int n = 0; n < 100; ++n)
            player.pullAudio (empty);
        allocated = allocations::stop();
        done = true;
    });

    const auto returned = waitFor ([&] { return done.load(); });
    // The gate opens before join in either case, so an audio thread stuck on the reader is freed
    // and can be joined.
    gate.open();
    audio.join();
    ASSERT_TRUE (returned) << "the audio thread waited for the reader";

    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (audibleFrames (dry), ready);
    EXPECT_EQ (dry.getSample (1, ready - 1), 1.0f);
    EXPECT_EQ (dry.getMagnitude (0, ready, 212), 0.0f);
    EXPECT_EQ (empty.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (player.isPlaying());
    // A dry ring is not the end of the file: the player keeps playing.
    EXPECT_FALSE (FilePlayerProbe::finished (player));

    // Refilled: the next frame plays at the gain reached, with no second fade-in.
    const auto next = decodeIndex (dry.getSample (0, ready - 1), dry.getSample (1, ready - 1)) + 1;
    ASSERT_TRUE (pullWhenReady (player, block));
    EXPECT_EQ (decodeIndex (block.getSample (0, 0), block.getSample (1, 0)), next);
    // Gain stays at 1 across the gap, so no second fade-in.
    EXPECT_EQ (block.getSample (1, 0), 1.0f);
    EXPECT_EQ (block.getSample (0, 0), indexSample (0, next));
}

TEST (FilePlayerFeed, BlockDuringAPendingSeekIsSilent)
{
    GatedPlayback playback;
    ASSERT_TRUE (playback.ok);
    auto& gate = playback.gate;
    auto& player = playback.player;
    auto& block = playback.block;

    gate.close();
    ASSERT_TRUE (gate.waitUntilStalled());
    // Requested while the reader is held, so the seek cannot be carried out yet; the position
    // already reports the target.
    player.seek (2.0);
    EXPECT_EQ (player.getPositionSeconds(), 2.0);

    // Seen, not carried out: silent though playing, the fade reset, the position as requested.
    player.pullAudio (block);
    EXPECT_TRUE (FilePlayerProbe::seekAcknowledged (player));
    EXPECT_FALSE (FilePlayerProbe::seekCarriedOut (player));
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (block.getMagnitude (1, 0, 512), 0.0f);
    // The fade gain is back at 0, so playback from the new spot fades in.
    EXPECT_EQ (FilePlayerProbe::fadeGain (player), 0.0f);
    EXPECT_EQ (player.getPositionSeconds(), 2.0);
    EXPECT_TRUE (player.isPlaying());

    gate.open();
    ASSERT_TRUE (waitForSeek (player));
    ASSERT_TRUE (pullWhenReady (player, block));
    // 2.0 s × 48000 gives frame 96000, the first after the seek, played at one fade step.
    EXPECT_EQ (decodeIndex (block.getSample (0, 0), block.getSample (1, 0)), 96000);
    EXPECT_EQ (block.getSample (1, 0), step48k);
}
