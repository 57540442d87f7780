#include "FrameworkThread.h"
#include "processor/HostNotifier.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST (HostNotifier, RunsAtOnceOnlyOnTheHostsThread)
{
    struct Case { const char* caller; std::function<void (const std::function<void()>&)> call; bool atOnce; };
    const Case cases[] = {
        { "the message thread", [] (const auto& fn) { fn(); }, true },
        { "a framework thread", [] (const auto& fn) { runOnFrameworkThread (fn); }, false },
        { "a thread of the host's", [] (const auto& fn) { std::thread (fn).join(); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.caller);
        HostNotifier notifier;
        std::thread::id caller, ranOn;
        std::atomic<bool> ran { false };
        bool ranBeforeReturn = false, ranOnHostThread = true;
        juce::WaitableEvent hold;

        c.call ([&]
        {
            caller = std::this_thread::get_id();
            notifier.send ([&]
            {
                if (! HostNotifier::isHostThread())
                    hold.wait (30000); // so that a deferred job cannot finish before send returns

                ranOn = std::this_thread::get_id();
                ranOnHostThread = HostNotifier::isHostThread();
                ran = true;
            });
            ranBeforeReturn = ran;
        });

        hold.signal();

        ASSERT_TRUE (notifier.waitUntilIdle (30000));
        EXPECT_EQ (ranBeforeReturn, c.atOnce);
        EXPECT_EQ (ranOn == caller, c.atOnce);
        EXPECT_EQ (ranOnHostThread, c.atOnce);
    }
}

TEST (HostNotifier, JobsOffTheHostsThreadRunInOrderAndStopDropsTheRest)
{
    HostNotifier notifier;
    std::vector<int> order;
    juce::WaitableEvent release;

    runOnFrameworkThread ([&]
    {
        notifier.send ([&] { release.wait (30000); });

        for (int i = 0; i < 100; ++i)
            notifier.send ([&order, i] { order.push_back (i); });
    });

    release.signal();
    ASSERT_TRUE (notifier.waitUntilIdle (30000));
    ASSERT_EQ (order.size(), 100u);

    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (order[static_cast<std::size_t> (i)], i);

    // The host lends its thread while jobs sent from elsewhere still wait: they go first.
    order.clear();
    juce::WaitableEvent held;

    runOnFrameworkThread ([&]
    {
        notifier.send ([&] { held.wait (30000); order.push_back (0); });
    });
    notifier.send ([&order] { order.push_back (1); }); // this test's thread is the host's
    held.signal();
    ASSERT_TRUE (notifier.waitUntilIdle (30000));
    EXPECT_EQ (order, (std::vector<int> { 0, 1 }));

    // A job held up when the owner goes: the rest are dropped, not run against what is gone.
    juce::WaitableEvent started;
    bool laterRan = false;

    runOnFrameworkThread ([&]
    {
        // Holds its thread until stop() has begun.
        notifier.send ([&]
        {
            started.signal();

            while (! juce::Thread::currentThreadShouldExit())
                juce::Thread::yield();
        });
        notifier.send ([&] { laterRan = true; });
    });

    ASSERT_TRUE (started.wait (30000));
    notifier.stop();
    EXPECT_FALSE (laterRan);
}

// A host deactivates before it takes its edit controller down: once pause() returns, no job may
// be telling the host anything until resume().
TEST (HostNotifier, PauseWaitsForTheRunningJobAndHoldsTheRestUntilResumed)
{
    HostNotifier notifier;
    juce::WaitableEvent started, pausing;
    std::atomic<bool> firstDone { false };
    std::vector<int> order; // written by one thread at a time

    runOnFrameworkThread ([&]
    {
        notifier.send ([&] { started.signal(); pausing.wait (30000); order.push_back (0); firstDone = true; });
    });
    ASSERT_TRUE (started.wait (30000));

    bool firstDoneWhenPaused = false;
    std::thread deactivating ([&]
    {
        pausing.signal(); // the job is still running when pause() begins, or just finishing
        notifier.pause();
        firstDoneWhenPaused = firstDone;
    });
    deactivating.join();
    EXPECT_TRUE (firstDoneWhenPaused);

    // Held: from another thread, and from the host's while others wait ahead of it.
    runOnFrameworkThread ([&] { notifier.send ([&order] { order.push_back (1); }); });
    notifier.send ([&order] { order.push_back (2); });
    EXPECT_FALSE (notifier.waitUntilIdle (0));
    EXPECT_EQ (order, (std::vector<int> { 0 }));

    notifier.resume();
    ASSERT_TRUE (notifier.waitUntilIdle (30000));
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2 }));

    // Paused with nothing waiting, the host's own thread is still told at once.
    notifier.pause();
    bool ranAtOnce = false;
    notifier.send ([&ranAtOnce] { ranAtOnce = true; });
    EXPECT_TRUE (ranAtOnce);
}
