/*
 * The plug-in's editor: a web view whose page is served from embedded resources, with one relay
 * per parameter attached to the processor's parameter tree, and native functions the page calls
 * for learning, presets, the standalone file player and exports. After the page calls uiReady, a
 * timer sends a status object and a meter summary each tick while the view is on screen; the
 * summary is built from records drained from the processor's meter queue. When no web view can be
 * built, or the helper later reports it cannot show the page, a label and a link take its place.
 * One file chooser at a time is allowed, guarded by chooserOpen, and each chooser's callback holds
 * a safe pointer so a deleted editor is skipped. An export runs in a FileRenderJob owned here.
 */
#include "GainsteerEditor.h"
#include "DesktopOpener.h"
#include "ManualFile.h"

#include "UiLanguage.h"
#include "WebResources.h"
#include "processor/GainsteerProcessor.h"
#include "processor/ParameterTable.h"
#include "webview/PlatformFolders.h"

#include <algorithm>

namespace
{
// The page's calls to native functions.
using Completion = vrweb::WebBrowserComponent::NativeFunctionCompletion;
using Arguments = juce::Array<juce::var>;

// About 30 ticks a second. Every meter record queued between two ticks is folded into the one
// meter event of the next tick.
constexpr int timerIntervalMs = 33;

struct NoticeTexts
{
    const char* message;
    const char* link;
};

constexpr auto runtimePage = "https://webkitgtk.org/";

// Chooses by language code: "cs" and "es" have their own texts, and any other code, an empty one
// included, gets the English. The texts are UTF-8 bytes, which the callers turn into strings with
// fromUTF8.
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

// WebKit's data and cache, shared by the plug-in and the standalone program, under the local data folder.
constexpr auto webDataFolderPath = "Corvane Records/Gainsteer/WebKit";

// Scheme, host and port of a URL.
juce::String originOf (const juce::String& address)
{
    const juce::URL url (address);
    auto origin = url.getScheme() + "://" + url.getDomain();

    if (url.getPort() != 0)
        origin << ":" << url.getPort();

    return origin;
}

// The keys of the objects built every tick, pooled once: naming a key by its text looks it up in
// the framework's string pool, under its lock, each time.
struct EventKeys
{
    // Each key is pooled once for every editor. Some names serve in several objects: p is progress
    // in the render status and playing in the player status, and t is a position in the player
    // status and the target in the meter.
    const juce::Identifier ls { "ls" }, lp { "lp" }, ln { "ln" }, lv { "lv" }, pi { "pi" }, ren { "ren" }, pl { "pl" };
    const juce::Identifier s { "s" }, p { "p" }, name { "name" }, e { "e" };
    const juce::Identifier f { "f" }, l { "l" }, t { "t" }, d { "d" }, n { "n" };
    const juce::Identifier i { "i" }, g { "g" }, o { "o" }, r { "r" };
};

const EventKeys& keys()
{
    // A function-local static, so it is built on the first call and shared after that.
    static const EventKeys pooled;
    return pooled;
}

juce::RangedAudioParameter& parameterFor (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    // The ids come from the parameter table, and every row's id must exist in the tree. The
    // assertion checks this only in debug builds.
    auto* parameter = tree.getParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}

// The relays of the parameters of one kind, in the parameter table's order.
template <class Relay>
std::vector<std::unique_ptr<Relay>> relaysOfKind (ParameterSpec::Kind kind)
{
    // Order matters: attachRelaysOfKind walks the same rows in the same order and pairs the nth
    // row of a kind with the nth relay.
    std::vector<std::unique_ptr<Relay>> relays;

    for (const auto& spec : ParameterTable::rows)
        if (spec.kind == kind)
            relays.push_back (std::make_unique<Relay> (spec.id));

    return relays;
}

template <class Relay, class Attachment>
void attachRelaysOfKind (juce::AudioProcessorValueTreeState& tree, ParameterSpec::Kind kind,
                         std::vector<std::unique_ptr<Relay>>& relays, std::vector<std::unique_ptr<Attachment>>& attachments)
{
    // Precondition: relays was made by relaysOfKind for this same kind, so the iterator advances
    // exactly once per matching row and ends with the vector.
    auto relay = relays.begin();

    for (const auto& spec : ParameterTable::rows)
        if (spec.kind == kind)
            attachments.push_back (std::make_unique<Attachment> (parameterFor (tree, spec.id), **relay++, tree.undoManager));
}
} // namespace

