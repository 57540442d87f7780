#pragma once

namespace vr::webcompat
{
// Something that adds its own settings to a set of options (the relays add their listeners).
template <typename OptionsType>
class OptionsBuilder
{
public:
    virtual ~OptionsBuilder() = default;
    virtual OptionsType buildOptions (const OptionsType& initialOptions) = 0;
};
} // namespace vr::webcompat
