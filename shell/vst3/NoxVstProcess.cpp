// Set-up, host-adapter interfaces, timer and state of the processor. The
// audio path is in NoxVstProcessing.cpp.
#include "shell/vst3/NoxVstProcess.h"

#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/ParameterInfo.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/ThreadRole.h"
#include "platform/os/LargeBlocks.h"
#include "platform/os/RunLoop.h"
#include "platform/os/Timer.h"
#include "platform/vst2/Vst2Extensions.h"
#include "platform/vst3/Strings.h"
#include "shell/InitObject.h"
#include "shell/Plugin.h"
#include "shell/PluginInfo.h"
#include "shell/Router.h"
#include "shell/vst3/ContextLists.h"
#include "shell/vst3/NoxVstController.h"
#include "shell/vst3/NoxVstView.h"
#include "shell/vst3/PluginState.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace Steinberg {
namespace Vst {

namespace {

constexpr int kAuxOutput = nox::fourcc("auxo");
constexpr int kResize = nox::fourcc("resz");
constexpr int kLatency = nox::fourcc("ltcy");
// Characters of one auxiliary output name.
constexpr int kAuxNameLength = 15;

// Never destroyed, like the context lists: a late terminate still erases here.
std::map<unsigned, NoxVstProcess*>& timerProcessors()
{
    static auto* map = new std::map<unsigned, NoxVstProcess*>;
    return *map;
}

// The timer passes nothing but its id, so the map leads back to the processor. A tick arriving
// after terminate has erased the id finds no entry and is dropped.
void timerCallback(unsigned timerId)
{
    auto it = timerProcessors().find(timerId);
    if (it != timerProcessors().end())
        it->second->timerTick();
}

// Each mask has one bit per channel: 0x37 is binary 110111, five bits for five channels. A count
// without a case of its own, such as 4, falls back to stereo.
SpeakerArrangement mainArrangement(int channels)
{
    switch (channels) {
    case 3: return 0x7;
    case 5: return 0x37;
    case 6: return 0x3F;
    case 8: return 0xFF;
    default: return SpeakerArr::kStereo;
    }
}

// The plug-in object answers by number, so the cast checks the type. Null comes back for a missing
// plug-in, an unanswered id or an object of another type; callers test for it.
template <class T>
T* interfaceOf(noxPlugin::CPlugin* plugin, int id)
{
    return plugin ? dynamic_cast<T*>(plugin->queryInterface(id)) : nullptr;
}

} // namespace

// The processor's handlers in the host's run loop: the 40 ms tick, and
// input waiting on Qt's X connection between ticks. Owned by the processor,
// which unregisters them before they go.
class NoxVstProcess::RunLoopLink : public Linux::ITimerHandler, public Linux::IEventHandler
{
public:
    explicit RunLoopLink(NoxVstProcess* owner) : m_owner(owner) {}
    virtual ~RunLoopLink() = default;

    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        if (answerInterface<Linux::ITimerHandler>(this, iid, obj) || answerInterface<Linux::IEventHandler>(this, iid, obj))
            return kResultOk;
        // FUnknown is reachable through both bases. Answering with the timer side each time gives
        // the object one identity.
        if (FUnknown::iid.equals(iid)) {
            *obj = static_cast<Linux::ITimerHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The count is fixed: the host's references neither keep this object alive nor delete it.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    void onTimer() override
    {
        // Qt events are served here too, so Qt goes on working when the event handler could not be
        // registered.
        m_owner->timerTick();
        platform::serveQtEvents();
    }
    void onFDIsSet(Linux::FileDescriptor) override { platform::serveQtEvents(); }

    bool timerRegistered = false;
    bool eventsRegistered = false;

private:
    NoxVstProcess* m_owner;
};

NoxVstProcess::NoxVstProcess()
    : vxDSP_Parent(nullptr)
    , noxPlugin::CExternalInterfaceAdapter(0)
    , m_uiThread(std::this_thread::get_id())
    , m_hostEdits(std::make_unique<Nox::T8::SpscRing<HostEdit, kHostEditCapacity>>())
{
    setName("NoxVSTProcess");
    ensureInitObject();
    setControllerClass(FUID::fromBytes(classIdFromText(pluginConfigValue(QStringLiteral("ControllerFUID")))));
}

// Covers a host that drops the processor without terminating it. After a regular terminate the
// flag is clear and nothing runs twice.
NoxVstProcess::~NoxVstProcess()
{
    if (m_initialised)
        terminate();
}

FUnknown* NoxVstProcess::createInstance(void*)
{
    return static_cast<IAudioProcessor*>(new NoxVstProcess);
}

// Creates the plug-in object, fills its stream info, fetches its interfaces, starts the tick,
// declares the busses and sizes the buffers for the audio thread. A waiting controller is bound
// near the end, when the members it may ask for are in place.
tresult NoxVstProcess::initialize(FUnknown* context)
{
    m_uiThread = std::this_thread::get_id();
    m_sharedContext = context;
    m_plugin = noxPlugin::PluginFactory::instance().create(
        noxPlugin::kPluginInstanceName, static_cast<noxPlugin::CExternalInterfaceAdapter*>(this));
    m_pendingResizes = 0;
    if (!m_plugin)
        return kResultFalse;
    // Set before the steps that can still fail: an early return below leaves work for terminate,
    // and the destructor looks at this flag. useRunLoop needs it as well.
    m_initialised = true;
    processorInitialised();
    auto* adapter = static_cast<noxPlugin::CExternalInterfaceAdapter*>(this);
    // One adapter object answers under both ids, so calls for automation and calls to the host
    // parent arrive at this processor.
    m_plugin->addInterfaceWithId(adapter, noxPlugin::kAutomationId);
    m_plugin->addInterfaceWithId(adapter, noxPlugin::kHostParentId);
    hostContextPlugins().add(context, this);
    lastProcessor().store(this);

    m_streamInfo = interfaceOf<vxStreamInfo>(m_plugin, noxPlugin::kStreamInfoId);
    noxPlugin::CInitObject* init = ensureInitObject();
    auto* description =
        init ? dynamic_cast<noxPlugin::IRTASPluginInfoInterface*>(init->queryInterface(noxPlugin::kPluginInfoId))
             : nullptr;
    if (!description || !m_streamInfo)
        return kResultFalse;

    const int maxBlock = kMaxEngineFrames;
    m_streamInfo->setMaxBlockSize(&maxBlock);
    m_isSynthEffect = pluginConfigValue(QStringLiteral("IsSynthEffect")) == QLatin1String("true") ? 1 : 0;
    m_mainChannels = 2;
    m_inputPairs = 1;
    m_streamInfo->setInputChannels(&m_mainChannels);
    const char* auxNames = description->getAuxOutputNames();
    m_outputBusCount = 1;
    // Each backslash stands for one auxiliary stereo bus beside the main one: a text with two
    // backslashes gives 3 busses, an empty or null text gives 1.
    for (const char* c = auxNames; c && *c; ++c)
        m_outputBusCount += *c == '\\' ? 1 : 0;
    // The engine is handed at most this many output pointers.
    m_outputBusCount = std::min(m_outputBusCount, 1 + (kMaxOutputChannels - m_mainChannels) / 2);

    // Written whole here, so the audio thread never faults a page of it in:
    // its pages are mapped in one call first, not one fault each.
    constexpr std::size_t kBufferValues = std::size_t(kMaxInputChannels + 1) * kBufferFrames;
    m_buffers.reset(new float[kBufferValues]);
    platform::prefaultForWriting(m_buffers.get(), kBufferValues * sizeof(float));
    std::fill_n(m_buffers.get(), kBufferValues, 0.0f);
    m_inputCopies = m_buffers.get();
    // The block holds kMaxInputChannels rows of kBufferFrames values for input copies, and the
    // extra row after them is the scratch output. Both pointers point into m_buffers and are not
    // freed on their own.
    m_scratchOutput = m_inputCopies + kMaxInputChannels * kBufferFrames;

    // Three busses, for example, make 2 + 2 * 2 = 6 channels.
    const int outputChannels = m_mainChannels + 2 * (m_outputBusCount - 1);
    m_streamInfo->setOutputChannels(&outputChannels);
    const double tempo = 120.0;
    m_streamInfo->setTempoValue(&tempo);

    m_router = interfaceOf<noxPlugin::IDSPInterface>(m_plugin, noxPlugin::kRouterId);
    // Block size, channel counts and tempo are filled in above, before the router is handed the
    // stream info.
    if (m_router)
        m_router->setStreamInfo(m_streamInfo);
    // Both casts may give null, as when the router is of another class; setActive therefore tests
    // m_engine before using it.
    m_heldRouter = dynamic_cast<Router*>(m_router);
    if (m_heldRouter)
        m_engine = dynamic_cast<Nox::T8::T8Instance*>(m_heldRouter->getDSP());
    m_editor = interfaceOf<noxPlugin::IRTASGUIInterface>(m_plugin, noxPlugin::kEditorId);
    if (m_editor) {
        // Host codes 0 and 4 (the VST 2 wrapper's) switch the host flag on.
        const int code = contextHostType();
        m_editor->setHostFlag(code == 0 || code == 4 ? 1 : 0);
    }
    m_midiAssignments = interfaceOf<noxPlugin::IMIDIInterface>(m_plugin, noxPlugin::kMidiAssignmentsId);

    // A Linux host's UI thread runs the host's loop: its run loop drives the
    // tick where it offers one; elsewhere a Qt timer does.
    void* runLoop = nullptr;
    if (context && context->queryInterface(Linux::IRunLoop::iid.bytes, &runLoop) == kResultOk && runLoop) {
        useRunLoop(static_cast<Linux::IRunLoop*>(runLoop));
        // Gives back the reference the query added. useRunLoop takes its own when it keeps the
        // loop.
        static_cast<Linux::IRunLoop*>(runLoop)->release();
    } else {
        m_timerId = platform::setTimer(kTimerIntervalMs, &timerCallback);
        timerProcessors()[m_timerId] = this;
    }

    tresult result = AudioEffect::initialize(context);
    if (result == kResultOk)
        declareBusses(auxNames);

    m_wasPlaying = 0;
    m_lastTempo = 0.0;
    m_lastBarLength = 0.0;
    // The starting size is the "previous" size that the first resize in timerTick reports to the
    // view.
    if (m_editor)
        m_editor->getSize(&m_lastEditorWidth, &m_lastEditorHeight);
    m_routerParameterCount = m_router ? std::max(0, m_router->getParameterCount(false)) : 0;
    // One cursor per Router parameter and per MIDI mapping, plus spares.
    const auto cursorCount = static_cast<size_t>(m_routerParameterCount + kMidiMappingCount + kSpareQueues);
    if (m_cursors.capacity() < cursorCount) {
        // Swapping with an empty vector drops the old storage first, so the reserve has nothing to
        // move.
        std::vector<QueueCursor>().swap(m_cursors);
        m_cursors.reserve(cursorCount);
        platform::prefaultForWriting(m_cursors.data(), cursorCount * sizeof(QueueCursor));
    }
    // The size fits the reserved capacity, so the pages mapped above stay the ones in use.
    m_cursors.assign(cursorCount, QueueCursor{});
    m_scales.assign(static_cast<size_t>(m_routerParameterCount), 1.0f);
    m_scalesOf = nullptr;
    // This count is the bound that queueForHost and sendQueuedEdits check before indexing the two
    // arrays. It is zero while they are replaced and gets its value once they are filled.
    m_lateCount = 0;
    m_lateValues = std::make_unique<std::atomic<float>[]>(static_cast<size_t>(m_routerParameterCount));
    m_lateFlags = std::make_unique<std::atomic<bool>[]>(static_cast<size_t>(m_routerParameterCount));
    for (int i = 0; i < m_routerParameterCount; ++i) {
        m_lateValues[i].store(0.0f, std::memory_order_relaxed);
        m_lateFlags[i].store(false, std::memory_order_relaxed);
    }
    m_lateCount = m_routerParameterCount;

    // A controller that was initialised first waits for its processor.
    if (NoxVstController* waiting = hostContextControllers().find(context)) {
        // This second initialize call can find the processor, which is in the context list by now.
        // A controller already bound is left as it is.
        if (!waiting->isBound())
            waiting->initialize(context);
    }
    // Set-up is complete: the product may load its default preset now.
    if (auto* postInit = interfaceOf<noxPlugin::IPostInitInterface>(m_plugin, noxPlugin::kPostInitId))
        postInit->postInit();
    return result;
}

void NoxVstProcess::declareBusses(const char* auxOutputNames)
{
    // With one input pair this declares two busses, "In1" and "In2", each stereo.
    // setBusArrangements expects the same count, 2 * m_inputPairs.
    for (int i = 1; i <= 2 * m_inputPairs; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "In%d", i);
        addAudioInput(utf8ToUtf16(name).c_str(), SpeakerArr::kStereo);
    }
    // The pair is channel number and on flag; the main output takes channels 0 and 1.
    for (int k = 0; k < m_mainChannels; ++k) {
        const std::int32_t on[2] = {k, 1};
        if (m_router)
            m_router->setData(kAuxOutput, on, sizeof(on));
    }
    addAudioOutput(u"MainOut1", mainArrangement(m_mainChannels));

