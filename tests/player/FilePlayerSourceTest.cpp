/*
 * These tests play every shared source-file case: its WAV bytes go to disk and are opened at the
 * file's own rate. An unreadable case must be refused as unreadable. A readable one must report a
 * duration of frames / rate and give, after the fade-in, exactly the expected sample on both
 * outputs.
 */
#include "PlayerTestSupport.h"
#include "SourceFileCases.h"

// The recordings the export is tested with: the player opens the same ones, refuses the same
// ones, and plays exactly the samples they hold.
TEST (FilePlayerSource, PlaysWhatTheFileHoldsAndRefusesWhatHoldsNothing)
{
    TemporaryFolder temp;

    for (const auto& c : sourcecases::cases())
    {
        SCOPED_TRACE (c.name);
        const auto file = temp["in.wav"];
        const auto bytes = sourcecases::wavBytes (c.spec);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        PreparedPlayer p ((double) c.spec.rate);
        // Each case says whether the player must accept it.
        ASSERT_EQ (p.player.open (file), c.readable ? FilePlayer::ok : FilePlayer::unreadable);

        if (! c.readable)
            continue;

        EXPECT_EQ (p.player.getDurationSeconds(), (double) c.frames / c.spec.rate);
        juce::AudioBuffer<float> block (2, 256);
        p.player.play();
        int frame = 0;

        while (p.player.isPlaying())
        {
            ASSERT_TRUE (pullWhenReady (p.player, block));

            for (int i = 0; i < block.getNumSamples() && frame < c.frames; ++i, ++frame)
            {
                if (frame <= 300) // the fade-in
                    continue;

                // std::min(ch, channels - 1) expects a mono file's single channel on both outputs.
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ (block.getSample (ch, i), sourcecases::expectedSample (c.spec, std::min (ch, c.spec.channels - 1), frame))
                        << "channel " << ch << ", frame " << frame;
            }
        }

        EXPECT_EQ (frame, c.frames);
    }
}
