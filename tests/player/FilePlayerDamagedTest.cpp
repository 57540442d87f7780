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

// Plays the open file to its end, as a device that keeps up would, failing once it plays on
// past `limit` frames; answers both channels as they came out.
std::vector<std::vector<float>> playToEnd (FilePlayer& player, juce::int64 limit)
{
    juce::AudioBuffer<float> block (2, 512);
    std::vector<std::vector<float>> played (2);
    player.play();

    while (player.isPlaying())
    {
        EXPECT_TRUE (pullWhenReady (player, block));

        if ((juce::int64) played[0].size() > limit + 10 * block.getNumSamples())
        {
            ADD_FAILURE() << "plays on past the data";
            break;
        }

        for (int ch = 0; ch < 2; ++ch)
            played[(size_t) ch].insert (played[(size_t) ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + block.getNumSamples());
    }

    return played;
}

// Past the fade-in, every frame played before `compared` is the expected one, and every one
// from `end` on is silence.
void expectPlayed (const std::vector<std::vector<float>>& played, const juce::AudioBuffer<float>& expected,
                   juce::int64 compared, juce::int64 end)
{
    ASSERT_GE ((juce::int64) played[0].size(), end);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (juce::int64 i = 301; i < (juce::int64) played[(size_t) ch].size(); ++i)
        {
            if (i < compared)
            {
                ASSERT_EQ (played[(size_t) ch][(size_t) i], expected.getSample (ch, (int) i)) << "channel " << ch << ", frame " << i << ", end " << end;
            }
            else if (i >= end)
            {
                ASSERT_EQ (played[(size_t) ch][(size_t) i], 0.0f) << "channel " << ch << ", frame " << i << ", end " << end;
            }
        }
    }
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

        const auto played = playToEnd (p.player, f.highest);

        // The duration became where the audio ends; up to there every frame is the file's, after it silence.
        const auto end = (juce::int64) std::llround (p.player.getDurationSeconds() * damaged::kRate);
        EXPECT_GE (end, f.lowest);
        EXPECT_LE (end, f.highest);

        // Past the noise the encoder was given, an Ogg's last packet decodes whole: not compared.
        expectPlayed (played, intact, std::min<juce::int64> (end, damaged::kFrames), end);
    }
}

// A chained Ogg plays up to the link that changes the channel count or the sample rate and ends
// there, its duration known from the start; one whose links keep the format plays whole.
TEST (FilePlayerDamaged, PlaysAChainedOggUpToWhereItsFormatChanges)
{
    TemporaryFolder folder;
    const auto chains = damaged::makeOggChains (folder);
    ASSERT_EQ (chains.size(), 4u);

    for (const auto& chain : chains)
    {
        SCOPED_TRACE (chain.name);
        const auto rate = chain.links[0].rate;
        juce::AudioBuffer<float> expected (2, (int) chain.readable);

        for (int at = 0, l = 0; at < expected.getNumSamples(); at += chain.links[(size_t) l++].frames)
        {
            const auto link = intactSamples (chain.linkFiles[(size_t) l]);
            ASSERT_EQ (link.getNumSamples(), chain.links[(size_t) l].frames);
            for (int ch = 0; ch < 2; ++ch)
                expected.copyFrom (ch, at, link, ch, 0, link.getNumSamples());
        }

        // At the file's own rate the player copies sample for sample.
        PreparedPlayer p (rate);
        ASSERT_EQ (p.player.open (chain.file), FilePlayer::ok);
        EXPECT_EQ (std::llround (p.player.getDurationSeconds() * rate), chain.readable);

        const auto played = playToEnd (p.player, chain.readable);
        EXPECT_EQ (std::llround (p.player.getDurationSeconds() * rate), chain.readable);
        expectPlayed (played, expected, chain.readable, chain.readable);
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
