#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

// The standalone's audio settings list these types: JACK serves JACK and PipeWire machines that
// have no ALSA bridge. The type is offered whether or not a JACK server runs.
TEST (AudioDeviceTypes, StandaloneOffersJackBesideAlsa)
{
    juce::AudioDeviceManager manager;
    juce::StringArray names;

    for (auto* type : manager.getAvailableDeviceTypes())
        names.add (type->getTypeName());

    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ");
    EXPECT_TRUE (names.contains ("JACK")) << names.joinIntoString (", ");
}
