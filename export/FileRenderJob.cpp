/*
 * Sets up one background export: the live processor's state is copied into the job's own
 * processor, mode is set to 0 and bypass off, and the renderer is opened with 4096-sample blocks.
 * The thread starts only if opening succeeded; run() then renders, publishing progress and finally
 * the result code before the state.
 */
#include "FileRenderJob.h"

#include "processor/ParameterIds.h"

namespace
{
constexpr int kBlockSize = 4096;
constexpr int kStopTimeoutMs = 10000;
} // namespace

FileRenderJob::FileRenderJob (GainsteerProcessor& liveProcessor, const juce::File& input, const juce::File& output)
    : juce::Thread ("Gainsteer file render"),
      outputFile (output)
{
    juce::MemoryBlock liveState;
    liveProcessor.getStateInformation (liveState);
    processor.setStateInformation (liveState.getData(), static_cast<int> (liveState.getSize()));

    setParameter (processor, ParameterIds::mode, 0.0f);
    setParameter (processor, ParameterIds::bypass, 0.0f);

    // An empty juce::File tells the renderer there is no sidechain.
    const auto opened = renderer.open (processor, input, outputFile, juce::File(), kBlockSize);

    if (opened.code != FileRenderer::ok)
    {
        // The code goes out before the final state, so a reader that sees a final state finds its
        // code.
        resultCode.exchange (opened.code);
        state.exchange (failed);
        return;
    }

    startThread();
}

FileRenderJob::~FileRenderJob()
{
    // Signals exit, which makes the progress callback answer false and ends the render as
    // cancelled.
    stopThread (kStopTimeoutMs);
}

void FileRenderJob::setParameter (GainsteerProcessor& target, const juce::String& id, float plainValue)
{
    if (auto* parameter = target.parameters.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

void FileRenderJob::run()
{
    auto onProgress = [this] (double fraction)
    {
        progress.exchange (fraction);
        // Returning false here is what cancels the renderer.
        return ! threadShouldExit();
    };

    const auto result = renderer.process (onProgress);

    resultCode.exchange (result.code);
    state.exchange (result.code == FileRenderer::ok          ? done
                    : result.code == FileRenderer::cancelled ? cancelled
                                                             : failed);
}
