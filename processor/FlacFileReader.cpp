/*
 * Decodes FLAC through libFLAC's stream decoder for the framework's reader interface, and keeps
 * only the most recently decoded frame in memory. create opens the decoder over the stream, with
 * static callbacks that receive this reader as client data. It reads the header, counts the
 * samples when the header gives no length, and decodes the first frame. readSamples copies from
 * the kept frame, decodes the next frame when a read runs straight on, and asks the decoder to
 * seek otherwise. A damaged or out-of-sequence frame sets decodeError, which ends the data at the
 * last good frame instead of failing the whole read.
 */
#include "FlacFileReader.h"

#include <algorithm>
#include <cstring>

FlacFileReader::FlacFileReader (juce::InputStream* stream)
    : RecordingReader (stream, "FLAC file")
{
}

FlacFileReader::~FlacFileReader()
{
    if (decoder != nullptr)
        FLAC__stream_decoder_delete (decoder);
}

std::unique_ptr<FlacFileReader> FlacFileReader::create (std::unique_ptr<juce::InputStream> stream)
{
    // A null stream gives no reader, before any decoder exists.
    if (stream == nullptr)
        return nullptr;

    std::unique_ptr<FlacFileReader> reader (new FlacFileReader (stream.release()));
    // Each null return below destroys the reader, and its destructor deletes this decoder.
    reader->decoder = FLAC__stream_decoder_new();

    // Reading the metadata runs metadataCallback, which fills in the rate, channels, depth and
    // length. A header giving no channels or no positive rate is refused.
    if (reader->decoder == nullptr
        || FLAC__stream_decoder_init_stream (reader->decoder, readCallback, seekCallback, tellCallback, lengthCallback,
                                             eofCallback, writeCallback, metadataCallback, errorCallback, reader.get())
               != FLAC__STREAM_DECODER_INIT_STATUS_OK
        || ! FLAC__stream_decoder_process_until_end_of_metadata (reader->decoder)
        || reader->numChannels == 0 || ! (reader->sampleRate > 0.0))
        return nullptr;

    // A stream that leaves its length out is counted, as the framework does.
    if (reader->lengthInSamples == 0)
        reader->lengthInSamples = reader->scanLength();

    // A stream without a single frame holds nothing to read.
    if (reader->lengthInSamples <= 0 || ! reader->decodeNextFrame())
        return nullptr;

    return reader;
}

juce::int64 FlacFileReader::scanLength()
{
    // While scanning is set, writeCallback only adds each frame's block size, so one pass counts
    // the samples without copying any. For example, three frames of 4096 and a last one of 1000
    // give 13288.
    scanning = true;
    scanned = 0;
    // The result is not checked: a pass stopped by an error keeps the count of the frames seen so
    // far.
    FLAC__stream_decoder_process_until_end_of_stream (decoder);
    scanning = false;

    // Reset rewinds the decoder to the start of the stream. Reading the metadata again runs
    // metadataCallback, which sets lengthInSamples back to the header's 0. create assigns the
    // returned count only after this, so the count sticks. If either call fails, the length is 0
    // and create refuses the stream.
    if (! FLAC__stream_decoder_reset (decoder) || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder))
        return 0;

    return scanned;
}

bool FlacFileReader::decodeNextFrame()
{
    // A frame, or the end: what the decoder cannot decode ends the data, as the end of the file does.
    frameStart += frameLength;
    // frameStart now sits at the end of the kept frame, which is where writeCallback expects the
    // next frame's sample number. For example, a frame at 4096 holding 4096 samples makes the next
    // one expected at 8192.
    frameLength = 0;

    // process_single can return without a frame, for example on metadata or on a frame
    // writeCallback refused, so the step repeats until a frame lands or an error is flagged.
    while (frameLength == 0 && ! decodeError)
    {
        const auto state = FLAC__stream_decoder_get_state (decoder);

        // End of stream, an aborted read or a failed seek all end the data here.
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED
            || state == FLAC__STREAM_DECODER_SEEK_ERROR || ! FLAC__stream_decoder_process_single (decoder))
            return false;
    }

    // A frame followed by an error in the same step still counts as the end.
    return frameLength > 0 && ! decodeError;
}

