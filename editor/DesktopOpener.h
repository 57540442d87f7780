#pragma once

#include <juce_core/juce_core.h>

namespace vr
{
// Opens a file, a folder or a web address with the desktop's default program (xdg-open). The
// target reaches xdg-open as one argument, never through a shell's parsing, and no child is left behind: a
// short-lived shell starts xdg-open in the background and is waited for at once, so xdg-open,
// orphaned, is reaped by the system rather than by the host.
class DesktopOpener
{
public:
    // False when the shell could not be started; what the default program then does is not known.
    static bool open (const juce::String& pathOrAddress);
};
} // namespace vr
