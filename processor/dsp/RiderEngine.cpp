#include "RiderEngine.h"

void RiderEngine::setParameters (const RiderSettings& newSettings) noexcept
{
    settings = newSettings;
}

void RiderEngine::prepare (double newSampleRate, std::size_t maximumBlockSize, std::size_t channels)
{
    sampleRate = newSampleRate;
    numChannels = channels;
    meterRecords.assign (maximumBlockSize / 32 + 2, MeterRecord {});
    meterRecordCount = 0;
    targetLearner.prepare (newSampleRate);
    currentGainDb = 0.0f;
}

void RiderEngine::process (ChannelList, ChannelList, std::size_t) noexcept
{
    meterRecordCount = 0;
}