    // Names follow the first backslash, each ending at the next backslash or
    // after 15 characters; the next starts two places after that end.
    const size_t textLength = auxOutputNames ? std::strlen(auxOutputNames) : 0;
    // In "\1Kick\2Snare" the first name covers places 2 to 5 and ends at the backslash in place 6;
    // the next starts at 8. Once the text has run out, a remaining bus still gets added, with an
    // empty name.
    size_t start = 2;
    for (int j = 1; j < m_outputBusCount; ++j) {
        for (int c = 0; c < 2; ++c) {
            // Auxiliary channels follow the main ones: bus 1 takes channels 2 and 3, bus 2 takes 4
            // and 5.
            const std::int32_t on[2] = {m_mainChannels + 2 * (j - 1) + c, 1};
            if (m_router)
                m_router->setData(kAuxOutput, on, sizeof(on));
        }
        std::string name;
        size_t end = start;
        while (end < textLength && auxOutputNames[end] != '\\' && end - start < kAuxNameLength)
            name.push_back(auxOutputNames[end++]);
        addAudioOutput(utf8ToUtf16(name.c_str()).c_str(), SpeakerArr::kStereo);
        start = end + 2;
    }
    addEventInput(u"Event Input", 16);
}

// Undoes initialize, callers first: the tick stops and the lists and the controller let go before
// the plug-in object is released. Pointers and flags are cleared on the way, so a repeated call
// finds those steps already done.
tresult NoxVstProcess::terminate()
{
    if (m_runLoop) {
        // The handlers leave the loop while our reference still holds it.
        if (m_runLoopLink->timerRegistered)
            m_runLoop->unregisterTimer(m_runLoopLink.get());
        if (m_runLoopLink->eventsRegistered)
            m_runLoop->unregisterEventHandler(m_runLoopLink.get());
        m_runLoopLink->timerRegistered = m_runLoopLink->eventsRegistered = false;
        m_runLoop->release();
        m_runLoop = nullptr;
    }
    // Under a run loop the id is 0, which has no entry, so this does nothing.
    timerProcessors().erase(m_timerId);
    if (m_timerId != 0)
        platform::killTimer(m_timerId);
    m_timerId = 0;

    hostContextPlugins().remove(this);
    // Clears the last processor only if it is still this one; a processor initialised later stays.
    // The exchange overwrites its first argument on failure, hence the local copy.
    NoxVstProcess* self = this;
    lastProcessor().compare_exchange_strong(self, nullptr);
    // The controller shares the plug-in object, so it must hear of the end before the release
    // below. The link is cleared first, so later edits find no controller.
    if (NoxVstController* controller = m_controller.exchange(nullptr))
        controller->processorGone(this);

    if (m_plugin) {
        m_plugin->release();
        m_plugin = nullptr;
    }
    // These pointers came from the plug-in object and must not outlive it here.
    m_router = nullptr;
    m_heldRouter = nullptr;
    m_engine = nullptr;
    m_streamInfo = nullptr;
    m_editor = nullptr;
    m_midiAssignments = nullptr;
    // The flag keeps processorTerminated paired with the one processorInitialised call of
    // initialize, however often terminate runs.
    if (m_initialised) {
        m_initialised = false;
        processorTerminated();
    }

    m_cursors.clear();
    m_scales.clear();
    m_scalesOf = nullptr;
    m_buffers.reset();
    m_inputCopies = m_scratchOutput = nullptr;
    removeAllBusses();
    return AudioEffect::terminate();
}

tresult NoxVstProcess::setIoMode(IoMode) { return kNotImplemented; }
tresult NoxVstProcess::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }
tresult NoxVstProcess::setActive(TBool state)
{
    // While active, parameter writes from other threads wait for the next
    // block (the engine's thread rule); inactive, they apply at once.
    if (m_engine)
        m_engine->setProcessingActive(state != 0);
    return kResultOk;
}

