#include <gtest/gtest.h>

// The framework's X11 window system, for its own connection to the server; after the test
// framework, whose names the X headers' macros would clash with.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "FakeHelper.h"

#include "webview/EmbeddedHelperWindow.h"
#include "webview/compat/WebBrowserComponent.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <ostream>
#include <unistd.h>
#include <vector>

// The framework's entry for the X events of its embedded windows, as its event loop calls it.
namespace juce
{
bool juce_handleXEmbedEvent (ComponentPeer*, void*);
}

using namespace vr::webcompat;
using namespace vr::webhelper;
using Arguments = juce::Array<juce::var>;
using Completion = WebBrowserComponent::NativeFunctionCompletion;

namespace
{
constexpr int burstSize = 200;

const juce::String awkwardText = juce::String::fromUTF8 (
    "quotes \" and ' backslash \\ end\n\xc4\x8d" "e\xc5\xa1tina \xc5\x98\xc3\x8d\xc5\xbd\xc3\x9d\xc3\x81 </script>");

// A test page: modules that import the framework's script, a fetch of "defaults.json" and an event
// from the native side, all reported back through one native function.
const std::map<juce::String, std::pair<juce::String, juce::String>> testFiles {
    { "/", { "text/html", "<!doctype html><html><head><meta charset=\"utf-8\">"
                          "<script type=\"module\" src=\"test.js\"></script></head><body>test</body></html>" } },
    { "/test.js", { "text/javascript",
                    "import * as Juce from './juce/index.js';\n"
                    "import { answer } from './module.js';\n"
                    "const report = Juce.getNativeFunction('report');\n"
                    "const burst = [];\n"
                    "window.__JUCE__.backend.addEventListener('burst', (payload) => burst.push(payload.n));\n"
                    "window.__JUCE__.backend.addEventListener('throws', () => { throw new Error('listener failed'); });\n"
                    "const steady = [];\n"
                    "const steadyTaken = Juce.getNativeFunction('steadyTaken');\n"
                    "window.__JUCE__.backend.addEventListener('steady', (payload) => {\n"
                    "  steady.push(payload.v);\n"
                    "  const repeats = window.__gainsteerEvents;\n"
                    "  if (repeats) steady.length === 2 ? repeats.keepRepeats('steady') : repeats.skipRepeats('steady');\n"
                    "  steadyTaken(payload.v);\n"
                    "});\n"
                    "window.__JUCE__.backend.addEventListener('fromNative', async (payload) => {\n"
                    "  let defaults = null;\n"
                    "  try { defaults = await (await fetch('defaults.json')).json(); } catch (e) { defaults = String(e); }\n"
                    "  let missing = 0;\n"
                    "  try { missing = (await fetch('missing.txt')).status; } catch (e) { missing = -1; }\n"
                    "  await report({ answer, defaults, payload, missing, burst, steady });\n"
                    "});\n"
                    "await Juce.getNativeFunction('pageStarted')();\n" } },
    { "/module.js", { "text/javascript", "export const answer = 42;\n" } },
    { "/defaults.json", { "application/json", "{\"target\": 0.5, \"limiter\": 1}" } },
};

// Like a host: X errors are noted, not fatal (outside a standalone application the framework
// installs no handler). The framework's own start-up may trip over an atom that does not exist yet.
std::vector<int> xErrors;

int noteXError (Display*, XErrorEvent* event)
{
    xErrors.push_back (event->error_code);
    return 0;
}

std::optional<WebBrowserComponent::Resource> serveTestFile (const juce::String& path)
{
    if (path == "/juce/index.js" || path == "/juce/check_native_interop.js")
    {
        juce::MemoryBlock bytes;
        juce::File (GAINSTEER_SOURCE_DIR "/ui" + path).loadFileAsData (bytes);
        const auto* first = static_cast<const std::byte*> (bytes.getData());
        return WebBrowserComponent::Resource { { first, first + bytes.getSize() }, "text/javascript" };
    }

    const auto found = testFiles.find (path);

    if (found == testFiles.end())
        return std::nullopt;

    const auto text = found->second.second.toStdString();
    const auto* first = reinterpret_cast<const std::byte*> (text.data());
    return WebBrowserComponent::Resource { { first, first + text.size() }, found->second.first };
}
} // namespace

