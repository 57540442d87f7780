#pragma once

#include <juce_core/juce_core.h>

namespace vr
{
// The interface language: "en", "cs" or "es", from the system's display language. Computed at
// each call, never cached.
juce::String uiLanguage();
} // namespace vr
