/*
 * Tests the relays that join a processor's "target", "bypass" and "mode" parameters to a web view,
 * through a fake helper: the page's posts go in with helper.pagePosts, and what the native side
 * sends out is read back with helper.emitted(). The members are built in declaration order, with
 * the view made only in the constructor body, after all three attachments exist. Each test then
 * starts from an empty record and checks one path: the first update, page changes as host
 * gestures, host changes reaching the page, delivery held back while off screen, and relays that
 * outlive the view.
 */
#include "FakeHelper.h"
#include "TestHelpers.h"

#include "webview/compat/WebComboBoxParameterAttachment.h"
#include "webview/compat/WebSliderParameterAttachment.h"
#include "webview/compat/WebToggleButtonParameterAttachment.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

using namespace vr::webcompat;

namespace
{
// Builds a payload like the ones the page's relay scripts post. A void value leaves "value" out
// altogether, as the requests for a first update and the start and end of a drag carry none.
juce::var event (const char* type, juce::var value = {})
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("eventType", type);

    if (! value.isVoid())
        object->setProperty ("value", value);

    return juce::var (object.get());
}

// One processor, one relay of each kind joined to "target", "bypass" and "mode", and a view.
struct Relays : ::testing::Test
{
    Relays()
    {
        processor.addListener (&counter);
        // The view takes its options from each relay in turn, so the page's events under the three
        // relay identifiers reach them.
        view = std::make_unique<WebBrowserComponent> (WebBrowserComponent::Options {}
                                                          .withNativeIntegrationEnabled()
                                                          .withOptionsFrom (slider)
                                                          .withOptionsFrom (toggle)
                                                          .withOptionsFrom (combo));
        view->setVisible (true);
        // Whatever the helper recorded while the view was built and shown is dropped, so each test
        // sees only the traffic it causes.
        helper.sent.clear();
    }

    ~Relays() override
    {
        // The counter is declared after the processor and so is destroyed before it; it leaves the
        // processor's listeners first.
        processor.removeListener (&counter);
        // Reset in the body, before any member is destroyed, so the view goes while the
        // attachments and relays it was built from still exist.
        view.reset();
    }

    GainsteerProcessor processor;
    ParameterChangeCounter counter;
    // Binding by dereference assumes the processor has parameters with these three IDs.
    juce::RangedAudioParameter& target = *processor.parameters.getParameter ("target");
    juce::RangedAudioParameter& bypass = *processor.parameters.getParameter ("bypass");
    juce::RangedAudioParameter& mode = *processor.parameters.getParameter ("mode");
    FakeHelper helper;
    WebSliderRelay slider { "target" };
    WebToggleButtonRelay toggle { "bypass" };
    WebComboBoxRelay combo { "mode" };
    std::unique_ptr<WebBrowserComponent> view;
    WebSliderParameterAttachment sliderAttachment { target, slider, nullptr };
    WebToggleButtonParameterAttachment toggleAttachment { bypass, toggle, nullptr };
    WebComboBoxParameterAttachment comboAttachment { mode, combo, nullptr };
};
} // namespace

TEST_F (Relays, InitialUpdatesSendPropertiesThenTheValue)
{
    helper.pagePosts ("__juce__slidertarget", event ("requestInitialUpdate"));
    helper.pagePosts ("__juce__togglebypass", event ("requestInitialUpdate"));
    helper.pagePosts ("__juce__comboBoxmode", event ("requestInitialUpdate"));

    const auto events = helper.emitted();
    // Two events per relay, properties then value, in the order the three requests were posted.
    ASSERT_EQ (events.size(), 6u);

    const auto range = target.getNormalisableRange();
    const auto& sliderProperties = events[0].payload;
    EXPECT_EQ (events[0].eventId, "__juce__slidertarget");
    EXPECT_EQ (sliderProperties["eventType"].toString(), "propertiesChanged");
    EXPECT_FLOAT_EQ ((float) sliderProperties["start"], range.start);
    EXPECT_FLOAT_EQ ((float) sliderProperties["end"], range.end);
    EXPECT_FLOAT_EQ ((float) sliderProperties["skew"], range.skew);
    EXPECT_EQ (sliderProperties["name"].toString(), target.getName (100));
    EXPECT_EQ (sliderProperties["label"].toString(), target.getLabel());
    EXPECT_FLOAT_EQ ((float) sliderProperties["interval"], range.interval);
    // With an interval the count includes both ends, so a range from -30 to 0 in steps of 0.5
    // gives 60 + 1 = 61; with no interval the slider is continuous and the largest int stands for
    // that.
    const auto expectedSteps = range.interval > 0 ? (int) ((range.end - range.start) / range.interval) + 1
                                                  : std::numeric_limits<int>::max();
    EXPECT_EQ ((int) sliderProperties["numSteps"], expectedSteps);
    EXPECT_EQ ((int) sliderProperties["parameterIndex"], target.getParameterIndex());
    EXPECT_EQ (events[1].payload["eventType"].toString(), "valueChanged");
    EXPECT_FLOAT_EQ ((float) events[1].payload["value"], target.convertFrom0to1 (target.getValue()));

    EXPECT_EQ (events[2].eventId, "__juce__togglebypass");
    EXPECT_EQ (events[2].payload["name"].toString(), bypass.getName (100));
    EXPECT_EQ ((int) events[2].payload["parameterIndex"], bypass.getParameterIndex());
    EXPECT_TRUE (events[3].payload["value"].isBool());
    EXPECT_FALSE ((bool) events[3].payload["value"]);

    EXPECT_EQ (events[4].eventId, "__juce__comboBoxmode");
    EXPECT_EQ (events[4].payload["choices"].size(), mode.getNumSteps());
    EXPECT_EQ (events[4].payload["choices"][0].toString(), mode.getAllValueStrings()[0]);
    // The combo box's value is compared with the parameter's normalised value, not its plain one.
    EXPECT_FLOAT_EQ ((float) events[5].payload["value"], mode.getValue());
}

