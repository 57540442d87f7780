/*
 * Drives the editor's export flow through the page's native calls. The harness records each file
 * dialog, and a test closes a dialog by calling that launch's finish callback. "exportFile" needs
 * a recording in the player and then opens a save dialog, answering "choosing". The dialog's
 * result builds a FileRenderJob that renders on its own thread, and timer ticks report it under
 * "ren" in the status payload. The tests check refusals while busy, the dialog's title and
 * suggested name, the forced .wav output, and how done, failed and cancelled jobs are shown,
 * revealed, closed or stopped when the editor goes.
 */
#include "EditorHarness.h"

namespace
{
// Passes on runUntil's result; the predicate holds once the job is done, failed or cancelled.
bool waitForJobEnd (FileRenderJob& job)
{
    return runUntil ([&] { return job.state.load() != FileRenderJob::running; });
}

// Opens the recording in the editor's player, as a drop would.
void openInPlayer (EditorHarness& h, const juce::File& file)
{
    h.editor->filesDropped ({ file.getFullPathName() }, 0, 0);
    // Checks that the drop loaded the file before the calling test goes on to export.
    ASSERT_TRUE (h.player().hasFile());
}
} // namespace

TEST (EditorExport, ExportFileRefusesWithoutARecordingOrWhileBusy)
{
    TemporaryFolder temp;
    const auto source = temp.folder.getChildFile ("Lead vox.aif.wav");
    // Five seconds of stereo at 48 kHz is 240000 frames per channel. The doubled extension checks
    // that only the last one is swapped: the suggested name becomes "Lead vox.aif
    // (Gainsteer).wav".
    ASSERT_TRUE (writeWav (source, makeSignal (2, 48000 * 5, slowSine), 48000.0, 16));

    const auto other = temp.folder.getChildFile ("other.wav");
    ASSERT_TRUE (writeWav (other, makeSignal (1, 4800, slowSine), 48000.0, 16));

    EditorHarness h;
    h.pageReady();
    // call returns the JSON text of the result, hence the quotes. With no recording, no dialog is
    // launched.
    EXPECT_EQ (h.call ("exportFile"), "\"nofile\"");

    // The "nofile" test comes first, even while a dialog is open.
    h.call ("openFile");
    EXPECT_EQ (h.call ("exportFile"), "\"nofile\"");
    // Closing the open dialog with the source loads it into the player, so the next export has a
    // recording.
    h.launches.back().finish (source);

    // This records the second launch, the save dialog. While it is open, both exportFile and
    // openFile answer busy and launch nothing, so only two launches exist.
    EXPECT_EQ (h.call ("exportFile"), "\"choosing\"");
    EXPECT_EQ (h.call ("exportFile"), "\"busy\"");
    EXPECT_EQ (h.call ("openFile"), "\"busy\"");
    ASSERT_EQ (h.launches.size(), 2u);

    // While the save dialog is open a drop is refused, yet the hint still goes.
    h.helper.sent.clear();
    h.editor->filesDropped ({ other.getFullPathName() }, 0, 0);
    // The hint is sent once with false, and the player keeps the source.
    EXPECT_EQ (h.payloads ("fileDrag"), juce::StringArray ({ "false" }));
    EXPECT_EQ (h.player().getCurrentFile(), source);

    const auto& launch = h.launches.back();
    EXPECT_EQ (launch.title, "Save the processed recording");
    // The suggestion sits in the source's folder and is the source's name without its last
    // extension plus " (Gainsteer).wav".
    EXPECT_EQ (launch.initialFile, temp.folder.getChildFile ("Lead vox.aif (Gainsteer).wav"));
    EXPECT_EQ (launch.patterns, "*.wav");
    EXPECT_EQ (launch.flags, 134);

    // A running export keeps the panel busy; "closeRender" leaves it alone.
    launch.finish (temp.folder.getChildFile ("out.wav"));
    // Closing the dialog clears chooserOpen before the job is looked at.
    EXPECT_FALSE (Access::chooserOpen (*h.editor));
    auto* job = Access::renderJob (*h.editor);
    ASSERT_NE (job, nullptr);
    ASSERT_TRUE (waitForJobEnd (*job));
    // Forcing the state back makes the busy checks below depend on the state field alone, with no
    // thread behind it.
    job->state = FileRenderJob::running;  // its thread has ended: it stays "running" from here on

    // While the job reads running, exportFile stays busy, and closeRender and revealRenderedFile
    // answer null but keep the job and reveal nothing.
    EXPECT_EQ (h.call ("exportFile"), "\"busy\"");
    EXPECT_EQ (h.call ("closeRender"), "null");
    EXPECT_EQ (h.call ("revealRenderedFile"), "null");
    EXPECT_EQ (Access::renderJob (*h.editor), job);
    EXPECT_TRUE (h.revealed.empty());

    // The closed player has no recording to export, whatever the job does.
    h.call ("closeFile");
    // After closeFile the "nofile" answer comes even though the job still reads running.
    EXPECT_EQ (h.call ("exportFile"), "\"nofile\"");
}

