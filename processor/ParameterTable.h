#pragma once

#include "ParameterIds.h"
#include "dsp/Levels.h"
#include "dsp/RiderSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>

// One parameter of the plug-in: what hosts see of it and where the engine reads it. Its default
// is the engine's own (RiderSettings), so a default-made engine sounds like the plug-in.
struct ParameterSpec
{
    enum class Kind { number, toggle, choice };

    const char* id;
    const char* name;
    Kind kind;
    float start, end;
    std::optional<float> centre; // the value at half-way on a host's control; none when linear
    const char* unit;
    int versionHint;
    float RiderSettings::*number;       // where a number lands in the settings
    bool RiderSettings::*flag;          // where a toggle, or a choice of the second item, lands
    std::array<const char*, 2> choices; // a choice's items, in the host's order

    constexpr float defaultValue() const noexcept
    {
        constexpr RiderSettings defaults;
        return number != nullptr ? defaults.*number : (defaults.*flag ? 1.0f : 0.0f);
    }

    static constexpr ParameterSpec makeNumber (const char* id, const char* name, float start, float end,
                                               std::optional<float> centre, const char* unit,
                                               float RiderSettings::*field, int versionHint = 1)
    {
        return { id, name, Kind::number, start, end, centre, unit, versionHint, field, nullptr, {} };
    }

    static constexpr ParameterSpec makeToggle (const char* id, const char* name, bool RiderSettings::*field,
                                               int versionHint = 1)
    {
        return { id, name, Kind::toggle, 0.0f, 1.0f, std::nullopt, "", versionHint, nullptr, field, {} };
    }

    static constexpr ParameterSpec makeChoice (const char* id, const char* name, std::array<const char*, 2> items,
                                               bool RiderSettings::*secondItemChosen)
    {
        return { id, name, Kind::choice, 0.0f, 1.0f, std::nullopt, "", 1, nullptr, secondItemChosen, items };
    }
};

// Every parameter, once, in the hosts' order: hosts and saved sessions know them by identifier,
// position and version hint, so none of those may change. A parameter's default is its settings
// field's own (RiderSettings).
struct ParameterTable
{
    static constexpr std::optional<float> linear {};
    using P = ParameterSpec;
    using S = RiderSettings;

    static constexpr std::array<ParameterSpec, 20> rows {
        //             id                              name                 start     end   centre                   unit    settings field (its default), version hint
        P::makeNumber (ParameterIds::target,           "Target",            -40.0f,   0.0f, Levels::defaultTargetDb, "dBFS", &S::target),
        P::makeNumber (ParameterIds::rangeUp,          "Range Up",            0.0f,  12.0f, linear,                  "dB",   &S::rangeUp),
        P::makeNumber (ParameterIds::rangeDown,        "Range Down",          0.0f,  12.0f, linear,                  "dB",   &S::rangeDown),
        P::makeNumber (ParameterIds::speed,            "Speed",               1.0f,  50.0f, 10.0f,                   "dB/s", &S::speed),
        P::makeNumber (ParameterIds::tolerance,        "Tolerance",           0.0f,   3.0f, 1.0f,                    "dB",   &S::tolerance),
        P::makeNumber (ParameterIds::idleThreshold,    "Idle Threshold",    -80.0f, -20.0f, -50.0f,                  "dBFS", &S::idleThreshold),
        P::makeNumber (ParameterIds::idleReturn,       "Idle Return",         0.0f,  10.0f, 3.0f,                    "s",    &S::idleReturn),
        P::makeNumber (ParameterIds::lookahead,        "Lookahead",           0.0f, 100.0f, 20.0f,                   "ms",   &S::lookaheadMs),
        P::makeNumber (ParameterIds::detectorWindow,   "Detector",           20.0f, 500.0f, 100.0f,                  "ms",   &S::detectorMs),
        P::makeToggle (ParameterIds::kWeighting,       "K-Weighting",                                                        &S::kWeighting),
        P::makeNumber (ParameterIds::musicSensitivity, "Music Sensitivity",   0.0f,   1.0f, linear,                  "",     &S::musicSensitivity),
        P::makeNumber (ParameterIds::musicCalibration, "Music Calibration", -40.0f,   0.0f, Levels::defaultTargetDb, "dBFS", &S::musicCalibration),
        P::makeChoice (ParameterIds::mode,             "Mode",              { "Ride", "Read" },                              &S::readMode),
        P::makeNumber (ParameterIds::ride,             "Ride",              -12.0f,  12.0f, linear,                  "dB",   &S::ride),
        P::makeNumber (ParameterIds::bloom,            "Bloom",               0.0f, 100.0f, linear,                  "%",    &S::bloom),
        P::makeNumber (ParameterIds::grid,             "Grid",                0.0f, 100.0f, linear,                  "%",    &S::grid),
        P::makeNumber (ParameterIds::outputTrim,       "Output",            -12.0f,  12.0f, linear,                  "dB",   &S::outputTrim),
        P::makeNumber (ParameterIds::ceiling,          "Ceiling",           -12.0f,   0.0f, -3.0f,                   "dBFS", &S::ceiling, 2),
        P::makeToggle (ParameterIds::limiter,          "Limiter",                                                            &S::limiter, 2),
        P::makeToggle (ParameterIds::bypass,           "Bypass",                                                             &S::bypass),
    };

    static constexpr std::size_t size = rows.size();

    // The parameters as the framework builds them, in this order.
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The engine's settings from each row's current plain value, in this order. A number that is
    // not finite (host automation can send one) reads as its default.
    static RiderSettings readSettings (const std::array<const std::atomic<float>*, size>& values) noexcept;
};
