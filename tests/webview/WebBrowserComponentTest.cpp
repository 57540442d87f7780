/*
 * Drives the WebBrowserComponent against a FakeHelper in place of the web helper and checks what
 * the view sends: completions of native calls, events for the page, answers to resource requests,
 * the init message with its user script, and screen-state notices. Each test builds a Browser,
 * whose fake is made before the view and so is in place when the view starts its link. The page's
 * side is acted out through the fake's pageInvokes, pagePosts and inject. What the view sent is
 * read back through sent, sentOfType and emitted. Tests that depend on queued work run the message
 * loop through runUntil or runPostedMessages.
 */
#include "FakeHelper.h"

#include "webview/compat/WebBrowserComponent.h"

#include <gtest/gtest.h>

#include <thread>

using vr::webcompat::WebBrowserComponent;
using Arguments = juce::Array<juce::var>;
using Completion = WebBrowserComponent::NativeFunctionCompletion;

namespace
{
// Holds double quotes, a backslash, a newline, multi-byte UTF-8 and a single quote, so an escaping
// slip on any hop between JSON, script and wire changes the text.
const juce::String awkwardText = juce::String::fromUTF8 ("say \"hi\" \\ back\n\xc5\x99\xc3\xad\xc4\x8d \xf0\x9f\x8e\xa4 '");

// Members are built in declaration order and destroyed in reverse, so the fake exists before the
// view and outlives it.
struct Browser
{
    // Every Browser has native integration enabled and is shown at once, so tests begin with a
    // view that is on screen.
    explicit Browser (WebBrowserComponent::Options options) : view (options.withNativeIntegrationEnabled())
    {
        view.setVisible (true);
    }

    FakeHelper helper; // installed before the view starts its helper
    WebBrowserComponent view;
};

// Registers six native functions, the count later checked against the init data; "later" parks
// each completion in held instead of answering, so held must be non-null whenever a test invokes
// it.
WebBrowserComponent::Options functions (std::vector<Completion>* held = nullptr)
{
    return WebBrowserComponent::Options {}
        .withNativeFunction ("nothing", [] (const Arguments&, Completion done) { done (juce::var()); })
        .withNativeFunction ("number", [] (const Arguments&, Completion done) { done (42.5); })
        .withNativeFunction ("integer", [] (const Arguments&, Completion done) { done (7); })
        .withNativeFunction ("yes", [] (const Arguments&, Completion done) { done (true); })
        .withNativeFunction ("echo", [] (const Arguments& args, Completion done) { done (args[0]); })
        .withNativeFunction ("later", [held] (const Arguments&, Completion done) { held->push_back (std::move (done)); });
}
} // namespace

TEST (WebBrowserComponent, NativeCallsAnswerTheirResultsUnderTheirPromiseIds)
{
    // A void expected value demands a void result; every other case compares the result that came
    // back.
    struct Case { const char* name; const char* function; juce::var argument; juce::var expected; };
    const Case cases[] = {
        { "void answers null", "nothing", {}, {} },
        { "double", "number", {}, 42.5 },
        { "int", "integer", {}, 7 },
        { "bool", "yes", {}, true },
        { "awkward string round trip", "echo", awkwardText, awkwardText },
        { "empty string", "echo", juce::String(), juce::String() },
    };

    Browser browser (functions());
    // The pre-increment gives the cases ids 101 to 106, so each check sees its own id rather than
    // one left from the case before.
    int promiseId = 100;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cleared per case so that emitted() holds only this call's completion.
        browser.helper.sent.clear();
        browser.helper.pageInvokes (c.function, { c.argument }, ++promiseId);

        const auto events = browser.helper.emitted();
        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].eventId, "__juce__complete");
        EXPECT_EQ ((int) events[0].payload["promiseId"], promiseId);
        const auto result = events[0].payload["result"];

        // Otherwise the result must match in value and type, or be a string with the same text, so
        // a value that comes back in string form still passes.
        if (c.expected.isVoid())
            EXPECT_TRUE (result.isVoid());
        else
            EXPECT_TRUE (result.equalsWithSameType (c.expected) || (result.isString() && result.toString() == c.expected.toString()))
                << result.toString();
    }
}

