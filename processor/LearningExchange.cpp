/*
 * Carries learn requests from the message thread to the audio thread, and the measured result
 * back, each through its own atomic so no thread waits on another. Requests are flags the audio
 * thread clears as it acts on them. publish() copies the learner's state out each block; on a
 * finished measurement it stores the result, acknowledges it to the engine and raises resultReady
 * for the timer to take once.
 */
#include "LearningExchange.h"

void LearningExchange::requestStart() noexcept
{
    cancelRequested.exchange (false);
    startRequested.exchange (true);
}

void LearningExchange::requestCancel() noexcept
{
    startRequested.exchange (false);
    cancelRequested.exchange (true);
}

LearnStatus LearningExchange::getStatus() const noexcept
{
    LearnStatus status;
    status.learning = learning.load();
    status.progress = progress.load();
    status.completionCount = completionCount.load();
    status.lastSetTargetDb = lastSetTargetDb.load();
    return status;
}

void LearningExchange::takeRequests (RiderEngine& engine, double learningSeconds) noexcept
{
    if (cancelRequested.exchange (false))
        engine.cancelLearning();

    if (startRequested.exchange (false))
        engine.startLearning (learningSeconds);
}

void LearningExchange::publish (RiderEngine& engine) noexcept
{
    const auto& learner = engine.getLearner();
    const auto state = learner.getState();

    if (state == TargetLearner::done)
    {
        // The result is stored before resultReady is raised, so a timer that sees the flag reads
        // this measurement and not an older one.
        resultDb.exchange (learner.getResultDb());
        engine.acknowledgeLearning();
        resultReady.exchange (true);
    }

    learning.exchange (state == TargetLearner::measuring);
    progress.exchange (learner.getProgress());
}

std::optional<float> LearningExchange::takeResult() noexcept
{
    if (! resultReady.exchange (false))
        return std::nullopt;

    return resultDb.load();
}

void LearningExchange::recordTargetSet (float targetDb) noexcept
{
    lastSetTargetDb.exchange (targetDb);
    completionCount.fetch_add (1);
}

void LearningExchange::recordResultDropped() noexcept
{
    completionCount.fetch_add (1);
}
