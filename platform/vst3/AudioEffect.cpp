/*
 * Keeps the processor side's bus lists, host context, peer connection and processing setup, and
 * answers the host's queries from them. A derived class declares its buses with the add methods.
 * Index-based calls then go through busList, which picks one of four vectors by media type and
 * direction. AudioEffect adds the audio processor on top and works on the same audio vectors, so
 * an arrangement accepted there shows in the channel counts Component reports. Setup values are
 * stored for the derived class, while process itself does nothing here.
 */
#include "platform/vst3/AudioEffect.h"

#include "platform/vst3/Strings.h"

namespace Steinberg {
namespace Vst {

Component::~Component()
{
    // Still set only when neither terminate nor dropHostContext cleared it, so the reference taken
    // in initialize is given back once.
    if (m_hostContext)
        m_hostContext->release();
}

tresult Component::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (answerInterface<IComponent>(this, iid, obj) || answerInterface<IPluginBase>(static_cast<IComponent*>(this), iid, obj) ||
        answerInterface<IConnectionPoint>(this, iid, obj))
        return kResultOk;
    // FUnknown is a base of both IComponent and IConnectionPoint, so the cast has to name one
    // path. Keeping to the same path gives the object one stable FUnknown pointer, which callers
    // compare for identity.
    if (FUnknown::iid.equals(iid)) {
        FUnknown* unknown = static_cast<IComponent*>(this);
        unknown->addRef();
        *obj = unknown;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 Component::addRef() { return ++m_refCount; }

uint32 Component::release()
{
    // The count is kept in a local because m_refCount is gone once the object has deleted itself.
    const uint32 count = --m_refCount;
    if (count == 0)
        delete this;
    return count;
}

tresult Component::initialize(FUnknown* context)
{
    // The stored context doubles as the mark of being initialized. terminate clears it, after
    // which initialize can take a new one.
    if (m_hostContext)
        return kResultFalse;
    m_hostContext = context;
    if (m_hostContext)
        m_hostContext->addRef();
    return kResultOk;
}

tresult Component::terminate()
{
    if (m_hostContext) {
        m_hostContext->release();
        m_hostContext = nullptr;
    }
    if (m_peer) {
        // The peer holds a pointer to this object, so it is told to let go before the own pointer
        // is cleared.
        m_peer->disconnect(this);
        m_peer = nullptr;
    }
    return kResultOk;
}

tresult Component::getControllerClassId(TUID classId)
{
    if (!classId || !m_controllerClass.isValid())
        return kResultFalse;
    m_controllerClass.toTUID(classId);
    return kResultOk;
}

tresult Component::setIoMode(IoMode) { return kNotImplemented; }

// Null stands for a type or direction without a list. Callers turn that into a count of 0 or
// kInvalidArgument.
std::vector<Bus>* Component::busList(MediaType type, BusDirection dir)
{
    if (type == kAudio)
        return dir == kInput ? &m_audioInputs : dir == kOutput ? &m_audioOutputs : nullptr;
    if (type == kEvent)
        return dir == kInput ? &m_eventInputs : dir == kOutput ? &m_eventOutputs : nullptr;
    return nullptr;
}

int32 Component::getBusCount(MediaType type, BusDirection dir)
{
    const std::vector<Bus>* list = busList(type, dir);
    return list ? static_cast<int32>(list->size()) : 0;
}

tresult Component::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info)
{
    const std::vector<Bus>* list = busList(type, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    const Bus& bus = (*list)[static_cast<size_t>(index)];
    info.mediaType = type;
    info.direction = dir;
    // Audio channels are derived from the arrangement at each call, so they follow
    // setBusArrangements. Event buses carry a stored count instead.
    info.channelCount = type == kAudio ? channelCount(bus.arrangement) : bus.eventChannels;
    copyUtf16(info.name, 128, bus.name.c_str());
    info.busType = bus.busType;
    info.flags = bus.flags;
    return kResultOk;
}

tresult Component::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult Component::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    std::vector<Bus>* list = busList(type, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    (*list)[static_cast<size_t>(index)].active = state != 0;
    return kResultOk;
}

tresult Component::setActive(TBool) { return kResultOk; }
tresult Component::setState(IBStream*) { return kNotImplemented; }
tresult Component::getState(IBStream*) { return kNotImplemented; }

tresult Component::connect(IConnectionPoint* other)
{
    if (!other)
        return kInvalidArgument;
    if (m_peer)
        return kResultFalse;
    // Kept without a reference, so the peer has to stay alive until disconnect or terminate. A
    // second peer is refused while one is set.
    m_peer = other;
    return kResultOk;
}

tresult Component::disconnect(IConnectionPoint* other)
{
    if (m_peer && other == m_peer) {
        m_peer = nullptr;
        return kResultOk;
    }
    return kResultFalse;
}

tresult Component::notify(IMessage*) { return kResultFalse; }

Bus* Component::addAudioInput(const char16* name, SpeakerArrangement arrangement, BusType type, uint32 flags)
{
    // The returned pointer points into the vector. A later add to the same list may reallocate it,
    // and removeAllBusses ends it, so use it at once.
    m_audioInputs.push_back(Bus{name ? name : u"", type, flags, arrangement, 0, true});
    return &m_audioInputs.back();
}

Bus* Component::addAudioOutput(const char16* name, SpeakerArrangement arrangement, BusType type, uint32 flags)
{
    m_audioOutputs.push_back(Bus{name ? name : u"", type, flags, arrangement, 0, true});
    return &m_audioOutputs.back();
}

Bus* Component::addEventInput(const char16* name, int32 channels, BusType type, uint32 flags)
{
    m_eventInputs.push_back(Bus{name ? name : u"", type, flags, 0, channels, true});
    return &m_eventInputs.back();
}

void Component::removeAllBusses()
{
    m_audioInputs.clear();
    m_audioOutputs.clear();
    m_eventInputs.clear();
    m_eventOutputs.clear();
}

AudioEffect::AudioEffect() : m_processSetup{kRealtime, kSample32, 1024, 44100.0} {}

tresult AudioEffect::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    // Only the two added interfaces are answered here. The rest, FUnknown included, goes to
    // Component so that identity stays the same.
    if (answerInterface<IAudioProcessor>(this, iid, obj) || answerInterface<IProcessContextRequirements>(this, iid, obj))
        return kResultOk;
    return Component::queryInterface(iid, obj);
}

tresult AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                        int32 numOuts)
{
    // All checks come before the first write, so a refused call leaves every bus as it was. With
    // one input declared, an offer of two answers kResultFalse and changes nothing.
    if (numIns != static_cast<int32>(m_audioInputs.size()) || numOuts != static_cast<int32>(m_audioOutputs.size()))
        return kResultFalse;
    if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
        return kInvalidArgument;
    for (int32 i = 0; i < numIns; ++i)
        m_audioInputs[static_cast<size_t>(i)].arrangement = inputs[i];
    for (int32 i = 0; i < numOuts; ++i)
        m_audioOutputs[static_cast<size_t>(i)].arrangement = outputs[i];
    return kResultOk;
}

tresult AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    const std::vector<Bus>* list = busList(kAudio, dir);
    if (!list || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    arr = (*list)[static_cast<size_t>(index)].arrangement;
    return kResultOk;
}

tresult AudioEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

uint32 AudioEffect::getLatencySamples() { return 0; }

tresult AudioEffect::setupProcessing(ProcessSetup& setup)
{
    // Copied whole and unchecked. Until the host calls this, processSetup answers the
    // constructor's values, 1024 samples at 44100.0.
    m_processSetup = setup;
    return kResultOk;
}

tresult AudioEffect::setProcessing(TBool) { return kNotImplemented; }
tresult AudioEffect::process(ProcessData&) { return kResultOk; }
uint32 AudioEffect::getTailSamples() { return kNoTail; }
uint32 AudioEffect::getProcessContextRequirements() { return 0; }

} // namespace Vst
} // namespace Steinberg
