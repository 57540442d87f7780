#include "HostNotifier.h"

HostNotifier::HostNotifier() : juce::Thread ("Gainsteer host notifier")
{
}

HostNotifier::~HostNotifier()
{
    stop();
}

void HostNotifier::stop()
{
    signalThreadShouldExit();
    jobsWaiting.signal();
    stopThread (-1);

    const juce::ScopedLock sl (lock);
    pending.clear();
    finished = started;
}

bool HostNotifier::isHostThread() noexcept
{
    // The wrapper's own message thread is a framework thread; the host's never is, since the
    // plug-in carries its own copy of the framework.
    return juce::MessageManager::existsAndIsCurrentThread() && juce::Thread::getCurrentThread() == nullptr;
}

void HostNotifier::send (std::function<void()> job)
{
    {
        const juce::ScopedLock sl (lock);

        if (threadShouldExit())
            return; // stopped: its owner is going

        // Once the host lends its thread, jobs still waiting from before go first: a value or a
        // gesture's end must not overtake what was sent ahead of it.
        if (! isHostThread() || finished != started)
        {
            pending.push_back (std::move (job));
            ++started;
            job = nullptr;
        }
    }

    if (job != nullptr)
    {
        job();
        return;
    }

    wake();
}

void HostNotifier::wake()
{
    // Started on first use: a host that lends its thread never needs it.
    if (! isThreadRunning())
        startThread();

    jobsWaiting.signal();
}

void HostNotifier::pause()
{
    {
        const juce::ScopedLock sl (lock);
        paused = true;
    }

    // A job already telling the host finishes first; no other starts until resume().
    const juce::ScopedLock waitForTheRunningJob (running);
}

void HostNotifier::resume()
{
    {
        const juce::ScopedLock sl (lock);
        paused = false;

        if (pending.empty() || threadShouldExit())
            return;
    }

    wake();
}

bool HostNotifier::waitUntilIdle (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        {
            const juce::ScopedLock sl (lock);

            if (finished == started)
                return true;
        }

        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();

        if (left <= 0)
            return false;

        jobDone.wait (static_cast<int> (left));
    }
}

void HostNotifier::run()
{
    while (! threadShouldExit())
        if (! runNextJob())
            jobsWaiting.wait (-1);
}

bool HostNotifier::runNextJob()
{
    const juce::ScopedLock whileRunning (running);
    std::function<void()> job;

    {
        const juce::ScopedLock sl (lock);

        if (paused || pending.empty() || threadShouldExit())
            return false;

        job = std::move (pending.front());
        pending.pop_front();
    }

    // Outside the lock: telling the host can take as long as the host likes.
    job();

    {
        const juce::ScopedLock sl (lock);
        ++finished;
    }

    jobDone.signal();
    return true;
}
