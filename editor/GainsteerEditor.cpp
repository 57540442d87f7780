#include "GainsteerEditor.h"

#include "UiLanguage.h"
#include "WebResources.h"
#include "processor/GainsteerProcessor.h"

namespace
{
constexpr int timerIntervalMs = 33;

struct NoticeTexts
{
    const char* message;
    const char* link;
};

#if JUCE_WINDOWS
constexpr auto runtimePage = "https://developer.microsoft.com/microsoft-edge/webview2/";

NoticeTexts noticeTexts (const juce::String& language)
{
    if (language == "cs")
        return { "Gainsteer pot\xc5\x99" "ebuje Microsoft Edge WebView2 Runtime.\n\nNainstaluj ho a otev\xc5\x99i plugin znovu.",
                 "St\xc3\xa1hnout WebView2 Runtime" };
    if (language == "es")
        return { "Gainsteer necesita Microsoft Edge WebView2 Runtime.\n\nInst\xc3\xa1lalo y vuelve a abrir el plugin.",
                 "Descargar WebView2 Runtime" };
    return { "Gainsteer needs the Microsoft Edge WebView2 Runtime.\n\nInstall it, then reopen the plugin.",
             "Download the WebView2 Runtime" };
}
#else
constexpr auto runtimePage = "https://webkitgtk.org/";

NoticeTexts noticeTexts (const juce::String& language)
{
    if (language == "cs")
        return { "Gainsteer pot\xc5\x99" "ebuje webov\xc3\xa9 prost\xc5\x99" "ed\xc3\xad WebKitGTK.\n\n"
                 "Nainstaluj ho (bal\xc3\xad\xc4\x8d" "ek libwebkit2gtk-4.1-0) a otev\xc5\x99i plugin znovu.",
                 "O WebKitGTK" };
    if (language == "es")
        return { "Gainsteer necesita el entorno web WebKitGTK.\n\n"
                 "Inst\xc3\xa1lalo (paquete libwebkit2gtk-4.1-0) y vuelve a abrir el plugin.",
                 "Acerca de WebKitGTK" };
    return { "Gainsteer needs the WebKitGTK web runtime.\n\n"
             "Install it (Debian package libwebkit2gtk-4.1-0), then reopen the plugin.",
             "About WebKitGTK" };
}
#endif

juce::File localApplicationDataFolder()
{
#if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::windowsLocalAppData);
#else
    return vr::webcompat::localDataFolder();
#endif
}

// Scheme, host and port of a URL.
juce::String originOf (const juce::String& address)
{
    const juce::URL url (address);
    auto origin = url.getScheme() + "://" + url.getDomain();

    if (url.getPort() != 0)
        origin << ":" << url.getPort();

    return origin;
}

juce::RangedAudioParameter& parameterFor (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    auto* parameter = tree.getParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}
} // namespace

GainsteerEditor::GainsteerEditor (GainsteerProcessor& processorIn)
    : juce::AudioProcessorEditor (processorIn),
      processor (processorIn),
      browseFolder (juce::File::getSpecialLocation (juce::File::userMusicDirectory))
{
    for (const auto* id : sliderParameterIds)
        sliderRelays.push_back (std::make_unique<vrweb::WebSliderRelay> (id));

    kWeightingRelay = std::make_unique<vrweb::WebToggleButtonRelay> ("kWeighting");
    bypassRelay = std::make_unique<vrweb::WebToggleButtonRelay> ("bypass");
    modeRelay = std::make_unique<vrweb::WebComboBoxRelay> ("mode");
    limiterRelay = std::make_unique<vrweb::WebToggleButtonRelay> ("limiter");

    const auto options = makeWebViewOptions();

    if (vrweb::WebBrowserComponent::areOptionsSupported (options))
        webView = std::make_unique<vrweb::WebBrowserComponent> (options);

    auto& tree = processor.parameters;

    for (size_t i = 0; i < sliderRelays.size(); ++i)
        sliderAttachments.push_back (std::make_unique<vrweb::WebSliderParameterAttachment> (
            parameterFor (tree, sliderParameterIds[i]), *sliderRelays[i], tree.undoManager));

    kWeightingAttachment = std::make_unique<vrweb::WebToggleButtonParameterAttachment> (
        parameterFor (tree, "kWeighting"), *kWeightingRelay, tree.undoManager);
    bypassAttachment = std::make_unique<vrweb::WebToggleButtonParameterAttachment> (
        parameterFor (tree, "bypass"), *bypassRelay, tree.undoManager);
    modeAttachment = std::make_unique<vrweb::WebComboBoxParameterAttachment> (
        parameterFor (tree, "mode"), *modeRelay, tree.undoManager);
    limiterAttachment = std::make_unique<vrweb::WebToggleButtonParameterAttachment> (
        parameterFor (tree, "limiter"), *limiterRelay, tree.undoManager);

    if (webView != nullptr)
    {
        addAndMakeVisible (*webView);
        webView->goToURL (vrweb::WebBrowserComponent::getResourceProviderRoot());
    }
    else
    {
        showWebView2Fallback();
    }

    meterScratch.resize (MeterQueue::capacity);

    setResizable (true, true);

    if (auto* sizeRules = getConstrainer())
    {
        sizeRules->setFixedAspectRatio (1.6);
        sizeRules->setSizeLimits (480, 300, 1920, 1200);
    }

    setSize (960, 600);

    if (webView != nullptr)
        startTimer (timerIntervalMs);
}

