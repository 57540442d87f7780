#pragma once

namespace vr::webcompat
{
class WebBrowserComponent;

// Told when a web view built from options that name it comes and goes (the relays use it to
// find the view they send their events to).
class WebViewLifetimeListener
{
public:
    virtual ~WebViewLifetimeListener() = default;
    virtual void webViewConstructed (WebBrowserComponent*) = 0;
    virtual void webViewDestructed (WebBrowserComponent*) = 0;
};
} // namespace vr::webcompat
