#include "GainsteerEditor.h"

#include "processor/GainsteerProcessor.h"

GainsteerEditor::GainsteerEditor (GainsteerProcessor& processor)
    : juce::AudioProcessorEditor (processor), processorRef (processor)
{
    setResizable (true, true);
    setResizeLimits (480, 300, 1920, 1200);
    setSize (960, 600);
}

void GainsteerEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff16181c));
}
