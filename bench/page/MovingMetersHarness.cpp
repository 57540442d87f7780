// The plug-in's editor in a window named "Gainsteer", fed meter records that move all the time as
// an audio thread would feed them (48 kHz, one record per 32 samples), with no audio device: what
// idle.sh measures with APP set to this program is the cost of the shown editor while meters move.
#include "editor/GainsteerEditor.h"
#include "processor/GainsteerProcessor.h"
#include "webview/HelperLauncher.h"

#include <X11/Xlib.h>

#include <cmath>

namespace
{
// As a host does: X errors are not fatal (the framework's start-up may trip over an atom that
// does not exist yet, and outside a standalone application it installs no handler).
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

constexpr double recordsPerSecond = 48000.0 / 32.0;

class Feeder : public juce::Thread
{
public:
    explicit Feeder (MeterQueue& queueIn) : juce::Thread ("meter feeder"), queue (queueIn) { startThread(); }
    ~Feeder() override { stopThread (1000); }

    void run() override
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        double sent = 0;

        while (! threadShouldExit())
        {
            const auto due = (juce::Time::getMillisecondCounterHiRes() - start) * recordsPerSecond / 1000.0;

            for (; sent < due; sent += 1.0)
            {
                const auto t = sent / recordsPerSecond;
                MeterRecord record;
                record.inputDb = (float) (-30.0 + 12.0 * std::sin (t * 2.1));
                record.gainDb = (float) (4.0 * std::sin (t * 0.7));
                record.targetDb = -18.0f;
                record.outputPeakDb = (float) (-10.0 + 8.0 * std::sin (t * 3.3));
                record.limiterReductionDb = (float) std::min (0.0, 3.0 * std::sin (t * 0.5));
                queue.push (&record, 1);
            }

            wait (2);
        }
    }

private:
    MeterQueue& queue;
};
} // namespace

int main()
{
    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI gui;
    vr::webhelper::HelperLauncher::setHelperProgramForTesting (juce::File (GAINSTEER_WEB_HELPER));

    GainsteerProcessor processor;
    auto editor = std::make_unique<GainsteerEditor> (processor);
    juce::DocumentWindow window ("Gainsteer", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (true);
    window.setContentNonOwned (editor.get(), true);
    window.setVisible (true);

    Feeder feeder (processor.meterQueue);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
