#include "HostedGainsteer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
constexpr int liveVocal = 11;            // 8 ms lookahead: 480 samples of latency at 48 kHz
constexpr float tweakedLookahead = 0.5f; // normalised: 20 ms, the range's centre; 1056 samples

// One block, then one short pass of the host's message loop.
void blockAndMessages (juce::AudioPluginInstance& plugin)
{
    hosted::processSilentBlock (plugin);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

bool playUntil (juce::AudioPluginInstance& plugin, const std::function<bool()>& done)
{
    return hosted::pumpUntil ([&] { hosted::processSilentBlock (plugin); return done(); });
}

float pluginLookahead (juce::AudioPluginInstance& plugin)
{
    const auto values = hosted::savedPlainValues (plugin);
    const auto found = values.find ("lookahead");
    return found != values.end() ? found->second : std::nanf ("");
}

bool pluginRunsLookahead (juce::AudioPluginInstance& plugin, float ms)
{
    return std::abs (pluginLookahead (plugin) - ms) < 1.0e-3f;
}

// A session saved after choosing "Live Vocal" and then turning Lookahead to 20 ms.
juce::MemoryBlock savedSession()
{
    auto plugin = hosted::create();

    if (plugin == nullptr)
        return {};

    plugin->prepareToPlay (48000.0, 512);
    plugin->setCurrentProgram (liveVocal);

    // Applied, and heard by the host: its latency, and its values (reading the state passes on
    // the values the host holds for the plug-in).
    if (! playUntil (*plugin, [&] { return plugin->getLatencySamples() == 480 && pluginRunsLookahead (*plugin, 8.0f); }))
        return {};

    hosted::parameterNamed (*plugin, "Lookahead")->setValueNotifyingHost (tweakedLookahead);

    if (! playUntil (*plugin, [&] { return pluginRunsLookahead (*plugin, 20.0f); }))
        return {};

    juce::MemoryBlock block;
    plugin->getStateInformation (block);
    plugin->releaseResources();
    return block;
}

// Restores a saved session through the host. Values the plug-in sets on its own thread while the
// host is in the middle of this (a program being applied) reach the host after it has emptied its
// queue of changes for the plug-in's controller; the host hands them over later, over the restored
// values, while its own parameters hold the restored values and go to the plug-in with the next
// block. Which of the two lands last depends on whether the host's message loop or its next block
// comes first. The restore is done once the host has emptied that queue and then played a block;
// reading the state back, as a host does when it saves, empties the queue first.
void restoreThroughHost (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& saved)
{
    plugin.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    juce::MemoryBlock readBack;
    plugin.getStateInformation (readBack);
}

// The orders in which a host may choose the session's program and restore its state into a
// fresh instance. Whatever the order, the restored state wins: in the plug-in, in what the
// host's parameter shows, and in the latency reported.
TEST (HostProgramState, TheRestoredStateWinsOverTheSessionsProgramInEveryOrder)
{
    const auto saved = savedSession();
    ASSERT_GT (saved.getSize(), 0u);

    using Step = std::function<void (juce::AudioPluginInstance&)>;
    const Step program = [] (auto& p) { p.setCurrentProgram (liveVocal); };
    const Step state = [&saved] (auto& p) { restoreThroughHost (p, saved); };
    const Step blocks = [] (auto& p) { for (int i = 0; i < 10; ++i) blockAndMessages (p); };
    const Step presetHeard = [] (auto& p) { ASSERT_TRUE (playUntil (p, [&] { return p.getLatencySamples() == 480; })); };
    const Step stateHeard = [] (auto& p) { ASSERT_TRUE (playUntil (p, [&] { return p.getLatencySamples() == 1056; })); };

    const struct
    {
        const char* name;
        std::vector<Step> steps;
    } orders[] = {
        { "program then state", { program, state } },
        { "state then program", { state, program } },
        { "program, blocks, state", { program, blocks, state } },
        { "program heard by the host, then state", { program, presetHeard, state } },
        { "state, blocks, program", { state, blocks, program } },
        { "state heard by the host, then program", { state, stateHeard, program } },
    };

    for (const auto& order : orders)
    {
        SCOPED_TRACE (order.name);
        auto plugin = hosted::create();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 512);
        auto* lookahead = hosted::parameterNamed (*plugin, "Lookahead");

        for (const auto& step : order.steps)
            step (*plugin);

        const auto restored = [&]
        {
            return plugin->getLatencySamples() == 1056
                && pluginRunsLookahead (*plugin, 20.0f)
                && std::abs (lookahead->getValue() - tweakedLookahead) < 1.0e-4f;
        };

        EXPECT_TRUE (playUntil (*plugin, restored))
            << "latency " << plugin->getLatencySamples() << ", plug-in " << pluginLookahead (*plugin)
            << " ms, host " << lookahead->getValue();

        // And it stays so while the host plays on.
        for (int i = 0; i < 40; ++i)
            blockAndMessages (*plugin);

        EXPECT_TRUE (restored())
            << "latency " << plugin->getLatencySamples() << ", plug-in " << pluginLookahead (*plugin)
            << " ms, host " << lookahead->getValue();
        EXPECT_EQ (plugin->getCurrentProgram(), liveVocal);
        EXPECT_EQ (hosted::savedPlainValues (*plugin).at ("idleThreshold"), -38.0f); // the preset's own value

        plugin->releaseResources();
    }
}
} // namespace
