#include "webview/HelperProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using vr::webhelper::protocol::toJson;

// Numbers reach the page exactly as the framework's JSON writer has them, the first time and when
// the same value comes again, also after many others have pushed it out of the kept texts.
TEST (HelperProtocol, NumbersAreWrittenAsTheFrameworksWriterWritesThem)
{
    const juce::var values[] = {
        0, 1, -7, std::numeric_limits<int>::min(), (juce::int64) 1 << 40, (juce::int64) -5000000000,
        true, false,
        0.0, -0.0, 1.0, -18.0, 0.5, (double) 0.1f, 1.0 / 3.0, -120.0, 1.0e-6, 2.5e7, 123456.789, 1.0e300,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
    };

    for (int pass = 0; pass < 2; ++pass)
        for (const auto& value : values)
            EXPECT_EQ (toJson (value), juce::JSON::toString (value, true)) << "pass " << pass;

    for (int pass = 0; pass < 2; ++pass)
    {
        for (int k = 0; k < 40; ++k)
        {
            const juce::var value (std::ldexp (1.0 + k, -k) - 0.25 * k);
            EXPECT_EQ (toJson (value), juce::JSON::toString (value, true)) << "pass " << pass << ", value " << k;
        }
    }

    // Inside an object, as events carry them.
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("a", 0.0);
    object->setProperty ("b", -0.0);
    object->setProperty ("c", 3);
    object->setProperty ("d", false);
    EXPECT_EQ (toJson (juce::var (object.get())), "{\"a\":0.0,\"b\":-0.0,\"c\":3,\"d\":false}");
}
