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

        const auto& preset = processor.factoryPresets[(size_t) index];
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

    for (const auto& entry : processor.factoryPresets[1].values)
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

TEST (FactoryPresets, AProgramChosenOffTheMessageThreadIsAppliedByTheTimer)
{
    GainsteerProcessor processor;
    chooseOffTheMessageThread (processor, 11); // "Live Vocal"
    EXPECT_EQ (processor.getCurrentProgram(), 11);
    EXPECT_NEAR (plainValues (processor)["lookahead"], 100.0f, 1e-4f); // not yet

    setPlain (processor, "speed", 12); // turned before the preset arrives: kept
    const auto savedBefore = savedState (processor);

    processor.timerCallback();
    auto values = plainValues (processor);
    EXPECT_NEAR (values["lookahead"], 8.0f, 1e-4f);
    EXPECT_NEAR (values["idleThreshold"], -38.0f, 1e-4f);
    EXPECT_NEAR (values["speed"], 12.0f, 1e-4f);

    // A state saved in between holds the preset as it was then applied.
    EXPECT_EQ (savedState (processor), savedBefore);

    // Chosen on the message thread, it is applied at once.
    processor.setCurrentProgram (0);
    EXPECT_NEAR (plainValues (processor)["lookahead"], 80.0f, 1e-4f);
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

// A host restores on its own thread, so a restore can run while the timer is in the middle of
// setting a preset value. Here it runs from inside that value's notification, after the value has
// been set and before the host hears it: the restored value must be what the rider uses and what
// the host hears last, or the host sends the preset's value back over it with its next block.
TEST (FactoryPresets, ARestoreWhileAPresetValueIsBeingSetWins)
{
    GainsteerProcessor source;
    source.setCurrentProgram (11);
    setPlain (source, "lookahead", 20);
    const auto withLookahead = savedState (source);

    const auto withoutLookahead = stateWithout (withLookahead, "lookahead");
    ASSERT_FALSE (withoutLookahead.isEmpty());

    const struct
    {
        const char* name;
        const juce::MemoryBlock& state;
        float lookahead;
    } cases[] = {
        { "the state holds the value", withLookahead, 20.0f },
        { "the state leaves the value out", withoutLookahead, 100.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GainsteerProcessor restoredAlone;
        setPlain (restoredAlone, "lookahead", 50);
        restoredAlone.setStateInformation (c.state.getData(), (int) c.state.getSize());
        ASSERT_NEAR (plainValues (restoredAlone)["lookahead"], c.lookahead, 1e-4f);

        GainsteerProcessor processor;
        auto* lookahead = processor.parameters.getParameter ("lookahead");

        RestoreOnFirstChange restore { processor, c.state };
        HostHearsParameter host { lookahead->getParameterIndex() };
        chooseOffTheMessageThread (processor, 11); // sets Lookahead to 8 ms when the timer applies it
        processor.addListener (&host);
        lookahead->addListener (&restore);

        processor.timerCallback();

        lookahead->removeListener (&restore);
        processor.removeListener (&host);

        ASSERT_TRUE (restore.restored);
        EXPECT_EQ (plainValues (processor), plainValues (restoredAlone));
        EXPECT_NEAR (processor.parameters.getRawParameterValue ("lookahead")->load(), c.lookahead, 1e-4f);
        EXPECT_FLOAT_EQ (host.last, lookahead->getValue());
    }
}
