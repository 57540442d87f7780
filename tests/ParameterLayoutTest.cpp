/*
 * Pins the processor's parameter layout: the 20 parameters in order with ID, name, label, range,
 * skew, default and version hint. It also checks where the skewed ranges put their centre values
 * and that set values are clamped but never stepped. Finally, makeSettings on an untouched
 * processor must equal a default-made RiderSettings.
 */
#include "processor/GainsteerProcessor.h"

#include <gtest/gtest.h>

namespace
{
struct Row
{
    const char* id;
    const char* name;
    const char* label;
    float start, end, skew, defaultValue;
    // The version hint each parameter is created with; ceiling and limiter carry 2, all the others
    // 1.
    int version;
};

// Skew factors as the layout's single-precision centre formula gives them, to six decimals.
const Row rows[] = {
    { "target", "Target", "dBFS", -40, 0, 1.159425f, -18, 1 },
    { "rangeUp", "Range Up", "dB", 0, 12, 1, 6, 1 },
    { "rangeDown", "Range Down", "dB", 0, 12, 1, 6, 1 },
    { "speed", "Speed", "dB/s", 1, 50, 0.409034f, 40, 1 },
    { "tolerance", "Tolerance", "dB", 0, 3, 0.630930f, 0, 1 },
    { "idleThreshold", "Idle Threshold", "dBFS", -80, -20, 1, -50, 1 },
    { "idleReturn", "Idle Return", "s", 0, 10, 0.575717f, 0, 1 },
    { "lookahead", "Lookahead", "ms", 0, 100, 0.430677f, 100, 1 },
    { "detectorWindow", "Detector", "ms", 20, 500, 0.386853f, 50, 1 },
    { "kWeighting", "K-Weighting", "", 0, 1, 1, 1, 1 },
    { "musicSensitivity", "Music Sensitivity", "", 0, 1, 1, 0, 1 },
    { "musicCalibration", "Music Calibration", "dBFS", -40, 0, 1.159425f, -18, 1 },
    { "mode", "Mode", "", 0, 1, 1, 0, 1 },
    { "ride", "Ride", "dB", -12, 12, 1, 0, 1 },
    { "bloom", "Bloom", "%", 0, 100, 1, 0, 1 },
    { "grid", "Grid", "%", 0, 100, 1, 0, 1 },
    { "outputTrim", "Output", "dB", -12, 12, 1, 0, 1 },
    { "ceiling", "Ceiling", "dBFS", -12, 0, 2.409421f, -1, 2 },
    { "limiter", "Limiter", "", 0, 1, 1, 1, 2 },
    { "bypass", "Bypass", "", 0, 1, 1, 0, 1 },
};
} // namespace

TEST (ParameterLayout, EveryParameterInOrderWithItsRangeDefaultAndVersion)
{
    GainsteerProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 20);

    for (int i = 0; i < 20; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), row.id);
        // getName is given a limit of 100 characters, more than any name here, so names are
        // compared whole.
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_EQ (p->getVersionHint(), row.version);

        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, row.start);
        EXPECT_EQ (range.end, row.end);
        // 5e-7 covers the table's rounding to six decimals.
        EXPECT_NEAR (range.skew, row.skew, 5e-7);
        EXPECT_FALSE (range.symmetricSkew);
        // The normalised default is converted back to plain units before comparing, because
        // getDefaultValue answers in 0 to 1.
        EXPECT_NEAR (range.convertFrom0to1 (p->getDefaultValue()), row.defaultValue, 1e-4);

        // Only float parameters are checked for an interval of 0, meaning no stepping, and for
        // get() reading the default.
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (p))
        {
            EXPECT_EQ (range.interval, 0.0f);
            EXPECT_EQ (f->get(), row.defaultValue);
        }
    }

    // Index 9 is kWeighting, a bool; 12 is mode, a choice of Ride and Read; 19, bypass, is what
    // the host is given as the bypass parameter.
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (params[9]), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (params[12]), nullptr);
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice*> (params[12])->choices, (juce::StringArray { "Ride", "Read" }));
    EXPECT_EQ (processor.getBypassParameter(), params[19]);
}

TEST (ParameterLayout, SkewCentresSitAtHalfWay)
{
    GainsteerProcessor processor;
    const struct { const char* id; float centre; } centres[] = {
        { "target", -18 }, { "musicCalibration", -18 }, { "idleThreshold", -50 }, { "speed", 10 },
        { "ceiling", -3 }, { "lookahead", 20 }, { "detectorWindow", 100 }, { "tolerance", 1 }, { "idleReturn", 3 }
    };

    for (const auto& c : centres)
    {
        SCOPED_TRACE (c.id);
        const auto& range = processor.parameters.getParameter (c.id)->getNormalisableRange();
        // convertTo0to1 answers ((c - start) / (end - start)) raised to the skew; for target, (-18
        // + 40) / 40 = 0.55, and 0.55 raised to 1.159425 is about 0.5.
        EXPECT_NEAR (range.convertTo0to1 (c.centre), 0.5f, 1e-6f);
    }

    // idleThreshold's range is linear, with -50 midway between -80 and -20, so its default
    // normalises to exactly 0.5.
    EXPECT_EQ (processor.parameters.getParameter ("idleThreshold")->getDefaultValue(), 0.5f);
}

TEST (ParameterLayout, PlainValuesAreClampedNeverStepped)
{
    GainsteerProcessor processor;
    const struct { const char* id; float in, expected; } cases[] = {
        { "target", -55.0f, -40.0f }, { "target", 4.0f, 0.0f }, { "target", -21.37f, -21.37f },
        { "speed", 0.2f, 1.0f }, { "speed", 12.345f, 12.345f }, { "ceiling", 1.0f, 0.0f },
        { "ride", -13.0f, -12.0f }, { "bloom", 33.3f, 33.3f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.in));
        auto* p = processor.parameters.getParameter (c.id);
        const auto& range = p->getNormalisableRange();
        // snapToLegalValue clamps to the range; with an interval of 0 nothing is rounded, so
        // -21.37 and 12.345 come back as given, while a target of -55 becomes -40 and a speed of
        // 0.2 becomes 1.
        p->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (c.in)));
        EXPECT_NEAR (processor.parameters.getRawParameterValue (c.id)->load(), c.expected, 1e-4f);
    }
}

// The engine's default-made settings are what the plug-in plays with when nothing has moved, so
// an engine test with RiderSettings{} hears what a user hears.
TEST (ParameterLayout, DefaultMadeSettingsAreThePluginsDefaults)
{
    GainsteerProcessor processor;
    const auto plugin = processor.makeSettings();
    const RiderSettings made;

    // Pairs of name and member pointer for the bool fields; riderSettingsNumbers gives the numeric
    // fields in the same shape.
    const std::pair<const char*, bool RiderSettings::*> flags[] = {
        { "kWeighting", &RiderSettings::kWeighting }, { "readMode", &RiderSettings::readMode },
        { "bypass", &RiderSettings::bypass }, { "limiter", &RiderSettings::limiter },
        { "sidechainActive", &RiderSettings::sidechainActive },
    };

    for (const auto& [name, field] : riderSettingsNumbers)
        EXPECT_EQ (made.*field, plugin.*field) << name;

    for (const auto& [name, field] : flags)
        EXPECT_EQ (made.*field, plugin.*field) << name;
}
