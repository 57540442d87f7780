#include "FileRenderer.h"

#include "ExportTemporary.h"
#include "processor/wav/PcmDecoder.h"
#include "processor/wav/PcmWavWriter.h"
#include "RenderPipeline.h"
#include "processor/wav/Wav32Writer.h"
#include "processor/RecordingRates.h"
#include "processor/StagedRendering.h"
#include "processor/RecordingReader.h"
#include "processor/wav/WavFileReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#if defined(__linux__)
 #include <fcntl.h>
 #include <unistd.h>
#endif


namespace
{
// Same file as the platform sees it: the same path, or an existing output that is the same
// device and inode (a link, or another spelling of the path), so a render can never replace
// the recording it reads.
bool isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    struct stat sa, sb;

    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0
        && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
        && sa.st_dev == sb.st_dev
        && sa.st_ino == sb.st_ino;
}

juce::String positionText (juce::int64 position)
{
    return juce::String (position);
}

// Why the input's audio ends at `dataEnd`, before its length: damage, or a part after it in
// another format (a chained stream's link), which would play at the wrong speed or lose channels.
juce::String damagedInputText (juce::int64 dataEnd, RecordingReader::DataEndCause cause, const juce::String& path)
{
    using Cause = RecordingReader::DataEndCause;

    if (cause == Cause::damaged)
        return "the input is damaged: its audio ends at sample " + positionText (dataEnd)
             + ", before the length its header declares: " + path;

    return juce::String ("the input cannot be read whole: its ")
         + (cause == Cause::channelCountChanges ? "channel count" : "sample rate")
         + " changes at sample " + positionText (dataEnd) + ": " + path;
}

// A path the export may write: nothing there yet, or a regular file that may be written (by its
// mode bits as well, which the superuser's access check ignores). A folder, device, pipe, link or
// read-only file stays as it is.
bool isReplaceable (const juce::File& output)
{
    const auto path = output.getFullPathName().toRawUTF8();
    struct stat status;

    if (::lstat (path, &status) != 0)
        return errno == ENOENT;

    return S_ISREG (status.st_mode) && (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access (path, W_OK) == 0;
}

// Starts the disk writes of a growing file while it is still being written, so that the final
// flush, which waits for all of them, finds little left to do. Only a hint to the system: the
// file's contents and every reported failure stay what they would be without it.
class EarlyWriteback
{
public:
    explicit EarlyWriteback (const juce::File& file)
    {
#if defined(__linux__)
        fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
#else
        juce::ignoreUnused (file);
#endif
    }

    ~EarlyWriteback()
    {
#if defined(__linux__)
        if (fd >= 0)
            ::close (fd);
#endif
    }

    // Everything up to `end` has been handed to the file; sends it on once enough has gathered.
    void written (juce::int64 end) noexcept
    {
#if defined(__linux__)
        if (fd >= 0 && end - started >= kStride)
        {
            ::sync_file_range (fd, started, end - started, SYNC_FILE_RANGE_WRITE);
            started = end;
        }
#else
        juce::ignoreUnused (end);
#endif
    }

private:
    static constexpr juce::int64 kStride = 1 << 20;
    int fd = -1;
    juce::int64 started = 0;

    JUCE_DECLARE_NON_COPYABLE (EarlyWriteback)
};
} // namespace

FileRenderer::FileRenderer()
{
    formatManager.registerBasicFormats();
}

FileRenderer::~FileRenderer()
{
    reset();
    sidechainReader.reset();
    reader.reset();
}

