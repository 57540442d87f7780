#pragma once

#include <string>
#include <string_view>

// The page's events as they travel on the event socket, from the editor to the helper or the web
// process's extension: the id, a zero byte, the payload (one-line JSON) and a newline; neither
// text can hold a zero byte or a newline. Plain C++, for the extension too.
namespace vr::webcompat
{
inline void appendEventRecord (std::string& out, std::string_view eventId, std::string_view payloadJson)
{
    out.append (eventId);
    out.push_back ('\0');
    out.append (payloadJson);
    out.push_back ('\n');
}

// Hands each whole event in the buffer to the visitor, in order, as two texts that each end with
// a zero byte in the buffer, and drops it; the start of an event not yet complete stays. A reader
// that starts in the middle of an event (a new web process taking over from one that died) finds
// the newline that ends it: a piece without its zero byte is dropped, so the ids and payloads
// after it stay in step.
template <typename Visitor>
void takeEventRecords (std::string& buffer, Visitor&& visit)
{
    size_t start = 0;

    for (auto end = buffer.find ('\n'); end != std::string::npos; end = buffer.find ('\n', start))
    {
        buffer[end] = '\0';
        const auto idEnd = buffer.find ('\0', start);

        if (idEnd < end)
            visit (std::string_view (buffer.data() + start, idEnd - start),
                   std::string_view (buffer.data() + idEnd + 1, end - idEnd - 1));

        start = end + 1;
    }

    buffer.erase (0, start);
}
} // namespace vr::webcompat
