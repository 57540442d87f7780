#pragma once

#include "EventRepeatGate.h"
#include "HelperLink.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace vr::webhelper
{
// The web helper as a child process: started with posix_spawn (never a fork of the host), one
// socket pair as its channel on descriptor 3, read on the message thread through the Linux event
// loop, written without ever blocking, and a second pair on descriptor 4 that carries only the
// page's events, so that they can go past the helper straight to its web process, and brings back
// what the page's end says about repeats. A dead or stuck helper cannot stop or kill the host.
class HelperProcess : public HelperLink
{
public:
    static constexpr int channelDescriptor = 3;
    static constexpr int eventDescriptor = 4;

    // nullptr when the program cannot be started.
    static std::unique_ptr<HelperProcess> spawn (const juce::File& program);

    ~HelperProcess() override;

    void start (Listener& listener) override;
    void send (const juce::String& line) override;
    void sendEvent (const juce::String& eventId, const juce::String& payloadJson) override;

    pid_t getProcessId() const noexcept { return pid; }

private:
    // One socket the host writes to: what it does not take at once waits here.
    struct Outlet
    {
        int socket = -1;
        int watchDescriptor = -1; // a duplicate of the socket, watched for POLLOUT while output waits
        bool watched = false;
        std::string queue;
    };

    HelperProcess (pid_t childPid, int socket, int eventSocket);

    void readAvailable();
    void readRepeatRequests();
    bool receive();
    bool takeLine (juce::String& line);
    void write (Outlet& outlet);
    void setWriteWatch (Outlet& outlet, bool shouldWatch);
    void stopWatching();
    void closeChannel();
    void reap();

    pid_t pid = -1;
    bool readWatched = false, endOfFile = false;
    std::string inbound, requests;
    Outlet lines, events;
    EventRepeatGate repeats;
    Listener* listener = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (HelperProcess)
    JUCE_DECLARE_NON_COPYABLE (HelperProcess)
};
} // namespace vr::webhelper
