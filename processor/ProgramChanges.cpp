#include "ProgramChanges.h"

#include "PlainValues.h"

#include <cmath>

ProgramChanges::ProgramChanges (juce::AudioProcessorValueTreeState& parametersIn)
    : parameters (parametersIn)
{
}

juce::String ProgramChanges::getName (int index) const
{
    if (static_cast<unsigned> (index) >= presets.size())
        return {};

    return presets[static_cast<std::size_t> (index)].name;
}

// A host chooses a program through the wrapper's program parameter, and it delivers that one
// choice twice: to the controller at once, on the thread the host chose on (its UI thread), and
// into the processor's queue for the next block, or for the first block after activation. Only
// the first arrives here: the controller calls this only when the value names a program other
// than the current one, and the queued value only moves the wrapper's own copy of the parameter.
// So this is the one place that applies a program: whole, at once, on the caller's thread, before
// it returns. Whatever the host sets afterwards (values, a state, the same program again) lands
// after it and stays; the latency follows "lookahead" as it finally is, through the timer.
void ProgramChanges::select (int index)
{
    if (static_cast<unsigned> (index) >= presets.size())
        return;

    current = index; // first: a host that hears these values and sends the program back changes nothing

    for (const auto& entry : presets[static_cast<std::size_t> (index)].values)
        if (auto* parameter = parameters.getParameter (entry.id))
            PlainValues::set (*parameter, entry.value);

    // On the message thread the wrapper has told the host of each value by now. Off it, the
    // wrapper never calls the host: it hands the values over with the next block.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        unreported.exchange (index);
}

// The wrapper hands the host a value set off the message thread with the next block, after that
// block's incoming changes; a value the host sets in between (through the controller or that
// queue) does not replace it. Left alone, the block would give the host the preset's value back
// over the host's newer one, and the host would take it and pass it on to the plug-in. So the
// first block after such a program tells the host again each preset value that has changed since,
// as it now is. Only then, and only for those values, does the audio thread notify: the framework
// takes its listener locks for it, as it does for the host's own automation in the same call.
void ProgramChanges::reportOverHostEdits() noexcept
{
    const auto index = unreported.exchange (-1);

    if (index < 0)
        return;

    for (const auto& entry : presets[static_cast<std::size_t> (index)].values)
    {
        auto* parameter = parameters.getParameter (entry.id);

        if (parameter == nullptr)
            continue;

        const auto now = parameter->getValue();

        if (std::abs (now - PlainValues::legalNormalised (*parameter, entry.value)) > 1.0e-6f)
            parameter->setValueNotifyingHost (now);
    }
}
