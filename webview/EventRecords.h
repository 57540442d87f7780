#pragma once

#include <string>
#include <string_view>

// The page's events as they travel on the event socket, from the editor to the helper or the web
// process's extension: the id and the payload (one-line JSON), each ended by a zero byte, which
// neither can hold. Plain C++, for the extension too.
namespace vr::webcompat
{
inline void appendEventRecord (std::string& out, std::string_view eventId, std::string_view payloadJson)
{
    out.append (eventId);
    out.push_back ('\0');
    out.append (payloadJson);
    out.push_back ('\0');
}

// Hands each whole event in the buffer to the visitor, in order, as two zero-ended texts, and
// drops it; the start of an event not yet complete stays.
template <typename Visitor>
void takeEventRecords (std::string& buffer, Visitor&& visit)
{
    size_t start = 0;

    for (;;)
    {
        const auto idEnd = buffer.find ('\0', start);
        const auto payloadEnd = idEnd == std::string::npos ? idEnd : buffer.find ('\0', idEnd + 1);

        if (payloadEnd == std::string::npos)
            break;

        visit (std::string_view (buffer.data() + start, idEnd - start),
               std::string_view (buffer.data() + idEnd + 1, payloadEnd - idEnd - 1));
        start = payloadEnd + 1;
    }

    buffer.erase (0, start);
}
} // namespace vr::webcompat
