/*
 * Pairs the name of each float field of RiderSettings with a pointer to that member, so a test can
 * loop over the table, read or write each field through the pointer, and report failures by name.
 */
#pragma once

#include "RiderSettings.h"

#include <utility>

// Every field of the engine's settings with its name, for tests that go through them all.
namespace riderSettingsFields
{
// Only fields listed here are reached by the loops, so a float field added to RiderSettings stays
// untested until a pair is added.
inline const std::pair<const char*, float RiderSettings::*> numbers[] = {
    { "target", &RiderSettings::target }, { "rangeUp", &RiderSettings::rangeUp },
    { "rangeDown", &RiderSettings::rangeDown }, { "speed", &RiderSettings::speed },
    { "tolerance", &RiderSettings::tolerance }, { "idleThreshold", &RiderSettings::idleThreshold },
    { "idleReturn", &RiderSettings::idleReturn }, { "lookaheadMs", &RiderSettings::lookaheadMs },
    { "detectorMs", &RiderSettings::detectorMs }, { "musicSensitivity", &RiderSettings::musicSensitivity },
    { "musicCalibration", &RiderSettings::musicCalibration }, { "ride", &RiderSettings::ride },
    { "bloom", &RiderSettings::bloom }, { "grid", &RiderSettings::grid },
    { "outputTrim", &RiderSettings::outputTrim }, { "ceiling", &RiderSettings::ceiling },
};
} // namespace riderSettingsFields