// Order matters here. The relays must exist before makeWebViewOptions, which copies each relay's
// options into the view's options. They are attached to the parameters only after the view has
// been built.
GainsteerEditor::GainsteerEditor (GainsteerProcessor& processorIn)
    : juce::AudioProcessorEditor (processorIn),
      processor (processorIn),
      browseFolder (juce::File::getSpecialLocation (juce::File::userMusicDirectory))
{
    makeParameterRelays();
    const auto options = makeWebViewOptions();

    // Starts nothing: hosts build editors they never show. The helper starts when the view is
    // first on screen, and says then whether it can show the page.
    if (vrweb::WebBrowserComponent::areOptionsSupported (options))
    {
        // Set only when the options are supported. Otherwise webView stays null and the notice is
        // shown instead.
        webView = std::make_unique<vrweb::WebBrowserComponent> (options);
        webView->onWebLayerMissing = [this] { webLayerMissing(); };
    }

    attachParameterRelays();

    if (webView != nullptr)
    {
        addAndMakeVisible (*webView);
        webView->goToURL (vrweb::WebBrowserComponent::getResourceProviderRoot());
    }
    else
    {
        showWebLayerNotice();
    }

    // Sized to the queue's capacity, so popping getNumReady records at once never overruns it.
    meterScratch.resize (MeterQueue::capacity);

    setResizable (true, true);

    if (auto* sizeRules = getConstrainer())
    {
        // 1.6 is the shape of the default 960 by 600, and both size limits, 480 by 300 and 1920 by
        // 1200, keep it too.
        sizeRules->setFixedAspectRatio (1.6);
        sizeRules->setSizeLimits (480, 300, 1920, 1200);
    }

    setSize (960, 600);

    // Without a view there is nothing to send to, so no timer runs; webLayerMissing stops a
    // running one.
    if (webView != nullptr)
        startTimer (timerIntervalMs);
}

GainsteerEditor::~GainsteerEditor()
{
    // Stops the ticks before the members they read, the view and the render job among them, are
    // destroyed.
    stopTimer();
}

vrweb::WebBrowserComponent::Options GainsteerEditor::makeWebViewOptions()
{
    using Options = vrweb::WebBrowserComponent::Options;

    // Options is a value, so each with... call returns a new copy that is assigned back.
    auto options = Options {}.withNativeIntegrationEnabled();

    options = withSessionFunctions (options);
    options = withPlayerFunctions (options);
    options = withExportFunctions (options);

    // Requests for the root's origin go to serveResource, which runs against this editor, so the
    // view must not outlive it.
    options = options.withResourceProvider ([this] (const juce::String& path) { return serveResource (path); },
                                            originOf (vrweb::WebBrowserComponent::getResourceProviderRoot()));

    const auto userDataFolder = vr::webhelper::localDataFolder().getChildFile (webDataFolderPath);
    // The folder is created before the view is given it. A failure here is not checked.
    userDataFolder.createDirectory();
    options = options.withUserDataFolder (userDataFolder);

    // Each relay adds its own options to the view's, which is why the relays are made first.
    for (auto& relay : sliderRelays)
        options = options.withOptionsFrom (*relay);

    for (auto& relay : toggleRelays)
        options = options.withOptionsFrom (*relay);

    for (auto& relay : comboBoxRelays)
        options = options.withOptionsFrom (*relay);

    return options;
}

// One relay for each parameter, of the kind of control the page shows it with.
void GainsteerEditor::makeParameterRelays()
{
    sliderRelays = relaysOfKind<vrweb::WebSliderRelay> (ParameterSpec::Kind::number);
    toggleRelays = relaysOfKind<vrweb::WebToggleButtonRelay> (ParameterSpec::Kind::toggle);
    comboBoxRelays = relaysOfKind<vrweb::WebComboBoxRelay> (ParameterSpec::Kind::choice);
}

void GainsteerEditor::attachParameterRelays()
{
    auto& tree = processor.parameters;
    attachRelaysOfKind (tree, ParameterSpec::Kind::number, sliderRelays, sliderAttachments);
    attachRelaysOfKind (tree, ParameterSpec::Kind::toggle, toggleRelays, toggleAttachments);
    attachRelaysOfKind (tree, ParameterSpec::Kind::choice, comboBoxRelays, comboBoxAttachments);
}

