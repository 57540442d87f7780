#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class GainsteerProcessor;

// The editor window. Stand-in until the web page lands: an empty, resizable window.
class GainsteerEditor : public juce::AudioProcessorEditor
{
public:
    explicit GainsteerEditor (GainsteerProcessor& processor);

    void paint (juce::Graphics& g) override;

private:
    GainsteerProcessor& processorRef;
};
