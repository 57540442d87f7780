/*
 * Provides the framework's web browser component on Linux by running the page in a helper program
 * and embedding the helper's X window through XEmbed. The constructor launches the helper link,
 * registers this component as its listener and sends an init line carrying the bridge script that
 * Options::getUserScript builds. Lines from the helper drive the rest: "ready" embeds its window,
 * "message" reaches native functions and event listeners, and "resource" is answered from the
 * resource provider. Events to the page leave through the link's event channel, and
 * EmbeddedWindowErrors keeps process-wide X error state shared by every instance.
 */
#include "WebBrowserComponent.h"

#include "HelperLauncher.h"
#include "HelperProtocol.h"

#include <X11/Xlib.h>

#include <set>

namespace vr::webcompat
{
namespace
{
// A helper that says nothing for this long is taken as broken...
constexpr int probeTimeoutMs = 5000;
// ...but one whose toolkit has started is only slow (a busy machine starting its web process).
constexpr int startedProbeTimeoutMs = 30000;
// Page messages with this event id are calls to native functions, handled by invokeNativeFunction
// and never passed to event listeners.
const juce::Identifier invokeEventId { "__juce__invoke" };
// The event that carries a native function's result back to the page, keyed by the promise id the
// page supplied.
const juce::Identifier completeEventId { "__juce__complete" };

// When a host takes the editor off its window before deleting it, the embedded windows die with
// the window and the framework then touches them. Outside a standalone application the framework
// installs no X error handler, so the host's (often fatal) one would see those errors: while
// something is embedded, errors about our own windows, and windows that no longer exist (the
// framework's key proxy dies the same way), are dropped and all others passed on.
struct EmbeddedWindowErrors
{
    // Only the first registered window installs the handler and saves the one it replaces; later
    // calls just record the id, and the set keeps a repeated id once.
    static void add (unsigned long window)
    {
        if (windows().empty())
            previous() = XSetErrorHandler (handler);

        windows().insert (window);
    }

    // Returns without touching X while other windows remain or the id was never added. On the last
    // removal XSetErrorHandler both restores the saved handler and returns the current one, which
    // is put back if it is not ours.
    static void remove (unsigned long window)
    {
        if (windows().erase (window) == 0 || ! windows().empty())
            return;

        // Leave a handler installed after ours alone.
        if (auto current = XSetErrorHandler (previous()); current != handler)
            XSetErrorHandler (current);
    }

private:
    // Returning 0 drops the error. BadWindow is dropped for any window, since the framework's key
    // proxy dies unregistered; with no saved handler every error is dropped.
    static int handler (Display* display, XErrorEvent* event)
    {
        if (event->error_code == BadWindow || windows().count (event->resourceid) != 0)
            return 0;

        return previous() != nullptr ? previous() (display, event) : 0;
    }

    // Function-local statics: one set and one saved handler for the whole process, created on
    // first use.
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
class WebBrowserComponent::EmbeddedBoundsFollower : private juce::ComponentMovementWatcher
{
public:
    // The watcher is attached to the embedded component itself, so a move of any of its parents
    // also reaches componentMovedOrResized.
    explicit EmbeddedBoundsFollower (juce::XEmbedComponent& watched)
        : juce::ComponentMovementWatcher (&watched), embeddedComponent (watched)
    {
    }

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    // Recomputes the native window's position from the component's current place on screen.
    void componentMovedOrResized (bool, bool) override { embeddedComponent.updateEmbeddedBounds(); }
    // Peer and visibility changes need nothing here; the overrides only satisfy the watcher's
    // interface.
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}

