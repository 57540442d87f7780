/*
 * Exercises the hand-off of a learned level from the audio thread to the target parameter. A
 * finished measurement is published by the next processed block into flags and a value, which the
 * tests read through LearningExchangeTestAccess. timerCallback on the message side then takes that
 * result, writes it to "target" as one host gesture and raises the learn status's completion
 * count. Tests force the learner's result through RiderEngineTestAccess, then call runBlock and
 * timerCallback in that order, since the tick sees nothing until a block has published.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

// Reaches the engine's targetLearner member, so a test can complete a measurement in one call
// instead of feeding six seconds of audio.
struct RiderEngineTestAccess
{
    static TargetLearner& learner (RiderEngine& engine) noexcept { return engine.targetLearner; }
};

namespace
{
// Lets the learner finish with the given level, as the engine would after six seconds.
void completeMeasurement (GainsteerProcessor& processor, float levelDb)
{
    auto& learner = RiderEngineTestAccess::learner (processor.engine);
    learner.start (0.0);
    // One accumulate with these arguments must carry a just-started learner to done; ASSERT_EQ in
    // a void helper returns only from the helper, so the calling test goes on and reports its own
    // mismatches.
    learner.accumulate (levelDb, true, 32);
    ASSERT_EQ (learner.getState(), TargetLearner::done);
}

// Records each value change and each gesture begin or end as text, in arrival order, so a test can
// check that begin, value and end came as one gesture.
struct TargetGestureCounter : juce::AudioProcessorParameter::Listener
{
    std::vector<std::string> events;
    void parameterValueChanged (int, float value) override { events.push_back ("value " + std::to_string (value)); }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }
};
} // namespace

TEST (LearningExchange, LearnedLevelBecomesTheTargetAsOneGesture)
{
    // The target range is -40 to 0 dBFS, so -45 is clamped up to -40, 3 is clamped down to 0, and
    // -21.5 is written as measured.
    const struct { float measured, expected; } cases[] = { { -45.0f, -40.0f }, { 3.0f, 0.0f }, { -21.5f, -21.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.measured);
        GainsteerProcessor processor;
        processor.prepareToPlay (48000, 64);
        auto* target = processor.parameters.getParameter ("target");
        TargetGestureCounter counter;
        target->addListener (&counter);

        juce::AudioBuffer<float> buffer (4, 64);
        buffer.clear();
        completeMeasurement (processor, c.measured);
        runBlock (processor, buffer);

        // The completing block publishes the result and resets the progress.
        EXPECT_FALSE (LearningExchangeTestAccess::learning (processor).load());
        EXPECT_TRUE (LearningExchangeTestAccess::resultReady (processor).load());
        EXPECT_EQ (LearningExchangeTestAccess::progress (processor).load(), 0.0f);
        // The published value is the raw measurement; clamping to the target's range happens only
        // when the timer writes the parameter, as the expected values checked further down show.
        EXPECT_EQ (LearningExchangeTestAccess::resultDb (processor).load(), c.measured);
        EXPECT_EQ (processor.engine.getLearner().getState(), TargetLearner::idle);

        // One tick takes the result and writes it: three events, begin, one value change, end.
        processor.timerCallback();
        ASSERT_EQ (counter.events.size(), 3u);
        EXPECT_EQ (counter.events[0], "begin");
        EXPECT_EQ (counter.events[2], "end");
        EXPECT_NEAR (plainValues (processor)["target"], c.expected, 1e-4f);

        const auto status = processor.getLearnStatus();
        // The status keeps the clamped value that was written, not the measured one.
        EXPECT_EQ (status.lastSetTargetDb, c.expected);
        EXPECT_EQ (status.completionCount, 1);
        EXPECT_FALSE (status.learning);

        processor.timerCallback(); // no new result: nothing more
        EXPECT_EQ (counter.events.size(), 3u);
        EXPECT_EQ (processor.getLearnStatus().completionCount, 1);
        target->removeListener (&counter);
    }
}

// Two blocks publish two results before the timer runs; the tick writes only -25 and counts one
// completion, so the later result replaces the earlier one rather than queueing behind it.
TEST (LearningExchange, TwoResultsBeforeOneTickWriteOnlyTheLater)
{
    GainsteerProcessor processor;
    processor.prepareToPlay (48000, 64);
    juce::AudioBuffer<float> buffer (4, 64);
    buffer.clear();

    completeMeasurement (processor, -30.0f);
    runBlock (processor, buffer);
    completeMeasurement (processor, -25.0f);
    runBlock (processor, buffer);

    processor.timerCallback();
    EXPECT_NEAR (plainValues (processor)["target"], -25.0f, 1e-4f);
    EXPECT_EQ (processor.getLearnStatus().completionCount, 1);
}

// A host restores on its own thread, so a restore can run while the timer is setting a learned
// target. Here it runs from inside the target's notification, after the learned value has been
// set: the restored value must be what the rider uses and what the host hears last.
TEST (LearningExchange, ARestoreWhileTheLearnedTargetIsBeingSetWins)
{
    GainsteerProcessor source;
    setPlain (source, "target", -12.0f);
    const auto withTarget = savedState (source);

    // The same state with the target's entry taken out; the restore then gives the target its
    // default of -18 dBFS, which is the second case's expectation.
    const auto withoutTarget = stateWithout (withTarget, "target");
    ASSERT_FALSE (withoutTarget.isEmpty());

    const struct
    {
        const char* name;
        const juce::MemoryBlock& state;
        float target;
    } cases[] = {
        { "the state holds the value", withTarget, -12.0f },
        { "the state leaves the value out", withoutTarget, -18.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GainsteerProcessor processor;
        processor.prepareToPlay (48000, 64);
        auto* target = processor.parameters.getParameter ("target");

        RestoreOnFirstChange restore { processor, c.state };
        HostHearsParameter host { target->getParameterIndex() };

        juce::AudioBuffer<float> buffer (4, 64);
        buffer.clear();
        completeMeasurement (processor, -30.0f);
        runBlock (processor, buffer);

        // Both listeners are attached after runBlock, so the host and the restore hear only what
        // the timer's tick sets and what follows from it.
        processor.addListener (&host);
        target->addListener (&restore);

        processor.timerCallback();

        target->removeListener (&restore);
        processor.removeListener (&host);

        ASSERT_TRUE (restore.restored);
        EXPECT_NEAR (plainValues (processor)["target"], c.target, 1e-4f);
        EXPECT_NEAR (processor.parameters.getRawParameterValue ("target")->load(), c.target, 1e-4f);
        // The last value the host heard must be the parameter's final normalised value, the
        // restored one rather than the learned -30.
        EXPECT_FLOAT_EQ (host.last, target->getValue());
        // The restore does not undo the finished learn: it still counts once.
        EXPECT_EQ (processor.getLearnStatus().completionCount, 1);
    }
}

TEST (DisplayMode, OnlyExactAdvancedIsAdvancedAndRepeatsAreSilent)
{
    GainsteerProcessor processor;
    EXPECT_EQ (processor.getUiMode(), "simple");

    struct Counter : juce::ValueTree::Listener
    {
        int changes = 0;
        // The bool comparison adds 1 only for uiMode changes, so other property changes in the
        // tree leave the count alone.
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& id) override { changes += id == juce::Identifier ("uiMode"); }
    } counter;
    processor.parameters.state.addListener (&counter);

    // Only the exact lower-case "advanced" is stored as advanced; any other spelling, or empty
    // text, stores "simple".
    const struct { const char* given; const char* stored; } cases[] = {
        { "Advanced", "simple" }, { "advanced", "advanced" }, { "advanced", "advanced" }, { "", "simple" }, { "ADVANCED", "simple" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.given);
        processor.setUiMode (c.given);
        EXPECT_EQ (processor.getUiMode(), c.stored);
        EXPECT_EQ (processor.parameters.state.getProperty ("uiMode").toString(), c.stored);
    }

    // "simple" (new property), "advanced", (same), "simple", (same).
    EXPECT_EQ (counter.changes, 3);
    processor.parameters.state.removeListener (&counter);
}

TEST (LearningExchange, LearnsSixSecondsOfSteadySingingEndToEnd)
{
    GainsteerProcessor processor;
    processor.prepareToPlay (48000, 512);
    processor.startLearn();

    // A 1 kHz tone at about -26 dBFS RMS, with K-weighting (+0.7 dB at 1 kHz).
    juce::AudioBuffer<float> buffer (4, 512);
    int phase = 0;
    int blocks = 0;
    // The loop ends at the first completion or after 48000 * 8 / 512 = 750 blocks, eight seconds,
    // so a learner that never finishes still stops the test.
    while (processor.getLearnStatus().completionCount == 0 && blocks < 48000 * 8 / 512)
    {
        for (int i = 0; i < 512; ++i, ++phase)
        {
            // A peak of 0.0708 gives an RMS of 0.0708 / √2 ≈ 0.0501, about -26.0 dBFS; with
            // K-weighting's +0.7 dB the learned level should come out near -25.3, as checked after
            // the loop. Channels 2 and 3 stay silent.
            const auto s = 0.0708f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * phase / 48000.0);
            for (int ch = 0; ch < 4; ++ch)
                buffer.setSample (ch, i, ch < 2 ? s : 0.0f);
        }
        runBlock (processor, buffer);
        ++blocks;

        // 48000 * 3 / 512 = 281 blocks in integer division, about 3.0 s, half of the six-second
        // measurement.
        if (blocks == 48000 * 3 / 512)
        {
            EXPECT_TRUE (processor.getLearnStatus().learning);
            EXPECT_NEAR (processor.getLearnStatus().progress, 0.5f, 0.02f);
        }
        // Ticking after every block writes the result as soon as a block publishes it, which is
        // what ends the loop.
        processor.timerCallback();
    }

    // Six seconds of non-idle steps, plus the detector's settling.
    EXPECT_NEAR (blocks * 512 / 48000.0, 6.0, 0.1);
    EXPECT_NEAR (processor.getLearnStatus().lastSetTargetDb, -25.3f, 0.3f);
    EXPECT_NEAR (plainValues (processor)["target"], processor.getLearnStatus().lastSetTargetDb, 1e-4f);
}
