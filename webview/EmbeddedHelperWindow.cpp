// The framework's X display, the one its windows live on.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "EmbeddedHelperWindow.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <set>

namespace vr::webhelper
{
namespace
{
// When a host takes the editor off its window before deleting it, the embedded windows die with
// the window and the framework then touches them. Outside a standalone application the framework
// installs no X error handler, so the host's (often fatal) one would see those errors: while
// something is embedded, errors about our own windows, and windows that no longer exist (the
// framework's key proxy dies the same way), are dropped and all others passed on.
struct EmbeddedWindowErrors
{
    static void add (unsigned long window)
    {
        if (windows().empty())
            previous() = XSetErrorHandler (handler);

        windows().insert (window);
    }

    static void remove (unsigned long window)
    {
        if (windows().erase (window) == 0 || ! windows().empty())
            return;

        // Leave a handler installed after ours alone.
        if (auto current = XSetErrorHandler (previous()); current != handler)
            XSetErrorHandler (current);
    }

private:
    static int handler (Display* display, XErrorEvent* event)
    {
        if (event->error_code == BadWindow || windows().count (event->resourceid) != 0)
            return 0;

        return previous() != nullptr ? previous() (display, event) : 0;
    }

    static std::set<unsigned long>& windows()
    {
        static std::set<unsigned long> ids;
        return ids;
    }

    static XErrorHandler& previous()
    {
        static XErrorHandler handlerBefore = nullptr;
        return handlerBefore;
    }
};
} // namespace

//==============================================================================
// The framework moves the embedded window only when its own component moves or resizes. A parent
// that moves (the standalone window pushing its editor down under the notice about the muted
// input, and back up) leaves the window behind, so any move within the window is passed on.
class EmbeddedHelperWindow::BoundsFollower : private juce::ComponentMovementWatcher
{
public:
    explicit BoundsFollower (juce::XEmbedComponent& watched)
        : juce::ComponentMovementWatcher (&watched), embeddedComponent (watched)
    {
    }

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool, bool) override { embeddedComponent.updateEmbeddedBounds(); }
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}

    juce::XEmbedComponent& embeddedComponent;
};

//==============================================================================
// The framework answers every resize of the embedded window with a message that holds a plain
// pointer to its embedding, so an embedding is never deleted while such a message may be queued.
// It is retired instead: cut off from its window at once and deleted by a message posted after
// any of those. One still waiting when the framework shuts down goes with its other objects at
// shutdown, before the X connection it needs.
class EmbeddedHelperWindow::Retired : private juce::DeletedAtShutdown
{
public:
    static void retire (std::unique_ptr<juce::XEmbedComponent> component, std::vector<unsigned long> windows)
    {
        juce::WeakReference<Retired> retired (new Retired (std::move (component), std::move (windows)));
        juce::MessageManager::callAsync ([retired] { delete retired.get(); });
    }

    ~Retired() override
    {
        masterReference.clear();
        component.reset(); // the framework syncs with the server here, so its errors have arrived

        for (auto window : windows)
            EmbeddedWindowErrors::remove (window);
    }

private:
    Retired (std::unique_ptr<juce::XEmbedComponent> c, std::vector<unsigned long> w)
        : component (std::move (c)), windows (std::move (w))
    {
    }

    std::unique_ptr<juce::XEmbedComponent> component;
    std::vector<unsigned long> windows;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Retired)
};

//==============================================================================
EmbeddedHelperWindow::EmbeddedHelperWindow (unsigned long helperWindowId, juce::Component& parent)
    : windows { helperWindowId }
{
    EmbeddedWindowErrors::add (helperWindowId);
    embedded = std::make_unique<juce::XEmbedComponent> (helperWindowId, true, false);
    windows.push_back (embedded->getHostWindowID());
    EmbeddedWindowErrors::add (windows.back());
    parent.addAndMakeVisible (*embedded);
    embedded->setBounds (parent.getLocalBounds());
    boundsFollower = std::make_unique<BoundsFollower> (*embedded);
}

EmbeddedHelperWindow::~EmbeddedHelperWindow()
{
    boundsFollower.reset();

    // Without its client the framework queues no new message for it; off its parent it no longer
    // moves with the editor (its queued messages then find nothing to move).
    embedded->removeClient();

    if (auto* parent = embedded->getParentComponent())
        parent->removeChildComponent (embedded.get());

    dropQueuedEvents();
    Retired::retire (std::move (embedded), std::move (windows));
}

// The server's events about the two windows that the framework has read but not yet handled: the
// one that told it of the embedding would hand the helper's window back to it.
void EmbeddedHelperWindow::dropQueuedEvents()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    XSync (display, False);

    XEvent event;
    const auto isAbout = [] (Display*, XEvent* e, XPointer windowList) -> Bool {
        const auto& list = *reinterpret_cast<const std::vector<unsigned long>*> (windowList);
        return std::find (list.begin(), list.end(), e->xany.window) != list.end() ? True : False;
    };

    while (XCheckIfEvent (display, &event, isAbout, reinterpret_cast<XPointer> (&windows)))
    {
    }
}

void EmbeddedHelperWindow::setBounds (juce::Rectangle<int> bounds)
{
    embedded->setBounds (bounds);
}
} // namespace vr::webhelper
