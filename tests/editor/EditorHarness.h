#pragma once

#include "EditorFixture.h"
#include "TestAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using Access = GainsteerEditorTestAccess;

inline std::unique_ptr<GainsteerProcessor> makeProcessor (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<GainsteerProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// The display language, as the locale settings give it, for one scope.
struct ScopedLanguage
{
    explicit ScopedLanguage (const char* locale) : lang ("LANG", locale) {}

    ScopedEnvironment language { "LANGUAGE", nullptr }, lcAll { "LC_ALL", nullptr },
        lcMessages { "LC_MESSAGES", nullptr }, lang;
};

// The samples of the recordings the editor's tests open and export.
inline float slowSine (int channel, int frame)
{
    return 0.25f * (float) std::sin (0.01 * frame + channel);
}

// An editor on a fake helper, with a prepared processor of the given kind. Its timer is stopped:
// the tests tick it themselves. File dialogs and the file manager are recorded, never shown.
struct EditorHarness
{
    // Unprepared, the processor is as before any audio device started.
    explicit EditorHarness (juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_Standalone,
                            bool prepared = true)
    {
        processor = makeProcessor (type);

        if (prepared)
            processor->prepareToPlay (48000.0, 512);

        editor = std::make_unique<GainsteerEditor> (*processor);
        editor->stopTimer();
        Access::interceptChoosers (*editor, launches);
        Access::interceptReveal (*editor, revealed);
        helper.sent.clear();
    }

    ~EditorHarness()
    {
        editor.reset();
        processor.reset();
    }

    // Calls a native function as the page does and answers its result as JSON text.
    juce::String call (const juce::String& name, const juce::Array<juce::var>& params = {})
    {
        const auto id = nextId++;
        const auto before = helper.sent.size();
        helper.pageInvokes (name, params, id);

        juce::StringArray results;

        for (auto i = before; i < helper.sent.size(); ++i)
        {
            const auto message = vr::webhelper::protocol::parse (helper.sent[i]);

            if (vr::webhelper::protocol::typeOf (message) == "emit" && message["eventId"].toString() == "__juce__complete")
            {
                const auto payload = message["payload"].toString();

                if (payload.startsWith ("{\"promiseId\":" + juce::String (id) + ","))
                    results.add (payload.fromFirstOccurrenceOf ("\"result\":", false, false).dropLastCharacters (1));
            }
        }

        EXPECT_EQ (results.size(), 1) << name << " must complete exactly once";
        return results[0];
    }

    void pageReady()
    {
        call ("uiReady");
        helper.sent.clear();
    }

    // The payloads (JSON text) sent under this event name since the last clear.
    juce::StringArray payloads (const juce::String& eventId) const
    {
        juce::StringArray texts;

        for (const auto& line : helper.sent)
        {
            const auto message = vr::webhelper::protocol::parse (line);

            if (vr::webhelper::protocol::typeOf (message) == "emit" && message["eventId"].toString() == eventId)
                texts.add (message["payload"].toString());
        }

        return texts;
    }

    // One tick of the editor's timer; answers the "status" payload ("" when none was sent).
    juce::String tick()
    {
        helper.sent.clear();
        editor->timerCallback();
        const auto status = payloads ("status");
        EXPECT_LE (status.size(), 1);
        return status[0];
    }

    juce::String meterOfLastTick() const
    {
        const auto meter = payloads ("meter");
        EXPECT_LE (meter.size(), 1);
        return meter[0];
    }

    FilePlayer& player() { return processor->filePlayer; }

    TemporaryFolder dataHome;
    ScopedEnvironment xdg { "XDG_DATA_HOME", dataHome.folder.getFullPathName().toRawUTF8() };
    ScopedLanguage english { "en_GB.UTF-8" };
    FakeHelper helper;
    std::vector<Access::Launch> launches;
    std::vector<juce::File> revealed;
    std::unique_ptr<GainsteerProcessor> processor;
    std::unique_ptr<GainsteerEditor> editor;
    int nextId = 0;
};
