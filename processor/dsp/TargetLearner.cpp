/*
 * Averages level readings as linear power, weighted by their sample counts, and turns the mean
 * back into dB once enough samples have come in. The state goes idle, then measuring on start,
 * then done; acknowledge returns it to idle.
 */
#include "TargetLearner.h"

#include <algorithm>
#include <cmath>

void TargetLearner::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    state = idle;
    countedSamples = 0.0;
    powerSum = 0.0;
}

void TargetLearner::start (double seconds) noexcept
{
    // Never below one sample, so a zero or negative duration finishes on the first reading that
    // counts.
    neededSamples = std::max (seconds * sampleRate, 1.0);
    state = measuring;
    countedSamples = 0.0;
    powerSum = 0.0;
}

void TargetLearner::accumulate (float levelDb, bool nonIdle, std::size_t samples) noexcept
{
    if (state != measuring || ! nonIdle || ! std::isfinite (levelDb))
        return;

    const auto n = static_cast<double> (samples);
    // Summed as power, not dB. For example, 32 samples at -20 dB and 32 at -10 dB give (0.01 +
    // 0.1) / 2 = 0.055, which is about -12.6 dB.
    powerSum = std::pow (10.0, static_cast<double> (levelDb) / 10.0) * n + powerSum;
    countedSamples = n + countedSamples;

    if (countedSamples >= neededSamples)
    {
        resultDb = static_cast<float> (10.0 * std::log10 (powerSum / countedSamples));
        state = done;
    }
}

void TargetLearner::cancel() noexcept
{
    state = idle;
    countedSamples = 0.0;
    powerSum = 0.0;
}

float TargetLearner::getProgress() const noexcept
{
    if (state == done)
        return 1.0f;

    if (state == measuring && neededSamples > 0.0)
        return static_cast<float> (std::min (countedSamples / neededSamples, 1.0));

    return 0.0f;
}

void TargetLearner::acknowledge() noexcept
{
    // Acknowledging has no effect in any other state, so it cannot stop a measurement in progress.
    if (state == done)
        state = idle;
}
