#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class ExportTemporary;
class RenderPipeline;
class PcmWavWriter;

struct RenderResult;

// Renders one recording offline through an audio processor into a WAV file of the same length,
// rate and channel count. The file is written beside the output under a hidden temporary name
// and only replaces the output once it is complete.
class FileRenderer
{
public:
    // A fixed underlying type: any int a caller holds converts to one without undefined behaviour.
    enum Error : int
    {
        ok = 0,
        inputUnreadable = 1,
        unsupportedChannels = 2,
        sidechainUnreadable = 3,
        sidechainRateMismatch = 4,
        sameFile = 5,
        layoutRejected = 6,
        outputUnwritable = 7,
        writeFailed = 8,
        cancelled = 9
    };

    FileRenderer();
    ~FileRenderer();

    // Tests what can be tested, configures and prepares the processor and opens the temporary file.
    // A sidechain of juce::File() means none. The processor must outlive the render.
    RenderResult open (juce::AudioProcessor& processorToUse, const juce::File& input, const juce::File& output,
                       const juce::File& sidechain, int samplesPerBlock);

    // Renders the whole input; reading and writing run on threads of their own, and so do the
    // first stages of a processor that renders in stages. The callback gets the fraction
    // done after each processed block, whose writing follows a batch of blocks behind at most (a
    // write known to have failed ends the render first); answering false cancels.
    RenderResult process (std::function<bool (double)> progressCallback);

    // Closes the writer, then deletes an unfinished temporary file.
    void reset();

    static juce::AudioChannelSet channelSetFor (int channels);
    static bool isSupportedBitDepth (int bits) noexcept;

private:
    RenderResult fail (Error code, const juce::String& message);

    // The jobs of open(), in order.
    RenderResult openInput (const juce::File& input);
    RenderResult openSidechain (const juce::File& sidechain);
    RenderResult applyLayout();
    RenderResult openOutput (const juce::File& output);
    std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::OutputStream* stream);

    // The jobs of process(): a render's buffers, the pipeline's read and write of one block, one
    // thread's share of a block's processing, and the processing of every block in order.
    struct Render;
    bool readBlock (Render& render, int slot, juce::int64 block);
    bool writeRenderedBlock (Render& render, int slot, juce::int64 block);
    void processSlot (Render& render, int slot, int thread);
    RenderResult processBlocks (Render& render, RenderPipeline& pipeline, juce::int64 maximumBlocks,
                                const std::function<bool (double)>& progressCallback);
    bool finishWriting();
    juce::int64 findDirectlyReadableData() const;
    bool readInput (juce::AudioBuffer<float>& block, juce::HeapBlock<unsigned char>& raw, juce::int64 position, int count);
    int readDecoded (juce::AudioBuffer<float>& block, juce::int64 position, int count);
    bool moveIntoPlace();
    bool writeBlock (const juce::AudioBuffer<float>& block, int* const* integerChannels, int offset, int count);

    juce::AudioProcessor* processor = nullptr;
    juce::AudioFormatManager formatManager;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::AudioFormatReader> sidechainReader;
    std::unique_ptr<ExportTemporary> tempClaim;
    std::unique_ptr<juce::TemporaryFile> tempFile;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    double sampleRate = 0.0;
    int numChannels = 0;
    int sidechainChannels = 0;
    juce::int64 lengthInSamples = 0;
    int latencySamples = 0;
    int bitsPerSample = 0;
    int blockSize = 4096;
    juce::String inputPath;

    // Where the input's integer samples start in its file when they can be read straight from
    // it, else -1 (the reader converts them then).
    juce::int64 inputDataStart = -1;

    // The writer owns this stream; kept to learn whether its last buffered bytes reached the disk.
    juce::FileOutputStream* tempStream = nullptr;

    // The writer when it is the one that takes float blocks directly; owned by `writer`.
    PcmWavWriter* pcmWriter = nullptr;

    JUCE_DECLARE_NON_COPYABLE (FileRenderer)
};

// The outcome of opening or rendering: a code and an English diagnostic.
struct RenderResult
{
    FileRenderer::Error code = FileRenderer::ok;
    juce::String message;
};
