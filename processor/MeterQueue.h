#pragma once

#include "dsp/MeterRecord.h"

#include <juce_core/juce_core.h>

#include <array>

// Lock-free single-producer single-consumer queue of meter records: the audio thread pushes,
// the editor's timer pops. One slot always stays empty; when full, the newest records are dropped.
class MeterQueue
{
public:
    static constexpr int capacity = 4096;

    MeterQueue();

    void push (const MeterRecord* first, std::size_t count) noexcept;
    int pop (MeterRecord* dest, int largest) noexcept;
    int getNumReady() const noexcept;
    void reset() noexcept;

private:
    juce::AbstractFifo fifo { capacity };
    std::array<MeterRecord, capacity> records;
};
