#pragma once

#include <juce_core/juce_core.h>

// The lines the editor and GainsteerWebHelper exchange: one JSON object per line, both ways,
// with a "type" member. Shared by both programs so that neither can drift from the other.
namespace vr::webhelper::protocol
{
// To the helper.
juce::String init (const juce::String& userScript, const juce::String& allowedOrigin,
                   const juce::String& dataFolder);
juce::String goToURL (const juce::String& url);
juce::String resource (juce::int64 requestId, const juce::String& mimeType, const void* data, size_t size);
juce::String resourceNotFound (juce::int64 requestId);
juce::String quit();
// Whether the editor's window is on screen: while it is not, the page is not drawn.
juce::String shown (bool isShown);

// From the helper.
juce::String ready (juce::int64 windowId);
juce::String message (const juce::String& text);
juce::String resourceRequest (juce::int64 requestId, const juce::String& path);
// A key the page left alone, for the host: its X key code, modifier state and time.
juce::String key (bool pressed, int keycode, int state, juce::int64 time);

// JSON on one line with text other than quotes, backslashes and control characters left as UTF-8:
// the framework's writer escapes the rest as UTF-16 units, which its own reader cannot join back
// into characters beyond the Basic Multilingual Plane.
juce::String toJson (const juce::var& value);

// A received line as an object; anything that is not a JSON object with a "type" gives a void var.
juce::var parse (const juce::String& line);
juce::String typeOf (const juce::var& message);

// The script that hands an event to the page: both arguments written as JSON string literals,
// so that no quote, backslash or line break in them can break out of the call. Scripts of several
// events may be joined into one; a listener that throws stops only its own event.
juce::String emitScript (const juce::String& eventId, const juce::String& payloadJson);
} // namespace vr::webhelper::protocol
