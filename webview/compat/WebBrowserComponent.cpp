/*
 * Implements the web view. Its Options are an immutable value built by copy-and-modify methods,
 * and the component runs the page in a helper process it talks to in text lines. The helper starts
 * the first time checkScreenState finds the view on screen; it is sent an init line built from the
 * options, then any URL already asked for. Lines from the helper lead to embedding its window,
 * forwarding keys, sending page messages to event listeners and native functions, and serving
 * resources. Visibility changes, a timer while on a native window, and the lifetime listeners keep
 * the page and the relays in step with the screen.
 */
#include "WebBrowserComponent.h"

#include "webview/EmbeddedHelperWindow.h"
#include "webview/HelperLauncher.h"
#include "webview/HelperProtocol.h"
#include "webview/HostWindows.h"

namespace vr::webcompat
{
using webhelper::EmbeddedHelperWindow;
using webhelper::HelperLauncher;
using webhelper::HostWindows;
namespace protocol = webhelper::protocol;

namespace
{
// Hosts hide and show their windows without telling the framework, so the view looks itself.
constexpr int screenCheckIntervalMs = 50;
// Page messages with this event id are native function calls, answered under completeEventId; they
// never reach the event listeners.
const juce::Identifier invokeEventId { "__juce__invoke" };
const juce::Identifier completeEventId { "__juce__complete" };

WebBrowserComponent::ScreenCheck& screenCheckOverride()
{
    // One override serves every view. It stays empty until a test sets one, and while it is empty
    // checkScreenState uses the real check.
    static WebBrowserComponent::ScreenCheck check;
    return check;
}
} // namespace

//==============================================================================
#define VR_WITH(member, value) \
    auto copy = *this;         \
    copy.member = value;       \
    return copy;

// Each with-method returns a changed copy and leaves this object alone, so callers must keep the
// result.
WebBrowserComponent::Options WebBrowserComponent::Options::withNativeIntegrationEnabled (bool enabled) const { VR_WITH (nativeIntegrationEnabled, enabled) }
WebBrowserComponent::Options WebBrowserComponent::Options::withKeepPageLoadedWhenBrowserIsHidden() const { VR_WITH (keepPageLoaded, true) }
WebBrowserComponent::Options WebBrowserComponent::Options::withUserDataFolder (const juce::File& folder) const { VR_WITH (userDataFolder, folder) }

#undef VR_WITH

WebBrowserComponent::Options WebBrowserComponent::Options::withNativeFunction (const juce::Identifier& name,
                                                                               NativeFunction function) const
{
    auto copy = *this;
    // Keyed by name: a second function with the same name replaces the first.
    copy.nativeFunctions[name] = std::move (function);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withResourceProvider (ResourceProvider provider,
                                                                                 std::optional<juce::String> origin) const
{
    auto copy = *this;
    copy.resourceProvider = std::move (provider);
    // The origin is set on every call, so calling without one clears an earlier origin.
    copy.allowedOrigin = std::move (origin);
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withEventListener (const juce::Identifier& eventId,
                                                                              NativeEventListener listener) const
{
    auto copy = *this;
    // Listeners are kept in order and duplicates stay; each listener registered for an id is
    // called for every matching page message.
    copy.eventListeners.emplace_back (eventId, std::move (listener));
    return copy;
}

WebBrowserComponent::Options WebBrowserComponent::Options::withInitialisationData (const juce::String& name,
                                                                                   const juce::var& value) const
{
    auto copy = *this;
    // Pairs with the same name add up: getUserScript appends each value to the array under that
    // name.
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
    // Stored as a raw pointer; a listener added twice is told twice.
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

    // Without native integration the script holds only the user scripts, and the page gets no
    // bridge.
    if (nativeIntegrationEnabled)
    {
        juce::DynamicObject::Ptr data (new juce::DynamicObject());
        // The array is created the first time a name is used, so any name, even one not preset
        // below, collects its values in call order.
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

        // Only the names go to the page; the functions stay native and are reached through page
        // messages.
        for (const auto& [name, function] : nativeFunctions)
            append ("__juce__functions", name.toString());

        for (const auto& [eventId, listener] : eventListeners)
            append ("__juce__registeredGlobalEventIds", eventId.toString());

        // Example: sliders "gain" and "mix" give __juce__sliders: ["gain", "mix"], in the order
        // their data was added.
        for (const auto& [name, value] : initialisationData)
            append (name, value);

        // postMessage goes through the WebKit script message handler named __JUCE__, and the
        // collected data is written into the object as JSON.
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
    // Listeners learn of the view as it is built; nothing starts here, and the helper waits for
    // the view to come on screen.
    for (auto* listener : options.getLifetimeListeners())
        listener->webViewConstructed (this);
}

WebBrowserComponent::~WebBrowserComponent()
{
    // Listeners are told first, so they let go of the view before its window and the helper link
    // are torn down.
    for (auto* listener : options.getLifetimeListeners())
        listener->webViewDestructed (this);

    embedded.reset();
    link.reset();
}

bool WebBrowserComponent::areOptionsSupported (const Options&)
{
    // The options are not looked at; only whether a helper can be launched counts.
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
    // Kept so that startHelper and a return to screen can load the URL again.
    lastURL = url;
    pageUnloaded = false;
    sendToHelper (protocol::goToURL (url));
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    // Events for a hidden or off-screen page are dropped, not queued.
    if (isVisible() && shownOnScreen)
        emit (eventId.toString(), object);
}

void WebBrowserComponent::startHelper()
{
    // Set before launching, so a failed launch is tried once and not again on every return to
    // screen.
    helperStarted = true;
    link = HelperLauncher::launch();

    if (link == nullptr)
    {
        reportWebLayerMissing();
        return;
    }

    link->start (*this);
    const auto& folder = options.getUserDataFolder();
    // Empty strings stand for no allowed origin and no data folder.
    sendToHelper (protocol::init (options.getUserScript(), options.getAllowedOrigin().value_or (juce::String()),
                                  folder == juce::File() ? juce::String() : folder.getFullPathName()));

    // A URL asked for before the start loads now, or a blank page if the view was hidden
    // meanwhile.
    if (lastURL.isNotEmpty())
        sendToHelper (protocol::goToURL (pageUnloaded ? juce::String ("about:blank") : lastURL));
}

void WebBrowserComponent::reportWebLayerMissing()
{
    // The call is posted so the owner may delete the view from it; the weak reference drops the
    // call if the view is already gone.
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
    // A test check, when set, decides alone; otherwise X is asked only when the view sits in a
    // window that is not its own.
    const auto onScreen = check ? check (*this)
                                : isShowing() && peer != nullptr
                                      && (! peerInForeignWindow || HostWindows::isViewable (*peer));

    // The code acts only on a change, so the 50 ms polling sends nothing while the state holds.
    if (onScreen == shownOnScreen)
        return;

    shownOnScreen = onScreen;

    // The first time on screen starts the helper and returns, so no shown line and no
    // back-on-screen call go with it.
    if (onScreen && ! helperStarted)
    {
        startHelper();
        return;
    }

    sendToHelper (protocol::shown (onScreen));

    // Listeners hear only of a return to screen, never of leaving it.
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
    // Dropped when the helper never started, failed to launch, or has closed.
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
    // Before the helper reports its window there is nothing to size.
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}

void WebBrowserComponent::visibilityChanged()
{
    // Unloading first means a page leaving the screen turns blank before the helper is told it is
    // hidden.
    unloadOrReloadForVisibility();
    checkScreenState();
}

// Only a view on a native window can come on screen; none is looked at before.
void WebBrowserComponent::parentHierarchyChanged()
{
    unloadOrReloadForVisibility();

    // The view is watched only while it has a native window; without one the timer stops and the
    // check below finds it off screen.
    if (auto* peer = getPeer())
    {
        peerInForeignWindow = HostWindows::isInsideForeignWindow (*peer);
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
    // With no URL there is nothing to bring back, so nothing is unloaded.
    if (options.keepsPageLoadedWhenBrowserIsHidden() || lastURL.isEmpty())
        return;

    // Trace: goToURL then shown sets shownSinceLoad; hidden loads a blank page with pageUnloaded
    // true; shown again reloads lastURL. A page loaded and hidden before it ever showed is left
    // loaded.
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
        // A window id of 0, or none at all, means there is no window, and embed ignores it.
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
    // From here on isHelperConnected is false and every send is dropped; the helper is not started
    // again.
    linkClosed = true;
    embedded.reset();

    if (! helperReady)
        reportWebLayerMissing();
}

// Once the page has been clicked, X gives the helper's window every key. What the page leaves
// alone goes on to the host's window as if typed there, so that its shortcuts keep working. The
// standalone program's window is the editor's own: a key the page did not use has no other taker.
void WebBrowserComponent::passKeyToHost (const juce::var& message)
{
    // Without a native window the key is dropped; missing fields default to false or 0.
    if (auto* peer = getPeer())
        HostWindows::passKeyAbove (*peer, { (bool) message.getProperty ("pressed", false),
                                            (int) message.getProperty ("keycode", 0),
                                            (int) message.getProperty ("state", 0),
                                            (juce::int64) message.getProperty ("time", 0) });
}

void WebBrowserComponent::embed (unsigned long windowId)
{
    if (windowId == 0)
        return;

    // A second ready line replaces the earlier window.
    embedded.reset();
    embedded = std::make_unique<EmbeddedHelperWindow> (windowId, *this);
}

void WebBrowserComponent::handlePageMessage (const juce::String& text)
{
    if (! options.getNativeIntegrationsEnabled())
        return;

    juce::var parsed;

    // Text that is not JSON, or JSON that is not an object, is ignored.
    if (juce::JSON::parse (text, parsed).failed() || ! parsed.isObject())
        return;

    const auto eventId = parsed.getProperty ("eventId", {}).toString();
    const auto payload = parsed.getProperty ("payload", {});

    if (eventId == invokeEventId.toString())
    {
        invokeNativeFunction (payload);
        return;
    }

    // Every listener registered for the id gets the payload, in registration order; an empty one
    // is skipped.
    for (const auto& [id, listener] : options.getEventListeners())
        if (id.toString() == eventId && listener)
            listener (payload);
}

void WebBrowserComponent::invokeNativeFunction (const juce::var& payload)
{
    const auto name = payload.getProperty ("name", {}).toString();
    const auto& functions = options.getNativeFunctions();
    // An empty or unknown name, or an empty function, is ignored, and the page's call is never
    // answered.
    const auto found = name.isEmpty() ? functions.end() : functions.find (juce::Identifier (name));

    if (found == functions.end() || ! found->second)
        return;

    juce::Array<juce::var> arguments;

    // When params is not an array, the function is called with no arguments.
    if (const auto* params = payload.getProperty ("params", {}).getArray())
        arguments = *params;

    const auto resultId = payload.getProperty ("resultId", {});
    juce::WeakReference<WebBrowserComponent> safeThis (this);

    // The completion may run on any thread and at any time; the answer is delivered on the message
    // thread, and only while the view still exists.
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
    // The request id goes back unchanged with either answer.
    const auto requestId = (juce::int64) message.getProperty ("requestId", 0);
    const auto path = message.getProperty ("path", {}).toString();
    std::optional<Resource> resource;

    // When there is no provider, or the provider returns nothing, the helper is told not found.
    if (const auto& provider = options.getResourceProvider())
        resource = provider (path);

    if (resource.has_value())
        sendToHelper (protocol::resource (requestId, resource->mimeType, resource->data.data(), resource->data.size()));
    else
        sendToHelper (protocol::resourceNotFound (requestId));
}
} // namespace vr::webcompat
