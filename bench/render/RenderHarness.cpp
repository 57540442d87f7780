// gainsteer_render [--preset NAME] [--set ID=VALUE]... INPUT OUTPUT
// Renders INPUT through a processor at its defaults (or a factory preset, then the parameters
// set by id, in their own units) into OUTPUT. Prints nothing unless something fails.

#include "export/FileRenderer.h"
#include "processor/GainsteerProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
int usage()
{
    std::fputs ("usage: gainsteer_render [--preset NAME] [--set ID=VALUE]... INPUT OUTPUT\n", stderr);
    return 2;
}

bool selectPreset (GainsteerProcessor& processor, const juce::String& name)
{
    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        if (processor.getProgramName (i) == name)
        {
            processor.setCurrentProgram (i);
            return true;
        }
    }

    return false;
}

bool setParameter (GainsteerProcessor& processor, const juce::String& assignment)
{
    auto* parameter = processor.parameters.getParameter (assignment.upToFirstOccurrenceOf ("=", false, false));
    const auto value = assignment.fromFirstOccurrenceOf ("=", false, false);

    if (parameter == nullptr || value.isEmpty())
        return false;

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value.getFloatValue()));
    return true;
}

int render (const juce::StringArray& args)
{
    juce::String preset;
    juce::StringArray assignments, files;

    for (int i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--preset" && i + 1 < args.size())
            preset = args[++i];
        else if (args[i] == "--set" && i + 1 < args.size())
            assignments.add (args[++i]);
        else
            files.add (args[i]);
    }

    if (files.size() != 2)
        return usage();

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    GainsteerProcessor processor;

    if (preset.isNotEmpty() && ! selectPreset (processor, preset))
    {
        std::fprintf (stderr, "unknown preset: %s\n", preset.toRawUTF8());
        return 2;
    }

    for (const auto& assignment : assignments)
    {
        if (! setParameter (processor, assignment))
        {
            std::fprintf (stderr, "unknown parameter or value: %s\n", assignment.toRawUTF8());
            return 2;
        }
    }

    FileRenderer renderer;
    auto result = renderer.open (processor, cwd.getChildFile (files[0]), cwd.getChildFile (files[1]), juce::File(), 4096);

    if (result.code == FileRenderer::ok)
        result = renderer.process (nullptr);

    if (result.code != FileRenderer::ok)
    {
        std::fprintf (stderr, "%s\n", result.message.toRawUTF8());
        return 1;
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // The processor's timers need a message manager, though none of them fires during a render.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto status = render (args);
    juce::DeletedAtShutdown::deleteAll();
    return status;
}