// The page's calls for its start, the learning, the display mode, presets and the manual.
vrweb::WebBrowserComponent::Options GainsteerEditor::withSessionFunctions (vrweb::WebBrowserComponent::Options options)
{
    return options
        .withNativeFunction ("uiReady", [this] (const Arguments&, Completion completion) {
            // Until this flag is set, the timer sends nothing and file drags are not reported.
            // Events sent before the page is listening would be lost.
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
            // Any value other than "advanced" stores "simple". The updated state is returned so
            // the page can redraw from it.
            if (! arguments.isEmpty())
                processor.setUiMode (arguments[0].toString() == "advanced" ? "advanced" : "simple");

            completion (getUiState());
        })
        .withNativeFunction ("selectPreset", [this] (const Arguments& arguments, Completion completion) {
            if (! arguments.isEmpty())
            {
                // The argument is converted to an int and passed on unchecked. The host is then
                // told that the program changed.
                processor.setCurrentProgram ((int) arguments[0]);
                processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
            }

            completion (getUiState());
        })
        .withNativeFunction ("openManual", [] (const Arguments&, Completion completion) {
            vr::ManualFile().openManualFile();
            completion (juce::var());
        });
}

// The page's calls for the standalone player.
vrweb::WebBrowserComponent::Options GainsteerEditor::withPlayerFunctions (vrweb::WebBrowserComponent::Options options)
{
    return options
        .withNativeFunction ("openFile", [this] (const Arguments&, Completion completion) {
            completion (openFile());
        })
        .withNativeFunction ("closeFile", [this] (const Arguments&, Completion completion) {
            // Clears the last open error as well, so the player status stops showing a failure for
            // a file that is gone.
            processor.filePlayer.close();
            lastOpenError = {};
            completion (juce::var());
        })
        .withNativeFunction ("play", [this] (const Arguments&, Completion completion) {
            processor.filePlayer.play();
            completion (juce::var());
        })
        .withNativeFunction ("pause", [this] (const Arguments&, Completion completion) {
            processor.filePlayer.pause();
            completion (juce::var());
        })
        .withNativeFunction ("seek", [this] (const Arguments& arguments, Completion completion) {
            if (! arguments.isEmpty())
                processor.filePlayer.seek ((double) arguments[0]);

            completion (juce::var());
        })
        .withNativeFunction ("setLoop", [this] (const Arguments& arguments, Completion completion) {
            if (! arguments.isEmpty())
                processor.filePlayer.setLooping ((bool) arguments[0]);

            completion (juce::var());
        });
}

// The page's calls for an export and its result.
vrweb::WebBrowserComponent::Options GainsteerEditor::withExportFunctions (vrweb::WebBrowserComponent::Options options)
{
    return options
        .withNativeFunction ("exportFile", [this] (const Arguments&, Completion completion) {
            completion (exportFile());
        })
        .withNativeFunction ("cancelRender", [this] (const Arguments&, Completion completion) {
            // Only asks the job's thread to stop. The job stays until the timer sees it cancelled
            // and releases it.
            if (renderJob != nullptr)
                renderJob->signalThreadShouldExit();

            completion (juce::var());
        })
        .withNativeFunction ("closeRender", [this] (const Arguments&, Completion completion) {
            // A running job is never released here. Only a done, failed or cancelled one is
            // dropped, which also clears the page's render status.
            if (renderJob != nullptr && renderJob->state.load() != FileRenderJob::running)
                renderJob.reset();

            completion (juce::var());
        })
        .withNativeFunction ("revealRenderedFile", [this] (const Arguments&, Completion completion) {
            // Only a finished render has a file to show; a failed or running one is ignored.
            if (renderJob != nullptr && renderJob->state.load() == FileRenderJob::done)
                reveal (renderJob->outputFile);

            completion (juce::var());
        });
}

void GainsteerEditor::resized()
{
    if (webView != nullptr)
    {
        // The view fills the editor. In the notice layout the label covers it all and the link
        // sits on top of it.
        webView->setBounds (0, 0, getWidth(), getHeight());
    }
    else if (fallbackLabel != nullptr)
    {
        fallbackLabel->setBounds (0, 0, getWidth(), getHeight());
        // The link is placed 24 pixels below the middle and is 28 tall; at a height of 600 it
        // spans y from 324 to 352.
        downloadLink->setBounds (0, getHeight() / 2 + 24, getWidth(), 28);
    }
}

