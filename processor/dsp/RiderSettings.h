#pragma once

// Per-block snapshot of the parameters that the engine works from.
struct RiderSettings
{
    float target = -18.0f;
    float rangeUp = 6.0f;
    float rangeDown = 6.0f;
    float speed = 10.0f;
    float tolerance = 1.0f;
    float idleThreshold = -50.0f;
    float idleReturn = 0.0f;
    float lookaheadMs = 20.0f;
    float detectorMs = 100.0f;
    bool kWeighting = true;
    float musicSensitivity = 0.0f;
    float musicCalibration = -18.0f;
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
