#include "HelperProcess.h"

#include "ChildSignals.h"
#include "EventRecords.h"
#include "HelperProtocol.h"
#include "SocketIO.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace vr::webhelper
{
namespace
{
constexpr int socketBufferBytes = 1 << 20;
constexpr int reapTimeoutMs = 2000;

// The child's end of a new pair, above the descriptors it is given as, so that putting one in its
// place cannot overwrite the other.
bool makePair (int pair[2])
{
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;

    const auto raised = ::fcntl (pair[1], F_DUPFD_CLOEXEC, HelperProcess::eventDescriptor + 1);
    ::close (pair[1]);
    pair[1] = raised;

    if (raised >= 0)
        return true;

    ::close (pair[0]);
    return false;
}

void prepareHostEnd (int socket)
{
    ::fcntl (socket, F_SETFL, ::fcntl (socket, F_GETFL) | O_NONBLOCK);
    ::setsockopt (socket, SOL_SOCKET, SO_SNDBUF, &socketBufferBytes, sizeof (socketBufferBytes));
}
} // namespace

std::unique_ptr<HelperProcess> HelperProcess::spawn (const juce::File& program)
{
    if (! program.existsAsFile())
        return nullptr;

    int pair[2], eventPair[2];

    if (! makePair (pair))
        return nullptr;

    if (! makePair (eventPair))
    {
        ::close (pair[0]);
        ::close (pair[1]);
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // dup2 first, so that opening /dev/null cannot land on the child's end of a pair.
    posix_spawn_file_actions_adddup2 (&actions, pair[1], channelDescriptor);
    posix_spawn_file_actions_adddup2 (&actions, eventPair[1], eventDescriptor);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np (&actions, eventDescriptor + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    startWithDefaultSignals (attributes);

    const auto path = program.getFullPathName().toStdString();
    char* arguments[] = { const_cast<char*> (path.c_str()), nullptr };
    pid_t child = -1;
    const auto result = ::posix_spawn (&child, path.c_str(), &actions, &attributes, arguments, environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    ::close (pair[1]);
    ::close (eventPair[1]);

    if (result != 0)
    {
        ::close (pair[0]);
        ::close (eventPair[0]);
        return nullptr;
    }

    prepareHostEnd (pair[0]);
    prepareHostEnd (eventPair[0]);
    return std::unique_ptr<HelperProcess> (new HelperProcess (child, pair[0], eventPair[0]));
}

HelperProcess::HelperProcess (pid_t childPid, int channel, int eventSocket) : pid (childPid)
{
    lines.socket = channel;
    events.socket = eventSocket;
}

HelperProcess::~HelperProcess()
{
    listener = nullptr;

    if (lines.socket >= 0 && ! endOfFile)
    {
        lines.queue.clear();
        const auto line = protocol::quit().toStdString();
        ::send (lines.socket, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    closeChannel();
    reap();
}

void HelperProcess::start (Listener& newListener)
{
    listener = &newListener;

    if (lines.socket < 0 || readWatched)
        return;

    readWatched = true;
    juce::LinuxEventLoop::registerFdCallback (lines.socket, [this] (int) { readAvailable(); }, POLLIN);
}

void HelperProcess::send (const juce::String& line)
{
    if (lines.socket < 0 || endOfFile)
        return;

    lines.queue.append (line.toStdString());
    write (lines);
}

void HelperProcess::sendEvent (const juce::String& eventId, const juce::String& payloadJson)
{
    if (events.socket < 0 || endOfFile)
        return;

    // The page's requests first: it may have made one just before a native call that led here.
    // Read here, and not as they come, they cost the editor no wake-up of its own.
    readRepeatRequests();

    const std::string_view id { eventId.toRawUTF8(), eventId.getNumBytesAsUTF8() };
    const std::string_view payload { payloadJson.toRawUTF8(), payloadJson.getNumBytesAsUTF8() };
    const auto serial = repeats.admit (id, payload);

    if (! serial.has_value())
        return;

    appendEventRecord (events.queue, id, payload, *serial);
    write (events);
}

// The helper's going shows on its channel, whose end of file closes both sockets.
void HelperProcess::readRepeatRequests()
{
    readWithoutBlocking (events.socket, requests);

    takeEventRecords (requests, [this] (std::string_view request, std::string_view eventId, std::uint64_t serial) {
        repeats.take (request, eventId, serial);
    });
}

// Reads what is there; false at end of file or on a broken socket.
bool HelperProcess::receive()
{
    return readWithoutBlocking (lines.socket, inbound);
}

bool HelperProcess::takeLine (juce::String& line)
{
    const auto end = inbound.find ('\n');

    if (end == std::string::npos)
        return false;

    line = juce::String::fromUTF8 (inbound.data(), (int) end);
    inbound.erase (0, end + 1);
    return true;
}

void HelperProcess::readAvailable()
{
    if (lines.socket < 0)
        return;

    const auto open = receive();
    juce::WeakReference<HelperProcess> self (this);
    juce::String line;

    while (self != nullptr && listener != nullptr && takeLine (line))
        listener->helperLineReceived (line);

    if (self == nullptr || open)
        return;

    endOfFile = true;
    closeChannel();
    reap();

    if (listener != nullptr)
        listener->helperClosed(); // last: the owner may let go of this link here
}

void HelperProcess::write (Outlet& outlet)
{
    const auto result = writeWithoutBlocking (outlet.socket, outlet.queue);

    // A helper that has gone shows as end of file to the reader.
    if (result == SocketWrite::failed)
        outlet.queue.clear();

    setWriteWatch (outlet, result == SocketWrite::wouldBlock);
}

void HelperProcess::setWriteWatch (Outlet& outlet, bool shouldWatch)
{
    if (shouldWatch == outlet.watched || outlet.socket < 0)
        return;

    if (shouldWatch)
    {
        if (outlet.watchDescriptor < 0)
            outlet.watchDescriptor = ::fcntl (outlet.socket, F_DUPFD_CLOEXEC, 0);

        if (outlet.watchDescriptor < 0)
            return;

        outlet.watched = true;
        juce::LinuxEventLoop::registerFdCallback (outlet.watchDescriptor, [this, &outlet] (int) { write (outlet); },
                                                  POLLOUT);
    }
    else
    {
        outlet.watched = false;
        juce::LinuxEventLoop::unregisterFdCallback (outlet.watchDescriptor);
    }
}

void HelperProcess::stopWatching()
{
    setWriteWatch (lines, false);
    setWriteWatch (events, false);

    if (readWatched)
    {
        readWatched = false;
        juce::LinuxEventLoop::unregisterFdCallback (lines.socket);
    }
}

void HelperProcess::closeChannel()
{
    stopWatching();

    for (auto* outlet : { &lines, &events })
    {
        if (outlet->watchDescriptor >= 0)
            ::close (std::exchange (outlet->watchDescriptor, -1));

        if (outlet->socket >= 0)
        {
            ::shutdown (outlet->socket, SHUT_RDWR);
            ::close (std::exchange (outlet->socket, -1));
        }

        outlet->queue.clear();
    }

    requests.clear();
}

// The helper leaves on quit or end of file; one that does not within the timeout is killed, so
// no zombie outlives the editor.
void HelperProcess::reap()
{
    if (pid <= 0)
        return;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) reapTimeoutMs;

    while (::waitpid (pid, nullptr, WNOHANG) == 0)
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
            break;
        }

        juce::Thread::sleep (5);
    }

    pid = -1;
}
} // namespace vr::webhelper
