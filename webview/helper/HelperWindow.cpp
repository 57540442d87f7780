#include "HelperWindow.h"

#include "webview/EventRecords.h"
#include "webview/HelperProtocol.h"
#include "webview/SocketIO.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace protocol = vr::webhelper::protocol;

const char* const HelperWindow::pageEventsFolder = "GainsteerPageEvents";

namespace
{
void onSchemeRequest (WebKitURISchemeRequest* request, gpointer self)
{
    static_cast<HelperWindow*> (self)->schemeRequested (request);
}

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    auto* value = webkit_javascript_result_get_js_value (result);
    gchar* text = jsc_value_is_string (value) ? jsc_value_to_string (value) : jsc_value_to_json (value, 0);

    if (text != nullptr)
        static_cast<HelperWindow*> (self)->pageMessage (juce::String::fromUTF8 (text));

    g_free (text);
}

gboolean onViewMessage (WebKitWebView*, WebKitUserMessage* message, gpointer self)
{
    return static_cast<HelperWindow*> (self)->viewMessage (webkit_user_message_get_name (message)) ? TRUE : FALSE;
}

void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self)
{
    static_cast<HelperWindow*> (self)->webProcessTerminated();
}

// The plug, and the view in it, go when the editor's window does; later lines find no view.
void onViewDestroyed (GtkWidget*, gpointer self)
{
    static_cast<HelperWindow*> (self)->viewDestroyed();
}

gboolean onUnusedKey (GtkWidget*, GdkEventKey* event, gpointer self)
{
    static_cast<HelperWindow*> (self)->keyLeftByPage (event->type == GDK_KEY_PRESS, event->hardware_keycode,
                                                      (int) event->state, (juce::int64) event->time);
    return FALSE;
}

gboolean onEventsReadable (gint, GIOCondition, gpointer self)
{
    static_cast<HelperWindow*> (self)->eventsReadable();
    return G_SOURCE_CONTINUE; // the watch ends through stopWatchingEvents
}

gboolean onChannelReadable (gint, GIOCondition, gpointer self)
{
    static_cast<HelperWindow*> (self)->channelReadable();
    return G_SOURCE_CONTINUE;
}
} // namespace

HelperWindow::HelperWindow (int channelIn, int eventSocketIn, const juce::var& init)
    : channel (channelIn),
      userScript (init.getProperty ("userScript", {}).toString()),
      allowedOrigin (init.getProperty ("allowedOrigin", {}).toString()),
      dataFolder (init.getProperty ("dataFolder", {}).toString()),
      eventSocket (eventSocketIn)
{
}

HelperWindow::~HelperWindow()
{
    stopWatchingEvents();

    for (auto& [id, request] : pendingRequests)
        g_object_unref (request);
}

bool HelperWindow::create()
{
    // WebKitGTK cannot be embedded into an X11 window from another back end.
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (nullptr, nullptr))
        return false;

    auto* context = makeContext();
    auto* content = makeContentManager();
    auto* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                          content, "settings", settings, nullptr));
    g_object_unref (settings);
    g_object_unref (content);
    g_object_unref (context);
    connectViewSignals();

    window = gtk_plug_new (0);
    gtk_container_add (GTK_CONTAINER (window), GTK_WIDGET (view));
    gtk_widget_show_all (window);

    g_unix_fd_add (channel, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onChannelReadable, this);
    watchEvents();

    send (protocol::ready ((juce::int64) gtk_plug_get_id (GTK_PLUG (window))));
    return true;
}

// The web context: where the site data goes, the extension that hands events to the page, and
// the scheme "juce" served with the editor's bytes.
WebKitWebContext* HelperWindow::makeContext()
{
    auto* dataManager = dataFolder.isEmpty()
                            ? webkit_website_data_manager_new_ephemeral()
                            : webkit_website_data_manager_new ("base-data-directory", dataFolder.toRawUTF8(),
                                                               "base-cache-directory",
                                                               (dataFolder + "/cache").toRawUTF8(), nullptr);
    auto* context = webkit_web_context_new_with_website_data_manager (dataManager);
    g_object_unref (dataManager);

    // The extension lives in a folder of its own beside this program.
    const auto extensions = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                                .getSiblingFile (pageEventsFolder);

    if (extensions.isDirectory())
        webkit_web_context_set_web_extensions_directory (context, extensions.getFullPathName().toRawUTF8());

    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, "juce");
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, "juce");
    webkit_web_context_register_uri_scheme (context, "juce", onSchemeRequest, this, nullptr);
    return context;
}

