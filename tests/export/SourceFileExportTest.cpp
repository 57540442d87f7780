#include "DamagedRecordings.h"
#include "ExportTestHelpers.h"
#include "SourceFileCases.h"
#include "dsp/TestSignals.h"
#include "export/ExportTemporary.h"
#include "processor/wav/PcmWavWriter.h"
#include "processor/RecordingReader.h"

#include <sys/file.h>
#include <sys/stat.h>

using namespace exporttest;

namespace
{
constexpr int kLatency = 700; // shifts every block boundary off the file's frames

std::unique_ptr<juce::AudioFormatReader> openWithOurReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return RecordingReader::createReaderFor (formats, file);
}

juce::String kindOf (const juce::File& file)
{
    struct stat status;
    if (::lstat (file.getFullPathName().toRawUTF8(), &status) != 0)
        return "nothing";
    if (S_ISLNK (status.st_mode))
        return "link";
    if (S_ISFIFO (status.st_mode))
        return "fifo";
    if (S_ISDIR (status.st_mode))
        return "folder";
    return S_ISREG (status.st_mode) ? "file" : "other";
}

juce::StringArray hiddenNames (const TemporaryFolder& folder)
{
    juce::StringArray hidden;
    for (const auto& name : folder.names())
        if (name.startsWith ("."))
            hidden.add (name);
    return hidden;
}
// The export of a recording that opened: its rate, channels, depth and every frame it holds.
void expectExported (const sourcecases::Case& c, const juce::File& file)
{
    const auto output = readAudio (file);
    EXPECT_EQ (output.rate, (double) c.spec.rate);
    ASSERT_EQ (output.channels, c.spec.channels);
    EXPECT_EQ (output.bits, c.outputBits);
    EXPECT_EQ (output.floating, c.outputFloat);
    ASSERT_EQ ((int) output.samples[0].size(), c.frames);

    // Float output keeps every sample; integer output may round one step at its depth.
    const auto tolerance = c.outputFloat ? 0.0f : std::ldexp (1.0f, 1 - c.outputBits);

    for (int ch = 0; ch < c.spec.channels; ++ch)
        for (int i = 0; i < c.frames; ++i)
            ASSERT_NEAR (output.samples[(size_t) ch][(size_t) i], sourcecases::expectedSample (c.spec, ch, i), tolerance)
                << "channel " << ch << ", frame " << i;
}

// The lag, within +-range, at which b lines up best with a, over a stretch in the middle.
int bestLag (const std::vector<float>& a, const std::vector<float>& b, int range)
{
    const auto from = (int) a.size() / 3, to = from + std::min ((int) a.size() / 3, 44100);
    auto best = 0;
    auto bestSum = -1.0e300;

    for (int lag = -range; lag <= range; ++lag)
    {
        auto sum = 0.0;
        for (int i = from; i < to; ++i)
            if (i + lag >= 0 && i + lag < (int) b.size())
                sum += (double) a[(size_t) i] * (double) b[(size_t) (i + lag)];
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }

    return best;
}
} // namespace

TEST (SourceFiles, EachRecordingExportsTheSamplesItHoldsOrIsRefused)
{
    for (const auto& c : sourcecases::cases())
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder folder;
        const auto bytes = sourcecases::wavBytes (c.spec);
        ASSERT_TRUE (folder["in.wav"].replaceWithData (bytes.getData(), bytes.getSize()));
        folder["out.wav"].replaceWithText ("the user's earlier export");

        DelayProcessor processor (kLatency);
        const auto result = render (processor, folder["in.wav"], folder["out.wav"]);

        if (! c.readable)
        {
            EXPECT_EQ (result.code, FileRenderer::inputUnreadable);
            EXPECT_EQ (result.message, "could not read as audio: " + folder["in.wav"].getFullPathName());
            EXPECT_EQ (folder["out.wav"].loadFileAsString(), "the user's earlier export");
            EXPECT_EQ (openWithOurReader (folder["in.wav"]), nullptr);
            EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "out.wav" }));
            continue;
        }

        if (c.cutShort)
        {
            EXPECT_EQ (result.code, FileRenderer::inputUnreadable);
            EXPECT_EQ (result.message, "the input is damaged: its audio ends at sample " + juce::String (c.frames)
                                           + ", before the length its header declares: " + folder["in.wav"].getFullPathName());
            EXPECT_EQ (folder["out.wav"].loadFileAsString(), "the user's earlier export");
        }
        else
        {
            ASSERT_EQ (result.code, FileRenderer::ok) << result.message;
            EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "out.wav" }));
            expectExported (c, folder["out.wav"]);
        }

        // The reader the player shares hands over exactly what the file holds.
        auto reader = openWithOurReader (folder["in.wav"]);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, c.frames);
        juce::AudioBuffer<float> read (c.spec.channels, c.frames + 10);
        read.clear();
        ASSERT_TRUE (reader->read (&read, 0, c.frames + 10, 0, true, true));
        for (int ch = 0; ch < c.spec.channels; ++ch)
        {
            for (int i = 0; i < c.frames; ++i)
                ASSERT_EQ (read.getSample (ch, i), sourcecases::expectedSample (c.spec, ch, i)) << "frame " << i;
            for (int i = c.frames; i < c.frames + 10; ++i)
                ASSERT_EQ (read.getSample (ch, i), 0.0f) << "past the end, frame " << i;
        }
    }
}

