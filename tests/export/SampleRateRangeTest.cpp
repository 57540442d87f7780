/*
 * Checks which sample rates a render accepts: the two bounds, 8000 and 768000 Hz, pass, and rates
 * just outside them, far outside them, or near the top of a 32-bit field are refused. Each case
 * writes a 4000-frame input, renders it through a GainsteerProcessor with two parameters at 100,
 * and then checks one of two things. A refusal must report inputUnreadable with the rate and path
 * and write no output; an acceptance must keep the rate and length and stay under 0.9.
 */
#include "ExportTestHelpers.h"
#include "TestHelpers.h"
#include "processor/GainsteerProcessor.h"

using namespace exporttest;

namespace
{
// Writes a mono 4000-sample ramp as 16-bit AIFF and returns the same file, so it can serve
// directly as a case's make.
juce::File aiffAtRate (const juce::File& file, double rate)
{
    juce::AiffAudioFormat aiff;
    writeAudio (file, aiff, rampSignal (1, 4000), rate, 16);
    return file;
}
} // namespace

// The export runs the engine at the recording's own rate: it takes 8000 to 768000 Hz and refuses
// any other rate a header may claim before anything is sized by it.
TEST (SampleRateRange, TheExportTakes8000To768000HzAndRefusesAnyOtherRate)
{
    TemporaryFolder folder;

    // make writes the input and returns its path; rate is what the refusal message must print.
    struct Case { const char* name; std::function<juce::File()> make; double rate; bool accepted; };
    const Case cases[] = {
        { "WAV at 8000 Hz", [&] { EXPECT_TRUE (writeWavAtRate (folder["a.wav"], 8000, 4000)); return folder["a.wav"]; }, 8000, true },
        { "WAV at 768000 Hz", [&] { EXPECT_TRUE (writeWavAtRate (folder["b.wav"], 768000, 4000)); return folder["b.wav"]; }, 768000, true },
        { "WAV at 7999 Hz", [&] { EXPECT_TRUE (writeWavAtRate (folder["c.wav"], 7999, 4000)); return folder["c.wav"]; }, 7999, false },
        { "WAV at 768001 Hz", [&] { EXPECT_TRUE (writeWavAtRate (folder["d.wav"], 768001, 4000)); return folder["d.wav"]; }, 768001, false },
        { "WAV at 1 Hz", [&] { EXPECT_TRUE (writeWavAtRate (folder["e.wav"], 1, 4000)); return folder["e.wav"]; }, 1, false },
        { "WAV at 2^31 Hz", [&] { EXPECT_TRUE (writeWavAtRate (folder["f.wav"], 0x80000000u, 4000)); return folder["f.wav"]; }, 2147483648.0, false },
        { "WAV at 2^32 - 1 Hz", [&] { EXPECT_TRUE (writeWavAtRate (folder["g.wav"], 0xffffffffu, 4000)); return folder["g.wav"]; }, 4294967295.0, false },
        { "AIFF at 10 MHz", [&] { return aiffAtRate (folder["h.aiff"], 1.0e7); }, 1.0e7, false },
        { "AIFF at 4000 Hz", [&] { return aiffAtRate (folder["i.aiff"], 4000.0); }, 4000, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto in = c.make();
        const auto out = folder["out.wav"];
        // Every case shares this output path, so it is cleared first; otherwise a refused case
        // could find the file an earlier accepted case left.
        out.deleteFile();

        // Both colour stages at full, so a filter that runs away at either end shows.
        GainsteerProcessor processor;
        setPlain (processor, "bloom", 100);
        setPlain (processor, "grid", 100);
        const auto result = render (processor, in, out);

        if (! c.accepted)
        {
            EXPECT_EQ (result.code, FileRenderer::inputUnreadable);
            EXPECT_EQ (result.message, "sample rate " + juce::String (c.rate) + " Hz is outside the supported 8000 to 768000 Hz: "
                                           + in.getFullPathName());
            EXPECT_FALSE (out.exists());
            continue;
        }

        ASSERT_EQ (result.code, FileRenderer::ok) << result.message;
        const auto audio = readAudio (out);
        // Exact equality: the render must keep the input's rate and not resample.
        EXPECT_EQ (audio.rate, c.rate);
        ASSERT_EQ (audio.samples.size(), 1u);
        ASSERT_EQ (audio.samples[0].size(), 4000u);

        // The limiter's ceiling (-1 dBFS) holds, so no filter ran away.
        for (const auto x : audio.samples[0])
            ASSERT_LE (std::abs (x), 0.9f);
    }
}
