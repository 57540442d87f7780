#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <vector>

namespace vr::webhelper
{
// The helper's window shown inside a component of ours through XEmbed, filling it. X errors about
// the windows involved are dropped while it exists (see the .cpp). Deleting it is safe whatever
// the framework still has queued for it: it lets go of the window at once and finishes later.
class EmbeddedHelperWindow
{
public:
    EmbeddedHelperWindow (unsigned long helperWindowId, juce::Component& parent);
    ~EmbeddedHelperWindow();

    void setBounds (juce::Rectangle<int> bounds);

private:
    class BoundsFollower;
    class Retired;

    void dropQueuedEvents();

    std::unique_ptr<juce::XEmbedComponent> embedded;
    std::unique_ptr<BoundsFollower> boundsFollower;
    std::vector<unsigned long> windows; // the helper's and the framework's host window around it

    JUCE_DECLARE_NON_COPYABLE (EmbeddedHelperWindow)
};
} // namespace vr::webhelper
