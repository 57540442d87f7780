/*
 * These tests check the file player inside GainsteerProcessor: only the standalone wrapper enables
 * it, and while a file is open it replaces the live input. The processor's timer rewinds a
 * finished file, and destroying the processor stops the reader thread. Standalone builds a
 * standalone processor prepared at 48 kHz with a 0.1 s constant-level file. Its process() runs one
 * 512-frame block with a chosen live level and answers the peak of the first channel.
 */
#include "PlayerTestSupport.h"

#include "processor/GainsteerProcessor.h"


namespace
{
    std::unique_ptr<GainsteerProcessor> makeProcessor (juce::AudioProcessor::WrapperType type)
    {
        // The wrapper type is read when the processor is constructed. It is reset afterwards so
        // later processors are not affected.
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        auto processor = std::make_unique<GainsteerProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }

    struct Standalone
    {
        Standalone()
        {
            // 4800 frames of 0.5 make 0.1 s of constant signal.
            EXPECT_TRUE (writeWav (file, makeSignal (2, 4800, [] (int, int) { return 0.5f; }), 48000.0));
            processor->prepareToPlay (48000.0, 512);
        }

        // One device block: the live input is a loud constant.
        float process()
        {
            // The live level goes only into the two main channels; the sidechain stays at 0.
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), ch < 2 ? liveInput : 0.0f,
                                                   buffer.getNumSamples());
            processor->processBlock (buffer, midi);
            return buffer.getMagnitude (0, 0, buffer.getNumSamples());
        }

        TemporaryFolder temp;
        juce::File file = temp["dc.wav"];
        std::unique_ptr<GainsteerProcessor> processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
        FilePlayer& player = processor->filePlayer;
        juce::AudioBuffer<float> buffer { 4, 512 };  // main input and sidechain
        juce::MidiBuffer midi;
        float liveInput = 0.0f;
    };
}

TEST (PlayerInProcessor, OnlyTheStandaloneProgramHasAPlayer)
{
    TemporaryFolder temp;
    const auto file = temp["a.wav"];
    ASSERT_TRUE (writeWav (file, makeSignal (2, 4800, [] (int, int) { return 0.5f; }), 48000.0));

    struct Case { const char* name; juce::AudioProcessor::WrapperType type; bool enabled; };
    const Case cases[] = {
        { "standalone", juce::AudioProcessor::wrapperType_Standalone, true },
        { "VST3", juce::AudioProcessor::wrapperType_VST3, false },
        { "outside the wrappers", juce::AudioProcessor::wrapperType_Undefined, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeProcessor (c.type);
        // Only the standalone type may have the player enabled.
        EXPECT_EQ (processor->filePlayer.isEnabled(), c.enabled);
        processor->prepareToPlay (48000.0, 512);
        // A disabled player refuses to open and answers unavailable.
        EXPECT_EQ (processor->filePlayer.open (file), c.enabled ? FilePlayer::ok : FilePlayer::unavailable);
    }
}

TEST (PlayerInProcessor, FileReplacesTheLiveInput)
{
    Standalone s;
    s.liveInput = 0.8f;
    ASSERT_EQ (s.player.open (s.file), FilePlayer::ok);

    // Open and paused: the live input is not heard.
    for (int n = 0; n < 20; ++n)
        ASSERT_EQ (s.process(), 0.0f) << "block " << n;

    // Playing: the file is heard, not the live input.
    s.liveInput = 0.0f;
    s.player.play();
    float loudest = 0.0f;
    for (int n = 0; n < 20; ++n)
    {
        // This waits until the ring can fill the block, so the file frames are present when it is
        // processed.
        ASSERT_TRUE (waitForBlock (s.player, 512));
        loudest = std::max (loudest, s.process());
    }
    EXPECT_GT (loudest, 0.05f);

    // Closed: the live input is back.
    s.player.close();
    s.liveInput = 0.8f;
    for (int n = 0; n < 20; ++n)
        loudest = s.process();
    EXPECT_GT (loudest, 0.05f);
}

TEST (PlayerInProcessor, TimerRewindsAFinishedFile)
{
    Standalone s;
    ASSERT_EQ (s.player.open (s.file), FilePlayer::ok);
    s.processor->timerCallback();  // nothing finished: nothing happens
    const auto requests = FilePlayerProbe::seeks (s.player).latest();
    s.player.play();

    // Up to 100 blocks are allowed, though 4800 frames need only about ten.
    for (int n = 0; n < 100 && ! FilePlayerProbe::finished (s.player); ++n)
    {
        ASSERT_TRUE (waitForBlock (s.player, 512));
        s.process();
    }

    ASSERT_TRUE (FilePlayerProbe::finished (s.player));
    // The position stops at the duration: 4800 / 48000 = 0.1 s.
    EXPECT_EQ (s.player.getPositionSeconds(), 0.1);
    // Finishing on its own makes no seek request.
    EXPECT_EQ (FilePlayerProbe::seeks (s.player).latest(), requests);

    // The timer does the rewind, with one seek request, and keeps the file open.
    s.processor->timerCallback();
    EXPECT_FALSE (FilePlayerProbe::finished (s.player));
    EXPECT_FALSE (s.player.isPlaying());
    EXPECT_EQ (s.player.getPositionSeconds(), 0.0);
    EXPECT_EQ (FilePlayerProbe::seeks (s.player).latest(), requests + 1);
    EXPECT_TRUE (s.player.hasFile());
}

TEST (PlayerInProcessor, DestroyingTheProcessorWhilePlayingStopsTheReader)
{
    ReadGate gate;  // left open: it only tells which thread reads
    auto s = std::make_unique<Standalone>();
    FilePlayerProbe::formats (s->player).registerFormat (new GatedFormat (gate), false);
    const auto file = s->temp["long.gated"];
    // A looping 10-second file keeps the reader busy through the teardown.
    ASSERT_TRUE (writeWav (file, makeSignal (2, 480000, indexSample), 48000.0));
    s->player.setLooping (true);
    ASSERT_EQ (s->player.open (file), FilePlayer::ok);
    s->player.play();

    for (int n = 0; n < 20; ++n)
    {
        ASSERT_TRUE (waitForReady (s->player, 512));
        s->process();
    }

    ASSERT_TRUE (FilePlayerProbe::readerRunning (s->player));
    // On Linux, /proc/self/task/<tid> exists only while that thread is alive.
    const auto readerTask = juce::File ("/proc/self/task/" + juce::String (gate.readerTid.load()));
    ASSERT_TRUE (readerTask.exists());

    const auto start = std::chrono::steady_clock::now();
    s.reset();
    // Destruction must not wait long on the reader.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (2000));
    EXPECT_TRUE (waitFor ([&] { return ! readerTask.exists(); })) << "the reader thread outlived its processor";
}
