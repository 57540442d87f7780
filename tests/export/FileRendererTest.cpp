/*
 * Exercises FileRenderer, which takes an input, an optional sidechain and an output path in
 * open(), then renders in process() through a progress callback that can stop it, returning a code
 * and a message. The tests check latency removal and block and progress counts, one error code per
 * cause, and output that keeps the source's rate, depth and integer or float form, byte for byte
 * against the framework's writers. Cancels, full disks, size limits and killed processes must
 * leave any earlier output untouched. Local helpers write formats the framework cannot, capture
 * headers of huge files, supply awkward sample values and walk RIFF chunks.
 */
#include "ExportTestHelpers.h"
#include "TestHelpers.h"
#include "processor/wav/PcmWavWriter.h"
#include "processor/GainsteerProcessor.h"
#include "dsp/TestSignals.h"

#include <FLAC/stream_encoder.h>

using namespace exporttest;

namespace
{
// The renderer's usual block size, as the fallback test expects to find it in
// processor.blockSizes.
constexpr int kBlock = 4096;

// The framework cannot write 20-bit FLAC, so go to the codec itself.
void writeFlac20 (const juce::File& file, const Signal& signal, unsigned rate)
{
    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (encoder, (unsigned) signal.size());
    FLAC__stream_encoder_set_bits_per_sample (encoder, 20);
    FLAC__stream_encoder_set_sample_rate (encoder, rate);
    // ASSERT_EQ in a void function returns from it on failure, so nothing is encoded when the file
    // did not open.
    ASSERT_EQ (FLAC__stream_encoder_init_file (encoder, file.getFullPathName().toRawUTF8(), nullptr, nullptr),
               FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    std::vector<FLAC__int32> interleaved;
    for (size_t i = 0; i < signal[0].size(); ++i)
        for (const auto& ch : signal)
            interleaved.push_back ((FLAC__int32) std::lround (ch[i] * 524287.0f));
    // The count passed is frames per channel, not the number of interleaved values.
    FLAC__stream_encoder_process_interleaved (encoder, interleaved.data(), (unsigned) signal[0].size());
    FLAC__stream_encoder_finish (encoder);
    FLAC__stream_encoder_delete (encoder);
}

// A 64-bit float WAV, written by hand: the framework writes no such thing.
void writeWavFloat64 (const juce::File& file, const Signal& signal, int rate)
{
    juce::MemoryOutputStream out;
    const auto channels = (int) signal.size();
    const auto frames = (int) signal[0].size();
    // Eight bytes per double sample: a mono 12345-frame ramp gives 98760 data bytes.
    const auto dataBytes = frames * channels * 8;
    out.write ("RIFF", 4);
    // 36 counts the WAVE form type, the fmt chunk header and its 16-byte body, and the data chunk
    // header.
    out.writeInt (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    // Format tag 3 is IEEE float; the byte rate, block align and 64 bits per sample follow.
    out.writeShort (3);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt (rate * channels * 8);
    out.writeShort ((short) (channels * 8));
    out.writeShort (64);
    out.write ("data", 4);
    out.writeInt (dataBytes);
    // JUCE's writeInt, writeShort and writeDouble are little-endian, as WAV requires; samples go
    // frame by frame.
    for (int i = 0; i < frames; ++i)
        for (const auto& ch : signal)
            out.writeDouble (ch[(size_t) i]);
    file.replaceWithData (out.getData(), out.getDataSize());
}
} // namespace

TEST (FileRenderer, RemovesLatencyAndCountsBlocksAndProgress)
{
    struct Case { const char* name; juce::int64 length; int latency; };
    // At 4096-frame blocks, short latency runs through 10100 frames in blocks of 4096, 4096 and
    // 1908, reported as 4096/10100, 8192/10100 and 1.0; exact blocks is 8192 frames, two full
    // blocks.
    const Case cases[] = {
        { "no latency", 10000, 0 },
        { "short latency", 10000, 100 },
        { "latency of the default lookahead at 48k", 20000, 4896 },
        { "latency longer than a block and the input", 3000, 9000 },
        { "exact blocks", 2 * kBlock - 96, 96 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder folder;
        const auto input = rampSignal (2, c.length);
        ASSERT_TRUE (writeWav (folder["in.wav"], input));
        // An earlier file at the output path must be replaced by the render.
        folder["out.wav"].replaceWithText ("old");

        // Made with the case's latency; it records the size of each block it is given.
        DelayProcessor processor (c.latency);
        std::vector<double> progress;
        const auto result = render (processor, folder["in.wav"], folder["out.wav"], {},
                                    [&] (double p) { progress.push_back (p); return true; });
        ASSERT_EQ (result.code, FileRenderer::ok) << result.message;
        EXPECT_TRUE (result.message.isEmpty());

        // The renderer runs latency frames past the input's end so the delayed tail comes out, so
        // blocks are counted over length plus latency, rounded up.
        const auto total = c.length + c.latency;
        const auto blocks = (size_t) ((total + kBlock - 1) / kBlock);
        EXPECT_EQ (processor.blockSizes.size(), blocks);
        ASSERT_EQ (progress.size(), blocks);
        for (size_t k = 0; k + 1 < blocks; ++k)
            EXPECT_EQ (progress[k], (double) (kBlock * (juce::int64) (k + 1)) / (double) total);
        EXPECT_EQ (progress.back(), 1.0);

        const auto output = readAudio (folder["out.wav"]);
        EXPECT_EQ (output.rate, 48000.0);
        ASSERT_EQ (output.channels, 2);
        EXPECT_EQ (output.samples, input); // sample i of the output is sample i of the input
        EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "out.wav" }));
    }
}

