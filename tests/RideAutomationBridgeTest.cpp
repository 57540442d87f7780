/*
 * Drives the ride automation bridge by hand: tests set its writeWanted and valueDb atomics, as the
 * audio callback does, and call timerCallback. The tick opens a host gesture on "ride" when
 * writing starts, writes the value on each tick while writing, and ends the gesture when writing
 * stops. Off the host's thread those writes go through hostNotifier in order. releaseResources
 * drops writeWanted and holds the notifier's work until the next prepareToPlay, and destroying the
 * processor mid-gesture ends the gesture once.
 */
#include "FrameworkThread.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

TEST (RideAutomationBridge, FourStatesOpenWriteAndCloseOneGesture)
{
    GainsteerProcessor processor;
    ParameterChangeCounter counter;
    processor.addListener (&counter);
    auto& bridge = *processor.rideBridge;
    auto* ride = processor.parameters.getParameter ("ride");
    const int rideIndex = ride->getParameterIndex();

    // Ride spans -12 to 12 dB, so a value normalises as (dB + 12) / 24: 0 dB gives 0.5, -6 gives
    // 0.25, 6 gives 0.75, and -20 is clamped to 0.
    const struct { const char* name; bool wanted; float valueDb; int begun, ended, writes; float normalised; } steps[] = {
        { "idle", false, 3.0f, 0, 0, 0, 0.5f },
        { "opening", true, 0.0f, 1, 0, 1, 0.5f },
        { "writing", true, -6.0f, 1, 0, 2, 0.25f },
        { "writing the same value again", true, -6.0f, 1, 0, 3, 0.25f },
        { "beyond the range", true, -20.0f, 1, 0, 4, 0.0f },
        { "closing", false, 6.0f, 1, 1, 4, 0.0f },
        { "idle again", false, 6.0f, 1, 1, 4, 0.0f },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        bridge.valueDb = s.valueDb;
        bridge.writeWanted = s.wanted;
        // An idle tick writes nothing even with a value set; a repeated value still counts as a
        // write; the closing tick ends the gesture without writing its 6 dB.
        bridge.timerCallback();
        EXPECT_EQ (counter.gesturesBegun, s.begun);
        EXPECT_EQ (counter.gesturesEnded, s.ended);
        EXPECT_EQ (counter.changesByIndex[rideIndex], s.writes);
        EXPECT_FLOAT_EQ (ride->getValue(), s.normalised);
    }

    processor.removeListener (&counter);
}