TEST (WebBrowserComponent, CompletionsMayComeOutOfOrderAndFromOtherThreads)
{
    // The completions outlive the calls that made them and are answered later in a chosen order.
    std::vector<Completion> held;
    Browser browser (functions (&held));

    for (int id = 0; id < 3; ++id)
        browser.helper.pageInvokes ("later", {}, id);

    // Calls with ids 0, 1 and 2 are parked, so nothing has been answered yet.
    ASSERT_EQ (held.size(), 3u);
    EXPECT_TRUE (browser.helper.emitted().empty());

    held[2] ("third");
    // A completion run on another thread must still reach the page, here under promise id 0.
    std::thread worker ([&] { held[0] ("first, from a worker"); });
    worker.join();
    // Waiting for two events before answering id 1 fixes the expected order 2, 0, 1 however the
    // worker's answer is delivered.
    ASSERT_TRUE (runUntil ([&] { return browser.helper.emitted().size() == 2; }));
    held[1] ("second");

    const auto events = browser.helper.emitted();
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ ((int) events[0].payload["promiseId"], 2);
    EXPECT_EQ ((int) events[1].payload["promiseId"], 0);
    EXPECT_EQ (events[1].payload["result"].toString(), "first, from a worker");
    EXPECT_EQ ((int) events[2].payload["promiseId"], 1);
}

TEST (WebBrowserComponent, UnknownFunctionsAndMalformedMessagesAreIgnored)
{
    Browser browser (functions());

    // Neither an unknown nor an empty function name may produce a completion.
    browser.helper.pageInvokes ("noSuchFunction", {}, 1);
    browser.helper.pageInvokes ("", {}, 2);
    browser.helper.inject (vr::webhelper::protocol::message ("not json at all"));
    // An invoke event with no payload, so it carries no function name and no promise id.
    browser.helper.inject (vr::webhelper::protocol::message ("{\"eventId\": \"__juce__invoke\"}"));
    // A raw line, not built by the protocol helpers.
    browser.helper.inject ("{ broken line");

    EXPECT_TRUE (browser.helper.emitted().empty());
}

TEST (WebBrowserComponent, EventsReachListenersAndAreDroppedWhileHidden)
{
    juce::Array<juce::var> heard;
    // Only "fromPage" has a listener, so the "otherEvent" post below must not reach heard.
    Browser browser (WebBrowserComponent::Options {}.withEventListener ("fromPage", [&] (juce::var payload) {
        heard.add (payload);
    }));

    browser.helper.pagePosts ("fromPage", awkwardText);
    browser.helper.pagePosts ("otherEvent", 1);
    ASSERT_EQ (heard.size(), 1);
    EXPECT_EQ (heard[0].toString(), awkwardText);

    // While hidden the event is dropped, not queued: after showing again, only the later event
    // appears.
    browser.view.setVisible (false);
    browser.view.emitEventIfBrowserIsVisible ("toPage", 1);
    EXPECT_TRUE (browser.helper.emitted().empty());

    browser.view.setVisible (true);
    // An object payload checks that a nested string survives the trip to the page.
    juce::DynamicObject::Ptr payload (new juce::DynamicObject());
    payload->setProperty ("text", awkwardText);
    browser.view.emitEventIfBrowserIsVisible ("toPage", juce::var (payload.get()));

    const auto events = browser.helper.emitted();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].eventId, "toPage");
    EXPECT_EQ (events[0].payload["text"].toString(), awkwardText);
}

