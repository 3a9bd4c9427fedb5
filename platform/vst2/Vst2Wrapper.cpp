/*
 * Presents a VST 3 processor and controller to a VST 2 host as one effect record, and presents
 * that host to them as their context. init must succeed before the record is used; it builds the
 * parameter table, the program list and the event queues. Host parameter values go into atomic
 * slots with two sets of pending bits: processReplacing drains one into the processor's change
 * list, catchUpController drains the other into the controller. MIDI collects in the event and
 * change lists until the next block. Edits in the plug-in's controller travel the other way,
 * through performEdit to the host's callback.
 */
#include "platform/vst2/Vst2Wrapper.h"

#include "platform/vst2/Vst2Extensions.h"
#include "platform/vst3/Strings.h"
#include "platform/vst3/ViewSnapshot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

namespace Steinberg {
namespace Vst {

namespace {

constexpr int kBitsPerWord = 64;
// Two int64 lengths of 8 bytes each, as getChunk writes them and setChunk reads them.
constexpr int32 kChunkHeaderBytes = 16;
constexpr int32 kMidiChannels = 16;
constexpr int32 kDataRange = 127;
constexpr int32 kPitchBendRange = 16383;
// The time fields fillProcessContext can use. The host may still leave some out, so each one's
// flag is tested again in the answer.
constexpr VstInt32 kTimeWanted = kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstTimeSigValid;

enum ParameterText { kName, kLabel, kDisplay };

// Copies text into a buffer of `size` bytes, zero-terminated, never cutting
// a UTF-8 character in two.
void copyCut(char* out, size_t size, const std::string& text)
{
    // A null buffer or one without room for the terminator is left untouched.
    if (!out || size == 0)
        return;
    // Steps back while the first byte left out is a UTF-8 continuation byte. With size 4 and the
    // bytes 61 62 C3 A9, n starts at 3, byte 3 is A9, so n drops to 2 and the two-byte character
    // is left out whole.
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF. The last comparison is true only if both strings ended together, so a mere prefix does not
// match.
bool equalsIgnoringCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// Lowest byte first, whatever the machine's own order: 258 gives 02 01 and six zero bytes. The
// chunk can therefore be read on another platform.
void putInt64(std::vector<char>& out, int64 value)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((static_cast<uint64>(value) >> (8 * i)) & 0xFF));
}

// The inverse of putInt64, starting from the highest byte. It shifts an unsigned value, so a set
// top bit is no overflow; such input comes out negative and setChunk refuses it.
int64 getInt64(const unsigned char* in)
{
    uint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | in[i];
    return static_cast<int64>(v);
}

// The attributes of a chunk's streams: strings only.
class AttributeList : public IAttributeList
{
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (obj && (answerInterface<IAttributeList>(this, iid, obj) || answerInterface<FUnknown>(this, iid, obj)))
            return kResultOk;
        if (obj)
            *obj = nullptr;
        return kNoInterface;
    }
    // The list is a member of its stream and lives as long as that does, so references are not
    // counted and release destroys nothing.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    tresult setInt(AttrID, int64) override { return kResultFalse; }
    tresult getInt(AttrID, int64&) override { return kResultFalse; }
    tresult setFloat(AttrID, double) override { return kResultFalse; }
    tresult getFloat(AttrID, double&) override { return kResultFalse; }
    tresult setString(AttrID id, const TChar* string) override
    {
        if (!id || !string)
            return kInvalidArgument;
        m_strings[id] = string;
        return kResultOk;
    }
    // The size is in bytes, not characters: 8 bytes hold three UTF-16 units and the terminator.
    // Longer strings are cut and still answer kResultOk; an unknown id answers kResultFalse and
    // leaves the buffer alone.
    tresult getString(AttrID id, TChar* string, uint32 sizeInBytes) override
    {
        if (!id || !string || sizeInBytes < sizeof(TChar))
            return kInvalidArgument;
        auto it = m_strings.find(id);
        if (it == m_strings.end())
            return kResultFalse;
        const size_t room = sizeInBytes / sizeof(TChar) - 1;
        const size_t n = std::min(room, it->second.size());
        std::memcpy(string, it->second.data(), n * sizeof(TChar));
        string[n] = 0;
        return kResultOk;
    }
    tresult setBinary(AttrID, const void*, uint32) override { return kResultFalse; }
    tresult getBinary(AttrID, const void*&, uint32&) override { return kResultFalse; }

private:
    std::map<std::string, std::u16string> m_strings;
};

// A memory stream that can say what kind of state it holds.
class ChunkStream : public MemoryStream, public IStreamAttributes
{
public:
    using MemoryStream::MemoryStream;

    // Only the attributes interface is answered here; other ids go on to MemoryStream.
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (obj && answerInterface<IStreamAttributes>(this, iid, obj))
            return kResultOk;
        return MemoryStream::queryInterface(iid, obj);
    }
    // These streams are local variables in setChunk, so counting is switched off and a plug-in's
    // release cannot delete them. A plug-in must not keep the pointer past the call.
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }

    tresult getFileName(String128 name) override
    {
        if (name)
            name[0] = 0;
        return kResultFalse;
    }
    IAttributeList* getAttributes() override { return &m_attributes; }

private:
    AttributeList m_attributes;
};

} // namespace

// Takes over the caller's references to processor and controller, which are not counted again
// here. Magic and object are set at once so that fromEffect works; the call table and the pin and
// parameter counts follow in init.
Vst2Wrapper::Vst2Wrapper(IAudioProcessor* processor, IEditController* controller, audioMasterCallback host,
                         const Vst2WrapperInfo& info)
    : m_info(info), m_host(host), m_processor(processor), m_controller(controller)
{
    m_effect.magic = kEffectMagic;
    m_effect.object = this;
    m_effect.uniqueID = info.uniqueId;
    m_effect.version = info.version;
    m_effect.ioRatio = 1.0f;
}

Vst2Wrapper::~Vst2Wrapper()
{
    // The view goes before the classes it shows.
    if (m_view) {
        m_view->removed();
        m_view->setFrame(nullptr);
        m_view->release();
        m_view = nullptr;
    }
    // Processing has to stop and the component be inactive before either class is terminated.
    if (m_resumed.load())
        suspend();
    // Cuts the controller's way back into the wrapper, so nothing it does while terminating can
    // reach a half-destroyed object.
    if (m_controller)
        m_controller->setComponentHandler(nullptr);
    if (m_midiMapping)
        m_midiMapping->release();
    if (m_unitInfo)
        m_unitInfo->release();
    // The controller goes first: it holds on to the processor's plug-in.
    if (m_controllerInitialised && !m_controllerIsComponent)
        m_controller->terminate();
    // The two flags record how far init got, so a wrapper whose init failed half-way terminates
    // only what was initialised. When controller and component are one object, this is its only
    // terminate call.
    if (m_componentInitialised)
        m_component->terminate();
    if (m_controller && !m_controllerIsComponent)
        m_controller->release();
    if (m_component)
        m_component->release();
    if (m_processor)
        m_processor->release();
}

