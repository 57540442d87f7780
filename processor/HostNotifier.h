#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <deque>
#include <functional>

// Runs the message-thread code that tells the host something (parameter values, gestures) on a
// thread where the host may hear it. On Linux a VST3 plug-in's messages run on a thread the plug-in
// wrapper starts for itself until the host lends its own loop to an open editor; a VST3 host wants
// edits on its UI thread, and Ardour crashes on an edit from any other. Off the host's thread a job
// runs on this object's own thread instead: the wrapper then holds each parameter change back and
// hands it to the host as an output parameter change of the next audio block, and drops gestures.
class HostNotifier : private juce::Thread
{
public:
    HostNotifier();
    ~HostNotifier() override;

    // True on the framework's message thread when that is not a thread the framework started
    // itself, i.e. the host's UI thread (or the standalone program's main thread).
    static bool isHostThread() noexcept;

    // For message-thread code: on the host's thread the job runs at once, unless jobs sent before
    // still wait; otherwise it waits, in order, for this object's thread. Jobs must only touch what outlives this object.
    void send (std::function<void()> job);

    // Waits until every job handed over so far has run (for tests); false after the timeout.
    bool waitUntilIdle (int timeoutMs);

    // Holds jobs off the host's thread back while the plug-in is inactive, and returns once none
    // runs. A host takes its edit controller down after deactivating, and the wrapper's controller
    // does not survive a parameter change reaching it from another thread while it goes.
    void pause();

    // Lets the jobs held back run, in order.
    void resume();

    // Drops the jobs that have not run and stops the thread; before what the jobs touch goes.
    void stop();

private:
    void run() override;
    bool runNextJob();

    void wake();

    juce::CriticalSection lock, running;       // running is held by this object's thread around each job
    std::deque<std::function<void()>> pending; // guarded by lock
    int started = 0, finished = 0;             // guarded by lock
    bool paused = false;                       // guarded by lock
    juce::WaitableEvent jobsWaiting, jobDone;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostNotifier)
};