juce::AudioChannelSet FileRenderer::channelSetFor (int channels)
{
    if (channels == 0)
        return juce::AudioChannelSet::disabled();

    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

bool FileRenderer::isSupportedBitDepth (int bits) noexcept
{
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

void FileRenderer::reset()
{
    // The stream must be closed before the temporary file can go.
    writer.reset();
    pcmWriter = nullptr;
    tempStream = nullptr;
    tempFile.reset();
    tempClaim.reset();
}

RenderResult FileRenderer::fail (Error code, const juce::String& message)
{
    reset();
    return { code, message };
}

RenderResult FileRenderer::open (juce::AudioProcessor& processorToUse, const juce::File& input,
                                 const juce::File& output, const juce::File& sidechain, int samplesPerBlock)
{
    reset();
    processor = &processorToUse;

    // A block of no samples would never advance the render.
    blockSize = samplesPerBlock > 0 ? samplesPerBlock : 4096;

    const auto hasSidechain = sidechain != juce::File();

    if (isSameFile (output, input) || (hasSidechain && isSameFile (output, sidechain)))
        return { sameFile, "the output would overwrite an input: " + output.getFullPathName() };

    // Each step is one job; the first that fails ends the open with its reason.
    auto result = openInput (input);

    if (result.code == ok)
        result = openSidechain (sidechain);

    if (result.code == ok)
        result = applyLayout();

    if (result.code == ok)
        result = openOutput (output);

    if (result.code != ok)
        return result;

    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    latencySamples = processor->getLatencySamples();

    return { ok, {} };
}

RenderResult FileRenderer::openInput (const juce::File& input)
{
    reader = RecordingReader::createReaderFor (formatManager, input);
    inputPath = input.getFullPathName();

    // A recording with no samples has nothing to export.
    if (reader == nullptr || ! (reader->sampleRate > 0.0) || reader->lengthInSamples <= 0)
        return { inputUnreadable, "could not read as audio: " + input.getFullPathName() };

    // Any other rate is a damaged header, and the processor would size its lookahead by it.
    if (! RecordingRates::contains (reader->sampleRate))
        return { inputUnreadable, "sample rate " + juce::String (reader->sampleRate) + " Hz is outside the supported "
                                      + juce::String (static_cast<int> (RecordingRates::lowestHz)) + " to "
                                      + juce::String (static_cast<int> (RecordingRates::highestHz)) + " Hz: "
                                      + input.getFullPathName() };

    const auto channels = static_cast<int> (reader->numChannels);

    if (channels != 1 && channels != 2)
        return { unsupportedChannels,
                 "only mono and stereo inputs are supported, got " + juce::String (channels) + " channels" };

    // Audio that ends before the length its file declares, damaged or changing its format, is refused as a whole.
    if (const auto dataEnd = RecordingReader::dataEndOf (*reader); dataEnd >= 0 && ! RecordingReader::hasEstimatedLength (*reader))
        return { inputUnreadable, damagedInputText (dataEnd, RecordingReader::dataEndCauseOf (*reader), input.getFullPathName()) };

    sampleRate = reader->sampleRate;
    numChannels = channels;
    lengthInSamples = reader->lengthInSamples;
    inputDataStart = findDirectlyReadableData();
    return { ok, {} };
}

RenderResult FileRenderer::openSidechain (const juce::File& sidechain)
{
    sidechainChannels = 0;
    sidechainReader.reset();

    if (sidechain == juce::File())
        return { ok, {} };

    sidechainReader = RecordingReader::createReaderFor (formatManager, sidechain);

    if (sidechainReader == nullptr)
        return { sidechainUnreadable, "could not read as audio: " + sidechain.getFullPathName() };

    if (std::abs (sidechainReader->sampleRate - sampleRate) > 1e-6)
        return { sidechainRateMismatch, "sidechain sample rate " + juce::String (sidechainReader->sampleRate)
                                            + " does not match the input's " + juce::String (sampleRate) };

    sidechainChannels = std::min (static_cast<int> (sidechainReader->numChannels), 2);
    return { ok, {} };
}

RenderResult FileRenderer::applyLayout()
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSetFor (numChannels));
    layout.inputBuses.add (channelSetFor (sidechainChannels));
    layout.outputBuses.add (channelSetFor (numChannels));

    if (! processor->setBusesLayout (layout))
        return { layoutRejected, "the processor rejected a " + channelSetFor (numChannels).getDescription()
                                     + " layout with " + juce::String (sidechainChannels) + " sidechain channels" };

    return { ok, {} };
}