// Compares the number of busses and leaves the arrangements themselves to the base class. Without
// auxiliary outputs it takes 2 inputs and 1 output; other counts are refused, and the mismatch is
// printed.
tresult NoxVstProcess::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts)
{
    if (numIns == 2 * m_inputPairs && numOuts == m_outputBusCount)
        return AudioEffect::setBusArrangements(inputs, numIns, outputs, numOuts);
    std::printf("numIns %d %d \n", numIns, m_inputPairs);
    std::printf("numOuts %d %d \n", numOuts, m_outputBusCount);
    return kResultFalse;
}

tresult NoxVstProcess::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

// The engine reports its latency as a 4-byte integer. An answer of another length, a null one or a
// negative value reads as no latency.
uint32 NoxVstProcess::getLatencySamples()
{
    if (!m_router)
        return 0;
    int length = 0;
    const void* data = m_router->getData(kLatency, &length);
    if (!data || length != 4)
        return 0;
    std::int32_t samples = 0;
    // Copied bytewise, since the returned pointer promises no alignment.
    std::memcpy(&samples, data, 4);
    return samples > 0 ? static_cast<uint32>(samples) : 0;
}

tresult NoxVstProcess::setupProcessing(ProcessSetup& setup)
{
    if (m_streamInfo && m_router) {
        const float rate = static_cast<float>(setup.sampleRate);
        // Realtime and prefetch count as online; offline is the mode above them.
        const unsigned char offline = setup.processMode > kPrefetch ? 1 : 0;
        bool changed = false;
        // A zero or negative rate is ignored and the old one stays. The comparison is in float, as
        // the engine keeps the rate.
        if (rate > 0.0f && rate != m_streamInfo->getSampleRate()) {
            m_streamInfo->setSampleRate(&rate);
            changed = true;
        }
        if ((offline != 0) != m_streamInfo->isOffline()) {
            m_streamInfo->setOffline(&offline);
            changed = true;
        }
        // The router is told once, even when both rate and offline mode changed, and not at all
        // when neither did.
        if (changed)
            m_router->setStreamInfo(m_streamInfo);
    }
    // The engine's own limit of frames per call stays.
    m_processSetup.processMode = setup.processMode;
    m_processSetup.maxSamplesPerBlock = setup.maxSamplesPerBlock;
    m_processSetup.sampleRate = setup.sampleRate;
    if (setup.symbolicSampleSize != kSample32)
        return kResultFalse;
    m_processSetup.symbolicSampleSize = kSample32;
    return kResultOk;
}

