// The framework's X display, the one its windows live on.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "HostWindows.h"

#include <X11/Xlib.h>

namespace vr::webhelper
{
namespace
{
// The modifier, button and keyboard group bits of an X key event; the toolkit adds its own above.
constexpr unsigned int xKeyStateBits = 0x7fff;
// X's KeyPress, which the framework's headers undefine for their own class of that name.
constexpr int xKeyPress = 2;

::Window windowOf (const juce::ComponentPeer& peer)
{
    return (::Window) peer.getNativeHandle();
}

::Display* frameworkDisplay()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

bool hasWindowManagerState (::Display* display, ::Window window)
{
    static const auto wmState = XInternAtom (display, "WM_STATE", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;

    const auto found = XGetWindowProperty (display, window, wmState, 0, 0, False, AnyPropertyType, &type, &format,
                                           &items, &after, &data) == Success && type != None;

    if (data != nullptr)
        XFree (data);

    return found;
}

// The application window that holds this one: the first above it that a window manager looks
// after, or without one the last below the root.
::Window topLevelAbove (::Display* display, ::Window window, ::Window& root)
{
    auto topLevel = window;

    for (;;)
    {
        if (hasWindowManagerState (display, window))
            return window;

        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return topLevel;

        if (children != nullptr)
            XFree (children);

        if (parent == 0 || parent == root)
            return topLevel;

        topLevel = window = parent;
    }
}
} // namespace

bool HostWindows::isViewable (const juce::ComponentPeer& peer)
{
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* display = frameworkDisplay();
    XWindowAttributes attributes;

    return display != nullptr && XGetWindowAttributes (display, windowOf (peer), &attributes) != 0
           && attributes.map_state == IsViewable;
}

bool HostWindows::isInsideForeignWindow (const juce::ComponentPeer& peer)
{
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* display = frameworkDisplay();
    const auto window = windowOf (peer);
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;

    if (display == nullptr || XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return false;

    if (children != nullptr)
        XFree (children);

    return parent != root && ! hasWindowManagerState (display, window);
}

void HostWindows::passKeyAbove (const juce::ComponentPeer& peer, const Key& key)
{
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* display = frameworkDisplay();

    if (display == nullptr)
        return;

    const auto own = windowOf (peer);
    ::Window root = 0;
    const auto host = topLevelAbove (display, own, root);

    if (host == own)
        return;

    XEvent event {};
    auto& xKey = event.xkey;
    xKey.type = key.pressed ? xKeyPress : KeyRelease;
    xKey.display = display;
    xKey.window = host;
    xKey.root = root;
    xKey.subwindow = None;
    xKey.time = (Time) key.time;
    xKey.state = (unsigned int) key.state & xKeyStateBits;
    xKey.keycode = (unsigned int) key.keycode;
    xKey.same_screen = True;

    XSendEvent (display, host, True, key.pressed ? KeyPressMask : KeyReleaseMask, &event);
    XFlush (display);
}
} // namespace vr::webhelper