// On the VST3 wrapper's own message thread the host must not be told anything: the bridge's
// writes go to the notifier's thread, in order, where the wrapper turns them into output changes.
TEST (RideAutomationBridge, OffTheHostsThreadWritesRunOnTheNotifiersThread)
{
    GainsteerProcessor processor;
    auto* ride = processor.parameters.getParameter ("ride");
    auto& bridge = *processor.rideBridge;

    struct Recorder : juce::AudioProcessorListener
    {
        std::vector<std::pair<char, std::thread::id>> events; // written by one thread at a time
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { events.emplace_back ('v', std::this_thread::get_id()); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { events.emplace_back ('b', std::this_thread::get_id()); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { events.emplace_back ('e', std::this_thread::get_id()); }
    } recorder;

    processor.addListener (&recorder);
    std::thread::id tickThread;

    // The ticks run on the thread runOnFrameworkThread uses, and its id is kept to show that no
    // notification came from it.
    runOnFrameworkThread ([&]
    {
        tickThread = std::this_thread::get_id();
        bridge.writeWanted = true;

        for (const auto db : { -6.0f, 6.0f })
        {
            bridge.valueDb = db;
            bridge.timerCallback();
        }

        bridge.writeWanted = false;
        bridge.timerCallback();
    });

    // Waits, up to the given 30000, for the notifier to finish what the ticks queued before the
    // events are read.
    ASSERT_TRUE (processor.hostNotifier.waitUntilIdle (30000));
    processor.removeListener (&recorder);

    std::string kinds;

    for (const auto& [kind, thread] : recorder.events)
    {
        kinds += kind;
        EXPECT_NE (thread, tickThread);
        EXPECT_NE (thread, std::this_thread::get_id());
    }

    // Begin, the two values -6 and 6, then end, in that order; the last value, 6 dB, normalises to
    // 0.75.
    EXPECT_EQ (kinds, "bvve");
    EXPECT_FLOAT_EQ (ride->getValue(), 0.75f);
}

// A host takes its edit controller down after deactivating; what the bridge sends meanwhile from
// the wrapper's thread must wait for the next activation instead of racing it.
TEST (RideAutomationBridge, AReleasedProcessorTellsTheHostNothingUntilPreparedAgain)
{
    GainsteerProcessor processor;
    processor.prepareToPlay (48000, 64);
    auto& bridge = *processor.rideBridge;
    ParameterChangeCounter counter;
    processor.addListener (&counter);
    const auto tickOnFrameworkThread = [&bridge] { runOnFrameworkThread ([&bridge] { bridge.timerCallback(); }); };

    bridge.writeWanted = true;
    tickOnFrameworkThread();
    ASSERT_TRUE (processor.hostNotifier.waitUntilIdle (30000));
    EXPECT_EQ (counter.gesturesBegun, 1);

    processor.releaseResources();
    // releaseResources clears writeWanted, so the tick that follows asks to close the gesture.
    EXPECT_FALSE (bridge.writeWanted);
    tickOnFrameworkThread();
    // waitUntilIdle(0) answering false means that close is held in the notifier, not delivered.
    EXPECT_FALSE (processor.hostNotifier.waitUntilIdle (0));
    EXPECT_EQ (counter.gesturesEnded, 0);

    // Preparing again lets the held end through, once.
    processor.prepareToPlay (48000, 64);
    ASSERT_TRUE (processor.hostNotifier.waitUntilIdle (30000));
    EXPECT_EQ (counter.gesturesEnded, 1);
    processor.removeListener (&counter);
}

TEST (RideAutomationBridge, DestroyingTheProcessorWhileWritingEndsTheGestureOnce)
{
    // Declared outside the block, so the counter outlives the processor and can see the end sent
    // while it is destroyed.
    ParameterChangeCounter counter;
    {
        GainsteerProcessor processor;
        processor.addListener (&counter);
        processor.rideBridge->writeWanted = true;
        processor.rideBridge->timerCallback();
        EXPECT_EQ (counter.gesturesBegun, 1);
    }
    EXPECT_EQ (counter.gesturesEnded, 1);
}

TEST (RideAutomationBridge, AudioCallbackWantsWritesOnlyWhilePlayingInRideModeUnbypassed)
{
    GainsteerProcessor processor;
    processor.prepareToPlay (48000, 64);
    juce::AudioBuffer<float> buffer (4, 64);
    TestPlayHead head;

    // Mode 0 is Ride and 1 is Read; only the first case, with a play head that is playing, Ride
    // mode and no bypass, wants writes.
    const struct { const char* name; bool hasHead, playing; float mode, bypass; bool wanted; } cases[] = {
        { "playing, Ride", true, true, 0, 0, true },
        { "stopped", true, false, 0, 0, false },
        { "playing, Read", true, true, 1, 0, false },
        { "playing, bypassed", true, true, 0, 1, false },
        { "no play head", false, true, 0, 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        head.playing = c.playing;
        processor.setPlayHead (c.hasHead ? &head : nullptr);
        setPlain (processor, "mode", c.mode);
        setPlain (processor, "bypass", c.bypass);
        buffer.clear();
        runBlock (processor, buffer);
        EXPECT_EQ (processor.rideBridge->writeWanted.load(), c.wanted);
        // Whether writes are wanted or not, each block copies the engine's current gain into
        // valueDb.
        EXPECT_EQ (processor.rideBridge->valueDb.load(), processor.engine.getCurrentGainDb());
    }

    processor.setPlayHead (nullptr);
}