GainsteerEditor::~GainsteerEditor()
{
    stopTimer();
}

vrweb::WebBrowserComponent::Options GainsteerEditor::makeWebViewOptions()
{
    using Options = vrweb::WebBrowserComponent::Options;
    using Completion = vrweb::WebBrowserComponent::NativeFunctionCompletion;
    using Arguments = juce::Array<juce::var>;

    auto options = Options {}.withNativeIntegrationEnabled();

    const auto answerNothing = [] (const Arguments&, Completion completion) { completion (juce::var()); };

    options = options
                  .withNativeFunction ("uiReady", [this] (const Arguments&, Completion completion) {
                      pageReady = true;
                      completion (juce::var());
                  })
                  .withNativeFunction ("learnTarget", [this] (const Arguments&, Completion completion) {
                      processor.startLearn();
                      completion (juce::var());
                  })
                  .withNativeFunction ("cancelLearn", [this] (const Arguments&, Completion completion) {
                      processor.cancelLearn();
                      completion (juce::var());
                  })
                  .withNativeFunction ("getUiState", [this] (const Arguments&, Completion completion) {
                      completion (getUiState());
                  })
                  .withNativeFunction ("setUiMode", [this] (const Arguments& arguments, Completion completion) {
                      if (! arguments.isEmpty())
                          processor.setUiMode (arguments[0].toString() == "advanced" ? "advanced" : "simple");

                      completion (getUiState());
                  })
                  .withNativeFunction ("selectPreset", [this] (const Arguments& arguments, Completion completion) {
                      if (! arguments.isEmpty())
                      {
                          processor.setCurrentProgram ((int) arguments[0]);
                          processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
                      }

                      completion (getUiState());
                  })
                  .withNativeFunction ("openManual", answerNothing)
                  .withNativeFunction ("openFile", answerNothing)
                  .withNativeFunction ("closeFile", answerNothing)
                  .withNativeFunction ("play", answerNothing)
                  .withNativeFunction ("pause", answerNothing)
                  .withNativeFunction ("seek", answerNothing)
                  .withNativeFunction ("setLoop", answerNothing)
                  .withNativeFunction ("exportFile", answerNothing)
                  .withNativeFunction ("cancelRender", answerNothing)
                  .withNativeFunction ("closeRender", answerNothing)
                  .withNativeFunction ("revealRenderedFile", answerNothing);

    options = options.withResourceProvider ([this] (const juce::String& path) { return serveResource (path); },
                                            originOf (vrweb::WebBrowserComponent::getResourceProviderRoot()));

    const auto userDataFolder = localApplicationDataFolder().getChildFile ("Corvane Records/Gainsteer/WebView2");
    userDataFolder.createDirectory();

    options = options.withBackend (Options::Backend::webview2)
                  .withWinWebView2Options (Options::WinWebView2 {}.withUserDataFolder (userDataFolder));

    for (auto& relay : sliderRelays)
        options = options.withOptionsFrom (*relay);

    return options.withOptionsFrom (*kWeightingRelay)
        .withOptionsFrom (*bypassRelay)
        .withOptionsFrom (*modeRelay)
        .withOptionsFrom (*limiterRelay);
}

