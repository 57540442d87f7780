/*
 * Drives the editor's audio-file player through an EditorHarness. Page functions such as openFile,
 * play, seek and closeFile are called by name, and dialog launches are captured and finished by
 * hand. The status that tick returns is compared whole or through its pl part. Test files come
 * from writeWav into a TemporaryFolder, so their lengths are known: 24000 frames at 48000 Hz last
 * 0.5 s. The cases cover the dialog, the transport, open errors and their names, drag and drop,
 * the plug-in host, and an editor destroyed before its dialog closes.
 */
#include "EditorHarness.h"

namespace
{
// Parses a tick() result and returns the value under its pl key, so a test can check single fields
// instead of matching the whole status string.
juce::var playerStatusOf (const juce::String& statusJson)
{
    return juce::JSON::parse (statusJson)["pl"];
}

// A lambda rather than a File, so the music folder is looked up when a test runs and not while
// namespace-scope constants are being initialised.
const auto musicFolder = [] { return juce::File::getSpecialLocation (juce::File::userMusicDirectory); };
} // namespace

TEST (EditorPlayer, OpenFileLaunchesOneDialogAndItsOutcomeReachesThePlayer)
{
    TemporaryFolder temp;
    const auto take = temp.folder.getChildFile ("take.wav");
    ASSERT_TRUE (writeWav (take, makeSignal (2, 24000, slowSine), 48000.0, 16));

    EditorHarness h;
    h.pageReady();

    EXPECT_EQ (h.call ("openFile"), "\"choosing\"");
    // A second openFile while the first dialog is still open answers busy and launches nothing,
    // which is why the launch count below stays at 1.
    EXPECT_EQ (h.call ("openFile"), "\"busy\"");
    ASSERT_EQ (h.launches.size(), 1u) << "only one dialog opens";
    EXPECT_TRUE (Access::hasPlayChooser (*h.editor));

    const auto& launch = h.launches[0];
    EXPECT_EQ (launch.title, "Open a recording");
    EXPECT_EQ (launch.initialFile, musicFolder());
    EXPECT_EQ (launch.patterns, "*.wav;*.aif;*.aiff;*.aifc;*.flac");
    EXPECT_EQ (launch.flags, 5);

    // Cancelled: the dialog can open again, nothing else changes.
    launch.finish (juce::File());
    EXPECT_FALSE (Access::chooserOpen (*h.editor));
    EXPECT_EQ (Access::browseFolder (*h.editor), musicFolder());
    EXPECT_FALSE (h.player().hasFile());

    EXPECT_EQ (h.call ("openFile"), "\"choosing\"");
    ASSERT_EQ (h.launches.size(), 2u);
    // Finishing the second launch with a real file opens it and moves the browse folder to that
    // file's folder.
    h.launches[1].finish (take);
    EXPECT_FALSE (Access::chooserOpen (*h.editor));
    EXPECT_EQ (Access::browseFolder (*h.editor), temp.folder);
    // The whole status string is compared; d is 0.5 because 24000 frames at 48000 Hz last half a
    // second.
    EXPECT_EQ (h.tick(), R"({"ls":0,"lp":0.0,"ln":0,"lv":-18.0,"pi":1,"ren":null,)"
                         R"("pl":{"f":"take.wav","p":false,"l":false,"t":0.0,"d":0.5,"e":"","n":1}})");

    // The next dialog starts in the folder of the last choice.
    EXPECT_EQ (h.call ("openFile"), "\"choosing\"");
    EXPECT_EQ (h.launches.back().initialFile, temp.folder);
}

