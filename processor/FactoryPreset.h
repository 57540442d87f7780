#pragma once

#include <vector>

// One parameter setting of a preset: a plain value in the parameter's own unit.
struct PresetValue
{
    const char* id;
    float value;
};

// A named factory preset; every preset sets the same twelve parameters in the same order.
struct FactoryPreset
{
    const char* name;
    std::vector<PresetValue> values;
};

using FactoryPresetList = std::vector<FactoryPreset>;

FactoryPreset makePresetValues (const char* name,
                                float rangeUp, float rangeDown, float speed, float tolerance,
                                float idleThreshold, float idleReturn, float lookahead,
                                float detectorWindow, float bloom, float grid);

FactoryPresetList makeFactoryPresets();
