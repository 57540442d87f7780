/*
 * Builds and reads the newline-ended JSON lines of the helper protocol. Each builder starts from
 * makeMessage, which sets "type", adds its own members and ends in toLine, which serialises
 * through toJson and appends the newline that frames the line. toJson walks a var recursively:
 * strings get only the escapes JSON needs, arrays and objects recurse, booleans and numbers go
 * through a per-thread cache of formatted doubles, and anything else becomes null. parse and
 * typeOf read lines back, and emitScript turns an event into page script.
 */
#include "HelperProtocol.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

namespace vr::webhelper::protocol
{
namespace
{
// The type is set first, so it is the first member written for every message.
juce::DynamicObject::Ptr makeMessage (const char* type)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("type", type);
    return object;
}

// The appended newline is what separates one message from the next; the JSON itself never holds a
// raw line break, since writeString escapes \n and \r.
juce::String toLine (const juce::DynamicObject::Ptr& object)
{
    return toJson (juce::var (object.get())) + "\n";
}

// Byte by byte: every byte of a multi-byte UTF-8 sequence is above 0x7f and passes unchanged.
void writeString (std::string& out, const juce::String& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back ('"');

    for (const auto c : text.toStdString())
    {
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if ((unsigned char) c < 0x20)
                {
                    out += "\\u00";
                    out.push_back (hex[(c >> 4) & 0xf]);
                    out.push_back (hex[c & 0xf]);
                }
                else
                {
                    out.push_back (c);
                }
        }
    }

    out.push_back ('"');
}

// As the framework's writer has them. It formats a double through a string stream, the costliest
// step of an event, while the same few values go out thirty times a second when nothing moves:
// the texts of the last doubles are kept, told apart by their bits (0.0 and -0.0 differ).
void writeNumber (std::string& out, const juce::var& value)
{
    if (value.isBool())
    {
        out += static_cast<bool> (value) ? "true" : "false";
        return;
    }

    if (! value.isDouble())
    {
        char digits[24];
        // Ints and int64s: an int64 with its sign needs at most 20 characters, so 24 always
        // suffices.
        const auto end = std::to_chars (std::begin (digits), std::end (digits), static_cast<juce::int64> (value)).ptr;
        out.append (digits, end);
        return;
    }

    struct Formatted
    {
        double number = 0.0;
        std::string text;
    };

    // Sixteen slots shared by every call on the same thread, so no lock is needed; next wraps
    // round them, so the seventeenth distinct value overwrites the first slot.
    thread_local std::array<Formatted, 16> recent;
    thread_local size_t next = 0;
    const auto number = static_cast<double> (value);

    for (const auto& formatted : recent)
    {
        // The empty-text test keeps unused slots, whose number is 0.0, from matching a real 0.0
        // and writing nothing. Comparing bits rather than with == also lets a NaN match a cached
        // NaN with the same bits.
        if (! formatted.text.empty() && std::memcmp (&formatted.number, &number, sizeof (number)) == 0)
        {
            out += formatted.text;
            return;
        }
    }

    auto& slot = recent[next++ % recent.size()];
    slot.number = number;
    // Only a miss pays for the framework's formatter.
    slot.text = juce::JSON::toString (value, true).toStdString();
    out += slot.text;
}

// A string is tested before arrays and objects; a bool is routed to writeNumber, which prints true
// or false; a void or any other kind of var is written as null.
void write (std::string& out, const juce::var& value)
{
    if (value.isString())
    {
        writeString (out, value.toString());
    }
    else if (const auto* array = value.getArray())
    {
        out.push_back ('[');

        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out.push_back (',');

            write (out, array->getReference (i));
        }

        out.push_back (']');
    }
    else if (auto* object = value.getDynamicObject())
    {
        out.push_back ('{');
        bool first = true;

        // Property names are escaped like string values, so a name holding a quote still gives
        // valid JSON.
        for (const auto& property : object->getProperties())
        {
            if (! std::exchange (first, false))
                out.push_back (',');

            writeString (out, property.name.toString());
            out.push_back (':');
            write (out, property.value);
        }

        out.push_back ('}');
    }
    else if (value.isBool() || value.isInt() || value.isInt64() || value.isDouble())
    {
        writeNumber (out, value);
    }
    else
    {
        out += "null";
    }
}
// Escapes every non-ASCII character as well, so the literal is safe anywhere in a script.
juce::String stringLiteral (const juce::String& text)
{
    return juce::JSON::toString (juce::var (text), true);
}
} // namespace