TEST (EditorPlayer, TransportFunctionsAnswerNullAndDriveThePlayer)
{
    TemporaryFolder temp;
    const auto take = temp.folder.getChildFile ("take.wav");
    ASSERT_TRUE (writeWav (take, makeSignal (1, 24000, slowSine), 48000.0, 16));

    EditorHarness h;
    h.pageReady();
    h.editor->filesDropped ({ take.getFullPathName() }, 0, 0);
    ASSERT_TRUE (h.player().hasFile());
    auto& player = h.player();

    // Each row is a page call with its params and the transport state expected after it. Rows run
    // in order, so each one starts from the state the previous row left.
    struct Step { const char* name; juce::Array<juce::var> params; bool playing; bool looping; double position; };
    // Trace: seek with no argument keeps 0.25, -3 clamps to 0.0, 99.0 clamps to the 0.5 s length,
    // and the string "0.125" is read as a number. setLoop with no argument keeps looping on, and 0
    // turns it off.
    const Step steps[] = {
        { "play", {}, true, false, 0.0 },
        { "seek", { 0.25 }, true, false, 0.25 },
        { "seek", {}, true, false, 0.25 },
        { "seek", { -3 }, true, false, 0.0 },
        { "seek", { 99.0 }, true, false, 0.5 },
        { "seek", { "0.125" }, true, false, 0.125 },
        { "setLoop", { true }, true, true, 0.125 },
        { "setLoop", {}, true, true, 0.125 },
        { "setLoop", { 0 }, true, false, 0.125 },
        { "pause", {}, false, false, 0.125 },
    };

    for (const auto& s : steps)
    {
        // Names the row and its params, so a failure shows which step broke.
        SCOPED_TRACE (juce::String (s.name) + " " + juce::JSON::toString (s.params, true));
        EXPECT_EQ (h.call (s.name, s.params), "null");
        EXPECT_EQ (player.isPlaying(), s.playing);
        EXPECT_EQ (player.isLooping(), s.looping);
        EXPECT_DOUBLE_EQ (player.getPositionSeconds(), s.position);
    }

    // A failed open leaves its name; closing empties it along with the file.
    h.editor->filesDropped ({ temp.folder.getFullPathName() }, 0, 0);
    // The folder cannot be read, yet the file opened before it stays loaded while the error name
    // is kept.
    EXPECT_TRUE (player.hasFile());
    EXPECT_EQ (Access::lastOpenError (*h.editor), "inputUnreadable");

    EXPECT_EQ (h.call ("closeFile"), "null");
    EXPECT_FALSE (player.hasFile());
    // After closeFile the name, duration and error are empty, but n stays at 2, one for each of
    // the two drops.
    EXPECT_EQ (h.tick(), R"({"ls":0,"lp":0.0,"ln":0,"lv":-18.0,"pi":1,"ren":null,)"
                         R"("pl":{"f":"","p":false,"l":false,"t":0.0,"d":0.0,"e":"","n":2}})");
    EXPECT_EQ (h.call ("play"), "null");
    EXPECT_FALSE (player.isPlaying()) << "no file, nothing to play";
}

TEST (EditorPlayer, OpenErrorsReachThePageByName)
{
    TemporaryFolder temp;
    const auto take = temp.folder.getChildFile ("take.wav");
    const auto surround = temp.folder.getChildFile ("surround.wav");
    const auto text = temp.folder.getChildFile ("notes.wav");
    ASSERT_TRUE (writeWav (take, makeSignal (2, 4800, slowSine), 48000.0, 16));
    ASSERT_TRUE (writeWav (surround, makeSignal (6, 4800, slowSine), 48000.0, 16));
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    EditorHarness h;
    h.pageReady();
    h.editor->filesDropped ({ take.getFullPathName() }, 0, 0);
    h.call ("play");

    struct Case { const char* name; juce::File file; const char* error; };
    // Six channels give unsupportedChannels; text, a folder and a missing file all give
    // inputUnreadable.
    const Case cases[] = {
        { "5.1", surround, "unsupportedChannels" },
        { "not audio", text, "inputUnreadable" },
        { "a folder", temp.folder, "inputUnreadable" },
        { "missing", temp.folder.getChildFile ("gone.wav"), "inputUnreadable" },
    };

    // Starts at 1 for the successful drop above; each failing case must then raise n by exactly
    // one.
    auto attempts = 1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (h.call ("openFile"), "\"choosing\"");
        h.launches.back().finish (c.file);

        const auto pl = playerStatusOf (h.tick());
        EXPECT_EQ (pl["e"].toString(), c.error);
        EXPECT_EQ ((int) pl["n"], ++attempts) << "the same error twice is still two failures";
        EXPECT_EQ (pl["f"].toString(), "take.wav") << "the open file stays open";
        EXPECT_TRUE ((bool) pl["p"]) << "and playing";
    }

    // The next dialog starts in the folder of the chosen file, also when opening it failed.
    const auto elsewhere = temp.folder.getChildFile ("elsewhere");
    // The folder exists, so the browse folder can move to it even though gone.wav inside it does
    // not.
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    h.call ("openFile");
    h.launches.back().finish (elsewhere.getChildFile ("gone.wav"));
    EXPECT_EQ (Access::browseFolder (*h.editor), elsewhere);
    h.call ("openFile");
    EXPECT_EQ (h.launches.back().initialFile, elsewhere);
    // Cancelled so that the next openFile launches a fresh dialog instead of answering busy.
    h.launches.back().finish (juce::File());

    // A cancelled dialog keeps the last error; a good file clears it.
    h.call ("openFile");
    h.launches.back().finish (juce::File());
    EXPECT_EQ (Access::lastOpenError (*h.editor), "inputUnreadable");

    h.call ("openFile");
    h.launches.back().finish (take);
    // A successful open of take.wav empties the error name.
    EXPECT_EQ (Access::lastOpenError (*h.editor), "");
}

