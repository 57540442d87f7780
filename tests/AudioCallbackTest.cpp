/*
 * Drives the processor through its audio callback as a host would: preparing it, running blocks
 * with runBlock, firing timerCallback by hand, and reading what comes back through the meter
 * queue, the reported latency and the learner's state. The tests cover the latency table and when
 * the host hears of a change, and the learn requests reached through LearningExchangeTestAccess.
 * They also cover denormal flushing, one meter record per control step, sidechain handling, and
 * the staged render path matched against processBlock. The rest cover the limiter's ceiling across
 * parameter changes, bus layouts, unprepared and zero-rate runs, the settings snapshot and
 * parameters sent as NaN.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstring>

namespace
{
// Counts only the notifications that report a latency change, so a test can tell whether the host
// would have heard of a new latency.
struct LatencyListener : juce::AudioProcessorListener
{
    int latencyChanges = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++latencyChanges;
    }
};
} // namespace

// The rows show a fixed part on top of the lookahead: 96 samples at 48 kHz with no lookahead, and
// 4896 = 4800 + 96 with 100 ms. At 100 Hz the fixed part still gives one sample, and a rate of
// zero or below gives no latency at all.
TEST (Latency, TableForRatesAndLookaheads)
{
    const struct { double rate; float lookahead; int expected; } cases[] = {
        { 44100, 0, 88 }, { 44100, 20, 970 }, { 44100, 50, 2293 }, { 44100, 100, 4498 },
        { 48000, 0, 96 }, { 48000, 20, 1056 }, { 48000, 50, 2496 }, { 48000, 100, 4896 },
        { 96000, 0, 192 }, { 96000, 20, 2112 }, { 96000, 50, 4992 }, { 96000, 100, 9792 },
        { 0, 100, 0 }, { -1, 100, 0 }, { 8000, 0, 16 }, { 100, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.lookahead) + " ms");
        EXPECT_EQ (GainsteerProcessor::latencyForSampleRate (c.rate, c.lookahead), c.expected);
    }
}

TEST (Latency, ReachesTheHostOnTheNextTimerTickNotInTheCallback)
{
    GainsteerProcessor processor;
    LatencyListener listener;
    processor.addListener (&listener);

    processor.setRateAndBufferSizeDetails (48000, 512);
    // The first prepare reports the default 100 ms lookahead at once and notifies the listener
    // once.
    processor.prepareToPlay (48000, 512);
    EXPECT_EQ (processor.getLatencySamples(), 4896);
    EXPECT_EQ (listener.latencyChanges, 1);

    processor.prepareToPlay (48000, 256); // same latency: the host hears nothing
    EXPECT_EQ (listener.latencyChanges, 1);

    // A lookahead changed while blocks run must leave the reported latency alone inside the
    // callback; it waits for timerCallback.
    setPlain (processor, "lookahead", 20);
    juce::AudioBuffer<float> buffer (4, 512);
    buffer.clear();
    runBlock (processor, buffer);
    EXPECT_EQ (processor.getLatencySamples(), 4896);

    // The timer tick publishes 1056 samples, the 20 ms row of the table at 48 kHz, and notifies
    // the listener once.
    processor.timerCallback();
    EXPECT_EQ (processor.getLatencySamples(), 1056);
    EXPECT_EQ (listener.latencyChanges, 2);

    processor.timerCallback(); // nothing changed: the host hears nothing
    EXPECT_EQ (listener.latencyChanges, 2);
    processor.removeListener (&listener);
}

TEST (AudioCallback, EmptyBlockTakesNoRequestAndPushesNothing)
{
    GainsteerProcessor processor;
    processor.prepareToPlay (48000, 64);
    processor.startLearn();

    // A block of zero samples leaves the start request pending, moves no learner state and pushes
    // no meter records.
    juce::AudioBuffer<float> empty (4, 0);
    runBlock (processor, empty);
    EXPECT_TRUE (LearningExchangeTestAccess::startRequested (processor).load());
    EXPECT_EQ (processor.engine.getLearner().getState(), TargetLearner::idle);
    EXPECT_EQ (processor.meterQueue.getNumReady(), 0);

    // The first block with samples takes the request, clears its flag and sets learning.
    juce::AudioBuffer<float> buffer (4, 64);
    buffer.clear();
    runBlock (processor, buffer);
    EXPECT_FALSE (LearningExchangeTestAccess::startRequested (processor).load());
    EXPECT_EQ (processor.engine.getLearner().getState(), TargetLearner::measuring);
    EXPECT_TRUE (LearningExchangeTestAccess::learning (processor).load());
}

TEST (AudioCallback, CancelIsTakenBeforeStart)
{
    GainsteerProcessor processor;
    processor.prepareToPlay (48000, 64);
    juce::AudioBuffer<float> buffer (4, 64);
    buffer.clear();

    // Set directly: the public calls each withdraw the other request.
    LearningExchangeTestAccess::cancelRequested (processor) = true;
    LearningExchangeTestAccess::startRequested (processor) = true;
    // With both flags up, the cancel is handled first and the start after it, so the learner ends
    // up measuring rather than idle.
    runBlock (processor, buffer);
    EXPECT_EQ (processor.engine.getLearner().getState(), TargetLearner::measuring);

    // Start then cancel: the cancel withdraws the pending start, so the next block leaves the
    // learner idle and learning false.
    processor.startLearn();
    processor.cancelLearn();
    runBlock (processor, buffer);
    EXPECT_EQ (processor.engine.getLearner().getState(), TargetLearner::idle);
    EXPECT_FALSE (LearningExchangeTestAccess::learning (processor).load());

    // The reverse order leaves only the start pending.
    processor.cancelLearn();
    processor.startLearn();
    EXPECT_FALSE (LearningExchangeTestAccess::cancelRequested (processor).load());
    EXPECT_TRUE (LearningExchangeTestAccess::startRequested (processor).load());
}

TEST (AudioCallback, DenormalsAreFlushedInsideTheCallbackOnly)
{
    GainsteerProcessor processor;
    processor.prepareToPlay (48000, 64);
    TestPlayHead head;
    unsigned int inside = 0;
    // The play head is queried from inside the callback, so this lambda samples MXCSR while the
    // processor runs.
    head.onQuery = [&inside] { inside = _mm_getcsr(); };
    processor.setPlayHead (&head);

    const auto before = _mm_getcsr();
    // Clears 0x8040, the MXCSR flush-to-zero and denormals-are-zero bits, so finding them set
    // inside the callback can only come from the processor.
    _mm_setcsr (before & ~0x8040u);
    juce::AudioBuffer<float> buffer (4, 64);
    buffer.clear();
    runBlock (processor, buffer);

    EXPECT_EQ (inside & 0x8040u, 0x8040u);
    // After the block the caller's cleared bits are back; the register as it was before the test
    // is then restored for later tests.
    EXPECT_EQ (_mm_getcsr() & 0x8040u, 0u);
    _mm_setcsr (before);
    processor.setPlayHead (nullptr);
}

namespace
{
// Main at channels 0-1, sidechain at 2-3 (when the buffer has them): sines of the given levels.
void fillSines (juce::AudioBuffer<float>& buffer, int& phase, float mainAmplitude, float sideAmplitude)
{
    // The phase carries over between calls, so successive blocks continue one unbroken 440 Hz sine
    // at 48 kHz.
    for (int i = 0; i < buffer.getNumSamples(); ++i, ++phase)
    {
        const auto s = std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * phase / 48000.0);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, (float) s * (ch < 2 ? mainAmplitude : sideAmplitude));
    }
}

// Pops at most 4096 records and shrinks the vector to the number popped, so each call also empties
// the queue for the next block's count.
std::vector<MeterRecord> drain (MeterQueue& queue)
{
    std::vector<MeterRecord> records (4096);
    records.resize ((size_t) queue.pop (records.data(), 4096));
    return records;
}
} // namespace

// Control steps fall every 32 samples of a count that runs across blocks. With 100-sample blocks
// the first block holds four steps, and each later block holds three: the second block starts at
// 100, so its first step is at 128.
TEST (AudioCallback, EveryControlStepOfABlockReachesTheMeterQueue)
{
    GainsteerProcessor processor;
    processor.prepareToPlay (48000, 100);
    juce::AudioBuffer<float> buffer (4, 100);
    int phase = 0;

    const int expected[] = { 4, 3, 3, 3 }; // steps at 0, 32, 64, 96, then 28, 60, 92, ...
    for (int n : expected)
    {
        fillSines (buffer, phase, 0.1f, 0.0f);
        runBlock (processor, buffer);
        EXPECT_EQ ((int) drain (processor.meterQueue).size(), n);
    }
}

TEST (AudioCallback, SidechainMovesTheTargetOnlyWhileItsBusIsEnabled)
{
    const struct { const char* name; bool enabled; bool moved; } cases[] = {
        { "sidechain enabled", true, true },
        { "sidechain disabled", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GainsteerProcessor processor;
        // Bus 1 is the sidechain; the buffer is sized from getTotalNumInputChannels, so with the
        // bus disabled the buffer has only the main channels and the loud sine on channels 2 and 3
        // is never written.
        processor.getBus (true, 1)->enable (c.enabled);
        setPlain (processor, "musicSensitivity", 1.0f);
        processor.prepareToPlay (48000, 480);

        // Music 12 dB over the calibration level: the target moves up by 12 dB when heard.
        juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), 480);
        int phase = 0;
        std::vector<MeterRecord> records;
        // Fifty 10 ms blocks give the target half a second to move; only the last block's records
        // are kept.
        for (int block = 0; block < 50; ++block)
        {
            fillSines (buffer, phase, 0.05f, 1.0f);
            runBlock (processor, buffer);
            records = drain (processor.meterQueue);
        }

        ASSERT_FALSE (records.empty());
        // -18 dB is where the target stays when nothing moves it; a heard sidechain lifts it past
        // -12 on its way toward -6.
        if (c.moved)
            EXPECT_GT (records.back().targetDb, -12.0f);
        else
            EXPECT_EQ (records.back().targetDb, -18.0f);
    }
}

TEST (AudioCallback, StereoSidechainHandsTheEngineBothChannels)
{
    GainsteerProcessor processor;
    setPlain (processor, "musicSensitivity", 1.0f);
    processor.prepareToPlay (48000, 480);

    // Music on the sidechain's right channel only: heard only if both channels reach the engine.
    juce::AudioBuffer<float> buffer (4, 480);
    int phase = 0;
    std::vector<MeterRecord> records;
    for (int block = 0; block < 50; ++block)
    {
        fillSines (buffer, phase, 0.05f, 1.0f);
        // Channel 2 is the sidechain's left, so after this only channel 3 carries the music.
        buffer.clear (2, 0, 480);
        runBlock (processor, buffer);
        records = drain (processor.meterQueue);
    }

    ASSERT_FALSE (records.empty());
    EXPECT_GT (records.back().targetDb, -12.0f);
}

TEST (AudioCallback, RenderStagesGiveWhatProcessBlockGives)
{
    // A file render takes the engine's stages block by block, each stage a few blocks behind the
    // one before it, each block in a slot of its own.
    const struct { const char* name; bool sidechain; float bloom, grid; } cases[] = {
        { "stereo sidechain, music on its right channel", true, 35.0f, 25.0f },
        { "sidechain disabled", false, 60.0f, 0.0f },
    };

    // Sixty 10 ms blocks at 48 kHz.
    constexpr int block = 480, blocks = 60;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both processors get identical settings and input: plain runs processBlock, staged runs
        // the stages one by one.
        GainsteerProcessor plain, staged;
        std::vector<juce::AudioBuffer<float>> input, output;
        // A fixed seed gives every case the same noise.
        juce::Random random (7);

        for (auto* p : { &plain, &staged })
        {
            p->getBus (true, 1)->enable (c.sidechain);
            setPlain (*p, "musicSensitivity", 1.0f);
            setPlain (*p, "bloom", c.bloom);
            setPlain (*p, "grid", c.grid);
            p->prepareToPlay (48000, block);
        }

        // Phrases of noise at levels 20 dB apart, music on the sidechain's right channel only.
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> buffer (plain.getTotalNumInputChannels(), block);
            buffer.clear();
            // Levels alternate every ten blocks: 0.03 for blocks 0 to 9, 0.3 for 10 to 19, and so
            // on, a ratio of ten, or 20 dB.
            const auto level = (b / 10) % 2 == 0 ? 0.03f : 0.3f;

            for (int i = 0; i < block; ++i)
            {
                buffer.setSample (0, i, level * (random.nextFloat() * 2.0f - 1.0f));
                buffer.setSample (1, i, level * (random.nextFloat() * 2.0f - 1.0f));

                // Channel 3 exists only while the sidechain bus is enabled.
                if (buffer.getNumChannels() > 3)
                    buffer.setSample (3, i, 0.2f * (random.nextFloat() * 2.0f - 1.0f));
            }

            input.push_back (buffer);
        }

        // The output buffers are copied before plain runs, because runBlock processes the input
        // buffers in place and leaves plain's result in them for the comparison.
        output = input;

        for (auto& buffer : input)
            runBlock (plain, buffer);

        // prepareStages is given 8 slots and returns how many stages there are; at least two are
        // needed for blocks to pass from one stage to the next.
        const auto stages = staged.prepareStages (8);
        ASSERT_GE (stages, 2);

        // Tick t runs stage s on block t - s, so each block moves one stage per tick. Within a
        // tick the stages run from the last down. The slot is the block index mod 8; at most as
        // many blocks as stages are in flight, so with up to 8 stages no two share a slot. With 3
        // stages, tick 2 runs stage 2 on block 0, stage 1 on block 1 and stage 0 on block 2, and
        // the run lasts blocks + 2 ticks.
        for (int t = 0; t < blocks + stages - 1; ++t)
            for (int stage = stages - 1; stage >= 0; --stage)
                if (t >= stage && t - stage < blocks)
                    staged.processStage (stage, (t - stage) % 8, output[(size_t) (t - stage)]);

        // Only the two main channels are compared, and bit for bit.
        for (int b = 0; b < blocks; ++b)
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (std::memcmp (input[(size_t) b].getReadPointer (ch), output[(size_t) b].getReadPointer (ch),
                                        sizeof (float) * block), 0) << "block " << b << ", channel " << ch;
    }
}

TEST (AudioCallback, ALowerCeilingOrAHigherTrimHoldsFromTheBlockItTakesEffectIn)
{
    // A vocal swelling to near +6 dBFS while the ceiling or the output trim changes, by a host's
    // automation or by loading a saved state: every sample from the first block under the new
    // values is at or under the new ceiling, also those that were in the limiter's window.
    enum class Via { automation, state };
    struct Case { const char* name; Via via; float ceilingFrom, ceilingTo, trimFrom, trimTo; int block; };
    const Case cases[] = {
        { "ceiling -3 to -12 by state", Via::state, -3.0f, -12.0f, 0.0f, 0.0f, 512 },
        { "ceiling -3 to -10.5 by automation", Via::automation, -3.0f, -10.5f, 0.0f, 0.0f, 64 },
        { "ceiling -1 to -11.5 by state, one sample a block", Via::state, -1.0f, -11.5f, 0.0f, 0.0f, 1 },
        { "ceiling -1 to -6 by automation, odd blocks", Via::automation, -1.0f, -6.0f, 0.0f, 0.0f, 333 },
        { "trim 0 to +12 by automation", Via::automation, -3.0f, -3.0f, 0.0f, 12.0f, 480 },
        { "trim -6 to +6 by state", Via::state, -6.0f, -6.0f, -6.0f, 6.0f, 1024 },
        { "ceiling down and trim up by state", Via::state, -3.0f, -12.0f, 0.0f, 6.0f, 100 },
        { "ceiling up by automation", Via::automation, -12.0f, -3.0f, 0.0f, 0.0f, 256 },
    };

    const auto rate = 48000.0;
    // Half a second before the change and 0.3 s after it, at 48 kHz.
    const int before = 24000, after = 14400;

    // A case stops at its first sample over the ceiling; the next case still runs.
    const auto run = [rate, before, after] (const Case& c)
    {
        GainsteerProcessor processor, saved;
        setPlain (processor, "ceiling", c.ceilingFrom);
        setPlain (processor, "outputTrim", c.trimFrom);
        setPlain (saved, "ceiling", c.ceilingTo);
        setPlain (saved, "outputTrim", c.trimTo);
        // The new values are saved from a second processor, so the state path brings them all in
        // at once.
        const auto state = savedState (saved);
        processor.prepareToPlay (rate, c.block);

        juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), c.block);
        float ceilingDb = c.ceilingFrom;

        for (int pos = 0; pos < before + after; pos += c.block)
        {
            // True for exactly one block: the first that starts at or after sample 24000. With
            // 333-sample blocks that is the block at 24309, since 72 × 333 = 23976 falls short.
            if (pos >= before && pos - c.block < before)
            {
                if (c.via == Via::state)
                {
                    processor.setStateInformation (state.getData(), (int) state.getSize());
                }
                else
                {
                    setPlain (processor, "ceiling", c.ceilingTo);
                    setPlain (processor, "outputTrim", c.trimTo);
                }

                // The ceiling is read back after the change, so the bound uses the value the
                // parameter really took; until then it is the old ceiling.
                ceilingDb = plainValues (processor)["ceiling"];
                ASSERT_NEAR (ceilingDb, c.ceilingTo, 0.01f);
                ASSERT_NEAR (plainValues (processor)["outputTrim"], c.trimTo, 0.01f);
            }

            buffer.clear();

            for (int i = 0; i < c.block; ++i)
            {
                const auto t = (pos + i) / rate;
                // The envelope swings between 0.3 and 2.0, near +6 dBFS, peaking six times a
                // second; the right channel carries 0.8 of the left.
                const auto swell = 0.3 + 1.7 * std::abs (std::sin (2.0 * juce::MathConstants<double>::pi * 3.0 * t));
                const auto x = swell * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * t);
                buffer.setSample (0, i, (float) x);
                buffer.setSample (1, i, (float) (0.8 * x));
            }

            runBlock (processor, buffer);
            // The relative allowance of 2.4e-7 is about two float steps near 1.0, room for
            // rounding only.
            const auto limit = std::pow (10.0f, ceilingDb / 20.0f) * (1.0f + 2.4e-7f);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < c.block; ++i)
                    ASSERT_LE (std::abs (buffer.getSample (ch, i)), limit) << "sample " << pos + i << ", channel " << ch;
        }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        run (c);
    }
}

namespace
{
// Takes any layout, so that the processor can be prepared on buses it would refuse.
struct AnyLayoutProcessor : GainsteerProcessor
{
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};
} // namespace

// Each layout is checked with the base class's isBusesLayoutSupported, called by name, because the
// subclass accepts every layout so that it can still be prepared.
TEST (AudioCallback, PrepareTakesOneOrTwoMainChannelsWhateverTheBuses)
{
    using Set = juce::AudioChannelSet;
    const struct { const char* name; Set main; bool supported; std::size_t expected; } cases[] = {
        { "mono", Set::mono(), true, 1 },
        { "stereo", Set::stereo(), true, 2 },
        { "5.1 main", Set::create5point1(), false, 2 },
        { "no main buses", Set::disabled(), false, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AnyLayoutProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.main);
        layout.inputBuses.add (Set::stereo());
        layout.outputBuses.add (c.main);
        EXPECT_EQ (processor.GainsteerProcessor::isBusesLayoutSupported (layout), c.supported);
        ASSERT_TRUE (processor.setBusesLayout (layout));
        // Setting a layout does not prepare: the channel count stays zero until prepareToPlay.
        EXPECT_EQ (processor.getNumChannels(), 0u);
        processor.prepareToPlay (48000, 64);
        // A 5.1 main is cut to two channels, and a disabled main still gives one.
        EXPECT_EQ (processor.getNumChannels(), c.expected);

        // The channels beyond the second pass through untouched.
        juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), 64);
        int phase = 0;
        for (int block = 0; block < 20; ++block)
        {
            fillSines (buffer, phase, 0.1f, 0.1f);
            for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, 64);
            runBlock (processor, buffer);
        }

        // Only the last sample of the last block is checked for 0.25.
        for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
            EXPECT_EQ (buffer.getSample (ch, 63), 0.25f) << ch;
    }
}

TEST (AudioCallback, BlocksBeforeTheFirstPrepareLeaveTheAudioAlone)
{
    GainsteerProcessor processor; // sidechain enabled, music heard
    setPlain (processor, "musicSensitivity", 1.0f);
    juce::AudioBuffer<float> buffer (4, 256);
    int phase = 0;
    fillSines (buffer, phase, 0.3f, 0.5f);
    const juce::AudioBuffer<float> before (buffer);

    runBlock (processor, buffer);

    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), before.getSample (ch, i)) << ch << " " << i;
    // The channel count is still zero without a prepare.
    EXPECT_EQ (processor.getNumChannels(), 0u);
}

TEST (AudioCallback, PreparingAgainEmptiesTheMeterQueue)
{
    GainsteerProcessor processor;
    processor.prepareToPlay (48000, 512);
    juce::AudioBuffer<float> buffer (4, 512);
    int phase = 0;
    fillSines (buffer, phase, 0.1f, 0.0f);
    runBlock (processor, buffer);
    // 512 samples at one record per 32-sample control step gives 16 records.
    ASSERT_EQ (processor.meterQueue.getNumReady(), 16);

    // Preparing again, even at another rate and block size, drops every record still queued.
    processor.prepareToPlay (44100, 256);
    EXPECT_EQ (processor.meterQueue.getNumReady(), 0);
}

TEST (AudioCallback, AZeroSampleRateReportsNoLatencyAndStillProcesses)
{
    GainsteerProcessor processor;
    processor.prepareToPlay (48000, 64);
    ASSERT_EQ (processor.getLatencySamples(), 4896);

    // A zero rate reports no latency, like the table's 0 Hz row, yet the block that follows must
    // still come out finite.
    processor.prepareToPlay (0, 64);
    EXPECT_EQ (processor.getLatencySamples(), 0);

    juce::AudioBuffer<float> buffer (4, 64);
    int phase = 0;
    fillSines (buffer, phase, 0.1f, 0.1f);
    runBlock (processor, buffer);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
}

TEST (AudioCallback, SettingsSnapshotReadsEveryParameterIntoItsField)
{
    struct Case
    {
        const char* name;
        float target, rangeUp, rangeDown, speed, tolerance, idleThreshold, idleReturn, lookahead, detector;
        float musicSensitivity, musicCalibration, ride, bloom, grid, outputTrim, ceiling;
        bool kWeighting, readMode, bypass, limiter;
    };
    const Case cases[] = {
        { "all moved, bools off/on", -22, 3, 9, 17, 1.5f, -61, 4, 33, 120, 0.25f, -27, 5, 45, 55, -3, -2.5f, false, true, true, false },
        { "other values, bools flipped", -35, 11, 1, 2, 2.5f, -25, 8, 7, 400, 0.75f, -6, -9, 10, 90, 7, -11, true, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GainsteerProcessor processor;
        // Some parameter ids differ from the field names: detectorWindow fills detectorMs,
        // lookahead fills lookaheadMs and mode fills readMode. Switches go in as 1 or 0.
        const std::pair<const char*, float> values[] = {
            { "target", c.target }, { "rangeUp", c.rangeUp }, { "rangeDown", c.rangeDown }, { "speed", c.speed },
            { "tolerance", c.tolerance }, { "idleThreshold", c.idleThreshold }, { "idleReturn", c.idleReturn },
            { "lookahead", c.lookahead }, { "detectorWindow", c.detector }, { "kWeighting", c.kWeighting ? 1.0f : 0.0f },
            { "musicSensitivity", c.musicSensitivity }, { "musicCalibration", c.musicCalibration },
            { "mode", c.readMode ? 1.0f : 0.0f }, { "ride", c.ride }, { "bloom", c.bloom }, { "grid", c.grid },
            { "outputTrim", c.outputTrim }, { "ceiling", c.ceiling }, { "limiter", c.limiter ? 1.0f : 0.0f },
            { "bypass", c.bypass ? 1.0f : 0.0f },
        };
        for (auto [id, v] : values)
            setPlain (processor, id, v);

        // makeSettings reads the parameters with no prepare and no block run.
        const auto s = processor.makeSettings();
        const auto tolerance = 1.0e-3f;
        EXPECT_NEAR (s.target, c.target, tolerance);
        EXPECT_NEAR (s.rangeUp, c.rangeUp, tolerance);
        EXPECT_NEAR (s.rangeDown, c.rangeDown, tolerance);
        EXPECT_NEAR (s.speed, c.speed, tolerance);
        EXPECT_NEAR (s.tolerance, c.tolerance, tolerance);
        EXPECT_NEAR (s.idleThreshold, c.idleThreshold, tolerance);
        EXPECT_NEAR (s.idleReturn, c.idleReturn, tolerance);
        EXPECT_NEAR (s.lookaheadMs, c.lookahead, tolerance);
        EXPECT_NEAR (s.detectorMs, c.detector, tolerance);
        EXPECT_EQ (s.kWeighting, c.kWeighting);
        EXPECT_NEAR (s.musicSensitivity, c.musicSensitivity, tolerance);
        EXPECT_NEAR (s.musicCalibration, c.musicCalibration, tolerance);
        EXPECT_EQ (s.readMode, c.readMode);
        EXPECT_NEAR (s.ride, c.ride, tolerance);
        EXPECT_NEAR (s.bloom, c.bloom, tolerance);
        EXPECT_NEAR (s.grid, c.grid, tolerance);
        EXPECT_EQ (s.bypass, c.bypass);
        EXPECT_NEAR (s.outputTrim, c.outputTrim, tolerance);
        EXPECT_NEAR (s.ceiling, c.ceiling, tolerance);
        EXPECT_EQ (s.limiter, c.limiter);
        // With no block run, sidechainActive stays false.
        EXPECT_FALSE (s.sidechainActive);
    }
}

TEST (AudioCallback, ParametersThatAreNotNumbersReachTheEngineAsTheirDefaults)
{
    // A host can automate a parameter to NaN. The engine then runs on the default instead, and
    // nothing of the NaN is left once the parameter has a value again: the run is bit for bit the
    // run in which the host sent the defaults themselves.
    const std::pair<const char*, float> moved[] = { { "target", -24 }, { "outputTrim", 3 }, { "ceiling", -6 },
                                                    { "lookahead", 20 }, { "speed", 10 }, { "bloom", 30 } };
    struct Run
    {
        std::vector<float> output;
        int latency = 0;
        float peakWhileSent = 0.0f;
    };

    // One run of 200 blocks: the moved values at block 0, at block 20 either NaN or each
    // parameter's default, and the moved values again at block 100.
    const auto run = [&moved] (bool sendNaN)
    {
        GainsteerProcessor processor;
        processor.setRateAndBufferSizeDetails (48000, 480);
        processor.prepareToPlay (48000, 480);
        juce::AudioBuffer<float> buffer (4, 480);
        int phase = 0;
        Run result;

        for (int block = 0; block < 200; ++block)
        {
            for (auto [id, value] : moved)
            {
                auto* parameter = processor.parameters.getParameter (id);

                if (block == 0 || block == 100)
                    setPlain (processor, id, value);
                else if (block == 20)
                    parameter->setValueNotifyingHost (sendNaN ? std::nanf ("") : parameter->getDefaultValue());
            }

            // Block 60 ticks the timer by hand, so the latency from the lookahead then in force is
            // published and recorded.
            if (block == 60)
            {
                processor.timerCallback();
                result.latency = processor.getLatencySamples();
            }

            fillSines (buffer, phase, 2.0f, 0.0f); // +6 dBFS peaks
            runBlock (processor, buffer);
            result.output.insert (result.output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 480);

            // Blocks 40 to 99, while NaN or the defaults stand, give the peak for the ceiling
            // check.
            if (block >= 40 && block < 100)
                result.peakWhileSent = std::max (result.peakWhileSent, buffer.getMagnitude (0, 0, 480));
        }

        return result;
    };

    const auto withNaN = run (true);
    const auto withDefaults = run (false);

    EXPECT_TRUE (std::all_of (withNaN.output.begin(), withNaN.output.end(), [] (float x) { return std::isfinite (x); }));
    // The whole output is compared with ==, so every sample of both runs must match bit for bit.
    EXPECT_TRUE (withNaN.output == withDefaults.output);
    EXPECT_EQ (withNaN.latency, 4896); // the default 100 ms lookahead
    EXPECT_LT (withNaN.peakWhileSent, 1.0f); // the limiter holds the default ceiling of -1 dBFS
}