// A destination with more channels than the recording gets silence in those it has no samples
// for, as the framework's own readers leave it: no reader of ours reaches for a channel its
// decoder did not give.
TEST (SourceFiles, OurReadersClearTheChannelsADestinationHasBeyondTheirs)
{
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case { const char* name; const char* file; juce::AudioFormat& format; int bits, channels; };
    const Case cases[] = {
        { "mono WAV", "a.wav", wav, 16, 1 },
        { "stereo WAV", "b.wav", wav, 24, 2 },
        { "mono FLAC", "c.flac", flac, 16, 1 },
        { "stereo FLAC", "d.flac", flac, 24, 2 },
        { "mono Ogg", "e.ogg", ogg, 16, 1 },
        { "stereo Ogg", "f.ogg", ogg, 16, 2 },
    };
    constexpr int start = 500, count = 4000, extra = 2;
    TemporaryFolder folder;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = folder[c.file];
        writeAudio (source, c.format, rampSignal (c.channels, 5000), 44100.0, c.bits);
        auto reader = openWithOurReader (source);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ ((int) reader->numChannels, c.channels);

        // The same frames into as many channels as the reader has, then into more, each filled
        // with a pattern first.
        const auto width = c.channels + extra;
        std::vector<std::vector<int>> exact ((size_t) c.channels, std::vector<int> (count, 0x5a5a5a5a));
        std::vector<std::vector<int>> wider ((size_t) width, std::vector<int> (count, 0x5a5a5a5a));
        std::vector<int*> exactChannels, widerChannels;
        for (auto& channel : exact)
            exactChannels.push_back (channel.data());
        for (auto& channel : wider)
            widerChannels.push_back (channel.data());

        ASSERT_TRUE (reader->readSamples (exactChannels.data(), c.channels, 0, start, count));
        ASSERT_TRUE (reader->readSamples (widerChannels.data(), width, 0, start, count));

        for (int ch = 0; ch < width; ++ch)
            EXPECT_EQ (wider[(size_t) ch], ch < c.channels ? exact[(size_t) ch] : std::vector<int> (count, 0)) << "channel " << ch;
    }
}

