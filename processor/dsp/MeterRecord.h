#pragma once

// One control step's readings, as the editor draws them.
struct MeterRecord
{
    float inputDb = -120.0f;
    float gainDb = 0.0f;
    float targetDb = -18.0f;
    float outputPeakDb = -120.0f;
    float limiterReductionDb = 0.0f;
};