bool FlacFileReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples)
{
    // This framework helper zeroes the part of the request past lengthInSamples and shortens
    // numSamples to what lies within it, so the loop never reads past the declared length.
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);
    clearChannels (destChannels, static_cast<int> (numChannels), numDestChannels, startOffsetInDestBuffer, numSamples);

    const auto end = startSampleInFile + numSamples;

    for (auto position = startSampleInFile; position < end;)
    {
        const auto frameEnd = frameStart + frameLength;

        // For example, with a frame at 0 holding 4096 samples and a read of 1000 from 4000, 96
        // samples are copied here. Position then equals frameEnd, and the next frame supplies the
        // other 904.
        if (position >= frameStart && position < frameEnd)
        {
            const auto count = static_cast<int> (std::min (end, frameEnd) - position);
            copyFromFrame (position, count, destChannels, numDestChannels,
                           startOffsetInDestBuffer + static_cast<int> (position - startSampleInFile));
            position += count;
            continue;
        }

        // A position at or past a known dataEnd goes to endDataAt without decoding anything.
        if (dataEnd >= 0 && position >= dataEnd)
            return endDataAt (dataEnd, destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);

        // A read that runs straight on past the kept frame decodes the next frame instead of
        // seeking, which is the cheap path for sequential playback. After an error, the read seeks
        // instead.
        if (position == frameEnd && ! decodeError)
        {
            // On failure, decodeNextFrame has already moved frameStart to the old frame's end,
            // which is where the data stops.
            if (! decodeNextFrame())
                return endDataAt (frameStart, destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);

            continue;
        }

        // Elsewhere: the decoder finds the frame and hands it over from the sample asked for.
        if (! seekDecoderTo (position))
            return failRead (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
    }

    return true;
}

void FlacFileReader::copyFromFrame (juce::int64 position, int count, int* const* destChannels, int numDestChannels,
                                    int destOffset) const noexcept
{
    // The offset lies inside the frame, because the caller passes only positions within
    // [frameStart, frameStart + frameLength).
    const auto from = static_cast<size_t> (position - frameStart);

    // Channels beyond those the frame holds, and null destinations, are not touched here.
    for (int c = 0; c < std::min (numDestChannels, static_cast<int> (frame.size())); ++c)
        if (destChannels[c] != nullptr)
            std::memcpy (destChannels[c] + destOffset, frame[(size_t) c].data() + from, (size_t) count * sizeof (int));
}

bool FlacFileReader::seekDecoderTo (juce::int64 position)
{
    // frameStart is set to the target first, so writeCallback accepts the frame the seek delivers,
    // which starts at that sample.
    frameStart = position;
    frameLength = 0;

    // A decoder left in SEEK_ERROR takes no further seek until it is flushed.
    if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_SEEK_ERROR)
        FLAC__stream_decoder_flush (decoder);

    decodeError = false;

    // A successful call is not enough: frameLength stays 0 when writeCallback refused the frame
    // the seek delivered.
    if (! FLAC__stream_decoder_seek_absolute (decoder, static_cast<FLAC__uint64> (position)) || frameLength == 0)
    {
        FLAC__stream_decoder_flush (decoder);
        frameLength = 0;
        // With frameStart at -1, no non-negative position falls inside the kept range or at its
        // end, so the next read seeks again instead of decoding on from a stale frame.
        frameStart = -1;
        return false;
    }

    // What the search stumbled over on its way is no damage of the data found.
    decodeError = false;
    return true;
}