TEST_F (Relays, PageChangesBecomeHostGestures)
{
    struct Step { const char* eventId; juce::var payload; };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        juce::RangedAudioParameter* parameter;
        float expectedPlain;
        int gestures;
        int changes;
    };

    const Case cases[] = {
        { "slider drag is one gesture",
          { { "__juce__slidertarget", event ("sliderDragStarted") },
            { "__juce__slidertarget", event ("valueChanged", -24.0) },
            { "__juce__slidertarget", event ("valueChanged", -12.0) },
            { "__juce__slidertarget", event ("sliderDragEnded") } },
          &target, -12.0f, 1, 2 },
        { "toggle is one complete gesture",
          { { "__juce__togglebypass", event ("valueChanged", true) } }, &bypass, 1.0f, 1, 1 },
        { "combo box choice is one complete gesture",
          { { "__juce__comboBoxmode", event ("valueChanged", 1.0) } }, &mode, (float) (mode.getNumSteps() - 1), 1, 1 },
        { "a value of the wrong type changes nothing",
          { { "__juce__togglebypass", event ("valueChanged", "yes") } }, &bypass, 1.0f, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only the counter is reset between cases; the parameters keep their values, so the last
        // case expects the 1.0 the toggle case left behind.
        counter = {};

        for (const auto& step : c.steps)
            helper.pagePosts (step.eventId, step.payload);

        EXPECT_NEAR (c.parameter->convertFrom0to1 (c.parameter->getValue()), c.expectedPlain, 1.0e-3f);
        EXPECT_EQ (counter.gesturesBegun, c.gestures);
        EXPECT_EQ (counter.gesturesEnded, c.gestures);
        EXPECT_EQ (counter.changes, c.changes);
    }
}

TEST_F (Relays, HostChangesReachThePage)
{
    setPlain (processor, "target", -20.0f);
    bypass.setValueNotifyingHost (1.0f);
    mode.setValueNotifyingHost (1.0f);

    const auto events = helper.emitted();
    // Each host change sends exactly one event to the page, in the order the changes were made.
    ASSERT_EQ (events.size(), 3u);
    EXPECT_EQ (events[0].eventId, "__juce__slidertarget");
    EXPECT_NEAR ((float) events[0].payload["value"], -20.0f, 1.0e-3f);
    EXPECT_EQ (events[1].eventId, "__juce__togglebypass");
    EXPECT_TRUE (events[1].payload["value"].isBool() && (bool) events[1].payload["value"]);
    EXPECT_EQ (events[2].eventId, "__juce__comboBoxmode");
    EXPECT_FLOAT_EQ ((float) events[2].payload["value"], 1.0f);
}

// A host may change parameters while its window is closed but the editor kept: the page gets
// nothing then, and the last value of each control, from either end, once it is back on screen.
TEST_F (Relays, ValuesChangedOffScreenReachThePageWhenItIsBack)
{
    helper.screen->onScreen = false;
    view->checkScreenState();
    // Drops what going off screen sent, so only what happens while hidden is checked.
    helper.sent.clear();

    setPlain (processor, "target", -26.0f);
    setPlain (processor, "target", -20.0f);
    bypass.setValueNotifyingHost (1.0f);
    helper.pagePosts ("__juce__comboBoxmode", event ("valueChanged", 1.0)); // the page's own, last
    EXPECT_TRUE (helper.emitted().empty());

    helper.screen->onScreen = true;
    view->checkScreenState();

    std::map<juce::String, juce::var> last;
    // Only the last "valueChanged" per identifier is kept, so the earlier -26 is overwritten by
    // -20, and the page's own combo choice comes back as that control's last value.
    for (const auto& e : helper.emitted())
        if (e.payload["eventType"].toString() == "valueChanged")
            last[e.eventId] = e.payload["value"];

    ASSERT_EQ (last.size(), 3u);
    EXPECT_NEAR ((float) last["__juce__slidertarget"], -20.0f, 1.0e-3f);
    EXPECT_TRUE ((bool) last["__juce__togglebypass"]);
    EXPECT_FLOAT_EQ ((float) last["__juce__comboBoxmode"], 1.0f);
}

TEST_F (Relays, RelaysOutliveTheirViewQuietly)
{
    // The relays and attachments stay after the view is gone: a host change still sets the slider
    // relay's value, but nothing is sent anywhere.
    view.reset();
    setPlain (processor, "target", -10.0f);
    EXPECT_NEAR (slider.getValue(), -10.0f, 1.0e-3f);
    EXPECT_TRUE (helper.emitted().empty());
}
