#pragma once

#include "Levels.h"

// One control step's readings, as the editor draws them.
struct MeterRecord
{
    float inputDb = Levels::floorDb;
    float gainDb = 0.0f;
    float targetDb = Levels::defaultTargetDb;
    float outputPeakDb = Levels::floorDb;
    float limiterReductionDb = 0.0f;
};
