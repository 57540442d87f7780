/*
 * Connects the host to the level-riding engine. Each block, the cached atomic parameter values are
 * read into settings, and the audio is processed in place on the main output bus, with an optional
 * sidechain. Meter records, learned levels and the ride value leave the audio thread through a
 * queue, the learning exchange and the ride bridge's atomics. In the standalone program, the file
 * player first replaces the main input. A message-thread timer collects what the audio side leaves
 * behind, and prepareStages with processStage run the same engine one stage at a time, with one
 * data slot per render.
 */
#include "GainsteerProcessor.h"

#include "ParameterIds.h"
#include "ParameterTable.h"
#include "PlainValues.h"
#include "editor/GainsteerEditor.h"

namespace
{
// A property of the parameter state's ValueTree, holding "simple" or "advanced".
const juce::Identifier uiModeId ("uiMode");

// How long "Learn target" listens to singing (idle steps do not count).
constexpr double learningSeconds = 6.0;

// The message-thread timer: latency changes, learned targets and the player's rewind reach the
// host and the parameters within this.
constexpr int timerIntervalMs = 50;
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout GainsteerProcessor::createParameterLayout()
{
    return ParameterTable::createLayout();
}

GainsteerProcessor::GainsteerProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    // Each row's raw atomic value is cached once, in table order, so makeSettings reads the
    // parameters without lookups on the audio thread.
    for (std::size_t i = 0; i < ParameterTable::size; ++i)
        parameterValues[i] = parameters.getRawParameterValue (ParameterTable::rows[i].id);

    // This is null if the bypass parameter is missing or is not a bool.
    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (ParameterIds::bypass));

    // Without a ride parameter there is no bridge, and both publishRide and releaseResources skip
    // it.
    if (auto* rideParameter = parameters.getParameter (ParameterIds::ride))
        rideBridge = std::make_unique<RideAutomationBridge> (*rideParameter, hostNotifier);

    // Only lookahead changes the latency, so only it is listened to.
    parameters.addParameterListener (ParameterIds::lookahead, this);
    startTimer (timerIntervalMs);
    // The file player is enabled only in the standalone wrapper; prepareToPlay checks this through
    // isEnabled.
    filePlayer.setEnabled (wrapperType == wrapperType_Standalone);
}

GainsteerProcessor::~GainsteerProcessor()
{
    // The timer stops first, so no callback sends a new job while the rest is torn down.
    stopTimer();
    rideBridge.reset();
    hostNotifier.stop(); // before the members its jobs use go
    parameters.removeParameterListener (ParameterIds::lookahead, this);
}

//==============================================================================
bool GainsteerProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainIn = layouts.getMainInputChannelSet();
    const auto mainOut = layouts.getMainOutputChannelSet();

    // For example, mono in with stereo out is refused, because the engine works in place on a
    // single channel set.
    if (mainIn != mainOut)
        return false;

    if (mainIn != juce::AudioChannelSet::mono() && mainIn != juce::AudioChannelSet::stereo())
        return false;

    // With no sidechain bus, the main layout alone decides.
    if (layouts.inputBuses.size() < 2)
        return true;

    const auto sidechain = layouts.inputBuses[1];

    // A disabled sidechain is accepted, so hosts can run the plugin without one.
    return sidechain.isDisabled()
        || sidechain == juce::AudioChannelSet::mono()
        || sidechain == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* GainsteerProcessor::createEditor()
{
    // The meter queue is reset before the new editor starts reading it.
    meterQueue.reset();
    return new GainsteerEditor (*this);
}

//==============================================================================
int GainsteerProcessor::latencyForSampleRate (double sampleRate, float lookaheadMs) noexcept
{
    // Without a rate there is nothing to report.
    if (! (sampleRate > 0.0))
        return 0;

    return static_cast<int> (RiderEngine::latencySamples (sampleRate, lookaheadMs));
}

int GainsteerProcessor::latencyForSampleRate (double sampleRate) const noexcept
{
    // The lookahead as the engine is given it.
    return latencyForSampleRate (sampleRate, makeSettings().lookaheadMs);
}

void GainsteerProcessor::parameterChanged (const juce::String& parameterID, float)
{
    // This runs on whatever thread changed the parameter. Only the flag is set here, and
    // timerCallback reports the new latency on the message thread.
    if (parameterID == ParameterIds::lookahead)
        latencyDirty.exchange (true);
}

RiderSettings GainsteerProcessor::makeSettings() const noexcept
{
    return ParameterTable::readSettings (parameterValues);
}

void GainsteerProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto channelsOf = [this] (bool isInput)
    {
        auto* bus = getBus (isInput, 0);
        return bus != nullptr ? bus->getNumberOfChannels() : 0;
    };

    // The wider of the two main buses, kept within 1..2. For example, no buses give 1, and mono in
    // with stereo out gives 2.
    numChannels = static_cast<std::size_t> (juce::jlimit (1, 2, std::max (channelsOf (false), channelsOf (true))));

    engine.setParameters (makeSettings());
    // A host reporting 0 samples per block still gets room for one.
    engine.prepare (sampleRate, static_cast<std::size_t> (std::max (maximumExpectedSamplesPerBlock, 1)), numChannels);
    meterQueue.reset();

    if (filePlayer.isEnabled() && sampleRate > 0.0)
        filePlayer.prepare (sampleRate);

    // The latency here is computed from the current lookahead, so any pending change is already
    // covered and its flag is cleared.
    setLatencySamples (latencyForSampleRate (sampleRate));
    latencyDirty.exchange (false);
    // This pairs with the pause in releaseResources.
    hostNotifier.resume();
}

void GainsteerProcessor::releaseResources()
{
    // Nothing plays until the next prepareToPlay, so nothing is written to Ride meanwhile.
    if (rideBridge != nullptr)
        rideBridge->writeWanted.store (false, std::memory_order_relaxed);

    hostNotifier.pause();
}

void GainsteerProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    programs.reportOverHostEdits();

    const auto numIn = getTotalNumInputChannels();
    const auto numOut = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();

    // Output channels past the inputs may hold stale data in the shared buffer, so they are zeroed
    // before the engine sees them.
    for (auto ch = numIn; ch < numOut; ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numSamples <= 0)
        return;

    if (filePlayer.hasFile())
    {
        auto input = getBusBuffer (buffer, true, 0);
        // The player overwrites the main input bus, whose channels the engine then processes in
        // place as the output.
        filePlayer.pullAudio (input);
    }

    const auto sidechainActive = isSidechainActive();

    // The settings are read again every block, so a parameter move takes effect on the next block.
    auto settings = makeSettings();
    settings.sidechainActive = sidechainActive;
    engine.setParameters (settings);
    learningExchange.takeRequests (engine, learningSeconds);

    EngineChannels channels;
    findEngineChannels (buffer, sidechainActive, channels);
    engine.process (channels.main, channels.sidechain, static_cast<std::size_t> (numSamples));
    const auto records = engine.getMeterRecords();
    meterQueue.push (records.data, records.count);
    learningExchange.publish (engine);
    // This comes after process, so the ride value is the gain the engine just reached.
    publishRide (settings);
}

bool GainsteerProcessor::isSidechainActive() const
{
    return getBusCount (true) >= 2 && getChannelCountOfBus (true, 1) > 0;
}

void GainsteerProcessor::findEngineChannels (juce::AudioBuffer<float>& buffer, bool sidechainActive, EngineChannels& channels)
{
    // Before the first prepare the engine gets no channels at all, and leaves the audio alone.
    if (numChannels == 0)
        return;

    // The engine runs on the main output bus; in the shared buffer that already holds the input,
    // which is processed in place.
    auto output = getBusBuffer (buffer, false, 0);
    // For example, a stereo prepare with a mono output bus gives a count of 1.
    channels.main.count = std::min (numChannels, static_cast<std::size_t> (output.getNumChannels()));

    for (std::size_t c = 0; c < channels.main.count; ++c)
        channels.mainPointers[c] = output.getWritePointer (static_cast<int> (c));

    channels.main.channels = channels.mainPointers;

    if (sidechainActive)
    {
        auto side = getBusBuffer (buffer, true, 1);
        // A wider sidechain is cut to its first two channels.
        channels.sidechain.count = static_cast<std::size_t> (std::min (side.getNumChannels(), 2));

        // The engine only reads the sidechain.
        for (std::size_t c = 0; c < channels.sidechain.count; ++c)
            channels.sidePointers[c] = const_cast<float*> (side.getReadPointer (static_cast<int> (c)));

        channels.sidechain.channels = channels.sidePointers;
    }
}

int GainsteerProcessor::prepareStages (int slots)
{
    // The settings processBlock would give the engine; they hold for the whole render.
    const auto sidechainActive = isSidechainActive();
    auto settings = makeSettings();
    settings.sidechainActive = sidechainActive;
    engine.setParameters (settings);

    const auto sidechainChannels = sidechainActive ? static_cast<std::size_t> (getChannelCountOfBus (true, 1)) : 0;
    // The slots are rebuilt empty on each call; a negative count gives none.
    stageData.assign (static_cast<std::size_t> (std::max (slots, 0)), {});

    for (auto& data : stageData)
        if (! engine.prepareStages (sidechainChannels, data))
            return 0;

    // A slot the engine cannot prepare returns 0 early. Otherwise every slot is ready, and the
    // engine's stage count is returned, or 0 when there are no slots.
    return slots > 0 ? RiderEngine::numStages : 0;
}

