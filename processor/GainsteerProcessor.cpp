#include "GainsteerProcessor.h"

#include "ParameterIds.h"
#include "editor/GainsteerEditor.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
const juce::Identifier stateVersionId ("stateVersion");
const juce::Identifier uiModeId ("uiMode");
const juce::Identifier programId ("program");
const juce::Identifier paramIdId ("id");
const juce::Identifier paramValueId ("value");

// Our states nest two levels; the XML parser recurses once per level, so a deeply nested block
// would overflow a host thread's stack.
constexpr int maximumStateDepth = 64;

// How long "Learn target" listens to singing (idle steps do not count).
constexpr double learningSeconds = 6.0;

// The message-thread timer: latency changes, learned targets and the player's rewind reach the
// host and the parameters within this.
constexpr int timerIntervalMs = 50;

// The text of a saved state's block: magic number, length, UTF-8 text. Empty when the framing is wrong.
juce::String stateText (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != 0x21324356)
        return {};

    const auto length = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (length <= 0)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (data) + 8, std::min (sizeInBytes - 8, length));
}

// Moves p past the next occurrence of `end`; false when there is none.
bool skipPast (const char*& p, const char* end)
{
    p = std::strstr (p, end);

    if (p == nullptr)
        return false;

    p += std::strlen (end);
    return true;
}

// True when the text holds one root element that is closed, nested no deeper than the limit,
// and declares no document type. Checked before parsing: the parser reads a root cut inside its
// tag as an empty element, and recurses once per level of nesting.
bool hasClosedRootWithinDepth (const char* p, int maximumDepth)
{
    int depth = 0;

    while (*p != 0)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (std::strncmp (p, "<?", 2) == 0)
        {
            if (! skipPast (p, "?>"))
                return false;
        }
        else if (std::strncmp (p, "<!--", 4) == 0)
        {
            if (! skipPast (p, "-->"))
                return false;
        }
        else if (std::strncmp (p, "<![CDATA[", 9) == 0)
        {
            if (! skipPast (p, "]]>"))
                return false;
        }
        else if (p[1] == '!')
        {
            return false; // a document type; our states have none
        }
        else if (p[1] == '/')
        {
            if (! skipPast (p, ">") || --depth < 0)
                return false;

            if (depth == 0)
                return true;
        }
        else
        {
            char quote = 0;

            for (++p; quote != 0 || *p != '>'; ++p)
            {
                if (*p == 0)
                    return false;

                if (quote != 0)
                    quote = *p == quote ? 0 : quote;
                else if (*p == '"' || *p == '\'')
                    quote = *p;
            }

            const auto selfClosing = p[-1] == '/';
            ++p;

            if (selfClosing)
            {
                if (depth == 0)
                    return true;
            }
            else if (++depth > maximumDepth)
            {
                return false;
            }
        }
    }

    return false;
}

// The program a state was saved with, or -1 when it has none that names one of `count` programs.
// A saved value as the number it spells, or none when its text is not wholly a finite decimal
// number: the framework would read "", "abc" or "1.5abc" as a number all the same.
std::optional<double> savedNumber (const juce::var& value)
{
    if (! value.isString())
        return value.isInt() || value.isInt64() || value.isDouble() || value.isBool()
                   ? std::optional<double> (static_cast<double> (value)) : std::nullopt;

    const auto text = value.toString().trim().toStdString();
    const auto* begin = text.data();
    const auto* end = begin + text.size();

    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;

    double number = 0.0;
    const auto [stop, error] = std::from_chars (begin, end, number);

    if (error != std::errc() || stop != end || ! std::isfinite (number))
        return std::nullopt;

    return number;
}

int savedProgram (const juce::ValueTree& state, std::size_t count)
{
    const auto text = state.getProperty (programId).toString();

    if (text.isEmpty() || text.length() > 4 || ! text.containsOnly ("0123456789"))
        return -1;

    const auto index = text.getIntValue();
    return static_cast<std::size_t> (index) < count ? index : -1;
}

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

