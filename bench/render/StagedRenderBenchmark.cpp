// Whole renders of a minute of stereo 24-bit audio through a stand-in processor whose four parts
// each run serial recursions (work that cannot be spread over cores within a block), rendered
// through processBlock (0 stages) or in 2 or 4 stages on threads of their own. Shows what the
// export's stage threads gain, and what they cost when the parts do nothing.

#include "StubProcessor.h"
#include "export/FileRenderer.h"
#include "processor/StagedRendering.h"

#include <benchmark/benchmark.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSeconds = 60, kParts = 4;

class RecursionProcessor : public StubProcessor, public StagedRendering
{
public:
    RecursionProcessor (int stagesToAnswer, int passesPerPart) : answer (stagesToAnswer), passes (passesPerPart) {}

    int prepareStages (int) override { return answer; }

    void processStage (int stage, int, juce::AudioBuffer<float>& buffer) noexcept override
    {
        for (int part = stage * kParts / answer; part < (stage + 1) * kParts / answer; ++part)
            run (part, buffer);
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int part = 0; part < kParts; ++part)
            run (part, buffer);
    }

    using juce::AudioProcessor::processBlock;

private:
    // One-pole smoothing, each sample waiting for the one before it.
    void run (int part, juce::AudioBuffer<float>& buffer) noexcept
    {
        for (int c = 0; c < 2; ++c)
        {
            auto* x = buffer.getWritePointer (c);
            auto y = state[part][c]; // kept in a register, not in memory that the other stages' threads share

            for (int pass = 0; pass < passes; ++pass)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    x[i] = y = 0.9f * y + 0.1f * x[i];

            state[part][c] = y;
        }
    }

    const int answer, passes;
    float state[kParts][2] = {};
};

// Made once per run, and deleted at its end.
struct Input
{
    Input()
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.getFile().createOutputStream().release(), kRate, 2, 24, {}, 0));
        juce::AudioBuffer<float> block (2, 4800);

        for (int k = 0; k < kSeconds * 10; ++k)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block.getNumSamples(); ++i)
                    block.setSample (c, i, 0.3f * (float) std::sin (0.01 * (k * 4800 + i) * (c + 1)));

            writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
        }
    }

    juce::TemporaryFile file { ".wav" };
};

juce::File input()
{
    static const Input made;
    return made.file.getFile();
}

void stagedRender (benchmark::State& state)
{
    const auto stages = static_cast<int> (state.range (0));
    const auto passes = static_cast<int> (state.range (1));
    const auto in = input();
    const auto out = in.withFileExtension ("out.wav");

    for (auto _ : state)
    {
        RecursionProcessor processor (stages, passes);
        FileRenderer renderer;

        if (renderer.open (processor, in, out, {}, 4096).code != FileRenderer::ok || renderer.process (nullptr).code != FileRenderer::ok)
        {
            state.SkipWithError ("the render failed");
            break;
        }
    }

    out.deleteFile();
    state.counters["rtf"] = benchmark::Counter (static_cast<double> (kSeconds) * static_cast<double> (state.iterations()),
                                                benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (stagedRender)
    ->ArgNames ({ "stages", "passes" })
    ->ArgsProduct ({ { 0, 2, 4 }, { 0, 4 } })
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond);