// The processes under this one with the given name (as /proc shows it, cut to 15 characters).
std::vector<pid_t> descendantsNamed (const juce::String& name, pid_t parent = ::getpid())
{
    std::vector<pid_t> found;
    const juce::File tasks ("/proc/" + juce::String (parent) + "/task");

    for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
    {
        for (const auto& child : juce::StringArray::fromTokens (task.getChildFile ("children").loadFileAsString(), false))
        {
            if (child.isEmpty())
                continue;

            const auto pid = (pid_t) child.getIntValue();

            if (juce::File ("/proc/" + child + "/comm").loadFileAsString().trim() == name.substring (0, 15))
                found.push_back (pid);

            for (auto below : descendantsNamed (name, pid))
                found.push_back (below);
        }
    }

    return found;
}

// The helper as built, with the web process's extension in the folder beside it, and a copy
// alone in a folder, which hands events to the page as scripts.
class RealHelper : public ::testing::TestWithParam<bool>
{
};

TEST_P (RealHelper, ServedPageLoadsModulesFetchesAndReceivesEvents)
{
    const juce::File built (GAINSTEER_WEB_HELPER);
    const auto alone = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getNonexistentChildFile ("gainsteer-helper-alone", "");
    auto helper = built;

    if (GetParam())
    {
        ASSERT_TRUE (built.getSiblingFile ("GainsteerPageEvents").isDirectory());
    }
    else
    {
        helper = alone.getChildFile (built.getFileName());
        ASSERT_TRUE (alone.createDirectory());
        ASSERT_TRUE (built.copyFileTo (helper));
        ASSERT_TRUE (helper.setExecutePermission (true));
    }

    HelperLauncher::setHelperProgramForTesting (helper);
    const auto hostHandler = XSetErrorHandler (noteXError);
    const auto dataFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("gainsteer-webdata", "");

    bool started = false;
    juce::var report;
    WebBrowserComponent* viewPointer = nullptr;
    int steadyRound = 0;

    const auto sendSteady = [&] (std::initializer_list<int> values) {
        for (auto value : values)
        {
            juce::DynamicObject::Ptr item (new juce::DynamicObject());
            item->setProperty ("v", value);
            viewPointer->emitEventIfBrowserIsVisible ("steady", juce::var (item.get()));
        }
    };

    const auto options =
        WebBrowserComponent::Options {}
            .withNativeIntegrationEnabled()
            .withNativeFunction ("pageStarted", [&] (const Arguments&, Completion done) {
                started = true;
                done ({});

                // Many events at once, as a tick sends "status" and "meter": each reaches the page,
                // in order, even past a listener that throws.
                for (int n = 0; n < burstSize; ++n)
                {
                    juce::DynamicObject::Ptr item (new juce::DynamicObject());
                    item->setProperty ("n", n);
                    viewPointer->emitEventIfBrowserIsVisible ("burst", juce::var (item.get()));
                    viewPointer->emitEventIfBrowserIsVisible ("throws", juce::var());
                }

                steadyRound = 0;
                sendSteady ({ 1 });
            })
            // The page asks to skip repeats of "steady" after each value but the second; the native
            // side sends the next values only once the page has taken the last of the ones before.
            .withNativeFunction ("steadyTaken", [&] (const Arguments& args, Completion done) {
                done ({});
                constexpr int lastOfRound[] = { 1, 2, 2, 1 };

                if (steadyRound >= (int) std::size (lastOfRound) || (int) args[0] != lastOfRound[steadyRound])
                    return;

                switch (++steadyRound)
                {
                    case 1: sendSteady ({ 1, 1, 1, 2 }); break;
                    case 2: sendSteady ({ 2 }); break;
                    case 3: sendSteady ({ 2, 1 }); break;
                    case 4:
                    {
                        juce::DynamicObject::Ptr payload (new juce::DynamicObject());
                        payload->setProperty ("text", awkwardText);
                        viewPointer->emitEventIfBrowserIsVisible ("fromNative", juce::var (payload.get()));
                        break;
                    }
                    default: break;
                }
            })
            .withNativeFunction ("report", [&] (const Arguments& args, Completion done) {
                report = args[0];
                done ({});
            })
            .withResourceProvider (serveTestFile, "juce://juce.backend")
            .withUserDataFolder (dataFolder);

    ASSERT_TRUE (WebBrowserComponent::areOptionsSupported (options));

    {
        WebBrowserComponent view (options);
        viewPointer = &view;
        view.setBounds (0, 0, 640, 400);
        view.addToDesktop (0);

        juce::Array<juce::var> expectedBurst;
        for (int n = 0; n < burstSize; ++n)
            expectedBurst.add (n);

        // Each load of the page gets every event: the first, one in a new web process after the
        // old one was killed, and one after the view was hidden (the page unloaded) and shown.
        const std::function<void()> loads[] = {
            [&] {
                view.goToURL (WebBrowserComponent::getResourceProviderRoot());
                view.setVisible (true);
            },
            [&] {
                const auto webProcesses = descendantsNamed ("WebKitWebProcess");
                ASSERT_FALSE (webProcesses.empty());

                for (auto pid : webProcesses)
                    ::kill (pid, SIGKILL);

                ASSERT_TRUE (runUntil ([&] { return descendantsNamed ("WebKitWebProcess").empty(); }));
                view.goToURL (WebBrowserComponent::getResourceProviderRoot());
            },
            [&] {
                view.setVisible (false);
                view.setVisible (true);
            },
        };

        for (size_t round = 0; round < std::size (loads); ++round)
        {
            SCOPED_TRACE ("load " + std::to_string (round + 1));
            started = false;
            report = juce::var();
            loads[round]();

            // A load asked for before WebKit has taken in that the killed process is gone goes to
            // that process and is lost, so the second round asks again every few seconds; a load of
            // the page that is already loading changes nothing.
            int polls = 0;
            ASSERT_TRUE (runUntil ([&] {
                if (round == 1 && ! started && ++polls % 500 == 0)
                    view.goToURL (WebBrowserComponent::getResourceProviderRoot());
                return started;
            }, 60000));
            ASSERT_TRUE (runUntil ([&] { return report.isObject(); }, 60000));

            EXPECT_EQ ((int) report["answer"], 42);
            EXPECT_DOUBLE_EQ ((double) report["defaults"]["target"], 0.5);
            EXPECT_EQ ((int) report["defaults"]["limiter"], 1);
            EXPECT_EQ ((int) report["missing"], 404);
            EXPECT_EQ (report["payload"]["text"].toString(), awkwardText);
            EXPECT_EQ (report["burst"], juce::var (expectedBurst));
            // Skipped repeats never reach the page; a value after them does, and so does a repeat
            // once the page keeps repeats again. Each load starts afresh, although the last one
            // ended with repeats of its first value skipped.
            EXPECT_EQ (report["steady"], GetParam() ? juce::var (Arguments { 1, 2, 2, 1 })
                                                    : juce::var (Arguments { 1, 1, 1, 1, 2, 2, 2, 1 }));
            EXPECT_TRUE (view.isHelperConnected());

            // More repeats of the value the page has just declined: the native side holds them
            // back, and the next load's first value, this same one, must still reach the new page.
            sendSteady ({ 1, 1, 1 });
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        }

        // As a plug-in host closes its window: off the desktop first, deleted later. Neither
        // the host process nor the view may fall over; the helper loses its window and leaves.
        view.removeFromDesktop();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    EXPECT_TRUE (runPostedMessages());
    dataFolder.deleteRecursively();
    alone.deleteRecursively();
    HelperLauncher::setHelperProgramForTesting ({});
    XSetErrorHandler (hostHandler);

    // The windows that died with the desktop window never reach the host's handler.
    EXPECT_EQ (std::count (xErrors.begin(), xErrors.end(), BadWindow), 0);
}

// Where the helper's window is on screen, in the X server's own view, through a connection of
// the test's own: its top left corner relative to the given window, and its size.
struct PlacedWindow
{
    int x = -1, y = -1, width = 0, height = 0;

    bool operator== (const PlacedWindow& other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height;
    }
};

std::ostream& operator<< (std::ostream& out, const PlacedWindow& w)
{
    return out << w.width << " x " << w.height << " at " << w.x << ", " << w.y;
}

std::optional<PlacedWindow> placeOf (Display* display, Window window, Window relativeTo)
{
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;

    if (XGetGeometry (display, window, &root, &x, &y, &width, &height, &border, &depth) == 0
        || XTranslateCoordinates (display, window, relativeTo, 0, 0, &x, &y, &child) == 0)
        return std::nullopt;

    return PlacedWindow { x, y, (int) width, (int) height };
}

// The helper's own window inside the framework's host window, once it has been put there.
Window clientIn (Display* display, Window host)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;

    if (XQueryTree (display, host, &root, &parent, &children, &count) == 0)
        return 0;

    const auto client = count > 0 ? children[0] : 0;
    XFree (children);
    return client;
}

