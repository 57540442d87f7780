#include "DamagedRecordings.h"
#include "ExportTestHelpers.h"

using namespace exporttest;

namespace
{
// What a chain's links hold, each decoded on its own, one after the other: the first `count` links.
Signal linksAlone (const damaged::OggChain& chain, size_t count)
{
    Signal joined ((size_t) chain.links[0].channels);

    for (size_t l = 0; l < count; ++l)
    {
        const auto link = readAudio (chain.linkFiles[l]);
        EXPECT_EQ ((int) link.samples.at (0).size(), chain.links[l].frames) << "link " << l;

        for (size_t c = 0; c < joined.size(); ++c)
            joined[c].insert (joined[c].end(), link.samples.at (c).begin(), link.samples.at (c).end());
    }

    return joined;
}

// What a chain can be read to: the first link, or every link when none changes the format.
Signal readableLinks (const damaged::OggChain& chain)
{
    return linksAlone (chain, chain.change.isEmpty() ? chain.links.size() : 1);
}

juce::String chainRefusal (const damaged::OggChain& chain)
{
    return "the input cannot be read whole: its " + chain.change + " changes at sample " + juce::String (chain.readable)
         + ": " + chain.file.getFullPathName();
}
} // namespace

// Audio that ends before its header says is refused whole, with where it ended; what holds no
// audio at all cannot be read. Either way the earlier export stays and nothing is left beside it.
TEST (DamagedRecordings, TheExportRefusesThemAndWritesNothing)
{
    TemporaryFolder folder;
    const auto fixtures = damaged::make (folder);
    ASSERT_EQ (fixtures.size(), 13u);
    const juce::String damage = "the input is damaged: its audio ends at sample ";

    for (const auto& f : fixtures)
    {
        SCOPED_TRACE (f.name);
        const auto out = folder["out.wav"];
        ASSERT_TRUE (out.replaceWithText ("the user's earlier export"));
        const auto before = folder.names();

        DelayProcessor processor (700);
        const auto result = render (processor, f.file, out);
        EXPECT_EQ (result.code, FileRenderer::inputUnreadable);

        if (f.highest == 0)
        {
            EXPECT_EQ (result.message, "could not read as audio: " + f.file.getFullPathName());
        }
        else
        {
            ASSERT_TRUE (result.message.startsWith (damage)) << result.message;
            const auto end = result.message.substring (damage.length()).getLargeIntValue();
            EXPECT_GE (end, f.lowest);
            EXPECT_LE (end, f.highest);
            EXPECT_TRUE (result.message.endsWith (", before the length its header declares: " + f.file.getFullPathName())) << result.message;
        }

        EXPECT_EQ (out.loadFileAsString(), "the user's earlier export");
        EXPECT_EQ (folder.names(), before);
    }
}

// A chained Ogg is read up to the link that changes the channel count or the sample rate, and the
// reader knows that end as soon as it opens: a read into that link, straight or after a seek,
// fails with silence from the change on rather than copying channels the decoder did not give.
TEST (DamagedRecordings, AChainedOggIsReadOnlyWhileItsLinksKeepTheFirstOnesFormat)
{
    TemporaryFolder folder;
    const auto chains = damaged::makeOggChains (folder);
    ASSERT_EQ (chains.size(), 4u);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto& chain : chains)
    {
        SCOPED_TRACE (chain.name);
        const auto channels = chain.links[0].channels;
        auto reader = RecordingReader::createReaderFor (formats, chain.file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, chain.links[0].rate);
        ASSERT_EQ ((int) reader->numChannels, channels);
        EXPECT_EQ (reader->lengthInSamples, chain.total);
        EXPECT_EQ (RecordingReader::dataEndOf (*reader), chain.change.isEmpty() ? -1 : chain.readable);

        const auto expected = readableLinks (chain);
        ASSERT_EQ ((juce::int64) expected[0].size(), chain.readable);

        juce::AudioBuffer<float> all (channels, (int) chain.readable);
        ASSERT_TRUE (reader->read (all.getArrayOfWritePointers(), channels, 0, all.getNumSamples()));

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < all.getNumSamples(); ++i)
                ASSERT_EQ (all.getSample (c, i), expected[(size_t) c][(size_t) i]) << "channel " << c << ", frame " << i;

        if (chain.change.isEmpty())
            continue;

        // Across the change, past it after a seek, and at the very end; then up to the change again.
        struct Read { juce::int64 start; int count; bool reads; };
        const Read reads[] = {
            { chain.readable - 300, 600, false },
            { chain.readable + 1000, 512, false },
            { chain.total - 100, 100, false },
            { chain.readable - 300, 300, true },
        };

        for (const auto& r : reads)
        {
            SCOPED_TRACE ("from " + juce::String (r.start) + ", " + juce::String (r.count) + " frames");
            juce::AudioBuffer<float> block (channels, r.count);
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.5f, r.count);

            EXPECT_EQ (reader->read (block.getArrayOfWritePointers(), channels, r.start, r.count), r.reads);

            for (int c = 0; c < channels; ++c)
            {
                for (int i = 0; i < r.count; ++i)
                {
                    if (r.start + i >= chain.readable)
                    {
                        ASSERT_EQ (block.getSample (c, i), 0.0f) << "channel " << c << ", frame " << r.start + i;
                    }
                    else if (r.reads)
                    {
                        ASSERT_EQ (block.getSample (c, i), expected[(size_t) c][(size_t) (r.start + i)]) << "channel " << c;
                    }
                }
            }
        }

        EXPECT_EQ (RecordingReader::dataEndOf (*reader), chain.readable);
    }
}

