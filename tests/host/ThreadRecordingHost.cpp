/*
 * Loads the built VST3 binary with dlopen, finds its audio-effect class through the plug-in
 * factory, and connects component and edit controller over their connection points, with this
 * object serving as both host application and component handler. load must run first and succeed:
 * it fixes a realtime mono setup at 48 kHz with blocks of 512 and leaves processing switched on.
 * unload, run by the destructor, releases whichever pieces load managed to set, in the reverse of
 * load's order. processBlock drives the processor synchronously with a generated sine and
 * per-block parameter queues built from the small classes below. Every handler callback is
 * appended under a mutex together with the thread it arrived on.
 */
#include "ThreadRecordingHost.h"

#include <cmath>
#include <dlfcn.h>

using namespace Steinberg;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// One parameter's points within a block.
class ValueQueue : public Vst::IParamValueQueue
{
public:
    explicit ValueQueue (Vst::ParamID paramId) : id (paramId) {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32> (points.size()); }

    // An index out of range returns kResultFalse and leaves both outputs untouched.
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kResultFalse;

        sampleOffset = points[static_cast<std::size_t> (index)].first;
        value = points[static_cast<std::size_t> (index)].second;
        return kResultOk;
    }

    // Appends without sorting or merging, so points keep call order; index reports the slot the
    // new point took.
    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        index = getPointCount();
        points.emplace_back (sampleOffset, value);
        return kResultOk;
    }

    // Reference counts are fixed at 1 because the C++ owner decides the lifetime; queues die with
    // the ParameterChanges holding them.
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    const Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

// The changes of one block, one way. Allocates freely: only the test's own threads use it.
class ParameterChanges : public Vst::IParameterChanges
{
public:
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32> (queues.size()); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[static_cast<std::size_t> (index)].get() : nullptr;
    }

    // Reuses the queue already made for an id, so two adds for one parameter share a queue; a new
    // id is appended and gets the next index.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (std::size_t i = 0; i < queues.size(); ++i)
        {
            if (queues[i]->id == id)
            {
                index = static_cast<int32> (i);
                return queues[i].get();
            }
        }

        index = getParameterCount();
        queues.push_back (std::make_unique<ValueQueue> (id));
        return queues.back().get();
    }

    tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // unique_ptr keeps each queue's address stable as the vector grows, since raw queue pointers
    // are handed to the plug-in.
    std::vector<std::unique_ptr<ValueQueue>> queues;
};

// Asks an object for another of its interfaces; a null object or any result but kResultOk yields
// null. A pointer returned here carries the reference queryInterface added, which unload releases.
template <typename Interface>
Interface* queryFrom (FUnknown* object)
{
    Interface* result = nullptr;

    if (object == nullptr || object->queryInterface (Interface::iid, reinterpret_cast<void**> (&result)) != kResultOk)
        return nullptr;

    return result;
}
} // namespace

ThreadRecordingHost::ThreadRecordingHost() = default;

ThreadRecordingHost::~ThreadRecordingHost()
{
    unload();
}

bool ThreadRecordingHost::load()
{
    // Kept so tests can compare each callback's thread with the thread that loaded.
    hostThread = std::this_thread::get_id();
    // RTLD_NOW resolves every symbol up front, so an unresolved one fails here rather than
    // mid-test; RTLD_LOCAL keeps the plug-in's symbols out of the global namespace.
    library = ::dlopen (GAINSTEER_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        return false;

    using EntryFn = bool (*) (void*);
    using FactoryFn = IPluginFactory* (*)();
    auto entry = reinterpret_cast<EntryFn> (::dlsym (library, "ModuleEntry"));
    auto getFactory = reinterpret_cast<FactoryFn> (::dlsym (library, "GetPluginFactory"));

    // ModuleEntry has to succeed before the factory is requested; on any failure the partial state
    // stays for unload to clear.
    if (entry == nullptr || getFactory == nullptr || ! entry (library) || (factory = getFactory()) == nullptr)
        return false;

    // Stops at the first class whose category is the audio-effect class; later classes are not
    // examined.
    for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
    {
        PClassInfo info;

        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
    }

    if (component == nullptr || component->initialize (static_cast<Vst::IHostApplication*> (this)) != kResultOk)
        return false;

    TUID controllerId;

    // The controller is created from the class id the component names, then initialised with this
    // object as its host context.
    if (component->getControllerClassId (controllerId) != kResultOk
        || factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)) != kResultOk
        || controller->initialize (static_cast<Vst::IHostApplication*> (this)) != kResultOk)
        return false;

    // Makes this object the receiver of beginEdit, performEdit, endEdit and restartComponent.
    controller->setComponentHandler (this);
    componentPoint = queryFrom<Vst::IConnectionPoint> (component);
    controllerPoint = queryFrom<Vst::IConnectionPoint> (controller);

    if (componentPoint == nullptr || controllerPoint == nullptr)
        return false;

    // Connected both ways so messages can travel in either direction between the two halves.
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    processor = queryFrom<Vst::IAudioProcessor> (component);

    if (processor == nullptr)
        return false;

    // Mono main bus, sidechain off, as on a mono track.
    Vst::SpeakerArrangement ins[] = { Vst::SpeakerArr::kMono, 0 };
    Vst::SpeakerArrangement outs[] = { Vst::SpeakerArr::kMono };
    // Passes as many input arrangements as the component reports buses; ins holds two entries,
    // covering a main input and a sidechain.
    processor->setBusArrangements (ins, component->getBusCount (Vst::kAudio, Vst::kInput), outs, 1);
    component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);

    // A sidechain bus, when present, is left inactive, so only the main input carries audio.
    if (component->getBusCount (Vst::kAudio, Vst::kInput) > 1)
        component->activateBus (Vst::kAudio, Vst::kInput, 1, false);

    // Realtime mode, 32-bit float samples, at most 512 frames per block, 48 kHz.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };

    if (processor->setupProcessing (setup) != kResultOk || component->setActive (true) != kResultOk)
        return false;

    // active marks that setProcessing and setActive have to be undone; unload checks it before
    // touching the processor.
    processor->setProcessing (true);
    active = true;
    return true;
}

