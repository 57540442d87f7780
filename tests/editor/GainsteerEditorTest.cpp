/*
 * Checks the editor in its two forms. With NoHelper no web view starts, and a label and a link
 * fill the window in the interface language. With FakeHelper, or the real helper program, the view
 * gets one init message, one navigation and answers to resource requests; when the helper ends
 * early, the notice takes the view's place. The tests also cover the size limits, parameter relays
 * while no page is shown, and a second editor on the same processor that starts with no page
 * state.
 */
#include "EditorFixture.h"
#include "FakeDesktop.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using Access = GainsteerEditorTestAccess;

TEST (GainsteerEditor, WithoutTheRuntimeShowsTheNoticeInTheInterfaceLanguage)
{
    struct Case { const char* lang; const char* message; const char* link; };
    const Case cases[] = {
        { "cs_CZ.UTF-8",
          "Gainsteer pot\xc5\x99" "ebuje webov\xc3\xa9 prost\xc5\x99" "ed\xc3\xad WebKitGTK.\n\n"
          "Nainstaluj ho (bal\xc3\xad\xc4\x8d" "ek libwebkit2gtk-4.1-0) a otev\xc5\x99i plugin znovu.",
          "O WebKitGTK" },
        { "es_MX.UTF-8",
          "Gainsteer necesita el entorno web WebKitGTK.\n\nInst\xc3\xa1lalo (paquete libwebkit2gtk-4.1-0) y vuelve a abrir el plugin.",
          "Acerca de WebKitGTK" },
        { "de_DE.UTF-8",
          "Gainsteer needs the WebKitGTK web runtime.\n\nInstall it (Debian package libwebkit2gtk-4.1-0), then reopen the plugin.",
          "About WebKitGTK" },
    };

    NoHelper noHelper;
    GainsteerProcessor processor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lang);
        // LANGUAGE, LC_ALL and LC_MESSAGES are unset so that LANG alone picks the language; de_DE
        // expects the English text.
        ScopedEnvironment language ("LANGUAGE", nullptr), lcAll ("LC_ALL", nullptr),
            lcMessages ("LC_MESSAGES", nullptr), lang ("LANG", c.lang);
        GainsteerEditor editor (processor);

        EXPECT_FALSE (Access::hasWebView (editor));
        EXPECT_FALSE (editor.isTimerRunning());
        // Without the runtime the editor keeps its default 960 by 600 size, and no timer runs.
        EXPECT_EQ (editor.getWidth(), 960);
        EXPECT_EQ (editor.getHeight(), 600);

        auto* label = Access::fallbackLabel (editor);
        auto* link = Access::downloadLink (editor);
        ASSERT_NE (label, nullptr);
        ASSERT_NE (link, nullptr);
        EXPECT_EQ (label->getText(), juce::String::fromUTF8 (c.message));
        EXPECT_EQ (link->getButtonText(), juce::String::fromUTF8 (c.link));
        EXPECT_EQ (link->getTooltip(), "https://webkitgtk.org/");
        EXPECT_TRUE (label->isVisible() && link->isVisible());
        EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (0, 0, 960, 600));
        // The link is 28 high with its top at 324, half of 600 plus 24. At 480 by 300 its top is
        // 174, half of 300 plus 24, so it stays just below the middle as the window changes.
        EXPECT_EQ (link->getBounds(), juce::Rectangle<int> (0, 324, 960, 28));
        EXPECT_EQ (label->findColour (juce::Label::backgroundColourId), juce::Colour (0xFFF4EFE5));
        EXPECT_EQ (label->findColour (juce::Label::textColourId), juce::Colour (0xFF191713));
        EXPECT_EQ (link->findColour (juce::HyperlinkButton::textColourId), juce::Colour (0xFFB0632B));

        editor.setSize (480, 300);
        EXPECT_EQ (link->getBounds(), juce::Rectangle<int> (0, 174, 480, 28));
    }
}

TEST (GainsteerEditor, TheNoticeLinkOpensInTheDesktopBrowserAndLeavesNoZombie)
{
    NoHelper noHelper;
    FakeDesktop desktop;
    GainsteerProcessor processor;
    GainsteerEditor editor (processor);
    auto* link = Access::downloadLink (editor);
    ASSERT_NE (link, nullptr);

    // Each click starts xdg-open, and FakeDesktop, first on PATH, records its argument.
    // waitForOpened(2) keeps messages flowing until both arrive. zombieChildren then reads /proc
    // for ended children of this process that were never waited for, and none may remain.
    link->triggerClick();
    link->triggerClick();

    EXPECT_EQ (desktop.waitForOpened (2), juce::StringArray ({ "https://webkitgtk.org/", "https://webkitgtk.org/" }));
    EXPECT_EQ (zombieChildren(), 0);
}

