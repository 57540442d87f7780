#include "RenderPipeline.h"

RenderPipeline::RenderPipeline (int numSlots, std::int64_t numBlocks, Step readBlock, Step writeBlock)
    : slots (numSlots > 1 ? numSlots : 2), blocks (numBlocks), readStep (std::move (readBlock)), writeStep (std::move (writeBlock))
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

    changed.notify_all();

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
            // A slot is free once the block that used it before has been written.
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [&] { return stopping || writeFailed || k - written < slots; });

            // Nothing read now could be written any more.
            if (stopping || writeFailed)
                return;
        }

        const auto ok = readStep (slotOf (k), k);

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (ok)
                read = k + 1;
            else
                readFailed = true;
        }

        changed.notify_all();

        if (! ok)
            return;
    }
}

void RenderPipeline::writeAll()
{
    for (std::int64_t k = 0; k < blocks; ++k)
    {
        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait (guard, [&] { return stopping || handedOver > k; });

            if (stopping)
                return;
        }

        const auto ok = writeStep (slotOf (k), k);

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (ok)
                written = k + 1;
            else
                writeFailed = true;
        }

        changed.notify_all();

        if (! ok)
            return;
    }
}

bool RenderPipeline::waitUntilRead (std::int64_t block)
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [&] { return read > block || readFailed || writeFailed || stopping; });
    return read > block;
}

void RenderPipeline::handOver (std::int64_t block)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        handedOver = block + 1;
    }

    changed.notify_all();
}

bool RenderPipeline::waitUntilWritten (std::int64_t count)
{
    std::unique_lock<std::mutex> guard (lock);
    changed.wait (guard, [&] { return written >= count || writeFailed || stopping; });
    return written >= count;
}