// An MP3 made from a recording exports in line with it and as long as it: the encoder's delay
// and padding, which its header gives, are not part of the recording. So it is when ffmpeg wrote
// that header, and when junk lies between a tag and the first frame; another encoder's header
// whose CRC fails is not believed, lame's is as it always was. Cut short, it is refused where its
// last whole frame ends, and read that far it is in line and not padded with silence.
TEST (SourceFiles, Mp3ExportsAlignedWithTheRecordingItWasMadeFrom)
{
    TemporaryFolder folder;

    struct Case { const char* name; int channels; double rate; double seconds; juce::String options; };
    const Case cases[] = {
        { "CBR 192k stereo", 2, 44100.0, 3.3, "-b 192" },
        { "CBR 320k stereo", 2, 44100.0, 3.3, "-b 320" },
        { "CBR 56k mono", 1, 44100.0, 2.9, "-b 56 --resample 44.1" }, // its header frame is shorter than ffmpeg's CRC covers
        { "VBR mono", 1, 44100.0, 2.9, "-V 2" },
        { "MPEG-2 at 22.05 kHz", 2, 22050.0, 3.1, "-b 64" },
        { "MPEG-2.5 at 8 kHz", 1, 8000.0, 3.0, "-b 32" },
    };

    // What comes before the first sample: the encoder's delay and the decoder's.
    constexpr int late = 576 + 529;

    enum Outcome { inLine, cutShort, lateAndLong };
    const auto cutAt = [] (juce::MemoryBlock bytes, size_t extra)
    {
        const auto starts = damaged::mp3FrameStarts (bytes);
        bytes.setSize (starts[starts.size() / 2] + extra);
        return bytes;
    };

    struct Form { const char* name; std::function<juce::MemoryBlock (const juce::MemoryBlock&)> make; Outcome outcome; };
    const Form forms[] = {
        { "as lame wrote it", [] (auto& b) { return b; }, inLine },
        { "as ffmpeg writes it", [] (auto& b) { return damaged::asFfmpegWritesIt (b); }, inLine },
        { "with junk between an ID3v2 tag and the first frame", [] (auto& b) { return damaged::withTagAndJunk (b); }, inLine },
        { "as ffmpeg writes it, cut inside a frame", [&] (auto& b) { return cutAt (damaged::asFfmpegWritesIt (b), 100); }, cutShort },
        { "as ffmpeg writes it, cut at a frame boundary", [&] (auto& b) { return cutAt (damaged::asFfmpegWritesIt (b), 0); }, cutShort },
        { "as lame wrote it, cut at a frame boundary", [&] (auto& b) { return cutAt (b, 0); }, cutShort },
        { "as ffmpeg writes it, with a CRC that fails", [] (auto& b) { return damaged::asFfmpegWritesIt (b, false); }, lateAndLong },
        { "as lame wrote it, with a CRC that fails", [] (auto& b) { return damaged::withEncoderName (b, "LAME3.100", false); }, inLine },
    };

    for (const auto& c : cases)
    {
        const auto source = folder["source.wav"], lame = folder["lame.mp3"];
        // Noise: its correlation peaks sharply, so a lag of one sample shows.
        testsignals::Random random (7);
        const auto signal = makeSignal (c.channels, (juce::int64) (c.rate * c.seconds), [&] (int, juce::int64) { return 0.25f * (float) random.bipolar(); });
        ASSERT_TRUE (writeWav (source, signal, c.rate, 16));
        lame.deleteFile();
        const auto command = "lame --quiet " + c.options + " " + source.getFullPathName().quoted() + " " + lame.getFullPathName().quoted();
        ASSERT_EQ (std::system (command.toRawUTF8()), 0);
        const auto samplesPerFrame = c.rate >= 32000.0 ? 1152 : 576;

        for (const auto& form : forms)
        {
            SCOPED_TRACE (juce::String (c.name) + ", " + form.name);
            const auto bytes = form.make (bytesOf (lame));
            ASSERT_GT (bytes.getSize(), 1000u);
            const auto mp3 = folder["in.mp3"];
            ASSERT_TRUE (mp3.replaceWithData (bytes.getData(), bytes.getSize()));

            DelayProcessor processor (kLatency);
            const auto result = render (processor, mp3, folder["out.wav"]);

            if (form.outcome == cutShort)
            {
                // The frames it holds whole, less the encoder's header frame.
                const auto end = (juce::int64) (damaged::mp3FrameStarts (bytes).size() - 1) * samplesPerFrame - late;
                EXPECT_EQ (result.code, FileRenderer::inputUnreadable);
                EXPECT_EQ (result.message, "the input is damaged: its audio ends at sample " + juce::String (end)
                                               + ", before the length its header declares: " + mp3.getFullPathName());

                // What the player reads of it: that far, in line, and sound up to its end (uniform
                // noise in +-0.25 has an RMS level of 0.25 / sqrt 3).
                auto reader = openWithOurReader (mp3);
                ASSERT_NE (reader, nullptr);
                EXPECT_EQ (reader->lengthInSamples, (juce::int64) signal[0].size());
                EXPECT_EQ (RecordingReader::dataEndOf (*reader), end);
                juce::AudioBuffer<float> read (c.channels, (int) end);
                EXPECT_TRUE (reader->read (&read, 0, (int) end, 0, true, true));

                for (int ch = 0; ch < c.channels; ++ch)
                {
                    const std::vector<float> got (read.getReadPointer (ch), read.getReadPointer (ch) + end);
                    EXPECT_EQ (bestLag (signal[(size_t) ch], got, 2400), 0) << "channel " << ch;
                    EXPECT_GT (read.getRMSLevel (ch, (int) end - 576, 576), 0.5f * 0.25f / std::sqrt (3.0f)) << "channel " << ch;
                }

                continue;
            }

            ASSERT_EQ (result.code, FileRenderer::ok) << result.message;
            const auto output = readAudio (folder["out.wav"]);
            EXPECT_EQ (output.rate, c.rate);
            ASSERT_EQ (output.channels, c.channels);

            // With a header not believed, the encoder's delay and the decoder's stay in front.
            const auto lag = form.outcome == inLine ? 0 : late;

            if (form.outcome == inLine)
                EXPECT_EQ (output.samples[0].size(), signal[0].size());
            else
                EXPECT_GE (output.samples[0].size(), signal[0].size() + late);

            for (int ch = 0; ch < c.channels; ++ch)
                EXPECT_EQ (bestLag (signal[(size_t) ch], output.samples[(size_t) ch], 2400), lag) << "channel " << ch;
        }
    }
}