// Turns the host's record back into the wrapper. The magic is compared before object is used; a
// mismatch gives null and each caller answers with a neutral result.
Vst2Wrapper* Vst2Wrapper::fromEffect(AEffect* effect)
{
    return effect && effect->magic == kEffectMagic ? static_cast<Vst2Wrapper*>(effect->object) : nullptr;
}

// The caller owns the returned reference and passes it on to the wrapper's constructor. Null
// stands for a missing factory as well as for a class that could not be created.
IAudioProcessor* Vst2Wrapper::createProcessor(IPluginFactory* factory, const TUID classId)
{
    void* object = nullptr;
    if (!factory || factory->createInstance(classId, IAudioProcessor::iid.bytes, &object) != kResultOk)
        return nullptr;
    return static_cast<IAudioProcessor*>(object);
}

// Tries the processor object itself first, for plug-ins that are both in one class. Otherwise the
// component names its controller class and the factory creates it. Null is a valid outcome: the
// wrapper also runs without a controller, then with no parameters.
IEditController* Vst2Wrapper::createController(IPluginFactory* factory, IAudioProcessor* processor)
{
    if (!processor)
        return nullptr;
    void* object = nullptr;
    if (processor->queryInterface(IEditController::iid.bytes, &object) == kResultOk && object)
        return static_cast<IEditController*>(object);
    IComponent* component = nullptr;
    if (processor->queryInterface(IComponent::iid.bytes, reinterpret_cast<void**>(&component)) != kResultOk ||
        !component)
        return nullptr;
    TUID controllerClass{};
    const bool known = component->getControllerClassId(controllerClass) == kResultOk;
    // The class id is already in a local array, so the component reference can go before the
    // result is judged, and each way out below is free of it.
    component->release();
    if (!known || !factory || factory->createInstance(controllerClass, IEditController::iid.bytes, &object) != kResultOk)
        return nullptr;
    return static_cast<IEditController*>(object);
}

bool Vst2Wrapper::findClassInfo(IPluginFactory* factory, const TUID classId, PClassInfo2& info)
{
    if (!factory)
        return false;
    // The second factory version fills the whole record. Without it only id, category and name are
    // copied over and the remaining fields of the candidate stay zero.
    IPluginFactory2* factory2 = nullptr;
    factory->queryInterface(IPluginFactory2::iid.bytes, reinterpret_cast<void**>(&factory2));
    bool found = false;
    for (int32 i = 0; i < factory->countClasses() && !found; ++i) {
        PClassInfo2 candidate{};
        if (factory2) {
            if (factory2->getClassInfo2(i, &candidate) != kResultOk)
                continue;
        } else {
            PClassInfo basic{};
            if (factory->getClassInfo(i, &basic) != kResultOk)
                continue;
            std::memcpy(candidate.cid, basic.cid, sizeof(TUID));
            std::memcpy(candidate.category, basic.category, sizeof(basic.category));
            std::memcpy(candidate.name, basic.name, sizeof(basic.name));
        }
        // Ids are compared as raw bytes. The first match ends the loop, and info is written only
        // then, so the caller's defaults survive a failed search.
        if (std::memcmp(candidate.cid, classId, sizeof(TUID)) == 0) {
            info = candidate;
            found = true;
        }
    }
    if (factory2)
        factory2->release();
    return found;
}

// Brings up component, controller, buses, tables and effect record in that order, since each step
// uses the one before. On false the object stays half-built and has to be deleted; the destructor
// undoes just the steps that were done.
bool Vst2Wrapper::init()
{
    if (!m_processor)
        return false;
    if (m_processor->queryInterface(IComponent::iid.bytes, reinterpret_cast<void**>(&m_component)) != kResultOk ||
        !m_component)
        return false;
    // The cast picks one of the wrapper's several interface bases, because a plain conversion to
    // FUnknown would be ambiguous.
    if (m_component->initialize(static_cast<IHostApplication*>(this)) != kResultOk)
        return false;
    m_componentInitialised = true;

    if (m_controller) {
        FUnknown* asComponent = nullptr;
        m_controller->queryInterface(IComponent::iid.bytes, reinterpret_cast<void**>(&asComponent));
        // Equal IComponent pointers mean one object plays both parts. It must then not be
        // initialised a second time, and its state is not stored or loaded twice by the chunk
        // code.
        m_controllerIsComponent = asComponent && asComponent == static_cast<FUnknown*>(m_component);
        if (asComponent)
            asComponent->release();
        if (!m_controllerIsComponent) {
            if (m_controller->initialize(static_cast<IHostApplication*>(this)) != kResultOk)
                return false;
            m_controllerInitialised = true;
        }
        // The parameter table is still empty at this point, so edits the controller reports during
        // its set-up find no index and answer kResultFalse.
        m_controller->setComponentHandler(this);
        m_controller->queryInterface(IMidiMapping::iid.bytes, reinterpret_cast<void**>(&m_midiMapping));
        m_controller->queryInterface(IUnitInfo::iid.bytes, reinterpret_cast<void**>(&m_unitInfo));
        // The controller starts from the processor's state.
        MemoryStream state;
        if (m_component->getState(&state) == kResultOk) {
            // getState left the position at the end of what it wrote; without the rewind the
            // controller would read nothing.
            state.rewind();
            m_controller->setComponentState(&state);
        }
    }

    // The first main audio buses give the effect's pins; every event input
    // is switched on.
    m_audioInputs = 0;
    if (m_component->getBusCount(kAudio, kInput) > 0) {
        BusInfo bus{};
        // At most two pins are offered: a six-channel bus gives 2, a mono bus 1. If the bus cannot
        // be described the count stays 0.
        if (m_component->getBusInfo(kAudio, kInput, 0, bus) == kResultOk)
            m_audioInputs = std::min<int32>(bus.channelCount, 2);
    }
    int32 outputs = 0;
    if (m_component->getBusCount(kAudio, kOutput) > 0) {
        BusInfo bus{};
        if (m_component->getBusInfo(kAudio, kOutput, 0, bus) == kResultOk)
            outputs = std::min<int32>(bus.channelCount, 2);
    }
    m_eventInputs = m_component->getBusCount(kEvent, kInput);
    m_eventOutputs = m_component->getBusCount(kEvent, kOutput);
    for (int32 b = 0; b < m_eventInputs; ++b)
        m_component->activateBus(kEvent, kInput, b, 1);

    // Has to come before the change list is created, whose size depends on the number of
    // parameters.
    setupParameters();
    setupPrograms();

    m_events = std::make_unique<EventList>(kEventCapacity);
    // One queue for each host parameter, and spare ones for ids outside the table: those a MIDI
    // mapping assigns and the program change parameter also end up in this list.
    m_changes = std::make_unique<ParameterChanges>(parameterCount() + kSpareQueues, kPointsPerQueue);

    connectEffect(&m_effect);
    m_effect.numInputs = m_audioInputs;
    m_effect.numOutputs = outputs;
    m_effect.numParams = parameterCount();
    m_effect.numPrograms = m_programCount;
    m_effect.initialDelay = static_cast<VstInt32>(m_processor->getLatencySamples());
    // Chunks are always announced, so the host stores state through getChunk and setChunk and not
    // as single parameter values.
    m_effect.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    if (m_info.subCategories.find("Instrument") != std::string::npos)
        m_effect.flags |= effFlagsIsSynth;
    if (hasEditor())
        m_effect.flags |= effFlagsHasEditor;

    // The extension is called only now, with tables, queues and record complete, so it can use the
    // handler fully. The slots are read afterwards and so include values it changes.
    if (m_controller) {
        IVstPostInit* postInit = nullptr;
        if (m_controller->queryInterface(IVstPostInit::iid.bytes, reinterpret_cast<void**>(&postInit)) == kResultOk &&
            postInit) {
            postInit->postInit();
            postInit->release();
        }
    }
    refreshParameterSlots();
    return true;
}