TEST (WebBrowserComponent, ResourceRequestsAreAnsweredWithBytesOrNotFound)
{
    std::string body = "body with \"quotes\"\n";
    // The zero byte is pushed separately because a string literal would end there; the whole body,
    // zero included, must come back through base64.
    body.push_back ('\0');
    body += " and a zero";
    Browser browser (WebBrowserComponent::Options {}.withResourceProvider (
        [&] (const juce::String& path) -> std::optional<WebBrowserComponent::Resource> {
            // Any other path yields no resource, and the view must answer it without a data
            // property.
            if (path != "/found.txt")
                return std::nullopt;

            const auto* first = reinterpret_cast<const std::byte*> (body.data());
            // The bytes span the whole body, past the zero byte, and the last argument below is
            // the origin the init message must carry.
            return WebBrowserComponent::Resource { { first, first + body.size() }, "text/plain" };
        },
        "juce://juce.backend"));

    browser.helper.inject (vr::webhelper::protocol::resourceRequest (5, "/found.txt"));
    browser.helper.inject (vr::webhelper::protocol::resourceRequest (6, "/missing.txt"));

    // Both requests are answered in order: id 5 with bytes and MIME type, id 6 without data.
    const auto answers = browser.helper.sentOfType ("resource");
    ASSERT_EQ (answers.size(), 2u);
    EXPECT_EQ ((int) answers[0]["requestId"], 5);
    EXPECT_EQ (answers[0]["mimeType"].toString(), "text/plain");
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, answers[0]["data"].toString()));
    EXPECT_EQ (std::string (static_cast<const char*> (decoded.getData()), decoded.getDataSize()), body);
    EXPECT_EQ ((int) answers[1]["requestId"], 6);
    EXPECT_FALSE (answers[1].hasProperty ("data"));

    const auto init = browser.helper.sentOfType ("init");
    ASSERT_EQ (init.size(), 1u);
    EXPECT_EQ (init[0]["allowedOrigin"].toString(), "juce://juce.backend");
}

TEST (WebBrowserComponent, UserScriptDefinesTheBridgeBeforeThePageRuns)
{
    // Adds slider init data and an extra user script to the six functions.
    Browser browser (functions().withInitialisationData ("__juce__sliders", "gain")
                         .withUserScript ("window.extra = 1;"));

    const auto init = browser.helper.sentOfType ("init");
    ASSERT_EQ (init.size(), 1u);
    const auto script = init[0]["userScript"].toString();
    EXPECT_TRUE (script.contains ("window.webkit.messageHandlers.__JUCE__.postMessage"));
    // The extra script must follow the definition of window.__JUCE__ so that it can use the
    // bridge.
    EXPECT_GT (script.indexOf ("window.extra = 1;"), script.indexOf ("window.__JUCE__ ="));

    const auto data = initialisationDataOf (script);
    EXPECT_EQ (data["__juce__platform"][0].toString(), "linux");
    // Six, matching the functions registered by functions().
    EXPECT_EQ (data["__juce__functions"].size(), 6);
    EXPECT_EQ (data["__juce__sliders"][0].toString(), "gain");
    EXPECT_EQ (data["__juce__toggles"].size(), 0);
    EXPECT_EQ (data["__juce__comboBoxes"].size(), 0);
}

TEST (WebBrowserComponent, AHelperThatDiesLeavesTheViewQuiet)
{
    Browser browser (functions());
    // A navigation first, so the link is known to be connected before the helper dies.
    browser.view.goToURL ("juce://juce.backend/");
    ASSERT_TRUE (browser.view.isHelperConnected());

    browser.helper.helperDies();
    EXPECT_FALSE (browser.view.isHelperConnected());

    // With the helper gone, neither an event nor a navigation may send anything.
    browser.helper.sent.clear();
    browser.view.emitEventIfBrowserIsVisible ("toPage", 1);
    browser.view.goToURL ("juce://juce.backend/");
    EXPECT_TRUE (browser.helper.sent.empty());
}