bool GainsteerEditor::isStandalone() const
{
    // Player controls, file drags and the player status all depend on this.
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

juce::var GainsteerEditor::getUiState() const
{
    // The page gets every preset name by index, along with the current index, and picks by index
    // through selectPreset.
    juce::Array<juce::var> presets;

    for (int i = 0; i < processor.getNumPrograms(); ++i)
        presets.add (processor.getProgramName (i));

    juce::DynamicObject::Ptr state (new juce::DynamicObject());
    // Normalised the same way as setUiMode, so the page only ever sees "advanced" or "simple".
    state->setProperty ("uiMode", processor.getUiMode() == "advanced" ? "advanced" : "simple");
    state->setProperty ("language", vr::uiLanguage());
    state->setProperty ("presets", presets);
    state->setProperty ("preset", processor.getCurrentProgram());
    state->setProperty ("standalone", isStandalone());
    state->setProperty ("version", "1.2.0");
    state->setProperty ("platform", "linux");
    return juce::var (state.get());
}

std::optional<vrweb::WebBrowserComponent::Resource> GainsteerEditor::serveResource (const juce::String& path) const
{
    // "/" maps to index.html; otherwise the leading slash is dropped, so "/js/app.js" becomes
    // "js/app.js".
    const auto resourcePath = path == "/" ? juce::String ("index.html")
                                          : path.fromFirstOccurrenceOf ("/", false, false);

    // Built on each request from the live parameters, keyed by parameter id. getDefaultValue gives
    // the normalised 0 to 1 default, not the value in the parameter's own units.
    if (resourcePath == "defaults.json")
    {
        juce::DynamicObject::Ptr defaults (new juce::DynamicObject());

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                defaults->setProperty (ranged->getParameterID(), ranged->getDefaultValue());

        // Written over several lines with up to 15 decimal places, so a default such as 0.1 comes
        // out as written.
        const auto text = juce::JSON::toString (juce::var (defaults.get()), false, 15).toStdString();
        return vrweb::WebBrowserComponent::Resource { vr::toByteVector (text.data(), text.size()), "application/json" };
    }

    const auto name = vr::webResourceNameForPath (resourcePath);

    // Paths with no embedded resource get no answer, like a missing resource.
    if (name.isEmpty())
        return std::nullopt;

    int size = 0;
    const auto* data = vr::findWebResource (name.toRawUTF8(), size);

    if (data == nullptr)
        return std::nullopt;

    // "js/app.js" gives "js". A path with no dot passes as a whole as the extension.
    const auto extension = resourcePath.containsChar ('.') ? resourcePath.fromLastOccurrenceOf (".", false, false)
                                                           : resourcePath;
    return vrweb::WebBrowserComponent::Resource { vr::toByteVector (data, (size_t) size),
                                                  vr::mimeTypeForExtension (extension) };
}

void GainsteerEditor::showWebLayerNotice()
{
    // The label and link stay until the editor goes away; resized lays them out whenever there is
    // no view.
    fallbackLabel = std::make_unique<juce::Label> (juce::String(), juce::String());
    fallbackLabel->setJustificationType (juce::Justification::centred);
    fallbackLabel->setColour (juce::Label::backgroundColourId, juce::Colour (0xFFF4EFE5));
    fallbackLabel->setColour (juce::Label::textColourId, juce::Colour (0xFF191713));
    fallbackLabel->setFont (juce::Font (17.0f));
    fallbackLabel->setText (juce::String::fromUTF8 (noticeTexts (vr::uiLanguage()).message), juce::dontSendNotification);

    // No URL of its own: the button would open it by forking the host and never reaping the child.
    downloadLink = std::make_unique<juce::HyperlinkButton> (juce::String::fromUTF8 (noticeTexts (vr::uiLanguage()).link),
                                                            juce::URL());
    downloadLink->setTooltip (runtimePage);
    // Opens the page through DesktopOpener, which leaves no child of the host behind.
    downloadLink->onClick = [] { vr::DesktopOpener::open (runtimePage); };
    downloadLink->setFont (juce::Font (15.0f), false, juce::Justification::horizontallyCentred);
    downloadLink->setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xFFB0632B));

    addAndMakeVisible (*fallbackLabel);
    addAndMakeVisible (*downloadLink);
}

