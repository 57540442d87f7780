#include "SavedState.h"

#include "PlainValues.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
const juce::Identifier stateVersionId ("stateVersion");
const juce::Identifier programId ("program");
const juce::Identifier paramIdId ("id");
const juce::Identifier paramValueId ("value");

// Our states nest two levels; the XML parser recurses once per level, so a deeply nested block
// would overflow a host thread's stack.
constexpr int maximumStateDepth = 64;

// The text of a saved state's block: magic number, length, UTF-8 text. Empty when the framing is wrong.
juce::String stateText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return {};

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (length <= 0)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (data) + 8, std::min (sizeInBytes - 8, length));
}

// Moves p past the next occurrence of `end`; false when there is none.
bool skipPast (const char*& p, const char* end)
{
    p = std::strstr (p, end);

    if (p == nullptr)
        return false;

    p += std::strlen (end);
    return true;
}

// What a '<' begins, once read past.
enum class Markup { other, opening, selfClosing, closing, broken };

// Moves p past an opening tag, attribute values in quotes and all.
Markup readOpeningTag (const char*& p)
{
    char quote = 0;

    for (++p; quote != 0 || *p != '>'; ++p)
    {
        if (*p == 0)
            return Markup::broken;

        if (quote != 0)
            quote = *p == quote ? 0 : quote;
        else if (*p == '"' || *p == '\'')
            quote = *p;
    }

    const auto selfClosing = p[-1] == '/';
    ++p;
    return selfClosing ? Markup::selfClosing : Markup::opening;
}

// Moves p, which stands on a '<', past the markup it begins.
Markup readMarkup (const char*& p)
{
    if (std::strncmp (p, "<?", 2) == 0)
        return skipPast (p, "?>") ? Markup::other : Markup::broken;

    if (std::strncmp (p, "<!--", 4) == 0)
        return skipPast (p, "-->") ? Markup::other : Markup::broken;

    if (std::strncmp (p, "<![CDATA[", 9) == 0)
        return skipPast (p, "]]>") ? Markup::other : Markup::broken;

    if (p[1] == '!')
        return Markup::broken; // a document type; our states have none

    if (p[1] == '/')
        return skipPast (p, ">") ? Markup::closing : Markup::broken;

    return readOpeningTag (p);
}

// True when the text holds one root element that is closed, nested no deeper than the limit,
// and declares no document type. Checked before parsing: the parser reads a root cut inside its
// tag as an empty element, and recurses once per level of nesting.
bool hasClosedRootWithinDepth (const char* p, int maximumDepth)
{
    int depth = 0;

    while (*p != 0)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        switch (readMarkup (p))
        {
            case Markup::other:
                break;
            case Markup::opening:
                if (++depth > maximumDepth)
                    return false;
                break;
            case Markup::selfClosing:
                if (depth == 0)
                    return true;
                break;
            case Markup::closing:
                if (--depth < 0)
                    return false;
                if (depth == 0)
                    return true;
                break;
            case Markup::broken:
                return false;
        }
    }

    return false;
}

// A saved value as the number it spells, or none when its text is not wholly a finite decimal
// number: the framework would read "", "abc" or "1.5abc" as a number all the same.
std::optional<double> savedNumber (const juce::var& value)
{
    if (! value.isString())
        return value.isInt() || value.isInt64() || value.isDouble() || value.isBool()
                   ? std::optional<double> (static_cast<double> (value)) : std::nullopt;

    const auto text = value.toString().trim().toStdString();
    const auto* begin = text.data();
    const auto* end = begin + text.size();

    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;

    double number = 0.0;
    const auto [stop, error] = std::from_chars (begin, end, number);

    if (error != std::errc() || stop != end || ! std::isfinite (number))
        return std::nullopt;

    return number;
}

// The program a state was saved with, or -1 when it has none that names one of `count` programs.
int savedProgram (const juce::ValueTree& state, int count)
{
    const auto text = state.getProperty (programId).toString();

    if (text.isEmpty() || text.length() > 4 || ! text.containsOnly ("0123456789"))
        return -1;

    const auto index = text.getIntValue();
    return static_cast<unsigned> (index) < static_cast<unsigned> (count) ? index : -1;
}

// Single-precision equality as the state restore's toggle pass needs it.
bool floatsEqual (float a, float b) noexcept
{
    const auto diff = std::abs (a - b);
    return diff <= FLT_MIN || diff <= std::max (std::abs (a), std::abs (b)) * FLT_EPSILON;
}
} // namespace

