#include "HelperProtocol.h"

namespace vr::webcompat::protocol
{
namespace
{
juce::DynamicObject::Ptr makeMessage (const char* type)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("type", type);
    return object;
}

// JUCE's writer escapes line breaks and every non-ASCII character, so a message is always one line.
juce::String toLine (const juce::DynamicObject::Ptr& object)
{
    return juce::JSON::toString (juce::var (object.get()), true) + "\n";
}

juce::String stringLiteral (const juce::String& text)
{
    return juce::JSON::toString (juce::var (text), true);
}
} // namespace

juce::String init (const juce::String& userScript, const juce::String& allowedOrigin,
                   const juce::String& dataFolder, bool probeOnly)
{
    auto object = makeMessage ("init");
    object->setProperty ("userScript", userScript);
    object->setProperty ("allowedOrigin", allowedOrigin);
    object->setProperty ("dataFolder", dataFolder);
    object->setProperty ("probe", probeOnly);
    return toLine (object);
}

juce::String goToURL (const juce::String& url)
{
    auto object = makeMessage ("goToURL");
    object->setProperty ("url", url);
    return toLine (object);
}

juce::String emit (const juce::String& eventId, const juce::String& payloadJson)
{
    auto object = makeMessage ("emit");
    object->setProperty ("eventId", eventId);
    object->setProperty ("payload", payloadJson);
    return toLine (object);
}

juce::String resource (juce::int64 requestId, const juce::String& mimeType, const void* data, size_t size)
{
    auto object = makeMessage ("resource");
    object->setProperty ("requestId", requestId);
    object->setProperty ("mimeType", mimeType);
    object->setProperty ("data", juce::Base64::toBase64 (data, size));
    return toLine (object);
}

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

juce::String resourceRequest (juce::int64 requestId, const juce::String& path)
{
    auto object = makeMessage ("resource");
    object->setProperty ("requestId", requestId);
    object->setProperty ("path", path);
    return toLine (object);
}

juce::String probe (bool ok, const juce::String& error)
{
    auto object = makeMessage ("probe");
    object->setProperty ("ok", ok);

    if (! ok)
        object->setProperty ("error", error);

    return toLine (object);
}

juce::String loadFailed (const juce::String& url, const juce::String& error)
{
    auto object = makeMessage ("loadFailed");
    object->setProperty ("url", url);
    object->setProperty ("error", error);
    return toLine (object);
}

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

juce::String emitScript (const juce::String& eventId, const juce::String& payloadJson)
{
    return "window.__JUCE__.backend.emitByBackend(" + stringLiteral (eventId) + ", "
           + stringLiteral (payloadJson) + ");";
}
} // namespace vr::webcompat::protocol