// The normalised value that a plain value sets, as presets and the learning timer set it.
float legalNormalised (const juce::RangedAudioParameter& parameter, float plainValue)
{
    const auto& range = parameter.getNormalisableRange();
    return range.convertTo0to1 (range.snapToLegalValue (plainValue));
}

void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost (legalNormalised (parameter, plainValue));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout GainsteerProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    addFloatParameter (layout, ParameterIds::target, "Target", rangeWithCentre (-40.0f, 0.0f, -18.0f), -18.0f, "dBFS");
    addFloatParameter (layout, ParameterIds::rangeUp, "Range Up", { 0.0f, 12.0f }, 6.0f, "dB");
    addFloatParameter (layout, ParameterIds::rangeDown, "Range Down", { 0.0f, 12.0f }, 6.0f, "dB");
    addFloatParameter (layout, ParameterIds::speed, "Speed", rangeWithCentre (1.0f, 50.0f, 10.0f), 40.0f, "dB/s");
    addFloatParameter (layout, ParameterIds::tolerance, "Tolerance", rangeWithCentre (0.0f, 3.0f, 1.0f), 0.0f, "dB");
    addFloatParameter (layout, ParameterIds::idleThreshold, "Idle Threshold", rangeWithCentre (-80.0f, -20.0f, -50.0f), -50.0f, "dBFS");
    addFloatParameter (layout, ParameterIds::idleReturn, "Idle Return", rangeWithCentre (0.0f, 10.0f, 3.0f), 0.0f, "s");
    addFloatParameter (layout, ParameterIds::lookahead, "Lookahead", rangeWithCentre (0.0f, 100.0f, 20.0f), 100.0f, "ms");
    addFloatParameter (layout, ParameterIds::detectorWindow, "Detector", rangeWithCentre (20.0f, 500.0f, 100.0f), 50.0f, "ms");
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParameterIds::kWeighting, 1 }, "K-Weighting", true));
    addFloatParameter (layout, ParameterIds::musicSensitivity, "Music Sensitivity", { 0.0f, 1.0f }, 0.0f, "");
    addFloatParameter (layout, ParameterIds::musicCalibration, "Music Calibration", rangeWithCentre (-40.0f, 0.0f, -18.0f), -18.0f, "dBFS");
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { ParameterIds::mode, 1 }, "Mode",
                                                              juce::StringArray { "Ride", "Read" }, 0));
    addFloatParameter (layout, ParameterIds::ride, "Ride", { -12.0f, 12.0f }, 0.0f, "dB");
    addFloatParameter (layout, ParameterIds::bloom, "Bloom", { 0.0f, 100.0f }, 0.0f, "%");
    addFloatParameter (layout, ParameterIds::grid, "Grid", { 0.0f, 100.0f }, 0.0f, "%");
    addFloatParameter (layout, ParameterIds::outputTrim, "Output", { -12.0f, 12.0f }, 0.0f, "dB");
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { ParameterIds::ceiling, 2 }, "Ceiling",
                                                             rangeWithCentre (-12.0f, 0.0f, -3.0f), -1.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("dBFS")));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParameterIds::limiter, 2 }, "Limiter", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { ParameterIds::bypass, 1 }, "Bypass", false));

    return layout;
}