SavedState::SavedState (juce::AudioProcessor& processorIn, juce::AudioProcessorValueTreeState& parametersIn,
                        ProgramChanges& programsIn)
    : processor (processorIn), parameters (parametersIn), programs (programsIn)
{
}

void SavedState::write (juce::MemoryBlock& destData) const
{
    auto state = parameters.copyState(); // flushes the values and copies under the tree's lock
    state.setProperty (stateVersionId, 1, nullptr);
    state.setProperty (programId, programs.getCurrent(), nullptr);

    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

void SavedState::restore (const void* data, int sizeInBytes)
{
    auto newState = parse (data, sizeInBytes);

    if (! newState.isValid())
        return;

    // The program is restored as a number only; its preset is not applied over the values.
    const auto program = savedProgram (newState, programs.getNumPrograms());
    newState.removeProperty (programId, nullptr);

    keepParametersWithoutNumbers (newState);
    keepRestoredValues (valuesSetBy (newState));

    parameters.replaceState (newState); // under the tree's own lock; never under ours: it tells the host

    if (program >= 0)
        programs.restore (program);

    settleToggles();
}

// The state's tree, or an invalid one when the block is not a whole state of ours.
juce::ValueTree SavedState::parse (const void* data, int sizeInBytes) const
{
    const auto text = stateText (data, sizeInBytes);

    if (! hasClosedRootWithinDepth (text.toRawUTF8(), maximumStateDepth))
        return {};

    const auto xml = juce::parseXML (text);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return {};

    return juce::ValueTree::fromXml (*xml);
}

// A value that is not a finite number, or no number at all, leaves its parameter where it is.
void SavedState::keepParametersWithoutNumbers (juce::ValueTree& state) const
{
    for (auto child : state)
    {
        if (! child.hasProperty (paramValueId) || savedNumber (child.getProperty (paramValueId)).has_value())
            continue;

        if (auto* parameter = parameters.getParameter (child.getProperty (paramIdId).toString()))
        {
            const auto current = parameter->convertFrom0to1 (parameter->getValue());
            child.setProperty (paramValueId,
                               std::isfinite (current) ? current : parameter->convertFrom0to1 (parameter->getDefaultValue()),
                               nullptr);
        }
    }
}

// What the tree is about to set each parameter to: the saved value, or the default for one the
// state leaves out.
std::vector<float> SavedState::valuesSetBy (const juce::ValueTree& state) const
{
    std::vector<float> values;
    values.reserve (static_cast<std::size_t> (processor.getParameters().size()));

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto fallback = ranged != nullptr ? ranged->convertFrom0to1 (ranged->getDefaultValue()) : 0.0f;
        const auto child = ranged != nullptr ? state.getChildWithProperty (paramIdId, ranged->getParameterID()) : juce::ValueTree();
        values.push_back (static_cast<float> (child.getProperty (paramValueId, fallback)));
    }

    return values;
}

void SavedState::keepRestoredValues (std::vector<float> values)
{
    // The restored state wins over a learned target the timer is setting right now.
    const juce::SpinLock::ScopedLockType lock (restoreLock);
    std::swap (restoredValues, values);
    ++restoreCount;
}

// A toggle restored between its two values is set to the nearer one, and the host told.
void SavedState::settleToggles()
{
    for (auto* parameter : processor.getParameters())
    {
        if (dynamic_cast<juce::AudioParameterBool*> (parameter) == nullptr)
            continue;

        const auto value = parameter->getValue();
        const auto wanted = value >= 0.5f ? 1.0f : 0.0f;

        if (! floatsEqual (value, wanted))
            parameter->setValueNotifyingHost (wanted);
    }
}

void SavedState::putBackRestoredValue (juce::RangedAudioParameter& parameter)
{
    const auto index = static_cast<std::size_t> (parameter.getParameterIndex());

    for (;;)
    {
        unsigned restores = 0;
        float value = 0.0f;

        {
            const juce::SpinLock::ScopedLockType lock (restoreLock);
            restores = restoreCount.load();

            if (index >= restoredValues.size())
                return;

            value = restoredValues[index];
        }

        PlainValues::set (parameter, value);

        if (restoreCount.load() == restores)
            return;
    }
}
