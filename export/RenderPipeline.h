#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Reads and writes the blocks of a render on threads of their own while the caller processes
// them, through a ring of slots: block k lives in slot k % slots. Between the reader and the
// caller, stage threads may each run one stage of the processing, every block through them in
// turn. The reader runs ahead while slots are free; each later thread takes the blocks the one
// before it has finished, in order, and the writer takes those the caller hands over. Each thread
// sleeps until a batch of blocks is ready for it, so that they wake a few times a second rather
// than for every block. Reading and writing stop at their first failure, and everything stops
// when the pipeline is stopped or destroyed.
class RenderPipeline
{
public:
    // A step fills or writes the block in the given slot; false is a failure.
    using Step = std::function<bool (int slot, std::int64_t block)>;

    // Runs stage `stage` of the processing on the block in the given slot; it cannot fail.
    using Stage = std::function<void (int stage, int slot, std::int64_t block)>;

    // Starts the threads. The ring has at least two slots more than there are stage threads, and
    // a batch is cut to what the ring can hold for every thread at once.
    RenderPipeline (int numSlots, int batchBlocks, std::int64_t numBlocks, Step readBlock, Step writeBlock,
                    int numStageThreads = 0, Stage stageBlock = nullptr);
    ~RenderPipeline();

    int slotOf (std::int64_t block) const noexcept { return static_cast<int> (block % slots); }

    // Waits until block k has been read and has been through every stage thread (and, when it
    // was not, for a batch of blocks from it); false when reading it failed or the pipeline cannot
    // get that far (a write failed, or it was stopped).
    bool waitUntilReady (std::int64_t block);

    // Block k is processed and goes to the writer; blocks are handed over in order.
    void handOver (std::int64_t block);

    // Whether a write has failed so far, without waiting.
    bool hasWriteFailed();

    // Waits until the first `count` blocks are written (the writer then takes whatever has been
    // handed over without waiting for a batch); false when one of them failed.
    bool waitUntilWritten (std::int64_t count);

    // Ends every thread without waiting for the blocks still to come; safe to call again.
    void stop();

private:
    void readAll();
    void processAll (int stage);
    void writeAll();

    // The writer's halves: waits until the blocks from k on that it should take now have been
    // handed over, answering how many have been (-1 once stopping); then writes one of them.
    std::int64_t waitToWrite (std::int64_t k);
    bool writeOne (std::int64_t k);

    // Every thread is a station along the blocks' way: the reader, the stage threads, the
    // caller, the writer. Each takes the blocks the station before it has finished; the reader
    // takes the slots the writer has freed.
    using Station = std::size_t;
    Station inputOf (Station station) const noexcept { return station == 0 ? writerStation : station - 1; }

    // With the lock held: the blocks that will ever be read (fewer once a read has failed).
    std::int64_t blocksToCome() const noexcept;

    // With the lock held: station's count is now `count`; whether the station after it should
    // wake for it.
    bool advance (Station station, std::int64_t count) noexcept;

    void wakeEveryone();

    const int stageThreads;
    const int slots;
    const int batch;
    const std::int64_t blocks;
    const Step readStep, writeStep;
    const Stage stageStep;
    const Station callerStation, writerStation;

    // Each thread says what it waits for, and is woken only once that has come (or an end has):
    // a wake-up of a thread that would only go back to sleep costs as much as a block's work.
    static constexpr std::int64_t never = INT64_MAX;

    std::mutex lock;

    // Per station: how many blocks it has finished, the count of its input it sleeps until, and
    // where it sleeps. The reader's input counts written blocks, whose slots it may fill again.
    std::vector<std::int64_t> done, waitsFor;
    std::vector<std::condition_variable> wake;
    std::int64_t callerWaitsForWritten = never;
    bool readFailed = false, writeFailed = false, stopping = false;

    std::vector<std::thread> threads;
};
