#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

// The page's events as they travel on the event socket, from the editor to the helper or the web
// process's extension: the id, a zero byte, the payload (one-line JSON), a zero byte, the event's
// serial number in decimal and a newline; neither text can hold a zero byte or a newline. The
// page's requests about repeats travel back on the same socket in the same form. Plain C++, for
// the extension too.
namespace vr::webhelper
{
// What the page asks of the editor, as the id of a record that goes back: "skip" names an event id
// as its payload and, as its serial, the last event of that id the page was given, after which
// that payload's repeats need not be sent; "keep" has them sent again; "forget" (empty payload, a
// new document or web process) has every id's sent again.
namespace repeatRequest
{
constexpr std::string_view skip = "skip", keep = "keep", forget = "forget";
}

inline void appendEventRecord (std::string& out, std::string_view eventId, std::string_view payloadJson,
                               std::uint64_t serial)
{
    out.append (eventId);
    out.push_back ('\0');
    out.append (payloadJson);
    out.push_back ('\0');
    char digits[24];
    const auto written = std::to_chars (std::begin (digits), std::end (digits), serial);
    out.append (digits, written.ptr);
    out.push_back ('\n');
}

// The whole of [first, last) as a serial; false for nothing, or for anything else than digits.
inline bool readSerial (const char* first, const char* last, std::uint64_t& serial)
{
    const auto [end, error] = std::from_chars (first, last, serial);
    return error == std::errc() && end == last;
}

// Hands each whole event in the buffer to the visitor, in order, as two texts that each end with
// a zero byte in the buffer and the serial, and drops it; the start of an event not yet complete
// stays. A reader that starts in the middle of an event (a new web process taking over from one
// that died) finds the newline that ends it: a piece without both zero bytes and a serial is
// dropped, so the ids and payloads after it stay in step.
template <typename Visitor>
void takeEventRecords (std::string& buffer, Visitor&& visit)
{
    size_t start = 0;

    for (auto end = buffer.find ('\n'); end != std::string::npos; end = buffer.find ('\n', start))
    {
        buffer[end] = '\0';
        const auto idEnd = buffer.find ('\0', start);
        const auto payloadEnd = idEnd < end ? buffer.find ('\0', idEnd + 1) : std::string::npos;
        std::uint64_t serial = 0;

        if (payloadEnd < end && readSerial (buffer.data() + payloadEnd + 1, buffer.data() + end, serial))
            visit (std::string_view (buffer.data() + start, idEnd - start),
                   std::string_view (buffer.data() + idEnd + 1, payloadEnd - idEnd - 1), serial);

        start = end + 1;
    }

    buffer.erase (0, start);
}
} // namespace vr::webhelper
