#pragma once

#include "Levels.h"

#include <utility>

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

// Every number in the settings, by name: the engine keeps the last finite value of each, and the
// tests go through them all. A number added to RiderSettings belongs here too.
inline constexpr std::pair<const char*, float RiderSettings::*> riderSettingsNumbers[] = {
    { "target", &RiderSettings::target }, { "rangeUp", &RiderSettings::rangeUp },
    { "rangeDown", &RiderSettings::rangeDown }, { "speed", &RiderSettings::speed },
    { "tolerance", &RiderSettings::tolerance }, { "idleThreshold", &RiderSettings::idleThreshold },
    { "idleReturn", &RiderSettings::idleReturn }, { "lookaheadMs", &RiderSettings::lookaheadMs },
    { "detectorMs", &RiderSettings::detectorMs }, { "musicSensitivity", &RiderSettings::musicSensitivity },
    { "musicCalibration", &RiderSettings::musicCalibration }, { "ride", &RiderSettings::ride },
    { "bloom", &RiderSettings::bloom }, { "grid", &RiderSettings::grid },
    { "outputTrim", &RiderSettings::outputTrim }, { "ceiling", &RiderSettings::ceiling },
};
