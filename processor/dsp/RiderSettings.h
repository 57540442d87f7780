#pragma once

#include "Levels.h"

// Per-block snapshot of the parameters that the engine works from. The defaults are the
// plug-in's own: its parameters take theirs from here.
struct RiderSettings
{
    float target = Levels::defaultTargetDb;
    float rangeUp = 6.0f;
    float rangeDown = 6.0f;
    float speed = 40.0f;
    float tolerance = 0.0f;
    float idleThreshold = -50.0f;
    float idleReturn = 0.0f;
    float lookaheadMs = 100.0f;
    float detectorMs = 50.0f;
    bool kWeighting = true;
    float musicSensitivity = 0.0f;
    float musicCalibration = Levels::defaultTargetDb;
    bool sidechainActive = false;
    bool readMode = false;
    float ride = 0.0f;
    bool bypass = false;
    float bloom = 0.0f;
    float grid = 0.0f;
    float outputTrim = 0.0f;
    float ceiling = -1.0f;
    bool limiter = true;
};