// out holds UTF-8 bytes, since writeString passed multi-byte sequences through whole, so it is
// decoded as UTF-8.
juce::String toJson (const juce::var& value)
{
    std::string out;
    write (out, value);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::String init (const juce::String& userScript, const juce::String& allowedOrigin,
                   const juce::String& dataFolder)
{
    auto object = makeMessage ("init");
    object->setProperty ("userScript", userScript);
    object->setProperty ("allowedOrigin", allowedOrigin);
    object->setProperty ("dataFolder", dataFolder);
    return toLine (object);
}

juce::String goToURL (const juce::String& url)
{
    auto object = makeMessage ("goToURL");
    object->setProperty ("url", url);
    return toLine (object);
}

// Base64 lets binary data travel inside one JSON string.
juce::String resource (juce::int64 requestId, const juce::String& mimeType, const void* data, size_t size)
{
    auto object = makeMessage ("resource");
    object->setProperty ("requestId", requestId);
    object->setProperty ("mimeType", mimeType);
    object->setProperty ("data", juce::Base64::toBase64 (data, size));
    return toLine (object);
}

// Same type as resource, but without mimeType and data: their absence is what marks a resource
// that was not found.
juce::String resourceNotFound (juce::int64 requestId)
{
    auto object = makeMessage ("resource");
    object->setProperty ("requestId", requestId);
    return toLine (object);
}

juce::String quit()
{
    return toLine (makeMessage ("quit"));
}

juce::String shown (bool isShown)
{
    auto object = makeMessage ("shown");
    object->setProperty ("shown", isShown);
    return toLine (object);
}

juce::String ready (juce::int64 windowId)
{
    auto object = makeMessage ("ready");
    object->setProperty ("windowId", windowId);
    return toLine (object);
}

juce::String message (const juce::String& text)
{
    auto object = makeMessage ("message");
    object->setProperty ("text", text);
    return toLine (object);
}

// Shares the "resource" type with the answers going the other way; the direction of the line tells
// them apart.
juce::String resourceRequest (juce::int64 requestId, const juce::String& path)
{
    auto object = makeMessage ("resource");
    object->setProperty ("requestId", requestId);
    object->setProperty ("path", path);
    return toLine (object);
}

juce::String key (bool pressed, int keycode, int state, juce::int64 time)
{
    auto object = makeMessage ("key");
    object->setProperty ("pressed", pressed);
    object->setProperty ("keycode", keycode);
    object->setProperty ("state", state);
    object->setProperty ("time", time);
    return toLine (object);
}

// A parse failure, a non-object such as a bare number, and an object whose type is missing or not
// a string all give a void var, and typeOf of that var is empty text, which matches no type the
// editor handles.
juce::var parse (const juce::String& line)
{
    juce::var parsed;

    if (juce::JSON::parse (line, parsed).failed() || ! parsed.isObject())
        return {};

    if (! parsed.getProperty ("type", {}).isString())
        return {};

    return parsed;
}

juce::String typeOf (const juce::var& message)
{
    return message.getProperty ("type", {}).toString();
}

// payloadJson is already JSON text but goes in as a string literal, so the page receives the text
// and not the value it encodes.
juce::String emitScript (const juce::String& eventId, const juce::String& payloadJson)
{
    return "try { window.__JUCE__.backend.emitByBackend(" + stringLiteral (eventId) + ", "
           + stringLiteral (payloadJson) + "); } catch (error) { console.error(error); }\n";
}
} // namespace vr::webhelper::protocol
