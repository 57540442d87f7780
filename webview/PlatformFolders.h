#pragma once

#include <juce_core/juce_core.h>

namespace vr::webhelper
{
// The local, non-roaming data folder: $XDG_DATA_HOME, else ~/.local/share.
juce::File localDataFolder();
} // namespace vr::webhelper
