// gainsteer_render [--preset NAME] [--set ID=VALUE]... INPUT OUTPUT
// Renders INPUT through a processor at its defaults (or a factory preset, then the parameters
// set by id, in their own units) into OUTPUT. Prints nothing unless something fails.

#include "export/FileRenderer.h"
#include "processor/GainsteerProcessor.h"

#include <juce_events/juce_events.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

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

// The whole text as a finite number, or nothing: a word, a number with more after it, or an
// infinity would otherwise read as some other setting than the one asked for. Read the same
// whatever the locale.
std::optional<float> finiteNumber (const juce::String& text)
{
    const auto* first = text.toRawUTF8();
    const auto* last = first + std::strlen (first);
    auto value = 0.0f;

    // The parser takes a sign only when it is a minus.
    if (*first == '+' && first[1] != '-')
        ++first;

    const auto [end, error] = std::from_chars (first, last, value);

    if (first == last || error != std::errc() || end != last || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

// Sets the parameter named before "=" to the value after it, in the parameter's own units; false,
// with the reason written, when there is no such parameter or the value is no finite number.
bool setParameter (GainsteerProcessor& processor, const juce::String& assignment)
{
    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false);
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false);
    auto* parameter = processor.parameters.getParameter (id);

    if (parameter == nullptr)
    {
        std::fprintf (stderr, "unknown parameter: %s\n", id.toRawUTF8());
        return false;
    }

    const auto value = finiteNumber (text);

    if (! value.has_value())
    {
        std::fprintf (stderr, "%s: \"%s\" is not a finite number\n", id.toRawUTF8(), text.toRawUTF8());
        return false;
    }

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (*value));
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
        if (! setParameter (processor, assignment))
            return 2;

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
