#pragma once

#include <juce_core/juce_core.h>

namespace vr::webhelper
{
// The editor's end of the line channel to the web helper. The real one is HelperProcess; tests
// put a fake in its place through HelperLauncher.
class HelperLink
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void helperLineReceived (const juce::String& line) = 0;
        // End of file: the helper exited or crashed. Nothing more arrives.
        virtual void helperClosed() = 0;
    };

    virtual ~HelperLink() = default;

    // Starts delivering received lines on the message thread.
    virtual void start (Listener& listener) = 0;

    // Never blocks: what the socket does not take at once is queued.
    virtual void send (const juce::String& line) = 0;

    // An event for the page, as the payload's one-line JSON. Never blocks; events keep their order.
    virtual void sendEvent (const juce::String& eventId, const juce::String& payloadJson) = 0;
};
} // namespace vr::webhelper