TEST (FileRenderer, ImpulseStaysInPlaceThroughTheRider)
{
    struct Case { double rate; float lookaheadMs; };
    const Case cases[] = { { 48000.0, 0.0f }, { 44100.0, 20.0f }, { 48000.0, 100.0f } };
    // The impulse lies deep in a 30000-frame file, past the latency of any lookahead tried.
    const juce::int64 length = 30000, impulseAt = 17001;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, lookahead " + juce::String (c.lookaheadMs) + " ms");
        TemporaryFolder folder;
        ASSERT_TRUE (writeWav (folder["in.wav"], makeSignal (1, length, [&] (int, juce::int64 i) { return i == impulseAt ? 0.5f : 0.0f; }),
                  c.rate));

        // The lookahead is set before the render, so the latency must be taken after preparing.
        GainsteerProcessor processor;
        setPlain (processor, "lookahead", c.lookaheadMs);
        ASSERT_EQ (render (processor, folder["in.wav"], folder["out.wav"]).code, 0);
        // Even at 0 ms lookahead some latency is reported, so the alignment below is a real check.
        EXPECT_GT (processor.getLatencySamples(), 0);

        const auto output = readAudio (folder["out.wav"]);
        ASSERT_EQ (output.samples.size(), 1u);
        ASSERT_EQ ((juce::int64) output.samples[0].size(), length);
        const auto& x = output.samples[0];
        const auto loudest = std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        // The impulse must survive as the loudest sample and land on exactly its input index.
        EXPECT_GT (std::abs (*loudest), 0.1f);
        EXPECT_EQ (loudest - x.begin(), impulseAt);
    }
}

TEST (FileRenderer, EveryErrorComesFromItsCause)
{
    TemporaryFolder folder;
    const auto in = folder["in.wav"];
    ASSERT_TRUE (writeWav (in, rampSignal (1, 5000)));
    // Rates that differ from in.wav's 48000, for the sidechain mismatch cases.
    ASSERT_TRUE (writeWav (folder["in44.wav"], rampSignal (1, 5000), 44100.0));
    ASSERT_TRUE (writeWav (folder["three.wav"], rampSignal (3, 100)));
    folder["text.wav"].replaceWithText ("not audio");
    // sub exists so that sub/../in.wav names the input by another path.
    folder.folder.getChildFile ("sub").createDirectory();
    folder["blocker"].replaceWithText ("a file where a folder should be");
    folder["taken/kept.txt"].create(); // a folder, which no export replaces
    // A symbolic and a hard link to the input, each of which must count as overwriting it.
    ASSERT_EQ (symlink (in.getFullPathName().toRawUTF8(), folder["link.wav"].getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (link (in.getFullPathName().toRawUTF8(), folder["hard.wav"].getFullPathName().toRawUTF8()), 0);

    // Root may write anywhere, except in /proc.
    auto readOnly = folder["readonly"];
    readOnly.createDirectory();
    // 0555 leaves the folder unwritable for any user but root, who gets /proc instead.
    chmod (readOnly.getFullPathName().toRawUTF8(), 0555);
    if (geteuid() == 0)
        readOnly = juce::File ("/proc");

    // The framework's readers know only whole-number rates, so 1 Hz is the smallest mismatch a
    // file can carry.
    ASSERT_TRUE (writeWav (folder["in48001.wav"], rampSignal (1, 100), 48001.0));
    ASSERT_TRUE (writeWav (folder["side48000.wav"], rampSignal (2, 100), 48000.0));

    const auto out = folder["out.wav"];
    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };

    struct Case
    {
        const char* name;
        juce::File input, output, sidechain;
        bool monoAccepted;
        int code;
        juce::String message;
    };
    // Codes by cause: 1 unreadable input, 2 unsupported channel count, 3 unreadable sidechain, 4
    // sidechain rate mismatch, 5 output overwriting an input, 6 layout refused, 7 output not
    // writable, 0 success. IN.wav is accepted as a file apart from in.wav.
    const Case cases[] = {
        { "missing input", folder["none.wav"], out, {}, true, 1, "could not read as audio: " + path (folder["none.wav"]) },
        { "input not audio", folder["text.wav"], out, {}, true, 1, "could not read as audio: " + path (folder["text.wav"]) },
        { "three channels", folder["three.wav"], out, {}, true, 2, "only mono and stereo inputs are supported, got 3 channels" },
        { "sidechain not audio", in, out, folder["text.wav"], true, 3, "could not read as audio: " + path (folder["text.wav"]) },
        { "sidechain 44100 against 48000", in, out, folder["in44.wav"], true, 4, "sidechain sample rate 44100 does not match the input's 48000" },
        { "sidechain 1 Hz off", in, out, folder["in48001.wav"], true, 4, "sidechain sample rate 48001 does not match the input's 48000" },
        { "sidechain at the same rate", in, out, folder["side48000.wav"], true, 0, {} },
        { "output is the input", folder["text.wav"], folder["text.wav"], {}, true, 5, "the output would overwrite an input: " + path (folder["text.wav"]) },
        { "output is the sidechain", in, folder["text.wav"], folder["text.wav"], true, 5, "the output would overwrite an input: " + path (folder["text.wav"]) },
        { "output is a symbolic link to the input", in, folder["link.wav"], {}, true, 5, "the output would overwrite an input: " + path (folder["link.wav"]) },
        { "output is a hard link to the input", in, folder["hard.wav"], {}, true, 5, "the output would overwrite an input: " + path (folder["hard.wav"]) },
        { "output is the input spelt otherwise", in, juce::File (folder.folder.getFullPathName() + "/sub/../in.wav"), {}, true, 5, {} },
        { "output differs from the input in case only", in, folder["IN.wav"], {}, true, 0, {} },
        { "layout refused", in, out, {}, false, 6, "the processor rejected a Mono layout with 0 sidechain channels" },
        { "folder cannot be created", in, folder["blocker"].getChildFile ("x/out.wav"), {}, true, 7, "could not create output directory: " + path (folder["blocker"].getChildFile ("x")) },
        { "read-only folder", in, readOnly.getChildFile ("out.wav"), {}, true, 7, "could not open for writing: " + path (readOnly.getChildFile ("out.wav")) },
        { "the output is a folder", in, folder["taken"], {}, true, 7, "could not open for writing: " + path (folder["taken"]) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A false second argument makes the processor refuse the mono layout, which gives code 6.
        DelayProcessor processor (10, c.monoAccepted);
        const auto result = render (processor, c.input, c.output, c.sidechain);
        EXPECT_EQ (result.code, c.code);
        // Messages are only compared when the case gives one or the render succeeds, so the
        // otherwise-spelt path checks its code alone.
        if (c.message.isNotEmpty() || c.code == 0)
        {
            EXPECT_EQ (result.message, c.message);
        }

        // Temporary files start with a dot, so none may remain after any case, failed ones
        // included.
        for (const auto& name : folder.names())
            EXPECT_FALSE (name.startsWith (".")) << "a temporary file was left: " << name;
    }

    // The folder at taken is not replaced and keeps its file.
    EXPECT_TRUE (folder["taken/kept.txt"].existsAsFile());

    // A folder that does not exist yet is made.
    DelayProcessor processor (10);
    EXPECT_EQ (render (processor, in, folder["new/deeper/out.wav"]).code, 0);
    // The rendered file equals the input, its latency of 10 removed.
    EXPECT_EQ (readAudio (folder["new/deeper/out.wav"]).samples, readAudio (in).samples);
}

TEST (FileRenderer, ProcessNeedsASuccessfulOpenEveryTime)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (1, 100)));
    DelayProcessor processor (0);
    const juce::String message = "process() needs a successful open() first";

    // A renderer never opened refuses to process, with writeFailed and this message.
    FileRenderer fresh;
    EXPECT_EQ (fresh.process (nullptr).code, FileRenderer::writeFailed);
    EXPECT_EQ (fresh.process (nullptr).message, message);

    FileRenderer failed;
    // An open that failed with code 1 leaves the renderer unable to process.
    EXPECT_EQ (failed.open (processor, folder["none.wav"], folder["out.wav"], {}, kBlock).code, 1);
    EXPECT_EQ (failed.process (nullptr).code, FileRenderer::writeFailed);

    FileRenderer finished;
    ASSERT_EQ (finished.open (processor, folder["in.wav"], folder["out.wav"], {}, kBlock).code, 0);
    ASSERT_EQ (finished.process (nullptr).code, 0);
    // After one complete process the renderer is spent: a second call fails with the same message.
    const auto second = finished.process (nullptr);
    EXPECT_EQ (second.code, FileRenderer::writeFailed);
    EXPECT_EQ (second.message, message);
}

