#pragma once

#include <csignal>
#include <spawn.h>

namespace vr::webhelper
{
// A host may block or catch signals; a child it starts begins with the defaults (and any further
// spawn flags given).
inline void startWithDefaultSignals (posix_spawnattr_t& attributes, short moreFlags = 0)
{
    sigset_t noSignals, allSignals;
    sigemptyset (&noSignals);
    sigfillset (&allSignals);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &allSignals);
    posix_spawnattr_setflags (&attributes, (short) (POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | moreFlags));
}
} // namespace vr::webhelper
