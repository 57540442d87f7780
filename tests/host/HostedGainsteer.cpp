#include "HostedGainsteer.h"

namespace hosted
{
namespace
{
juce::VST3PluginFormat& format()
{
    static juce::VST3PluginFormat vst3;
    return vst3;
}
} // namespace

const juce::OwnedArray<juce::PluginDescription>& descriptions()
{
    static const auto found = []
    {
        auto list = std::make_unique<juce::OwnedArray<juce::PluginDescription>>();
        // The bundle folder, three levels above its library: Gainsteer.vst3/Contents/<arch>/Gainsteer.so
        const auto bundle = juce::File (GAINSTEER_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
        format().findAllTypesForFile (*list, bundle.getFullPathName());
        return list;
    }();

    return *found;
}

std::unique_ptr<juce::AudioPluginInstance> create (double sampleRate, int blockSize)
{
    if (descriptions().isEmpty())
        return {};

    juce::String error;
    return format().createInstanceFromDescription (*descriptions()[0], sampleRate, blockSize, error);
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

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void processSilentBlock (juce::AudioPluginInstance& instance)
{
    const auto channels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, instance.getBlockSize());
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
}
} // namespace hosted