TEST (FileRenderer, BlockSizeWithoutSamplesFallsBackToTheUsualBlocks)
{
    TemporaryFolder folder;
    const auto input = rampSignal (1, 10000);
    ASSERT_TRUE (writeWav (folder["in.wav"], input));

    // Zero and negative sizes hold no samples per block and fall back to 4096.
    for (const int blockSize : { 0, -1 })
    {
        SCOPED_TRACE (blockSize);
        DelayProcessor processor (0);
        FileRenderer renderer;
        ASSERT_EQ (renderer.open (processor, folder["in.wav"], folder["out.wav"], {}, blockSize).code, 0);

        // Gives up where a render that never advances would go on for ever.
        int calls = 0;
        EXPECT_EQ (renderer.process ([&] (double) { return ++calls < 100; }).code, FileRenderer::ok);
        // 10000 frames without latency: two full blocks of 4096 and a last one of 1808, three
        // progress calls, well under the 100 the callback allows.
        EXPECT_EQ (processor.blockSizes, (std::vector<int> { kBlock, kBlock, 10000 - 2 * kBlock }));
        EXPECT_EQ (readAudio (folder["out.wav"]).samples, input);
    }
}

TEST (FileRenderer, OutputKeepsTheSourcesFormat)
{
    TemporaryFolder folder;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;

    struct Case
    {
        const char* name;
        const char* file;
        std::function<void (const juce::File&, const Signal&, double)> make;
        int channels;
        double rate;
        int bits, tag;
        bool floating;
    };
    // Integer sources keep their depth with format tag 1; float sources, and those the reader
    // decodes as float (20-bit FLAC, Ogg Vorbis, 64-bit float WAV), come out as 32-bit float with
    // tag 3.
    const Case cases[] = {
        { "8-bit WAV", "a.wav", [&] (auto& f, auto& s, double r) { writeAudio (f, wav, s, r, 8); }, 1, 22050, 8, 1, false },
        { "16-bit WAV", "b.wav", [&] (auto& f, auto& s, double r) { writeAudio (f, wav, s, r, 16); }, 2, 44100, 16, 1, false },
        { "24-bit WAV", "c.wav", [&] (auto& f, auto& s, double r) { writeAudio (f, wav, s, r, 24); }, 1, 48000, 24, 1, false },
        { "32-bit integer WAV", "d.wav", [&] (auto& f, auto& s, double r) { writeAudio (f, wav, s, r, 32, true); }, 2, 96000, 32, 1, false },
        { "32-bit float WAV", "e.wav", [&] (auto& f, auto& s, double r) { writeAudio (f, wav, s, r, 32); }, 2, 48000, 32, 3, true },
        { "24-bit AIFF", "f.aif", [&] (auto& f, auto& s, double r) { writeAudio (f, aiff, s, r, 24); }, 2, 44100, 24, 1, false },
        { "16-bit FLAC", "g.flac", [&] (auto& f, auto& s, double r) { writeAudio (f, flac, s, r, 16); }, 1, 32000, 16, 1, false },
        { "20-bit FLAC", "h.flac", [&] (auto& f, auto& s, double r) { writeFlac20 (f, s, (unsigned) r); }, 2, 48000, 32, 3, true },
        { "Ogg Vorbis (decoded as float)", "i.ogg", [&] (auto& f, auto& s, double r) { writeAudio (f, ogg, s, r, 16, false, 4); }, 2, 44100, 32, 3, true },
        { "64-bit float WAV", "j.wav", [&] (auto& f, auto& s, double r) { writeWavFloat64 (f, s, (int) r); }, 1, 48000, 32, 3, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = folder[c.file];
        // Each source is a 12345-frame ramp at the case's channel count and rate.
        c.make (source, rampSignal (c.channels, 12345), c.rate);
        const auto sourceAudio = readAudio (source);
        ASSERT_EQ (sourceAudio.channels, c.channels);

        GainsteerProcessor processor;
        const auto out = folder["out.wav"];
        const auto result = render (processor, source, out);
        ASSERT_EQ (result.code, 0) << result.message;

        const auto output = readAudio (out);
        EXPECT_EQ (output.bits, c.bits);
        EXPECT_EQ (output.floating, c.floating);
        EXPECT_EQ (wavFormatTag (out), c.tag);
        EXPECT_EQ (output.rate, sourceAudio.rate);
        EXPECT_EQ (output.channels, c.channels);
        ASSERT_FALSE (output.samples.empty());
        // Output is as long as the source, the processor's latency removed.
        EXPECT_EQ (output.samples[0].size(), sourceAudio.samples[0].size());
    }
}

// AIFC, the AIFF form that names its sample coding (sox writes it for .aifc), exports as the same
// bytes named .aif do; a coding the reader does not know is refused under either name.
TEST (FileRenderer, AifcExportsAsTheSameBytesNamedAifDo)
{
    TemporaryFolder folder;
    const auto signal = rampSignal (2, 12345);
    ASSERT_TRUE (writeWav (folder["source.wav"], signal, 44100.0, 16));

    struct Case { const char* name; const char* soxOptions; const char* coding; const char* codingNamed; int bits; bool floating; };
    const Case cases[] = {
        { "16-bit", "-b 16", "NONE", "NONE", 16, false },
        { "24-bit", "-b 24", "NONE", "NONE", 24, false },
        { "32-bit float", "-b 32 -e floating-point", "fl32", "fl32", 32, true },
        { "16-bit named u-law", "-b 16", "NONE", "ulaw", 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto aifc = folder["in.aifc"], aif = folder["in.aif"];
        aifc.deleteFile();
        // sox converts the 16-bit WAV to AIFC at the case's depth and encoding, and must exit 0.
        const auto command = "sox " + folder["source.wav"].getFullPathName().quoted() + " " + c.soxOptions + " " + aifc.getFullPathName().quoted();
        ASSERT_EQ (std::system (command.toRawUTF8()), 0);

        // The coding is named in the common chunk.
        auto bytes = bytesOf (aifc);
        auto* data = static_cast<char*> (bytes.getData());
        const std::string head (data, std::min<size_t> (bytes.getSize(), 200));
        // The coding is searched for only after COMM, within the first 200 bytes.
        const auto coding = head.find (c.coding, head.find ("COMM"));
        // Bytes 8 to 11 hold the form type, which must be AIFC rather than AIFF.
        ASSERT_EQ (head.substr (8, 4), "AIFC");
        ASSERT_NE (coding, std::string::npos);
        // Overwrites the four coding bytes with codingNamed; in the u-law case the samples stay
        // 16-bit PCM but the coding now reads ulaw, which both renders must refuse.
        std::memcpy (data + coding, c.codingNamed, 4);
        ASSERT_TRUE (aifc.replaceWithData (bytes.getData(), bytes.getSize()));
        // The .aif copy has the very same bytes under the other extension.
        ASSERT_TRUE (aifc.copyFileTo (aif));

        // Each render gets its own processor with 77 frames of latency, so the two runs start
        // alike.
        DelayProcessor processor (77), sameBytes (77);
        const auto result = render (processor, aifc, folder["out.wav"]);
        const auto asAif = render (sameBytes, aif, folder["aif.wav"]);
        EXPECT_EQ (result.code, asAif.code);

        if (c.bits == 0)
        {
            EXPECT_EQ (result.code, FileRenderer::inputUnreadable);
            EXPECT_EQ (result.message, "could not read as audio: " + aifc.getFullPathName());
            continue;
        }

        ASSERT_EQ (result.code, FileRenderer::ok) << result.message;
        const auto output = readAudio (folder["out.wav"]);
        EXPECT_EQ (output.rate, 44100.0);
        EXPECT_EQ (output.bits, c.bits);
        EXPECT_EQ (output.floating, c.floating);
        EXPECT_EQ (output.samples, signal);
        // The outputs from the two names are identical, byte for byte.
        EXPECT_TRUE (bytesOf (folder["out.wav"]) == bytesOf (folder["aif.wav"]));
    }
}

TEST (FileRenderer, Int32WriterKeepsIntegerSamples)
{
    TemporaryFolder folder;
    // Values are whole multiples of 1/8192, from about -0.122 to 0.122, exact as floats and as
    // 32-bit integers.
    const auto signal = makeSignal (2, 5000, [] (int c, juce::int64 i) { return (float) ((i % 2001) - 1000 + c) / 1024.0f / 8.0f; });
    juce::WavAudioFormat wav;
    writeAudio (folder["in.wav"], wav, signal, 48000.0, 32, true);
    DelayProcessor processor (77);
    ASSERT_EQ (render (processor, folder["in.wav"], folder["out.wav"]).code, 0);
    EXPECT_EQ (wavFormatTag (folder["out.wav"]), 1);
    EXPECT_EQ (readAudio (folder["out.wav"]).samples, signal);
    // 44 bytes of plain header and 5000 frames of two 4-byte samples: 40044 bytes, with no extra
    // chunk.
    EXPECT_EQ (folder["out.wav"].getSize(), 44 + 5000 * 2 * 4);
}

namespace
{
// Keeps the first bytes written to it and only counts the rest: enough to read a header back
// from a file too large to hold.
class HeaderKeepingStream : public juce::OutputStream
{
public:
    // kept is the caller's vector: its size fixes how many leading bytes are stored, and it must
    // outlive the stream.
    explicit HeaderKeepingStream (std::vector<char>& keptBytes) : kept (keptBytes) {}

    juce::int64 getPosition() override { return position; }
    // Accepts any position, so a writer that seeks back to patch its header after the data still
    // lands in kept.
    bool setPosition (juce::int64 newPosition) override { position = newPosition; return true; }
    void flush() override {}

    bool write (const void* data, size_t numBytes) override
    {
        const auto* bytes = static_cast<const char*> (data);

        // Copies only bytes that fall inside kept; the rest are dropped.
        for (size_t i = 0; i < numBytes && position + (juce::int64) i < (juce::int64) kept.size(); ++i)
            kept[(size_t) position + i] = bytes[i];

        // Position advances by the full count, so getPosition reports the size the real file would
        // reach.
        position += (juce::int64) numBytes;
        return true;
    }

private:
    std::vector<char>& kept;
    juce::int64 position = 0;
};
} // namespace

TEST (FileRenderer, Wav32WriterGoesPast4GiBWithA64BitHeader)
{
    using Samples = Wav32Writer::Samples;
    // The RIFF size of a plain header counts everything after its own field; a 64-bit one holds -1.
    struct Case { const char* name; Samples samples; juce::int64 frames; const char* kind; juce::int64 dataStart; };
    // Integer stereo takes 8 bytes a frame: (0xffffffff - 36) / 8 is 536870907 frames, 4294967256
    // data bytes, a RIFF size of 4294967292 that still fits 32 bits. Float needs 14 more header
    // bytes for the fmt extension and fact chunk, so 536870905 frames fit but 536870906 give a
    // size of 4294967298 and must go RF64, though the data is still below 4 GiB. RF64 puts 36 more
    // bytes before the data.
    const Case cases[] = {
        { "integer, just below 4 GiB", Samples::integer, (0xffffffffLL - 36) / 8, "RIFF", 44 },
        { "integer, past 4 GiB", Samples::integer, 0x100000000LL / 8 + 3, "RF64", 80 },
        { "float, just below 4 GiB", Samples::floatingPoint, (0xffffffffLL - 50) / 8, "RIFF", 58 },
        { "float, in the last bytes below 4 GiB", Samples::floatingPoint, (0xffffffffLL - 50) / 8 + 1, "RF64", 94 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<char> header (128, 0);
        {
            Wav32Writer writer (new HeaderKeepingStream (header), 48000.0, 2, c.frames, c.samples);
            // One zero buffer of 1048576 frames serves both channels; the channel array ends with
            // nullptr.
            std::vector<int> zeros (1 << 20, 0);
            const int* channels[] = { zeros.data(), zeros.data(), nullptr };

            for (juce::int64 done = 0; done < c.frames;)
            {
                // Writes in chunks of at most 1048576 frames until the case's frame count is
                // reached.
                const auto n = (int) std::min<juce::int64> ((juce::int64) zeros.size(), c.frames - done);
                ASSERT_TRUE (writer.write (channels, n)) << "at frame " << done;
                done += n;
            }

            ASSERT_TRUE (writer.flush());
        }

        const auto* bytes = reinterpret_cast<const unsigned char*> (header.data());
        const auto dataBytes = (juce::uint64) c.frames * 8;
        const auto rf64 = std::string (c.kind) == "RF64";
        EXPECT_EQ (juce::String (header.data(), 4), c.kind);
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4),
                   rf64 ? 0xffffffffu : (juce::uint32) ((juce::uint64) c.dataStart - 8 + dataBytes));

        if (rf64)
        {
            // In RF64 the real size sits in the ds64 chunk body at byte 20, after that chunk's id
            // and size.
            EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (bytes + 20), (juce::uint64) c.dataStart - 8 + dataBytes);
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (header.data(), header.size(), false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, c.frames);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_EQ (reader->usesFloatingPointData, c.samples == Samples::floatingPoint);
        // The data chunk's id sits eight bytes before the samples start.
        EXPECT_EQ (std::string (header.data() + c.dataStart - 8, 4), "data");
    }
}

namespace
{
// Replaces the main signal with a repeating table of values, without latency.
class TableProcessor : public DelayProcessor
{
public:
    // Built on DelayProcessor with 0 latency, so output sample i is exactly what processBlock
    // wrote at frame i.
    explicit TableProcessor (std::vector<float> valuesToWrite) : DelayProcessor (0), values (std::move (valuesToWrite)) {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // Channel c gets values[(position + i + 5c) mod size], five entries ahead of channel 0;
        // position carries the index across blocks so the table runs on seamlessly.
        for (int c = 0; c < getMainBusNumInputChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, values[(size_t) ((position + i + c * 5) % (juce::int64) values.size())]);

        position += buffer.getNumSamples();
    }

    using juce::AudioProcessor::processBlock;

private:
    std::vector<float> values;
    juce::int64 position = 0;
};

// Values where a conversion to integers can go wrong: the clip points and beyond, rounding ties
// at each depth, the smallest steps, signed zeros and values that are not numbers.
std::vector<float> awkwardValues()
{
    // 0.99999994f is the largest float below 1; denorm_min and 1e-9 are the smallest steps.
    std::vector<float> v { 1.0f, -1.0f, 1.5f, -1.5f, 0.0f, -0.0f, 0.99999994f, -0.99999994f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::denorm_min(), 1.0e-9f, -1.0e-9f };

    for (const auto bits : { 8, 16, 24 })
        for (int k = -3; k <= 3; ++k)
            v.push_back ((float) ((k + 0.5) / std::ldexp (1.0, bits - 1)));

    // Seeded for the same 3000 values each run, spread to 1.1 either way so some lie past the clip
    // points; with the fixed values the table holds 3036 entries.
    testsignals::Random random (9);
    for (int i = 0; i < 3000; ++i)
        v.push_back ((float) (1.1 * random.bipolar()));

    return v;
}

// Writes what the framework's own writers make of a signal: the reference for the renderer's output.
juce::MemoryBlock frameworkBytes (const juce::File& file, const Signal& signal, int bits, bool int32Wav)
{
    // The rate 48000 matches the inputs rendered, so the headers can agree byte for byte.
    juce::WavAudioFormat wav;
    writeAudio (file, wav, signal, 48000.0, bits, int32Wav);
    return bytesOf (file);
}
} // namespace

TEST (FileRenderer, IntegerOutputIsWhatTheFrameworksWritersMakeOfTheSamples)
{
    TemporaryFolder folder;
    const auto values = awkwardValues();
    juce::WavAudioFormat wav;

    struct Case { int channels, bits; bool int32Wav; };
    const Case cases[] = { { 1, 8, false }, { 2, 16, false }, { 1, 24, false }, { 2, 24, false }, { 2, 32, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.channels) + " channels, " + std::to_string (c.bits) + " bits");
        const auto length = 9001;
        // The silent input only sets the channel count, depth and 9001-frame length;
        // TableProcessor supplies the samples.
        writeAudio (folder["in.wav"], wav, makeSignal (c.channels, length, [] (int, juce::int64) { return 0.0f; }), 48000.0,
                    c.bits, c.int32Wav);

        TableProcessor processor (values);
        ASSERT_EQ (render (processor, folder["in.wav"], folder["out.wav"]).code, 0);

        const auto expected = makeSignal (c.channels, length, [&] (int ch, juce::int64 i)
                                          { return values[(size_t) ((i + ch * 5) % (juce::int64) values.size())]; });
        // The whole file, header included, must equal what JUCE's WAV writer makes of the same
        // samples.
        EXPECT_TRUE (bytesOf (folder["out.wav"]) == frameworkBytes (folder["expected.wav"], expected, c.bits, c.int32Wav));
    }
}