// The page's messages to the editor, and the editor's script that runs before the page's own.
WebKitUserContentManager* HelperWindow::makeContentManager()
{
    auto* content = webkit_user_content_manager_new();
    g_signal_connect (content, "script-message-received::__JUCE__", G_CALLBACK (onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler (content, "__JUCE__");

    if (userScript.isNotEmpty())
    {
        auto* script = webkit_user_script_new (userScript.toRawUTF8(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script (content, script);
        webkit_user_script_unref (script);
    }

    return content;
}

void HelperWindow::connectViewSignals()
{
    g_signal_connect (view, "user-message-received", G_CALLBACK (onViewMessage), this);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), this);
    g_signal_connect (view, "destroy", G_CALLBACK (onViewDestroyed), this);
    // After the view's own handler: only the keys the page did not use, which WebKit sends round
    // again once the web process has said so.
    g_signal_connect_after (view, "key-press-event", G_CALLBACK (onUnusedKey), this);
    g_signal_connect_after (view, "key-release-event", G_CALLBACK (onUnusedKey), this);
}

// An editor that goes while the helper is still starting must not make it complain: the toolkit
// warns about a quit outside its main loop.
void HelperWindow::quit()
{
    quitting = true;

    if (gtk_main_level() > 0)
        gtk_main_quit();
}

void HelperWindow::send (const juce::String& line)
{
    const auto text = line.toStdString();
    size_t written = 0;

    while (written < text.size())
    {
        const auto n = ::send (channel, text.data() + written, text.size() - written, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            quit();
            return;
        }

        written += (size_t) n;
    }
}

void HelperWindow::channelReadable()
{
    char buffer[65536];
    const auto n = ::recv (channel, buffer, sizeof (buffer), MSG_DONTWAIT);

    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;

    if (n <= 0)
    {
        quit(); // the editor has gone
        return;
    }

    inbound.append (buffer, (size_t) n);

    for (auto end = inbound.find ('\n'); end != std::string::npos; end = inbound.find ('\n'))
    {
        const auto line = juce::String::fromUTF8 (inbound.data(), (int) end);
        inbound.erase (0, end + 1);
        handleLine (line);
    }
}

void HelperWindow::watchEvents()
{
    if (eventSocket >= 0 && eventWatch == 0)
        eventWatch = g_unix_fd_add (eventSocket, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onEventsReadable, this);
}

void HelperWindow::stopWatchingEvents()
{
    if (eventWatch != 0)
        g_source_remove (std::exchange (eventWatch, 0u));
}

// Until the web process's extension takes the socket over, and without one, the events of one
// read go to the page together as one script, in order: each call into the web process costs
// wake-ups in both processes.
void HelperWindow::eventsReadable()
{
    const auto open = vr::webhelper::readWithoutBlocking (eventSocket, eventInbound);

    std::string script;

    vr::webhelper::takeEventRecords (eventInbound, [&script] (std::string_view id, std::string_view payload, auto) {
        script += protocol::emitScript (juce::String::fromUTF8 (id.data(), (int) id.size()),
                                        juce::String::fromUTF8 (payload.data(), (int) payload.size()))
                      .toStdString();
    });

    if (! script.empty() && view != nullptr)
        webkit_web_view_evaluate_javascript (view, script.c_str(), (gssize) script.size(), nullptr, nullptr, nullptr,
                                             nullptr, nullptr);

    // The editor has gone; its channel says so too.
    if (! open)
        stopWatchingEvents();
}

// A web process that has gone can no longer read the events: the helper reads them again until
// the next one's extension starts, and tells the editor to send the repeats it held back for the
// old one again. The newline first ends any request the old process left half-written.
void HelperWindow::webProcessTerminated()
{
    if (eventSocket >= 0)
    {
        std::string forget ("\n");
        vr::webhelper::appendEventRecord (forget, vr::webhelper::repeatRequest::forget, {}, 0);
        ::send (eventSocket, forget.data(), forget.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    watchEvents();
}

// The extension of a new web process has started and takes the event socket over, so that the
// helper no longer wakes for each event. What already waits goes to the page as a script first:
// it runs before the extension reads its first event. Part of an event the helper has read goes
// with the socket. An extension that held it before has gone with its web process.
bool HelperWindow::viewMessage (const char* name)
{
    if (g_strcmp0 (name, "pageEventsReady") != 0)
        return false;

    if (eventSocket < 0)
        return true;

    if (eventWatch != 0)
        eventsReadable();

    auto* descriptors = g_unix_fd_list_new();

    if (g_unix_fd_list_append (descriptors, eventSocket, nullptr) < 0) // a duplicate, closed with the list
    {
        g_object_unref (descriptors);
        return true;
    }

    stopWatchingEvents();
    auto* rest = g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, eventInbound.data(), eventInbound.size(), 1);
    webkit_web_view_send_message_to_page (view, webkit_user_message_new_with_fd_list ("pageEventsChannel", rest,
                                                                                      descriptors),
                                          nullptr, nullptr, nullptr);
    g_object_unref (descriptors);
    eventInbound.clear();
    return true;
}

void HelperWindow::handleLine (const juce::String& line)
{
    const auto message = protocol::parse (line);
    const auto type = protocol::typeOf (message);

    if (type == "goToURL" && view != nullptr)
    {
        webkit_web_view_load_uri (view, message.getProperty ("url", {}).toString().toRawUTF8());
    }
    else if (type == "resource")
    {
        answerResource (message);
    }
    else if (type == "shown" && view != nullptr)
    {
        // A view that is not mapped is not drawn, and WebKit tells the page it is hidden.
        if ((bool) message.getProperty ("shown", true))
            gtk_widget_show (GTK_WIDGET (view));
        else
            gtk_widget_hide (GTK_WIDGET (view));
    }
    else if (type == "quit")
    {
        quit();
    }
}

void HelperWindow::schemeRequested (WebKitURISchemeRequest* request)
{
    const auto id = ++lastRequestId;
    pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    send (protocol::resourceRequest (id, juce::String::fromUTF8 (webkit_uri_scheme_request_get_path (request))));
}

void HelperWindow::answerResource (const juce::var& message)
{
    const auto found = pendingRequests.find ((juce::int64) message.getProperty ("requestId", 0));

    if (found == pendingRequests.end())
        return;

    auto* request = found->second;
    pendingRequests.erase (found);

    juce::MemoryOutputStream bytes;
    const auto hasBody = message.hasProperty ("data")
                         && juce::Base64::convertFromBase64 (bytes, message.getProperty ("data", {}).toString());

    auto* data = g_bytes_new (bytes.getData(), bytes.getDataSize());
    auto* stream = g_memory_input_stream_new_from_bytes (data);
    auto* response = webkit_uri_scheme_response_new (stream, (gint64) bytes.getDataSize());

    // The content type must be set on the response itself: a header alone does not load.
    if (hasBody)
    {
        webkit_uri_scheme_response_set_status (response, 200, "OK");
        webkit_uri_scheme_response_set_content_type (response, message.getProperty ("mimeType", {}).toString().toRawUTF8());
    }
    else
    {
        webkit_uri_scheme_response_set_status (response, 404, "Not Found");
    }

    auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append (headers, "Access-Control-Allow-Origin", allowedOrigin.toRawUTF8());
    webkit_uri_scheme_response_set_http_headers (response, headers);

    webkit_uri_scheme_request_finish_with_response (request, response);

    g_object_unref (response);
    g_object_unref (stream);
    g_bytes_unref (data);
    g_object_unref (request);
}

void HelperWindow::pageMessage (const juce::String& text)
{
    send (protocol::message (text));
}

void HelperWindow::viewDestroyed()
{
    view = nullptr;
}

void HelperWindow::keyLeftByPage (bool pressed, int keycode, int state, juce::int64 time)
{
    send (protocol::key (pressed, keycode, state, time));
}
