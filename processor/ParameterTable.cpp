/*
 * Turns the constant parameter table into the framework's parameter objects, and reads the
 * engine's settings back out of their atomic values, row by row in the same order.
 */
#include "ParameterTable.h"

#include <cmath>

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterSpec& spec)
{
    const juce::ParameterID id { spec.id, spec.versionHint };

    switch (spec.kind)
    {
        case ParameterSpec::Kind::toggle:
            // A toggle's or choice's default comes from defaultValue() as 1.0 or 0.0, so the 0.5
            // test recovers the bool or the choice index.
            return std::make_unique<juce::AudioParameterBool> (id, spec.name, spec.defaultValue() > 0.5f);

        case ParameterSpec::Kind::choice:
            return std::make_unique<juce::AudioParameterChoice> (id, spec.name,
                                                                 juce::StringArray { spec.choices[0], spec.choices[1] },
                                                                 spec.defaultValue() > 0.5f ? 1 : 0);

        case ParameterSpec::Kind::number:
            break;
    }

    juce::NormalisableRange<float> range (spec.start, spec.end);

    // Linear rows stay unskewed; Speed, running 1 to 50 and centred at 10, puts 10 dB/s at the
    // control's halfway point.
    if (spec.centre.has_value())
        range.setSkewForCentre (*spec.centre);

    return std::make_unique<juce::AudioParameterFloat> (id, spec.name, range, spec.defaultValue(),
                                                        juce::AudioParameterFloatAttributes().withLabel (spec.unit));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout ParameterTable::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : rows)
        layout.add (makeParameter (spec));

    return layout;
}

RiderSettings ParameterTable::readSettings (const std::array<const std::atomic<float>*, size>& values) noexcept
{
    RiderSettings settings;

    for (std::size_t i = 0; i < size; ++i)
    {
        const auto& spec = rows[i];
        const auto value = values[i]->load();

        // A row holds either a number or a flag member pointer, so a null number marks a toggle or
        // choice, read as on above 0.5.
        if (spec.number != nullptr)
            settings.*spec.number = std::isfinite (value) ? value : spec.defaultValue();
        else
            settings.*spec.flag = value > 0.5f;
    }

    return settings;
}