namespace
{
// Where a chunk's body starts in a RIFF file and the size it gives; -1 when there is none.
std::pair<juce::int64, juce::uint32> chunkOf (const juce::MemoryBlock& file, const char* id)
{
    const auto* data = static_cast<const unsigned char*> (file.getData());

    // Chunks begin at byte 12, after the RIFF id, size and form type; bodies are padded to even
    // length, so a 5-byte chunk advances pos by 14.
    for (size_t pos = 12; pos + 8 <= file.getSize();)
    {
        const auto size = juce::ByteOrder::littleEndianInt (data + pos + 4);
        if (std::memcmp (data + pos, id, 4) == 0)
            return { (juce::int64) pos + 8, size };
        pos += 8 + size + (size & 1);
    }

    return { -1, 0 };
}

// Runs sox; answers what it said on its error stream, or why it did not run.
juce::String soxErrors (juce::StringArray args)
{
    // The program name goes first in the argument list ChildProcess starts.
    args.insert (0, "sox");
    juce::ChildProcess sox;

    if (! sox.start (args, juce::ChildProcess::wantStdErr))
        return "sox could not be started (it is in scripts/debian-packages.txt)";

    const auto errors = sox.readAllProcessOutput();
    // Waits up to a minute; an empty result means sox succeeded and printed nothing on stderr.
    return sox.waitForProcessToFinish (60000) && sox.getExitCode() == 0 ? errors : "sox failed: " + errors;
}
} // namespace