TEST (GainsteerEditor, WithoutTheRuntimeParametersStillFollowTheHost)
{
    NoHelper noHelper;
    GainsteerProcessor processor;
    GainsteerEditor editor (processor);

    // Set with no page present, target still reaches slider relay 0 within 0.001.
    setPlain (processor, "target", -24.0f);
    EXPECT_NEAR (Access::sliderRelayValue (editor, 0), -24.0f, 1.0e-3f);
    EXPECT_EQ (Access::meterScratchSize (editor), 4096u);
}

// Nothing is known before the helper starts: one that cannot open a display ends before it has a
// window, and the notice then takes the view's place.
TEST (GainsteerEditor, WithoutADisplayTheRealHelperEndsAndTheNoticeTakesThePlaceOfThePage)
{
    // The real helper program is used, and both display variables are unset, so the helper cannot
    // open a display.
    vr::webhelper::HelperLauncher::setHelperProgramForTesting (juce::File (GAINSTEER_WEB_HELPER));
    ScopedEnvironment display ("DISPLAY", nullptr), wayland ("WAYLAND_DISPLAY", nullptr);
    ScreenStandIn screen;
    GainsteerProcessor processor;

    {
        GainsteerEditor editor (processor);
        ASSERT_TRUE (Access::hasWebView (editor));
        // The view exists at first; runUntil waits until the helper has ended and the notice label
        // appears.
        ASSERT_TRUE (runUntil ([&] { return Access::fallbackLabel (editor) != nullptr; }));
        EXPECT_FALSE (Access::hasWebView (editor));
        EXPECT_FALSE (editor.isTimerRunning());
        EXPECT_EQ (Access::fallbackLabel (editor)->getBounds(), editor.getLocalBounds());
        EXPECT_TRUE (Access::fallbackLabel (editor)->isVisible());
    }

    // Resetting to an empty File keeps later tests in this process from using the real helper.
    vr::webhelper::HelperLauncher::setHelperProgramForTesting ({});
}

TEST (GainsteerEditor, SizeStaysWithinLimitsAtTheFixedRatio)
{
    NoHelper noHelper;
    GainsteerProcessor processor;
    GainsteerEditor editor (processor);

    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // 1.6 is 960 over 600; the minimum and maximum sizes keep the same ratio.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1.6);
    EXPECT_EQ (constrainer->getMinimumWidth(), 480);
    EXPECT_EQ (constrainer->getMinimumHeight(), 300);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1920);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1200);
    EXPECT_TRUE (editor.isResizable());

    struct Case { juce::Rectangle<int> asked; int width, height; };
    const Case cases[] = { { { 0, 0, 3000, 3000 }, 1920, 1200 }, { { 0, 0, 100, 100 }, 480, 300 },
                           { { 0, 0, 1280, 800 }, 1280, 800 } };

    for (const auto& c : cases)
    {
        auto bounds = c.asked;
        // Bounds are checked as if the bottom and right edges were dragged. 3000 by 3000 ends at
        // the 1920 by 1200 maximum, 100 by 100 at the 480 by 300 minimum, and 1280 by 800, already
        // at 1.6, is left as it is.
        constrainer->checkBounds (bounds, editor.getBounds(), juce::Desktop::getInstance().getDisplays().getTotalBounds (true),
                                  false, false, true, true);
        EXPECT_EQ (bounds.getWidth(), c.width);
        EXPECT_EQ (bounds.getHeight(), c.height);
    }
}

