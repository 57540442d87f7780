#pragma once

#include "FileRenderer.h"
#include "processor/GainsteerProcessor.h"

#include <atomic>

// One export of a recording: renders it on its own thread through a private processor that takes
// the live processor's settings, always in Ride mode and not bypassed. The editor reads the
// atomics on its timer, cancels with signalThreadShouldExit and deletes the job when done with it.
class FileRenderJob : public juce::Thread
{
public:
    enum State
    {
        running = 0,
        done = 1,
        failed = 2,
        cancelled = 3
    };

    // Message thread. Starts the render thread only when the renderer opened.
    FileRenderJob (GainsteerProcessor& liveProcessor, const juce::File& input, const juce::File& output);
    ~FileRenderJob() override;

    const juce::File outputFile;
    GainsteerProcessor processor;
    FileRenderer renderer;

    // Written by the render thread (or the constructor when opening fails), read by the editor.
    // resultCode is always published before a final state.
    std::atomic<int> state { running };
    std::atomic<double> progress { 0.0 };
    std::atomic<FileRenderer::Error> resultCode { FileRenderer::ok };

private:
    void run() override;

    static void setParameter (GainsteerProcessor& target, const juce::String& id, float plainValue);

    JUCE_DECLARE_NON_COPYABLE (FileRenderJob)
};