TEST (EditorExport, ChooserTitleFollowsTheInterfaceLanguage)
{
    TemporaryFolder temp;
    const auto source = temp.folder.getChildFile ("take.wav");
    ASSERT_TRUE (writeWav (source, makeSignal (1, 4800, slowSine), 48000.0, 16));

    struct Case { const char* locale; const char* title; };
    // Each locale sets the expected title. de_DE expects the English title.
    const Case cases[] = { { "cs_CZ.UTF-8", "Kam ulo\xc5\xbeit zpracovanou nahr\xc3\xa1vku" },
                           { "es_ES.UTF-8", "Guardar la grabaci\xc3\xb3n procesada" },
                           { "de_DE.UTF-8", "Save the processed recording" } };

    EditorHarness h;
    openInPlayer (h, source);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.locale);
        // The scoped object sets LANG and clears LANGUAGE, LC_ALL and LC_MESSAGES so LANG alone
        // decides, then restores them at the end of each pass.
        ScopedLanguage language (c.locale);
        EXPECT_EQ (h.call ("exportFile"), "\"choosing\"");
        // An empty File closes the dialog as a cancel, so no job is built and the next pass can
        // open a dialog again.
        h.launches.back().finish (juce::File());
        EXPECT_EQ (h.launches.back().title, juce::String::fromUTF8 (c.title));
        // The suggested name is the same in every language.
        EXPECT_EQ (h.launches.back().initialFile, temp.folder.getChildFile ("take (Gainsteer).wav"));

        // Cancelled: no dialog open and no job.
        EXPECT_FALSE (Access::chooserOpen (*h.editor));
        EXPECT_EQ (Access::renderJob (*h.editor), nullptr);
    }
}

TEST (EditorExport, TheOutputIsAlwaysAWavFile)
{
    TemporaryFolder temp;
    const auto source = temp.folder.getChildFile ("take.wav");
    ASSERT_TRUE (writeWav (source, makeSignal (2, 4800, slowSine), 48000.0, 16));

    struct Case { const char* typed; const char* written; };
    // "mix" and "mix.mp3" both become "mix.wav", so a wrong extension is replaced rather than
    // appended to. "mix.WAV" is kept, so the extension check ignores case.
    const Case cases[] = { { "mix", "mix.wav" }, { "mix.mp3", "mix.wav" }, { "mix.WAV", "mix.WAV" }, { "mix.wav", "mix.wav" } };

    EditorHarness h;
    openInPlayer (h, source);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        ASSERT_EQ (h.call ("exportFile"), "\"choosing\"");
        h.launches.back().finish (temp.folder.getChildFile (c.typed));

        auto* job = Access::renderJob (*h.editor);
        ASSERT_NE (job, nullptr);
        EXPECT_EQ (job->outputFile, temp.folder.getChildFile (c.written));
        // Waiting here lets the next pass's exportFile answer "choosing" instead of "busy".
        ASSERT_TRUE (waitForJobEnd (*job));
    }
}

TEST (EditorExport, AFinishedExportIsShownRevealedAndClosed)
{
    TemporaryFolder temp;
    const auto source = temp.folder.getChildFile ("take.wav");
    const auto output = temp.folder.getChildFile ("take (Gainsteer).wav");
    // 48000 frames at 44.1 kHz, 24-bit, while the processor runs at 48 kHz. The reader checks
    // below show the output keeps the source's length, channels and bit depth.
    ASSERT_TRUE (writeWav (source, makeSignal (2, 48000, slowSine), 44100.0, 24));

    EditorHarness h;
    h.pageReady();
    openInPlayer (h, source);

    EXPECT_EQ (h.call ("exportFile"), "\"choosing\"");
    // While the dialog is open there is no job, so the status carries "ren":null.
    EXPECT_TRUE (h.tick().contains (R"("ren":null)")) << "no job while the dialog is open";
    h.launches.back().finish (h.launches.back().initialFile);

    auto* job = Access::renderJob (*h.editor);
    ASSERT_NE (job, nullptr);
    ASSERT_TRUE (waitForJobEnd (*job));
    // A done job reports p 1.0, the output's file name, and e "unknown", the name of error code 0
    // per RenderErrorNames.
    EXPECT_TRUE (h.tick().contains (R"("ren":{"s":"done","p":1.0,"name":"take (Gainsteer).wav","e":"unknown"})"));

    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (output.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 48000);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    // Closes the output file before the next export writes to the same path.
    reader.reset();

    EXPECT_EQ (h.call ("revealRenderedFile"), "null");
    EXPECT_EQ (h.revealed, std::vector<juce::File> { output });

    // The next export drops the finished job before its dialog opens.
    EXPECT_EQ (h.call ("exportFile"), "\"choosing\"");
    // The finished job is dropped as soon as the dialog opens, before its result is known.
    EXPECT_EQ (Access::renderJob (*h.editor), nullptr);
    h.launches.back().finish (output);
    ASSERT_NE (Access::renderJob (*h.editor), nullptr);
    ASSERT_TRUE (waitForJobEnd (*Access::renderJob (*h.editor)));

    EXPECT_EQ (h.call ("closeRender"), "null");
    EXPECT_EQ (Access::renderJob (*h.editor), nullptr);
    EXPECT_TRUE (h.tick().contains (R"("ren":null)"));
    EXPECT_EQ (h.call ("revealRenderedFile"), "null");
    // After closeRender there is no job, so the second reveal adds nothing and the single earlier
    // entry remains.
    EXPECT_EQ (h.revealed.size(), 1u);
}

