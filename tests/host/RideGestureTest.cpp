#include "HostedGainsteer.h"
#include "ParameterEventRecorder.h"
#include "TestPlayHead.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace
{
using Kind = ParameterEventRecorder::Kind;

// A hosted instance with our transport, prepared at 48 kHz, and a recorder on "ride".
class RideGestures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = hosted::create();
        ASSERT_NE (plugin, nullptr);
        plugin->setPlayHead (&playHead);
        plugin->prepareToPlay (48000.0, 512);

        auto* ride = hosted::parameterNamed (*plugin, "Ride");
        ASSERT_NE (ride, nullptr);
        recorder = std::make_unique<ParameterEventRecorder> (ride->getParameterIndex());
        plugin->addListener (recorder.get());
    }

    void TearDown() override
    {
        if (plugin != nullptr)
        {
            plugin->removeListener (recorder.get());
            plugin->releaseResources();
        }
    }

    // Processes blocks while the host's message loop runs, until done() holds.
    bool playUntil (const std::function<bool()>& done)
    {
        return hosted::pumpUntil ([&] { hosted::processSilentBlock (*plugin); return done(); });
    }

    void setHostParameter (const char* name, float value)
    {
        hosted::parameterNamed (*plugin, name)->setValueNotifyingHost (value);
        hosted::processSilentBlock (*plugin);
    }

    // Waits for two latency reports from the plug-in's 50 ms timer, so its other timers have
    // ticked since the blocks before.
    void letThePluginsTimersRun()
    {
        setHostParameter ("Lookahead", 0.5f);
        ASSERT_TRUE (playUntil ([&] { return plugin->getLatencySamples() == 1056; }));
        setHostParameter ("Lookahead", 0.0f);
        ASSERT_TRUE (playUntil ([&] { return plugin->getLatencySamples() == 96; }));
    }

    TestPlayHead playHead;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<ParameterEventRecorder> recorder;
};

TEST_F (RideGestures, PlayingInRideModeWritesRideInsideOneGesture)
{
    playHead.playing = true;

    ASSERT_TRUE (playUntil ([&] { return recorder->count (Kind::value) >= 3; }))
        << "gestures begun: " << recorder->count (Kind::begin);

    playHead.playing = false;
    ASSERT_TRUE (playUntil ([&] { return recorder->count (Kind::end) >= 1; }));

    const auto events = recorder->events();
    ASSERT_GE (events.size(), 5u);
    EXPECT_EQ (events.front().kind, Kind::begin);
    EXPECT_EQ (events.back().kind, Kind::end);
    EXPECT_EQ (recorder->count (Kind::begin), 1);
    EXPECT_EQ (recorder->count (Kind::end), 1);

    for (std::size_t i = 1; i + 1 < events.size(); ++i)
    {
        EXPECT_EQ (events[i].kind, Kind::value) << i;
        EXPECT_GE (events[i].value, 0.0f);
        EXPECT_LE (events[i].value, 1.0f);
    }
}

TEST_F (RideGestures, ANewTakeOpensANewGesture)
{
    for (int take = 1; take <= 2; ++take)
    {
        playHead.playing = true;
        ASSERT_TRUE (playUntil ([&] { return recorder->count (Kind::begin) == take && recorder->count (Kind::value) > 0; }));
        playHead.playing = false;
        ASSERT_TRUE (playUntil ([&] { return recorder->count (Kind::end) == take; }));
    }

    EXPECT_EQ (recorder->count (Kind::begin), 2);
}

TEST_F (RideGestures, SwitchingToReadOrBypassWhileWritingEndsTheGesture)
{
    for (const auto* name : { "Mode", "Bypass" })
    {
        SCOPED_TRACE (name);
        const auto takes = recorder->count (Kind::begin);

        playHead.playing = true;
        ASSERT_TRUE (playUntil ([&] { return recorder->count (Kind::begin) == takes + 1; }));

        setHostParameter (name, 1.0f);
        ASSERT_TRUE (playUntil ([&] { return recorder->count (Kind::end) == takes + 1; }));

        setHostParameter (name, 0.0f);
        playHead.playing = false;
        hosted::processSilentBlock (*plugin);
    }
}

struct QuietCase
{
    const char* what;
    bool hasPosition, playing;
    const char* switchedOn; // a parameter set to 1 first, or null
};

void PrintTo (const QuietCase& c, std::ostream* os)
{
    *os << c.what;
}

class NoRideGesture : public RideGestures, public ::testing::WithParamInterface<QuietCase>
{
};

TEST_P (NoRideGesture, WhenTheRiderMustNotWrite)
{
    const auto& c = GetParam();

    if (c.switchedOn != nullptr)
        setHostParameter (c.switchedOn, 1.0f);

    playHead.hasPosition = c.hasPosition;
    playHead.playing = c.playing;

    for (int i = 0; i < 8; ++i)
        hosted::processSilentBlock (*plugin);

    letThePluginsTimersRun();

    EXPECT_TRUE (recorder->events().empty()) << recorder->count (Kind::begin) << " gestures begun";
}

INSTANTIATE_TEST_SUITE_P (Host, NoRideGesture,
                          ::testing::Values (QuietCase { "StoppedTransport", true, false, nullptr },
                                             QuietCase { "NoPosition", false, false, nullptr },
                                             QuietCase { "PlayingInReadMode", true, true, "Mode" },
                                             QuietCase { "PlayingBypassed", true, true, "Bypass" }),
                          [] (const auto& test) { return std::string (test.param.what); });
} // namespace
