#include "webview/EventRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Events = std::vector<std::pair<std::string, std::string>>;

Events take (std::string& buffer)
{
    Events events;
    vr::webcompat::takeEventRecords (buffer, [&events] (std::string_view id, std::string_view payload) {
        // The extension hands both texts on as C strings: each must end with its zero byte.
        EXPECT_EQ (id.data()[id.size()], '\0');
        EXPECT_EQ (payload.data()[payload.size()], '\0');
        events.emplace_back (id, payload);
    });
    return events;
}

std::string records (const Events& events)
{
    std::string out;

    for (const auto& [id, payload] : events)
        vr::webcompat::appendEventRecord (out, id, payload);

    return out;
}
} // namespace

TEST (EventRecords, WholeEventsComeOutInOrderAndAPartStaysForTheNextRead)
{
    const Events sent { { "status", R"({"ls":0,"pl":{"f":"a\nb"}})" }, { "meter", "{}" }, { "__juce__complete", "null" } };
    const auto bytes = records (sent);

    // Every split of the stream into two reads gives the same events.
    for (size_t split = 0; split <= bytes.size(); ++split)
    {
        std::string buffer = bytes.substr (0, split);
        auto events = take (buffer);
        buffer += bytes.substr (split);
        const auto rest = take (buffer);
        events.insert (events.end(), rest.begin(), rest.end());

        EXPECT_EQ (events, sent) << "split at " << split;
        EXPECT_TRUE (buffer.empty());
    }
}

TEST (EventRecords, AReaderThatStartsInsideAPayloadSkipsToTheNextWholeEvent)
{
    // What a new web process reads when the one before it died halfway through an event.
    std::string buffer = std::string (R"(,"lp":0.5})") + "\n" + records ({ { "meter", R"({"i":-120.0})" }, { "status", "{}" } });

    EXPECT_EQ (take (buffer), (Events { { "meter", R"({"i":-120.0})" }, { "status", "{}" } }));
    EXPECT_TRUE (buffer.empty());
}