// The helper could not show a page after all: the notice takes the view's place for good.
void GainsteerEditor::webLayerMissing()
{
    // Order matters: the timer stops first so that no tick reaches the view while it is being
    // reset, and resized then lays out the notice at the current size.
    stopTimer();
    pageReady = false;
    webView.reset();
    showWebLayerNotice();
    resized();
}

//==============================================================================
juce::String GainsteerEditor::openErrorName (FilePlayer::OpenStatus status)
{
    switch (status)
    {
        // An empty string means no error, and the page receives it as the player status's e.
        case FilePlayer::ok:                  return {};
        case FilePlayer::unreadable:          return "inputUnreadable";
        case FilePlayer::unsupportedChannels: return "unsupportedChannels";
        default:                              return "unknown";
    }
}

// Codes without a case of their own, ok among them, read as "unknown".
juce::String GainsteerEditor::renderErrorName (FileRenderer::Error code)
{
    switch (code)
    {
        case FileRenderer::inputUnreadable:     return "inputUnreadable";
        case FileRenderer::unsupportedChannels: return "unsupportedChannels";
        case FileRenderer::sameFile:            return "sameFile";
        case FileRenderer::outputUnwritable:    return "outputUnwritable";
        case FileRenderer::writeFailed:         return "writeFailed";
        default:                                return "unknown";
    }
}

void GainsteerEditor::launchChooser (juce::FileChooser& chooser, const ChooserLaunch& launch, ChooserResultCallback onResult)
{
    // Tests replace the dialog with this hook and get the same launch details and callback.
    if (chooserLauncherForTesting)
    {
        chooserLauncherForTesting (launch, std::move (onResult));
        return;
    }

    // The callback gets the chosen file, or an empty File when the dialog is dismissed.
    chooser.launchAsync (launch.flags, [onResult = std::move (onResult)] (const juce::FileChooser& closed) {
        onResult (closed.getResult());
    });
}

void GainsteerEditor::reveal (const juce::File& file)
{
    if (revealerForTesting)
        revealerForTesting (file);
    else
        vr::DesktopOpener::open ((file.isDirectory() ? file : file.getParentDirectory()).getFullPathName());
}

//==============================================================================
juce::var GainsteerEditor::openFile()
{
    // Either dialog, the player's or the export's, counts as open and makes this return "busy".
    if (chooserOpen)
        return "busy";

    chooseFileToPlay();
    return "choosing";
}

void GainsteerEditor::chooseFileToPlay()
{
    // Cleared only in the result callback, so a second open or an export stays busy until the
    // dialog closes.
    chooserOpen = true;

    const auto language = vr::uiLanguage();
    const auto title = language == "cs" ? juce::String::fromUTF8 ("Otev\xc5\x99\xc3\xadt nahr\xc3\xa1vku")
                     : language == "es" ? juce::String::fromUTF8 ("Abrir una grabaci\xc3\xb3n")
                                        : juce::String ("Open a recording");

    const ChooserLaunch launch { title, browseFolder, "*.wav;*.aif;*.aiff;*.aifc;*.flac",
                                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles };

    // Kept as a member: the asynchronous dialog has to outlive this call.
    playChooser = std::make_unique<juce::FileChooser> (launch.title, launch.initialFile, launch.patterns);

    // If the editor is deleted while the dialog is open, the result is dropped.
    launchChooser (*playChooser, launch, [editor = juce::Component::SafePointer<GainsteerEditor> (this)] (const juce::File& result) {
        if (editor != nullptr)
            editor->onFileToPlayChosen (result);
    });
}

void GainsteerEditor::onFileToPlayChosen (const juce::File& result)
{
    chooserOpen = false;

    // An empty File means the dialog was dismissed, so there is nothing to open and no error to
    // set.
    if (result == juce::File())
        return;

    openFileToPlay (result);
}

void GainsteerEditor::openFileToPlay (const juce::File& file)
{
    // The next dialog starts here, also when the open fails.
    browseFolder = file.getParentDirectory();
    // Counts every attempt, successful or not. It goes out as n in the player status, so each
    // attempt shows as a change even when the error text is the same as last time.
    ++openAttempts;

    auto& player = processor.filePlayer;
    const auto status = player.open (file);

    // An enabled player is unavailable only before its first prepare: no audio device has
    // started yet, and the file itself may well be fine.
    lastOpenError = status == FilePlayer::unavailable && player.isEnabled() ? juce::String ("noAudioDevice")
                                                                            : openErrorName (status);
}

