/*
 * Finds the per-user local data folder by the XDG base directory rule.
 */
#include "PlatformFolders.h"

namespace vr::webhelper
{
juce::File localDataFolder()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    // An empty or relative value is ignored, as that specification asks.
    if (juce::File::isAbsolutePath (xdg))
        return juce::File (xdg);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
}
} // namespace vr::webhelper