RenderResult FileRenderer::openOutput (const juce::File& output)
{
    const auto folder = output.getParentDirectory();

    if (folder.createDirectory().failed())
        return { outputUnwritable, "could not create output directory: " + folder.getFullPathName() };

    const auto unwritable = RenderResult { outputUnwritable, "could not open for writing: " + output.getFullPathName() };

    if (! isReplaceable (output))
        return unwritable;

    tempClaim = std::make_unique<ExportTemporary> (folder);

    if (tempClaim->getFile() == juce::File())
        return fail (unwritable.code, unwritable.message);

    tempFile = std::make_unique<juce::TemporaryFile> (output, tempClaim->getFile());

    // Unbuffered: the writers hand over whole blocks, and every failed write is then seen at once
    // rather than lost in a final flush whose result nobody reads.
    auto stream = tempFile->getFile().createOutputStream (0);

    if (stream == nullptr)
        return fail (unwritable.code, unwritable.message);

    tempStream = stream.get();
    writer = createWriter (stream.get());

    if (writer == nullptr)
    {
        stream.reset();
        tempStream = nullptr;
        return fail (outputUnwritable, "could not create a WAV writer for: " + output.getFullPathName());
    }

    stream.release(); // the writer owns it now
    return { ok, {} };
}

std::unique_ptr<juce::AudioFormatWriter> FileRenderer::createWriter (juce::OutputStream* stream)
{
    // The input's integer depth where the WAV writers have it, else 32-bit float.
    const auto floatOutput = reader->usesFloatingPointData || ! isSupportedBitDepth (static_cast<int> (reader->bitsPerSample));
    bitsPerSample = floatOutput ? 32 : static_cast<int> (reader->bitsPerSample);
    pcmWriter = nullptr;

    const auto channels = static_cast<unsigned int> (numChannels);

    if (floatOutput)
        return std::make_unique<Wav32Writer> (stream, sampleRate, channels, lengthInSamples, Wav32Writer::Samples::floatingPoint);

    if (bitsPerSample == 32)
        return std::make_unique<Wav32Writer> (stream, sampleRate, channels, lengthInSamples);

    if (PcmWavWriter::canWrite (bitsPerSample, channels, lengthInSamples))
    {
        auto pcm = std::make_unique<PcmWavWriter> (stream, sampleRate, channels, bitsPerSample);
        pcmWriter = pcm.get();
        return pcm;
    }

    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatWriter> (wav.createWriterFor (stream, sampleRate, channels, bitsPerSample, {}, 0));
}

bool FileRenderer::finishWriting()
{
    // The header rewrite at the end reports nothing itself; the stream's status and the file's
    // size tell whether everything reached the disk.
    if (! writer->flush())
        return false;

    const auto written = tempStream->getPosition();
    const auto failed = tempStream->getStatus().failed() || tempFile->getFile().getSize() < written;

    writer.reset();
    pcmWriter = nullptr;
    tempStream = nullptr;
    return ! failed;
}

juce::int64 FileRenderer::findDirectlyReadableData() const
{
    const auto* wav = dynamic_cast<const WavFileReader*> (reader.get());

    if (wav == nullptr || wav->usesFloatingPointData)
        return -1;

    const auto width = wav->getBytesPerSample();

    if (width < 2 || width > 4 || wav->getBytesPerFrame() != numChannels * width)
        return -1;

    return wav->getDataStart();
}

int FileRenderer::readDecoded (juce::AudioBuffer<float>& block, juce::int64 position, int count)
{
    if (reader->read (block.getArrayOfWritePointers(), numChannels, position, count))
        return count;

    // The data ended inside this block: what comes before its end is read again, up to it. A
    // length the file declares makes that damage; a decoder's estimate only ends the recording.
    const auto dataEnd = RecordingReader::dataEndOf (*reader);

    if (dataEnd < position || ! RecordingReader::hasEstimatedLength (*reader))
        return -1;

    const auto held = static_cast<int> (dataEnd - position);
    return held == 0 || reader->read (block.getArrayOfWritePointers(), numChannels, position, held) ? held : -1;
}

