// The framework's X display, the one its windows live on.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WebBrowserComponent.h"

#include "webview/HelperLauncher.h"
#include "webview/HelperProtocol.h"

#include <X11/Xlib.h>

#include <set>

namespace vr::webcompat
{
namespace
{
// Hosts hide and show their windows without telling the framework, so the view looks itself.
constexpr int screenCheckIntervalMs = 50;
// The modifier, button and keyboard group bits of an X key event; the toolkit adds its own above.
constexpr unsigned int xKeyStateBits = 0x7fff;
// X's KeyPress, which the framework's headers undefine for their own class of that name.
constexpr int xKeyPress = 2;
const juce::Identifier invokeEventId { "__juce__invoke" };
const juce::Identifier completeEventId { "__juce__complete" };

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

WebBrowserComponent::ScreenCheck& screenCheckOverride()
{
    static WebBrowserComponent::ScreenCheck check;
    return check;
}

// Viewable: mapped, and every window above it mapped too.
bool isViewable (::Window window)
{
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    XWindowAttributes attributes;

    return display != nullptr && XGetWindowAttributes (display, window, &attributes) != 0
           && attributes.map_state == IsViewable;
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

// A window of a host's, not one of our own top-level ones: the framework sees its own windows
// mapped, unmapped and minimised, but nothing of what a host does to the windows above ours.
bool isInsideForeignWindow (::Window window)
{
    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;

    if (display == nullptr || XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return false;

    if (children != nullptr)
        XFree (children);

    return parent != root && ! hasWindowManagerState (display, window);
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

//==============================================================================
// The framework moves the embedded window only when its own component moves or resizes. A parent
// that moves (the standalone window pushing its editor down under the notice about the muted
// input, and back up) leaves the window behind, so any move within the window is passed on.
class WebBrowserComponent::EmbeddedBoundsFollower : private juce::ComponentMovementWatcher
{
public:
    explicit EmbeddedBoundsFollower (juce::XEmbedComponent& watched)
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
#define VR_WITH(member, value) \
    auto copy = *this;         \
    copy.member = value;       \
    return copy;

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeIntegrationEnabled (bool enabled) const { VR_WITH (nativeIntegrationEnabled, enabled) }
WebBrowserComponent::Options WebBrowserComponent::Options::withKeepPageLoadedWhenBrowserIsHidden() const { VR_WITH (keepPageLoaded, true) }
WebBrowserComponent::Options WebBrowserComponent::Options::withUserDataFolder (const juce::File& folder) const { VR_WITH (userDataFolder, folder) }

#undef VR_WITH

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction (const juce::Identifier& name,
                                                                               NativeFunction function) const
{
    auto copy = *this;
    copy.nativeFunctions[name] = std::move (function);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withResourceProvider (ResourceProvider provider,
                                                                                 std::optional<juce::String> origin) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    copy.allowedOrigin = std::move (origin);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withEventListener (const juce::Identifier& eventId,
                                                                              NativeEventListener listener) const
{
    auto copy = *this;
    copy.eventListeners.emplace_back (eventId, std::move (listener));
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withInitialisationData (const juce::String& name,
                                                                                   const juce::var& value) const
{
    auto copy = *this;
    copy.initialisationData.emplace_back (name, value);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withUserScript (const juce::String& script) const
{
    auto copy = *this;
    copy.userScripts.add (script);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withWebViewLifetimeListener (WebViewLifetimeListener* listener) const
{
    auto copy = *this;
    copy.lifetimeListeners.push_back (listener);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withOptionsFrom (OptionsBuilder<Options>& builder) const
{
    return builder.buildOptions (*this);
}

juce::String WebBrowserComponent::Options::getUserScript() const
{
    juce::String script;

    if (nativeIntegrationEnabled)
    {
        juce::DynamicObject::Ptr data (new juce::DynamicObject());
        const auto append = [&data] (const juce::Identifier& name, const juce::var& value) {
            if (! data->hasProperty (name))
                data->setProperty (name, juce::Array<juce::var>());

            data->getProperty (name).getArray()->add (value);
        };

        data->setProperty ("__juce__platform", juce::Array<juce::var> { "linux" });
        data->setProperty ("__juce__functions", juce::Array<juce::var>());
        data->setProperty ("__juce__registeredGlobalEventIds", juce::Array<juce::var>());
        // The framework's script walks these three lists at import, so they must exist even when empty.
        data->setProperty ("__juce__sliders", juce::Array<juce::var>());
        data->setProperty ("__juce__toggles", juce::Array<juce::var>());
        data->setProperty ("__juce__comboBoxes", juce::Array<juce::var>());

        for (const auto& [name, function] : nativeFunctions)
            append ("__juce__functions", name.toString());

        for (const auto& [eventId, listener] : eventListeners)
            append ("__juce__registeredGlobalEventIds", eventId.toString());

        for (const auto& [name, value] : initialisationData)
            append (name, value);

        script << "window.__JUCE__ = {\n"
                  "  postMessage: function (object) { window.webkit.messageHandlers.__JUCE__.postMessage (object); },\n"
                  "  initialisationData: "
               << protocol::toJson (juce::var (data.get())) << "\n};\n";
    }

    for (const auto& userScript : userScripts)
        script << userScript << "\n";

    return script;
}

//==============================================================================
WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options {}) {}

WebBrowserComponent::WebBrowserComponent (const Options& optionsIn) : options (optionsIn)
{
    for (auto* listener : options.getLifetimeListeners())
        listener->webViewConstructed (this);
}

WebBrowserComponent::~WebBrowserComponent()
{
    for (auto* listener : options.getLifetimeListeners())
        listener->webViewDestructed (this);

    removeEmbedded();
    link.reset();
}

bool WebBrowserComponent::areOptionsSupported (const Options&)
{
    return HelperLauncher::canLaunch();
}

void WebBrowserComponent::setScreenCheckForTesting (ScreenCheck check)
{
    screenCheckOverride() = std::move (check);
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return "juce://juce.backend/";
}

// Before the helper has started, the URL waits for it.
void WebBrowserComponent::goToURL (const juce::String& url)
{
    lastURL = url;
    pageUnloaded = false;
    sendToHelper (protocol::goToURL (url));
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    if (isVisible() && shownOnScreen)
        emit (eventId.toString(), object);
}

void WebBrowserComponent::startHelper()
{
    helperStarted = true;
    link = HelperLauncher::launch();

    if (link == nullptr)
    {
        reportWebLayerMissing();
        return;
    }

    link->start (*this);
    const auto& folder = options.getUserDataFolder();
    sendToHelper (protocol::init (options.getUserScript(), options.getAllowedOrigin().value_or (juce::String()),
                                  folder == juce::File() ? juce::String() : folder.getFullPathName()));

    if (lastURL.isNotEmpty())
        sendToHelper (protocol::goToURL (pageUnloaded ? juce::String ("about:blank") : lastURL));
}

void WebBrowserComponent::reportWebLayerMissing()
{
    juce::MessageManager::callAsync ([safeThis = juce::WeakReference<WebBrowserComponent> (this)] {
        // A copy: the owner may delete the view, and with it the function, in the call.
        if (auto callback = safeThis != nullptr ? safeThis->onWebLayerMissing : nullptr)
            callback();
    });
}

void WebBrowserComponent::checkScreenState()
{
    const auto& check = screenCheckOverride();
    const auto* peer = getPeer();
    const auto onScreen = check ? check (*this)
                                : isShowing() && peer != nullptr
                                      && (! peerInForeignWindow || isViewable ((::Window) peer->getNativeHandle()));

    if (onScreen == shownOnScreen)
        return;

    shownOnScreen = onScreen;

    if (onScreen && ! helperStarted)
    {
        startHelper();
        return;
    }

    sendToHelper (protocol::shown (onScreen));

    if (onScreen)
        for (auto* listener : options.getLifetimeListeners())
            listener->webViewBackOnScreen (this);
}

void WebBrowserComponent::timerCallback()
{
    checkScreenState();
}

void WebBrowserComponent::emit (const juce::String& eventId, const juce::var& object)
{
    if (isHelperConnected())
        link->sendEvent (eventId, protocol::toJson (object));
}

void WebBrowserComponent::sendToHelper (const juce::String& line)
{
    if (isHelperConnected())
        link->send (line);
}

void WebBrowserComponent::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}

void WebBrowserComponent::visibilityChanged()
{
    unloadOrReloadForVisibility();
    checkScreenState();
}

// Only a view on a native window can come on screen; none is looked at before.
void WebBrowserComponent::parentHierarchyChanged()
{
    unloadOrReloadForVisibility();

    if (auto* peer = getPeer())
    {
        peerInForeignWindow = isInsideForeignWindow ((::Window) peer->getNativeHandle());
        startTimer (screenCheckIntervalMs);
    }
    else
    {
        stopTimer();
    }

    checkScreenState();
}

// Unless asked to keep it, a page that was on screen is swapped for a blank one while hidden
// and brought back when shown again.
void WebBrowserComponent::unloadOrReloadForVisibility()
{
    if (options.keepsPageLoadedWhenBrowserIsHidden() || lastURL.isEmpty())
        return;

    if (isShowing())
    {
        shownSinceLoad = true;

        if (pageUnloaded)
        {
            pageUnloaded = false;
            sendToHelper (protocol::goToURL (lastURL));
        }
    }
    else if (shownSinceLoad && ! pageUnloaded)
    {
        pageUnloaded = true;
        shownSinceLoad = false;
        sendToHelper (protocol::goToURL ("about:blank"));
    }
}

//==============================================================================
void WebBrowserComponent::helperLineReceived (const juce::String& line)
{
    const auto message = protocol::parse (line);
    const auto type = protocol::typeOf (message);

    if (type == "ready")
    {
        helperReady = true;
        embed ((unsigned long) (juce::int64) message.getProperty ("windowId", 0));
    }
    else if (type == "key")
    {
        passKeyToHost (message);
    }
    else if (type == "message")
        handlePageMessage (message.getProperty ("text", {}).toString());
    else if (type == "resource")
        answerResourceRequest (message);
}

// A helper that ends before it has a window could not start its toolkit or WebKit.
void WebBrowserComponent::helperClosed()
{
    linkClosed = true;
    removeEmbedded();

    if (! helperReady)
        reportWebLayerMissing();
}

// Once the page has been clicked, X gives the helper's window every key. What the page leaves
// alone goes on to the host's window as if typed there, so that its shortcuts keep working. The
// standalone program's window is the editor's own: a key the page did not use has no other taker.
void WebBrowserComponent::passKeyToHost (const juce::var& message)
{
    auto* peer = getPeer();

    if (peer == nullptr)
        return;

    juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return;

    const auto own = (::Window) peer->getNativeHandle();
    ::Window root = 0;
    const auto host = topLevelAbove (display, own, root);

    if (host == own)
        return;

    const auto pressed = (bool) message.getProperty ("pressed", false);
    XEvent event {};
    auto& key = event.xkey;
    key.type = pressed ? xKeyPress : KeyRelease;
    key.display = display;
    key.window = host;
    key.root = root;
    key.subwindow = None;
    key.time = (Time) (juce::int64) message.getProperty ("time", 0);
    key.state = (unsigned int) (int) message.getProperty ("state", 0) & xKeyStateBits;
    key.keycode = (unsigned int) (int) message.getProperty ("keycode", 0);
    key.same_screen = True;

    XSendEvent (display, host, True, pressed ? KeyPressMask : KeyReleaseMask, &event);
    XFlush (display);
}

void WebBrowserComponent::removeEmbedded()
{
    boundsFollower.reset();
    embedded.reset(); // the framework syncs with the server here, so its errors have arrived

    for (auto window : embeddedWindows)
        EmbeddedWindowErrors::remove (window);

    embeddedWindows.clear();
}

void WebBrowserComponent::embed (unsigned long windowId)
{
    if (windowId == 0)
        return;

    removeEmbedded();
    embeddedWindows = { windowId };
    EmbeddedWindowErrors::add (windowId);
    embedded = std::make_unique<juce::XEmbedComponent> (windowId, true, false);
    embeddedWindows.push_back (embedded->getHostWindowID());
    EmbeddedWindowErrors::add (embeddedWindows.back());
    addAndMakeVisible (*embedded);
    embedded->setBounds (getLocalBounds());
    boundsFollower = std::make_unique<EmbeddedBoundsFollower> (*embedded);
}

void WebBrowserComponent::handlePageMessage (const juce::String& text)
{
    if (! options.getNativeIntegrationsEnabled())
        return;

    juce::var parsed;

    if (juce::JSON::parse (text, parsed).failed() || ! parsed.isObject())
        return;

    const auto eventId = parsed.getProperty ("eventId", {}).toString();
    const auto payload = parsed.getProperty ("payload", {});

    if (eventId == invokeEventId.toString())
    {
        invokeNativeFunction (payload);
        return;
    }

    for (const auto& [id, listener] : options.getEventListeners())
        if (id.toString() == eventId && listener)
            listener (payload);
}

void WebBrowserComponent::invokeNativeFunction (const juce::var& payload)
{
    const auto name = payload.getProperty ("name", {}).toString();
    const auto& functions = options.getNativeFunctions();
    const auto found = name.isEmpty() ? functions.end() : functions.find (juce::Identifier (name));

    if (found == functions.end() || ! found->second)
        return;

    juce::Array<juce::var> arguments;

    if (const auto* params = payload.getProperty ("params", {}).getArray())
        arguments = *params;

    const auto resultId = payload.getProperty ("resultId", {});
    juce::WeakReference<WebBrowserComponent> safeThis (this);

    found->second (arguments, [safeThis, resultId] (juce::var result) {
        auto deliver = [safeThis, resultId, result] {
            if (safeThis == nullptr)
                return;

            juce::DynamicObject::Ptr answer (new juce::DynamicObject());
            answer->setProperty ("promiseId", resultId);
            answer->setProperty ("result", result);
            // An answer goes also off screen: the page would wait for it for ever.
            if (safeThis->isVisible())
                safeThis->emit (completeEventId.toString(), juce::var (answer.get()));
        };

        if (juce::MessageManager::existsAndIsCurrentThread())
            deliver();
        else
            juce::MessageManager::callAsync (std::move (deliver));
    });
}

void WebBrowserComponent::answerResourceRequest (const juce::var& message)
{
    const auto requestId = (juce::int64) message.getProperty ("requestId", 0);
    const auto path = message.getProperty ("path", {}).toString();
    std::optional<Resource> resource;

    if (const auto& provider = options.getResourceProvider())
        resource = provider (path);

    if (resource.has_value())
        sendToHelper (protocol::resource (requestId, resource->mimeType, resource->data.data(), resource->data.size()));
    else
        sendToHelper (protocol::resourceNotFound (requestId));
}
} // namespace vr::webcompat