void GainsteerEditor::resized()
{
    if (webView != nullptr)
    {
        webView->setBounds (0, 0, getWidth(), getHeight());
    }
    else if (fallbackLabel != nullptr)
    {
        fallbackLabel->setBounds (0, 0, getWidth(), getHeight());
        downloadLink->setBounds (0, getHeight() / 2 + 24, getWidth(), 28);
    }
}

bool GainsteerEditor::isStandalone() const
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

juce::var GainsteerEditor::getUiState() const
{
    juce::Array<juce::var> presets;

    for (int i = 0; i < processor.getNumPrograms(); ++i)
        presets.add (processor.getProgramName (i));

    juce::DynamicObject::Ptr state (new juce::DynamicObject());
    state->setProperty ("uiMode", processor.getUiMode() == "advanced" ? "advanced" : "simple");
    state->setProperty ("language", vr::uiLanguage());
    state->setProperty ("presets", presets);
    state->setProperty ("preset", processor.getCurrentProgram());
    state->setProperty ("standalone", isStandalone());
    state->setProperty ("version", "1.2.0");
    state->setProperty ("platform", "windows");
    return juce::var (state.get());
}

std::optional<vrweb::WebBrowserComponent::Resource> GainsteerEditor::serveResource (const juce::String& path) const
{
    const auto resourcePath = path == "/" ? juce::String ("index.html")
                                          : path.fromFirstOccurrenceOf ("/", false, false);

    if (resourcePath == "defaults.json")
    {
        juce::DynamicObject::Ptr defaults (new juce::DynamicObject());

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                defaults->setProperty (ranged->getParameterID(), ranged->getDefaultValue());

        const auto text = juce::JSON::toString (juce::var (defaults.get()), false, 15).toStdString();
        return vrweb::WebBrowserComponent::Resource { vr::toByteVector (text.data(), text.size()), "application/json" };
    }

    const auto name = vr::webResourceNameForPath (resourcePath);

    if (name.isEmpty())
        return std::nullopt;

    int size = 0;
    const auto* data = vr::findWebResource (name.toRawUTF8(), size);

    if (data == nullptr)
        return std::nullopt;

    const auto extension = resourcePath.containsChar ('.') ? resourcePath.fromLastOccurrenceOf (".", false, false)
                                                           : resourcePath;
    return vrweb::WebBrowserComponent::Resource { vr::toByteVector (data, (size_t) size),
                                                  vr::mimeTypeForExtension (extension) };
}

void GainsteerEditor::showWebView2Fallback()
{
    fallbackLabel = std::make_unique<juce::Label> (juce::String(), juce::String());
    fallbackLabel->setJustificationType (juce::Justification::centred);
    fallbackLabel->setColour (juce::Label::backgroundColourId, juce::Colour (0xFFF4EFE5));
    fallbackLabel->setColour (juce::Label::textColourId, juce::Colour (0xFF191713));
    fallbackLabel->setFont (juce::Font (17.0f));
    fallbackLabel->setText (juce::String::fromUTF8 (noticeTexts (vr::uiLanguage()).message), juce::dontSendNotification);

    downloadLink = std::make_unique<juce::HyperlinkButton> (juce::String::fromUTF8 (noticeTexts (vr::uiLanguage()).link),
                                                            juce::URL (runtimePage));
    downloadLink->setFont (juce::Font (15.0f), false, juce::Justification::horizontallyCentred);
    downloadLink->setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xFFB0632B));

    addAndMakeVisible (*fallbackLabel);
    addAndMakeVisible (*downloadLink);
}

bool GainsteerEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    return false;
}

void GainsteerEditor::fileDragEnter (const juce::StringArray&, int, int) {}
void GainsteerEditor::fileDragExit (const juce::StringArray&) {}
void GainsteerEditor::filesDropped (const juce::StringArray&, int, int) {}

void GainsteerEditor::timerCallback() {}
