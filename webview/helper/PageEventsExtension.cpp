// Loaded by WebKit into the helper's web process: hands the events the helper sends as one user
// message to the page's listeners, with no script to compile and no answer to send back.
#include <webkit2/webkit-web-extension.h>

namespace
{
constexpr auto deliverKey = "gainsteer-deliver";
constexpr auto deliverSource = "(function (id, payload) {"
                               "  try { window.__JUCE__.backend.emitByBackend(id, payload); }"
                               "  catch (error) { console.error(error); }"
                               "})";

// Each new document of the main frame gets its own function, kept on the page.
void onWindowObjectCleared (WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (! webkit_frame_is_main_frame (frame))
        return;

    auto* context = webkit_frame_get_js_context_for_script_world (frame, world);
    g_object_set_data_full (G_OBJECT (page), deliverKey, jsc_context_evaluate (context, deliverSource, -1),
                            g_object_unref);
    g_object_unref (context);
}

gboolean onUserMessage (WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0 (webkit_user_message_get_name (message), "emit") != 0)
        return FALSE;

    auto* events = webkit_user_message_get_parameters (message);
    auto* deliver = static_cast<JSCValue*> (g_object_get_data (G_OBJECT (page), deliverKey));

    if (deliver == nullptr || events == nullptr || ! g_variant_is_of_type (events, G_VARIANT_TYPE ("a(ss)")))
        return TRUE;

    GVariantIter iter;
    const gchar* id = nullptr;
    const gchar* payload = nullptr;
    g_variant_iter_init (&iter, events);

    while (g_variant_iter_next (&iter, "(&s&s)", &id, &payload))
        if (auto* result = jsc_value_function_call (deliver, G_TYPE_STRING, id, G_TYPE_STRING, payload, G_TYPE_NONE))
            g_object_unref (result);

    return TRUE;
}

void onPageCreated (WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect (page, "user-message-received", G_CALLBACK (onUserMessage), nullptr);
    // Until this arrives the helper sends events as scripts.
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
