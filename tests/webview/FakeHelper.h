#pragma once

#include "webview/HelperLauncher.h"
#include "webview/HelperProtocol.h"
#include "webview/compat/WebBrowserComponent.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <vector>

// Stands in for the native window's map state, so that views need no display: a view is on screen
// while it is visible and onScreen holds.
struct ScreenStandIn
{
    ScreenStandIn()
    {
        vr::webcompat::WebBrowserComponent::setScreenCheckForTesting ([this] (const juce::Component& view) {
            return view.isVisible() && onScreen;
        });
    }

    ~ScreenStandIn() { vr::webcompat::WebBrowserComponent::setScreenCheckForTesting ({}); }

    bool onScreen = true;
};

// A web helper that lives in the test: it records every line the layer sends and lets the test
// speak for the helper. Installed through HelperLauncher's factory hook. Unless told otherwise,
// a visible view counts as on screen.
struct FakeHelper
{
    struct Link : vr::webhelper::HelperLink
    {
        explicit Link (FakeHelper& ownerIn) : owner (ownerIn) { ++owner.linksOpened; }
        ~Link() override { if (owner.viewLink == this) owner.viewLink = nullptr; }

        void start (Listener& l) override
        {
            listener = &l;
            owner.viewLink = this;
        }

        void send (const juce::String& line) override { owner.sent.push_back (line.trimEnd()); }

        // Recorded among the lines, as an "emit" line, so that tests see events in order with the rest.
        void sendEvent (const juce::String& eventId, const juce::String& payloadJson) override
        {
            juce::DynamicObject::Ptr line (new juce::DynamicObject());
            line->setProperty ("type", "emit");
            line->setProperty ("eventId", eventId);
            line->setProperty ("payload", payloadJson);
            owner.sent.push_back (vr::webhelper::protocol::toJson (juce::var (line.get())));
        }

        FakeHelper& owner;
        Listener* listener = nullptr;
    };

    // Without the stand-in, the real check decides (a window on a display).
    explicit FakeHelper (bool standInForScreen = true)
    {
        vr::webhelper::HelperLauncher::setFactoryForTesting ([this] { return std::make_unique<Link> (*this); });

        if (standInForScreen)
            screen = std::make_unique<ScreenStandIn>();
    }

    ~FakeHelper() { vr::webhelper::HelperLauncher::setFactoryForTesting ({}); }

    // Speaks for the helper.
    void inject (const juce::String& line)
    {
        if (viewLink != nullptr && viewLink->listener != nullptr)
            viewLink->listener->helperLineReceived (line);
    }

    // The page posts a message (a JSON text of eventId and payload).
    void pagePosts (const juce::String& eventId, const juce::var& payload)
    {
        juce::DynamicObject::Ptr message (new juce::DynamicObject());
        message->setProperty ("eventId", eventId);
        message->setProperty ("payload", payload);
        inject (vr::webhelper::protocol::message (vr::webhelper::protocol::toJson (juce::var (message.get()))));
    }

    void pageInvokes (const juce::String& name, const juce::Array<juce::var>& params, int resultId)
    {
        juce::DynamicObject::Ptr payload (new juce::DynamicObject());
        payload->setProperty ("name", name);
        payload->setProperty ("params", params);
        payload->setProperty ("resultId", resultId);
        pagePosts ("__juce__invoke", juce::var (payload.get()));
    }

    void helperDies()
    {
        if (viewLink != nullptr && viewLink->listener != nullptr)
            viewLink->listener->helperClosed();
    }

    struct Emitted
    {
        juce::String eventId;
        juce::var payload;
    };

    // The events sent to the page, in order, with their payloads parsed back.
    std::vector<Emitted> emitted() const
    {
        std::vector<Emitted> events;

        for (const auto& line : sent)
        {
            const auto message = vr::webhelper::protocol::parse (line);

            if (vr::webhelper::protocol::typeOf (message) == "emit")
                events.push_back ({ message["eventId"].toString(), juce::JSON::parse (message["payload"].toString()) });
        }

        return events;
    }

    std::vector<juce::var> sentOfType (const juce::String& type) const
    {
        std::vector<juce::var> messages;

        for (const auto& line : sent)
        {
            const auto message = vr::webhelper::protocol::parse (line);

            if (vr::webhelper::protocol::typeOf (message) == type)
                messages.push_back (message);
        }

        return messages;
    }

    std::unique_ptr<ScreenStandIn> screen;
    std::vector<juce::String> sent;
    Link* viewLink = nullptr;
    int linksOpened = 0;
};

// Runs the message loop until the condition holds or the generous timeout passes.
inline bool runUntil (std::function<bool()> condition, int timeoutMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

// Runs the message loop until everything posted before this call has been handled: messages
// are handled in order, so a marker posted now comes after them.
inline bool runPostedMessages()
{
    auto handled = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([handled] { *handled = true; });
    return runUntil ([handled] { return *handled; });
}

// The initialisation data that the layer hands to the page in its user script.
inline juce::var initialisationDataOf (const juce::String& userScript)
{
    const auto json = userScript.fromFirstOccurrenceOf ("initialisationData: ", false, false)
                          .upToFirstOccurrenceOf ("\n};", false, false);
    return juce::JSON::parse (json);
}
