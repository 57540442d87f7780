#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vr::webhelper
{
// The one place that decides which of the page's events still need sending: it numbers the
// events the editor sends and holds back the repeats the page has said it does not need, so that a
// steady event wakes no other process. The web process's extension only delivers events and passes
// the page's word on, naming the last event of that id the page was given. A request counts only if
// the page had taken the payload that is still the newest: when "A", "B", "A" have gone out and a
// request made after the first "A" arrives, the page has yet to see "B" and needs the repeats of
// the second "A". Plain C++.
class EventRepeatGate
{
public:
    // The serial to send the event with, or nothing when it is a repeat to hold back.
    std::optional<std::uint64_t> admit (std::string_view eventId, std::string_view payloadJson);

    // A request from the page's end, as it comes back on the event socket; others are ignored.
    void take (std::string_view request, std::string_view eventId, std::uint64_t serial);

private:
    struct Sent
    {
        std::string payload;
        std::uint64_t firstSerial = 0; // of the first event with this payload since another; 0 before any
        bool holdingBack = false;
    };

    std::map<std::string, Sent, std::less<>> sent;
    std::uint64_t nextSerial = 1;
};
} // namespace vr::webhelper
