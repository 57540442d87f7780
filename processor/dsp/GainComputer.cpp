#include "GainComputer.h"

#include <algorithm>
#include <cmath>

void GainComputer::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    idle = false;
}

void GainComputer::reset() noexcept
{
    idle = false;
}

float GainComputer::effectiveTarget (float sidechainDb, const GainComputerParams& params) noexcept
{
    if (params.sidechainActive && params.musicSensitivity > 0.0f)
        return params.target + (sidechainDb - params.musicCalibration) * params.musicSensitivity;

    return params.target;
}

float GainComputer::computeDesiredGain (float inputDb, float sidechainDb, float currentGainDb, float slewedGainDb,
                                        const GainComputerParams& params, std::size_t samplesPerStep) noexcept
{
    const auto threshold = idle ? leaveIdleThreshold (params.idleThreshold) : params.idleThreshold;
    idle = inputDb < threshold;

    if (idle)
    {
        if (params.idleReturn <= 0.0f)
            return currentGainDb;

        const auto step = std::max (params.rangeUp, params.rangeDown) / params.idleReturn
                        * (static_cast<float> (samplesPerStep) / static_cast<float> (sampleRate));

        // Comparisons written so that a step that is not a number lands on 0 dB.
        if (slewedGainDb > 0.0f)
        {
            const auto next = slewedGainDb - step;
            return next > 0.0f ? next : 0.0f;
        }

        const auto next = slewedGainDb + step;
        return next < 0.0f ? next : 0.0f;
    }

    const auto err = effectiveTarget (sidechainDb, params) - inputDb;

    // The input is measured before the gain, so the deadband applies to the ridden level
    // (input plus current gain); holding on the raw error would keep a stale gain.
    if (std::abs (err - currentGainDb) <= params.tolerance)
        return currentGainDb;

    if (err > params.rangeUp)
        return params.rangeUp;

    if (err < -params.rangeDown)
        return -params.rangeDown;

    return err;
}

float capBoostToCeiling (float desiredDb, float peakDb, float ceilingDb, float outputTrimDb) noexcept
{
    if (desiredDb <= 0.0f)
        return desiredDb;

    return std::min (desiredDb, std::max (ceilingDb - peakDb - outputTrimDb, 0.0f));
}
