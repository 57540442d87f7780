/*
 * Helpers that locate the built VST3 bundle from the binary path the build supplies, scan it once,
 * and create hosted instances through one shared format object. They also look parameters up by
 * display name, pump the message loop until a condition holds, read plain values back out of the
 * host's saved state, and push one silent block through an instance.
 */
#include "HostedGainsteer.h"

namespace hosted
{
namespace
{
juce::VST3PluginFormat& format()
{
    // One function-local static serves every helper, so all scanning and instancing go through the
    // same format object.
    static juce::VST3PluginFormat vst3;
    return vst3;
}
} // namespace

// Three levels above its library: Gainsteer.vst3/Contents/<arch>/Gainsteer.so
juce::File bundle()
{
    return juce::File (GAINSTEER_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

const juce::OwnedArray<juce::PluginDescription>& descriptions()
{
    // The lambda runs on the first call only. Later calls return the same cached list, even an
    // empty one if the scan found nothing.
    static const auto found = []
    {
        auto list = std::make_unique<juce::OwnedArray<juce::PluginDescription>>();
        format().findAllTypesForFile (*list, bundle().getFullPathName());
        return list;
    }();

    return *found;
}

std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate, int blockSize)
{
    // An empty scan yields null. On a failed creation the error text is dropped and the null
    // result passes through.
    if (descriptions().isEmpty())
        return {};

    juce::String error;
    return format().createInstanceFromDescription (*descriptions()[0], sampleRate, blockSize, error);
}

std::unique_ptr<juce::AudioPluginInstance> createFrom (const juce::File& bundleFolder)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format().findAllTypesForFile (found, bundleFolder.getFullPathName());

    if (found.isEmpty())
        return {};

    juce::String error;
    return format().createInstanceFromDescription (*found[0], 48000.0, 512, error);
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (100) == name)
            return parameter;

    return nullptr;
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    // done() is checked before the deadline, so a condition that already holds returns true at
    // once; otherwise the loop runs in 5 ms slices.
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

std::map<juce::String, float> savedPlainValues (juce::AudioPluginInstance& instance)
{
    std::map<juce::String, float> values;
    juce::MemoryBlock hostBlock;
    instance.getStateInformation (hostBlock);

    const auto host = juce::AudioProcessor::getXmlFromBinary (hostBlock.getData(), static_cast<int> (hostBlock.getSize()));
    const auto* component = host != nullptr ? host->getChildByName ("IComponent") : nullptr;

    if (component == nullptr)
        return values;

    // Our block, then the wrapper's trailer, which the block's length field leaves out.
    juce::MemoryBlock state;
    state.fromBase64Encoding (component->getAllSubText());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));

    if (xml == nullptr)
        return values;

    // Each PARAM child gives an id and a value attribute; a repeated id keeps the last value read.
    for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        values[param->getStringAttribute ("id")] = static_cast<float> (param->getDoubleAttribute ("value"));

    return values;
}

void processSilentBlock (juce::AudioPluginInstance& instance)
{
    // Sized for every bus, e.g. a stereo main plus a stereo sidechain in and stereo out gives 4
    // channels, with the block size the instance was last prepared with.
    const auto channels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, instance.getBlockSize());
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
}
} // namespace hosted
