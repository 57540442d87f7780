#include "RenderPipeline.h"

#include <algorithm>

RenderPipeline::RenderPipeline (int numSlots, int batchBlocks, std::int64_t numBlocks, Step readBlock, Step writeBlock,
                                int numStageThreads, Stage stageBlock)
    : stageThreads (stageBlock != nullptr ? std::max (numStageThreads, 0) : 0),
      slots (std::max (numSlots, stageThreads + 2)),
      // With every thread but the reader short of a batch, the slots they hold must leave the
      // reader a batch to fill, or all of them would wait for each other.
      batch (std::clamp (batchBlocks, 1, std::max (slots / (stageThreads + 3), 1))),
      blocks (numBlocks),
      readStep (std::move (readBlock)), writeStep (std::move (writeBlock)), stageStep (std::move (stageBlock)),
      callerStation ((Station) stageThreads + 1), writerStation ((Station) stageThreads + 2),
      done (writerStation + 1, 0), waitsFor (writerStation + 1, never), wake (writerStation + 1)
{
    threads.emplace_back ([this] { readAll(); });

    for (int stage = 0; stage < stageThreads; ++stage)
        threads.emplace_back ([this, stage] { processAll (stage); });

    threads.emplace_back ([this] { writeAll(); });
}

RenderPipeline::~RenderPipeline()
{
    stop();
}

void RenderPipeline::stop()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }

    wakeEveryone();

    for (auto& thread : threads)
        if (thread.joinable())
            thread.join();
}

void RenderPipeline::wakeEveryone()
{
    for (auto& sleeper : wake)
        sleeper.notify_all();
}

std::int64_t RenderPipeline::blocksToCome() const noexcept
{
    return readFailed ? done[0] : blocks;
}

bool RenderPipeline::advance (Station station, std::int64_t count) noexcept
{
    done[station] = count;
    const auto next = station == writerStation ? 0 : station + 1;
    return count >= waitsFor[next];
}

void RenderPipeline::readAll()
{
    const auto written = inputOf (0);

    for (std::int64_t k = 0; k < blocks; ++k)
    {
        {
            // A slot is free once the block that used it before has been written. With every
            // slot taken, the reader waits until a batch of them is free again.
            std::unique_lock<std::mutex> guard (lock);

            if (k - done[written] >= slots)
            {
                waitsFor[0] = k - slots + std::min<std::int64_t> (batch, blocks - k);
                wake[0].wait (guard, [&] { return stopping || writeFailed || done[written] >= waitsFor[0]; });
                waitsFor[0] = never;
            }

            // Nothing read now could be written any more.
            if (stopping || writeFailed)
                return;
        }

        const auto ok = readStep (slotOf (k), k);
        bool wakeNext = false;

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (ok)
                wakeNext = advance (0, k + 1);
            else
                readFailed = true;
        }

        // Every later station learns that no more blocks come; those already read still go on.
        if (! ok)
        {
            wakeEveryone();
            return;
        }

        if (wakeNext)
            wake[1].notify_all();
    }
}

void RenderPipeline::processAll (int stage)
{
    const auto station = (Station) stage + 1;
    const auto input = inputOf (station);

    for (std::int64_t k = 0;;)
    {
        std::int64_t ready = 0;

        {
            std::unique_lock<std::mutex> guard (lock);

            // A batch, or the rest of the blocks once there are fewer than that to come.
            const auto due = [&] { return std::min (k + batch, blocksToCome()); };

            if (done[input] < due() && ! stopping && ! writeFailed)
            {
                waitsFor[station] = due();
                wake[station].wait (guard, [&] {
                    waitsFor[station] = due();
                    return stopping || writeFailed || done[input] >= waitsFor[station];
                });
                waitsFor[station] = never;
            }

            // Nothing processed now could be written any more.
            if (stopping || writeFailed || k >= blocksToCome())
                return;

            ready = done[input];
        }

        for (; k < ready; ++k)
        {
            stageStep (stage, slotOf (k), k);
            bool wakeNext = false, end = false;

            {
                const std::lock_guard<std::mutex> guard (lock);
                wakeNext = advance (station, k + 1);
                end = stopping || writeFailed;
            }

            if (wakeNext)
                wake[station + 1].notify_all();

            if (end)
                return;
        }
    }
}

void RenderPipeline::writeAll()
{
    for (std::int64_t k = 0; k < blocks;)
    {
        const auto ready = waitToWrite (k);

        if (ready < 0)
            return;

        for (; k < ready; ++k)
            if (! writeOne (k))
                return;
    }
}

std::int64_t RenderPipeline::waitToWrite (std::int64_t k)
{
    const auto handedOver = inputOf (writerStation);
    const auto written = writerStation;
    std::unique_lock<std::mutex> guard (lock);
    const auto full = k + std::min<std::int64_t> (batch, blocks - k);

    // A batch, or whatever there is once the caller waits for the writes.
    const auto due = [&] { return callerWaitsForWritten != never ? k + 1 : full; };

    if (done[handedOver] < due() && ! stopping)
    {
        waitsFor[written] = due();
        wake[writerStation].wait (guard, [&] {
            waitsFor[written] = due();
            return stopping || done[handedOver] >= waitsFor[written];
        });
        waitsFor[written] = never;
    }

    return stopping ? -1 : done[handedOver];
}

bool RenderPipeline::writeOne (std::int64_t k)
{
    const auto written = writerStation;
    const auto ok = writeStep (slotOf (k), k);
    bool wakeReader = false, wakeCaller = false;

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (ok)
        {
            wakeReader = advance (writerStation, k + 1);
            wakeCaller = done[written] >= callerWaitsForWritten;
        }
        else
        {
            writeFailed = true;
        }
    }

    // Every other station stops: nothing after this block can be written.
    if (! ok)
    {
        wakeEveryone();
        return false;
    }

    if (wakeReader)
        wake[0].notify_all();

    if (wakeCaller)
        wake[callerStation].notify_all();

    return true;
}

bool RenderPipeline::waitUntilReady (std::int64_t block)
{
    const auto input = inputOf (callerStation);
    std::unique_lock<std::mutex> guard (lock);

    // Once the caller has to wait at all, it waits for a batch, or the rest of the blocks once
    // there are fewer than that to come.
    if (done[input] <= block)
    {
        const auto due = [&] { return std::min (block + batch, blocksToCome()); };
        waitsFor[callerStation] = due();
        wake[callerStation].wait (guard, [&] {
            waitsFor[callerStation] = due();
            return done[input] >= waitsFor[callerStation] || blocksToCome() <= block || writeFailed || stopping;
        });
        waitsFor[callerStation] = never;
    }

    return done[input] > block;
}

void RenderPipeline::handOver (std::int64_t block)
{
    bool wakeWriter = false;

    {
        const std::lock_guard<std::mutex> guard (lock);
        wakeWriter = advance (callerStation, block + 1);
    }

    if (wakeWriter)
        wake[writerStation].notify_all();
}

bool RenderPipeline::hasWriteFailed()
{
    const std::lock_guard<std::mutex> guard (lock);
    return writeFailed;
}

bool RenderPipeline::waitUntilWritten (std::int64_t count)
{
    const auto written = writerStation;
    std::unique_lock<std::mutex> guard (lock);

    if (done[written] >= count)
        return true;

    // The writer takes what has been handed over without waiting for a batch now.
    callerWaitsForWritten = count;
    wake[writerStation].notify_all();
    wake[callerStation].wait (guard, [&] { return done[written] >= count || writeFailed || stopping; });
    callerWaitsForWritten = never;
    return done[written] >= count;
}