TEST (GainsteerEditor, WithTheRuntimeTheViewGetsThePageAndItsBridge)
{
    const TemporaryFolder dataHome;
    // XDG_DATA_HOME points into a temporary folder, so the view's data folder is created there
    // rather than under the real home.
    ScopedEnvironment xdg ("XDG_DATA_HOME", dataHome.folder.getFullPathName().toRawUTF8());
    FakeHelper helper;
    GainsteerProcessor processor;
    GainsteerEditor editor (processor);

    ASSERT_TRUE (Access::hasWebView (editor));
    EXPECT_EQ (Access::fallbackLabel (editor), nullptr);
    EXPECT_TRUE (editor.isTimerRunning());
    // With the runtime the timer runs every 33 ms, and the view fills the editor.
    EXPECT_EQ (editor.getTimerInterval(), 33);
    EXPECT_EQ (Access::webView (editor)->getBounds(), juce::Rectangle<int> (0, 0, 960, 600));

    // The host resizes the window: the view follows it.
    editor.setSize (1280, 800);
    EXPECT_EQ (Access::webView (editor)->getBounds(), juce::Rectangle<int> (0, 0, 1280, 800));
    // Restored to the starting size before the sent messages are checked.
    editor.setSize (960, 600);

    // One helper, the view's own: nothing is started just to see whether one would work.
    const auto init = helper.sentOfType ("init");
    ASSERT_EQ (init.size(), 1u);
    // Exactly one init and one link: the view's own helper, with no extra one started as a probe.
    EXPECT_EQ (helper.linksOpened, 1);
    EXPECT_EQ (init[0]["allowedOrigin"].toString(), "juce://juce.backend");
    EXPECT_EQ (init[0]["dataFolder"].toString(),
               dataHome.folder.getChildFile ("Corvane Records/Gainsteer/WebKit").getFullPathName());
    // The data folder must already exist when init is sent.
    EXPECT_TRUE (juce::File (init[0]["dataFolder"].toString()).isDirectory());

    // The relay and function names are read from the initialisation data inside the user script
    // that init carries.
    const auto data = initialisationDataOf (init[0]["userScript"].toString());
    juce::StringArray sliders, functions;

    for (const auto& name : *data["__juce__sliders"].getArray())
        sliders.add (name.toString());

    for (const auto& name : *data["__juce__functions"].getArray())
        functions.add (name.toString());

    // Every parameter has its relay, in the hosts' order.
    EXPECT_EQ (sliders.joinIntoString (","),
               "target,rangeUp,rangeDown,speed,tolerance,idleThreshold,idleReturn,lookahead,detectorWindow,"
               "musicSensitivity,musicCalibration,ride,bloom,grid,outputTrim,ceiling");
    EXPECT_EQ (juce::JSON::toString (data["__juce__toggles"], true), "[\"kWeighting\", \"limiter\", \"bypass\"]");
    EXPECT_EQ (juce::JSON::toString (data["__juce__comboBoxes"], true), "[\"mode\"]");
    // Functions are sorted first, so only the set of names is checked, not the order in which they
    // were registered.
    functions.sort (false);
    EXPECT_EQ (functions.joinIntoString (","),
               "cancelLearn,cancelRender,closeFile,closeRender,exportFile,getUiState,learnTarget,openFile,"
               "openManual,pause,play,revealRenderedFile,seek,selectPreset,setLoop,setUiMode,uiReady");

    const auto navigations = helper.sentOfType ("goToURL");
    ASSERT_EQ (navigations.size(), 1u);
    EXPECT_EQ (navigations[0]["url"].toString(), "juce://juce.backend/");

    // The page asks for its files through the editor's provider.
    helper.inject (vr::webhelper::protocol::resourceRequest (1, "/"));
    const auto answers = helper.sentOfType ("resource");
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0]["mimeType"].toString(), "text/html");
}

TEST (GainsteerEditor, UiReadyMarksThePageReadyAndASecondEditorStartsFresh)
{
    FakeHelper helper;
    GainsteerProcessor processor;
    setPlain (processor, "target", -30.0f);

    {
        GainsteerEditor first (processor);
        EXPECT_FALSE (Access::pageReady (first));
        // uiReady is invoked twice, with promise ids 0 and 1. The page counts as ready, and the
        // second of the two events answers promise 1 with a void result.
        helper.pageInvokes ("uiReady", {}, 0);
        helper.pageInvokes ("uiReady", {}, 1);
        EXPECT_TRUE (Access::pageReady (first));

        const auto events = helper.emitted();
        ASSERT_EQ (events.size(), 2u);
        EXPECT_EQ ((int) events[1].payload["promiseId"], 1);
        EXPECT_TRUE (events[1].payload["result"].isVoid());
    }

    // Waits for the first editor's link to the helper to go, then clears sent so that emitted()
    // shows only the second editor's messages.
    EXPECT_TRUE (runUntil ([&] { return helper.viewLink == nullptr; }));
    helper.sent.clear();

    GainsteerEditor second (processor);
    // A new editor on the same processor starts with the page not ready, no error and the music
    // folder, so none of these carry over.
    EXPECT_FALSE (Access::pageReady (second));
    EXPECT_TRUE (Access::lastOpenError (second).isEmpty());
    EXPECT_EQ (Access::browseFolder (second), juce::File::getSpecialLocation (juce::File::userMusicDirectory));

    // The page asks the target relay for its initial update; the second event carries -30, set on
    // the processor before either editor existed.
    helper.pagePosts ("__juce__slidertarget", [] {
        juce::DynamicObject::Ptr e (new juce::DynamicObject());
        e->setProperty ("eventType", "requestInitialUpdate");
        return juce::var (e.get());
    }());
    const auto events = helper.emitted();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_NEAR ((float) events[1].payload["value"], -30.0f, 1.0e-3f);
}
