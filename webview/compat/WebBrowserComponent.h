#pragma once

#include "OptionsBuilder.h"
#include "WebViewLifetimeListener.h"
#include "webview/HelperLink.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vr::webhelper
{
class EmbeddedHelperWindow;
}

namespace vr::webcompat
{

// A web view with native functions, events, a resource provider and user scripts, under the names
// the framework's later web browser component uses. The page runs in GainsteerWebHelper, a child
// process embedded through XEmbed, so no GTK loop ever runs inside the host; the helper, its
// process and what they say to each other are our own transport in webview/. Hosts build views
// they never show, so the helper starts only when the view first is on screen.
class WebBrowserComponent : public juce::Component,
                            private webhelper::HelperLink::Listener,
                            private juce::Timer
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    using NativeFunctionCompletion = std::function<void (juce::var)>;
    using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String&)>;
    using NativeEventListener = std::function<void (juce::var)>;

    class Options
    {
    public:
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const;
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction function) const;
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider,
                                                    std::optional<juce::String> allowedOrigin = std::nullopt) const;
        [[nodiscard]] Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const;
        [[nodiscard]] Options withInitialisationData (const juce::String& name, const juce::var& value) const;
        [[nodiscard]] Options withUserScript (const juce::String& script) const;
        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const;
        // Where WebKit keeps the view's data and cache; without one it keeps nothing on disk.
        [[nodiscard]] Options withUserDataFolder (const juce::File& folder) const;
        [[nodiscard]] Options withWebViewLifetimeListener (WebViewLifetimeListener* listener) const;
        [[nodiscard]] Options withOptionsFrom (OptionsBuilder<Options>& builder) const;

        bool getNativeIntegrationsEnabled() const { return nativeIntegrationEnabled; }
        bool keepsPageLoadedWhenBrowserIsHidden() const { return keepPageLoaded; }
        const juce::File& getUserDataFolder() const { return userDataFolder; }
        const auto& getNativeFunctions() const { return nativeFunctions; }
        const auto& getEventListeners() const { return eventListeners; }
        const ResourceProvider& getResourceProvider() const { return resourceProvider; }
        const std::optional<juce::String>& getAllowedOrigin() const { return allowedOrigin; }
        const auto& getLifetimeListeners() const { return lifetimeListeners; }

        // The script that runs before any of the page's own: the bridge to the native side with
        // the initialisation data, then the user scripts.
        juce::String getUserScript() const;

    private:
        bool nativeIntegrationEnabled = false;
        bool keepPageLoaded = false;
        juce::File userDataFolder;
        std::map<juce::Identifier, NativeFunction> nativeFunctions;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
        std::vector<std::pair<juce::String, juce::var>> initialisationData;
        juce::StringArray userScripts;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<WebViewLifetimeListener*> lifetimeListeners;
    };

    WebBrowserComponent();
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    void goToURL (const juce::String& url);
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    // Never waits and starts nothing: false only when there is no helper program to start. Whether
    // the helper can show a page is known once it has started (see onWebLayerMissing).
    static bool areOptionsSupported (const Options& options);
    static juce::String getResourceProviderRoot();

    // Called, on a later turn of the message loop, when the helper cannot be started or ends before
    // it has a window to show (no display, no WebKit): the owner may delete the view in it.
    std::function<void()> onWebLayerMissing;

    // True while the helper runs and has not closed its end.
    bool isHelperConnected() const noexcept { return link != nullptr && ! linkClosed; }

    // True while the view is on screen: showing in the framework's sense, and its native window
    // viewable in X (a host may unmap its window, or one above it, without telling the framework).
    // Only then does the page get events and draw.
    bool isShownOnScreen() const noexcept { return shownOnScreen; }

    // Looks again whether the view is on screen, and acts on a change: the first time it is, the
    // helper starts. Runs on a timer of its own while the view is on a native window.
    void checkScreenState();

    // Test hook: stands in for the whole on-screen check; an empty function restores it.
    using ScreenCheck = std::function<bool (const juce::Component&)>;
    static void setScreenCheckForTesting (ScreenCheck check);

    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    void helperLineReceived (const juce::String& line) override;
    void helperClosed() override;
    void timerCallback() override;

    void startHelper();
    void reportWebLayerMissing();
    void passKeyToHost (const juce::var& message);
    void handlePageMessage (const juce::String& text);
    void invokeNativeFunction (const juce::var& payload);
    void answerResourceRequest (const juce::var& message);
    void embed (unsigned long windowId);
    void sendToHelper (const juce::String& line);
    void emit (const juce::String& eventId, const juce::var& object);
    void unloadOrReloadForVisibility();

    Options options;
    std::unique_ptr<webhelper::HelperLink> link;
    bool linkClosed = false, helperStarted = false, helperReady = false, shownOnScreen = false;
    bool peerInForeignWindow = false; // only then does the check ask X
    std::unique_ptr<webhelper::EmbeddedHelperWindow> embedded;
    juce::String lastURL;
    bool pageUnloaded = false, shownSinceLoad = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebBrowserComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};
} // namespace vr::webcompat
