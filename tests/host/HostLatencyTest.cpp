#include "HostedGainsteer.h"

#include <gtest/gtest.h>

namespace
{
// The wrapper prepares the plug-in only when the host activates it, after the host has read the
// latency, so the value arrives as a latency-changed restart request: wait for it.
::testing::AssertionResult reaches (juce::AudioPluginInstance& plugin, int latency)
{
    if (hosted::pumpUntil ([&] { return plugin.getLatencySamples() == latency; }))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "expected " << latency << ", host sees " << plugin.getLatencySamples();
}

TEST (HostLatency, ReportedForTheHostsRate)
{
    struct Case
    {
        double sampleRate;
        int latency;
    };

    // "lookahead" at its default of 100 ms.
    for (const auto& c : { Case { 48000.0, 4896 }, Case { 44100.0, 4498 }, Case { 96000.0, 9792 } })
    {
        auto plugin = hosted::create (c.sampleRate, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (c.sampleRate, 512);
        EXPECT_TRUE (reaches (*plugin, c.latency)) << c.sampleRate;
        plugin->releaseResources();
    }
}

TEST (HostLatency, FollowsTheRateWhenTheHostPreparesAgain)
{
    auto plugin = hosted::create();
    ASSERT_NE (plugin, nullptr);

    plugin->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (reaches (*plugin, 4896));
    plugin->releaseResources();

    plugin->prepareToPlay (44100.0, 256);
    EXPECT_TRUE (reaches (*plugin, 4498));
    plugin->releaseResources();
}

TEST (HostLatency, ALookaheadChangeReachesTheHostThroughThePluginsTimer)
{
    auto plugin = hosted::create();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (reaches (*plugin, 4896));

    struct Step
    {
        float normalised; // of "lookahead" (0 .. 100 ms, 20 ms at the centre)
        int latency;
    };

    for (const auto& s : { Step { 0.5f, 1056 }, Step { 0.0f, 96 }, Step { 1.0f, 4896 } })
    {
        hosted::parameterNamed (*plugin, "Lookahead")->setValueNotifyingHost (s.normalised);
        hosted::processSilentBlock (*plugin);

        EXPECT_TRUE (reaches (*plugin, s.latency));
    }

    plugin->releaseResources();
}
} // namespace
