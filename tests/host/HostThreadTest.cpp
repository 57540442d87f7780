#include "ThreadRecordingHost.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using Kind = ThreadRecordingHost::Kind;
using Steinberg::Vst::ParamID;

const char* kindName (Kind kind)
{
    switch (kind)
    {
        case Kind::beginEdit: return "beginEdit";
        case Kind::performEdit: return "performEdit";
        case Kind::endEdit: return "endEdit";
        case Kind::restartComponent: return "restartComponent";
    }

    return "?";
}

// A host whose blocks run on an audio thread of its own, never on its message thread (the test's).
class HostThreads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (host.load());
        ride = host.idOf ("Ride");
        lookahead = host.idOf ("Lookahead");
        ASSERT_NE (ride, Steinberg::Vst::kNoParamId);
        ASSERT_NE (lookahead, Steinberg::Vst::kNoParamId);
    }

    // Runs blocks on the audio thread until done (given each block's output changes) holds;
    // the plug-in's own threads run meanwhile. The timeout only matters when something is broken.
    bool playUntil (float inputDb, bool playing, const std::function<bool (const std::map<ParamID, double>&)>& done,
                    std::map<ParamID, double> firstChanges = {})
    {
        bool reached = false;

        std::thread audio ([&]
        {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;

            while (! reached && juce::Time::getMillisecondCounterHiRes() < deadline)
            {
                reached = done (host.processBlock (inputDb, playing, firstChanges));
                firstChanges.clear();

                // Blocks at the pace of real time at most 8 times over, so that the plug-in's
                // timers see a transport that moves.
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

        audio.join();
        return reached;
    }

    // Every call the plug-in made into the host from a thread other than the host's message
    // thread. One kind is let through: the plug-in wrapper itself reports a latency change with
    // restartComponent from its own message thread while no editor lends it the host's (JUCE 7's
    // ComponentRestarter); no code of the plug-in's can move that call, only not change latency.
    std::string callsOffTheMessageThread() const
    {
        std::ostringstream out;

        for (const auto& call : host.calls())
        {
            const auto wrappersLatencyRestart = call.kind == Kind::restartComponent
                                             && call.flags == Steinberg::Vst::kLatencyChanged;

            if (call.thread != host.messageThread() && ! wrappersLatencyRestart)
                out << kindName (call.kind) << " (id " << call.id << ", flags " << call.flags << ") ";
        }

        return out.str();
    }

    ThreadRecordingHost host;
    ParamID ride = 0, lookahead = 0;
};

TEST_F (HostThreads, RideValuesReachTheHostWithoutEditsOffItsMessageThread)
{
    // Loud, then quiet: the rider turns down 6 dB, then up 6 dB (normalised 0.25, then 0.75).
    for (const auto& [inputDb, expected] : { std::pair { -12.0f, 0.25 }, std::pair { -30.0f, 0.75 } })
    {
        SCOPED_TRACE (inputDb);
        double last = -1.0;
        int settled = 0;

        EXPECT_TRUE (playUntil (inputDb, true, [&] (const auto& changes)
        {
            if (const auto found = changes.find (ride); found != changes.end())
            {
                last = found->second;
                settled = std::abs (last - expected) < 0.02 ? settled + 1 : 0;
            }

            return settled >= 5;
        })) << "last Ride value handed back: " << last;
    }

    EXPECT_EQ (callsOffTheMessageThread(), "");
}

// Stretches of writing end when the transport stops, or Read mode or bypass comes on: no more Ride
// values once the plug-in's timers have run twice since (two latency reports, 50 ms apart).
TEST_F (HostThreads, RideValuesStopWhenTheRiderMustNoLongerWrite)
{
    const auto mode = host.idOf ("Mode"), bypass = host.idOf ("Bypass");
    struct Case { const char* what; bool keepsPlaying; ParamID switchedOn; };
    const Case cases[] = { { "transport stops", false, 0 }, { "Read mode", true, mode }, { "bypass", true, bypass } };
    double lookaheadValue = 1.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        int withRide = 0;
        ASSERT_TRUE (playUntil (-12.0f, true, [&] (const auto& changes) { return (withRide += (int) changes.count (ride)) >= 3; }));

        std::map<ParamID, double> change;

        if (c.switchedOn != 0)
            change[c.switchedOn] = 1.0;

        for (int report = 0; report < 2; ++report)
        {
            change[lookahead] = lookaheadValue = lookaheadValue == 1.0 ? 0.5 : 1.0;
            const auto expected = lookaheadValue == 1.0 ? 4896 : 1056;
            ASSERT_TRUE (playUntil (-12.0f, c.keepsPlaying, [&] (const auto&) { return host.latencySamples() == expected; }, change));
            change.clear();
        }

        int blocks = 0, rideAfter = 0;
        playUntil (-12.0f, c.keepsPlaying, [&] (const auto& changes) { rideAfter += (int) changes.count (ride); return ++blocks == 20; });
        EXPECT_EQ (rideAfter, 0);

        if (c.switchedOn != 0)
            playUntil (-12.0f, false, [&] (const auto&) { return true; }, { { c.switchedOn, 0.0 } });
    }

    EXPECT_EQ (callsOffTheMessageThread(), "");
}

// As Ardour chooses a program: on the controller from its message thread, and in the processor's
// queue with the next block. "Live Vocal", the last program, has 8 ms of lookahead: 480 samples.
TEST_F (HostThreads, AProgramChoiceReachesThePluginWithoutCallsOffTheMessageThread)
{
    const auto program = host.idOf ("Program");
    ASSERT_NE (program, Steinberg::Vst::kNoParamId);

    host.setFromHost (program, 1.0);
    EXPECT_TRUE (playUntil (-200.0f, false, [&] (const auto&) { return host.latencySamples() == 480; }, { { program, 1.0 } }))
        << "latency " << host.latencySamples();

    EXPECT_EQ (callsOffTheMessageThread(), "");
}

TEST_F (HostThreads, LookaheadChangesReachTheHostWithoutCallsOffItsMessageThread)
{
    const auto silenceDb = -200.0f;

    struct Step { const char* how; double normalised; int latency; };
    const Step steps[] = { { "automation", 0.5, 1056 }, { "controller", 0.0, 96 }, { "automation", 1.0, 4896 } };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.how);
        std::map<ParamID, double> changes;

        if (std::string (step.how) == "controller")
            host.setFromHost (lookahead, step.normalised);

        changes[lookahead] = step.normalised;
        EXPECT_TRUE (playUntil (silenceDb, false, [&] (const auto&) { return host.latencySamples() == step.latency; }, changes))
            << "latency " << host.latencySamples();
    }

    EXPECT_EQ (callsOffTheMessageThread(), "");
}
} // namespace