TEST (FileRenderer, FloatOutputKeepsEverySampleBitAndReadsWithoutWarnings)
{
    TemporaryFolder folder;
    const auto values = awkwardValues();
    juce::WavAudioFormat wav;

    for (const auto channels : { 1, 2 })
    {
        SCOPED_TRACE (std::to_string (channels) + " channels");
        const auto length = 9001;
        writeAudio (folder["in.wav"], wav, makeSignal (channels, length, [] (int, juce::int64) { return 0.0f; }), 48000.0, 32);

        // Every value as it is, those that are not numbers included.
        TableProcessor processor (values);
        ASSERT_EQ (render (processor, folder["in.wav"], folder["out.wav"]).code, 0);

        const auto expected = makeSignal (channels, length, [&] (int ch, juce::int64 i)
                                          { return values[(size_t) ((i + ch * 5) % (juce::int64) values.size())]; });
        const auto reference = frameworkBytes (folder["expected.wav"], expected, 32, false);
        const auto out = bytesOf (folder["out.wav"]);

        const auto [data, dataSize] = chunkOf (out, "data");
        const auto [referenceData, referenceSize] = chunkOf (reference, "data");
        ASSERT_EQ (dataSize, (juce::uint32) (length * channels * 4));
        ASSERT_EQ (referenceSize, dataSize);
        // memcmp compares bits, so NaNs, their signs and -0.0 must match the reference too.
        EXPECT_EQ (std::memcmp (static_cast<const char*> (out.getData()) + data,
                                static_cast<const char*> (reference.getData()) + referenceData, dataSize), 0);

        // Float, with the fmt chunk's extension size and a fact chunk, every size summed.
        const auto* bytes = static_cast<const unsigned char*> (out.getData());
        const auto [fmt, fmtSize] = chunkOf (out, "fmt ");
        const auto [fact, factSize] = chunkOf (out, "fact");
        // An 18-byte fmt body: tag 3 for float and, at offset 16, an extension size of 0.
        ASSERT_EQ (fmtSize, 18u);
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + fmt), 3);
        EXPECT_EQ (juce::ByteOrder::littleEndianShort (bytes + fmt + 16), 0);
        ASSERT_EQ (factSize, 4u);
        // The fact chunk holds the frame count.
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + fact), (juce::uint32) length);
        // The RIFF size is the file's size less 8, and the data chunk ends the file.
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) out.getSize() - 8);
        EXPECT_EQ ((juce::int64) out.getSize(), data + dataSize);
    }

    // sox reads it without a word, as it reads its own float files.
    writeAudio (folder["in.wav"], wav, rampSignal (2, 5000), 44100.0, 32);
    DelayProcessor processor (100);
    ASSERT_EQ (render (processor, folder["in.wav"], folder["out.wav"]).code, 0);
    // sox converts to raw 32-bit float, and its stderr must stay empty.
    EXPECT_EQ (soxErrors ({ folder["out.wav"].getFullPathName(), "-t", "f32", folder["out.raw"].getFullPathName() }), "");
    EXPECT_EQ (folder["out.raw"].getSize(), 5000 * 2 * 4);
}

