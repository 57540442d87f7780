#pragma once

#include "GainComputerParams.h"

#include <cstddef>

// Decides once per control step which gain the vocal should have, and tracks the idle state.
class GainComputer
{
public:
    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;

    // The deadband and a pause without Idle Return hold the applied gain (currentGainDb). The idle
    // drift steps from the speed-limited gain before the smoother's one-pole (slewedGainDb): stepped
    // from the applied gain, the one-pole would pass on only a sliver of each step, and the drift
    // would take many times the Idle Return.
    float computeDesiredGain (float inputDb, float sidechainDb, float currentGainDb, float slewedGainDb,
                              const GainComputerParams& params, std::size_t samplesPerStep) noexcept;

    static float effectiveTarget (float sidechainDb, const GainComputerParams& params) noexcept;

    // Leaving idle takes this much more than entering it, so a level hovering at the threshold
    // does not toggle the state every step.
    static constexpr float idleHysteresisDb = 3.0f;

    // The level above which an idle vocal counts as singing again.
    static float leaveIdleThreshold (float idleThreshold) noexcept { return idleThreshold + idleHysteresisDb; }

    bool isIdle() const noexcept { return idle; }

private:
    double sampleRate = 44100.0;
    bool idle = false;
};

// Limits a boost to the headroom that the peaks leave under the ceiling; cuts pass unchanged.
float capBoostToCeiling (float desiredDb, float peakDb, float ceilingDb, float outputTrimDb) noexcept;