TEST (EditorPlayer, WithNoFileOpenTheStatusStillCarriesTheLastOpenError)
{
    TemporaryFolder temp;
    const auto text = temp.folder.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    EditorHarness h;
    h.pageReady();
    h.call ("openFile");
    h.launches.back().finish (text);

    // With no file, the name and duration are empty, yet e still holds inputUnreadable and n is 1.
    EXPECT_EQ (h.tick(), R"({"ls":0,"lp":0.0,"ln":0,"lv":-18.0,"pi":1,"ren":null,)"
                         R"("pl":{"f":"","p":false,"l":false,"t":0.0,"d":0.0,"e":"inputUnreadable","n":1}})");
}

TEST (EditorPlayer, BeforeAnyAudioDeviceStartedAGoodFileIsRefusedAsNoAudioDevice)
{
    TemporaryFolder temp;
    const auto take = temp.folder.getChildFile ("take.wav");
    ASSERT_TRUE (writeWav (take, makeSignal (2, 4800, slowSine), 48000.0, 16));

    struct Case { const char* name; juce::AudioProcessor::WrapperType type; const char* error; };
    const Case cases[] = {
        { "standalone program", juce::AudioProcessor::wrapperType_Standalone, "noAudioDevice" },
        { "plug-in, whose player never plays", juce::AudioProcessor::wrapperType_VST3, "unknown" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Built with false as its second argument. The standalone host then refuses a good file as
        // noAudioDevice and the plug-in host as unknown, and neither is left with a file.
        EditorHarness h (c.type, false);
        h.pageReady();
        h.call ("openFile");
        h.launches.back().finish (take);
        EXPECT_EQ (Access::lastOpenError (*h.editor), c.error);
        EXPECT_FALSE (h.player().hasFile());
    }

    // Once a device has started, the same file opens.
    EditorHarness h (juce::AudioProcessor::wrapperType_Standalone, false);
    h.pageReady();
    h.editor->filesDropped ({ take.getFullPathName() }, 0, 0);
    EXPECT_EQ (playerStatusOf (h.tick())["e"].toString(), "noAudioDevice");
    // Preparing at 44100 Hz with 256-sample blocks is what turns the same drop from noAudioDevice
    // into an open file with an empty error.
    h.processor->prepareToPlay (44100.0, 256);
    h.editor->filesDropped ({ take.getFullPathName() }, 0, 0);
    EXPECT_EQ (playerStatusOf (h.tick())["e"].toString(), "");
    EXPECT_TRUE (h.player().hasFile());
}

TEST (EditorPlayer, ChooserTitleFollowsTheInterfaceLanguage)
{
    struct Case { const char* locale; const char* title; };
    // Expected titles are UTF-8 byte strings, turned into juce::String with fromUTF8 below; fr_FR
    // expects the English title.
    const Case cases[] = { { "cs_CZ.UTF-8", "Otev\xc5\x99\xc3\xadt nahr\xc3\xa1vku" },
                           { "es_AR.UTF-8", "Abrir una grabaci\xc3\xb3n" },
                           { "en_US.UTF-8", "Open a recording" },
                           { "fr_FR.UTF-8", "Open a recording" } };

    EditorHarness h;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.locale);
        ScopedLanguage language (c.locale);
        // One harness serves every locale, and each dialog is cancelled at once so the next
        // openFile launches rather than answering busy.
        h.call ("openFile");
        h.launches.back().finish (juce::File());
        EXPECT_EQ (h.launches.back().title, juce::String::fromUTF8 (c.title));
    }
}

TEST (EditorPlayer, FileDropInTheStandaloneProgram)
{
    TemporaryFolder temp;
    const auto first = temp.folder.getChildFile ("first.wav");
    const auto second = temp.folder.getChildFile ("second.wav");
    ASSERT_TRUE (writeWav (first, makeSignal (1, 4800, slowSine), 48000.0, 16));
    ASSERT_TRUE (writeWav (second, makeSignal (1, 4800, slowSine), 48000.0, 16));
    // The third path is never written, yet the list is accepted; only the empty list is refused.
    const juce::StringArray three { first.getFullPathName(), second.getFullPathName(), "/tmp/third.wav" };

    EditorHarness h;
    EXPECT_TRUE (h.editor->isInterestedInFileDrag (three));
    EXPECT_FALSE (h.editor->isInterestedInFileDrag ({}));

    // Before "uiReady": no hint, but the drop is opened.
    h.editor->fileDragEnter (three, 10, 10);
    h.editor->filesDropped ({ second.getFullPathName() }, 10, 10);
    // pageReady has not been called, so nothing was sent to the page, but the dropped second.wav
    // is open.
    EXPECT_TRUE (h.helper.sent.empty());
    EXPECT_EQ (h.player().getCurrentFile(), second);

    h.pageReady();
    h.editor->fileDragEnter (three, 10, 10);
    h.editor->fileDragExit (three);
    // Once the page is ready, entering and leaving send fileDrag true and then false.
    EXPECT_EQ (h.payloads ("fileDrag"), juce::StringArray ({ "true", "false" }));

    // Several files: only the first one listed.
    h.helper.sent.clear();
    h.editor->filesDropped (three, 10, 10);
    EXPECT_EQ (h.payloads ("fileDrag"), juce::StringArray ({ "false" }));
    EXPECT_EQ (h.player().getCurrentFile(), first);
    EXPECT_EQ (Access::browseFolder (*h.editor), temp.folder);

    // While a dialog is open a drop is refused, yet the hint still goes.
    h.call ("openFile");
    // Cleared after openFile so that only the hint from the refused drop is counted.
    h.helper.sent.clear();
    h.editor->filesDropped ({ second.getFullPathName() }, 10, 10);
    EXPECT_EQ (h.payloads ("fileDrag"), juce::StringArray ({ "false" }));
    EXPECT_EQ (h.player().getCurrentFile(), first);
}