tresult NoxVstProcess::setProcessing(TBool) { return kNotImplemented; }
uint32 NoxVstProcess::getTailSamples() { return 0; }
uint32 NoxVstProcess::getProcessContextRequirements() { return 0; }

tresult NoxVstProcess::getState(IBStream* state)
{
    return writePluginState(state, PluginStateTarget{m_plugin, m_router, m_editor}) ? kResultOk : kResultFalse;
}

tresult NoxVstProcess::setState(IBStream* state) { return readState(state, false); }

// isPreset travels inside the target, so the host's setState and a preset load share one reader.
tresult NoxVstProcess::readState(IBStream* state, bool isPreset)
{
    return readPluginState(state, PluginStateTarget{m_plugin, m_router, m_editor, isPreset}, true) ? kResultOk
                                                                                                   : kResultFalse;
}

// ---------------------------------------------------------------------------
// Host adapter

void NoxVstProcess::linkController(NoxVstController* controller) { m_controller.store(controller); }

// Lets go only if this controller is still the linked one; a controller linked in the meantime
// stays.
void NoxVstProcess::unlinkController(NoxVstController* controller)
{
    m_controller.compare_exchange_strong(controller, nullptr);
}

IComponentHandler* NoxVstProcess::componentHandler() const
{
    NoxVstController* controller = linkedController();
    return controller ? controller->getComponentHandler() : nullptr;
}