bool FileRenderer::readInput (juce::AudioBuffer<float>& block, juce::HeapBlock<unsigned char>& raw, juce::int64 position, int count)
{
    // Never past the recording's end: what lies beyond is silence, never a read.
    auto available = static_cast<int> (juce::jlimit (static_cast<juce::int64> (0), static_cast<juce::int64> (count),
                                                     lengthInSamples - position));

    if (inputDataStart < 0)
    {
        const auto wanted = available;
        available = available > 0 ? readDecoded (block, position, available) : 0;

        if (available < 0)
            return false;

        if (available < wanted)
            lengthInSamples = position + available;
    }
    else if (available > 0)
    {
        // The samples straight from the file, in one read per block.
        const auto bytesPerSample = dynamic_cast<const WavFileReader&> (*reader).getBytesPerSample();
        const auto frameBytes = numChannels * bytesPerSample;
        const auto wanted = available * frameBytes;

        // A file that shrank meanwhile or cannot be read fails the render.
        if (! reader->input->setPosition (inputDataStart + position * frameBytes) || reader->input->read (raw.get(), wanted) != wanted)
            return false;

        PcmDecoder::toFloats (PcmDecoder::encodingFor (false, bytesPerSample), raw.get(), numChannels,
                              block.getArrayOfWritePointers(), available);
    }

    for (int c = 0; c < numChannels; ++c)
        block.clear (c, available, count - available);

    return true;
}

bool FileRenderer::writeBlock (const juce::AudioBuffer<float>& block, int* const* integerChannels, int offset, int count)
{
    if (pcmWriter != nullptr)
    {
        const float* channels[2] = {};

        for (int c = 0; c < numChannels; ++c)
            channels[c] = block.getReadPointer (c, offset);

        return pcmWriter->writeFloats (channels, count);
    }

    if (integerChannels[0] == nullptr)
        return writer->writeFromAudioSampleBuffer (block, offset, count);

    const int* converted[3] = {};

    for (int c = 0; c < numChannels; ++c)
    {
        PcmWavWriter::toFullScaleInts (block.getReadPointer (c, offset), integerChannels[c], count);
        converted[c] = integerChannels[c];
    }

    return writer->write (converted, count);
}

namespace
{
// Reading, processing and writing overlap: while this thread processes a block, the reader
// fills the ones after it and the writer writes the ones before it, a batch at a time. A
// processor that renders in stages runs them on threads of their own besides this one, each of
// which holds up to two batches, so its ring is longer.
constexpr int slotCount = 32, stagedSlotCount = 64, batchBlocks = 8;

// Threads that process, this one included: one per stage, as far as there are cores beside the
// reader's and the writer's, and as many as the ring keeps in whole batches beside the reader's
// and the writer's.
int processingThreadsFor (int stages)
{
    const auto cores = static_cast<int> (std::thread::hardware_concurrency());
    const auto spare = cores > 2 ? cores - 2 : 1;
    return std::min ({ stages, spare, stagedSlotCount / batchBlocks - 2 });
}
} // namespace

// What one render works in. While the pipeline runs, only the reader's thread touches the
// readers, `raw` and the input's length, and only the writer's the writer and `integers`; the
// pipeline hands each slot from one thread to the next, through the processor's stages.
struct FileRenderer::Render
{
    // A block as read: its samples, its length, and the render's whole length as known after it.
    struct Slot
    {
        juce::AudioBuffer<float> input, sidechain;
        int length = 0;
        juce::int64 total = 0;
    };

    Render (const FileRenderer& renderer, StagedRendering* stagedProcessor, int numStages, int numThreads,
            int numSlots, juce::int64 latencyIn, bool integerOutput)
        : staged (stagedProcessor), stages (numStages), threads (numThreads), slots ((size_t) numSlots),
          raw (renderer.inputDataStart >= 0 ? static_cast<size_t> (renderer.numChannels * 4 * renderer.blockSize + 4) : 0),
          integers (integerOutput ? static_cast<size_t> (renderer.numChannels * renderer.blockSize) : 0),
          writeback (renderer.tempFile->getFile()),
          latency (latencyIn)
    {
        for (auto& slot : slots)
        {
            slot.input.setSize (renderer.numChannels, renderer.blockSize);
            slot.sidechain.setSize (std::max (renderer.sidechainChannels, 1), renderer.blockSize);
        }

        // Other integer formats are converted here and handed over a whole block at a time.
        for (int c = 0; c < renderer.numChannels && integerOutput; ++c)
            integerChannels[c] = integers.get() + c * renderer.blockSize;
    }