// The standalone window moves its editor down when its notice about the muted input shows, and
// up again when it goes; a host may move or resize the editor, or the editor its view. However
// the view comes to a new place in its window, the helper's window must cover exactly it.
TEST (RealHelperBounds, HelperWindowFollowsTheViewWheneverItOrAParentMovesOrResizes)
{
    HelperLauncher::setHelperProgramForTesting (juce::File (GAINSTEER_WEB_HELPER));
    const auto hostHandler = XSetErrorHandler (noteXError);
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    {
        juce::Component window, editor;
        WebBrowserComponent view (WebBrowserComponent::Options {}.withResourceProvider (serveTestFile, "juce://juce.backend"));
        window.setBounds (0, 0, 700, 520);
        editor.setBounds (0, 0, 640, 400);
        view.setBounds (editor.getLocalBounds());
        editor.addAndMakeVisible (view);
        window.addAndMakeVisible (editor);
        window.addToDesktop (0);
        window.setVisible (true);
        view.goToURL (WebBrowserComponent::getResourceProviderRoot());

        const auto peerWindow = (Window) window.getPeer()->getNativeHandle();
        const auto scale = window.getPeer()->getPlatformScaleFactor();
        juce::XEmbedComponent* embedded = nullptr;
        Window client = 0;

        ASSERT_TRUE (runUntil ([&] {
            embedded = view.getNumChildComponents() > 0 ? dynamic_cast<juce::XEmbedComponent*> (view.getChildComponent (0))
                                                        : nullptr;
            client = embedded != nullptr ? clientIn (display, embedded->getHostWindowID()) : 0;
            return client != 0;
        }, 60000));

        const auto expected = [&] {
            const auto area = (window.getLocalArea (&view, view.getLocalBounds()).toDouble() * scale).toNearestInt();
            return PlacedWindow { area.getX(), area.getY(), area.getWidth(), area.getHeight() };
        };

        // Placed at start-up first, so that what follows starts from a settled window.
        ASSERT_TRUE (runUntil ([&] { return placeOf (display, client, peerWindow) == expected(); }, 60000));

        const std::pair<const char*, std::function<void()>> changes[] = {
            { "the notice pushes the editor down", [&] { editor.setTopLeftPosition (0, 30); } },
            { "the notice goes", [&] { editor.setTopLeftPosition (0, 0); } },
            { "the view moves inside the editor", [&] { view.setTopLeftPosition (12, 20); } },
            { "the editor grows", [&] {
                  editor.setBounds (20, 30, 672, 420);
                  view.setBounds (editor.getLocalBounds());
              } },
            { "the window moves on the screen", [&] { window.setTopLeftPosition (40, 50); } },
        };

        for (const auto& [what, change] : changes)
        {
            SCOPED_TRACE (what);
            change();
            std::optional<PlacedWindow> placed;
            EXPECT_TRUE (runUntil ([&] {
                placed = placeOf (display, client, peerWindow);
                return placed == expected();
            }, 60000)) << (placed ? ::testing::PrintToString (*placed) : std::string ("gone")) << ", expected "
                       << expected();
        }
    } // the view goes straight after its last change, as the standalone window closes

    EXPECT_TRUE (runPostedMessages());
    XCloseDisplay (display);
    HelperLauncher::setHelperProgramForTesting ({});
    XSetErrorHandler (hostHandler);
    EXPECT_EQ (std::count (xErrors.begin(), xErrors.end(), BadWindow), 0);
}