// Without a controller or a parameter of that index the scale is 1, so values pass unchanged.
float NoxVstProcess::parameterScale(NoxVstController* controller, int index) const
{
    if (!controller)
        return 1.0f;
    const NoxVstParameter* parameter = controller->parameterByIndex(index);
    return parameter ? parameter->scale() : 1.0f;
}

void NoxVstProcess::beginEdit(int index)
{
    if (index < 0)
        return;
    toHost('b', index, 0.0f);
}

// Takes an engine value. The router gets it as it is and at once; the host's copy may wait in the
// queue and is scaled in sendToHost.
void NoxVstProcess::performEdit(int index, float value)
{
    if (index < 0)
        return;
    if (m_router)
        m_router->setParameter(index, value);
    toHost('p', index, value);
}

void NoxVstProcess::endEdit(int index) { toHost('e', index, 0.0f); }

bool NoxVstProcess::onUiThread() const
{
    // The thread id alone is not enough: a host may run processing on its UI thread, and edits
    // made inside that call must still be queued.
    return !Nox::T8::onAudioThread() && std::this_thread::get_id() == m_uiThread;
}

void NoxVstProcess::toHost(char kind, int index, float value)
{
    // Inside the VST 2 wrapper the host takes automation from any thread,
    // during processing too; only a VST 3 host must wait for the tick.
    if (!m_hostCallback && !onUiThread()) {
        queueForHost({kind, index, value});
        return;
    }
    // Edits queued earlier go out first, so the host sees changes in the order they were made.
    sendQueuedEdits();
    sendToHost(kind, index, value);
}