    juce::XEmbedComponent& embeddedComponent;
};

//==============================================================================
#define VR_WITH(member, value) \
    auto copy = *this;         \
    copy.member = value;       \
    return copy;

// Each with-method changes a copy and returns it, leaving the options it was called on unchanged.
WebBrowserComponent::Options WebBrowserComponent::Options::withBackend (Backend newBackend) const { VR_WITH (backend, newBackend) }
WebBrowserComponent::Options WebBrowserComponent::Options::withNativeIntegrationEnabled (bool enabled) const { VR_WITH (nativeIntegrationEnabled, enabled) }
WebBrowserComponent::Options WebBrowserComponent::Options::withKeepPageLoadedWhenBrowserIsHidden() const { VR_WITH (keepPageLoaded, true) }
WebBrowserComponent::Options WebBrowserComponent::Options::withWinWebView2Options (const WinWebView2& newOptions) const { VR_WITH (winWebView2, newOptions) }

#undef VR_WITH

// Keyed by name: a second function with the same name replaces the first.
WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction (const juce::Identifier& name,
                                                                               NativeFunction function) const
{
    auto copy = *this;
    copy.nativeFunctions[name] = std::move (function);
    return copy;
}

// With no origin, init sends an empty allowedOrigin.
WebBrowserComponent::Options WebBrowserComponent::Options::withResourceProvider (ResourceProvider provider,
                                                                                 std::optional<juce::String> origin) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    copy.allowedOrigin = std::move (origin);
    return copy;
}

// Listeners are appended, so several for one event id are all kept and all called by
// handlePageMessage.
WebBrowserComponent::Options WebBrowserComponent::Options::withEventListener (const juce::Identifier& eventId,
                                                                              NativeEventListener listener) const
{
    auto copy = *this;
    copy.eventListeners.emplace_back (eventId, std::move (listener));
    return copy;
}

// A name given twice is kept twice; getUserScript gathers both values into one array under that
// name.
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

// Only the pointer is kept: the listener is called from the constructor and destructor, so it has
// to exist at both times.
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

// For example, native functions "a" and "b" give __juce__functions ["a","b"], and initialisation
// data "x" given twice gives "x": [first, second]; append creates each array on first use. The
// object goes through protocol::toJson so characters beyond the Basic Multilingual Plane survive.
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

        // postMessage forwards to the WebKit script message handler named __JUCE__, which is how
        // page messages reach the helper.
        script << "window.__JUCE__ = {\n"
                  "  postMessage: function (object) { window.webkit.messageHandlers.__JUCE__.postMessage (object); },\n"
                  "  initialisationData: "
               << protocol::toJson (juce::var (data.get())) << "\n};\n";
    }

    // User scripts follow the bridge, in the order they were added, so they can already use
    // window.__JUCE__.
    for (const auto& userScript : userScripts)
        script << userScript << "\n";

    return script;
}

//==============================================================================
WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options {}) {}

// When the launch fails, link stays null and every later send is skipped by the isHelperConnected
// checks; lifetime listeners are told of construction either way. An unset data folder is sent as
// empty text.
WebBrowserComponent::WebBrowserComponent (const Options& optionsIn) : options (optionsIn)
{
    link = HelperLauncher::launch();

    if (link != nullptr)
    {
        link->start (*this);
        const auto folder = options.getWinWebView2BackendOptions().getUserDataFolder();
        sendToHelper (protocol::init (options.getUserScript(), options.getAllowedOrigin().value_or (juce::String()),
                                      folder == juce::File() ? juce::String() : folder.getFullPathName(), false));
    }

    for (auto* listener : options.getLifetimeListeners())
        listener->webViewConstructed (this);
}

// Listeners hear of destruction first; the embedded window and its error filtering are removed
// before the link is released.
WebBrowserComponent::~WebBrowserComponent()
{
    for (auto* listener : options.getLifetimeListeners())
        listener->webViewDestructed (this);

    removeEmbedded();
    link.reset();
}

// Starts a separate helper only to ask it, then waits line by line: 5 s for any line, and once a
// "started" line arrives the limit becomes 30 s from that moment, so started at 4 s means a
// deadline at 34 s. Other lines are ignored.
bool WebBrowserComponent::areOptionsSupported (const Options& options)
{
    auto probe = HelperLauncher::launch();

    if (probe == nullptr)
        return false;

    const auto folder = options.getWinWebView2BackendOptions().getUserDataFolder();
    probe->send (protocol::init ({}, {}, folder == juce::File() ? juce::String() : folder.getFullPathName(), true));

    auto deadline = juce::Time::getMillisecondCounterHiRes() + probeTimeoutMs;
    juce::String line;

    for (;;)
    {
        // The remaining time is recomputed before each wait; zero or less ends the probe with
        // false, as does a wait that yields no line.
        const auto remaining = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

        if (remaining <= 0 || ! probe->waitForLine (line, remaining))
            return false;

        const auto message = protocol::parse (line);

        if (protocol::typeOf (message) == "started")
            deadline = juce::Time::getMillisecondCounterHiRes() + startedProbeTimeoutMs;

        // Only a real boolean counts: an "ok" of "true" as text, or no "ok" at all, gives false.
        if (protocol::typeOf (message) == "probe")
            return message.getProperty ("ok", false).isBool() && (bool) message.getProperty ("ok", false);
    }
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return "juce://juce.backend/";
}

