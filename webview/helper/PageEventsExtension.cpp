// Loaded by WebKit into the helper's web process: reads the editor's events from the socket the
// helper hands on and gives them to the page's listeners, with no script to compile, no answer to
// send back and no wake-up of the helper. What the page says about repeats it passes on to the
// editor, which holds them back.
#include "../EventRecords.h"
#include "../SocketIO.h"

#include <webkit2/webkit-web-extension.h>
#include <JavaScriptCore/JavaScript.h>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>

#include <cstdint>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr auto deliverKey = "gainsteer-deliver";
constexpr auto channelKey = "gainsteer-channel";
constexpr auto repeatsName = "__gainsteerEvents";
constexpr auto deliverSource = "(function (id, payload) {"
                               "  try { window.__JUCE__.backend.emitByBackend(id, payload); }"
                               "  catch (error) { console.error(error); }"
                               "})";

// The page's delivering function, held through the engine's own interface: the GObject wrappers
// cost a handful of objects per call, and the call runs thirty times a second.
struct Delivery
{
    JSGlobalContextRef context;
    JSObjectRef function;

    ~Delivery()
    {
        JSValueUnprotect (context, function);
        JSGlobalContextRelease (context);
    }
};

void deliver (WebKitWebPage* page, const char* id, const char* payload)
{
    auto* delivery = static_cast<Delivery*> (g_object_get_data (G_OBJECT (page), deliverKey));

    if (delivery == nullptr)
        return;

    auto* idText = JSStringCreateWithUTF8CString (id);
    auto* payloadText = JSStringCreateWithUTF8CString (payload);
    const JSValueRef arguments[] = { JSValueMakeString (delivery->context, idText),
                                     JSValueMakeString (delivery->context, payloadText) };
    JSObjectCallAsFunction (delivery->context, delivery->function, nullptr, 2, arguments, nullptr);
    JSStringRelease (payloadText);
    JSStringRelease (idText);
}

// The page's end of the editor's event socket, read on the page's main loop: each event goes to
// the page as it comes, and what the page says about repeats goes straight back to the editor,
// which alone decides what to send (see EventRepeatGate). The editor reads these requests before
// each event it sends, so it has taken one before it answers a native call the page made after it.
struct Channel
{
    Channel (WebKitWebPage* pageToFeed, int socketToRead, std::string alreadyRead)
        : page (pageToFeed), socket (socketToRead), inbound (std::move (alreadyRead))
    {
        source = g_unix_fd_add (socket, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, this);
        // The editor may hold back repeats that an earlier web process asked about.
        ask (vr::webhelper::repeatRequest::forget, {}, 0);
    }

    ~Channel()
    {
        if (source != 0)
            g_source_remove (source);

        ::close (socket);
    }

    // A new document has seen nothing yet.
    void forgetRepeats()
    {
        delivered.clear();
        ask (vr::webhelper::repeatRequest::forget, {}, 0);
    }

    // Names the last event of the id the page was given, so that the editor can tell whether the
    // page has seen the payload it would repeat.
    void setSkipRepeats (const std::string& id, bool skip)
    {
        if (! skip)
            ask (vr::webhelper::repeatRequest::keep, id, 0);
        else if (const auto found = delivered.find (id); found != delivered.end())
            ask (vr::webhelper::repeatRequest::skip, id, found->second);
    }

private:
    struct Event
    {
        std::string id, payload;
        std::uint64_t serial;
    };

    static gboolean onReadable (gint, GIOCondition, gpointer data)
    {
        auto* channel = static_cast<Channel*> (data);

        if (channel->read())
            return G_SOURCE_CONTINUE;

        // The editor has gone.
        channel->source = 0;
        return G_SOURCE_REMOVE;
    }

    // Delivers what has come, and false once the editor's end has gone. The events leave the
    // buffer before any is delivered, so that nothing a listener does can reach the buffer mid-read.
    bool read()
    {
        const auto open = vr::webhelper::readWithoutBlocking (socket, inbound);
        std::vector<Event> events;

        vr::webhelper::takeEventRecords (inbound, [&events] (std::string_view id, std::string_view payload,
                                                             std::uint64_t serial) {
            events.push_back ({ std::string (id), std::string (payload), serial });
        });

        for (const auto& event : events)
        {
            delivered.insert_or_assign (event.id, event.serial);
            deliver (page, event.id.c_str(), event.payload.c_str());
        }

        return open;
    }

