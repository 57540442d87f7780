// Replaces the global allocation functions of this test program to prove that the engine's
// per-block calls never allocate.

#include "EngineRunner.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Only allocations made while this is set are counted, so gtest's bookkeeping and the setup of
// signals and engine stay out of the total.
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };

// Both throwing forms of new go through here. A request for 0 bytes asks malloc for 1, so each new
// still returns its own non-null pointer, and a failed malloc throws bad_alloc as throwing new
// must.
void* allocate (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms allocate the same way but are left out of the count and return null instead of
// throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return std::malloc (size == 0 ? 1 : size); }
// Every delete form frees with free, which matches the malloc behind each new above.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

TEST (Allocation, SetParametersAndProcessNeverAllocate)
{
    const double rate = 48000.0;
    const std::size_t block = 512, length = 2 * 48000;
    const auto left = testsignals::speechLike (rate, length, 1, 1.5);
    const auto right = testsignals::speechLike (rate, length, 2, 1.5);
    const auto side = testsignals::pinkNoise (0.3, length, 3);

    RiderEngine engine;
    RiderSettings s;
    engine.setParameters (s);
    engine.prepare (rate, block, 2);
    auto l = left, r = right;

    // Counting starts only after setParameters and prepare, which may allocate. From here on,
    // every setParameters, startLearning and process call is measured.
    counting = true;
    // With 96000 samples and blocks of 512 this makes 187 whole blocks, k from 0 to 186; the last
    // 256 samples are never processed.
    for (std::size_t pos = 0, k = 0; pos + block <= length; pos += block, ++k)
    {
        // Every switch and amount changes along the way, so every path runs.
        s.bloom = static_cast<float> ((k * 7) % 101);
        s.grid = static_cast<float> ((k * 13) % 101);
        s.kWeighting = k % 5 != 0;
        s.readMode = k % 11 == 0;
        // The strides differ, so the switches flip on different blocks: bypass is on at k = 0, 17,
        // 34 and read mode at k = 0, 11, 22, and the combinations keep changing.
        s.bypass = k % 17 == 0;
        s.limiter = k % 3 != 0;
        s.lookaheadMs = static_cast<float> (k % 101);
        s.sidechainActive = k % 2 == 0;
        s.musicSensitivity = 0.5f;
        engine.setParameters (s);

        // Learning starts partway through, so its start and the learning blocks that follow are
        // both counted.
        if (k == 10)
            engine.startLearning (6.0);

        float* main[] = { l.data() + pos, r.data() + pos };
        float* sidechain[] = { const_cast<float*> (side.data() + pos) };
        // When sidechainActive is off, the sidechain goes in with a count of 0, so the path
        // without a sidechain runs too.
        engine.process ({ main, 2 }, { sidechain, s.sidechainActive ? 1u : 0u }, block);
        // An empty call, with no samples and no sidechain, is measured as well.
        engine.process ({ main, 2 }, {}, 0);
    }
    counting = false;

    EXPECT_EQ (allocations.load(), 0);

    // The counter itself works.
    counting = true;
    // A vector of 10 ints must go through operator new at least once, which shows the replacement
    // is in effect. The delete comes after counting stops.
    auto* probe = new std::vector<int> (10);
    counting = false;
    delete probe;
    EXPECT_GE (allocations.load(), 1);
}

// The paths the stereo run above never takes: one channel or more than two, a call longer than
// prepared (cut in pieces), and calls that end between control steps.
TEST (Allocation, EveryChannelCountAndCallLengthNeverAllocates)
{
    struct Case
    {
        std::size_t channels, prepared, call;
    };

    // Cases such as { 2, 256, 1000 } make calls longer than the prepared block; { 3, 100, 77 }
    // makes calls shorter than it.
    const Case cases[] = { { 1, 512, 512 }, { 3, 512, 512 }, { 2, 256, 1000 }, { 1, 64, 333 }, { 3, 100, 77 } };
    const double rate = 48000.0;

    for (const auto& c : cases)
    {
        // Each case gets 20 calls, for example 20 x 333 = 6660 samples.
        const auto length = 20 * c.call;
        std::vector<std::vector<float>> signals;
        for (std::size_t ch = 0; ch < c.channels; ++ch)
            signals.push_back (testsignals::speechLike (rate, length, ch + 1, 1.5));
        const auto side = testsignals::pinkNoise (0.3, length, 9);
        std::vector<float*> main (c.channels);

        RiderEngine engine;
        RiderSettings s;
        s.bloom = 60.0f;
        s.grid = 40.0f;
        s.sidechainActive = true;
        engine.setParameters (s);
        engine.prepare (rate, c.prepared, c.channels);

        // The count is reset for each case, so a failure message names the case that allocated.
        allocations = 0;
        counting = true;
        for (std::size_t pos = 0; pos + c.call <= length; pos += c.call)
        {
            for (std::size_t ch = 0; ch < c.channels; ++ch)
                main[ch] = signals[ch].data() + pos;
            float* sidechain[] = { const_cast<float*> (side.data() + pos) };
            engine.process ({ main.data(), c.channels }, { sidechain, 1 }, c.call);
        }
        counting = false;

        EXPECT_EQ (allocations.load(), 0) << c.channels << " channels, prepared " << c.prepared << ", calls of " << c.call;
    }
}