//==============================================================================
bool GainsteerEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Only the standalone program plays files, and a drag with no files is refused.
    return isStandalone() && ! files.isEmpty();
}

void GainsteerEditor::fileDragEnter (const juce::StringArray&, int, int)
{
    emitFileDrag (true);
}

void GainsteerEditor::fileDragExit (const juce::StringArray&)
{
    emitFileDrag (false);
}

void GainsteerEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // The drag overlay is hidden first, even for a drop that is then ignored. Only the first
    // dropped file is opened, and not while a dialog is open.
    emitFileDrag (false);

    if (! isStandalone() || chooserOpen || files.isEmpty())
        return;

    openFileToPlay (juce::File (files[0]));
}

void GainsteerEditor::emitFileDrag (bool visible)
{
    // Like the timer's events, this waits for uiReady and needs a view.
    if (pageReady && webView != nullptr)
        webView->emitEventIfBrowserIsVisible ("fileDrag", visible);
}

//==============================================================================
juce::var GainsteerEditor::exportFile()
{
    // Checked before busy, so the page sees "nofile" whenever there is nothing to render.
    if (! processor.filePlayer.hasFile())
        return "nofile";

    if (chooserOpen || (renderJob != nullptr && renderJob->state.load() == FileRenderJob::running))
        return "busy";

    // Done, failed or cancelled: its thread has ended, so this does not wait for a render.
    renderJob.reset();
    chooseExportDestination();
    return "choosing";
}

void GainsteerEditor::chooseExportDestination()
{
    const auto source = processor.filePlayer.getCurrentFile();
    chooserOpen = true;

    const auto language = vr::uiLanguage();
    const auto title = language == "cs" ? juce::String::fromUTF8 ("Kam ulo\xc5\xbe" "it zpracovanou nahr\xc3\xa1vku")
                     : language == "es" ? juce::String::fromUTF8 ("Guardar la grabaci\xc3\xb3n procesada")
                                        : juce::String ("Save the processed recording");

    // Suggested next to the source, with the same base name, a suffix and .wav.
    const auto suggested = source.getParentDirectory().getChildFile (source.getFileNameWithoutExtension() + " (Gainsteer).wav");

    const ChooserLaunch launch { title, suggested, "*.wav",
                                 juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                     | juce::FileBrowserComponent::warnAboutOverwriting };

    exportChooser = std::make_unique<juce::FileChooser> (launch.title, launch.initialFile, launch.patterns);

    launchChooser (*exportChooser, launch,
                   [editor = juce::Component::SafePointer<GainsteerEditor> (this), source] (const juce::File& result) {
                       if (editor != nullptr)
                           editor->onExportDestinationChosen (source, result);
                   });
}

void GainsteerEditor::onExportDestinationChosen (const juce::File& source, const juce::File& result)
{
    chooserOpen = false;

    if (result == juce::File())
        return;

    // A name without .wav gets it: "mix" becomes "mix.wav".
    const auto output = result.hasFileExtension ("wav") ? result : result.withFileExtension ("wav");
    // exportFile has already released any earlier job, so this never replaces a running one.
    renderJob = std::make_unique<FileRenderJob> (processor, source, output);
}

//==============================================================================
juce::var GainsteerEditor::makeRenderStatus() const
{
    // A missing or cancelled job both send an empty value, so the page shows no render.
    if (renderJob == nullptr)
        return {};

    const auto state = renderJob->state.load();

    if (state == FileRenderJob::cancelled)
        return {};

    juce::DynamicObject::Ptr status (new juce::DynamicObject());
    // Any state other than running or done reads as "failed".
    status->setProperty (keys().s, state == FileRenderJob::running ? "running" : state == FileRenderJob::done ? "done" : "failed");
    status->setProperty (keys().p, renderJob->progress.load());
    status->setProperty (keys().name, renderJob->outputFile.getFileName());
    // Sent in every state. A code with no name of its own reads as "unknown".
    status->setProperty (keys().e, renderErrorName (renderJob->resultCode.load()));
    return juce::var (status.get());
}