TEST (EditorExport, ExportingOntoTheSourceFailsAtOnce)
{
    TemporaryFolder temp;
    const auto source = temp.folder.getChildFile ("take.wav");
    ASSERT_TRUE (writeWav (source, makeSignal (1, 4800, slowSine), 48000.0, 16));

    EditorHarness h;
    h.pageReady();
    openInPlayer (h, source);

    h.call ("exportFile");
    // Choosing the source itself as the output.
    h.launches.back().finish (source);

    auto* job = Access::renderJob (*h.editor);
    ASSERT_NE (job, nullptr);
    // The job is failed as soon as it is built, without waiting on its thread.
    EXPECT_EQ (job->state.load(), FileRenderJob::failed);
    // A failed job shows p 0.0 and e "sameFile", the name of error code 5.
    EXPECT_TRUE (h.tick().contains (R"("ren":{"s":"failed","p":0.0,"name":"take.wav","e":"sameFile"})"));

    EXPECT_EQ (h.call ("revealRenderedFile"), "null");
    EXPECT_TRUE (h.revealed.empty()) << "only a finished export is revealed";
    EXPECT_EQ (h.call ("cancelRender"), "null");
    EXPECT_EQ (job->state.load(), FileRenderJob::failed) << "a finished job is not touched by a cancel";
}

TEST (EditorExport, ACancelledExportIsNeverShownAsFailed)
{
    TemporaryFolder temp;
    const auto source = temp.folder.getChildFile ("long take.wav");
    // 20 seconds of stereo at 48 kHz, 960000 frames per channel.
    ASSERT_TRUE (writeWav (source, makeSignal (2, 48000 * 20, slowSine), 48000.0, 16));

    EditorHarness h;
    h.pageReady();
    openInPlayer (h, source);

    h.call ("exportFile");
    h.launches.back().finish (temp.folder.getChildFile ("out.wav"));
    auto* job = Access::renderJob (*h.editor);
    ASSERT_NE (job, nullptr);

    EXPECT_EQ (h.call ("cancelRender"), "null");
    ASSERT_TRUE (waitForJobEnd (*job));
    EXPECT_EQ (job->state.load(), FileRenderJob::cancelled);

    // A cancelled job is dropped at the next tick, so the page sees "ren":null rather than a
    // failure, and no output file remains.
    EXPECT_TRUE (h.tick().contains (R"("ren":null)"));
    EXPECT_EQ (Access::renderJob (*h.editor), nullptr);
    EXPECT_FALSE (temp.folder.getChildFile ("out.wav").exists());
}

TEST (EditorExport, ADialogThatClosesAfterTheEditorWentBuildsNoJob)
{
    TemporaryFolder temp;
    const auto source = temp.folder.getChildFile ("take.wav");
    const auto output = temp.folder.getChildFile ("out.wav");
    ASSERT_TRUE (writeWav (source, makeSignal (1, 4800, slowSine), 48000.0, 16));

    EditorHarness h;
    openInPlayer (h, source);
    h.call ("exportFile");

    // The editor is destroyed while its save dialog is still open. The finish callback lives on in
    // launches and is called afterwards.
    h.editor.reset();
    h.launches.back().finish (output);
    EXPECT_FALSE (output.exists());
}

TEST (EditorExport, RenderErrorNames)
{
    struct Case { int code; const char* name; };
    // Only codes 1, 2, 5, 7 and 8 have their own names. Every other code, including -1 and 10 past
    // the range, maps to "unknown".
    const Case cases[] = { { 0, "unknown" }, { 1, "inputUnreadable" }, { 2, "unsupportedChannels" }, { 3, "unknown" },
                           { 4, "unknown" }, { 5, "sameFile" }, { 6, "unknown" }, { 7, "outputUnwritable" },
                           { 8, "writeFailed" }, { 9, "unknown" }, { 10, "unknown" }, { -1, "unknown" } };

    for (const auto& c : cases)
        EXPECT_EQ (GainsteerEditor::renderErrorName (static_cast<FileRenderer::Error> (c.code)), c.name) << c.code;
}

TEST (EditorExport, ClosingTheEditorStopsARunningExport)
{
    TemporaryFolder temp;
    const auto source = temp.folder.getChildFile ("long take.wav");
    ASSERT_TRUE (writeWav (source, makeSignal (2, 48000 * 20, slowSine), 48000.0, 16));

    EditorHarness h;
    openInPlayer (h, source);
    h.call ("exportFile");
    h.launches.back().finish (temp.folder.getChildFile ("out.wav"));
    ASSERT_NE (Access::renderJob (*h.editor), nullptr);

    // Destroying the editor has to stop the running job.
    h.editor.reset();

    // Neither the output nor a hidden temporary file is left behind.
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false, "*").size(), 1);
    EXPECT_TRUE (source.existsAsFile());
}