// Must run on a thread the host accepts; toHost decides that. Without a controller or handler the
// edit is dropped.
void NoxVstProcess::sendToHost(char kind, int index, float value)
{
    NoxVstController* controller = linkedController();
    IComponentHandler* handler = controller ? controller->getComponentHandler() : nullptr;
    if (!handler)
        return;
    const auto id = static_cast<ParamID>(index);
    if (kind == 'b') {
        handler->beginEdit(id);
    } else if (kind == 'e') {
        handler->endEdit(id);
    } else {
        const float scale = parameterScale(controller, index);
        // Host values are engine values divided by scale: 50 at a scale of 100 is sent as 0.5. A
        // scale of zero or below sends the value undivided.
        handler->performEdit(id, scale > 0.0f ? value / scale : value);
    }
}

// Called off the UI thread; takes no lock and does not wait for the UI thread. An edit goes into
// the ring, or, once that is full, into one slot per parameter where a newer value replaces an
// older one.
void NoxVstProcess::queueForHost(const HostEdit& edit)
{
    // Counted before the mode is read. sendQueuedEdits clears the mode and then waits for this
    // count to reach zero, so it cannot miss a value that is half written.
    m_queueing.fetch_add(1, std::memory_order_seq_cst);
    if (!m_lateMode.load(std::memory_order_seq_cst) && m_hostEdits->push(edit)) {
        m_queueing.fetch_sub(1, std::memory_order_release);
        return;
    }
    // Full: from now on only the latest value of each parameter is kept,
    // until the UI thread has sent everything queued before it. A gesture
    // has no value to keep; the values it framed still arrive.
    if (edit.kind == 'p' && edit.index < m_lateCount) {
        // The value goes in before its flag; whoever sees the flag also sees the value.
        m_lateValues[edit.index].store(edit.value, std::memory_order_relaxed);
        m_lateFlags[edit.index].store(true, std::memory_order_release);
    }
    // Raised after the slot is written. If the UI thread has already passed this slot, the mode
    // stays on and its next call finds the flag.
    m_lateMode.store(true, std::memory_order_seq_cst);
    m_queueing.fetch_sub(1, std::memory_order_release);
}

