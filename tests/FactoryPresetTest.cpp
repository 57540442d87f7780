#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <utility>

namespace
{
struct PresetRow
{
    const char* name;
    float rangeUp, rangeDown, speed, tolerance, idleThreshold, idleReturn, lookahead, detector, bloom, grid;
};

const PresetRow presetRows[] = {
    { "Gentle", 4, 4, 25, 0.5f, -50, 0, 80, 80, 0, 0 },
    { "Standard", 6, 6, 40, 0, -50, 0, 100, 50, 0, 0 },
    { "Warm Lead", 6, 6, 40, 0, -50, 0, 100, 50, 35, 25 },
    { "Lift Quiet Phrases", 6, 0, 40, 0, -50, 0, 100, 50, 0, 0 },
    { "Tame Loud Phrases", 1, 6, 40, 0, -50, 0, 100, 50, 0, 0 },
    { "Pop Lead", 8, 8, 50, 0, -50, 0, 100, 40, 0, 0 },
    { "Ballad", 6, 4, 30, 0.5f, -50, 0, 100, 80, 0, 0 },
    { "Rap & Spoken", 6, 6, 50, 0, -50, 0, 60, 30, 0, 0 },
    { "Podcast & Voice-over", 8, 6, 40, 0, -45, 3, 100, 50, 0, 0 },
    { "Backing Vocals", 4, 4, 30, 0.5f, -50, 0, 100, 60, 0, 0 },
    { "Upfront", 10, 10, 50, 0, -45, 0, 100, 40, 0, 0 },
    { "Live Vocal", 8, 6, 40, 0, -38, 2, 8, 50, 0, 0 },
};

const char* const untouched[] = { "target", "musicCalibration", "mode", "ride", "outputTrim", "ceiling", "limiter", "bypass" };
} // namespace

TEST (FactoryPresets, EveryProgramSetsItsTwelveValuesAndLeavesTheRestAlone)
{
    GainsteerProcessor processor;
    ASSERT_EQ (processor.getNumPrograms(), 12);

    for (int index = 0; index < 12; ++index)
    {
        const auto& row = presetRows[index];
        SCOPED_TRACE (row.name);
        EXPECT_EQ (processor.getProgramName (index), row.name);

        // Move everything a preset must not touch away from its default first.
        const std::pair<const char*, float> others[] = { { "target", -23 }, { "musicCalibration", -30 }, { "mode", 1 },
                                                         { "ride", 4 }, { "outputTrim", -2 }, { "ceiling", -6 },
                                                         { "limiter", 0 }, { "bypass", 1 }, { "kWeighting", 0 },
                                                         { "musicSensitivity", 0.7f } };
        for (auto [id, v] : others)
            setPlain (processor, id, v);

        const auto before = plainValues (processor);
        processor.setCurrentProgram (index);
        processor.setCurrentProgram (index); // twice is the same as once
        auto after = plainValues (processor);

        EXPECT_EQ (processor.getCurrentProgram(), index);
        const std::pair<const char*, float> expected[] = {
            { "rangeUp", row.rangeUp }, { "rangeDown", row.rangeDown }, { "speed", row.speed },
            { "tolerance", row.tolerance }, { "idleThreshold", row.idleThreshold }, { "idleReturn", row.idleReturn },
            { "lookahead", row.lookahead }, { "detectorWindow", row.detector }, { "kWeighting", 1 },
            { "musicSensitivity", 0 }, { "bloom", row.bloom }, { "grid", row.grid }
        };

        for (auto [id, v] : expected)
            EXPECT_NEAR (after[id], v, 1e-4f) << id;

        for (auto* id : untouched)
            EXPECT_EQ (after[id], before.at (id)) << id;

        const auto& preset = processor.programs.getPresets()[(size_t) index];
        ASSERT_EQ (preset.values.size(), 12u);
        EXPECT_STREQ (preset.values[8].id, "kWeighting");
        EXPECT_STREQ (preset.values[9].id, "musicSensitivity");
    }
}

TEST (FactoryPresets, OutOfRangeProgramsChangeNothing)
{
    GainsteerProcessor processor;
    processor.setCurrentProgram (4);
    setPlain (processor, "rangeUp", 9);
    const auto before = plainValues (processor);

    for (int index : { 12, -1, 1000, -12 })
    {
        SCOPED_TRACE (index);
        processor.setCurrentProgram (index);
        EXPECT_EQ (processor.getCurrentProgram(), 4); // a hand-turned knob keeps the chosen program too
        EXPECT_EQ (plainValues (processor), before);
        EXPECT_EQ (processor.getProgramName (index), juce::String());
    }

    EXPECT_EQ (processor.getProgramName (11), "Live Vocal");
}

TEST (FactoryPresets, FreshProcessorReportsStandardWithoutApplyingIt)
{
    GainsteerProcessor processor;
    ParameterChangeCounter counter;
    processor.addListener (&counter);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    processor.removeListener (&counter);
    EXPECT_EQ (counter.changes, 0);

    // A listener added now cannot hear what the constructor did, but the parameter tree can tell:
    // it passes a parameter's first change on to its listeners even when the value stays the same,
    // and later ones only when the value moves. So a listener that hears a parameter set to its own
    // value proves that nothing set that parameter since it was made.
    struct Heard : juce::AudioProcessorValueTreeState::Listener
    {
        std::set<juce::String> ids;
        void parameterChanged (const juce::String& id, float) override { ids.insert (id); }
    } heard;

    for (const auto& entry : processor.programs.getPresets()[1].values)
    {
        processor.parameters.addParameterListener (entry.id, &heard);
        auto* parameter = processor.parameters.getParameter (entry.id);
        parameter->setValueNotifyingHost (parameter->getValue());
        processor.parameters.removeParameterListener (entry.id, &heard);
        EXPECT_EQ (heard.ids.count (entry.id), 1u) << entry.id;
    }

    // "Standard" equals the defaults.
    const auto defaults = plainValues (processor);
    processor.setCurrentProgram (1);
    const auto applied = plainValues (processor);

    for (const auto& [id, v] : defaults)
        EXPECT_NEAR (applied.at (id), v, 1e-4f) << id;
}

