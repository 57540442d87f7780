#pragma once

#include "ChannelList.h"
#include "MeterRecord.h"
#include "RiderSettings.h"
#include "TargetLearner.h"

#include <cstddef>
#include <vector>

// The rider's signal path. Stand-in: passes audio through until the real path lands.
class RiderEngine
{
public:
    void setParameters (const RiderSettings& newSettings) noexcept;
    void prepare (double newSampleRate, std::size_t maximumBlockSize, std::size_t channels);
    void process (ChannelList main, ChannelList sidechain, std::size_t numSamples) noexcept;

    double sampleRate = 44100.0;
    std::size_t numChannels = 0;
    RiderSettings settings;
    TargetLearner targetLearner;
    float currentGainDb = 0.0f;
    std::vector<MeterRecord> meterRecords;
    std::size_t meterRecordCount = 0;
};