// Without the encoder's header (lame -t leaves it out) nothing tells the encoder's delay and
// padding apart from the recording: the export has every sample the decoder gives, and no more.
TEST (SourceFiles, Mp3WithoutEncoderHeaderExportsEverySampleItDecodesAndNoMore)
{
    TemporaryFolder folder;
    const auto source = folder["source.wav"];
    const auto monoSource = folder["mono.wav"];
    ASSERT_TRUE (writeWav (source, speechLikeSignal (2, 44100.0, 3.3), 44100.0, 16));
    ASSERT_TRUE (writeWav (monoSource, speechLikeSignal (1, 44100.0, 2.9), 44100.0, 16));

    struct Case { const char* name; juce::File input; juce::String options; };
    const Case cases[] = {
        { "CBR 192k stereo", source, "-t -b 192" },
        { "CBR 320k stereo", source, "-t -b 320" },
        { "CBR mono", monoSource, "-t -b 96" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto mp3 = folder["in.mp3"];
        mp3.deleteFile();
        const auto command = "lame --quiet " + c.options + " " + c.input.getFullPathName().quoted() + " " + mp3.getFullPathName().quoted();
        ASSERT_EQ (std::system (command.toRawUTF8()), 0);

        // What the framework's decoder gives, read one sample at a time until it has no more.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> decoder (formats.createReaderFor (mp3));
        ASSERT_NE (decoder, nullptr);
        const auto channels = (int) decoder->numChannels;
        Signal decoded ((size_t) channels);
        juce::AudioBuffer<float> one (2, 1);
        while (decoder->read (&one, 0, 1, (juce::int64) decoded[0].size(), true, true))
            for (int ch = 0; ch < channels; ++ch)
                decoded[(size_t) ch].push_back (one.getSample (ch, 0));
        ASSERT_GT (decoded[0].size(), 40000u);

        DelayProcessor processor (kLatency);
        const auto result = render (processor, mp3, folder["out.wav"]);
        ASSERT_EQ (result.code, FileRenderer::ok) << result.message;
        const auto output = readAudio (folder["out.wav"]);
        EXPECT_EQ (output.rate, decoder->sampleRate);
        EXPECT_TRUE (output.floating);
        ASSERT_EQ (output.channels, channels);

        // Every decoded sample, in place; past the end the decoder may add one frame of silence of
        // its own when it is read a sample at a time, which is not in the file.
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto& got = output.samples[(size_t) ch];
            const auto& want = decoded[(size_t) ch];
            ASSERT_LE (got.size(), want.size());
            ASSERT_GE (got.size() + 1152, want.size());
            for (size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ (i < got.size() ? got[i] : 0.0f, want[i]) << "channel " << ch << ", sample " << i;
        }
    }
}

TEST (SourceFiles, OnlyAMissingPathOrAWritableFileIsEverReplaced)
{
    struct Case { const char* name; std::function<void (const juce::File&, const juce::File&)> make; int code; juce::String kindAfter; };
    const Case cases[] = {
        { "nothing there", [] (auto&, auto&) {}, 0, "file" },
        { "a file", [] (auto& out, auto&) { out.replaceWithText ("old"); }, 0, "file" },
        { "a pipe", [] (auto& out, auto&) { ::mkfifo (out.getFullPathName().toRawUTF8(), 0644); }, 7, "fifo" },
        { "an empty folder", [] (auto& out, auto&) { out.createDirectory(); }, 7, "folder" },
        { "a read-only file", [] (auto& out, auto&) { out.replaceWithText ("old"); ::chmod (out.getFullPathName().toRawUTF8(), 0444); }, 7, "file" },
        { "a link to a file", [] (auto& out, auto& other) { other.replaceWithText ("old");
              ::symlink (other.getFullPathName().toRawUTF8(), out.getFullPathName().toRawUTF8()); }, 7, "link" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder folder;
        ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (2, 3000), 48000.0, 16));
        const auto out = folder["out.wav"];
        c.make (out, folder["other.txt"]);
        const auto before = kindOf (out);

        DelayProcessor processor (kLatency);
        const auto result = render (processor, folder["in.wav"], out);
        EXPECT_EQ (result.code, c.code);
        EXPECT_EQ (kindOf (out), c.kindAfter);
        EXPECT_TRUE (hiddenNames (folder).isEmpty());

        if (c.code == 0)
        {
            EXPECT_EQ (readAudio (out).samples, readAudio (folder["in.wav"]).samples);
            continue;
        }

        EXPECT_EQ (result.message, "could not open for writing: " + out.getFullPathName());
        EXPECT_EQ (kindOf (out), before);
        if (before != "fifo" && before != "folder")
        {
            EXPECT_EQ (out.loadFileAsString(), "old");
        }
    }

    // Something put at the path while the export runs is left there too.
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (1, 3000), 48000.0, 16));
    DelayProcessor processor (kLatency);
    FileRenderer renderer;
    ASSERT_EQ (renderer.open (processor, folder["in.wav"], folder["out.wav"], {}, 4096).code, 0);
    folder["out.wav"].createDirectory();
    std::vector<double> progress;
    const auto result = renderer.process ([&] (double p) { progress.push_back (p); return true; });
    EXPECT_EQ (result.code, FileRenderer::writeFailed);
    EXPECT_EQ (result.message, "could not move the result into place: " + folder["out.wav"].getFullPathName());
    EXPECT_EQ (progress.back(), 1.0);
    EXPECT_EQ (kindOf (folder["out.wav"]), "folder");
    EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "out.wav" }));
}