// The extension's answer is final in both directions. Without it a view is created and released at
// once, just to see whether there is one, which can be costly.
bool Vst2Wrapper::hasEditor()
{
    if (!m_controller)
        return false;
    INoxVstHasEditor* query = nullptr;
    if (m_controller->queryInterface(INoxVstHasEditor::iid.bytes, reinterpret_cast<void**>(&query)) == kResultOk &&
        query) {
        const bool answer = query->hasEditor();
        query->release();
        return answer;
    }
    IPlugView* view = m_controller->createView("editor");
    if (!view)
        return false;
    view->release();
    return true;
}

// Builds the host's parameter numbering. Three tables belong together: host index to id, id to
// host index, and host index to the controller's own list position. If position 1 of four is left
// out, positions 0, 2 and 3 become host indices 0, 1 and 2.
void Vst2Wrapper::setupParameters()
{
    m_parameterIds.clear();
    m_parameterIndex.clear();
    m_parameterListIndex.clear();
    if (!m_controller)
        return;
    // Parameters a MIDI mapping assigns carry MIDI, not host values.
    std::unordered_map<ParamID, bool> mapped;
    if (m_midiMapping) {
        for (int16 channel = 0; channel < kMidiChannels; ++channel) {
            // Asks for each controller number on all 16 channels of event bus 0, the same bus
            // addMidiEvent uses when it looks up an assignment.
            for (CtrlNumber n = 0; n < kCountCtrlNumber; ++n) {
                ParamID id = 0;
                if (m_midiMapping->getMidiControllerAssignment(0, channel, n, id) == kResultOk)
                    mapped[id] = true;
            }
        }
    }
    const int32 count = m_controller->getParameterCount();
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo p{};
        if (m_controller->getParameterInfo(i, p) != kResultOk || mapped.count(p.id) ||
            (p.flags & ParameterInfo::kIsProgramChange))
            continue;
        m_parameterIndex[p.id] = static_cast<int32>(m_parameterIds.size());
        m_parameterIds.push_back(p.id);
        m_parameterListIndex.push_back(i);
    }
    const size_t n = m_parameterIds.size();
    // At least one element is allocated even without parameters, so the arrays are never null.
    m_parameterValues.reset(new std::atomic<float>[std::max<size_t>(n, 1)]);
    for (size_t i = 0; i < n; ++i)
        m_parameterValues[i].store(0.0f);
    // Rounds up to whole words: 64 parameters need (64 + 63) / 64 = 1 word, 65 need 2, and none
    // gives 0, so the loops over the words do not run.
    m_pendingWords = (n + kBitsPerWord - 1) / kBitsPerWord;
    m_pendingForProcessor.reset(new std::atomic<std::uint64_t>[std::max<size_t>(m_pendingWords, 1)]);
    m_pendingForController.reset(new std::atomic<std::uint64_t>[std::max<size_t>(m_pendingWords, 1)]);
    for (size_t w = 0; w < std::max<size_t>(m_pendingWords, 1); ++w) {
        m_pendingForProcessor[w].store(0);
        m_pendingForController[w].store(0);
    }
}

// Finds the program list of the root unit and takes its length as the effect's program count. It
// starts from zero each time, because notifyProgramListChange calls it again when the plug-in's
// lists change.
void Vst2Wrapper::setupPrograms()
{
    m_programListId = kNoProgramListId;
    m_programCount = 0;
    if (!m_unitInfo)
        return;
    for (int32 u = 0; u < m_unitInfo->getUnitCount(); ++u) {
        UnitInfo unit{};
        if (m_unitInfo->getUnitInfo(u, unit) == kResultOk && unit.id == kRootUnitId) {
            m_programListId = unit.programListId;
            break;
        }
    }
    for (int32 l = 0; l < m_unitInfo->getProgramListCount(); ++l) {
        ProgramListInfo list{};
        if (m_unitInfo->getProgramListInfo(l, list) == kResultOk && list.id == m_programListId)
            m_programCount = std::max<int32>(0, list.programCount);
    }
    // A shorter list can leave the current program past its end; it then falls back to 0.
    if (m_currentProgram >= m_programCount)
        m_currentProgram = 0;
    m_effect.numPrograms = m_programCount;
}

// Copies the controller's values into the slots that getParameter reads. It does not mark them as
// pending, since they come from the plug-in and need not be sent back.
void Vst2Wrapper::refreshParameterSlots()
{
    if (!m_controller)
        return;
    for (size_t i = 0; i < m_parameterIds.size(); ++i) {
        const std::uint64_t bit = std::uint64_t(1) << (i % kBitsPerWord);
        // A host value still on its way wins.
        if (m_pendingForProcessor[i / kBitsPerWord].load(std::memory_order_acquire) & bit)
            continue;
        m_parameterValues[i].store(static_cast<float>(m_controller->getParamNormalized(m_parameterIds[i])),
                                   std::memory_order_release);
    }
}

// ---------------------------------------------------------------------------
// Set-up

void Vst2Wrapper::setSampleRate(float rate)
{
    // Zero, negative and non-finite rates are ignored and the last good one stays. The new rate
    // reaches the processor only with the next applyProcessSetup, normally in resume.
    if (rate > 0.0f && std::isfinite(rate))
        m_sampleRate = rate;
}

void Vst2Wrapper::setBlockSize(int32 frames)
{
    if (frames > 0)
        m_blockSize = frames;
}