// Hands the framework the events its connection holds about the given windows (of one type, or
// all), as its own loop does whenever the connection has news; answers how many.
int handOverEvents (Display* display, std::vector<Window> windows, int type = 0)
{
    struct Wanted
    {
        std::vector<Window> windows;
        int type;
    } wanted { std::move (windows), type };

    const auto matches = [] (Display*, XEvent* e, XPointer arg) -> int {
        const auto& w = *reinterpret_cast<const Wanted*> (arg);
        return std::count (w.windows.begin(), w.windows.end(), e->xany.window) != 0 && (w.type == 0 || e->type == w.type);
    };

    XSync (display, False);
    XEvent event;
    int count = 0;

    for (; XCheckIfEvent (display, &event, matches, reinterpret_cast<XPointer> (&wanted)); ++count)
        juce::juce_handleXEmbedEvent (nullptr, &event);

    return count;
}

Window parentOf (Display* display, Window window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return 0;

    XFree (children);
    return parent;
}

// The framework answers each resize of an embedded window with a message that holds a plain
// pointer to the embedding. A host may delete the editor straight after resizing it, or straight
// after showing it, and the standalone program may quit during a resize: whatever the framework
// has queued or has yet to read must then find nothing freed.
TEST (RealHelperBounds, AnEmbeddingDeletedStraightAfterAResizeLeavesWhatIsQueuedHarmless)
{
    const auto hostHandler = XSetErrorHandler (noteXError);
    auto* juceDisplay = juce::XWindowSystem::getInstance()->getDisplay();
    // The helper's window comes from another connection, as from its own process.
    auto* helperDisplay = XOpenDisplay (nullptr);
    ASSERT_NE (helperDisplay, nullptr);

    juce::Component window;
    window.setBounds (0, 0, 400, 300);
    window.addToDesktop (0);
    window.setVisible (true);

    for (int round = 0; round < 50; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        const auto client = XCreateSimpleWindow (helperDisplay, DefaultRootWindow (helperDisplay), 0, 0, 100, 100, 0, 0, 0);
        XSync (helperDisplay, False);
        Window host = 0;
        int resizesAnswered = 0;

        {
            EmbeddedHelperWindow embedded (client, window);
            embedded.setBounds ({ 0, 0, 200 + round, 150 });
            host = parentOf (helperDisplay, client);
            // Only the resizes are handled before the embedding goes, so their answers are queued.
            resizesAnswered = handOverEvents (juceDisplay, { client }, ConfigureNotify);
        }

        // What the connection held about the embedding (the news of it among them) is handled
        // after it went, and the helper then resizes its window.
        handOverEvents (juceDisplay, { client, host });
        XResizeWindow (helperDisplay, client, 120, 80 + (unsigned) round);
        XSync (helperDisplay, False);
        handOverEvents (juceDisplay, { client, host });

        EXPECT_GT (resizesAnswered, 0);
        EXPECT_NE (host, 0u);
        ASSERT_TRUE (runPostedMessages());
        XDestroyWindow (helperDisplay, client);
        XSync (helperDisplay, False);
    }

    window.removeFromDesktop();
    EXPECT_TRUE (runPostedMessages());
    XCloseDisplay (helperDisplay);
    XSetErrorHandler (hostHandler);
    EXPECT_EQ (std::count (xErrors.begin(), xErrors.end(), BadWindow), 0);
}

