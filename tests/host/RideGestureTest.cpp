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

// Without an editor the wrapper has no host thread to tell of gestures, so what the host gets of
// Ride while writing is checked in HostThreadTest; the gestures themselves in RideAutomationBridgeTest.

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