// The first link's last page claims ten minutes, so the lengths at the open place the mono link
// far too late: the reader still stops where the decoder's samples turn mono, and says why.
TEST (DamagedRecordings, AChainedOggWhosePagesMisplaceTheChangeStillEndsWhereItIs)
{
    TemporaryFolder folder;
    const auto chains = damaged::makeOggChains (folder);
    ASSERT_EQ (chains.size(), 4u);
    const auto& chain = chains[0];
    ASSERT_EQ (chain.links[1].channels, 1);

    auto bytes = damaged::bytesOf (chain.linkFiles[0]);
    const auto claimed = (juce::int64) (10 * 60 * chain.links[0].rate);
    damaged::setLastOggGranule (bytes, (juce::uint64) claimed);
    bytes.append (damaged::bytesOf (chain.linkFiles[1]).getData(), (size_t) chain.linkFiles[1].getSize());
    const auto file = folder["misplaced.ogg"];
    ASSERT_TRUE (damaged::writeBytes (file, bytes.getData(), bytes.getSize()));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = RecordingReader::createReaderFor (formats, file);
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, claimed + chain.links[1].frames);

    juce::AudioBuffer<float> all (2, (int) chain.total);
    EXPECT_FALSE (reader->read (all.getArrayOfWritePointers(), 2, 0, all.getNumSamples()));

    // Vorbis decodes the first link's last packet whole where its page no longer trims it.
    const auto end = RecordingReader::dataEndOf (*reader);
    EXPECT_GE (end, chain.links[0].frames);
    EXPECT_LE (end, chain.links[0].frames + 2048);
    EXPECT_EQ (RecordingReader::dataEndCauseOf (*reader), RecordingReader::DataEndCause::channelCountChanges);
    EXPECT_EQ (all.getMagnitude (std::min<int> ((int) end, all.getNumSamples()), all.getNumSamples() - (int) end), 0.0f);

    const auto out = folder["out.wav"];
    DelayProcessor processor (700);
    const auto result = render (processor, file, out);
    EXPECT_EQ (result.code, FileRenderer::inputUnreadable);
    EXPECT_TRUE (result.message.startsWith ("the input cannot be read whole: its channel count changes at sample ")) << result.message;
    EXPECT_FALSE (out.exists());
}

// A chain whose links keep the first one's format exports whole, sample for sample what its links
// decode to; one that changes the channel count or the sample rate is refused with where and why,
// and the earlier export stays with nothing left beside it.
TEST (DamagedRecordings, AChainedOggExportsWholeOrIsRefusedWithItsChange)
{
    TemporaryFolder folder;
    const auto chains = damaged::makeOggChains (folder);
    ASSERT_EQ (chains.size(), 4u);

    for (const auto& chain : chains)
    {
        SCOPED_TRACE (chain.name);
        const auto out = folder["out.wav"];
        ASSERT_TRUE (out.replaceWithText ("the user's earlier export"));
        const auto before = folder.names();

        DelayProcessor processor (700);
        const auto result = render (processor, chain.file, out);
        EXPECT_EQ (folder.names(), before);

        if (chain.change.isNotEmpty())
        {
            EXPECT_EQ (result.code, FileRenderer::inputUnreadable);
            EXPECT_EQ (result.message, chainRefusal (chain));
            EXPECT_EQ (out.loadFileAsString(), "the user's earlier export");
            continue;
        }

        ASSERT_EQ (result.code, FileRenderer::ok) << result.message;
        const auto output = readAudio (out);
        const auto expected = readableLinks (chain);
        EXPECT_EQ (output.rate, chain.links[0].rate);
        ASSERT_EQ (output.channels, chain.links[0].channels);
        EXPECT_TRUE (output.floating);
        ASSERT_EQ ((juce::int64) output.samples[0].size(), chain.total);

        for (size_t c = 0; c < expected.size(); ++c)
            for (size_t i = 0; i < expected[c].size(); ++i)
                ASSERT_EQ (output.samples[c][i], expected[c][i]) << "channel " << c << ", frame " << i;
    }
}

// A pipe is refused before it is opened: opening it to read would wait for a writer.
TEST (DamagedRecordings, TheExportRefusesAPipeWithoutOpeningIt)
{
    TemporaryFolder folder;
    damaged::WaitingPipe pipe (folder["in.wav"]);
    ASSERT_TRUE (pipe.made);

    DelayProcessor processor (0);
    const auto result = render (processor, folder["in.wav"], folder["out.wav"]);
    EXPECT_EQ (result.code, FileRenderer::inputUnreadable);
    EXPECT_EQ (result.message, "could not read as audio: " + folder["in.wav"].getFullPathName());
    EXPECT_FALSE (pipe.connected.load());
    EXPECT_FALSE (folder["out.wav"].exists());
}
