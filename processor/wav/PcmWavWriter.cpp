#include "PcmWavWriter.h"

#include "WavHeader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
 #include <emmintrin.h>
 #define GAINSTEER_WRITER_SSE2 1
#endif

namespace
{
// Samples converted per pass: small enough to stay in the first-level cache.
constexpr int kPiece = 1024;

// Full-scale integers to the file's little-endian bytes, interleaved, as the framework narrows
// them: the top bits kept, and 8 bits unsigned. A 24-bit sample goes out as a four-byte word
// whose last byte the next sample overwrites, so the output needs one spare byte.
template <int width, int channels>
void packSamples (const int* const* samples, int numSamples, char* out) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            const auto value = samples[c][i];

            if constexpr (width == 3)
            {
                const auto word = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (value >> 8));
                std::memcpy (out, &word, 4);
            }
            else if constexpr (width == 2)
            {
                const auto word = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint16> (value >> 16));
                std::memcpy (out, &word, 2);
            }
            else
            {
                *out = static_cast<char> (static_cast<juce::uint8> (128 + (value >> 24)));
            }

            out += width;
        }
    }
}
} // namespace

PcmWavWriter::PcmWavWriter (juce::OutputStream* destination, double rate, unsigned int channels, int bits)
    : juce::AudioFormatWriter (destination, "WAV file", rate, channels, static_cast<unsigned int> (bits))
{
    integers.resize (static_cast<size_t> (kPiece) * channels);
    headerPosition = output->getPosition();
    writeHeader();
}

PcmWavWriter::~PcmWavWriter()
{
    writeHeader();
}

bool PcmWavWriter::canWrite (int bits, unsigned int channels, juce::int64 lengthInSamples) noexcept
{
    return (bits == 8 || bits == 16 || bits == 24) && channels > 0 && channels <= 2 && lengthInSamples >= 0;
}

// Exactly the framework writers' conversion: clipped at -1 and 1, otherwise the scaled value
// rounded through its magic-number addition, whose low word is the result.
void PcmWavWriter::toFullScaleInts (const float* source, int* destination, int numSamples) noexcept
{
    int i = 0;

#if GAINSTEER_WRITER_SSE2
    const auto scale = _mm_set1_pd (static_cast<double> (std::numeric_limits<int>::max()));
    const auto magic = _mm_set1_pd (6755399441055744.0);
    const auto minusOne = _mm_set1_pd (-1.0);
    const auto one = _mm_set1_pd (1.0);
    const auto lowest = _mm_set1_epi32 (std::numeric_limits<int>::min());
    const auto highest = _mm_set1_epi32 (std::numeric_limits<int>::max());

    for (; i + 4 <= numSamples; i += 4)
    {
        const auto x = _mm_loadu_ps (source + i);
        const auto a = _mm_cvtps_pd (x);
        const auto b = _mm_cvtps_pd (_mm_movehl_ps (x, x));
        const auto ra = _mm_castpd_si128 (_mm_add_pd (_mm_mul_pd (scale, a), magic));
        const auto rb = _mm_castpd_si128 (_mm_add_pd (_mm_mul_pd (scale, b), magic));
        // The low word of each double, four in a row.
        auto rounded = _mm_unpacklo_epi64 (_mm_shuffle_epi32 (ra, _MM_SHUFFLE (3, 1, 2, 0)),
                                           _mm_shuffle_epi32 (rb, _MM_SHUFFLE (3, 1, 2, 0)));
        const auto low = _mm_castps_si128 (_mm_shuffle_ps (_mm_castpd_ps (_mm_cmple_pd (a, minusOne)),
                                                           _mm_castpd_ps (_mm_cmple_pd (b, minusOne)), _MM_SHUFFLE (2, 0, 2, 0)));
        const auto high = _mm_castps_si128 (_mm_shuffle_ps (_mm_castpd_ps (_mm_cmpge_pd (a, one)),
                                                            _mm_castpd_ps (_mm_cmpge_pd (b, one)), _MM_SHUFFLE (2, 0, 2, 0)));
        rounded = _mm_or_si128 (_mm_andnot_si128 (low, rounded), _mm_and_si128 (low, lowest));
        rounded = _mm_or_si128 (_mm_andnot_si128 (high, rounded), _mm_and_si128 (high, highest));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (destination + i), rounded);
    }
