#pragma once

#include "HelperLink.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace vr::webcompat
{
// The web helper as a child process: started with posix_spawn (never a fork of the host), one
// socket pair as its channel on descriptor 3, read on the message thread through the Linux event
// loop, written without ever blocking. A dead or stuck helper cannot stop or kill the host.
class HelperProcess : public HelperLink
{
public:
    static constexpr int channelDescriptor = 3;

    // nullptr when the program cannot be started.
    static std::unique_ptr<HelperProcess> spawn (const juce::File& program);

    ~HelperProcess() override;

    void start (Listener& listener) override;
    void send (const juce::String& line) override;
    bool waitForLine (juce::String& line, int timeoutMs) override;

    pid_t getProcessId() const noexcept { return pid; }

private:
    HelperProcess (pid_t childPid, int socket);

    void readAvailable();
    bool receive();
    bool takeLine (juce::String& line);
    void flush();
    void setWriteWatch (bool shouldWatch);
    void stopWatching();
    void closeChannel();
    void reap();

    pid_t pid = -1;
    int socket = -1;
    int writeWatchDescriptor = -1; // a duplicate of the socket, watched for POLLOUT while output waits
    bool readWatched = false, writeWatched = false, endOfFile = false;
    std::string inbound, outbound;
    Listener* listener = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (HelperProcess)
    JUCE_DECLARE_NON_COPYABLE (HelperProcess)
};
} // namespace vr::webcompat
