#include "EditorHarness.h"

#include <X11/Xlib.h>

namespace
{
// Like a host: X errors are not fatal (outside a standalone application the framework installs no
// handler, and its start-up may trip over an atom that does not exist yet).
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

// A host's window, made on the test's own connection to the display, that takes the editor in.
struct HostWindow
{
    HostWindow()
    {
        XSetErrorHandler (ignoreXError);
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 960, 600, 0, 0, 0);
        XSelectInput (display, window, KeyPressMask | KeyReleaseMask);
        setMapped (window, true);
    }

    ~HostWindow()
    {
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    void setMapped (::Window which, bool mapped)
    {
        if (mapped)
            XMapWindow (display, which);
        else
            XUnmapWindow (display, which);

        XSync (display, False);
    }

    Display* display = XOpenDisplay (nullptr);
    ::Window window = 0;
};

// The editor of a plug-in in a host's window, on a fake helper but the real check of the screen.
struct HostedEditor
{
    HostedEditor()
    {
        processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        processor->prepareToPlay (48000.0, 512);
        editor = std::make_unique<GainsteerEditor> (*processor);
        editor->stopTimer(); // the test ticks it
        editor->setVisible (true);
        editor->addToDesktop (0, (void*) host.window);
    }

    ~HostedEditor()
    {
        editor.reset();
        processor.reset();
    }

    vrweb::WebBrowserComponent& view() { return *Access::webView (*editor); }
    ::Window editorWindow() { return (::Window) editor->getPeer()->getNativeHandle(); }

    void pushRecord (float inputDb)
    {
        MeterRecord record;
        record.inputDb = inputDb;
        processor->meterQueue.push (&record, 1);
    }

    FakeHelper helper { false };
    HostWindow host;
    std::unique_ptr<GainsteerProcessor> processor;
    std::unique_ptr<GainsteerEditor> editor;
};
} // namespace

// A host that closes its plug-in window may only unmap it, or a window above it, and keep the
// editor. From then on nothing reaches the helper; once mapped again, the next tick brings the
// present state and the newest levels.
TEST (EditorOnScreen, AnUnmappedEditorSendsTheHelperNothingAndCatchesUpWhenMappedAgain)
{
    HostedEditor h;
    ASSERT_TRUE (runUntil ([&] { return h.view().isShownOnScreen(); }));
    ASSERT_EQ (h.helper.linksOpened, 1);
    h.helper.pageInvokes ("uiReady", {}, 1);

    struct Case { const char* name; bool hostWindow; };
    const Case cases[] = { { "the host's window", true }, { "the editor's own window", false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto unmapped = c.hostWindow ? h.host.window : h.editorWindow();

        h.host.setMapped (unmapped, false);
        ASSERT_TRUE (runUntil ([&] { return ! h.view().isShownOnScreen(); }));
        const auto shown = h.helper.sentOfType ("shown");
        ASSERT_FALSE (shown.empty());
        EXPECT_FALSE ((bool) shown.back()["shown"]);

        h.helper.sent.clear();

        for (int tick = 0; tick < 30; ++tick)
        {
            h.pushRecord (-20.0f);
            h.editor->timerCallback();
        }

        EXPECT_TRUE (h.helper.sent.empty()) << h.helper.sent.front();

        h.host.setMapped (unmapped, true);
        ASSERT_TRUE (runUntil ([&] { return h.view().isShownOnScreen(); }));
        EXPECT_TRUE ((bool) h.helper.sentOfType ("shown").back()["shown"]);

        h.helper.sent.clear();
        h.pushRecord (-7.5f);
        h.editor->timerCallback();

        const auto events = h.helper.emitted();
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ (events[0].eventId, "status");
        EXPECT_EQ (events[1].eventId, "meter");
        EXPECT_DOUBLE_EQ ((double) events[1].payload["i"], -7.5); // none of the records from off screen
    }

    EXPECT_EQ (h.helper.linksOpened, 1);
}

// Once the page has been clicked the helper's window has the keyboard: what the page leaves alone
// comes back from the helper and goes on to the host's window as if typed there.
TEST (EditorOnScreen, KeysThePageLeavesAloneReachTheHostsWindow)
{
    HostedEditor h;
    ASSERT_TRUE (runUntil ([&] { return h.view().isShownOnScreen(); }));

    struct Case { bool pressed; int keycode; int state; };
    const Case cases[] = {
        { true, 65, 0 },            // Space
        { false, 65, 0 },
        { true, 24, ControlMask },  // Ctrl+Q
        { true, 24, ControlMask | (1 << 26) }, // a toolkit's own modifier bit stays behind
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.keycode);
        h.helper.inject (vr::webhelper::protocol::key (c.pressed, c.keycode, c.state, 4242));

        XEvent event {};
        ASSERT_TRUE (runUntil ([&] {
            return XCheckWindowEvent (h.host.display, h.host.window, KeyPressMask | KeyReleaseMask, &event) != 0;
        }));

        EXPECT_EQ (event.type, c.pressed ? KeyPress : KeyRelease);
        EXPECT_EQ (event.xkey.window, h.host.window);
        EXPECT_EQ ((int) event.xkey.keycode, c.keycode);
        EXPECT_EQ ((int) event.xkey.state, c.state & ControlMask);
        EXPECT_EQ (event.xkey.time, 4242u);
    }
}