#endif

    for (; i < numSamples; ++i)
    {
        const double sample = source[i];

        if (sample <= -1.0)
            destination[i] = std::numeric_limits<int>::min();
        else if (sample >= 1.0)
            destination[i] = std::numeric_limits<int>::max();
        else
            destination[i] = juce::roundToInt (std::numeric_limits<int>::max() * sample);
    }
}

void PcmWavWriter::packFrames (const int* const* samples, int numSamples, char* out) const noexcept
{
    const auto width = static_cast<int> (bitsPerSample) / 8;
    const auto stereo = numChannels == 2;

    if (width == 3)
        stereo ? packSamples<3, 2> (samples, numSamples, out) : packSamples<3, 1> (samples, numSamples, out);
    else if (width == 2)
        stereo ? packSamples<2, 2> (samples, numSamples, out) : packSamples<2, 1> (samples, numSamples, out);
    else
        stereo ? packSamples<1, 2> (samples, numSamples, out) : packSamples<1, 1> (samples, numSamples, out);
}

bool PcmWavWriter::writeBytes (size_t count)
{
    if (! output->write (bytes.data(), count))
    {
        writeHeader();
        writeFailed = true;
        return false;
    }

    dataBytes += count;
    return true;
}

char* PcmWavWriter::bytesFor (int numSamples)
{
    // Grows once, to the size of the blocks the caller hands over; each call is one write.
    const auto needed = static_cast<size_t> (numSamples) * numChannels * (bitsPerSample / 8) + 3;

    if (bytes.size() < needed)
        bytes.resize (needed);

    return bytes.data();
}

template <typename PieceSource>
bool PcmWavWriter::writePieces (int numSamples, PieceSource&& integersOf)
{
    if (writeFailed)
        return false;

    if (numSamples <= 0)
        return true;

    auto* out = bytesFor (numSamples);
    const auto frameBytes = static_cast<int> (numChannels * (bitsPerSample / 8));

    // A piece at a time, so the integers stay in the first-level cache.
    for (int done = 0; done < numSamples;)
    {
        const auto n = std::min (kPiece, numSamples - done);
        const int* piece[2] = {};

        for (unsigned int c = 0; c < numChannels && c < 2; ++c)
            piece[c] = integersOf (c, done, n);

        packFrames (piece, n, out + done * frameBytes);
        done += n;
    }

    return writeBytes (static_cast<size_t> (numSamples * frameBytes));
}

bool PcmWavWriter::write (const int** samples, int numSamples)
{
    return writePieces (numSamples, [samples] (unsigned int c, int done, int) { return samples[c] + done; });
}

bool PcmWavWriter::writeFloats (const float* const* channels, int numSamples)
{
    return writePieces (numSamples, [this, channels] (unsigned int c, int done, int n)
    {
        auto* converted = integers.data() + c * kPiece;
        toFullScaleInts (channels[c] + done, converted, n);
        return static_cast<const int*> (converted);
    });
}

bool PcmWavWriter::flush()
{
    const auto end = output->getPosition();
    writeHeader();

    if (! output->setPosition (end))
        return false;

    output->flush();
    return true;
}

bool PcmWavWriter::writeHeader()
{
    // An odd amount of data is padded to an even length, as a RIFF chunk must be.
    if ((dataBytes & 1) != 0)
        output->writeByte (0);

    if (output->getPosition() != headerPosition && ! output->setPosition (headerPosition))
        return false;

    const auto header = headerFor (sampleRate, numChannels, static_cast<int> (bitsPerSample), dataBytes);
    return output->write (header.getData(), header.getSize());
}

juce::MemoryBlock PcmWavWriter::headerFor (double rate, unsigned int channels, int bits, juce::uint64 dataBytes)
{
    // The framework's layout, whose 64-bit form takes the same room, so either can be written
    // once the data is known.
    constexpr auto layout = WavHeader::Layout::reserved;
    return WavHeader::build (layout, WavHeader::needsRf64 (layout, dataBytes), { rate, channels, bits }, dataBytes);
}