    // Never blocks: requests are few and small, and the editor reads them before each event it
    // sends, so the socket takes them unless the editor has stopped reading altogether.
    void ask (std::string_view request, std::string_view id, std::uint64_t serial)
    {
        std::string record;
        vr::webhelper::appendEventRecord (record, request, id, serial);
        [[maybe_unused]] const auto sent = ::send (socket, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    WebKitWebPage* const page;
    const int socket;
    guint source = 0;
    std::string inbound;
    std::map<std::string, std::uint64_t, std::less<>> delivered; // the serial of each id's last event given to the page
};

WebKitWebExtension* theExtension = nullptr;

// What one of the page's two repeat functions does, for which page.
struct RepeatSwitch
{
    guint64 pageId;
    bool skip;
};

JSValueRef onRepeatSwitch (JSContextRef context, JSObjectRef function, JSObjectRef, size_t count,
                           const JSValueRef arguments[], JSValueRef*)
{
    const auto* action = static_cast<const RepeatSwitch*> (JSObjectGetPrivate (function));
    auto* page = action != nullptr ? webkit_web_extension_get_page (theExtension, action->pageId) : nullptr;
    auto* channel = page != nullptr ? static_cast<Channel*> (g_object_get_data (G_OBJECT (page), channelKey)) : nullptr;

    if (channel != nullptr && count >= 1 && JSValueIsString (context, arguments[0]))
    {
        auto* text = JSValueToStringCopy (context, arguments[0], nullptr);
        std::string id (JSStringGetMaximumUTF8CStringSize (text), '\0');
        id.resize (JSStringGetUTF8CString (text, id.data(), id.size()) - 1);
        JSStringRelease (text);
        channel->setSkipRepeats (id, action->skip);
    }

    return JSValueMakeUndefined (context);
}

JSObjectRef makeRepeatSwitch (JSContextRef context, guint64 pageId, bool skip)
{
    static const auto switchClass = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "RepeatSwitch";
        definition.callAsFunction = onRepeatSwitch;
        definition.finalize = [] (JSObjectRef object) { delete static_cast<RepeatSwitch*> (JSObjectGetPrivate (object)); };
        return JSClassCreate (&definition);
    }();

    return JSObjectMake (context, switchClass, new RepeatSwitch { pageId, skip });
}

void setProperty (JSContextRef context, JSObjectRef object, const char* name, JSValueRef value)
{
    auto* text = JSStringCreateWithUTF8CString (name);
    JSObjectSetProperty (context, object, text, value, kJSPropertyAttributeNone, nullptr);
    JSStringRelease (text);
}

// The page may say that repeats of an event would change nothing it shows:
// __gainsteerEvents.skipRepeats(id) has the editor hold back events of that id equal to the last
// one the page was given, until one with another payload comes; keepRepeats(id) has them sent again.
void addRepeatFunctions (JSGlobalContextRef context, WebKitWebPage* page)
{
    const auto pageId = webkit_web_page_get_id (page);
    auto* functions = JSObjectMake (context, nullptr, nullptr);
    setProperty (context, functions, "skipRepeats", makeRepeatSwitch (context, pageId, true));
    setProperty (context, functions, "keepRepeats", makeRepeatSwitch (context, pageId, false));
    setProperty (context, JSContextGetGlobalObject (context), repeatsName, functions);

    if (auto* channel = static_cast<Channel*> (g_object_get_data (G_OBJECT (page), channelKey)))
        channel->forgetRepeats();
}

// Each new document of the main frame gets its own function, kept on the page.
void onWindowObjectCleared (WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (! webkit_frame_is_main_frame (frame))
        return;

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto context = webkit_frame_get_javascript_context_for_script_world (frame, world);
    G_GNUC_END_IGNORE_DEPRECATIONS

    auto* source = JSStringCreateWithUTF8CString (deliverSource);
    const auto value = JSEvaluateScript (context, source, nullptr, nullptr, 1, nullptr);
    JSStringRelease (source);
    const auto function = value != nullptr ? JSValueToObject (context, value, nullptr) : nullptr;

    if (function == nullptr)
    {
        g_object_set_data (G_OBJECT (page), deliverKey, nullptr);
        return;
    }

    addRepeatFunctions (context, page);
    JSGlobalContextRetain (context);
    JSValueProtect (context, function);
    g_object_set_data_full (G_OBJECT (page), deliverKey, new Delivery { context, function },
                            [] (gpointer data) { delete static_cast<Delivery*> (data); });
}

gboolean onUserMessage (WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0 (webkit_user_message_get_name (message), "pageEventsChannel") != 0)
        return FALSE;

    auto* descriptors = webkit_user_message_get_fd_list (message);
    const auto socket = descriptors != nullptr && g_unix_fd_list_get_length (descriptors) == 1
                            ? g_unix_fd_list_get (descriptors, 0, nullptr)
                            : -1;

    if (socket >= 0)
    {
        ::fcntl (socket, F_SETFD, FD_CLOEXEC);
        // The start of an event the helper had read already.
        std::string alreadyRead;

        if (auto* rest = webkit_user_message_get_parameters (message);
            rest != nullptr && g_variant_is_of_type (rest, G_VARIANT_TYPE_BYTESTRING))
        {
            gsize size = 0;
            const auto* bytes = static_cast<const char*> (g_variant_get_fixed_array (rest, &size, 1));
            alreadyRead.assign (bytes, size);
        }

        auto* channel = new Channel (page, socket, std::move (alreadyRead));
        // A channel that replaces an earlier one closes that one.
        g_object_set_data_full (G_OBJECT (page), channelKey, channel, [] (gpointer data) {
            delete static_cast<Channel*> (data);
        });
    }

    return TRUE;
}

void onPageCreated (WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect (page, "user-message-received", G_CALLBACK (onUserMessage), nullptr);
    // The helper answers with the channel; until then it sends events as scripts.
    webkit_web_page_send_message_to_view (page, webkit_user_message_new ("pageEventsReady", nullptr), nullptr,
                                          nullptr, nullptr);
}
} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize (WebKitWebExtension* extension)
{
    theExtension = extension;
    g_signal_connect (webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK (onWindowObjectCleared),
                      nullptr);
    g_signal_connect (extension, "page-created", G_CALLBACK (onPageCreated), nullptr);
}
