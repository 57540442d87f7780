#include "GainsteerProcessor.h"

#include "editor/GainsteerEditor.h"

#include <cfloat>
#include <cmath>

namespace
{
const juce::Identifier stateVersionId ("stateVersion");
const juce::Identifier uiModeId ("uiMode");

juce::NormalisableRange<float> rangeWithCentre (float start, float end, float centre)
{
    juce::NormalisableRange<float> range (start, end);
    range.setSkewForCentre (centre);
    return range;
}

void addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                        const juce::String& id, const juce::String& name,
                        juce::NormalisableRange<float> range, float defaultValue,
                        const juce::String& unit)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                             juce::AudioParameterFloatAttributes().withLabel (unit)));
}

// Single-precision equality as the state restore's bool pass needs it.
bool floatsEqual (float a, float b) noexcept
{
    const auto diff = std::abs (a - b);
    return diff <= FLT_MIN || diff <= std::max (std::abs (a), std::abs (b)) * FLT_EPSILON;
}

float readBool (const std::atomic<float>* value) noexcept { return value->load() > 0.5f; }

// Sets a parameter from a plain value, as presets and the learning timer do.
void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    const auto& range = parameter.getNormalisableRange();
    parameter.setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (plainValue)));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout GainsteerProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    addFloatParameter (layout, "target", "Target", rangeWithCentre (-40.0f, 0.0f, -18.0f), -18.0f, "dBFS");
    addFloatParameter (layout, "rangeUp", "Range Up", { 0.0f, 12.0f }, 6.0f, "dB");
    addFloatParameter (layout, "rangeDown", "Range Down", { 0.0f, 12.0f }, 6.0f, "dB");
    addFloatParameter (layout, "speed", "Speed", rangeWithCentre (1.0f, 50.0f, 10.0f), 40.0f, "dB/s");
    addFloatParameter (layout, "tolerance", "Tolerance", rangeWithCentre (0.0f, 3.0f, 1.0f), 0.0f, "dB");
    addFloatParameter (layout, "idleThreshold", "Idle Threshold", rangeWithCentre (-80.0f, -20.0f, -50.0f), -50.0f, "dBFS");
    addFloatParameter (layout, "idleReturn", "Idle Return", rangeWithCentre (0.0f, 10.0f, 3.0f), 0.0f, "s");
    addFloatParameter (layout, "lookahead", "Lookahead", rangeWithCentre (0.0f, 100.0f, 20.0f), 100.0f, "ms");
    addFloatParameter (layout, "detectorWindow", "Detector", rangeWithCentre (20.0f, 500.0f, 100.0f), 50.0f, "ms");
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "kWeighting", 1 }, "K-Weighting", true));
    addFloatParameter (layout, "musicSensitivity", "Music Sensitivity", { 0.0f, 1.0f }, 0.0f, "");
    addFloatParameter (layout, "musicCalibration", "Music Calibration", rangeWithCentre (-40.0f, 0.0f, -18.0f), -18.0f, "dBFS");
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "mode", 1 }, "Mode",
                                                              juce::StringArray { "Ride", "Read" }, 0));
    addFloatParameter (layout, "ride", "Ride", { -12.0f, 12.0f }, 0.0f, "dB");
    addFloatParameter (layout, "bloom", "Bloom", { 0.0f, 100.0f }, 0.0f, "%");
    addFloatParameter (layout, "grid", "Grid", { 0.0f, 100.0f }, 0.0f, "%");
    addFloatParameter (layout, "outputTrim", "Output", { -12.0f, 12.0f }, 0.0f, "dB");
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "ceiling", 2 }, "Ceiling",
                                                             rangeWithCentre (-12.0f, 0.0f, -3.0f), -1.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("dBFS")));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "limiter", 2 }, "Limiter", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));

    return layout;
}

GainsteerProcessor::GainsteerProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    target = parameters.getRawParameterValue ("target");
    rangeUp = parameters.getRawParameterValue ("rangeUp");
    rangeDown = parameters.getRawParameterValue ("rangeDown");
    speed = parameters.getRawParameterValue ("speed");
    tolerance = parameters.getRawParameterValue ("tolerance");
    idleThreshold = parameters.getRawParameterValue ("idleThreshold");
    idleReturn = parameters.getRawParameterValue ("idleReturn");
    lookahead = parameters.getRawParameterValue ("lookahead");
    detectorWindow = parameters.getRawParameterValue ("detectorWindow");
    kWeighting = parameters.getRawParameterValue ("kWeighting");
    musicSensitivity = parameters.getRawParameterValue ("musicSensitivity");
    musicCalibration = parameters.getRawParameterValue ("musicCalibration");
    mode = parameters.getRawParameterValue ("mode");
    ride = parameters.getRawParameterValue ("ride");
    bloom = parameters.getRawParameterValue ("bloom");
    grid = parameters.getRawParameterValue ("grid");
    outputTrim = parameters.getRawParameterValue ("outputTrim");
    ceiling = parameters.getRawParameterValue ("ceiling");
    limiter = parameters.getRawParameterValue ("limiter");
    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter ("bypass"));

    if (auto* rideParameter = parameters.getParameter ("ride"))
        rideBridge = std::make_unique<RideAutomationBridge> (*rideParameter);

    parameters.addParameterListener ("lookahead", this);
    startTimer (50);
    filePlayer.enabled = wrapperType == wrapperType_Standalone;
}

