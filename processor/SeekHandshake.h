#pragma once

#include <atomic>
#include <optional>

// How a seek travels between the file player's three threads, through numbered requests. The
// message thread asks: a target, then the next request number. The audio thread acknowledges the
// latest request on each callback and from then on keeps off the ring until it is carried out.
// The reader thread carries a request out once the audio thread has acknowledged it (or has gone
// quiet), and publishes the file time that the ring's first frame after it stands for. Every
// access is sequentially consistent.
class SeekHandshake
{
public:
    // Message thread: a new request for that target.
    void request (double seconds) noexcept;

    // While the audio callback is stopped: a new request that counts as acknowledged at once.
    void requestAcknowledged (double seconds) noexcept;

    // Audio thread: the latest request, acknowledged from now on.
    int acknowledgeLatest() noexcept;

    // Any thread.
    int latest() const noexcept { return requested.load(); }
    bool isCarriedOut (int request) const noexcept { return handled.load() == request; }
    bool isAcknowledged (int request) const noexcept { return acknowledged.load() == request; }

    // The file time of the ring's first frame after the request last carried out.
    double baseSeconds() const noexcept { return base.load(); }

    // Reader thread: the latest request while it is not carried out yet; its target; and the
    // request carried out, with the ring now starting at that file time.
    std::optional<int> outstanding() const noexcept;
    double target() const noexcept { return pendingTarget.load(); }
    void carriedOut (int request, double seconds) noexcept;

private:
    std::atomic<int> requested { 0 };         // message thread writes; audio and reader threads read
    std::atomic<int> acknowledged { 0 };      // audio thread (or prepare) writes; reader thread reads
    std::atomic<int> handled { 0 };           // reader thread writes; audio thread reads
    std::atomic<double> pendingTarget { 0.0 };  // message thread writes; reader thread reads
    std::atomic<double> base { 0.0 };         // reader thread writes; audio thread reads
};
