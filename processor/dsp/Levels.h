#pragma once

// Levels that the rider's parts, the parameters and the meters must agree on.
namespace Levels
{
// Where a vocal sits unless told otherwise: the target's and the music calibration's default,
// and what the learner and the meters report before they have measured anything.
inline constexpr float defaultTargetDb = -18.0f;

// What silence reads as: the detectors' floor and an empty bus's level.
inline constexpr float floorDb = -120.0f;
} // namespace Levels
