/*
 * Checks the page's start-up and settings calls: getUiState's JSON, uiReady, the learning
 * requests, setUiMode and selectPreset. Each test calls native functions through an EditorHarness
 * as the page would, then compares the JSON answer and the processor's state. Two listener
 * counters record program-change notifications and value-tree property changes, so tests can check
 * what the host and listeners are told.
 */
#include "EditorHarness.h"
#include "TestHelpers.h"

namespace
{
struct ProgramChangeCounter : juce::AudioProcessorListener
{
    int programChanges = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // Counts only notifications that have programChanged set; other changes are ignored.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.programChanged)
            ++programChanges;
    }
};

struct PropertyChangeCounter : juce::ValueTree::Listener
{
    int changes = 0;
    // Counts every property change on the tree, whichever property it is.
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++changes; }
};

// Builds a JSON array of the program names in index order. Names are quoted but not escaped, so
// the result matches only names without quotes or backslashes.
juce::String presetNamesJson (GainsteerProcessor& processor)
{
    juce::StringArray names;

    for (int i = 0; i < processor.getNumPrograms(); ++i)
        names.add ("\"" + processor.getProgramName (i) + "\"");

    return "[" + names.joinIntoString (",") + "]";
}
} // namespace

TEST (EditorPageStart, UiStateInThePlugInAndInTheStandaloneProgram)
{
    struct Case { const char* name; juce::AudioProcessor::WrapperType type; const char* locale; const char* language; const char* standalone; };
    // The plug-in answers "en" under a German locale, while the standalone program follows its
    // locale to "cs" or "es".
    const Case cases[] = {
        { "plug-in", juce::AudioProcessor::wrapperType_VST3, "de_DE.UTF-8", "en", "false" },
        { "standalone", juce::AudioProcessor::wrapperType_Standalone, "cs_CZ.UTF-8", "cs", "true" },
        { "standalone, Spanish", juce::AudioProcessor::wrapperType_Standalone, "es_ES.UTF-8", "es", "true" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorHarness h (c.type);
        // Declared after the harness, so it overrides the harness's en_GB for this pass and is
        // undone first.
        ScopedLanguage language (c.locale);
        ASSERT_EQ (h.processor->getNumPrograms(), 12);

        // The extra "ignored" argument must not change the answer.
        EXPECT_EQ (h.call ("getUiState", { "ignored" }),
                   juce::String ("{\"uiMode\":\"simple\",\"language\":\"") + c.language + "\",\"presets\":"
                       + presetNamesJson (*h.processor) + ",\"preset\":1,\"standalone\":" + c.standalone
                       + ",\"version\":\"1.2.0\",\"platform\":\"linux\"}");
    }
}

TEST (EditorPageStart, UiReadyAndLearningRequestsAnswerNull)
{
    EditorHarness h;
    auto& p = *h.processor;

    EXPECT_EQ (h.call ("uiReady"), "null");
    // uiReady completes with null each time, with or without an argument.
    EXPECT_EQ (h.call ("uiReady", { 1 }), "null");
    EXPECT_TRUE (Access::pageReady (*h.editor));

    // Each request withdraws the pending opposite one before it is posted.
    EXPECT_EQ (h.call ("cancelLearn"), "null");
    // learnTarget sets the start request and clears a pending cancel. cancelLearn below does the
    // reverse.
    EXPECT_EQ (h.call ("learnTarget"), "null");
    EXPECT_TRUE (LearningExchangeTestAccess::startRequested (p).load());
    EXPECT_FALSE (LearningExchangeTestAccess::cancelRequested (p).load());

    EXPECT_EQ (h.call ("cancelLearn"), "null");
    EXPECT_FALSE (LearningExchangeTestAccess::startRequested (p).load());
    EXPECT_TRUE (LearningExchangeTestAccess::cancelRequested (p).load());
}

TEST (EditorPageStart, SetUiModeTakesOnlyTheExactTextAdvanced)
{
    EditorHarness h;
    auto modeOf = [] (const juce::String& json) { return juce::JSON::parse (json)["uiMode"].toString(); };

    struct Case { const char* name; juce::var argument; const char* mode; };
    // Only the exact text "advanced" selects advanced. Other case forms, numbers and null all give
    // simple, and the second argument plays no part.
    const Case cases[] = {
        { "advanced", "advanced", "advanced" },
        { "capital A", "Advanced", "simple" },
        { "advanced again", "advanced", "advanced" },
        { "a number", 1, "simple" },
        { "null", juce::var(), "simple" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (modeOf (h.call ("setUiMode", { c.argument, "simple" })), c.mode);
        // The mode is kept in the parameter state tree as well as in the answer.
        EXPECT_EQ (h.processor->parameters.state["uiMode"].toString(), c.mode);
    }

    h.call ("setUiMode", { "advanced" });
    PropertyChangeCounter counter;
    h.processor->parameters.state.addListener (&counter);

    EXPECT_EQ (modeOf (h.call ("setUiMode", { "advanced" })), "advanced");
    // Setting the mode it already has fires no property change.
    EXPECT_EQ (counter.changes, 0) << "an unchanged mode tells no listener";
    EXPECT_EQ (modeOf (h.call ("setUiMode")), "advanced") << "no argument changes nothing";
    EXPECT_EQ (counter.changes, 0);

    h.processor->parameters.state.removeListener (&counter);
}

TEST (EditorPageStart, SelectPresetConvertsItsArgumentAndAlwaysTellsTheHost)
{
    EditorHarness h;
    auto& p = *h.processor;
    ProgramChangeCounter counter;
    p.addListener (&counter);

    struct Case { const char* name; juce::var argument; int program; };
    // From program 5: -1 and 12 are out of range and leave 5; 2.9 truncates to 2; "3" parses to 3;
    // true gives 1; null and "loud" give 0.
    const Case cases[] = {
        { "in range", 7, 7 },
        { "below the range", -1, 5 },
        { "past the range", 12, 5 },
        { "a fraction", 2.9, 2 },
        { "a text", "3", 3 },
        { "true", true, 1 },
        { "null", juce::var(), 0 },
        { "a text that is no number", "loud", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Resetting to 5 before each case makes the out-of-range cases show that nothing moved.
        p.setCurrentProgram (5);
        const auto before = plainValues (p);
        const auto changes = counter.programChanges;

        const auto answer = juce::JSON::parse (h.call ("selectPreset", { c.argument }));
        EXPECT_EQ (p.getCurrentProgram(), c.program);
        EXPECT_TRUE (answer["preset"].isInt());
        EXPECT_EQ ((int) answer["preset"], c.program);
        // Every call with an argument sends exactly one program-change notification, even when the
        // program stays the same.
        EXPECT_EQ (counter.programChanges, changes + 1);

        if (c.program == 5)
        {
            EXPECT_EQ (plainValues (p), before) << "an index out of range changes no parameter";
        }
    }

    p.setCurrentProgram (4);
    const auto changes = counter.programChanges;
    EXPECT_EQ ((int) juce::JSON::parse (h.call ("selectPreset"))["preset"], 4);
    // With no argument, the answer reports the current program, 4, and no notification is sent.
    EXPECT_EQ (counter.programChanges, changes) << "without an argument nothing is sent";

    p.removeListener (&counter);
}