TEST (SourceFiles, LeftoversOfAKilledExportGoWithTheNextExportToThatFolder)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (1, 3000), 48000.0, 16));

    // A leftover, a temporary that a running export holds, and files that only look alike.
    const auto leftover = folder[".gainsteer-export-00000000deadbeef.tmp"];
    ASSERT_TRUE (ExportTemporary::isTemporaryName (leftover.getFileName()));
    leftover.replaceWithText ("half an export");
    auto running = std::make_unique<ExportTemporary> (folder.folder);
    ASSERT_TRUE (running->getFile().existsAsFile());
    const juce::StringArray others { ".gainsteer-export-xyz.tmp", ".gainsteer-export-00000000DEADBEEF.tmp", ".hidden", "notes.tmp" };
    for (const auto& name : others)
        folder[name.toRawUTF8()].replaceWithText ("the user's");

    DelayProcessor processor (0);
    ASSERT_EQ (render (processor, folder["in.wav"], folder["out.wav"]).code, 0);

    EXPECT_FALSE (leftover.exists());
    EXPECT_TRUE (running->getFile().existsAsFile());
    for (const auto& name : others)
        EXPECT_EQ (folder[name.toRawUTF8()].loadFileAsString(), "the user's") << name;

    // Once its export is gone, its file is a leftover like any other.
    const auto held = running->getFile();
    running.reset();
    ASSERT_EQ (render (processor, folder["in.wav"], folder["out.wav"]).code, 0);
    EXPECT_FALSE (held.exists());
    EXPECT_EQ (hiddenNames (folder).size(), 3);
}

TEST (SourceFiles, PcmHeaderTakes64BitSizesWhereTheyDoNotFit32)
{
    // The RIFF size is the data plus 96 header bytes, padded to even.
    struct Case { juce::uint64 dataBytes; const char* kind; };
    const Case cases[] = {
        { 4294967198ull, "RIFF" }, // the largest that fits
        { 4294967199ull, "RF64" }, // odd: its padding byte no longer fits
        { 4294967292ull, "RF64" }, // a 4,294,967,396-byte file
        { 6000000000ull, "RF64" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.dataBytes);
        const auto header = PcmWavWriter::headerFor (44100.0, 2, 16, c.dataBytes);
        ASSERT_EQ (header.getSize(), 104u);
        EXPECT_EQ (juce::String (static_cast<const char*> (header.getData()), 4), c.kind);

        // The framework's reader believes a header: what it reads is what the header says.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (header.getData(), header.getSize(), false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) (c.dataBytes / 4));
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 16u);
        EXPECT_FALSE (reader->usesFloatingPointData);
    }
}