void Vst2Wrapper::applyProcessSetup()
{
    ProcessSetup setup{};
    // The mode is asked from the host each time, so a switch between offline and realtime is
    // picked up at the next resume.
    setup.processMode = callHost(audioMasterGetCurrentProcessLevel) == kVstProcessLevelOffline ? kOffline : kRealtime;
    setup.symbolicSampleSize = kSample32;
    setup.maxSamplesPerBlock = m_blockSize;
    setup.sampleRate = m_sampleRate;
    m_processor->setupProcessing(setup);
}

// The order is the one VST 3 demands: set up while inactive, then activate, then start processing.
void Vst2Wrapper::resume()
{
    if (m_resumed.load())
        return;
    catchUpController();
    applyProcessSetup();
    m_component->setActive(1);
    m_processor->setProcessing(1);
    // The latency can depend on the sample rate and block size just applied, so the value from
    // init is read anew.
    m_effect.initialDelay = static_cast<VstInt32>(m_processor->getLatencySamples());
    // Set last: a process call that sees the flag also sees everything done before it. Until then
    // blocks come out silent.
    m_resumed.store(true, std::memory_order_release);
}

void Vst2Wrapper::suspend()
{
    if (!m_resumed.load())
        return;
    // The reverse of resume. The flag falls first, so process calls that begin from now on write
    // silence and do not enter the processor.
    m_resumed.store(false, std::memory_order_release);
    m_processor->setProcessing(0);
    m_component->setActive(0);
}

// ---------------------------------------------------------------------------
// Parameters

int64 Vst2Wrapper::parameterId(int32 index) const
{
    // The result is 64 bits wide so that -1 can mean no such parameter without colliding with any
    // 32-bit id.
    if (index < 0 || index >= parameterCount())
        return -1;
    return m_parameterIds[static_cast<size_t>(index)];
}

// Expects a checked index. The value is stored before the bits are set, so whoever takes a bit
// finds this value or a newer one. Several calls before the next block leave just the last value.
void Vst2Wrapper::queueParameter(int32 index, float value)
{
    const auto i = static_cast<size_t>(index);
    // Parameter 70 is bit 70 % 64 = 6 of word 70 / 64 = 1.
    const std::uint64_t bit = std::uint64_t(1) << (i % kBitsPerWord);
    m_parameterValues[i].store(value, std::memory_order_release);
    // Two separate masks, because processor and controller take values at different times and
    // often on different threads; with one mask the first to read would take the value from the
    // other.
    m_pendingForProcessor[i / kBitsPerWord].fetch_or(bit, std::memory_order_acq_rel);
    m_pendingForController[i / kBitsPerWord].fetch_or(bit, std::memory_order_acq_rel);
}

void Vst2Wrapper::setParameter(int32 index, float value)
{
    // NaN has to be refused here: each comparison with it is false, so the clamp below would let
    // it through.
    if (index < 0 || index >= parameterCount() || std::isnan(value))
        return;
    queueParameter(index, std::min(std::max(value, 0.0f), 1.0f));
}

// Reads the slot and not the controller, so a value the host has just set comes back at once, even
// before either side has taken it.
float Vst2Wrapper::getParameter(int32 index) const
{
    if (index < 0 || index >= parameterCount())
        return 0.0f;
    return m_parameterValues[static_cast<size_t>(index)].load(std::memory_order_acquire);
}

// Hands queued host values to the controller. It belongs on the controller's thread and runs
// before program changes, resume, getChunk and at idle, where the controller has to be up to date.
void Vst2Wrapper::catchUpController()
{
    if (!m_controller)
        return;
    for (size_t w = 0; w < m_pendingWords; ++w) {
        // Takes and clears the whole word in one step. A bit set during the loop stays for the
        // next round and is not lost.
        std::uint64_t bits = m_pendingForController[w].exchange(0, std::memory_order_acq_rel);
        while (bits) {
            // Visits only the set bits, lowest first: for binary 10100 b is 2, then 4, and bits -
            // 1 clears the one just found. In word 1 a b of 6 is parameter 70.
            const int b = __builtin_ctzll(bits);
            bits &= bits - 1;
            const size_t i = w * kBitsPerWord + static_cast<size_t>(b);
            m_controller->setParamNormalized(m_parameterIds[i], m_parameterValues[i].load(std::memory_order_acquire));
        }
    }
}

std::string Vst2Wrapper::parameterText(int32 index, int which)
{
    ParameterInfo p{};
    const int64 id = parameterId(index);
    if (id < 0 || !m_controller)
        return {};
    if (which == kDisplay) {
        // The text is made from the slot's value and not from the controller's current one, so it
        // fits what getParameter returns even if the controller has not caught up.
        String128 text{};
        if (m_controller->getParamStringByValue(static_cast<ParamID>(id), getParameter(index), text) != kResultOk)
            return {};
        return utf16ToUtf8(text, 128);
    }
    if (!parameterInfo(index, p))
        return {};
    return utf16ToUtf8(which == kName ? p.title : p.units, 128);
}

// Asks for the stored list position and then compares the id. If the controller has since
// reordered its list, the answer is false and not another parameter's data.
bool Vst2Wrapper::parameterInfo(int32 index, ParameterInfo& info) const
{
    const int64 id = parameterId(index);
    return id >= 0 && m_controller &&
           m_controller->getParameterInfo(m_parameterListIndex[static_cast<size_t>(index)], info) == kResultOk &&
           info.id == static_cast<ParamID>(id);
}

// False only for a null buffer or a bad index. If the controller gives no information the text is
// empty and the answer still true; label and display work the same way.
bool Vst2Wrapper::getParameterName(int32 index, char* text)
{
    if (!text || parameterId(index) < 0)
        return false;
    copyCut(text, kVstMaxParamStrLen, parameterText(index, kName));
    return true;
}

bool Vst2Wrapper::getParameterLabel(int32 index, char* text)
{
    if (!text || parameterId(index) < 0)
        return false;
    copyCut(text, kVstMaxParamStrLen, parameterText(index, kLabel));
    return true;
}

bool Vst2Wrapper::getParameterDisplay(int32 index, char* text)
{
    if (!text || parameterId(index) < 0)
        return false;
    copyCut(text, kVstMaxParamStrLen, parameterText(index, kDisplay));
    return true;
}

bool Vst2Wrapper::string2Parameter(int32 index, const char* text)
{
    const int64 id = parameterId(index);
    if (!text || id < 0 || !m_controller)
        return false;
    // Reads at most kHostTextBytes of the host's text, so a missing terminator does not make it
    // run on.
    const std::string value(text, strnlen(text, kHostTextBytes));
    const std::u16string wide = utf8ToUtf16(value.c_str());
    String128 string{};
    // String128 starts out all zero, so copying at most 127 units keeps the terminator.
    const size_t n = std::min<size_t>(wide.size(), 127);
    std::memcpy(string, wide.data(), n * sizeof(TChar));
    ParamValue normalized = getParameter(index);
    if (m_controller->getParamValueByString(static_cast<ParamID>(id), string, normalized) != kResultOk)
        return false;
    // Goes the same way as a host value: clamped, then queued for processor and controller. The
    // controller only converted the text and has not been set yet.
    setParameter(index, static_cast<float>(normalized));
    return true;
}