void ThreadRecordingHost::unload()
{
    if (active)
    {
        processor->setProcessing (false);
        component->setActive (false);
        active = false;
    }

    // Disconnects only when both points exist, because connect was never reached if either query
    // failed.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    for (auto* point : { componentPoint, controllerPoint })
        if (point != nullptr)
            point->release();

    componentPoint = controllerPoint = nullptr;

    if (processor != nullptr)
        processor->release();

    // The handler is cleared before terminate, so the controller is left holding no pointer to
    // this object.
    if (controller != nullptr)
    {
        controller->setComponentHandler (nullptr);
        controller->terminate();
        controller->release();
    }

    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }

    processor = nullptr;
    controller = nullptr;
    component = nullptr;

    if (factory != nullptr)
        factory->release();

    factory = nullptr;

    if (library != nullptr)
    {
        // ModuleExit is called only when the binary exports it, balancing ModuleEntry before
        // dlclose.
        if (auto exit = reinterpret_cast<bool (*)()> (::dlsym (library, "ModuleExit")))
            exit();

        ::dlclose (library);
    }

    library = nullptr;
}

// Linear search over the controller's parameters, converting each UTF-16 title to juce::String for
// an exact, case-sensitive match. Requires a successful load, since controller is dereferenced.
Vst::ParamID ThreadRecordingHost::idOf (const juce::String& title) const
{
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info;

        if (controller->getParameterInfo (i, info) == kResultOk
            && juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title))) == title)
            return info.id;
    }

    return Vst::kNoParamId;
}

