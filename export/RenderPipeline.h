#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Reads and writes the blocks of a render on threads of their own while the caller processes
// them, through a ring of slots: block k lives in slot k % slots. The reader runs ahead while
// slots are free; the writer takes the blocks the caller hands over, in order. Each thread sleeps
// until a batch of blocks is ready for it, so that they wake a few times a second rather than for
// every block. Both stop at their first failure, and everything stops when the pipeline is stopped
// or destroyed.
class RenderPipeline
{
public:
    // A step fills or writes the block in the given slot; false is a failure.
    using Step = std::function<bool (int slot, std::int64_t block)>;

    RenderPipeline (int numSlots, int batchBlocks, std::int64_t numBlocks, Step readBlock, Step writeBlock);
    ~RenderPipeline();

    int slotOf (std::int64_t block) const noexcept { return static_cast<int> (block % slots); }

    // Waits until block k has been read; false when reading it failed or the pipeline cannot get
    // that far (a write failed, or it was stopped).
    bool waitUntilRead (std::int64_t block);

    // Block k is processed and goes to the writer; blocks are handed over in order.
    void handOver (std::int64_t block);

    // Whether a write has failed so far, without waiting.
    bool hasWriteFailed();

    // Waits until the first `count` blocks are written (the writer then takes whatever has been
    // handed over without waiting for a batch); false when one of them failed.
    bool waitUntilWritten (std::int64_t count);

    // Ends both threads without waiting for the blocks still to come; safe to call again.
    void stop();

private:
    void readAll();
    void writeAll();

    const int slots;
    const int batch;
    const std::int64_t blocks;
    const Step readStep, writeStep;

    // Each thread says what it waits for, and is woken only once that has come (or an end has):
    // a wake-up of a thread that would only go back to sleep costs as much as a block's work.
    static constexpr std::int64_t never = INT64_MAX;

    std::mutex lock;
    std::condition_variable readerWake, writerWake, callerWake;
    std::int64_t read = 0, handedOver = 0, written = 0;
    std::int64_t readerWaitsForWritten = never, writerWaitsForHandedOver = never;
    std::int64_t callerWaitsForRead = never, callerWaitsForWritten = never;
    bool readFailed = false, writeFailed = false, stopping = false;

    std::thread reader, writer;
};
