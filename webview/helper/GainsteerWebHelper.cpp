// GainsteerWebHelper: the editor's web view, in a process of its own so that the GTK main loop
// never runs inside a host. Its channel to the editor is descriptor 3, the editor's events for the
// page come on descriptor 4.
#include "HelperWindow.h"

#include "webview/HelperProtocol.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
constexpr int channel = 3;
constexpr int events = 4;

// The first line, read before any GTK set-up: it says what to build.
bool readFirstLine (std::string& line)
{
    char c;

    for (;;)
    {
        const auto n = ::read (channel, &c, 1);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        if (c == '\n')
            return true;

        line.push_back (c);
    }
}
} // namespace

int main()
{
    // WebKit's own child processes must not inherit the channel, nor the event socket: the web
    // process gets that from the helper when its extension asks.
    if (::fcntl (channel, F_SETFD, FD_CLOEXEC) != 0)
        return 2;

    const auto eventSocket = ::fcntl (events, F_SETFD, FD_CLOEXEC) == 0 ? events : -1;

    std::signal (SIGPIPE, SIG_IGN);

    std::string first;

    if (! readFirstLine (first))
        return 0;

    const auto init = vr::webhelper::protocol::parse (juce::String::fromUTF8 (first.data(), (int) first.size()));

    if (vr::webhelper::protocol::typeOf (init) != "init")
        return 2;

    HelperWindow window (channel, eventSocket, init);

    if (! window.create())
        return 1;

    if (window.shouldRun())
        gtk_main();

    return 0;
}