// Values, not Bool: X11's headers define Bool as a macro.
INSTANTIATE_TEST_SUITE_P (Delivery, RealHelper, ::testing::Values (true, false),
                          [] (const ::testing::TestParamInfo<bool>& test) {
                              return test.param ? "WithPageExtension" : "ScriptsOnly";
                          });

// A host may close the editor just after showing it: the helper then finds its channel closed
// before its toolkit's main loop runs, and must leave without a word on the host's output.
TEST (RealHelperStart, AHelperStoppedBeforeItStartedPrintsNothing)
{
    HelperLauncher::setHelperProgramForTesting (juce::File (GAINSTEER_WEB_HELPER));
    const auto hostHandler = XSetErrorHandler (noteXError);
    const auto output = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("gainsteer-helper-output", ".txt");

    // The helper inherits the host's standard error: for the test, a file.
    const auto savedError = ::dup (STDERR_FILENO);
    const auto file = ::open (output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE (file, 0);
    ::dup2 (file, STDERR_FILENO);
    ::close (file);

    for (int round = 0; round < 3; ++round)
    {
        ScreenStandIn screen;
        WebBrowserComponent view;
        view.goToURL ("about:blank");
        view.setVisible (true);
        EXPECT_TRUE (view.isHelperConnected());
    } // the view goes at once, and waits for its helper to leave

    ::dup2 (savedError, STDERR_FILENO);
    ::close (savedError);
    XSetErrorHandler (hostHandler);
    HelperLauncher::setHelperProgramForTesting ({});

    EXPECT_EQ (output.loadFileAsString(), juce::String());
    output.deleteFile();
}
