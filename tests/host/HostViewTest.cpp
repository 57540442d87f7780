/*
 * Checks what a host sees of the built bundle without playing audio. It covers the single effect
 * description with its name, vendor, version, format and two categories, and twenty parameters in
 * fixed order followed by the wrapper's Program parameter. It also covers Bypass serving as the
 * host bypass, normalised defaults, twelve named programs, what choosing a program changes, and
 * the bus layouts offered and accepted. Each test makes its own instance through hosted::create,
 * and the tests that process audio first prepare it at 48 kHz with 512-sample blocks.
 */
#include "HostedGainsteer.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using Set = juce::AudioChannelSet;

TEST (HostView, BundleOffersOneEffectNamedGainsteer)
{
    const auto& found = hosted::descriptions();
    // descriptions() is a shared static scan, so this count is the same for every test in the
    // process.
    ASSERT_EQ (found.size(), 1);

    const auto& d = *found[0];
    EXPECT_EQ (d.name, "Gainsteer");
    EXPECT_EQ (d.manufacturerName, "Corvane Records");
    EXPECT_EQ (d.version, "1.2.0");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);

    // The category string is '|'-separated, and the size check rules out any third category
    // besides Fx and Dynamics.
    const auto categories = juce::StringArray::fromTokens (d.category, "|", "");
    EXPECT_TRUE (categories.contains ("Fx")) << d.category;
    EXPECT_TRUE (categories.contains ("Dynamics")) << d.category;
    EXPECT_EQ (categories.size(), 2) << d.category;
}

TEST (HostView, TwentyParametersInOrderThenTheWrappersProgramParameter)
{
    auto plugin = hosted::create();
    ASSERT_NE (plugin, nullptr);

    const juce::StringArray expected { "Target", "Range Up", "Range Down", "Speed", "Tolerance",
                                       "Idle Threshold", "Idle Return", "Lookahead", "Detector",
                                       "K-Weighting", "Music Sensitivity", "Music Calibration", "Mode",
                                       "Ride", "Bloom", "Grid", "Output", "Ceiling", "Limiter", "Bypass",
                                       "Program" };

    juce::StringArray names;

    // getName(100) allows names up to 100 characters, so no display name here is cut short before
    // comparison.
    for (auto* parameter : plugin->getParameters())
        names.add (parameter->getName (100));

    EXPECT_EQ (names, expected) << names.joinIntoString (", ").toStdString();

    // The host's bypass switch is our "bypass", not a parameter the wrapper adds.
    ASSERT_NE (plugin->getBypassParameter(), nullptr);
    EXPECT_EQ (plugin->getBypassParameter()->getName (100), "Bypass");
    // Index 19 is the last of the twenty plug-in parameters, just before Program at index 20.
    EXPECT_EQ (plugin->getBypassParameter()->getParameterIndex(), 19);
}

TEST (HostView, DefaultsAsTheHostSeesThem)
{
    auto plugin = hosted::create();
    ASSERT_NE (plugin, nullptr);

    // Normalised defaults: skew centres sit at 0.5.
    const std::pair<const char*, float> cases[] = {
        { "Target", 0.5f }, { "Range Up", 0.5f }, { "Idle Threshold", 0.5f }, { "Lookahead", 1.0f },
        { "K-Weighting", 1.0f }, { "Mode", 0.0f }, { "Ride", 0.5f }, { "Limiter", 1.0f }, { "Bypass", 0.0f },
    };

    for (const auto& [name, value] : cases)
    {
        auto* p = hosted::parameterNamed (*plugin, name);
        ASSERT_NE (p, nullptr) << name;
        EXPECT_NEAR (p->getValue(), value, 1.0e-5f) << name;
    }
}

TEST (HostView, TwelveProgramsByName)
{
    auto plugin = hosted::create();
    ASSERT_NE (plugin, nullptr);

    const juce::StringArray expected { "Gentle", "Standard", "Warm Lead", "Lift Quiet Phrases",
                                       "Tame Loud Phrases", "Pop Lead", "Ballad", "Rap & Spoken",
                                       "Podcast & Voice-over", "Backing Vocals", "Upfront", "Live Vocal" };

    ASSERT_EQ (plugin->getNumPrograms(), 12);

    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (plugin->getProgramName (i), expected[i]) << i;

    // A fresh instance starts on index 1, "Standard", not on the first program.
    EXPECT_EQ (plugin->getCurrentProgram(), 1);
}