    // The processor's stages when it renders in them, else none and its processBlock; and the
    // threads that process, each taking the next run of stages, the last one the caller.
    StagedRendering* const staged;
    const int stages, threads;

    int firstStageOf (int thread) const noexcept { return thread * stages / threads; }

    std::vector<Slot> slots;
    juce::MidiBuffer midi;
    juce::HeapBlock<unsigned char> raw;
    juce::HeapBlock<int> integers;
    int* integerChannels[2] = {};
    EarlyWriteback writeback;
    const juce::int64 latency;
    Error readError = ok;
    juce::int64 dataEnd = -1; // where a damaged input's audio ended, when that failed the read, and why
    RecordingReader::DataEndCause dataEndCause = RecordingReader::DataEndCause::damaged;
    bool lastRead = false;
};

RenderResult FileRenderer::process (std::function<bool (double)> progressCallback)
{
    if (processor == nullptr || reader == nullptr || writer == nullptr || tempFile == nullptr)
        return { writeFailed, "process() needs a successful open() first" };

    const auto outputPath = tempFile->getTargetFile().getFullPathName();
    const auto latency = static_cast<juce::int64> (latencySamples);

    // The input's length can only shrink while it is read (a decoder that ends early), so the
    // blocks of the length known now are the most there can be.
    const auto maximumBlocks = (lengthInSamples + latency + blockSize - 1) / blockSize;

    // A processor that renders in stages is asked once per render, for the ring it will have.
    auto* staged = dynamic_cast<StagedRendering*> (processor);
    auto stages = staged != nullptr ? staged->prepareStages (stagedSlotCount) : 0;

    if (stages < 2)
    {
        staged = nullptr;
        stages = 0;
    }

    const auto threads = staged != nullptr ? processingThreadsFor (stages) : 1;
    const auto slots = staged != nullptr ? stagedSlotCount : slotCount;
    Render render (*this, staged, stages, threads, slots, latency, ! writer->isFloatingPoint() && pcmWriter == nullptr);

    // The processing threads but this one sit between the reader and this thread.
    RenderPipeline pipeline (slots, batchBlocks, maximumBlocks,
                             [this, &render] (int slot, juce::int64 block) { return readBlock (render, slot, block); },
                             [this, &render] (int slot, juce::int64 block) { return writeRenderedBlock (render, slot, block); },
                             threads - 1,
                             [this, &render] (int thread, int slot, juce::int64) { processSlot (render, slot, thread); });

    const auto rendered = processBlocks (render, pipeline, maximumBlocks, progressCallback);

    // The threads end before anything they use goes.
    pipeline.stop();

    if (rendered.code != ok)
        return fail (rendered.code, rendered.message);

    if (! finishWriting())
        return fail (writeFailed, "failed while writing: " + outputPath);

    if (! moveIntoPlace())
        return fail (writeFailed, "could not move the result into place: " + outputPath);

    tempFile.reset();
    tempClaim.reset();
    return { ok, {} };
}

bool FileRenderer::readBlock (Render& render, int index, juce::int64 block)
{
    auto& slot = render.slots[(size_t) index];

    // Past the render's last block there is nothing to read, and nothing to process or write.
    if (render.lastRead)
    {
        slot.length = 0;
        return true;
    }

    const auto position = block * blockSize;
    auto total = lengthInSamples + render.latency;
    auto n = static_cast<int> (std::min (static_cast<juce::int64> (blockSize), total - position));

    if (! readInput (slot.input, render.raw, position, n))
    {
        render.readError = inputUnreadable;
        render.dataEnd = RecordingReader::dataEndOf (*reader);
        render.dataEndCause = RecordingReader::dataEndCauseOf (*reader);
        return false;
    }

    // The input ended sooner than its reader said: the output ends with it.
    if (lengthInSamples <= 0)
    {
        render.readError = inputUnreadable;
        return false;
    }

    total = lengthInSamples + render.latency;
    n = static_cast<int> (std::min (static_cast<juce::int64> (n), total - position));

    if (sidechainReader != nullptr)
    {
        slot.sidechain.clear (0, n);
        const auto m = static_cast<int> (juce::jlimit (static_cast<juce::int64> (0), static_cast<juce::int64> (n),
                                                       lengthInSamples - position));

        if (m > 0 && ! sidechainReader->read (slot.sidechain.getArrayOfWritePointers(), sidechainChannels, position, m))
        {
            render.readError = sidechainUnreadable;
            return false;
        }
    }

    slot.length = n;
    slot.total = total;
    render.lastRead = position + n >= total;
    return true;
}

