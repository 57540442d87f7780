/*
 * Numbers outgoing events and keeps, for each id, the newest payload, the serial at which it first
 * went out and whether its repeats are held back. admit reads and updates that record; take sets
 * or clears the hold from the page's requests.
 */
#include "EventRepeatGate.h"

#include "EventRecords.h"

namespace vr::webhelper
{
std::optional<std::uint64_t> EventRepeatGate::admit (std::string_view eventId, std::string_view payloadJson)
{
    auto found = sent.find (eventId);

    if (found == sent.end())
        found = sent.emplace (std::string (eventId), Sent {}).first;

    auto& last = found->second;

    // An unseen id or a changed payload starts a new run. For example, "A" is sent as 1 and again
    // as 2, and a skip naming serial 2 holds it, since 1 <= 2. The next "A" then returns nothing,
    // while a "B" gets serial 3 and clears the hold.
    if (last.firstSerial == 0 || last.payload != payloadJson)
    {
        last.payload.assign (payloadJson);
        last.firstSerial = nextSerial;
        last.holdingBack = false;
    }
    else if (last.holdingBack)
    {
        return std::nullopt;
    }

    return nextSerial++;
}

void EventRepeatGate::take (std::string_view request, std::string_view eventId, std::uint64_t serial)
{
    // A new document or web process has seen nothing yet, so every id's repeats are sent again.
    if (request == repeatRequest::forget)
    {
        for (auto& [id, last] : sent)
            last.holdingBack = false;

        return;
    }

    const auto found = sent.find (eventId);

    if (found == sent.end())
        return;

    auto& last = found->second;

    // A request made before the newest payload went out is about one the page has since replaced.
    if (request == repeatRequest::skip && last.firstSerial <= serial)
        last.holdingBack = true;
    else if (request == repeatRequest::keep)
        last.holdingBack = false;
}
} // namespace vr::webhelper