TEST (HostView, SelectingAProgramThroughTheHostSetsItsParametersOnly)
{
    struct Case
    {
        int program;
        std::map<juce::String, float> changed; // plain values
    };

    // Each case lists plain values expected after choosing the program, keyed by the plug-in's
    // parameter ids rather than display names.
    const Case cases[] = {
        { 3, { { "rangeUp", 6.0f }, { "rangeDown", 0.0f }, { "lookahead", 100.0f }, { "bloom", 0.0f } } },
        { 11, { { "rangeUp", 8.0f }, { "rangeDown", 6.0f }, { "idleThreshold", -38.0f }, { "idleReturn", 2.0f },
                { "lookahead", 8.0f }, { "detectorWindow", 50.0f }, { "bloom", 0.0f } } },
        { 2, { { "bloom", 35.0f }, { "grid", 25.0f }, { "speed", 40.0f }, { "kWeighting", 1.0f } } },
    };

    // What no preset touches, set through the host away from the defaults first.
    const std::pair<const char*, float> untouched[] = {
        { "Target", 0.8f }, { "Output", 0.3f }, { "Bypass", 1.0f }, { "Mode", 1.0f }, { "Limiter", 0.0f },
        { "Ceiling", 0.2f }, { "Music Calibration", 0.1f }, { "Ride", 0.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.program);
        auto plugin = hosted::create();
        ASSERT_NE (plugin, nullptr);
        // Prepared so processSilentBlock has a block size to use and parameter changes travel with
        // each block.
        plugin->prepareToPlay (48000.0, 512);

        for (const auto& [name, value] : untouched)
            hosted::parameterNamed (*plugin, name)->setValueNotifyingHost (value);

        // Bloom starts at 0 in all presets but one, so move it to see it reset.
        hosted::parameterNamed (*plugin, "Bloom")->setValueNotifyingHost (0.9f);
        // One block passes the host-side changes to the plug-in before the snapshot, so before
        // reflects them.
        hosted::processSilentBlock (*plugin);

        const auto before = hosted::savedPlainValues (*plugin);
        ASSERT_EQ (before.size(), 20u);

        // The choice takes effect with the next processed block. savedPlainValues then reads the
        // plug-in's own state, which the host's parameter objects may not yet reflect.
        plugin->setCurrentProgram (c.program);
        hosted::processSilentBlock (*plugin);
        EXPECT_EQ (plugin->getCurrentProgram(), c.program);

        const auto after = hosted::savedPlainValues (*plugin);
        ASSERT_EQ (after.size(), 20u);

        for (const auto& [id, value] : c.changed)
            EXPECT_NEAR (after.at (id), value, 1.0e-4f) << id;

        // These are the plug-in's ids for the eight parameters set above (outputTrim is Output),
        // all of which must survive the program change.
        for (const auto* id : { "target", "musicCalibration", "mode", "ride", "outputTrim", "ceiling", "limiter", "bypass" })
            EXPECT_EQ (after.at (id), before.at (id)) << id;

        plugin->releaseResources();
    }
}

TEST (HostView, StereoMainBusesAndStereoSidechain)
{
    auto plugin = hosted::create();
    ASSERT_NE (plugin, nullptr);

    ASSERT_EQ (plugin->getBusCount (true), 2);
    ASSERT_EQ (plugin->getBusCount (false), 1);

    const struct
    {
        bool isInput;
        int index;
        const char* name;
    } buses[] = { { true, 0, "Input" }, { true, 1, "Sidechain" }, { false, 0, "Output" } };

    for (const auto& b : buses)
    {
        auto* bus = plugin->getBus (b.isInput, b.index);
        ASSERT_NE (bus, nullptr) << b.name;
        EXPECT_EQ (bus->getName(), b.name);
        EXPECT_EQ (bus->getCurrentLayout(), Set::stereo()) << b.name;
        EXPECT_EQ (bus->getDefaultLayout(), Set::stereo()) << b.name;
        EXPECT_TRUE (bus->isEnabled()) << b.name;
    }

    // Four inputs are the stereo main plus the stereo sidechain; the outputs are the stereo main
    // only.
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 4);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
}

TEST (HostView, LayoutsTheHostedPluginAccepts)
{
    auto plugin = hosted::create();
    ASSERT_NE (plugin, nullptr);

    struct Case
    {
        const char* what;
        Set mainIn, mainOut, sidechain;
        bool accepted;
    };

    // Accepted layouts have mono or stereo main buses of equal width in and out, with a mono,
    // stereo or disabled sidechain. Mismatched main widths, wider main formats and sidechains
    // wider than stereo are rejected.
    const Case cases[] = {
        { "stereo, stereo sidechain", Set::stereo(), Set::stereo(), Set::stereo(), true },
        { "stereo, mono sidechain", Set::stereo(), Set::stereo(), Set::mono(), true },
        { "stereo, sidechain off", Set::stereo(), Set::stereo(), Set::disabled(), true },
        { "mono, stereo sidechain", Set::mono(), Set::mono(), Set::stereo(), true },
        { "mono, mono sidechain", Set::mono(), Set::mono(), Set::mono(), true },
        { "mono in, stereo out", Set::mono(), Set::stereo(), Set::stereo(), false },
        { "stereo in, mono out", Set::stereo(), Set::mono(), Set::stereo(), false },
        { "LCR main", Set::createLCR(), Set::createLCR(), Set::stereo(), false },
        { "5.1 main", Set::create5point1(), Set::create5point1(), Set::disabled(), false },
        { "stereo, LCR sidechain", Set::stereo(), Set::stereo(), Set::createLCR(), false },
        { "stereo, quadraphonic sidechain", Set::stereo(), Set::stereo(), Set::quadraphonic(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // Input buses in bus order: main at index 0, sidechain at index 1.
        layout.inputBuses = { c.mainIn, c.sidechain };
        layout.outputBuses = { c.mainOut };
        // checkBusesLayoutSupported only answers, and the checks after the loop confirm it applied
        // none of these layouts.
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.accepted) << c.what;
    }

    // Asking changes nothing: the plug-in keeps its stereo layout.
    EXPECT_EQ (plugin->getChannelLayoutOfBus (true, 0), Set::stereo());
    EXPECT_EQ (plugin->getChannelLayoutOfBus (true, 1), Set::stereo());
    EXPECT_EQ (plugin->getChannelLayoutOfBus (false, 0), Set::stereo());
}
} // namespace
