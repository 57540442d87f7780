#include "HostedGainsteer.h"
#include "TestPlayHead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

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

constexpr int warmLead = 2;           // idle threshold -50 dBFS, Bloom 35 %
constexpr float tweakedRangeUp = 0.75f; // normalised: 9 dB

using Step = std::function<void (juce::AudioPluginInstance&)>;

// The user's two edits. Through the controller, as a host's own UI does, or only into the queue
// for the next block, as Ardour does first (it tells the controller later, from its GUI thread):
// set off the host's message thread, the values wait in the host's queue and in the dispatcher
// that the host's message loop empties.
void edit (juce::AudioPluginInstance& plugin, bool throughTheController)
{
    const auto set = [&plugin]
    {
        hosted::parameterNamed (plugin, "Lookahead")->setValueNotifyingHost (tweakedLookahead);
        hosted::parameterNamed (plugin, "Range Up")->setValueNotifyingHost (tweakedRangeUp);
    };

    if (throughTheController)
        set();
    else
        std::thread (set).join();
}

// A session saved with "Warm Lead" and the same two edits.
juce::MemoryBlock savedWarmLeadSession()
{
    auto plugin = hosted::create();

    if (plugin == nullptr)
        return {};

    plugin->prepareToPlay (48000.0, 512);
    plugin->setCurrentProgram (warmLead);
    edit (*plugin, true);
    hosted::processSilentBlock (*plugin);

    if (! pluginRunsLookahead (*plugin, 20.0f))
        return {};

    juce::MemoryBlock block;
    plugin->getStateInformation (block);
    plugin->releaseResources();
    return block;
}

// One choice of "Live Vocal" through the host, which hands it to the controller at once and to the
// processor's queue with the next block (or the first block after activation), in the orders
// Ardour uses, with the transport stopped or rolling. Each order ends with the user's edits in
// place, and with either the preset's other values or a state restored after the choice: in the
// plug-in, in its latency, and for as long as the host plays on.
TEST (HostProgramState, OneChoiceAppliesOnceAndWhatFollowsItStays)
{
    const auto session = savedWarmLeadSession();
    ASSERT_GT (session.getSize(), 0u);

    const Step choose = [] (auto& p) { p.setCurrentProgram (liveVocal); };
    const Step block = [] (auto& p) { hosted::processSilentBlock (p); };
    const Step messages = [] (auto&) { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); };
    const Step editNow = [] (auto& p) { edit (p, true); };
    const Step editQueued = [] (auto& p) { edit (p, false); };
    const Step deactivate = [] (auto& p) { p.releaseResources(); };
    const Step activate = [] (auto& p) { p.prepareToPlay (48000.0, 512); };
    const Step restore = [&session] (auto& p) { restoreThroughHost (p, session); };

    const struct
    {
        const char* name;
        std::vector<Step> steps;
        bool restored; // the session's values win over the preset's
    } orders[] = {
        { "choice, its block, edits", { choose, block, messages, editNow }, false },
        { "choice, edits through the controller, then the block", { choose, editNow, block }, false },
        { "choice, edits in the queue, then the block", { choose, editQueued, block }, false },
        { "inactive: choice and edits, queue delivered at activation", { deactivate, choose, editQueued, activate }, false },
        { "inactive: choice and controller edits, then activation", { deactivate, choose, editNow, messages, activate }, false },
        { "choice, edits, a restore before the block", { choose, editNow, restore }, true },
        { "choice, a restore, then the block", { choose, restore, block }, true },
        { "inactive: choice, a restore, queue delivered at activation", { deactivate, choose, restore, activate }, true },
        { "choice, its block, a restore", { choose, block, restore }, true },
    };

    for (const auto rolling : { false, true })
    {
        for (const auto& order : orders)
        {
            SCOPED_TRACE (std::string (order.name) + (rolling ? ", rolling" : ", stopped"));
            auto plugin = hosted::create();
            ASSERT_NE (plugin, nullptr);
            TestPlayHead transport;
            transport.playing = rolling;
            plugin->setPlayHead (&transport);
            plugin->prepareToPlay (48000.0, 512);

            for (const auto& step : order.steps)
                step (*plugin);

            const auto wanted = [&]
            {
                const auto values = hosted::savedPlainValues (*plugin);
                const auto near = [&values] (const char* id, float v) { return values.count (id) > 0 && std::abs (values.at (id) - v) < 1.0e-3f; };
                return plugin->getLatencySamples() == 1056
                    && near ("lookahead", 20.0f) && near ("rangeUp", 9.0f)
                    && near ("idleThreshold", order.restored ? -50.0f : -38.0f)
                    && near ("bloom", order.restored ? 35.0f : 0.0f);
            };
            const auto describe = [&]
            {
                const auto values = hosted::savedPlainValues (*plugin);
                juce::String text;
                text << "latency " << plugin->getLatencySamples();

                for (const auto* id : { "lookahead", "rangeUp", "idleThreshold", "bloom" })
                    text << ", " << id << " " << (values.count (id) > 0 ? values.at (id) : std::nanf (""));

                return text.toStdString();
            };

            EXPECT_TRUE (playUntil (*plugin, wanted)) << describe();

            for (int i = 0; i < 40; ++i)
                blockAndMessages (*plugin);

            EXPECT_TRUE (wanted()) << describe();
            EXPECT_NEAR (hosted::parameterNamed (*plugin, "Lookahead")->getValue(), tweakedLookahead, 1.0e-4f);
            EXPECT_NEAR (hosted::parameterNamed (*plugin, "Range Up")->getValue(), tweakedRangeUp, 1.0e-4f);

            plugin->releaseResources();
            plugin->setPlayHead (nullptr);
        }
    }
}
} // namespace
