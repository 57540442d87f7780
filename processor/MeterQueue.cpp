/*
 * Copies meter records into and out of a fixed ring through juce::AbstractFifo, which splits each
 * transfer into at most two contiguous runs where the ring wraps.
 */
#include "MeterQueue.h"

#include <algorithm>

MeterQueue::MeterQueue()
{
    records.fill (MeterRecord {});
}

void MeterQueue::push (const MeterRecord* first, std::size_t count) noexcept
{
    if (count == 0)
        return;

    // A batch larger than the ring is cut to capacity first, and prepareToWrite trims it to the
    // free space: 10 records with 3 slots free keep the first 3 and drop the other 7.
    const auto wanted = static_cast<int> (std::min<std::size_t> (count, capacity));
    int start1, size1, start2, size2;
    fifo.prepareToWrite (wanted, start1, size1, start2, size2);

    std::copy_n (first, size1, records.begin() + start1);
    std::copy_n (first + size1, size2, records.begin() + start2);
    fifo.finishedWrite (size1 + size2);
}

int MeterQueue::pop (MeterRecord* dest, int largest) noexcept
{
    if (dest == nullptr || largest <= 0)
        return 0;

    int start1, size1, start2, size2;
    fifo.prepareToRead (largest, start1, size1, start2, size2);

    std::copy_n (records.begin() + start1, size1, dest);
    std::copy_n (records.begin() + start2, size2, dest + size1);
    fifo.finishedRead (size1 + size2);
    return size1 + size2;
}

int MeterQueue::getNumReady() const noexcept
{
    return fifo.getNumReady();
}

void MeterQueue::reset() noexcept
{
    fifo.reset();
}
