#pragma once

#include <juce_core/juce_core.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <map>
#include <mutex>
#include <thread>
#include <vector>

// A bare VST3 host over the SDK's interfaces, loading the built bundle as Ardour does (component,
// separate controller, connected directly, never a view). It records on which thread the plug-in
// calls it back, and what the plug-in hands back as output parameter changes.
class ThreadRecordingHost : public Steinberg::Vst::IComponentHandler,
                            public Steinberg::Vst::IHostApplication
{
public:
    enum class Kind { beginEdit, performEdit, endEdit, restartComponent };

    struct Call
    {
        Kind kind;
        Steinberg::Vst::ParamID id;
        double value;
        Steinberg::int32 flags;
        std::thread::id thread;
    };

    ThreadRecordingHost();
    ~ThreadRecordingHost();

    // Loads, connects, sets up for 48 kHz mono blocks of 512 and activates; false on any failure.
    // The calling thread counts as the host's message thread from here on.
    bool load();

    // The id of the parameter with this title, or kNoParamId.
    Steinberg::Vst::ParamID idOf (const juce::String& title) const;

    // Runs one block on the calling thread: a sine of the given level (dBFS) as input, the given
    // parameter values delivered at its start, and the transport playing or not. Returns the
    // output parameter changes the block handed back (last value per id).
    std::map<Steinberg::Vst::ParamID, double> processBlock (float inputDb, bool playing,
                                                            const std::map<Steinberg::Vst::ParamID, double>& changes = {});

    // Calls the host's message thread would make on the controller, as a host edits a value.
    void setFromHost (Steinberg::Vst::ParamID id, double normalised);

    Steinberg::int32 latencySamples() const;

    std::vector<Call> calls() const;
    std::thread::id messageThread() const { return hostThread; }

    // IComponentHandler
    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override;

    // IHostApplication
    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 name) override;
    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;

    // FUnknown: the test owns this object.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    void record (Kind kind, Steinberg::Vst::ParamID id, double value, Steinberg::int32 flags);
    void unload();

    void* library = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
    bool active = false;

    std::thread::id hostThread;
    mutable std::mutex callsLock;
    std::vector<Call> recorded;

    double phase = 0.0;
    Steinberg::int64 samplePosition = 0;
};
