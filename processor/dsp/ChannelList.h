#pragma once

#include <cstddef>

// The channels of one bus for one call.
struct ChannelList
{
    float* const* channels = nullptr;
    std::size_t count = 0;
};
