#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// Every test runs with a live message manager, as the processor's timers need one.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    const auto result = RUN_ALL_TESTS();
    juce::DeletedAtShutdown::deleteAll();
    return result;
}
