/*
 * Defines the factory presets as plain data. makeFactoryPresets lists one call per preset, and
 * makePresetValues turns each call's positional numbers into id-value pairs keyed by ParameterIds.
 * Nothing here checks the values against their parameters' ranges.
 */
#include "FactoryPreset.h"

#include "ParameterIds.h"

// The twelve pairs always come out in this fixed order. kWeighting is set to 1 and
// musicSensitivity to 0 for every preset, so those two cannot differ between presets. All ten
// arguments are plain floats, so one passed in the wrong position lands on another parameter
// without any error.
FactoryPreset makePresetValues (const char* name,
                                float rangeUp, float rangeDown, float speed, float tolerance,
                                float idleThreshold, float idleReturn, float lookahead,
                                float detectorWindow, float bloom, float grid)
{
    return { name,
             { { ParameterIds::rangeUp, rangeUp },
               { ParameterIds::rangeDown, rangeDown },
               { ParameterIds::speed, speed },
               { ParameterIds::tolerance, tolerance },
               { ParameterIds::idleThreshold, idleThreshold },
               { ParameterIds::idleReturn, idleReturn },
               { ParameterIds::lookahead, lookahead },
               { ParameterIds::detectorWindow, detectorWindow },
               { ParameterIds::kWeighting, 1.0f },
               { ParameterIds::musicSensitivity, 0.0f },
               { ParameterIds::bloom, bloom },
               { ParameterIds::grid, grid } } };
}

// Each row's ten numbers follow the column header above, in the order of makePresetValues'
// parameters, and the list's order is the order callers get. For example, Lift Quiet Phrases sets
// down to 0, and Live Vocal's lookahead is 8 against 60 to 100 in the other rows.
FactoryPresetList makeFactoryPresets()
{
    //                      name                     up    down  speed tol   idle   ret  look  det  bloom grid
    return { makePresetValues ("Gentle",                4.0f, 4.0f, 25.0f, 0.5f, -50.0f, 0.0f, 80.0f, 80.0f, 0.0f, 0.0f),
             makePresetValues ("Standard",              6.0f, 6.0f, 40.0f, 0.0f, -50.0f, 0.0f, 100.0f, 50.0f, 0.0f, 0.0f),
             makePresetValues ("Warm Lead",             6.0f, 6.0f, 40.0f, 0.0f, -50.0f, 0.0f, 100.0f, 50.0f, 35.0f, 25.0f),
             makePresetValues ("Lift Quiet Phrases",    6.0f, 0.0f, 40.0f, 0.0f, -50.0f, 0.0f, 100.0f, 50.0f, 0.0f, 0.0f),
             makePresetValues ("Tame Loud Phrases",     1.0f, 6.0f, 40.0f, 0.0f, -50.0f, 0.0f, 100.0f, 50.0f, 0.0f, 0.0f),
             makePresetValues ("Pop Lead",              8.0f, 8.0f, 50.0f, 0.0f, -50.0f, 0.0f, 100.0f, 40.0f, 0.0f, 0.0f),
             makePresetValues ("Ballad",                6.0f, 4.0f, 30.0f, 0.5f, -50.0f, 0.0f, 100.0f, 80.0f, 0.0f, 0.0f),
             makePresetValues ("Rap & Spoken",          6.0f, 6.0f, 50.0f, 0.0f, -50.0f, 0.0f, 60.0f, 30.0f, 0.0f, 0.0f),
             makePresetValues ("Podcast & Voice-over",  8.0f, 6.0f, 40.0f, 0.0f, -45.0f, 3.0f, 100.0f, 50.0f, 0.0f, 0.0f),
             makePresetValues ("Backing Vocals",        4.0f, 4.0f, 30.0f, 0.5f, -50.0f, 0.0f, 100.0f, 60.0f, 0.0f, 0.0f),
             makePresetValues ("Upfront",              10.0f, 10.0f, 50.0f, 0.0f, -45.0f, 0.0f, 100.0f, 40.0f, 0.0f, 0.0f),
             makePresetValues ("Live Vocal",            8.0f, 6.0f, 40.0f, 0.0f, -38.0f, 2.0f, 8.0f, 50.0f, 0.0f, 0.0f) };
}
