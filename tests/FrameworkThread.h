#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Runs fn on a thread the framework starts, as the VST3 wrapper's own message thread is, and
// returns when it is done. Not Thread::launch: its thread deletes itself while the starter may
// still be unlocking it.
inline void runOnFrameworkThread (std::function<void()> fn)
{
    struct Runner : juce::Thread
    {
        explicit Runner (std::function<void()> f) : juce::Thread ("test framework thread"), fn (std::move (f)) {}
        void run() override { fn(); }
        std::function<void()> fn;
    } runner (std::move (fn));

    runner.startThread();
    runner.waitForThreadToExit (-1);
}