TEST (EditorPlayer, InThePlugInNoDropAndAChosenFileIsUnavailable)
{
    TemporaryFolder temp;
    const auto take = temp.folder.getChildFile ("take.wav");
    ASSERT_TRUE (writeWav (take, makeSignal (2, 4800, slowSine), 48000.0, 16));

    EditorHarness h (juce::AudioProcessor::wrapperType_VST3);
    h.pageReady();

    // Under a VST3 host a drag is not wanted, a drop is ignored, and the browse folder stays the
    // music folder.
    EXPECT_FALSE (h.editor->isInterestedInFileDrag ({ take.getFullPathName() }));
    h.editor->filesDropped ({ take.getFullPathName() }, 0, 0);
    EXPECT_FALSE (h.player().hasFile());
    EXPECT_EQ (Access::browseFolder (*h.editor), musicFolder());

    EXPECT_EQ (h.call ("openFile"), "\"choosing\"");
    h.launches.back().finish (take);
    // A good file chosen in the dialog still fails as unknown, and the status carries no pl part
    // at all.
    EXPECT_EQ (Access::lastOpenError (*h.editor), "unknown");
    EXPECT_FALSE (h.tick().contains ("\"pl\""));

    EXPECT_EQ (h.call ("play"), "null");
    EXPECT_FALSE (h.player().isPlaying());
}

TEST (EditorPlayer, ADialogThatClosesAfterTheEditorWentChangesNothing)
{
    TemporaryFolder temp;
    const auto take = temp.folder.getChildFile ("take.wav");
    ASSERT_TRUE (writeWav (take, makeSignal (2, 4800, slowSine), 48000.0, 16));

    EditorHarness h;
    h.call ("openFile");
    ASSERT_EQ (h.launches.size(), 1u);

    // The editor is destroyed while its dialog is open; finishing the captured launch afterwards
    // must not load the file.
    h.editor.reset();
    h.launches[0].finish (take);
    EXPECT_FALSE (h.player().hasFile());
}

TEST (EditorPlayer, OpenErrorNames)
{
    struct Case { int status; const char* name; };
    // 0 maps to the empty name and 1 to 3 to their own names; 4 and -1, outside those, fall back
    // to unknown after the static_cast into the enum.
    const Case cases[] = { { 0, "" }, { 1, "unknown" }, { 2, "inputUnreadable" }, { 3, "unsupportedChannels" },
                           { 4, "unknown" }, { -1, "unknown" } };

    for (const auto& c : cases)
        EXPECT_EQ (GainsteerEditor::openErrorName (static_cast<FilePlayer::OpenStatus> (c.status)), c.name) << c.status;
}

TEST (EditorPlayer, WithoutTheRuntimeADropStillReachesThePlayer)
{
    TemporaryFolder temp;
    const auto take = temp.folder.getChildFile ("take.wav");
    ASSERT_TRUE (writeWav (take, makeSignal (2, 4800, slowSine), 48000.0, 16));

    // With NoHelper no web view starts. An editor built directly on a processor prepared at 48000
    // Hz still accepts the drag, opens the drop in processor->filePlayer and moves the browse
    // folder.
    NoHelper noHelper;
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    processor->prepareToPlay (48000.0, 512);
    GainsteerEditor editor (*processor);
    ASSERT_FALSE (Access::hasWebView (editor));

    EXPECT_TRUE (editor.isInterestedInFileDrag ({ take.getFullPathName() }));
    editor.fileDragEnter ({ take.getFullPathName() }, 0, 0);
    editor.filesDropped ({ take.getFullPathName() }, 0, 0);
    EXPECT_EQ (processor->filePlayer.getCurrentFile(), take);
    EXPECT_EQ (Access::browseFolder (editor), temp.folder);
}
