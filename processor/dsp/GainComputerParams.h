#pragma once

// What the gain computer needs from the settings, filled once per control step.
struct GainComputerParams
{
    float target = -18.0f;
    float rangeUp = 6.0f;
    float rangeDown = 6.0f;
    float tolerance = 1.0f;
    float idleThreshold = -50.0f;
    float idleReturn = 0.0f;
    float musicSensitivity = 0.0f;
    float musicCalibration = -18.0f;
    bool sidechainActive = false;
};