TEST (FileRenderer, OwnPcmWriterFor8To24BitsAtAnyLength)
{
    struct Case { int bits; unsigned channels; juce::int64 length; bool own; };
    // 715827882 stereo 24-bit frames make 4294967292 data bytes and 715827883 make 4294967298,
    // either side of 32 bits; 2^31 mono 16-bit frames lie past it too. All three and an empty file
    // are accepted, but not 32 bits, three channels or 20 bits.
    const Case cases[] = { { 24, 2, 715827882, true }, { 24, 2, 715827883, true }, { 16, 1, 2147483648, true },
                           { 8, 1, 0, true }, { 32, 2, 100, false }, { 24, 3, 100, false }, { 20, 1, 100, false } };

    for (const auto& c : cases)
        EXPECT_EQ (PcmWavWriter::canWrite (c.bits, c.channels, c.length), c.own) << c.bits << " bits, " << c.length;
}

TEST (FileRenderer, IntegerSourcesReadAsTheFrameworksReaderReadsThem)
{
    TemporaryFolder folder;
    juce::WavAudioFormat wav;
    testsignals::Random random (4);
    const auto length = 20000;
    const auto noise = makeSignal (2, length, [&] (int, juce::int64) { return (float) random.bipolar(); });

    struct Case { const char* name; int channels, bits; bool int32Wav; int cutBytes; };
    const Case cases[] = {
        { "16-bit stereo", 2, 16, false, 0 },
        { "24-bit mono", 1, 24, false, 0 },
        { "24-bit stereo", 2, 24, false, 0 },
        { "32-bit integer stereo", 2, 32, true, 0 },
        // Shorter than its header says, ending in part of a frame: damaged, refused.
        { "24-bit stereo, cut short", 2, 24, false, 40001 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = folder["in.wav"];
        // Takes the first channels of the shared noise, mono or stereo.
        writeAudio (source, wav, Signal (noise.begin(), noise.begin() + c.channels), 48000.0, c.bits, c.int32Wav);

        if (c.cutBytes > 0)
        {
            auto bytes = bytesOf (source);
            // Cutting 40001 bytes from 24-bit stereo, 6 bytes a frame, removes 6666 whole frames
            // and 5 bytes of another, so the audio ends part way into a frame.
            bytes.setSize (bytes.getSize() - (size_t) c.cutBytes);
            source.replaceWithData (bytes.getData(), bytes.getSize());
        }

        // The reader and the framework's writer in a row (which is not lossless: its float to
        // integer conversion takes a step off every positive sample at 8 to 24 bits).
        const auto expected = frameworkBytes (folder["expected.wav"], readAudio (source).samples, c.bits, c.int32Wav);
        // 4097 frames of latency, one past a block, so the delayed output crosses a block
        // boundary.
        DelayProcessor processor (4097);
        // Deleted first so a refused render can be shown to make no output.
        folder["out.wav"].deleteFile();
        const auto result = render (processor, source, folder["out.wav"]);

        if (c.cutBytes > 0)
        {
            EXPECT_EQ (result.code, FileRenderer::inputUnreadable);
            // 20000 - 6666 - 1 is 13333, the sample the message names.
            EXPECT_EQ (result.message, "the input is damaged: its audio ends at sample " + juce::String (length - c.cutBytes / 6 - 1)
                                           + ", before the length its header declares: " + source.getFullPathName());
            EXPECT_FALSE (folder["out.wav"].exists());
            continue;
        }

        ASSERT_EQ (result.code, 0);
        EXPECT_TRUE (bytesOf (folder["out.wav"]) == expected);
    }
}

TEST (FileRenderer, SidechainIsReadUpToTheInputsLengthAndSilentAfter)
{
    struct Case { const char* name; int channels; juce::int64 length; int expectedChannels; };
    const Case cases[] = {
        { "mono, shorter than the input", 1, 3000, 1 },
        { "four channels give two", 4, 9000, 2 },
        { "stereo, longer than the input", 2, 20000, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder folder;
        const juce::int64 inputLength = 10000;
        const int latency = 700;
        ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (2, inputLength)));
        // Every channel and sample has its own value, so a misplaced or missing sample shows.
        const auto side = makeSignal (c.channels, c.length, [] (int ch, juce::int64 i) { return 0.25f + 0.01f * (float) ch + (float) i * 1e-6f; });
        ASSERT_TRUE (writeWav (folder["side.wav"], side));

        DelayProcessor processor (latency);
        ASSERT_EQ (render (processor, folder["in.wav"], folder["out.wav"], folder["side.wav"]).code, 0);
        // A four-channel sidechain reaches the processor as its first two channels.
        ASSERT_EQ ((int) processor.sidechainSeen.size(), c.expectedChannels);

        for (int ch = 0; ch < c.expectedChannels; ++ch)
        {
            const auto& seen = processor.sidechainSeen[(size_t) ch];
            // The processor sees input length plus latency samples: for mono at 3000 frames,
            // samples 3000 to 10699 are silent, and a 20000-frame sidechain is read only up to
            // 10000.
            ASSERT_EQ ((juce::int64) seen.size(), inputLength + latency);
            for (juce::int64 i = 0; i < inputLength + latency; ++i)
            {
                const auto expected = i < std::min (inputLength, c.length) ? side[(size_t) ch][(size_t) i] : 0.0f;
                if (seen[(size_t) i] != expected)
                    FAIL() << "channel " << ch << " sample " << i;
            }
        }
    }
}

