/*
 * Decodes Ogg Vorbis through libvorbisfile, whose I/O callbacks read a juce::InputStream handed to
 * the reader. create() opens and checks the stream, takes the format from the first link and
 * places the data's end at the first link in another format. readSamples() seeks only when the
 * requested position differs from where decoding stopped, copies decoded floats straight into the
 * destination, and ends the data where the decoder stops or meets a format change not placed at
 * the open.
 */
#include "OggFileReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

OggFileReader::OggFileReader (juce::InputStream* stream)
    : RecordingReader (stream, "Ogg-Vorbis file")
{
    // With floating-point data the int destination pointers carry float samples, which is why
    // readSamples copies the decoder's floats in with memcpy.
    usesFloatingPointData = true;
    bitsPerSample = 16;
}

OggFileReader::~OggFileReader()
{
    if (opened)
        ov_clear (&file);
}

std::unique_ptr<OggFileReader> OggFileReader::create (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return nullptr;

    std::unique_ptr<OggFileReader> reader (new OggFileReader (stream.release()));
    const ov_callbacks callbacks { readCallback, seekCallback, nullptr, tellCallback };

    if (ov_open_callbacks (reader->input, &reader->file, nullptr, 0, callbacks) != 0)
        return nullptr;

    reader->opened = true;
    const auto* info = ov_info (&reader->file, 0);
    // An argument of -1 sums every link's samples; the end placed below may cut this short.
    const auto total = ov_pcm_total (&reader->file, -1);

    // opened is already set, so a rejected stream is still cleared when the reader goes.
    if (info == nullptr || info->channels <= 0 || info->rate <= 0 || total <= 0)
        return nullptr;

    reader->numChannels = static_cast<unsigned int> (info->channels);
    reader->sampleRate = static_cast<double> (info->rate);
    reader->lengthInSamples = total;
    reader->endDataAtFormatChange();
    return reader;
}

void OggFileReader::endDataAtFormatChange() noexcept
{
    juce::int64 linkStart = 0;

    // Link starts add up: with links of 1000 and 500 frames, a change in the third link ends the
    // data at 1500.
    for (int link = 0; link < ov_streams (&file); ++link)
    {
        if (const auto change = changeIn (link))
        {
            markDataEnd (linkStart, *change);
            return;
        }

        const auto frames = ov_pcm_total (&file, link);

        if (frames < 0)
            return;

        linkStart += frames;
    }
}

std::optional<RecordingReader::DataEndCause> OggFileReader::changeIn (int link) noexcept
{
    const auto* info = ov_info (&file, link);

    // A link whose headers could not be read is damage, not another format.
    if (info == nullptr || info->channels <= 0 || info->rate <= 0)
        return DataEndCause::damaged;

    if (info->channels != static_cast<int> (numChannels))
        return DataEndCause::channelCountChanges;

    // Rates compare exactly: sampleRate came from the first link's integer rate, so any other rate
    // differs.
    if (static_cast<double> (info->rate) != sampleRate)
        return DataEndCause::sampleRateChanges;

    return std::nullopt;
}

bool OggFileReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                 juce::int64 startSampleInFile, int numSamples)
{
    if (reachesPastKnownEnd (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples))
        return false;

    // Sequential reads skip the seek; a failed seek forgets the position so the next read seeks
    // again.
    if (startSampleInFile != decodePosition)
    {
        if (ov_pcm_seek (&file, startSampleInFile) != 0)
        {
            decodePosition = -1;
            return failRead (destChannels, numDestChannels, startOffsetInDestBuffer, numSamples);
        }

        decodePosition = startSampleInFile;
    }

    clearChannels (destChannels, static_cast<int> (numChannels), numDestChannels, startOffsetInDestBuffer, numSamples);

    for (int done = 0; done < numSamples;)
    {
        float** pcm = nullptr;
        int link = 0;
        const auto got = ov_read_float (&file, &pcm, numSamples - done, &link);

        // The end of the stream, or a hole in it: the data ends here.
        if (got <= 0)
            return endDataAt (decodePosition, destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);

        // A link in another format that the lengths at the open did not place (its samples hold
        // only the channels it has): the data ends where it starts.
        if (const auto change = changeIn (link))
        {
            const auto end = decodePosition;
            markDataEnd (end, *change);
            decodePosition = -1;
            return endDataAt (end, destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
        }

        for (int c = 0; c < std::min (numDestChannels, static_cast<int> (numChannels)); ++c)
            if (destChannels[c] != nullptr)
                std::memcpy (destChannels[c] + startOffsetInDestBuffer + done, pcm[c], (size_t) got * sizeof (float));

        done += static_cast<int> (got);
        decodePosition += got;
    }

    return true;
}

size_t OggFileReader::readCallback (void* buffer, size_t size, size_t count, void* stream)
{
    // The byte count is capped at 2^30 to fit the stream's int argument, and the bytes read go
    // back as whole items of size bytes, 0 on end or error.
    const auto got = static_cast<juce::InputStream*> (stream)->read (buffer, static_cast<int> (std::min<size_t> (size * count, 1 << 30)));
    return got > 0 ? static_cast<size_t> (got) / size : 0;
}

int OggFileReader::seekCallback (void* stream, ogg_int64_t offset, int whence)
{
    auto* in = static_cast<juce::InputStream*> (stream);

    // Relative seeks become absolute: offset -100 with SEEK_END on a 5000-byte stream goes to
    // 4900.
    if (whence == SEEK_CUR)
        offset += in->getPosition();
    else if (whence == SEEK_END)
        offset += in->getTotalLength();

    return in->setPosition (offset) ? 0 : -1;
}

long OggFileReader::tellCallback (void* stream)
{
    return static_cast<long> (static_cast<juce::InputStream*> (stream)->getPosition());
}
