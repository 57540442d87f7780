/*
 * Reads GainsteerEditor's private state for the tests and swaps its file dialogs and file-manager
 * reveal for recording hooks. interceptChoosers stores each launch's title, initial file,
 * patterns, flags and finish callback in a vector the caller owns. A test then calls finish to
 * close that dialog with a chosen file. NoHelper points the helper launcher at a program that does
 * not exist for its lifetime and resets the setting in its destructor.
 */
#pragma once

#include "FakeHelper.h"
#include "ScopedTestFixtures.h"

#include "editor/GainsteerEditor.h"
#include "processor/GainsteerProcessor.h"

#include <cstdlib>
#include <unistd.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>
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
    // i is not checked against sliderRelays' size, so callers must pass a valid index.
    static float sliderRelayValue (const GainsteerEditor& e, size_t i) { return e.sliderRelays[i]->getValue(); }
    static bool chooserOpen (const GainsteerEditor& e) { return e.chooserOpen; }
    static FileRenderJob* renderJob (const GainsteerEditor& e) { return e.renderJob.get(); }
    // The job held before is destroyed when the new one takes its place.
    static void setRenderJob (GainsteerEditor& e, std::unique_ptr<FileRenderJob> job) { e.renderJob = std::move (job); }
    static bool hasPlayChooser (const GainsteerEditor& e) { return e.playChooser != nullptr; }
    static bool hasExportChooser (const GainsteerEditor& e) { return e.exportChooser != nullptr; }

    struct Launch
    {
        juce::String title;
        juce::File initialFile;
        juce::String patterns;
        int flags = 0;
        std::function<void (const juce::File&)> finish; // the dialog closes with this result
    };

    // Records the file dialogs instead of showing them.
    static void interceptChoosers (GainsteerEditor& e, std::vector<Launch>& launches)
    {
        // The lambda keeps a reference to launches, so the vector must outlive every call of the
        // hook.
        e.chooserLauncherForTesting = [&launches] (const GainsteerEditor::ChooserLaunch& l,
                                                   std::function<void (const juce::File&)> finish) {
            launches.push_back ({ l.title, l.initialFile, l.patterns, l.flags, std::move (finish) });
        };
    }

    static void interceptReveal (GainsteerEditor& e, std::vector<juce::File>& revealed)
    {
        // The lambda keeps a reference to revealed, so the vector must outlive the editor's use of
        // the hook.
        e.revealerForTesting = [&revealed] (const juce::File& f) { revealed.push_back (f); };
    }
};

// Points the layer at a helper program that does not exist: the editor shows its notice.
struct NoHelper
{
    NoHelper() { vr::webhelper::HelperLauncher::setHelperProgramForTesting (juce::File ("/nonexistent/GainsteerWebHelper")); }
    ~NoHelper() { vr::webhelper::HelperLauncher::setHelperProgramForTesting ({}); }
};
