#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

// The helper's one web view and its end of the channel to the editor: it serves the scheme
// "juce" with the editor's bytes, passes the page's messages on and runs the editor's commands.
// The editor's events come on a socket of their own, which the helper hands on to the web
// process's extension once that has started, and reads itself until then.
class HelperWindow
{
public:
    // The channel and event socket descriptors (the latter -1 when there is none), and the
    // editor's "init" message.
    HelperWindow (int channel, int eventSocket, const juce::var& init);
    ~HelperWindow();

    // Builds the view; false when it cannot, and the editor then sees the helper end before
    // "ready".
    bool create();

    // False once the editor has gone or asked to quit, also before the main loop has started.
    bool shouldRun() const noexcept { return ! quitting; }

    void send (const juce::String& line);
    void channelReadable();
    void schemeRequested (WebKitURISchemeRequest* request);
    void pageMessage (const juce::String& text);
    bool viewMessage (const char* name); // true when the message was one of ours
    void eventsReadable();
    void webProcessTerminated();
    void keyLeftByPage (bool pressed, int keycode, int state, juce::int64 time);
    void viewDestroyed();

    // The folder beside the program that holds the web process's extension.
    static const char* const pageEventsFolder;

private:
    WebKitWebContext* makeContext();
    WebKitUserContentManager* makeContentManager();
    void connectViewSignals();
    void handleLine (const juce::String& line);
    void answerResource (const juce::var& message);
    void watchEvents();
    void stopWatchingEvents();
    void quit();

    const int channel;
    const juce::String userScript, allowedOrigin, dataFolder;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string inbound;
    const int eventSocket;
    unsigned int eventWatch = 0; // while the helper reads the events itself
    std::string eventInbound;    // what it has read of an event not yet complete
    std::map<juce::int64, WebKitURISchemeRequest*> pendingRequests;
    juce::int64 lastRequestId = 0;
    bool quitting = false;
};