bool FileRenderer::writeRenderedBlock (Render& render, int index, juce::int64 block)
{
    const auto& slot = render.slots[(size_t) index];
    const auto position = block * blockSize;
    const auto end = position + slot.length;
    const auto start = std::max (position, render.latency);

    if (start < end && ! writeBlock (slot.input, render.integerChannels, static_cast<int> (start - position), static_cast<int> (end - start)))
        return false;

    render.writeback.written (tempStream->getPosition());
    return true;
}

void FileRenderer::processSlot (Render& render, int index, int thread)
{
    auto& slot = render.slots[(size_t) index];

    if (slot.length <= 0)
        return;

    // The block as the processor takes it, without a copy: the main channels, then the sidechain's.
    float* channels[4] = {};

    for (int c = 0; c < numChannels; ++c)
        channels[c] = slot.input.getWritePointer (c);

    for (int c = 0; c < sidechainChannels; ++c)
        channels[numChannels + c] = slot.sidechain.getWritePointer (c);

    juce::AudioBuffer<float> view (channels, numChannels + sidechainChannels, slot.length);

    if (render.staged == nullptr)
    {
        processor->processBlock (view, render.midi);
        return;
    }

    for (auto stage = render.firstStageOf (thread); stage < render.firstStageOf (thread + 1); ++stage)
        render.staged->processStage (stage, index, view);
}

RenderResult FileRenderer::processBlocks (Render& render, RenderPipeline& pipeline, juce::int64 maximumBlocks,
                                          const std::function<bool (double)>& progressCallback)
{
    const auto outputPath = tempFile->getTargetFile().getFullPathName();
    juce::int64 handedOver = 0;

    for (juce::int64 block = 0; block < maximumBlocks; ++block)
    {
        const auto position = block * blockSize;

        if (! pipeline.waitUntilReady (block))
        {
            // As if each block were read only after the one before it was written: a failed
            // write before this block is the error.
            if (! pipeline.waitUntilWritten (block))
                return { writeFailed, "failed while writing: " + outputPath };

            if (render.readError == inputUnreadable && render.dataEnd >= 0)
                return { inputUnreadable, damagedInputText (render.dataEnd, render.dataEndCause, inputPath) };

            return { render.readError, render.readError == sidechainUnreadable
                                           ? "reading the sidechain failed at sample " + positionText (position)
                                           : "reading the input failed at sample " + positionText (position) };
        }

        const auto index = pipeline.slotOf (block);
        const auto n = render.slots[(size_t) index].length;
        const auto total = render.slots[(size_t) index].total;

        processSlot (render, index, render.threads - 1);
        pipeline.handOver (block);
        handedOver = block + 1;

        // Progress counts the blocks rendered, a batch ahead of the writes at most; it never
        // passes a write known to have failed.
        if (pipeline.hasWriteFailed())
            return { writeFailed, "failed while writing: " + outputPath };

        const auto end = position + n;

        if (progressCallback && ! progressCallback (static_cast<double> (end) / static_cast<double> (total)))
            return { cancelled, "cancelled" };

        if (end >= total)
            break;
    }

    if (! pipeline.waitUntilWritten (handedOver))
        return { writeFailed, "failed while writing: " + outputPath };

    return { ok, {} };
}

bool FileRenderer::moveIntoPlace()
{
    // One rename, which replaces a file whole or fails and leaves it; and only where a file may go.
    const auto& target = tempFile->getTargetFile();

    return isReplaceable (target)
        && ::rename (tempFile->getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
}