// Hosts build views they never show: nothing starts until the view is on screen, and what was
// asked for before goes to the helper once it runs, the page after the set-up.
TEST (WebBrowserComponent, TheHelperStartsOnlyOnceTheViewIsOnScreen)
{
    // Made before the view so that the view's launch finds it, and off screen from the start.
    FakeHelper helper;
    helper.screen->onScreen = false;

    WebBrowserComponent view (functions().withNativeIntegrationEnabled());
    // Both requests come before the view is visible: the event is dropped, while the navigation is
    // kept for later.
    view.goToURL ("juce://juce.backend/");
    view.emitEventIfBrowserIsVisible ("toPage", 1);
    view.setVisible (true);
    // Visible but not on screen, so still no helper is started.
    view.checkScreenState();
    EXPECT_EQ (helper.linksOpened, 0);
    EXPECT_FALSE (view.isShownOnScreen());

    helper.screen->onScreen = true;
    view.checkScreenState();
    EXPECT_TRUE (view.isShownOnScreen());
    ASSERT_EQ (helper.linksOpened, 1);

    juce::StringArray types;
    for (const auto& line : helper.sent)
        types.add (vr::webhelper::protocol::typeOf (vr::webhelper::protocol::parse (line)));

    // The set-up comes first and the kept navigation after it; the early event is not among them.
    EXPECT_EQ (types.joinIntoString (","), "init,goToURL");
    EXPECT_EQ (helper.sentOfType ("goToURL")[0]["url"].toString(), "juce://juce.backend/");

    // Off and on screen again: the same helper is told, none is started anew.
    helper.screen->onScreen = false;
    // Leaving the screen and returning reuses the open link.
    view.checkScreenState();
    helper.screen->onScreen = true;
    view.checkScreenState();
    EXPECT_EQ (helper.linksOpened, 1);
}

// A host may unmap its window and keep the editor: the page is told it is not seen and gets no
// events until it is on screen again, when the next event goes straight through.
TEST (WebBrowserComponent, OffScreenThePageIsToldAndGetsNoEvents)
{
    Browser browser (functions());
    // The Browser starts on screen; clearing sent leaves only what follows.
    ASSERT_TRUE (browser.view.isShownOnScreen());
    browser.helper.sent.clear();

    browser.helper.screen->onScreen = false;
    browser.view.checkScreenState();
    browser.view.checkScreenState(); // no change, nothing more said

    // Ten events while off screen; none may be emitted or kept for later.
    for (int i = 0; i < 10; ++i)
        browser.view.emitEventIfBrowserIsVisible ("toPage", i);

    EXPECT_TRUE (browser.helper.emitted().empty());
    auto shown = browser.helper.sentOfType ("shown");
    ASSERT_EQ (shown.size(), 1u);
    // A single notice that the page is hidden, despite the two checks.
    EXPECT_FALSE ((bool) shown[0]["shown"]);

    browser.helper.screen->onScreen = true;
    browser.view.checkScreenState();
    juce::DynamicObject::Ptr payload (new juce::DynamicObject());
    payload->setProperty ("n", 10);
    // The first event after returning goes out at once, with n equal to 10.
    browser.view.emitEventIfBrowserIsVisible ("toPage", juce::var (payload.get()));

    shown = browser.helper.sentOfType ("shown");
    ASSERT_EQ (shown.size(), 2u);
    EXPECT_TRUE ((bool) shown[1]["shown"]);
    const auto events = browser.helper.emitted();
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ ((int) events[0].payload["n"], 10);
}

// Without a helper that can show the page the owner is told, once, on a later turn of the loop.
TEST (WebBrowserComponent, AHelperThatEndsBeforeItsWindowIsReportedMissing)
{
    // readyFirst injects the helper's ready before it dies; only a helper that dies without it
    // counts as missing.
    struct Case { const char* name; bool readyFirst; bool missing; };
    const Case cases[] = { { "ends before ready", false, true }, { "ends after ready", true, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Browser browser (functions());
        int reports = 0;
        browser.view.onWebLayerMissing = [&] { ++reports; };

        if (c.readyFirst)
            browser.helper.inject (vr::webhelper::protocol::ready (0));

        browser.helper.helperDies();
        // No report yet: it comes on a later turn of the loop, which runPostedMessages runs.
        EXPECT_EQ (reports, 0);
        ASSERT_TRUE (runPostedMessages());
        EXPECT_EQ (reports, c.missing ? 1 : 0);
    }
}
