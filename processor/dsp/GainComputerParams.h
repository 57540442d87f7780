#pragma once

#include "Levels.h"

// What the gain computer needs from the settings, filled once per control step.
struct GainComputerParams
{
    float target = Levels::defaultTargetDb;
    float rangeUp = 6.0f;
    float rangeDown = 6.0f;
    float tolerance = 1.0f;
    float idleThreshold = -50.0f;
    float idleReturn = 0.0f;
    float musicSensitivity = 0.0f;
    float musicCalibration = Levels::defaultTargetDb;
    bool sidechainActive = false;
};
