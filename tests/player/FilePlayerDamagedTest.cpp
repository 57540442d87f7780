#include "DamagedRecordings.h"
#include "PlayerTestSupport.h"
#include "processor/RecordingReader.h"

namespace
{
// The recording as it was before the damage, read through the reader the player uses.
juce::AudioBuffer<float> intactSamples (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = RecordingReader::createReaderFor (formats, file);
    juce::AudioBuffer<float> samples (2, reader != nullptr ? (int) reader->lengthInSamples : 0);

    if (reader != nullptr)
    {
        EXPECT_TRUE (reader->read (&samples, 0, samples.getNumSamples(), 0, true, true));
    }

    return samples;
}
} // namespace

// The player plays what a damaged recording holds, every frame of it in place, and ends there;
// what holds no audio is not opened.
TEST (FilePlayerDamaged, PlaysWhatTheRecordingHoldsAndEndsThere)
{
    TemporaryFolder folder;
    const auto fixtures = damaged::make (folder);
    ASSERT_EQ (fixtures.size(), 13u);

    for (const auto& f : fixtures)
    {
        SCOPED_TRACE (f.name);
        PreparedPlayer p (damaged::kRate);

        if (f.highest == 0)
        {
            EXPECT_EQ (p.player.open (f.file), FilePlayer::unreadable);
            continue;
        }

        const auto intact = intactSamples (f.intact);
        ASSERT_EQ (intact.getNumSamples(), damaged::kFrames);
        ASSERT_EQ (p.player.open (f.file), FilePlayer::ok);

        juce::AudioBuffer<float> block (2, 512);
        std::vector<float> played[2];
        p.player.play();

        while (p.player.isPlaying())
        {
            ASSERT_TRUE (pullWhenReady (p.player, block));
            ASSERT_LE ((juce::int64) played[0].size(), f.highest + 10 * block.getNumSamples()) << "plays on past the data";

            for (int ch = 0; ch < 2; ++ch)
                played[ch].insert (played[ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + block.getNumSamples());
        }

        // The duration became where the audio ends; up to there every frame is the file's, after it silence.
        const auto end = (juce::int64) std::llround (p.player.getDurationSeconds() * damaged::kRate);
        EXPECT_GE (end, f.lowest);
        EXPECT_LE (end, f.highest);
        ASSERT_GE ((juce::int64) played[0].size(), end);

        // Past the noise the encoder was given, an Ogg's last packet decodes whole: not compared.
        const auto compared = std::min<juce::int64> (end, damaged::kFrames);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (juce::int64 i = 301; i < (juce::int64) played[ch].size(); ++i)
            {
                if (i < compared)
                    ASSERT_EQ (played[ch][(size_t) i], intact.getSample (ch, (int) i)) << "channel " << ch << ", frame " << i << ", end " << end;
                else if (i >= end)
                    ASSERT_EQ (played[ch][(size_t) i], 0.0f) << "channel " << ch << ", frame " << i << ", end " << end;
            }
        }
    }
}

// A pipe is refused before it is opened: opening it to read would wait for a writer, on the
// message thread.
TEST (FilePlayerDamaged, RefusesAPipeWithoutOpeningIt)
{
    TemporaryFolder folder;
    damaged::WaitingPipe pipe (folder["in.wav"]);
    ASSERT_TRUE (pipe.made);

    PreparedPlayer p;
    EXPECT_EQ (p.player.open (folder["in.wav"]), FilePlayer::unreadable);
    EXPECT_FALSE (pipe.connected.load());
}
