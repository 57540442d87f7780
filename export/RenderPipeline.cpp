#include "RenderPipeline.h"

#include <algorithm>

RenderPipeline::RenderPipeline (int numSlots, int batchBlocks, std::int64_t numBlocks, Step readBlock, Step writeBlock)
    : slots (std::max (numSlots, 2)), batch (std::clamp (batchBlocks, 1, slots / 2)), blocks (numBlocks),
      readStep (std::move (readBlock)), writeStep (std::move (writeBlock))
{
    reader = std::thread ([this] { readAll(); });
    writer = std::thread ([this] { writeAll(); });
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

    readerWake.notify_all();
    writerWake.notify_all();
    callerWake.notify_all();

    if (reader.joinable())
        reader.join();

    if (writer.joinable())
        writer.join();
}

void RenderPipeline::readAll()
{
    for (std::int64_t k = 0; k < blocks; ++k)
    {
        {
            // A slot is free once the block that used it before has been written. With every
            // slot taken, the reader waits until a batch of them is free again.
            std::unique_lock<std::mutex> guard (lock);

            if (k - written >= slots)
            {
                readerWaitsForWritten = k - slots + std::min<std::int64_t> (batch, blocks - k);
                readerWake.wait (guard, [&] { return stopping || writeFailed || written >= readerWaitsForWritten; });
                readerWaitsForWritten = never;
            }

            // Nothing read now could be written any more.
            if (stopping || writeFailed)
                return;
        }

        const auto ok = readStep (slotOf (k), k);
        bool wake = false;

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (ok)
                read = k + 1;
            else
                readFailed = true;

            wake = ! ok || read > callerWaitsForRead;
        }

        if (wake)
            callerWake.notify_all();

        if (! ok)
            return;
    }
}

void RenderPipeline::writeAll()
{
    for (std::int64_t k = 0; k < blocks;)
    {
        std::int64_t ready = 0;

        {
            std::unique_lock<std::mutex> guard (lock);
            const auto full = k + std::min<std::int64_t> (batch, blocks - k);

            // A batch, or whatever there is once the caller waits for the writes.
            const auto due = [&] { return callerWaitsForWritten != never ? k + 1 : full; };

            if (handedOver < due() && ! stopping)
            {
                writerWaitsForHandedOver = due();
                writerWake.wait (guard, [&] {
                    writerWaitsForHandedOver = due();
                    return stopping || handedOver >= writerWaitsForHandedOver;
                });
                writerWaitsForHandedOver = never;
            }

            if (stopping)
                return;

            ready = handedOver;
        }

        for (; k < ready; ++k)
        {
            const auto ok = writeStep (slotOf (k), k);
            bool wakeReader = false, wakeCaller = false;

            {
                const std::lock_guard<std::mutex> guard (lock);

                if (ok)
                    written = k + 1;
                else
                    writeFailed = true;

                wakeReader = ! ok || written >= readerWaitsForWritten;
                wakeCaller = ! ok || written >= callerWaitsForWritten;
            }

            if (wakeReader)
                readerWake.notify_all();

            if (wakeCaller)
                callerWake.notify_all();

            if (! ok)
                return;
        }
    }
}

bool RenderPipeline::waitUntilRead (std::int64_t block)
{
    std::unique_lock<std::mutex> guard (lock);
    callerWaitsForRead = block;
    callerWake.wait (guard, [&] { return read > block || readFailed || writeFailed || stopping; });
    callerWaitsForRead = never;
    return read > block;
}

void RenderPipeline::handOver (std::int64_t block)
{
    bool wake = false;

    {
        const std::lock_guard<std::mutex> guard (lock);
        handedOver = block + 1;
        wake = handedOver >= writerWaitsForHandedOver;
    }

    if (wake)
        writerWake.notify_all();
}

bool RenderPipeline::hasWriteFailed()
{
    const std::lock_guard<std::mutex> guard (lock);
    return writeFailed;
}

bool RenderPipeline::waitUntilWritten (std::int64_t count)
{
    std::unique_lock<std::mutex> guard (lock);

    if (written >= count)
        return true;

    // The writer takes what has been handed over without waiting for a batch now.
    callerWaitsForWritten = count;
    writerWake.notify_all();
    callerWake.wait (guard, [&] { return written >= count || writeFailed || stopping; });
    callerWaitsForWritten = never;
    return written >= count;
}
