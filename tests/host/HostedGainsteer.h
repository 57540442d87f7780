#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>

// Loading and driving the built VST3 bundle through JUCE's own VST3 hosting, as a DAW would.
namespace hosted
{
// Every plug-in description the bundle offers (scanned once).
const juce::OwnedArray<juce::PluginDescription>& descriptions();

// The built bundle's folder.
juce::File bundle();

// A new instance of the bundle's first plug-in, or null when it cannot be loaded.
std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate = 48000.0, int blockSize = 512);

// The same from another bundle folder (a changed copy of the built one).
std::unique_ptr<juce::AudioPluginInstance> createFrom (const juce::File& bundleFolder);

// The hosted parameter with this display name, or null.
juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name);

// Runs the host's message loop until done() holds or the timeout passes; answers done().
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000);

// The plug-in's own parameter values (plain, by id), read from the state it saves through the
// host. The host's parameter objects only learn of changes the plug-in makes off its message
// thread (a program chosen through the host) when the plug-in asks the host to re-read them.
std::map<juce::String, float> savedPlainValues (juce::AudioPluginInstance& instance);

// Runs one block of silence through a prepared instance: parameter changes travel both ways
// with each processed block.
void processSilentBlock (juce::AudioPluginInstance& instance);
} // namespace hosted