TEST (FileRenderer, CancelLeavesTheOutputAsItWas)
{
    for (const bool outputExisted : { true, false })
    {
        SCOPED_TRACE (outputExisted ? "output existed" : "no output before");
        TemporaryFolder folder;
        ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (2, 5 * kBlock)));
        if (outputExisted)
            folder["out.wav"].replaceWithText ("the user's earlier export");

        DelayProcessor processor (100);
        int calls = 0;
        // The callback answers false on its first call, so the render stops after one block.
        const auto result = render (processor, folder["in.wav"], folder["out.wav"], {}, [&] (double) { return ++calls < 1; });
        EXPECT_EQ (result.code, FileRenderer::cancelled);
        EXPECT_EQ (result.message, "cancelled");
        EXPECT_EQ (calls, 1);
        EXPECT_EQ (processor.blockSizes.size(), 1u);

        if (outputExisted)
        {
            EXPECT_EQ (folder["out.wav"].loadFileAsString(), "the user's earlier export");
        }
        // With no earlier file, nothing is created at all.
        EXPECT_EQ (folder.names(), outputExisted ? juce::StringArray ({ "in.wav", "out.wav" }) : juce::StringArray ({ "in.wav" }));
    }
}

TEST (FileRenderer, OpeningAgainOrDestroyingDeletesTheTemporaryFile)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (1, 1000)));
    DelayProcessor processor (0);
    {
        FileRenderer renderer;
        ASSERT_EQ (renderer.open (processor, folder["in.wav"], folder["out.wav"], {}, kBlock).code, 0);
        EXPECT_EQ (folder.names().size(), 2); // the input and a hidden temporary file
        // Opening again replaces the temporary file rather than adding a second.
        ASSERT_EQ (renderer.open (processor, folder["in.wav"], folder["out.wav"], {}, kBlock).code, 0);
        EXPECT_EQ (folder.names().size(), 2);
    }
    // Destroying the renderer removes the remaining temporary file.
    EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav" }));
}