void GainsteerProcessor::processStage (int stage, int slot, juce::AudioBuffer<float>& buffer) noexcept
{
    // Each stage's thread treats denormals as the audio callback does, or the output would differ.
    juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    // A slot that prepareStages did not create is ignored, and the buffer is left untouched.
    if (numSamples <= 0 || slot < 0 || static_cast<std::size_t> (slot) >= stageData.size())
        return;

    // The export counts the stages it was given; the engine names them.
    const auto engineStage = static_cast<RiderEngine::Stage> (stage);

    // Only the measure stage zeroes the output channels past the inputs, as processBlock does
    // before anything reads them.
    if (engineStage == RiderEngine::Stage::measure)
        for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
            buffer.clear (ch, 0, numSamples);

    EngineChannels channels;
    findEngineChannels (buffer, isSidechainActive(), channels);
    engine.processStage (engineStage, channels.main, channels.sidechain, static_cast<std::size_t> (numSamples),
                         stageData[static_cast<std::size_t> (slot)]);
}

void GainsteerProcessor::publishRide (const RiderSettings& settings) noexcept
{
    if (rideBridge == nullptr)
        return;

    // With no play head or no position, this stays false, so nothing is written to Ride.
    bool playing = false;

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            playing = position->getIsPlaying();

    rideBridge->valueDb.store (engine.getCurrentGainDb(), std::memory_order_relaxed);
    // Writing is wanted only while the host plays and neither read mode nor bypass is on.
    rideBridge->writeWanted.store (playing && ! settings.readMode && ! settings.bypass, std::memory_order_relaxed);
}

//==============================================================================
void GainsteerProcessor::startLearn() noexcept
{
    learningExchange.requestStart();
}

void GainsteerProcessor::cancelLearn() noexcept
{
    learningExchange.requestCancel();
}

LearnStatus GainsteerProcessor::getLearnStatus() const noexcept
{
    return learningExchange.getStatus();
}

void GainsteerProcessor::setUiMode (const juce::String& newMode)
{
    // ValueTree::setProperty tells listeners only when the value changes.
    parameters.state.setProperty (uiModeId, newMode == "advanced" ? "advanced" : "simple", nullptr);
}

juce::String GainsteerProcessor::getUiMode() const
{
    // A missing or unknown value reads as "simple", matching what setUiMode stores.
    return parameters.state.getProperty (uiModeId).toString() == "advanced" ? "advanced" : "simple";
}

void GainsteerProcessor::timerCallback()
{
    // Each tick runs the rewind first, then any learned result, then the latency.
    filePlayer.rewindIfFinished();

    if (const auto result = learningExchange.takeResult())
        setLearnedTarget (*result);

    // The exchange clears the flag in the same step that reads it, so a change arriving afterwards
    // waits for the next tick.
    if (latencyDirty.exchange (false))
        setLatencySamples (latencyForSampleRate (getSampleRate()));
}

// The learned level becomes the target, clamped into its range, as one gesture.
void GainsteerProcessor::setLearnedTarget (float levelDb)
{
    auto* targetParameter = parameters.getParameter (ParameterIds::target);

    if (targetParameter == nullptr)
    {
        // The drop is recorded, so the learning status can show that no target was set.
        learningExchange.recordResultDropped();
        return;
    }

    // For example, a learned -70 dB against a target range that ends at -60 becomes -60.
    const auto value = targetParameter->getNormalisableRange().snapToLegalValue (levelDb);

    // The gesture runs as a hostNotifier job that captures this object; the destructor stops the
    // notifier before the members the job uses are destroyed.
    hostNotifier.send ([this, targetParameter, value]
    {
        targetParameter->beginChangeGesture();
        // Comparing the restore count before and after the set detects a setStateInformation that
        // ran in between.
        const auto restores = savedState.getRestoreCount();
        PlainValues::set (*targetParameter, value);

        // A restore ran meanwhile on the host's thread: its value wins.
        if (savedState.getRestoreCount() != restores)
            savedState.putBackRestoredValue (*targetParameter);

        targetParameter->endChangeGesture();
        // The target is recorded only after the value is final, including any restored value put
        // back.
        learningExchange.recordTargetSet (value);
    });
}

//==============================================================================
int GainsteerProcessor::getNumPrograms()
{
    // Program count, current index, selection and names are all handed to programs.
    return programs.getNumPrograms();
}

int GainsteerProcessor::getCurrentProgram()
{
    return programs.getCurrent();
}

void GainsteerProcessor::setCurrentProgram (int index)
{
    programs.select (index);
}

const juce::String GainsteerProcessor::getProgramName (int index)
{
    return programs.getName (index);
}

//==============================================================================
void GainsteerProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Saving and restoring both go through savedState, whose restore count setLearnedTarget
    // watches.
    savedState.write (destData);
}

void GainsteerProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    savedState.restore (data, sizeInBytes);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The framework's plugin entry point, which makes one new processor on each call.
    return new GainsteerProcessor();
}
