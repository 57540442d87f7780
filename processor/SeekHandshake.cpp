#include "SeekHandshake.h"

void SeekHandshake::request (double seconds) noexcept
{
    // The target first: whoever sees the new number finds its target already there.
    pendingTarget = seconds;
    ++requested;
}

void SeekHandshake::requestAcknowledged (double seconds) noexcept
{
    pendingTarget = seconds;
    acknowledged = ++requested;
}

int SeekHandshake::acknowledgeLatest() noexcept
{
    const auto latestRequest = requested.load();

    // Written only when it changes: most callbacks leave the shared line alone.
    if (acknowledged != latestRequest)
        acknowledged = latestRequest;

    return latestRequest;
}

std::optional<int> SeekHandshake::outstanding() const noexcept
{
    const auto latestRequest = requested.load();

    if (latestRequest == handled)
        return std::nullopt;

    return latestRequest;
}

void SeekHandshake::carriedOut (int request, double seconds) noexcept
{
    // The base first: an audio thread that sees the request carried out reads its base.
    base = seconds;
    handled = request;
}