FLAC__StreamDecoderReadStatus FlacFileReader::readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* self)
{
    auto* in = static_cast<FlacFileReader*> (self)->input;
    // InputStream::read takes an int count, so each request is capped at 2^30 bytes; libFLAC
    // accepts a shorter read.
    const auto got = in->read (buffer, static_cast<int> (std::min<size_t> (*bytes, 1 << 30)));

    if (got < 0)
    {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }

    *bytes = static_cast<size_t> (got);
    // Zero bytes is reported as end of stream, which becomes the END_OF_STREAM state that
    // decodeNextFrame stops at.
    return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus FlacFileReader::seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* self)
{
    return static_cast<FlacFileReader*> (self)->input->setPosition (static_cast<juce::int64> (offset))
               ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
               : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus FlacFileReader::tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* self)
{
    *offset = static_cast<FLAC__uint64> (static_cast<FlacFileReader*> (self)->input->getPosition());
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacFileReader::lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* self)
{
    *length = static_cast<FLAC__uint64> (static_cast<FlacFileReader*> (self)->input->getTotalLength());
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacFileReader::eofCallback (const FLAC__StreamDecoder*, void* self)
{
    return static_cast<FlacFileReader*> (self)->input->isExhausted();
}

FLAC__StreamDecoderWriteStatus FlacFileReader::writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* decoded,
                                                              const FLAC__int32* const buffer[], void* self)
{
    auto& reader = *static_cast<FlacFileReader*> (self);
    const auto length = static_cast<int> (decoded->header.blocksize);

    if (reader.scanning)
    {
        reader.scanned += length;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // A frame that does not follow the one before (the decoder lost one) leaves a gap: the data ends
    // before it. So does one whose channels or depth are not the stream's (a damaged header), whose
    // samples would not fit the frame kept.
    if ((decoded->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
         && static_cast<juce::int64> (decoded->header.number.sample_number) != reader.frameStart)
        || decoded->header.channels != reader.numChannels || decoded->header.bits_per_sample != reader.bitsPerSample)
    {
        // The error is flagged rather than aborting, so the decoder stays usable for a later seek;
        // decodeNextFrame reads the flag as the end of the data.
        reader.decodeError = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    const auto channels = static_cast<int> (reader.numChannels);
    // For example, at 24 bits the shift is 8, so a sample of 1 becomes 256, left-justified in 32
    // bits. The cast to unsigned shifts negative samples without undefined behaviour.
    const auto shift = 32 - static_cast<int> (reader.bitsPerSample);

    // The outer vector is rebuilt only when the channel count differs, as on the first frame.
    if (reader.frame.size() != (size_t) channels)
        reader.frame.assign ((size_t) channels, {});

    for (int c = 0; c < channels; ++c)
    {
        auto& out = reader.frame[(size_t) c];
        // The per-channel vectors only grow, so a shorter last frame reuses them; frameLength, not
        // their size, bounds what is copied.
        out.resize ((size_t) std::max<int> (length, (int) out.size()));

        for (int i = 0; i < length; ++i)
            out[(size_t) i] = static_cast<int> (static_cast<juce::uint32> (buffer[c][i]) << shift);
    }

    reader.frameLength = length;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacFileReader::metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* self)
{
    // Only STREAMINFO carries the format; other metadata blocks are ignored.
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;

    auto& reader = *static_cast<FlacFileReader*> (self);
    const auto& info = metadata->data.stream_info;
    reader.sampleRate = info.sample_rate;
    reader.numChannels = info.channels;
    reader.bitsPerSample = info.bits_per_sample;
    // A total_samples of 0 means the header gives no length, which create then counts.
    reader.lengthInSamples = static_cast<juce::int64> (info.total_samples);
}

void FlacFileReader::errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* self)
{
    // Any error the decoder reports, including lost sync, counts as damage: decodeNextFrame stops
    // at it, and seekDecoderTo clears it.
    static_cast<FlacFileReader*> (self)->decodeError = true;
}