GainsteerProcessor::GainsteerProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    target = parameters.getRawParameterValue (ParameterIds::target);
    rangeUp = parameters.getRawParameterValue (ParameterIds::rangeUp);
    rangeDown = parameters.getRawParameterValue (ParameterIds::rangeDown);
    speed = parameters.getRawParameterValue (ParameterIds::speed);
    tolerance = parameters.getRawParameterValue (ParameterIds::tolerance);
    idleThreshold = parameters.getRawParameterValue (ParameterIds::idleThreshold);
    idleReturn = parameters.getRawParameterValue (ParameterIds::idleReturn);
    lookahead = parameters.getRawParameterValue (ParameterIds::lookahead);
    detectorWindow = parameters.getRawParameterValue (ParameterIds::detectorWindow);
    kWeighting = parameters.getRawParameterValue (ParameterIds::kWeighting);
    musicSensitivity = parameters.getRawParameterValue (ParameterIds::musicSensitivity);
    musicCalibration = parameters.getRawParameterValue (ParameterIds::musicCalibration);
    mode = parameters.getRawParameterValue (ParameterIds::mode);
    ride = parameters.getRawParameterValue (ParameterIds::ride);
    bloom = parameters.getRawParameterValue (ParameterIds::bloom);
    grid = parameters.getRawParameterValue (ParameterIds::grid);
    outputTrim = parameters.getRawParameterValue (ParameterIds::outputTrim);
    ceiling = parameters.getRawParameterValue (ParameterIds::ceiling);
    limiter = parameters.getRawParameterValue (ParameterIds::limiter);
    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (ParameterIds::bypass));
    defaultSettings = makeSettings(); // every parameter is at its default here

    if (auto* rideParameter = parameters.getParameter (ParameterIds::ride))
        rideBridge = std::make_unique<RideAutomationBridge> (*rideParameter, hostNotifier);

    parameters.addParameterListener (ParameterIds::lookahead, this);
    startTimer (timerIntervalMs);
    filePlayer.enabled = wrapperType == wrapperType_Standalone;
}

GainsteerProcessor::~GainsteerProcessor()
{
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
    if (parameterID == ParameterIds::lookahead)
        latencyDirty.exchange (true);
}