namespace
{
// As a host's own thread calls it: not the message thread.
void chooseOffTheMessageThread (GainsteerProcessor& processor, int index)
{
    std::thread ([&processor, index] { processor.setCurrentProgram (index); }).join();
}
} // namespace

// Wherever the host chooses, the preset is in place when the call returns, and nothing that the
// timer or the next blocks do brings it back over a value set afterwards.
TEST (FactoryPresets, AProgramIsAppliedWholeBeforeTheCallReturnsOnAnyThread)
{
    for (const bool offThread : { false, true })
    {
        SCOPED_TRACE (offThread ? "chosen off the message thread" : "chosen on the message thread");
        GainsteerProcessor processor;
        processor.prepareToPlay (48000, 64);
        setPlain (processor, "speed", 12);  // turned before the choice: the preset's value replaces it
        setPlain (processor, "target", -25); // no preset touches it

        if (offThread)
            chooseOffTheMessageThread (processor, 11); // "Live Vocal"
        else
            processor.setCurrentProgram (11);

        EXPECT_EQ (processor.getCurrentProgram(), 11);
        auto values = plainValues (processor);
        EXPECT_NEAR (values["lookahead"], 8.0f, 1e-4f);
        EXPECT_NEAR (values["idleThreshold"], -38.0f, 1e-4f);
        EXPECT_NEAR (values["speed"], 40.0f, 1e-4f);
        EXPECT_NEAR (values["target"], -25.0f, 1e-4f);

        // Saved right away, the state holds the preset.
        GainsteerProcessor reopened;
        const auto saved = savedState (processor);
        reopened.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (plainValues (reopened), values);

        // Turned afterwards, a value stays, however many ticks and blocks follow.
        setPlain (processor, "lookahead", 20);
        setPlain (processor, "rangeUp", 9);
        juce::AudioBuffer<float> buffer (4, 64);
        buffer.clear();

        for (int i = 0; i < 3; ++i)
        {
            processor.timerCallback();
            runBlock (processor, buffer);
        }

        values = plainValues (processor);
        EXPECT_NEAR (values["lookahead"], 20.0f, 1e-4f);
        EXPECT_NEAR (values["rangeUp"], 9.0f, 1e-4f);
        EXPECT_NEAR (values["idleThreshold"], -38.0f, 1e-4f);
        EXPECT_EQ (processor.getCurrentProgram(), 11);
    }
}

// Off the message thread the wrapper hands the preset's values to the host with the next block,
// after that block's own changes from the host. A value the host set in between must reach the
// host again in that block, as it now is, or the host takes the preset's value back over it.
TEST (FactoryPresets, TheFirstBlockAfterAProgramChosenOffTheMessageThreadTellsTheHostItsNewerValues)
{
    const struct
    {
        const char* name;
        bool offThread;
        float lookaheadAfter; // ms; 8 is the preset's own value
        int told;             // values the host hears from the first block
    } cases[] = {
        { "off the message thread, Lookahead turned afterwards", true, 20.0f, 1 },
        { "off the message thread, nothing turned afterwards", true, 8.0f, 0 },
        { "on the message thread, where the host heard every value at once", false, 20.0f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GainsteerProcessor processor;
        processor.prepareToPlay (48000, 64);

        if (c.offThread)
            chooseOffTheMessageThread (processor, 11);
        else
            processor.setCurrentProgram (11);

        setPlain (processor, "lookahead", c.lookaheadAfter);

        auto* lookahead = processor.parameters.getParameter ("lookahead");
        ParameterChangeCounter host;
        HostHearsParameter hostLookahead { lookahead->getParameterIndex() };
        processor.addListener (&host);
        processor.addListener (&hostLookahead);

        juce::AudioBuffer<float> buffer (4, 64);
        buffer.clear();
        runBlock (processor, buffer);
        EXPECT_EQ (host.changes, c.told);

        if (c.told > 0)
        {
            EXPECT_FLOAT_EQ (hostLookahead.last, lookahead->getValue());
        }

        runBlock (processor, buffer); // once only
        EXPECT_EQ (host.changes, c.told);

        processor.removeListener (&hostLookahead);
        processor.removeListener (&host);
    }
}

TEST (FactoryPresets, AStateRestoredAfterAProgramWinsOverIt)
{
    GainsteerProcessor source;
    source.setCurrentProgram (11);
    setPlain (source, "lookahead", 20);
    const auto block = savedState (source);

    for (const bool offThread : { false, true })
    {
        SCOPED_TRACE (offThread ? "chosen off the message thread" : "chosen on the message thread");
        GainsteerProcessor processor;

        if (offThread)
            chooseOffTheMessageThread (processor, 11);
        else
            processor.setCurrentProgram (11);

        processor.setStateInformation (block.getData(), (int) block.getSize());
        processor.timerCallback();

        EXPECT_EQ (plainValues (processor), plainValues (source));
        EXPECT_EQ (processor.getCurrentProgram(), 11);
    }
}
