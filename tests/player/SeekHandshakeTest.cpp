#include "processor/SeekHandshake.h"

#include <gtest/gtest.h>

// One request through the three threads' steps, in the order the player takes them.
TEST (SeekHandshake, ARequestIsCarriedOutOnlyAsItsLatestTargetAndOnce)
{
    SeekHandshake seeks;
    EXPECT_FALSE (seeks.outstanding().has_value());

    // Two requests before the audio thread looks: only the latest counts, with its own target.
    seeks.request (1.0);
    seeks.request (2.5);
    const auto request = seeks.outstanding();
    ASSERT_TRUE (request.has_value());
    EXPECT_EQ (*request, seeks.latest());
    EXPECT_EQ (seeks.target(), 2.5);
    EXPECT_FALSE (seeks.isAcknowledged (*request));

    EXPECT_EQ (seeks.acknowledgeLatest(), *request);
    EXPECT_TRUE (seeks.isAcknowledged (*request));
    EXPECT_FALSE (seeks.isCarriedOut (*request));

    seeks.carriedOut (*request, seeks.target());
    EXPECT_TRUE (seeks.isCarriedOut (*request));
    EXPECT_EQ (seeks.baseSeconds(), 2.5);
    EXPECT_FALSE (seeks.outstanding().has_value());

    // A request made while the callback is stopped needs no callback to be acknowledged.
    seeks.requestAcknowledged (0.75);
    ASSERT_TRUE (seeks.outstanding().has_value());
    EXPECT_TRUE (seeks.isAcknowledged (*seeks.outstanding()));
    EXPECT_FALSE (seeks.isCarriedOut (*seeks.outstanding()));
    EXPECT_EQ (seeks.target(), 0.75);
    EXPECT_EQ (seeks.baseSeconds(), 2.5);
}
