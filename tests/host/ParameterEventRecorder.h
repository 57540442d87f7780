/*
 * All three gesture and value callbacks funnel into add, which drops events for any other
 * parameter index and appends the rest under the mutex; readers take a copy under the same lock.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <vector>

// Records what a host is told about one parameter. The hosted plug-in reports from its own
// message thread, so the record is guarded.
class ParameterEventRecorder : public juce::AudioProcessorListener
{
public:
    enum class Kind { begin, value, end };

    struct Event
    {
        Kind kind;
        float value;
    };

    explicit ParameterEventRecorder (int watchedIndex) : watched (watchedIndex) {}

    std::vector<Event> events() const
    {
        const std::scoped_lock lock (mutex);
        return recorded;
    }

    // Counts over one copied snapshot, so events added meanwhile are not seen.
    int count (Kind kind) const
    {
        int n = 0;

        for (const auto& e : events())
            n += e.kind == kind ? 1 : 0;

        return n;
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // Stores the normalised value the listener is given; begin and end events store 0 in its
        // place.
        add (index, Kind::value, value);
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        add (index, Kind::begin, 0.0f);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        add (index, Kind::end, 0.0f);
    }

    // Changes to the processor as a whole are not recorded.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

private:
    void add (int index, Kind kind, float value)
    {
        if (index != watched)
            return;

        const std::scoped_lock lock (mutex);
        recorded.push_back ({ kind, value });
    }

    const int watched;
    mutable std::mutex mutex;
    std::vector<Event> recorded;
};
