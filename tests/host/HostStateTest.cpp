/*
 * Two tests of state saved through the hosting layer. The first moves parameters of every kind,
 * picks program 6, saves, and restores into a fresh instance. It then checks the host values, the
 * plug-in's own saved plain values, and that saving again gives identical bytes. The second
 * decodes the component block inside the host's saved state and damages it three ways. It checks
 * that loading each damaged copy leaves a fresh instance's host-side values exactly as they were.
 */
#include "HostedGainsteer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace
{
// Normalised values in the host's parameter order; comparing two snapshots shows whether anything
// moved.
std::vector<float> hostValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;

    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());

    return values;
}

TEST (HostState, SavedThroughTheHostRestoresUnchangedIntoASecondInstance)
{
    auto first = hosted::create();
    ASSERT_NE (first, nullptr);
    first->prepareToPlay (48000.0, 512);

    // Every kind of parameter away from its default, and a program other than the first.
    const std::pair<const char*, float> settings[] = {
        { "Target", 0.8125f }, { "Speed", 0.25f }, { "K-Weighting", 0.0f }, { "Mode", 1.0f },
        { "Ride", 0.75f }, { "Output", 0.375f }, { "Ceiling", 0.125f }, { "Limiter", 0.0f }, { "Bypass", 1.0f },
    };

    // The program is chosen and a block processed before the settings, so the explicit values land
    // on top of the program's instead of being overwritten by it.
    first->setCurrentProgram (6);
    hosted::processSilentBlock (*first);

    for (const auto& [name, value] : settings)
        hosted::parameterNamed (*first, name)->setValueNotifyingHost (value);

    hosted::processSilentBlock (*first);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto second = hosted::create();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    // The program's values too, which the first host's parameter objects have not been told of.
    const auto expected = hosted::savedPlainValues (*first);
    // Twenty plug-in parameters. rangeDown is not among the settings, so its 4 can only have come
    // from program 6.
    ASSERT_EQ (expected.size(), 20u);
    EXPECT_EQ (expected.at ("rangeDown"), 4.0f);
    EXPECT_EQ (hosted::savedPlainValues (*second), expected);

    for (const auto& [name, value] : settings)
        EXPECT_NEAR (hosted::parameterNamed (*second, name)->getValue(), value, 1.0e-6f) << name;

    // Saved again, the second instance gives back the very same block.
    juce::MemoryBlock savedAgain;
    second->getStateInformation (savedAgain);
    // Equal blocks mean everything saved matches, including the program choice and every value not
    // set through the host.
    EXPECT_EQ (savedAgain, saved);

    first->releaseResources();
}

// The host's block with our own saved state inside it spoilt by `spoil`.
juce::MemoryBlock withSpoiltComponentState (const juce::MemoryBlock& hostBlock,
                                            const std::function<void (juce::MemoryBlock&)>& spoil)
{
    // The host's XML holds our state as base64 text in its IComponent child. Without that child an
    // empty block comes back, which the caller's size assertion rejects.
    auto xml = juce::AudioProcessor::getXmlFromBinary (hostBlock.getData(), static_cast<int> (hostBlock.getSize()));
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;

    if (component == nullptr)
        return {};

    juce::MemoryBlock state;
    state.fromBase64Encoding (component->getAllSubText());
    spoil (state);
    component->deleteAllTextElements();
    component->addTextElement (state.toBase64Encoding());

    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*xml, result);
    return result;
}

TEST (HostState, ASpoiltSavedStateChangesNothingInTheHostedInstance)
{
    auto source = hosted::create();
    ASSERT_NE (source, nullptr);
    hosted::parameterNamed (*source, "Target")->setValueNotifyingHost (0.125f);
    hosted::parameterNamed (*source, "Bypass")->setValueNotifyingHost (1.0f);

    juce::MemoryBlock saved;
    source->getStateInformation (saved);

    // The first spoiler alters the leading magic number. The second zeroes the four bytes after
    // it, the length field named in savedPlainValues' comment.
    const std::pair<const char*, std::function<void (juce::MemoryBlock&)>> spoilers[] = {
        { "wrong magic number", [] (juce::MemoryBlock& b) { b[0] = 'X'; } },
        { "zero length", [] (juce::MemoryBlock& b) { for (int i = 4; i < 8; ++i) b[(size_t) i] = 0; } },
        { "root other than PARAMETERS", [] (juce::MemoryBlock& b)
          {
              const std::string tag = "<PARAMETERS";
              auto* begin = static_cast<char*> (b.getData());
              auto* at = std::search (begin, begin + b.getSize(), tag.begin(), tag.end());
              // Turns "<PARAMETERS" into "<QARAMETERS"; if the tag is absent the block is left as
              // it was.
              if (at != begin + b.getSize()) at[1] = 'Q';
          } },
    };

    for (const auto& [what, spoil] : spoilers)
    {
        SCOPED_TRACE (what);
        const auto spoilt = withSpoiltComponentState (saved, spoil);
        ASSERT_GT (spoilt.getSize(), 0u);

        auto target = hosted::create();
        ASSERT_NE (target, nullptr);
        // Moved off its default first, so a restore that wrongly applied anything would show up as
        // a change.
        hosted::parameterNamed (*target, "Target")->setValueNotifyingHost (0.75f);

        const auto before = hostValues (*target);
        target->setStateInformation (spoilt.getData(), static_cast<int> (spoilt.getSize()));
        EXPECT_EQ (hostValues (*target), before);
    }
}
} // namespace
