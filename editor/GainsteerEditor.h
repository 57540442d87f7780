/*
 * Declares the plugin's editor window, which hosts a web page through the vrweb browser component
 * or else shows a label with a download link. The web view's options are built in stages for
 * session, player and export functions, each stage taking the options by value and returning them
 * extended. Parameters reach the page through relays paired with attachments. Meter data is built
 * from a vector of MeterRecord kept as a member. File drops and two file dialogs feed playing and
 * exporting, and a running export is held by a render job. Test seams can replace the dialogs and
 * the file manager.
 */
#pragma once

#include "export/FileRenderJob.h"
#include "processor/dsp/MeterRecord.h"
#include "webview/compat/WebCompat.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Only a reference to the processor is held, so a forward declaration is enough here.
class GainsteerProcessor;

// The editor window: a thin native shell around the embedded web page, or a notice when the web
// runtime is missing.
class GainsteerEditor : public juce::AudioProcessorEditor,
                        public juce::FileDragAndDropTarget,
                        public juce::Timer
{
public:
    explicit GainsteerEditor (GainsteerProcessor& processor);
    ~GainsteerEditor() override;

    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;

    bool isStandalone() const;
    juce::var getUiState() const;
    std::optional<vrweb::WebBrowserComponent::Resource> serveResource (const juce::String& path) const;

    juce::var makeRenderStatus() const;
    juce::var makePlayerStatus() const;

    // The page's names for a FilePlayer::OpenStatus and a FileRenderer::Error code.
    static juce::String openErrorName (FilePlayer::OpenStatus status);
    static juce::String renderErrorName (FileRenderer::Error code);

private:
    friend struct GainsteerEditorTestAccess;

    // What a file dialog is launched with.
    struct ChooserLaunch
    {
        juce::String title;
        juce::File initialFile;
        juce::String patterns;
        int flags = 0;
    };

    using ChooserResultCallback = std::function<void (const juce::File& result)>;

    // Each stage takes the options by value and returns them, so stages can be chained by passing
    // one stage's result into the next.
    vrweb::WebBrowserComponent::Options makeWebViewOptions();
    vrweb::WebBrowserComponent::Options withSessionFunctions (vrweb::WebBrowserComponent::Options options);
    vrweb::WebBrowserComponent::Options withPlayerFunctions (vrweb::WebBrowserComponent::Options options);
    vrweb::WebBrowserComponent::Options withExportFunctions (vrweb::WebBrowserComponent::Options options);
    void showWebLayerNotice();
    void webLayerMissing();
    juce::var makeStatus() const;
    void emitMeter();
    juce::var makeMeter (int count) const;
    void makeParameterRelays();
    void attachParameterRelays();
    void discardMeterRecords();

    juce::var openFile();
    juce::var exportFile();
    void chooseFileToPlay();
    void onFileToPlayChosen (const juce::File& result);
    void chooseExportDestination();
    void onExportDestinationChosen (const juce::File& source, const juce::File& result);
    void openFileToPlay (const juce::File& file);
    void emitFileDrag (bool visible);
    void launchChooser (juce::FileChooser& chooser, const ChooserLaunch& launch, ChooserResultCallback onResult);
    void reveal (const juce::File& file);

    // Held by reference: as JUCE requires of every AudioProcessorEditor, the editor must be
    // deleted before its processor.
    GainsteerProcessor& processor;
    // Members are destroyed in reverse order of declaration, so these relays, declared before
    // webView, outlive it.
    std::vector<std::unique_ptr<vrweb::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<vrweb::WebToggleButtonRelay>> toggleRelays;
    std::vector<std::unique_ptr<vrweb::WebComboBoxRelay>> comboBoxRelays;
    std::unique_ptr<juce::Label> fallbackLabel;
    std::unique_ptr<juce::HyperlinkButton> downloadLink;
    std::unique_ptr<vrweb::WebBrowserComponent> webView;
    // Declared after webView, the attachments are destroyed before it and before the relays;
    // moving these declarations changes that order.
    std::vector<std::unique_ptr<vrweb::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<vrweb::WebToggleButtonParameterAttachment>> toggleAttachments;
    std::vector<std::unique_ptr<vrweb::WebComboBoxParameterAttachment>> comboBoxAttachments;
    // Kept as a member so its capacity can be reused across calls instead of being allocated each
    // time.
    std::vector<MeterRecord> meterScratch;
    bool pageReady = false;
    juce::String lastOpenError;
    int openAttempts = 0; // tells the page a new failure from the same one reported again
    // JUCE's asynchronous FileChooser must stay alive while its dialog is open, so each dialog's
    // chooser is owned here rather than held locally.
    std::unique_ptr<juce::FileChooser> playChooser;
    std::unique_ptr<juce::FileChooser> exportChooser;
    std::unique_ptr<FileRenderJob> renderJob; // destroying it stops a running export
    bool chooserOpen = false;
    juce::File browseFolder;

    // Seams for tests, empty in the program: they stand in for the file dialogs and the file manager.
    std::function<void (const ChooserLaunch&, ChooserResultCallback)> chooserLauncherForTesting;
    std::function<void (const juce::File&)> revealerForTesting;

    // Deletes copying and adds JUCE's leak detector for this class.
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainsteerEditor)
};