// Empties the ring, then sends the late values. If parameter 5 moved to 0.2, 0.3 and 0.4 while the
// ring was full, the host gets the ring's older edits first and then 0.4 alone.
void NoxVstProcess::sendQueuedEdits()
{
    HostEdit edit;
    while (m_hostEdits->pop(edit))
        sendToHost(edit.kind, edit.index, edit.value);
    if (!m_lateMode.load(std::memory_order_seq_cst))
        return;
    // The queue takes nothing new now: what it still holds came first.
    while (m_hostEdits->pop(edit))
        sendToHost(edit.kind, edit.index, edit.value);
    // New edits may enter the ring again from here. They stay there until the next call, behind
    // the older late values sent below.
    m_lateMode.store(false, std::memory_order_seq_cst);
    // A change under way may still be writing its value (a few instructions).
    while (m_queueing.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    for (int i = 0; i < m_lateCount; ++i) {
        // The flag is cleared before the value is read. A value written in between sets it again,
        // so it may be sent twice but is not lost.
        if (m_lateFlags[i].exchange(false, std::memory_order_acq_rel))
            sendToHost('p', i, m_lateValues[i].load(std::memory_order_relaxed));
    }
}

// Asks afresh each time and gives back the reference of the query. -1 means no context or no
// answer, which matches neither 0 nor 4.
int NoxVstProcess::contextHostType() const
{
    FUnknown* context = sharedContext();
    IVstHostType* hostType = nullptr;
    if (!context || context->queryInterface(IVstHostType::iid.bytes, reinterpret_cast<void**>(&hostType)) != kResultOk ||
        !hostType)
        return -1;
    const int code = hostType->getHostType();
    hostType->release();
    return code;
}

// Takes the engine's resize request: two 32-bit fields and an optional third with flags. The
// answer is false in every case, also when the request was taken.
bool NoxVstProcess::setData(int id, const void* data, int length)
{
    if (id != kResize || !data || length < 8)
        return false;
    std::int32_t fields[3] = {0, 0, 0};
    std::memcpy(fields, data, static_cast<size_t>(std::min(length, 12)));
    // Hosts of code 0 size their window themselves when asked.
    if (contextHostType() == 0) {
        if (m_hostCallback)
            m_hostCallback(m_hostCallbackContext, audioMasterSizeWindow, fields[0], fields[1], nullptr, 0.0f);
        return false;
    }
    m_resizeFlags = length >= 12 ? fields[2] : 0;
    // Counted here and carried out in timerTick, which asks the editor for its size then; the two
    // size fields are not used on this path.
    if (m_editor)
        ++m_pendingResizes;
    return false;
}

const void* NoxVstProcess::getData(int, int* length)
{
    if (length)
        *length = 0;
    return nullptr;
}

int NoxVstProcess::getStateChunkId(int) { return 0; }

// A child's change goes to the router first. The host hears of it unless the parameter's record
// marks it as not automatable; a parameter without a record is reported.
void NoxVstProcess::childParameterChanged(noxPlugin::IDSPInterface*, int index, float value)
{
    if (index < 0 || !m_router)
        return;
    m_router->setParameter(index, value);
    const vxParameterInfo* record = m_router->getParameterInfo(index);
    if (record && (record->flags & vxParameterInfo::kNotAutomatable))
        return;
    toHost('p', index, value);
}

void NoxVstProcess::childEvent(noxPlugin::IDSPInterface*, int) {}

// With a program list the whole list is refreshed, since it holds the preset names. Otherwise the
// one program is renamed; a null name becomes empty, and a long one is cut to the buffer.
void NoxVstProcess::programNameChanged(const char* name)
{
    NoxVstController* controller = linkedController();
    if (!controller)
        return;
    if (controller->hasProgramList()) {
        programListChanged();
        return;
    }
    std::snprintf(m_programName, sizeof(m_programName), "%s", name ? name : "");
    controller->setSingleProgramName(m_programName);
}

// The order matters: the list is rebuilt first, then the context is given the current index into
// it, and last the host is told to read the titles again.
void NoxVstProcess::programListChanged()
{
    NoxVstController* controller = linkedController();
    if (!controller)
        return;
    controller->updateProgramList();
    auto* programs = interfaceOf<noxPlugin::IProgramChangeInterface>(m_plugin, noxPlugin::kProgramChangeId);
    IVstSetCurrentProgram* current = nullptr;
    // Both the plug-in's program interface and the context's are optional; without either, this
    // step is left out.
    if (programs && sharedContext() &&
        sharedContext()->queryInterface(IVstSetCurrentProgram::iid.bytes, reinterpret_cast<void**>(&current)) ==
            kResultOk &&
        current) {
        current->setCurrentProgram(programs->currentProgram());
        current->release();
    }
    if (IComponentHandler* handler = controller->getComponentHandler())
        handler->restartComponent(kParamTitlesChanged);
}

// The whole text must match, in any letter case, to get the handshake value. Null or other text
// goes on to the engine's query.
VstInt32 NoxVstProcess::canDo(const char* text)
{
    if (text && QByteArray(text).compare(kVendorCapability, Qt::CaseInsensitive) == 0)
        return static_cast<VstInt32>(kHandshake);
    // The engine's own query takes no text.
    return m_router ? m_router->reservedQueryA() : 0;
}

// The handshake needs one of the two request codes and an opt of exactly 1; other calls get the
// router's answer.
VstIntPtr NoxVstProcess::vendorSpecific(VstInt32 index, VstIntPtr, void*, float opt)
{
    if ((index == kHostRequest || index == kHostRequestLower) && opt == 1.0f)
        return kHandshake;
    return m_router ? m_router->reservedQueryB() : 0;
}

// Runs on the UI thread, from the Qt timer or the host's run loop. Queued edits go out first, even
// when there is no plug-in object.
void NoxVstProcess::timerTick()
{
    sendQueuedEdits();
    if (!m_plugin)
        return;
    m_plugin->idle();
    m_plugin->editorIdle();
    // Requests without an editor have no size to take and are dropped.
    if (m_pendingResizes > 0 && !m_editor)
        m_pendingResizes = 0;
    if (m_pendingResizes > 0) {
        int width = 0;
        int height = 0;
        // One request is handled per tick, with the size the editor has now: after two quick
        // requests, both ticks use the newest size.
        m_editor->getSize(&width, &height);
        NoxVstController* controller = linkedController();
        if (controller && controller->currentView())
            controller->currentView()->resizeHostWindow(width, height, m_lastEditorWidth, m_lastEditorHeight);
        --m_pendingResizes;
        // Kept even when no view is open, so the next resize compares against the editor's last
        // size.
        m_lastEditorWidth = width;
        m_lastEditorHeight = height;
    }
}

// Moves the tick to a host's run loop. Ignored for null, when a loop is already held, or outside
// initialize and terminate. If the host refuses the timer, a Qt timer already running goes on.
void NoxVstProcess::useRunLoop(Linux::IRunLoop* runLoop)
{
    if (!runLoop || m_runLoop || !m_initialised)
        return;
    if (!m_runLoopLink)
        m_runLoopLink = std::make_unique<RunLoopLink>(this);
    if (runLoop->registerTimer(m_runLoopLink.get(), kTimerIntervalMs) != kResultOk)
        return;
    // This reference is held until terminate, which needs the loop to unregister the handlers.
    runLoop->addRef();
    m_runLoop = runLoop;
    m_runLoopLink->timerRegistered = true;
    const int fd = platform::qtEventFileDescriptor();
    // Failure here is no error: without the descriptor, Qt input is served at each tick instead of
    // as it arrives.
    if (fd >= 0 && runLoop->registerEventHandler(m_runLoopLink.get(), fd) == kResultOk)
        m_runLoopLink->eventsRegistered = true;
    // The host's loop ticks from now on; the Qt timer would tick twice.
    timerProcessors().erase(m_timerId);
    if (m_timerId != 0)
        platform::killTimer(m_timerId);
    m_timerId = 0;
}

} // namespace Vst
} // namespace Steinberg
