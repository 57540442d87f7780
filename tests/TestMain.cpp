#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/wait.h>

// The desktop, when it first comes up without X settings, asks /usr/bin/gsettings for the theme,
// stops waiting after 200 ms and never reaps it: on a loaded machine that child outlives the test
// that happened to bring the desktop up, and fails the tests that count their children. It comes
// up here, and its child is waited for, so that every child a test sees is one it started.
static void bringUpTheDesktop()
{
    juce::Desktop::getInstance();
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const auto pid = ::waitpid (-1, nullptr, WNOHANG);

        if (pid < 0 && errno != EINTR)
            return; // no child left

        if (pid == 0)
            juce::Thread::sleep (5);
    }
}

// Every test runs with a live message manager, as the processor's timers need one.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    bringUpTheDesktop();
    const auto result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