std::map<Vst::ParamID, double> ThreadRecordingHost::processBlock (float inputDb, bool playing,
                                                                  const std::map<Vst::ParamID, double>& changes)
{
    std::vector<float> samples (blockSize);
    // Turns dBFS into a linear RMS value, then scales by √2 to get the peak of a sine with that
    // RMS: −20 dB gives RMS 0.1, peak about 0.1414.
    const auto gain = std::pow (10.0, inputDb / 20.0) * std::sqrt (2.0); // a sine of that RMS level

    for (auto& s : samples)
    {
        s = static_cast<float> (gain * std::sin (phase));
        // A 1 kHz tone: 2π·1000/48000 ≈ 0.131 rad per sample, 48 samples per cycle. phase carries
        // over between blocks and wraps at 2π, keeping sin's argument small.
        phase = std::fmod (phase + 2.0 * juce::MathConstants<double>::pi * 1000.0 / sampleRate, 2.0 * juce::MathConstants<double>::pi);
    }

    // The same buffer serves as input and output, so the plug-in processes in place.
    float* channels[] = { samples.data() };
    float silence[blockSize] = {};
    float* sideChannels[] = { silence, silence };

    Vst::AudioBusBuffers inputs[2] {};
    inputs[0].numChannels = 1;
    inputs[0].channelBuffers32 = channels;
    // The sidechain bus declares zero channels, yet its buffer pointers are still set to silence
    // rather than left null.
    inputs[1].numChannels = 0;
    inputs[1].channelBuffers32 = sideChannels;
    Vst::AudioBusBuffers outputs[1] {};
    outputs[0].numChannels = 1;
    outputs[0].channelBuffers32 = channels;

    // Built fresh for each block, so queued points never carry over to the next one.
    ParameterChanges in, out;

    for (const auto& [id, value] : changes)
    {
        int32 index = 0;
        // Each change becomes a single point at offset 0, applying from the block's first sample;
        // index serves as the out-parameter for both calls.
        in.addParameterData (id, index)->addPoint (0, value, index);
    }

    Vst::ProcessContext context {};
    // Tempo is always flagged valid; kPlaying is set only when playing.
    context.state = Vst::ProcessContext::kTempoValid | (playing ? Vst::ProcessContext::kPlaying : 0);
    context.sampleRate = sampleRate;
    // Project time advances only after played blocks, so stopped blocks keep reporting the same
    // position.
    context.projectTimeSamples = samplePosition;
    context.tempo = 120.0;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = blockSize;
    // A second input bus is declared only when the plug-in has one, matching the arrangement set
    // in load.
    data.numInputs = component->getBusCount (Vst::kAudio, Vst::kInput) > 1 ? 2 : 1;
    data.numOutputs = 1;
    data.inputs = inputs;
    data.outputs = outputs;
    data.inputParameterChanges = &in;
    data.outputParameterChanges = &out;
    data.processContext = &context;

    // Runs on the calling thread, which the plug-in therefore sees as its audio thread.
    processor->process (data);

    if (playing)
        samplePosition += blockSize;

    std::map<Vst::ParamID, double> handedBack;

    // Keeps only the last point of each output queue: if the plug-in wrote 0.2 and then 0.7 for
    // one id, the map holds 0.7. Empty queues are skipped.
    for (const auto& queue : out.queues)
        if (! queue->points.empty())
            handedBack[queue->id] = queue->points.back().second;

    return handedBack;
}

void ThreadRecordingHost::setFromHost (Vst::ParamID id, double normalised)
{
    controller->setParamNormalized (id, normalised);
}

// Requires load to have succeeded.
int32 ThreadRecordingHost::latencySamples() const
{
    return static_cast<int32> (processor->getLatencySamples());
}

// Returns a copy taken under the lock, so callers can read while callbacks keep arriving on other
// threads.
std::vector<ThreadRecordingHost::Call> ThreadRecordingHost::calls() const
{
    const std::scoped_lock lock (callsLock);
    return recorded;
}

// The mutex lets callbacks from the audio and message threads append concurrently; each entry
// stores the id of the thread it came from.
void ThreadRecordingHost::record (Kind kind, Vst::ParamID id, double value, int32 flags)
{
    const std::scoped_lock lock (callsLock);
    recorded.push_back ({ kind, id, value, flags, std::this_thread::get_id() });
}

tresult PLUGIN_API ThreadRecordingHost::beginEdit (Vst::ParamID id)
{
    record (Kind::beginEdit, id, 0.0, 0);
    return kResultOk;
}

tresult PLUGIN_API ThreadRecordingHost::performEdit (Vst::ParamID id, Vst::ParamValue value)
{
    record (Kind::performEdit, id, value, 0);
    return kResultOk;
}

tresult PLUGIN_API ThreadRecordingHost::endEdit (Vst::ParamID id)
{
    record (Kind::endEdit, id, 0.0, 0);
    return kResultOk;
}

tresult PLUGIN_API ThreadRecordingHost::restartComponent (int32 flags)
{
    // A restart concerns no single parameter, so id is kNoParamId and only flags carries data.
    record (Kind::restartComponent, Vst::kNoParamId, 0.0, flags);
    return kResultOk;
}

tresult PLUGIN_API ThreadRecordingHost::getName (Vst::String128 name)
{
    const char16_t text[] = u"Thread Recording Host";
    // Copies the terminator too: 21 characters plus terminator are 22 UTF-16 units, within
    // String128's 128.
    std::memcpy (name, text, sizeof (text));
    return kResultOk;
}

tresult PLUGIN_API ThreadRecordingHost::createInstance (TUID, TUID, void** obj)
{
    *obj = nullptr;
    // The host creates no objects for the plug-in; obj is nulled so the caller never reads a stale
    // pointer.
    return kNotImplemented;
}

tresult PLUGIN_API ThreadRecordingHost::queryInterface (const TUID iid, void** obj)
{
    // This class has two FUnknown bases, so each cast selects a distinct subobject: FUnknown and
    // IComponentHandler map to the handler base, IHostApplication to the other.
    if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid))
        *obj = static_cast<Vst::IComponentHandler*> (this);
    else if (FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid))
        *obj = static_cast<Vst::IHostApplication*> (this);
    else
        *obj = nullptr;

    return *obj != nullptr ? kResultOk : kNoInterface;
}
