#pragma once

#include "FakeHelper.h"

#include "editor/GainsteerEditor.h"
#include "processor/GainsteerProcessor.h"

#include <cstdlib>
#include <memory>

// Reaches into the editor the way its own member functions do.
struct GainsteerEditorTestAccess
{
    static bool hasWebView (const GainsteerEditor& e) { return e.webView != nullptr; }
    static bool pageReady (const GainsteerEditor& e) { return e.pageReady; }
    static const juce::String& lastOpenError (const GainsteerEditor& e) { return e.lastOpenError; }
    static const juce::File& browseFolder (const GainsteerEditor& e) { return e.browseFolder; }
    static juce::Label* fallbackLabel (const GainsteerEditor& e) { return e.fallbackLabel.get(); }
    static juce::HyperlinkButton* downloadLink (const GainsteerEditor& e) { return e.downloadLink.get(); }
    static size_t meterScratchSize (const GainsteerEditor& e) { return e.meterScratch.size(); }
    static vrweb::WebBrowserComponent* webView (const GainsteerEditor& e) { return e.webView.get(); }
    static float sliderRelayValue (const GainsteerEditor& e, size_t i) { return e.sliderRelays[i]->getValue(); }
};

// Sets an environment variable for one scope, then puts the old value back.
struct ScopedEnvironment
{
    ScopedEnvironment (const char* nameIn, const char* value) : name (nameIn)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        if (value != nullptr)
            ::setenv (name, value, 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (previous.has_value())
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

    const char* name;
    std::optional<std::string> previous;
};

// A folder of its own for one test, removed afterwards.
struct TemporaryFolder
{
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("gainsteer-test", "");
};

// Points the layer at a helper program that does not exist: the editor shows its notice.
struct NoHelper
{
    NoHelper() { vr::webcompat::HelperLauncher::setHelperProgramForTesting (juce::File ("/nonexistent/GainsteerWebHelper")); }
    ~NoHelper() { vr::webcompat::HelperLauncher::setHelperProgramForTesting ({}); }
};