bool Vst2Wrapper::canParameterBeAutomated(int32 index)
{
    ParameterInfo p{};
    return parameterInfo(index, p) && (p.flags & ParameterInfo::kCanAutomate) != 0;
}

bool Vst2Wrapper::getParameterProperties(int32 index, VstParameterProperties* properties)
{
    ParameterInfo p{};
    if (!properties || !parameterInfo(index, p))
        return false;
    std::memset(properties, 0, sizeof(VstParameterProperties));
    copyCut(properties->label, kVstMaxLabelLen, utf16ToUtf8(p.title, 128));
    copyCut(properties->shortLabel, kVstMaxShortLabelLen, utf16ToUtf8(p.shortTitle, 128));
    // stepCount is the number of steps, not of values: 1 is a switch with two states, 3 gives the
    // integers 0 to 3, and 0 means continuous, which may ramp.
    if (p.stepCount == 1) {
        properties->flags |= kVstParameterIsSwitch;
    } else if (p.stepCount > 1) {
        properties->flags |= kVstParameterUsesIntegerMinMax | kVstParameterUsesIntStep;
        properties->minInteger = 0;
        properties->maxInteger = p.stepCount;
        properties->stepInteger = 1;
        properties->largeStepInteger = 1;
    } else {
        properties->flags |= kVstParameterCanRamp;
    }
    bool answer = true;
    IVstParameterProperties* extension = nullptr;
    if (m_controller->queryInterface(IVstParameterProperties::iid.bytes, reinterpret_cast<void**>(&extension)) ==
            kResultOk &&
        extension) {
        // Called after the defaults are in place, so the controller can change single fields. The
        // index is the host's, not the position in the controller's list.
        answer = extension->getParameterProperties(index, properties);
        extension->release();
    }
    // The extension may have filled the category label, so its end is forced to zero first. The
    // flag then follows from the text, and the extension need not set it.
    properties->categoryLabel[kVstMaxCategLabelLen - 1] = 0;
    if (properties->categoryLabel[0] != 0)
        properties->flags |= kVstParameterSupportsDisplayCategory;
    return answer;
}

// ---------------------------------------------------------------------------
// Processing

void Vst2Wrapper::addMidiEvent(const VstMidiEvent& event)
{
    const auto status = static_cast<unsigned char>(event.midiData[0]);
    // Data bytes are held to 7 bits, which keeps pitches and the normalized values below in range
    // whatever the host sends. Negative offsets are moved to the start of the block.
    const int data1 = event.midiData[1] & 0x7F;
    const int data2 = event.midiData[2] & 0x7F;
    const auto channel = static_cast<int16>(status & 0x0F);
    const int32 offset = std::max(0, event.deltaFrames);
    switch (status & 0xF0) {
    case 0x90:
        // A note-on with velocity 0 is a note-off by MIDI convention and falls through to that
        // case. Others are scaled to 0..1: velocity 64 becomes 64 / 127, about 0.504.
        if (data2 > 0) {
            Event e = EventList::noteOn(offset, channel, static_cast<int16>(data1), data2 / float(kDataRange));
            m_events->addEvent(e);
            return;
        }
        [[fallthrough]];
    case 0x80: {
        Event e = EventList::noteOff(offset, channel, static_cast<int16>(data1));
        m_events->addEvent(e);
        return;
    }
    case 0xB0:
    case 0xD0:
    case 0xE0: {
        // VST 3 has no event for these messages; they become parameter changes through the
        // controller's mapping. Without a mapping, or with no parameter assigned to the number,
        // they are dropped.
        if (!m_midiMapping)
            return;
        const unsigned kind = status & 0xF0u;
        // A control change names its controller in the first data byte. Channel pressure and pitch
        // bend have no such number and use the special VST 3 ones.
        const auto number = static_cast<CtrlNumber>(kind == 0xB0 ? data1 : kind == 0xD0 ? int(kAfterTouch) : int(kPitchBend));
        ParamID id = 0;
        if (m_midiMapping->getMidiControllerAssignment(0, channel, number, id) != kResultOk)
            return;
        // Pitch bend joins two 7-bit halves, low part first: data bytes 0 and 64 give 64 * 128 =
        // 8192, and 8192 / 16383 is about 0.5, the middle. Pressure has its value in the first
        // data byte, a controller in the second.
        const double value = kind == 0xE0   ? ((data2 << 7) | data1) / double(kPitchBendRange)
                             : kind == 0xD0 ? data1 / double(kDataRange)
                                            : data2 / double(kDataRange);
        m_changes->addChange(id, offset, value);
        return;
    }
    default:
        return;
    }
}

// Only collects; the events sound in the next processReplacing, which clears the lists after use.
// Testing m_events also covers m_changes, as init creates both together.
void Vst2Wrapper::processEvents(const VstEvents* events)
{
    if (!events || !m_events || events->numEvents <= 0)
        return;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* e = events->events[i];
        // Only the header and the MIDI bytes are read; hosts disagree on byteSize.
        if (!e || e->type != kVstMidiType)
            continue;
        addMidiEvent(*reinterpret_cast<const VstMidiEvent*>(e));
    }
}

void Vst2Wrapper::fillProcessContext()
{
    // The host returns the address of its time record as an integer; 0 means it has none. The
    // state then becomes 0 and the processor gets no context at all.
    const auto* time = reinterpret_cast<const VstTimeInfo*>(callHost(audioMasterGetTime, 0, kTimeWanted));
    if (!time) {
        m_context.state = 0;
        return;
    }
    ProcessContext& c = m_context;
    c = ProcessContext{};
    c.sampleRate = time->sampleRate > 0.0 ? time->sampleRate : m_sampleRate;
    c.projectTimeSamples = static_cast<TSamples>(time->samplePos);
    c.continousTimeSamples = c.projectTimeSamples;
    // Set for each host answer, so the state is never 0 when there was one; processReplacing
    // relies on this to decide whether to pass the context.
    c.state = ProcessContext::kContTimeValid;
    if (time->flags & kVstTransportPlaying)
        c.state |= ProcessContext::kPlaying;
    // Fields the host did not fill stay unusable for the processor.
    c.projectTimeMusic = std::nan("");
    c.barPositionMusic = std::nan("");
    if (time->flags & kVstPpqPosValid) {
        c.projectTimeMusic = time->ppqPos;
        c.state |= ProcessContext::kProjectTimeMusicValid;
    }
    if (time->flags & kVstBarsValid) {
        c.barPositionMusic = time->barStartPos;
        c.state |= ProcessContext::kBarPositionValid;
    }
    if (time->flags & kVstTempoValid) {
        c.tempo = time->tempo;
        c.state |= ProcessContext::kTempoValid;
    }
    if (time->flags & kVstTimeSigValid) {
        c.timeSigNumerator = time->timeSigNumerator;
        c.timeSigDenominator = time->timeSigDenominator;
        c.state |= ProcessContext::kTimeSigValid;
    }
}

