#pragma once

#include "dsp/Levels.h"
#include "dsp/RiderEngine.h"

#include <atomic>
#include <optional>

// What the editor's status event reads of the learning exchange (not one snapshot).
struct LearnStatus
{
    bool learning = false;
    float progress = 0.0f;
    int completionCount = 0;
    float lastSetTargetDb = Levels::defaultTargetDb;
};

// "Learn target" across threads: the editor asks, the audio thread measures and publishes, and
// the message thread's timer makes the result the target.
//
// Threads: requestStart(), requestCancel() and getStatus() on the message thread; takeRequests()
// and publish() on the audio thread, around each engine call; takeResult() on the timer;
// recordTargetSet() and recordResultDropped() wherever the target is set (the host notifier's
// job: the host's thread or the notifier's own). Each hand-over is one atomic.
class LearningExchange
{
public:
    // Each request withdraws the other, so the later of two calls wins.
    void requestStart() noexcept;
    void requestCancel() noexcept;
    LearnStatus getStatus() const noexcept;

    // A cancel is taken before a start, so both in one block start afresh.
    void takeRequests (RiderEngine& engine, double learningSeconds) noexcept;
    void publish (RiderEngine& engine) noexcept;

    // The latest finished measurement, once; none when there is no new one.
    std::optional<float> takeResult() noexcept;
    void recordTargetSet (float targetDb) noexcept;
    void recordResultDropped() noexcept;

private:
    friend struct LearningExchangeTestAccess;

    std::atomic<bool> startRequested { false };  // message thread sets, audio thread takes
    std::atomic<bool> cancelRequested { false }; // message thread sets, audio thread takes
    std::atomic<bool> resultReady { false };     // audio thread sets, timer takes
    std::atomic<float> resultDb { Levels::defaultTargetDb };
    std::atomic<bool> learning { false };
    std::atomic<float> progress { 0.0f };
    std::atomic<int> completionCount { 0 };
    std::atomic<float> lastSetTargetDb { Levels::defaultTargetDb };
};