GainsteerProcessor::~GainsteerProcessor()
{
    stopTimer();
    parameters.removeParameterListener ("lookahead", this);
}

//==============================================================================
bool GainsteerProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainIn = layouts.getMainInputChannelSet();
    const auto mainOut = layouts.getMainOutputChannelSet();

    if (mainIn != mainOut)
        return false;

    if (mainIn != juce::AudioChannelSet::mono() && mainIn != juce::AudioChannelSet::stereo())
        return false;

    if (layouts.inputBuses.size() < 2)
        return true;

    const auto sidechain = layouts.inputBuses[1];

    return sidechain.isDisabled()
        || sidechain == juce::AudioChannelSet::mono()
        || sidechain == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* GainsteerProcessor::createEditor()
{
    meterQueue.reset();
    return new GainsteerEditor (*this);
}

//==============================================================================
int GainsteerProcessor::latencyForSampleRate (double sampleRate, float lookaheadMs) noexcept
{
    if (sampleRate <= 0.0)
        return 0;

    const auto lookaheadSamples = std::min (static_cast<int> (std::lround (static_cast<double> (lookaheadMs) * 0.001 * sampleRate)),
                                            static_cast<int> (std::ceil (0.1 * sampleRate)));
    const auto limiterSamples = std::max (1, static_cast<int> (std::lround (0.002 * sampleRate)));
    return lookaheadSamples + limiterSamples;
}

int GainsteerProcessor::latencyForSampleRate (double sampleRate) const noexcept
{
    return latencyForSampleRate (sampleRate, lookahead->load());
}

void GainsteerProcessor::parameterChanged (const juce::String& parameterID, float)
{
    if (parameterID == "lookahead")
        latencyDirty.exchange (true);
}

RiderSettings GainsteerProcessor::makeSettings() const noexcept
{
    RiderSettings s;
    s.target = target->load();
    s.rangeUp = rangeUp->load();
    s.rangeDown = rangeDown->load();
    s.speed = speed->load();
    s.tolerance = tolerance->load();
    s.idleThreshold = idleThreshold->load();
    s.idleReturn = idleReturn->load();
    s.lookaheadMs = lookahead->load();
    s.detectorMs = detectorWindow->load();
    s.kWeighting = readBool (kWeighting);
    s.musicSensitivity = musicSensitivity->load();
    s.musicCalibration = musicCalibration->load();
    s.readMode = readBool (mode);
    s.ride = ride->load();
    s.bloom = bloom->load();
    s.grid = grid->load();
    s.bypass = bypassParameter != nullptr && bypassParameter->get();
    s.outputTrim = outputTrim->load();
    s.ceiling = ceiling->load();
    s.limiter = readBool (limiter);
    s.sidechainActive = false;
    return s;
}

void GainsteerProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto channelsOf = [this] (bool isInput)
    {
        auto* bus = getBus (isInput, 0);
        return bus != nullptr ? bus->getNumberOfChannels() : 0;
    };

    numChannels = static_cast<std::size_t> (juce::jlimit (1, 2, std::max (channelsOf (false), channelsOf (true))));

    engine.setParameters (makeSettings());
    engine.prepare (sampleRate, static_cast<std::size_t> (std::max (maximumExpectedSamplesPerBlock, 1)), numChannels);
    meterQueue.reset();

    if (filePlayer.enabled && sampleRate > 0.0)
        filePlayer.prepare (sampleRate);

    setLatencySamples (latencyForSampleRate (sampleRate));
    latencyDirty.exchange (false);
}

void GainsteerProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numIn = getTotalNumInputChannels();
    const auto numOut = getTotalNumOutputChannels();
    const auto numSamples = buffer.getNumSamples();

    for (auto ch = numIn; ch < numOut; ++ch)
        buffer.clear (ch, 0, numSamples);

    if (numSamples <= 0)
        return;

    if (filePlayer.hasFile.load())
    {
        auto input = getBusBuffer (buffer, true, 0);
        filePlayer.pullAudio (input);
    }

    const auto sidechainActive = getBusCount (true) >= 2 && getChannelCountOfBus (true, 1) > 0;

    auto settings = makeSettings();
    settings.sidechainActive = sidechainActive;
    engine.setParameters (settings);

    if (learnCancelRequested.exchange (false))
        engine.targetLearner.cancel();

    if (learnStartRequested.exchange (false))
        engine.targetLearner.start (6.0);

    float* mainPointers[2] = {};
    float* sidePointers[2] = {};
    ChannelList main, sidechain;

    // Before the first prepare the engine gets no channels at all, and leaves the audio alone.
    if (numChannels > 0)
    {
        auto output = getBusBuffer (buffer, false, 0);
        main.count = std::min (numChannels, static_cast<std::size_t> (output.getNumChannels()));

        for (std::size_t c = 0; c < main.count; ++c)
            mainPointers[c] = output.getWritePointer (static_cast<int> (c));

        main.channels = mainPointers;

        if (sidechainActive)
        {
            auto side = getBusBuffer (buffer, true, 1);
            sidechain.count = static_cast<std::size_t> (std::min (side.getNumChannels(), 2));

            // The engine only reads the sidechain.
            for (std::size_t c = 0; c < sidechain.count; ++c)
                sidePointers[c] = const_cast<float*> (side.getReadPointer (static_cast<int> (c)));

            sidechain.channels = sidePointers;
        }
    }

    engine.process (main, sidechain, static_cast<std::size_t> (numSamples));
    meterQueue.push (engine.meterRecords.data(), engine.meterRecordCount);

    auto& learner = engine.targetLearner;
    const auto state = learner.state;

    if (state == TargetLearner::done)
    {
        learnedTargetDb.exchange (learner.resultDb);
        learner.acknowledge();
        learnResultReady.exchange (true);
    }

    learning.exchange (state == TargetLearner::measuring);
    learnProgress.exchange (learner.getProgress());

    if (rideBridge != nullptr)
    {
        bool playing = false;

        if (auto* head = getPlayHead())
            if (const auto position = head->getPosition())
                playing = position->getIsPlaying();

        rideBridge->valueDb.store (engine.currentGainDb, std::memory_order_relaxed);
        rideBridge->writeWanted.store (playing && ! settings.readMode && ! settings.bypass, std::memory_order_relaxed);
    }
}

//==============================================================================
void GainsteerProcessor::startLearn() noexcept
{
    learnCancelRequested.exchange (false);
    learnStartRequested.exchange (true);
}

void GainsteerProcessor::cancelLearn() noexcept
{
    learnStartRequested.exchange (false);
    learnCancelRequested.exchange (true);
}

LearnStatus GainsteerProcessor::getLearnStatus() const noexcept
{
    LearnStatus status;
    status.learning = learning.load();
    status.progress = learnProgress.load();
    status.completionCount = learnCompletionCount.load();
    status.lastSetTargetDb = lastSetTargetDb.load();
    return status;
}

void GainsteerProcessor::setUiMode (const juce::String& newMode)
{
    // ValueTree::setProperty tells listeners only when the value changes.
    parameters.state.setProperty (uiModeId, newMode == "advanced" ? "advanced" : "simple", nullptr);
}

juce::String GainsteerProcessor::getUiMode() const
{
    return parameters.state.getProperty (uiModeId).toString() == "advanced" ? "advanced" : "simple";
}

void GainsteerProcessor::timerCallback()
{
    filePlayer.rewindIfFinished();

    if (learnResultReady.exchange (false))
    {
        auto value = learnedTargetDb.load();

        if (auto* targetParameter = parameters.getParameter ("target"))
        {
            const auto& range = targetParameter->getNormalisableRange();
            value = value < range.start ? range.start : std::min (value, range.end);

            targetParameter->beginChangeGesture();
            setPlainValue (*targetParameter, value);
            targetParameter->endChangeGesture();
            lastSetTargetDb.exchange (value);
        }

        learnCompletionCount.fetch_add (1);
    }

    if (latencyDirty.exchange (false))
        setLatencySamples (latencyForSampleRate (getSampleRate()));
}

//==============================================================================
int GainsteerProcessor::getNumPrograms()
{
    return static_cast<int> (factoryPresets.size());
}

int GainsteerProcessor::getCurrentProgram()
{
    return currentProgram;
}

void GainsteerProcessor::setCurrentProgram (int index)
{
    if (static_cast<unsigned> (index) >= factoryPresets.size())
        return;

    currentProgram = index;

    for (const auto& entry : factoryPresets[static_cast<std::size_t> (index)].values)
        if (auto* parameter = parameters.getParameter (entry.id))
            setPlainValue (*parameter, entry.value);
}

const juce::String GainsteerProcessor::getProgramName (int index)
{
    if (static_cast<unsigned> (index) >= factoryPresets.size())
        return {};

    return factoryPresets[static_cast<std::size_t> (index)].name;
}

//==============================================================================
void GainsteerProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState(); // flushes the values and copies under the tree's lock
    state.setProperty (stateVersionId, 1, nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void GainsteerProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    const auto newState = juce::ValueTree::fromXml (*xml);

    parameters.replaceState (newState); // under the tree's own lock

    for (auto* parameter : getParameters())
    {
        if (dynamic_cast<juce::AudioParameterBool*> (parameter) == nullptr)
            continue;

        const auto value = parameter->getValue();
        const auto wanted = value >= 0.5f ? 1.0f : 0.0f;

        if (! floatsEqual (value, wanted))
            parameter->setValueNotifyingHost (wanted);
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GainsteerProcessor();
}