// Clearing pageUnloaded makes the new address the page that hiding and showing swap in and out.
void WebBrowserComponent::goToURL (const juce::String& url)
{
    lastURL = url;
    pageUnloaded = false;
    sendToHelper (protocol::goToURL (url));
}

// An event while the component is hidden is dropped, not queued.
void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    if (isVisible())
        emit (eventId.toString(), object);
}

// The payload is serialised with protocol::toJson before it leaves on the link's event channel.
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

// Keeps the embedded window covering the whole component.
void WebBrowserComponent::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}

// Both changes can alter isShowing: one through this component, the other through its parents.
void WebBrowserComponent::visibilityChanged()
{
    unloadOrReloadForVisibility();
}

void WebBrowserComponent::parentHierarchyChanged()
{
    unloadOrReloadForVisibility();
}

// Unless asked to keep it, a page that was on screen is swapped for a blank one while hidden
// and brought back when shown again.
void WebBrowserComponent::unloadOrReloadForVisibility()
{
    // Trace: shown gives shownSinceLoad true; hidden then blanks the page and sets pageUnloaded;
    // shown again reloads lastURL. A second hide in a row finds pageUnloaded set and does nothing,
    // and a page never shown since loading is not blanked. Before any goToURL nothing happens.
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
    // An unparsable line has an empty type and, like any unknown type, is ignored; a missing
    // windowId gives 0, which embed ignores.
    const auto message = protocol::parse (line);
    const auto type = protocol::typeOf (message);

    if (type == "ready")
        embed ((unsigned long) (juce::int64) message.getProperty ("windowId", 0));
    else if (type == "message")
        handlePageMessage (message.getProperty ("text", {}).toString());
    else if (type == "resource")
        answerResourceRequest (message);
}

// A closed link also takes the embedded window away, leaving the component empty.
void WebBrowserComponent::helperClosed()
{
    linkClosed = true;
    removeEmbedded();
}

// The follower goes first because it holds a reference to the embedded component; the error filter
// entries go only after that component is destroyed.
void WebBrowserComponent::removeEmbedded()
{
    boundsFollower.reset();
    embedded.reset(); // the framework syncs with the server here, so its errors have arrived

    for (auto window : embeddedWindows)
        EmbeddedWindowErrors::remove (window);

    embeddedWindows.clear();
}

// A second "ready" replaces the first embedding. The helper's window is registered before the
// XEmbedComponent is built so errors during embedding are filtered; the framework's host window id
// exists only afterwards and is registered then.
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

// The page sends JSON text with an eventId and a payload; anything else, or any message while
// native integration is off, is ignored.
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

// An empty name is looked up as not found rather than made into an Identifier. Params that are not
// an array give no arguments.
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

    // The completion may be called from any thread: on the message thread it answers at once,
    // otherwise it is posted there. The weak reference drops the answer if the component is gone,
    // and a hidden component drops it too.
    found->second (arguments, [safeThis, resultId] (juce::var result) {
        auto deliver = [safeThis, resultId, result] {
            if (safeThis == nullptr)
                return;

            juce::DynamicObject::Ptr answer (new juce::DynamicObject());
            answer->setProperty ("promiseId", resultId);
            answer->setProperty ("result", result);
            safeThis->emitEventIfBrowserIsVisible (completeEventId, juce::var (answer.get()));
        };

        if (juce::MessageManager::existsAndIsCurrentThread())
            deliver();
        else
            juce::MessageManager::callAsync (std::move (deliver));
    });
}

// A missing provider or one that returns nothing both give resourceNotFound, so every request id
// gets an answer.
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
