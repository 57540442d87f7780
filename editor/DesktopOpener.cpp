#include "DesktopOpener.h"

#include "webview/ChildSignals.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vr
{
bool DesktopOpener::open (const juce::String& pathOrAddress)
{
    const auto path = pathOrAddress.toStdString();

    if (path.empty())
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    // The host's descriptors (the web helper's socket among them) stay with the host.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    // In a session of its own, so that the host's terminal signals do not reach the browser.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    webhelper::startWithDefaultSignals (attributes, POSIX_SPAWN_SETSID);

    // "$1" is the target, as an argument: nothing in it is read as shell syntax.
    const char* arguments[] = { "/bin/sh", "-c", "xdg-open \"$1\" &", "sh", path.c_str(), nullptr };
    pid_t shell = -1;
    const auto result = ::posix_spawn (&shell, "/bin/sh", &actions, &attributes,
                                       const_cast<char* const*> (arguments), environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    if (result != 0)
        return false;

    // The shell only starts xdg-open and leaves, so this wait is short. Only our own child is
    // waited for; a host that reaps every child itself may have taken it already (ECHILD).
    while (::waitpid (shell, nullptr, 0) < 0 && errno == EINTR) {}

    return true;
}
} // namespace vr
