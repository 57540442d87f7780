/*
 * Checks what the processor tells the framework before any audio runs: which bus layouts it
 * accepts, its name, tail and MIDI answers, its editor and its buses. It also checks that the file
 * player is enabled only under the standalone wrapper, and that creating an editor empties the
 * meter queue.
 */
#include "processor/GainsteerProcessor.h"

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;
using Layout = juce::AudioProcessor::BusesLayout;

// Builds a layout from the given sets, inputs and outputs each in bus order.
Layout makeLayout (std::initializer_list<Set> inputs, std::initializer_list<Set> outputs)
{
    Layout layout;
    layout.inputBuses.addArray (inputs);
    layout.outputBuses.addArray (outputs);
    return layout;
}
} // namespace

// Accepted: a mono or stereo main whose output matches it, with a second input that is mono,
// stereo, disabled or absent. An LCR or two-discrete-channel main is refused, as is an LCR, 5.1 or
// two-discrete sidechain; a third input is not looked at.
TEST (BusLayout, AcceptsMonoOrStereoMainWithAnOptionalMonoOrStereoSidechain)
{
    GainsteerProcessor processor;
    const struct { const char* name; Layout layout; bool accepted; } cases[] = {
        { "stereo main, sidechain disabled", makeLayout ({ Set::stereo(), Set::disabled() }, { Set::stereo() }), true },
        { "stereo main, stereo sidechain", makeLayout ({ Set::stereo(), Set::stereo() }, { Set::stereo() }), true },
        { "mono main, stereo sidechain", makeLayout ({ Set::mono(), Set::stereo() }, { Set::mono() }), true },
        { "mono main, mono sidechain", makeLayout ({ Set::mono(), Set::mono() }, { Set::mono() }), true },
        { "single stereo in and out", makeLayout ({ Set::stereo() }, { Set::stereo() }), true },
        { "mono in, stereo out", makeLayout ({ Set::mono(), Set::disabled() }, { Set::stereo() }), false },
        { "stereo main, LCR sidechain", makeLayout ({ Set::stereo(), Set::createLCR() }, { Set::stereo() }), false },
        { "stereo main, 2 discrete sidechain", makeLayout ({ Set::stereo(), Set::discreteChannels (2) }, { Set::stereo() }), false },
        { "stereo main, 5.1 sidechain", makeLayout ({ Set::stereo(), Set::create5point1() }, { Set::stereo() }), false },
        { "LCR main", makeLayout ({ Set::createLCR() }, { Set::createLCR() }), false },
        { "two discrete channels as main", makeLayout ({ Set::discreteChannels (2) }, { Set::discreteChannels (2) }), false },
        { "only output buses", makeLayout ({}, { Set::stereo() }), false },
        { "no buses", makeLayout ({}, {}), false },
        { "disabled main", makeLayout ({ Set::disabled() }, { Set::disabled() }), false },
        { "third input not examined", makeLayout ({ Set::stereo(), Set::mono(), Set::create5point1() }, { Set::stereo() }), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (processor.isBusesLayoutSupported (c.layout), c.accepted);
    }
}

TEST (ProcessorShell, FreshProcessorAnswersTheFrameworkQuestions)
{
    GainsteerProcessor processor;
    EXPECT_EQ (processor.getName(), "Gainsteer");
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.filePlayer.isEnabled()); // built outside the wrappers
    EXPECT_NE (processor.rideBridge, nullptr);

    // Two inputs, main and sidechain, and one output; the sidechain starts stereo and enabled.
    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 1)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.getBus (true, 1)->isEnabled());
}

TEST (ProcessorShell, StandaloneWrapperEnablesTheFilePlayer)
{
    const struct { juce::AudioProcessor::WrapperType type; bool enabled; } cases[] = {
        { juce::AudioProcessor::wrapperType_Standalone, true },
        { juce::AudioProcessor::wrapperType_VST3, false },
        { juce::AudioProcessor::wrapperType_Undefined, false },
    };

    for (const auto& c : cases)
    {
        // setTypeOfNextNewPlugin applies to the processor built next, so it is reset to undefined
        // straight after construction, keeping later processors from taking this wrapper type.
        juce::AudioProcessor::setTypeOfNextNewPlugin (c.type);
        GainsteerProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        EXPECT_EQ (processor.filePlayer.isEnabled(), c.enabled);
    }
}

TEST (ProcessorShell, CreatingAnEditorEmptiesTheMeterQueue)
{
    GainsteerProcessor processor;
    // Three zeroed records pushed by hand, so the test can see the editor drop them.
    const MeterRecord records[3] {};
    processor.meterQueue.push (records, 3);
    ASSERT_EQ (processor.meterQueue.getNumReady(), 3);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (processor.meterQueue.getNumReady(), 0);
}