TEST (FileRenderer, FullDiskLeavesTheOutputAsItWas)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (2, 48000 * 10), 48000.0, 16)); // 1.9 MB out
    folder["out.wav"].replaceWithText ("the user's earlier export");

    // Runs the render in a harness process held to 1 MiB, short of the output's 1.9 MB; its error
    // stream goes to the .err file beside the folder.
    const auto status = runHarness ({ folder["in.wav"].getFullPathName(), folder["out.wav"].getFullPathName() },
                                    folder.folder.getSiblingFile (folder.folder.getFileName() + ".err"), 1 << 20);
    const auto err = folder.folder.getSiblingFile (folder.folder.getFileName() + ".err");
    ASSERT_TRUE (WIFEXITED (status));
    // Exit status 1 with the write-failure message, the earlier export intact and no temporary
    // file left.
    EXPECT_EQ (WEXITSTATUS (status), 1);
    EXPECT_EQ (err.loadFileAsString().trim(), "failed while writing: " + folder["out.wav"].getFullPathName());
    EXPECT_EQ (folder["out.wav"].loadFileAsString(), "the user's earlier export");
    EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "out.wav" }));
    err.deleteFile();
}

TEST (FileRenderer, FileSizeLimitAtAnyPointIsNeverReportedAsSuccess)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (1, 10000), 48000.0, 16)); // 20 kB of samples
    const auto err = folder.folder.getSiblingFile (folder.folder.getFileName() + ".err");

    // Limits that cut the header, the data, the very last bytes, or nothing at all.
    for (const rlim_t limit : { 20ul, 200ul, 8192ul, 20000ul, 20090ul, 20099ul, 1ul << 20 })
    {
        SCOPED_TRACE (limit);
        folder["out.wav"].deleteFile();
        // Each limit runs the harness afresh, with out.wav deleted first.
        const auto status = runHarness ({ folder["in.wav"].getFullPathName(), folder["out.wav"].getFullPathName() }, err, limit);
        ASSERT_TRUE (WIFEXITED (status));

        if (WEXITSTATUS (status) == 0)
        {
            const auto output = readAudio (folder["out.wav"]);
            ASSERT_EQ (output.samples.size(), 1u);
            EXPECT_EQ (output.samples[0].size(), 10000u);
        }
        else
        {
            EXPECT_FALSE (folder["out.wav"].exists());
        }

        // Only the 1 MiB limit, far above the output's size, lets it succeed; every smaller one,
        // even near the file's end, must fail and leave no out.wav.
        EXPECT_EQ (WEXITSTATUS (status) == 0, limit == (1ul << 20));
        // Success leaves the input and output, failure only the input.
        EXPECT_EQ (folder.names().size(), WEXITSTATUS (status) == 0 ? 2 : 1);
    }
    err.deleteFile();
}

TEST (FileRenderer, KilledRenderLeavesTheOutputAsItWas)
{
    TemporaryFolder folder;
    ASSERT_TRUE (writeWav (folder["in.wav"], rampSignal (2, 48000 * 360), 48000.0, 16)); // six minutes, 69 MB
    folder["out.wav"].replaceWithText ("the user's earlier export");
    const auto err = folder.folder.getSiblingFile (folder.folder.getFileName() + ".err");

    // startHarness returns the child's pid without waiting for it.
    const auto pid = startHarness ({ folder["in.wav"].getFullPathName(), folder["out.wav"].getFullPathName() }, err);
    const auto tempFileGrown = [&]
    {
        // The pattern matches only names starting with a dot, so the 69 MB input never counts;
        // this waits for the hidden temporary file to pass 1 MiB.
        for (const auto& f : folder.folder.findChildFiles (juce::File::findFiles, false, ".*"))
            if (f.getSize() > (1 << 20))
                return true;
        return false;
    };

    ASSERT_TRUE (waitFor (tempFileGrown));
    // SIGKILL gives the render no chance to clean up.
    kill (pid, SIGKILL);
    int status = 0;
    // Reaps the killed child and collects its status.
    waitpid (pid, &status, 0);

    ASSERT_TRUE (WIFSIGNALED (status)) << "the render finished before it could be killed";
    EXPECT_EQ (folder["out.wav"].loadFileAsString(), "the user's earlier export");

    // The next export to that folder takes the killed one's temporary file away.
    ASSERT_TRUE (writeWav (folder["short.wav"], rampSignal (2, 1000), 48000.0, 16));
    const auto next = runHarness ({ folder["short.wav"].getFullPathName(), folder["out.wav"].getFullPathName() }, err);
    ASSERT_TRUE (WIFEXITED (next));
    EXPECT_EQ (WEXITSTATUS (next), 0);
    // No dot file remains: the new export removed the killed one's temporary file.
    EXPECT_EQ (folder.names(), juce::StringArray ({ "in.wav", "out.wav", "short.wav" }));
    err.deleteFile();
}
