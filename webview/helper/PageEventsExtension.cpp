// Loaded by WebKit into the helper's web process: reads the editor's events from the socket the
// helper hands on and gives them to the page's listeners, with no script to compile, no answer to
// send back and no wake-up of the helper; repeats the page has said it does not need are dropped
// before they wake it, and the editor is asked to stop sending them.
#include "../EventRecords.h"
#include "../SocketIO.h"

#include <webkit2/webkit-web-extension.h>
#include <JavaScriptCore/JavaScript.h>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>

#include <cstdint>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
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

// What the page said about repeats of one event: until an event with another payload arrives,
// one equal to the last is dropped before it wakes the page. The serials say whether the page has
// been given the newest payload read: only then can it judge that payload's repeats.
struct RepeatFilter
{
    std::string lastRead;
    std::uint64_t lastReadSince = 0; // the serial of the first event read with that payload
    std::uint64_t lastDelivered = 0; // the serial of the last event given to the page
    bool skip = false;
    bool editorAsked = false; // the editor has been asked to hold the repeats back
};

// The page's end of the editor's event socket. A thread of its own reads it, so that an event the
// page has said it does not need (a steady "status" or "meter", thirty times a second while
// nothing moves) never wakes the page's main loop; the rest is handed over through a wake-up
// descriptor that the main loop watches.
struct Channel
{
    Channel (WebKitWebPage* pageToFeed, int socketToRead, std::string alreadyRead)
        : page (pageToFeed), socket (socketToRead), stop (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)),
          wake (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)), inbound (std::move (alreadyRead))
    {
        source = g_unix_fd_add (wake, G_IO_IN, onEventsRead, this);
        // The editor may hold back repeats that an earlier web process asked about.
        ask (vr::webcompat::repeatRequest::forget, {}, 0);
        reader = std::thread ([this] { read(); });
    }

    ~Channel()
    {
        signal (stop);
        reader.join();
        g_source_remove (source);
        ::close (wake);
        ::close (stop);
        ::close (socket);
    }

    // A new document has seen nothing yet.
    void forgetRepeats()
    {
        const std::scoped_lock lock (mutex);
        filters.clear();
        ask (vr::webcompat::repeatRequest::forget, {}, 0);
    }

    void setSkipRepeats (const std::string& id, bool skip)
    {
        const std::scoped_lock lock (mutex);
        auto& filter = filters[id];
        // Only once the page has the newest payload of this id can it judge that payload's repeats.
        filter.skip = skip && filter.lastReadSince != 0 && filter.lastReadSince <= filter.lastDelivered;

        if (! filter.skip && filter.editorAsked)
        {
            filter.editorAsked = false;
            ask (vr::webcompat::repeatRequest::keep, id, 0);
        }
    }

    WebKitWebPage* const page;

private:
    struct Event
    {
        std::string id, payload;
        std::uint64_t serial;
    };

    static void signal (int descriptor)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (descriptor, &one, sizeof (one));
    }

    void read()
    {
        pollfd watched[] = { { socket, POLLIN, 0 }, { stop, POLLIN, 0 } };

        // Ends with the editor's end of the socket, or when the page goes.
        for (bool open = true; open;)
        {
            takeEvents();

            if (::poll (watched, 2, -1) < 0 && errno != EINTR)
                break;

            if (watched[1].revents != 0)
                break;

            open = vr::webcompat::readWithoutBlocking (socket, inbound);
        }

        takeEvents();
    }

    // Never blocks: requests are few and small, so the socket takes them unless the editor has
    // stopped reading altogether. The caller holds the mutex, so that requests keep their order.
    void ask (std::string_view request, std::string_view id, std::uint64_t serial)
    {
        std::string record;
        vr::webcompat::appendEventRecord (record, request, id, serial);
        [[maybe_unused]] const auto sent = ::send (socket, record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void takeEvents()
    {
        bool first = false;

        {
            const std::scoped_lock lock (mutex);
            vr::webcompat::takeEventRecords (inbound, [&] (std::string_view id, std::string_view payload,
                                                           std::uint64_t serial) {
                auto& filter = filters[std::string (id)];

                if (filter.skip && filter.lastRead == payload)
                {
                    // A repeat has come although the page did not need it: the stream is steady, so
                    // the editor can hold the next ones back. Asked no sooner, so that events that
                    // change all the time cost no requests.
                    if (! filter.editorAsked)
                    {
                        filter.editorAsked = true;
                        ask (vr::webcompat::repeatRequest::skip, id, serial);
                    }

                    return;
                }

                if (filter.lastReadSince == 0 || filter.lastRead != payload)
                {
                    filter.lastRead = payload;
                    filter.lastReadSince = serial;
                }

                filter.skip = false;
                filter.editorAsked = false;
                first = first || waiting.empty();
                waiting.push_back ({ std::string (id), std::string (payload), serial });
            });
        }

        if (first)
            signal (wake);
    }

    static gboolean onEventsRead (gint, GIOCondition, gpointer data)
    {
        static_cast<Channel*> (data)->deliverWaiting();
        return G_SOURCE_CONTINUE;
    }

    void deliverWaiting()
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto taken = ::read (wake, &count, sizeof (count));
        std::vector<Event> events;

        {
            const std::scoped_lock lock (mutex);
            events.swap (waiting);
        }

        for (const auto& event : events)
        {
            {
                const std::scoped_lock lock (mutex);
                filters[event.id].lastDelivered = event.serial;
            }

            deliver (page, event.id.c_str(), event.payload.c_str());
        }
    }

    const int socket, stop, wake;
    guint source = 0;
    std::string inbound; // the reader's alone
    std::mutex mutex;
    std::vector<Event> waiting;
    std::map<std::string, RepeatFilter, std::less<>> filters;
    std::thread reader;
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
// __gainsteerEvents.skipRepeats(id) drops events of that id equal to the last one it was given,
// until one with another payload arrives; keepRepeats(id) has them delivered again.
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
