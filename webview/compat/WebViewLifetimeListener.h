#pragma once

namespace vr::webcompat
{
class WebBrowserComponent;

// Told when a web view built from options that name it comes and goes (the relays use it to
// find the view they send their events to), and when it is back on screen after events to it were
// dropped.
class WebViewLifetimeListener
{
public:
    virtual ~WebViewLifetimeListener() = default;
    virtual void webViewConstructed (WebBrowserComponent*) = 0;
    virtual void webViewDestructed (WebBrowserComponent*) = 0;
    virtual void webViewBackOnScreen (WebBrowserComponent*) {}
};
} // namespace vr::webcompat