void Vst2Wrapper::processReplacing(float** inputs, float** outputs, int32 frames)
{
    // Has to come before the cast to size_t below, where -1 frames would become an enormous byte
    // count.
    frames = std::max(0, frames);
    // Only the outputs the effect has are required: with one output, a null second pointer is no
    // obstacle.
    const bool buffersThere = outputs && (m_effect.numOutputs < 1 || outputs[0]) &&
                              (m_effect.numOutputs < 2 || outputs[1]);
    if (!isResumed() || !buffersThere || !m_events) {
        // Silence in every buffer there is; events of this block are gone.
        for (int32 c = 0; outputs && c < m_effect.numOutputs; ++c)
            if (outputs[c])
                std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
        if (m_events) {
            // Dropping them keeps old notes from sounding in a later block. Pending parameter bits
            // are not touched on this path, so host values wait for the first block that is
            // processed.
            m_events->clear();
            m_changes->clear();
        }
        return;
    }

    // Host values set since the last block, at its start.
    for (size_t w = 0; w < m_pendingWords; ++w) {
        // The same bit walk as in catchUpController, on the processor's own mask.
        std::uint64_t bits = m_pendingForProcessor[w].exchange(0, std::memory_order_acq_rel);
        while (bits) {
            const int b = __builtin_ctzll(bits);
            bits &= bits - 1;
            const size_t i = w * kBitsPerWord + static_cast<size_t>(b);
            if (!m_changes->addChange(m_parameterIds[i], 0, m_parameterValues[i].load(std::memory_order_acquire)))
                m_pendingForProcessor[w].fetch_or(std::uint64_t(1) << b); // no room: the next block takes it
        }
    }

    // Takes the program change exactly once. Real values lie between 0 and 1, so -1 can stand for
    // none; the exchange also makes the id stored before the value in setProgram visible here.
    const float programValue = m_pendingProgramValue.exchange(-1.0f, std::memory_order_acq_rel);
    if (programValue >= 0.0f)
        m_changes->addChange(static_cast<ParamID>(m_programChangeId.load(std::memory_order_relaxed)), 0, programValue);

    fillProcessContext();

    AudioBusBuffers in{};
    AudioBusBuffers out{};
    // A missing input array or a channel the effect does not have gives a null pointer, so nothing
    // is left over from an earlier block.
    for (int32 c = 0; c < 2; ++c)
        m_inputChannels[c] = inputs && c < m_audioInputs ? inputs[c] : nullptr;
    in.numChannels = m_audioInputs;
    in.channelBuffers32 = m_inputChannels;
    for (int32 c = 0; c < 2; ++c)
        m_outputChannels[c] = c < m_effect.numOutputs ? outputs[c] : nullptr;
    out.numChannels = m_effect.numOutputs;
    out.channelBuffers32 = m_outputChannels;

    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    // One bus or none in each direction, matching the first main buses init looked at.
    data.numInputs = m_audioInputs > 0 ? 1 : 0;
    data.numOutputs = m_effect.numOutputs > 0 ? 1 : 0;
    data.inputs = m_audioInputs > 0 ? &in : nullptr;
    data.outputs = &out;
    data.inputParameterChanges = m_changes.get();
    data.inputEvents = m_events.get();
    data.processContext = m_context.state != 0 ? &m_context : nullptr;
    m_processor->process(data);

    // Cleared after the call, since the processor reads both lists during it. What arrives from
    // now on belongs to the next block.
    m_events->clear();
    m_changes->clear();
}

int32 Vst2Wrapper::getTailSize() { return static_cast<int32>(m_processor->getTailSamples()); }

// ---------------------------------------------------------------------------
// Programs

bool Vst2Wrapper::programChangeParameter(ParameterInfo& info) const
{
    // Finds the first parameter marked as program change and leaves its description in info.
    // setupParameters keeps such parameters out of the host's list, so this is the way to reach
    // them.
    if (!m_controller)
        return false;
    for (int32 i = 0; i < m_controller->getParameterCount(); ++i)
        if (m_controller->getParameterInfo(i, info) == kResultOk && (info.flags & ParameterInfo::kIsProgramChange))
            return true;
    return false;
}

// Selects a program through the program change parameter; without one nothing changes, not even
// the current index. The controller is set at once, the processor with its next block.
void Vst2Wrapper::setProgram(int32 program)
{
    ParameterInfo info{};
    if (program < 0 || !programChangeParameter(info))
        return;
    m_currentProgram = program;
    // Turns the index into a normalized value: program 3 with a stepCount of 4 gives 0.75. Testing
    // stepCount above 0 also prevents a division by zero.
    if (info.stepCount > 0 && program <= info.stepCount) {
        const ParamValue value = static_cast<ParamValue>(program) / info.stepCount;
        m_controller->setParamNormalized(info.id, value);
        // The id has to be stored before the value. The release on the value publishes both, so
        // the audio thread cannot pair a new value with an old id.
        m_programChangeId.store(static_cast<int64>(info.id), std::memory_order_relaxed);
        m_pendingProgramValue.store(static_cast<float>(value), std::memory_order_release);
    }
}

bool Vst2Wrapper::getProgramNameIndexed(int32 index, char* text)
{
    if (!text || !m_unitInfo || index < 0 || index >= m_programCount)
        return false;
    String128 name{};
    if (m_unitInfo->getProgramName(m_programListId, index, name) != kResultOk)
        return false;
    // Cut to the VST 2 length at a character boundary, so a long name may lose its end.
    copyCut(text, kVstMaxProgNameLen, utf16ToUtf8(name, 128));
    return true;
}