juce::var GainsteerEditor::makePlayerStatus() const
{
    const auto& player = processor.filePlayer;

    juce::DynamicObject::Ptr status (new juce::DynamicObject());
    status->setProperty (keys().f, player.hasFile() ? player.getCurrentFile().getFileName() : juce::String());
    status->setProperty (keys().p, player.isPlaying());
    status->setProperty (keys().l, player.isLooping());
    status->setProperty (keys().t, player.getPositionSeconds());
    status->setProperty (keys().d, player.getDurationSeconds());
    status->setProperty (keys().e, lastOpenError);
    status->setProperty (keys().n, openAttempts);
    return juce::var (status.get());
}

void GainsteerEditor::timerCallback()
{
    // Nothing is sent before the page's uiReady; records are not drained then either.
    if (! pageReady)
        return;

    // A host may keep a closed window's editor: while the view is off screen nothing is sent, and
    // the records are dropped, so that the first tick on screen shows the present.
    if (! webView->isShownOnScreen())
    {
        discardMeterRecords();
        return;
    }

    // A cancelled job is collected here and nowhere else.
    if (renderJob != nullptr && renderJob->state.load() == FileRenderJob::cancelled)
        renderJob.reset();

    // The status goes out before the meter on each tick.
    webView->emitEventIfBrowserIsVisible ("status", makeStatus());
    emitMeter();
}

juce::var GainsteerEditor::makeStatus() const
{
    const auto learn = processor.getLearnStatus();

    juce::DynamicObject::Ptr status (new juce::DynamicObject());
    status->setProperty (keys().ls, learn.learning ? 1 : 0);
    status->setProperty (keys().lp, (double) learn.progress);
    status->setProperty (keys().ln, learn.completionCount);
    status->setProperty (keys().lv, (double) learn.lastSetTargetDb);
    status->setProperty (keys().pi, processor.getCurrentProgram());
    status->setProperty (keys().ren, makeRenderStatus());

    if (isStandalone())
        status->setProperty (keys().pl, makePlayerStatus());

    return juce::var (status.get());
}

// Nothing is sent for a tick without records.
void GainsteerEditor::emitMeter()
{
    auto& queue = processor.meterQueue;
    // The count is read first, and records pushed after that wait for the next tick. The pop may
    // return fewer than were ready, and a tick with none sends nothing.
    const auto ready = queue.getNumReady();

    if (ready == 0)
        return;

    const auto count = queue.pop (meterScratch.data(), ready);

    if (count == 0)
        return;

    webView->emitEventIfBrowserIsVisible ("meter", makeMeter (count));
}

// The records since the last tick: the loudest input and output peak and the deepest reduction
// among them, the gain and target of the last.
juce::var GainsteerEditor::makeMeter (int count) const
{
    // Precondition: count is at least 1, which emitMeter guarantees. For inputs of -20, -14 and
    // -30 dB, i is -14; for reductions of 0, -2 and -1, r is -2, the most negative.
    auto input = meterScratch[0].inputDb;
    auto outputPeak = meterScratch[0].outputPeakDb;
    auto reduction = meterScratch[0].limiterReductionDb;

    for (int i = 1; i < count; ++i)
    {
        const auto& record = meterScratch[(size_t) i];
        input = std::max (input, record.inputDb);
        outputPeak = std::max (outputPeak, record.outputPeakDb);
        reduction = std::min (reduction, record.limiterReductionDb);
    }

    // Gain and target change slowly, so the latest record stands for the whole tick.
    const auto& last = meterScratch[(size_t) count - 1];

    juce::DynamicObject::Ptr meter (new juce::DynamicObject());
    meter->setProperty (keys().i, (double) input);
    meter->setProperty (keys().g, (double) last.gainDb);
    meter->setProperty (keys().t, (double) last.targetDb);
    meter->setProperty (keys().o, (double) outputPeak);
    meter->setProperty (keys().r, (double) reduction);
    return juce::var (meter.get());
}

void GainsteerEditor::discardMeterRecords()
{
    auto& queue = processor.meterQueue;

    // Only the records counted ready are dropped, and any pushed later stay. The scratch buffer is
    // overwritten and its contents ignored.
    if (const auto ready = queue.getNumReady(); ready > 0)
        queue.pop (meterScratch.data(), ready);
}
