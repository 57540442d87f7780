// Loaded by WebKit into the helper's web process: reads the editor's events from the socket the
// helper hands on and gives them to the page's listeners, with no script to compile, no answer to
// send back and no wake-up of the helper.
#include "../EventRecords.h"
#include "../SocketIO.h"

#include <webkit2/webkit-web-extension.h>
#include <JavaScriptCore/JavaScript.h>

#include <gio/gunixfdlist.h>
#include <glib-unix.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
constexpr auto deliverKey = "gainsteer-deliver";
constexpr auto channelKey = "gainsteer-channel";
constexpr auto deliverSource = "(function (id, payload) {"
                               "  try { window.__JUCE__.backend.emitByBackend(id, payload); }"
                               "  catch (error) { console.error(error); }"
                               "})";

// The page's end of the editor's event socket.
struct Channel
{
    WebKitWebPage* page;
    int socket;
    guint source = 0;
    std::string inbound;

    ~Channel()
    {
        if (source != 0)
            g_source_remove (source);

        ::close (socket);
    }
};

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

gboolean onChannelReadable (gint, GIOCondition, gpointer data)
{
    auto* channel = static_cast<Channel*> (data);
    // False at end of file: the editor has gone, and the page keeps what it has.
    const auto open = vr::webcompat::readWithoutBlocking (channel->socket, channel->inbound);

    // Each text ends in the buffer with its zero byte.
    vr::webcompat::takeEventRecords (channel->inbound, [channel] (std::string_view id, std::string_view payload) {
        deliver (channel->page, id.data(), payload.data());
    });

    if (open)
        return G_SOURCE_CONTINUE;

    channel->source = 0;
    return G_SOURCE_REMOVE;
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
        auto* channel = new Channel { page, socket };

        // The start of an event the helper had read already.
        if (auto* rest = webkit_user_message_get_parameters (message);
            rest != nullptr && g_variant_is_of_type (rest, G_VARIANT_TYPE_BYTESTRING))
        {
            gsize size = 0;
            const auto* bytes = static_cast<const char*> (g_variant_get_fixed_array (rest, &size, 1));
            channel->inbound.assign (bytes, size);
        }

        channel->source = g_unix_fd_add (socket, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onChannelReadable,
                                         channel);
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
    g_signal_connect (webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK (onWindowObjectCleared),
                      nullptr);
    g_signal_connect (extension, "page-created", G_CALLBACK (onPageCreated), nullptr);
}
