#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vr::webhelper
{
// What X says about the windows a host puts ours in: hosts hide, show and stack their windows
// without telling the framework, and the keys the page leaves alone belong to them.
class HostWindows
{
public:
    // Viewable: mapped, and every window above it mapped too.
    static bool isViewable (const juce::ComponentPeer& peer);

    // In a window of a host's, not one of our own top-level ones: the framework sees its own
    // windows mapped, unmapped and minimised, but nothing of what a host does above ours.
    static bool isInsideForeignWindow (const juce::ComponentPeer& peer);

    // A key typed into the helper's window, sent on to the application window above the peer's
    // as if typed there. A standalone program's window is the peer's own: then nothing is sent.
    struct Key
    {
        bool pressed = false;
        int keycode = 0;
        int state = 0; // modifiers, buttons and keyboard group as X gives them
        juce::int64 time = 0;
    };

    static void passKeyAbove (const juce::ComponentPeer& peer, const Key& key);
};
} // namespace vr::webhelper
