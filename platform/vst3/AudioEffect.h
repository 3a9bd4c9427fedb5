#pragma once
// Helper bases of a plug-in's processor side: Component (plug-in base,
// component with its bus lists, connection point) and AudioEffect (adds the
// audio processor). Objects start with one reference and delete themselves
// when the last one goes. Every call comes from the host's UI thread except
// process, which a derived class supplies.
#include "platform/vst3/FUID.h"
#include "platform/vst3/Interfaces.h"

#include <atomic>
#include <string>
#include <vector>

namespace Steinberg {
namespace Vst {

struct Bus
{
    std::u16string name;
    BusType busType = kMain;
    uint32 flags = BusInfo::kDefaultActive;
    SpeakerArrangement arrangement = 0; // audio buses
    int32 eventChannels = 0;            // event buses
    bool active = true;
};

class Component : public IComponent, public IConnectionPoint
{
public:
    Component() = default;
    virtual ~Component();

    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    // FUnknown
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // IPluginBase: keeps the context (one reference); a second initialize
    // answers kResultFalse.
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IComponent
    tresult getControllerClassId(TUID classId) override;
    tresult setIoMode(IoMode mode) override;
    int32 getBusCount(MediaType type, BusDirection dir) override;
    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
    tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult setActive(TBool state) override;
    tresult setState(IBStream* state) override;
    tresult getState(IBStream* state) override;

    // IConnectionPoint
    tresult connect(IConnectionPoint* other) override;
    tresult disconnect(IConnectionPoint* other) override;
    tresult notify(IMessage* message) override;

    void setControllerClass(const FUID& id) { m_controllerClass = id; }
    FUnknown* getHostContext() const { return m_hostContext; }
    // Forgets the context without releasing it.
    void dropHostContext() { m_hostContext = nullptr; }

    Bus* addAudioInput(const char16* name, SpeakerArrangement arrangement, BusType type = kMain,
                       uint32 flags = BusInfo::kDefaultActive);
    Bus* addAudioOutput(const char16* name, SpeakerArrangement arrangement, BusType type = kMain,
                        uint32 flags = BusInfo::kDefaultActive);
    Bus* addEventInput(const char16* name, int32 channels, BusType type = kMain,
                       uint32 flags = BusInfo::kDefaultActive);
    void removeAllBusses();

protected:
    std::vector<Bus>* busList(MediaType type, BusDirection dir);

    std::vector<Bus> m_audioInputs;
    std::vector<Bus> m_audioOutputs;
    std::vector<Bus> m_eventInputs;
    std::vector<Bus> m_eventOutputs;

private:
    std::atomic<uint32> m_refCount{1};
    FUnknown* m_hostContext = nullptr;
    IConnectionPoint* m_peer = nullptr;
    FUID m_controllerClass;
};

class AudioEffect : public Component, public IAudioProcessor, public IProcessContextRequirements
{
public:
    AudioEffect();

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return Component::addRef(); }
    uint32 release() override { return Component::release(); }

    // IAudioProcessor. setBusArrangements takes the offered arrangements
    // when the counts match the declared buses.
    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                               int32 numOuts) override;
    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    tresult canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 getLatencySamples() override;
    tresult setupProcessing(ProcessSetup& setup) override;
    tresult setProcessing(TBool state) override;
    tresult process(ProcessData& data) override;
    uint32 getTailSamples() override;

    // IProcessContextRequirements
    uint32 getProcessContextRequirements() override;

    const ProcessSetup& processSetup() const { return m_processSetup; }

protected:
    ProcessSetup m_processSetup;
};

} // namespace Vst
} // namespace Steinberg
