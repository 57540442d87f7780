#include "webview/EventRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Events = std::vector<std::tuple<std::string, std::string, std::uint64_t>>;

Events take (std::string& buffer)
{
    Events events;
    vr::webhelper::takeEventRecords (buffer, [&events] (std::string_view id, std::string_view payload,
                                                        std::uint64_t serial) {
        // The extension hands both texts on as C strings: each must end with its zero byte.
        EXPECT_EQ (id.data()[id.size()], '\0');
        EXPECT_EQ (payload.data()[payload.size()], '\0');
        events.emplace_back (id, payload, serial);
    });
    return events;
}

std::string records (const Events& events)
{
    std::string out;

    for (const auto& [id, payload, serial] : events)
        vr::webhelper::appendEventRecord (out, id, payload, serial);

    return out;
}
} // namespace

TEST (EventRecords, WholeEventsComeOutInOrderAndAPartStaysForTheNextRead)
{
    const Events sent { { "status", R"({"ls":0,"pl":{"f":"a\nb"}})", 1 },
                        { "meter", "{}", 2 },
                        { "__juce__complete", "null", 18446744073709551615u },
                        { "forget", "", 0 } };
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

TEST (EventRecords, AReaderThatStartsInsideARecordSkipsToTheNextWholeOne)
{
    const Events whole { { "meter", R"({"i":-120.0})", 7 }, { "status", "{}", 8 } };

    // What a new web process reads when the one before it died halfway through an event, and what
    // the editor reads when a web process died halfway through a request: the rest of a payload,
    // the rest of a serial, an id and payload without their serial.
    for (const auto& piece : { std::string (R"(,"lp":0.5})") + '\0' + "12", std::string ("34"),
                                     std::string ("skip") + '\0' + "sta", std::string ("meter") + '\0' + "{}" + '\0' })
    {
        std::string buffer = piece + "\n" + records (whole);
        EXPECT_EQ (take (buffer), whole);
        EXPECT_TRUE (buffer.empty());
    }
}