bool Vst2Wrapper::getProgramName(char* text)
{
    if (!text)
        return false;
    // Without a name the text is made empty and the answer stays true, so the host does not read
    // an uninitialised buffer.
    if (!getProgramNameIndexed(m_currentProgram, text))
        text[0] = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Chunks: int64 length of the processor's state, int64 length of the
// controller's, then both, little-endian.

int32 Vst2Wrapper::getChunk(void** data, bool)
{
    if (!data)
        return 0;
    *data = nullptr;
    // Host values still queued would otherwise be missing from the controller's state.
    catchUpController();
    MemoryStream componentState;
    if (m_component->getState(&componentState) != kResultOk)
        return 0;
    MemoryStream controllerState;
    // A controller that cannot save does not spoil the chunk: its part becomes empty with length
    // 0, and setChunk then skips it.
    if (m_controller && !m_controllerIsComponent && m_controller->getState(&controllerState) != kResultOk)
        controllerState = MemoryStream();
    const auto& a = componentState.bytes();
    const auto& b = controllerState.bytes();
    // With 100 bytes for the processor and 20 for the controller the total is 16 + 100 + 20 = 136.
    // An empty processor state or a total above the limit gives no chunk.
    const int64 total = kChunkHeaderBytes + static_cast<int64>(a.size()) + static_cast<int64>(b.size());
    if (a.empty() || total > kMaxChunkBytes)
        return 0;
    m_chunk.clear();
    m_chunk.reserve(static_cast<size_t>(total));
    putInt64(m_chunk, static_cast<int64>(a.size()));
    putInt64(m_chunk, static_cast<int64>(b.size()));
    m_chunk.insert(m_chunk.end(), a.begin(), a.end());
    m_chunk.insert(m_chunk.end(), b.begin(), b.end());
    *data = m_chunk.data();
    // The bytes stay the wrapper's. The pointer given to the host holds until the next getChunk or
    // until the effect is closed, so the host has to copy them before that.
    return static_cast<int32>(m_chunk.size());
}

tresult Vst2Wrapper::readComponentState(IBStream* stream, bool)
{
    return m_component->setState(stream);
}

// Lengths are checked before any state is changed, so a malformed chunk leaves the plug-in as it
// was.
bool Vst2Wrapper::setChunk(const void* data, int64 size, bool isPreset)
{
    if (!data || size < kChunkHeaderBytes || size > kMaxChunkBytes)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    const int64 componentSize = getInt64(bytes);
    const int64 controllerSize = getInt64(bytes + 8);
    // The limits are subtracted from size and not added together, so huge lengths cannot overflow.
    // For 136 bytes the first length may be up to 120; if it is 100, the second may be up to 20.
    if (componentSize <= 0 || controllerSize < 0 || componentSize > size - kChunkHeaderBytes ||
        controllerSize > size - kChunkHeaderBytes - componentSize)
        return false;
    const char* componentBytes = reinterpret_cast<const char*>(bytes + kChunkHeaderBytes);
    ChunkStream componentStream(std::vector<char>(componentBytes, componentBytes + componentSize));
    ChunkStream controllerStream(
        std::vector<char>(componentBytes + componentSize, componentBytes + componentSize + controllerSize));
    // Only whole projects are marked; for a preset the attribute is absent.
    if (!isPreset) {
        componentStream.getAttributes()->setString("StateType", u"Project");
        controllerStream.getAttributes()->setString("StateType", u"Project");
    }
    // Host values not yet taken up would overwrite the loaded ones.
    for (size_t w = 0; w < m_pendingWords; ++w) {
        m_pendingForProcessor[w].store(0);
        m_pendingForController[w].store(0);
    }
    // The processor loads first. If it refuses, the controller is not given a state the processor
    // does not have.
    if (readComponentState(&componentStream, isPreset) != kResultOk)
        return false;
    if (m_controller && !m_controllerIsComponent) {
        // The processor has read this stream to some point, and the controller needs it from the
        // start. It gets the processor's state first, then its own on top.
        componentStream.rewind();
        m_controller->setComponentState(&componentStream);
        if (controllerSize > 0)
            m_controller->setState(&controllerStream);
    }
    // Without this getParameter would go on reporting the values from before the load.
    refreshParameterSlots();
    return true;
}

// ---------------------------------------------------------------------------
// Description

bool Vst2Wrapper::getInputProperties(int32 index, VstPinProperties* properties)
{
    // The pins are the channels of the first main bus, so both pins of a stereo pair get the same
    // label. If the bus cannot be described the label stays empty and the answer is still true.
    if (!properties || index < 0 || index >= m_effect.numInputs)
        return false;
    std::memset(properties, 0, sizeof(VstPinProperties));
    BusInfo bus{};
    if (m_component->getBusInfo(kAudio, kInput, 0, bus) == kResultOk)
        copyCut(properties->label, kVstMaxLabelLen, utf16ToUtf8(bus.name, 128));
    properties->flags = kVstPinIsActive | (m_effect.numInputs == 2 ? kVstPinIsStereo : 0);
    properties->arrangementType = m_effect.numInputs == 2 ? kSpeakerArrStereo : kSpeakerArrMono;
    return true;
}

bool Vst2Wrapper::getOutputProperties(int32 index, VstPinProperties* properties)
{
    if (!properties || index < 0 || index >= m_effect.numOutputs)
        return false;
    std::memset(properties, 0, sizeof(VstPinProperties));
    BusInfo bus{};
    if (m_component->getBusInfo(kAudio, kOutput, 0, bus) == kResultOk)
        copyCut(properties->label, kVstMaxLabelLen, utf16ToUtf8(bus.name, 128));
    properties->flags = kVstPinIsActive | (m_effect.numOutputs == 2 ? kVstPinIsStereo : 0);
    properties->arrangementType = m_effect.numOutputs == 2 ? kSpeakerArrStereo : kSpeakerArrMono;
    return true;
}

// A substring search, in which Instrument wins when both words are present. init uses the same
// word for the synth flag, so the two agree.
int32 Vst2Wrapper::getPlugCategory() const
{
    const std::string& s = m_info.subCategories;
    if (s.find("Instrument") != std::string::npos)
        return kPlugCategSynth;
    if (s.find("Generator") != std::string::npos)
        return kPlugCategGenerator;
    return kPlugCategEffect;
}

// 1 means yes, -1 no, and 0 not known, which is also the answer for any text not listed.
int32 Vst2Wrapper::canDo(const char* text)
{
    if (!text)
        return 0;
    if (equalsIgnoringCase(text, "sendVstEvents"))
        return -1;
    if (equalsIgnoringCase(text, "sendVstMidiEvent"))
        return hasEventOutput() ? 1 : -1;
    if (equalsIgnoringCase(text, "receiveVstEvents"))
        return -1;
    if (equalsIgnoringCase(text, "receiveVstMidiEvent"))
        return hasEventInput() ? 1 : -1;
    if (equalsIgnoringCase(text, "receiveVstTimeInfo"))
        return 1;
    if (equalsIgnoringCase(text, "offline")) {
        // The trial below calls setupProcessing, which VST 3 allows only while the component is
        // inactive.
        if (isResumed())
            return 0;
        if (callHost(audioMasterGetCurrentProcessLevel) == kVstProcessLevelOffline)
            return 1;
        ProcessSetup trial{kOffline, kSample32, m_blockSize, m_sampleRate};
        const bool accepted = m_processor->setupProcessing(trial) == kResultOk;
        // The trial has left the processor in offline mode; this puts back the set-up that fits
        // the host's current mode.
        applyProcessSetup();
        return accepted ? 1 : -1;
    }
    if (equalsIgnoringCase(text, "midiProgramNames")) {
        // Starts at -1 so that a call that succeeds without setting a unit still counts as no.
        UnitID unit = -1;
        return m_unitInfo && hasEventInput() && m_unitInfo->getUnitByBus(kEvent, kInput, 0, 0, unit) == kResultOk &&
                       unit >= 0
                   ? 1
                   : -1;
    }
    if (equalsIgnoringCase(text, "bypass")) {
        for (int32 i = 0; m_controller && i < m_controller->getParameterCount(); ++i) {
            ParameterInfo p{};
            if (m_controller->getParameterInfo(i, p) == kResultOk && (p.flags & ParameterInfo::kIsBypass))
                return 1;
        }
        return -1;
    }
    return 0;
}

VstIntPtr Vst2Wrapper::vendorSpecific(int32 index, VstIntPtr value, void* ptr, float opt)
{
    constexpr int32 kStCA = 0x73744341; // 'stCA'
    constexpr int32 kStCa = 0x73744361; // 'stCa'
    constexpr VstIntPtr kFUID = 0x46554944;
    constexpr VstIntPtr kWheel = 0x57686565; // 'Whee'
    if ((index == kStCA || index == kStCa) && value == kWheel) {
        editorWheel(opt);
        return 1;
    }
    // Our own: the editor view's snapshot interface (referenced) for hosts
    // without a window system.
    constexpr VstIntPtr kSnapshot = 0x536E6170; // 'Snap'
    if ((index == kStCA || index == kStCa) && value == kSnapshot) {
        // The view may have to be created first, so this works before the host has opened the
        // editor.
        if (!ptr || !ensureView())
            return 0;
        return m_view->queryInterface(INoxViewSnapshot::iid.bytes, static_cast<void**>(ptr)) == kResultOk ? 1 : 0;
    }
    if ((index == kStCA || index == kStCa) && value == kFUID) {
        if (!ptr || !m_info.processorClass.isValid())
            return 0;
        m_info.processorClass.toTUID(*static_cast<TUID*>(ptr));
        return 1;
    }
    return 0;
}

bool Vst2Wrapper::getEffectName(char* text) const
{
    if (!text)
        return false;
    copyCut(text, kVstMaxEffectNameLen, m_info.name);
    return true;
}

bool Vst2Wrapper::getVendorString(char* text) const
{
    if (!text)
        return false;
    copyCut(text, kVstMaxVendorStrLen, m_info.vendor);
    return true;
}

bool Vst2Wrapper::getProductString(char* text) const
{
    if (!text)
        return false;
    copyCut(text, kVstMaxProductStrLen, m_info.name);
    return true;
}

// Without a host callback each question is answered 0, which callers read as not offline or no
// time record. Opcodes that only notify then do nothing.
VstIntPtr Vst2Wrapper::callHost(int32 opcode, int32 index, VstIntPtr value, void* ptr, float opt)
{
    return m_host ? m_host(&m_effect, opcode, index, value, ptr, opt) : 0;
}

// ---------------------------------------------------------------------------
// Host context

tresult Vst2Wrapper::queryInterface(const TUID iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (answerInterface<IHostApplication>(this, iid, obj) || answerInterface<IComponentHandler>(this, iid, obj) ||
        answerInterface<IUnitHandler>(this, iid, obj) || answerInterface<Linux::IRunLoop>(this, iid, obj))
        return kResultOk;
    // The wrapper has FUnknown through several bases. Choosing the same one each time keeps the
    // pointer constant, which COM-style identity comparisons need.
    if (FUnknown::iid.equals(iid)) {
        *obj = static_cast<IHostApplication*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult Vst2Wrapper::getName(String128 name)
{
    if (!name)
        return kInvalidArgument;
    // The buffer starts zeroed and its last byte is set to zero again after the call, so a host
    // that fills it completely still leaves a terminated string.
    char product[kHostStringBytes] = {};
    callHost(audioMasterGetProductString, 0, 0, product);
    product[kHostStringBytes - 1] = 0;
    copyUtf8ToUtf16(name, 128, product[0] ? product : "VST 2 host");
    return kResultOk;
}

tresult Vst2Wrapper::createInstance(TUID, TUID, void** obj)
{
    if (obj)
        *obj = nullptr;
    return kResultFalse;
}

// Ids outside the host's table, such as program change and MIDI-mapped parameters, answer
// kResultFalse and the host hears nothing of them. performEdit and endEdit look ids up the same
// way.
tresult Vst2Wrapper::beginEdit(ParamID id)
{
    auto it = m_parameterIndex.find(id);
    if (it == m_parameterIndex.end())
        return kResultFalse;
    callHost(audioMasterBeginEdit, it->second);
    return kResultOk;
}

tresult Vst2Wrapper::performEdit(ParamID id, ParamValue valueNormalized)
{
    auto it = m_parameterIndex.find(id);
    if (it == m_parameterIndex.end() || std::isnan(valueNormalized))
        return kResultFalse;
    const float value = static_cast<float>(std::min(std::max(valueNormalized, 0.0), 1.0));
    // Stored before the host is told, so a host that calls getParameter from inside the callback
    // already reads the new value.
    m_parameterValues[static_cast<size_t>(it->second)].store(value, std::memory_order_release);
    callHost(audioMasterAutomate, it->second, 0, nullptr, value);
    return kResultOk;
}

tresult Vst2Wrapper::endEdit(ParamID id)
{
    auto it = m_parameterIndex.find(id);
    if (it == m_parameterIndex.end())
        return kResultFalse;
    callHost(audioMasterEndEdit, it->second);
    return kResultOk;
}

tresult Vst2Wrapper::restartComponent(int32 flags)
{
    // The slots are refreshed before the host is asked to update its display, because it may read
    // the parameters back at once.
    if (flags & kParamValuesChanged)
        refreshParameterSlots();
    if (flags & kLatencyChanged) {
        // The record has to hold the new delay before the host is notified, since that is where it
        // looks.
        m_effect.initialDelay = static_cast<VstInt32>(m_processor->getLatencySamples());
        callHost(audioMasterIOChanged);
    }
    if (flags & (kParamValuesChanged | kParamTitlesChanged))
        callHost(audioMasterUpdateDisplay);
    return kResultOk;
}

tresult Vst2Wrapper::notifyUnitSelection(UnitID) { return kResultOk; }

tresult Vst2Wrapper::notifyProgramListChange(ProgramListID, int32)
{
    // The list id and index are ignored; rereading the whole list covers a changed count as well
    // as changed names. The host is told afterwards, when numPrograms is current.
    setupPrograms();
    callHost(audioMasterUpdateDisplay);
    return kResultOk;
}

} // namespace Vst
} // namespace Steinberg