RiderSettings GainsteerProcessor::makeSettings() const noexcept
{
    // A value that is not a finite number (host automation can send one) reads as the default.
    const auto& d = defaultSettings;
    const auto read = [] (const std::atomic<float>* value, float fallback)
    {
        const auto v = value->load();
        return std::isfinite (v) ? v : fallback;
    };

    RiderSettings s;
    s.target = read (target, d.target);
    s.rangeUp = read (rangeUp, d.rangeUp);
    s.rangeDown = read (rangeDown, d.rangeDown);
    s.speed = read (speed, d.speed);
    s.tolerance = read (tolerance, d.tolerance);
    s.idleThreshold = read (idleThreshold, d.idleThreshold);
    s.idleReturn = read (idleReturn, d.idleReturn);
    s.lookaheadMs = read (lookahead, d.lookaheadMs);
    s.detectorMs = read (detectorWindow, d.detectorMs);
    s.kWeighting = readBool (kWeighting);
    s.musicSensitivity = read (musicSensitivity, d.musicSensitivity);
    s.musicCalibration = read (musicCalibration, d.musicCalibration);
    s.readMode = readBool (mode);
    s.ride = read (ride, d.ride);
    s.bloom = read (bloom, d.bloom);
    s.grid = read (grid, d.grid);
    s.bypass = bypassParameter != nullptr && bypassParameter->get();
    s.outputTrim = read (outputTrim, d.outputTrim);
    s.ceiling = read (ceiling, d.ceiling);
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
    reportProgramOverHostEdits();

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

    const auto sidechainActive = isSidechainActive();

    auto settings = makeSettings();
    settings.sidechainActive = sidechainActive;
    engine.setParameters (settings);
    takeLearnRequests();

    EngineChannels channels;
    findEngineChannels (buffer, sidechainActive, channels);
    engine.process (channels.main, channels.sidechain, static_cast<std::size_t> (numSamples));
    const auto records = engine.getMeterRecords();
    meterQueue.push (records.data, records.count);
    publishLearning();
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

    auto output = getBusBuffer (buffer, false, 0);
    channels.main.count = std::min (numChannels, static_cast<std::size_t> (output.getNumChannels()));

    for (std::size_t c = 0; c < channels.main.count; ++c)
        channels.mainPointers[c] = output.getWritePointer (static_cast<int> (c));

    channels.main.channels = channels.mainPointers;

    if (sidechainActive)
    {
        auto side = getBusBuffer (buffer, true, 1);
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
    stageData.assign (static_cast<std::size_t> (std::max (slots, 0)), {});

    for (auto& data : stageData)
        if (! engine.prepareStages (sidechainChannels, data))
            return 0;

    return slots > 0 ? RiderEngine::numStages : 0;
}

void GainsteerProcessor::processStage (int stage, int slot, juce::AudioBuffer<float>& buffer) noexcept
{
    // Each stage's thread treats denormals as the audio callback does, or the output would differ.
    juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    if (numSamples <= 0 || slot < 0 || static_cast<std::size_t> (slot) >= stageData.size())
        return;

    // The export counts the stages it was given; the engine names them.
    const auto engineStage = static_cast<RiderEngine::Stage> (stage);

    if (engineStage == RiderEngine::Stage::measure)
        for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
            buffer.clear (ch, 0, numSamples);

    EngineChannels channels;
    findEngineChannels (buffer, isSidechainActive(), channels);
    engine.processStage (engineStage, channels.main, channels.sidechain, static_cast<std::size_t> (numSamples),
                         stageData[static_cast<std::size_t> (slot)]);
}

void GainsteerProcessor::takeLearnRequests() noexcept
{
    if (learnCancelRequested.exchange (false))
        engine.cancelLearning();

    if (learnStartRequested.exchange (false))
        engine.startLearning (learningSeconds);
}

void GainsteerProcessor::publishLearning() noexcept
{
    const auto& learner = engine.getLearner();
    const auto state = learner.getState();

    if (state == TargetLearner::done)
    {
        learnedTargetDb.exchange (learner.getResultDb());
        engine.acknowledgeLearning();
        learnResultReady.exchange (true);
    }

    learning.exchange (state == TargetLearner::measuring);
    learnProgress.exchange (learner.getProgress());
}

void GainsteerProcessor::publishRide (const RiderSettings& settings) noexcept
{
    if (rideBridge == nullptr)
        return;

    bool playing = false;

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            playing = position->getIsPlaying();

    rideBridge->valueDb.store (engine.getCurrentGainDb(), std::memory_order_relaxed);
    rideBridge->writeWanted.store (playing && ! settings.readMode && ! settings.bypass, std::memory_order_relaxed);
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

        if (auto* targetParameter = parameters.getParameter (ParameterIds::target))
        {
            const auto& range = targetParameter->getNormalisableRange();
            value = value < range.start ? range.start : std::min (value, range.end);

            hostNotifier.send ([this, targetParameter, value]
            {
                targetParameter->beginChangeGesture();
                const auto restores = restoreCount.load();
                setPlainValue (*targetParameter, value);

                // A restore ran meanwhile on the host's thread: its value wins.
                if (restoreCount.load() != restores)
                    putBackRestoredValue (*targetParameter);

                targetParameter->endChangeGesture();
                lastSetTargetDb.exchange (value);
                learnCompletionCount.fetch_add (1);
            });
        }
        else
        {
            learnCompletionCount.fetch_add (1);
        }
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

// A host chooses a program through the wrapper's program parameter, and it delivers that one
// choice twice: to the controller at once, on the thread the host chose on (its UI thread), and
// into the processor's queue for the next block, or for the first block after activation. Only
// the first arrives here: the controller calls this only when the value names a program other
// than the current one, and the queued value only moves the wrapper's own copy of the parameter.
// So this is the one place that applies a program: whole, at once, on the caller's thread, before
// it returns. Whatever the host sets afterwards (values, a state, the same program again) lands
// after it and stays; the latency follows "lookahead" as it finally is, through the timer.
void GainsteerProcessor::setCurrentProgram (int index)
{
    if (static_cast<unsigned> (index) >= factoryPresets.size())
        return;

    currentProgram = index; // first: a host that hears these values and sends the program back changes nothing

    for (const auto& entry : factoryPresets[static_cast<std::size_t> (index)].values)
        if (auto* parameter = parameters.getParameter (entry.id))
            setPlainValue (*parameter, entry.value);

    // On the message thread the wrapper has told the host of each value by now. Off it, the
    // wrapper never calls the host: it hands the values over with the next block.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        unreportedProgram.exchange (index);
}

// The wrapper hands the host a value set off the message thread with the next block, after that
// block's incoming changes; a value the host sets in between (through the controller or that
// queue) does not replace it. Left alone, the block would give the host the preset's value back
// over the host's newer one, and the host would take it and pass it on to the plug-in. So the
// first block after such a program tells the host again each preset value that has changed since,
// as it now is. Only then, and only for those values, does the audio thread notify: the framework
// takes its listener locks for it, as it does for the host's own automation in the same call.
void GainsteerProcessor::reportProgramOverHostEdits() noexcept
{
    const auto index = unreportedProgram.exchange (-1);

    if (index < 0)
        return;

    for (const auto& entry : factoryPresets[static_cast<std::size_t> (index)].values)
    {
        auto* parameter = parameters.getParameter (entry.id);

        if (parameter == nullptr)
            continue;

        const auto now = parameter->getValue();

        if (std::abs (now - legalNormalised (*parameter, entry.value)) > 1.0e-6f)
            parameter->setValueNotifyingHost (now);
    }
}

void GainsteerProcessor::putBackRestoredValue (juce::RangedAudioParameter& parameter)
{
    const auto index = static_cast<std::size_t> (parameter.getParameterIndex());

    for (;;)
    {
        unsigned restores = 0;
        float value = 0.0f;

        {
            const juce::SpinLock::ScopedLockType lock (restoreLock);
            restores = restoreCount.load();

            if (index >= restoredValues.size())
                return;

            value = restoredValues[index];
        }

        setPlainValue (parameter, value);

        if (restoreCount.load() == restores)
            return;
    }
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
    state.setProperty (programId, currentProgram.load(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void GainsteerProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto text = stateText (data, sizeInBytes);

    if (! hasClosedRootWithinDepth (text.toRawUTF8(), maximumStateDepth))
        return;

    const auto xml = juce::parseXML (text);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto newState = juce::ValueTree::fromXml (*xml);

    // The program is restored as a number only; its preset is not applied over the values.
    const auto program = savedProgram (newState, factoryPresets.size());
    newState.removeProperty (programId, nullptr);

    // A value that is not a finite number, or no number at all, leaves its parameter where it is.
    for (auto child : newState)
    {
        if (! child.hasProperty (paramValueId) || savedNumber (child.getProperty (paramValueId)).has_value())
            continue;

        if (auto* parameter = parameters.getParameter (child.getProperty (paramIdId).toString()))
        {
            const auto current = parameter->convertFrom0to1 (parameter->getValue());
            child.setProperty (paramValueId,
                               std::isfinite (current) ? current : parameter->convertFrom0to1 (parameter->getDefaultValue()),
                               nullptr);
        }
    }

    // What the tree is about to set each parameter to: the saved value, or the default for one
    // the state leaves out.
    std::vector<float> restored;
    restored.reserve (static_cast<std::size_t> (getParameters().size()));

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto fallback = ranged != nullptr ? ranged->convertFrom0to1 (ranged->getDefaultValue()) : 0.0f;
        const auto child = ranged != nullptr ? newState.getChildWithProperty (paramIdId, ranged->getParameterID()) : juce::ValueTree();
        restored.push_back (static_cast<float> (child.getProperty (paramValueId, fallback)));
    }

    {
        // The restored state wins over a learned target the timer is setting right now.
        const juce::SpinLock::ScopedLockType lock (restoreLock);
        std::swap (restoredValues, restored);
        ++restoreCount;
    }

    parameters.replaceState (newState); // under the tree's own lock; never under ours: it tells the host

    if (program >= 0)
        currentProgram = program;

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
