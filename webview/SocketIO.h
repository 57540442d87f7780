#pragma once

#include <cerrno>
#include <string>
#include <sys/socket.h>

namespace vr::webhelper
{
enum class SocketWrite
{
    done,       // everything was written
    wouldBlock, // the rest waits until the socket can take more
    failed      // the other end has gone
};

// Writes what it can of the queue without blocking or raising SIGPIPE, and drops what was written.
inline SocketWrite writeWithoutBlocking (int socket, std::string& queue)
{
    while (! queue.empty())
    {
        const auto n = ::send (socket, queue.data(), queue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

        if (n > 0)
            queue.erase (0, (size_t) n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return SocketWrite::wouldBlock;
        else
            return SocketWrite::failed;
    }

    return SocketWrite::done;
}

// Appends everything the socket holds now, without blocking; false once the other end has gone
// (end of file, or a broken socket).
inline bool readWithoutBlocking (int socket, std::string& into)
{
    char buffer[65536];

    for (;;)
    {
        const auto n = ::recv (socket, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (n > 0)
            into.append (buffer, (size_t) n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}
} // namespace vr::webhelper
