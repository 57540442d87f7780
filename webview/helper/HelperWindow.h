#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

// The helper's one web view and its end of the channel to the editor: it serves the scheme
// "juce" with the editor's bytes, passes the page's messages on and runs the editor's commands.
class HelperWindow
{
public:
    // The channel descriptor and the editor's "init" message.
    HelperWindow (int channel, const juce::var& init);
    ~HelperWindow();

    // Builds the view; false when it cannot (the probe answer has then been sent).
    bool create();

    void send (const juce::String& line);
    void channelReadable();
    void schemeRequested (WebKitURISchemeRequest* request);
    void pageMessage (const juce::String& text);
    void loadFinished();
    void loadFailed (const juce::String& url, const juce::String& error);
    bool viewMessage (const char* name); // true when the message was one of ours
    void eventSocketWritable();

    // The folder beside the program that holds the web process's extension.
    static const char* const pageEventsFolder;

private:
    void handleLine (const juce::String& line);
    void answerResource (const juce::var& message);
    void deliverEvents();
    void flushEvents();
    void closeEventSocket();

    const int channel;
    const bool probeOnly;
    const juce::String userScript, allowedOrigin, dataFolder;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string inbound;
    std::vector<std::pair<juce::String, juce::String>> pendingEvents; // event id and payload, in order
    int eventSocket = -1; // to the web process's extension, once it has said it is there
    std::string eventOutbound;
    unsigned int eventWriteWatch = 0;
    std::map<juce::int64, WebKitURISchemeRequest*> pendingRequests;
    juce::int64 lastRequestId = 0;
    bool probeAnswered = false;
};
