#include "engine/core/Instance.h"

#include "engine/content/ContentItem.h"
#include "engine/content/ContentStore.h"
#include "engine/core/Debug.h"
#include "engine/core/EngineXml.h"
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "engine/core/StreamManager.h"
#include "engine/core/ThreadRole.h"
#include "engine/core/Voices.h"
#include "platform/os/PerformanceCounter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace Nox::T8 {

namespace {

constexpr int kIdleCallsBeforeSelfService = 50;
constexpr int kChannelFlagPlaying = 108;
constexpr int kChannelFlagStopped = 104;

vxParameterTypeFloat g_fineTuneType("%+.1f", "cents", -100.0f, 100.0f);
vxParameterTypeInt g_transposeType("%+d", "semi", -24, 48, 12);
vxParameterTypeInt g_polyphonyType("%d", nullptr, 32, 992, 10);
vxParameterTypeInt g_knobType("%d", nullptr, 0, 119, 10);
vxParameterTypeNote g_keyswitchType(nullptr, 0, 127);
vxParameterTypeFloat g_cpuType("%.0f", "%", 20.0f, 90.0f);

vxParameterTypeString& octaveType()
{
    static vxParameterTypeString type("60|C3|C4");
    return type;
}

const vxParameterInfo* instanceTable()
{
    static const vxParameterInfo table[T8Instance::kInstanceParameterCount] = {
        {0, "MasterVolume", 0, 0.5f, "Master Volume", &vxTypes::dB12, nullptr, 0, nullptr},
        {1, "MasterFineTune", 0, 0.5f, "Master Fine Tune", &g_fineTuneType, nullptr, 0, nullptr},
        {2, "MasterTranspose", 0, 0.5f, "Master Transpose", &g_transposeType, nullptr, 0, nullptr},
        {3, "MaxPolyphony", 0, 1.0f, "Max Polyphony", &g_polyphonyType, nullptr, 0, nullptr},
        {4, "BypassAllFX", 0, 0.0f, "Bypass All Effects", &vxTypes::onOff, nullptr, 0, nullptr},
        {5, "Knob1DefaultCC", 0, 0.764706f, "Smart Knob 1 CC", &g_knobType, nullptr, 0, nullptr},
        {6, "Knob2DefaultCC", 0, 0.781513f, "Smart Knob 2 CC", &g_knobType, nullptr, 0, nullptr},
        {7, "Knob3DefaultCC", 0, 0.621849f, "Smart Knob 3 CC", &g_knobType, nullptr, 0, nullptr},
        {8, "Knob4DefaultCC", 0, 0.596639f, "Smart Knob 4 CC", &g_knobType, nullptr, 0, nullptr},
        {9, "Knob5DefaultCC", 0, 0.613445f, "Smart Knob 5 CC", &g_knobType, nullptr, 0, nullptr},
        {10, "Knob6DefaultCC", 0, 0.605042f, "Smart Knob 6 CC", &g_knobType, nullptr, 0, nullptr},
        {11, "KeyswitchStart", 0, 0.188976f, "Keyswitch Start", &g_keyswitchType, nullptr, 0, nullptr},
        {12, "KeyswitchDrums", 0, 0.661417f, "Keyswitch Start (Drums)", &g_keyswitchType, nullptr, 0, nullptr},
        {13, "OctaveDisplay", 0, 0.5f, "Label Middle C as", &octaveType(), nullptr, 0, nullptr},
        {14, "MaxCPUUsage", 0, 1.0f, "Max CPU Usage", &g_cpuType, nullptr, 0, nullptr},
        {15, "ViewGroupName1", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        {16, "ViewGroupName2", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        {17, "ViewGroupName3", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        {18, "ViewGroupName4", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        {19, "ViewGroupName5", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        {20, "ViewGroupName6", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        {21, "ViewGroupName7", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
        {22, "ViewGroupName8", 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr},
    };
    return table;
}

// (value - first) / steps as a normalised value, clamped to 0..1.
float indexToNormalised(const vxParameterType& type, int index)
{
    return type.fromIndex(index);
}

} // namespace

// Replaces the text with a private copy. Fewer than 2 bytes leave it null, since a lone terminator
// is an empty text: readSettings passes "" with length 1, which clears a name.
void T8Instance::assignBytes(std::unique_ptr<char[]>& owned, const void* data, int length)
{
    owned.reset();
    if (!data || length < 2)
        return;
    owned.reset(new char[static_cast<size_t>(length)]);
    std::memcpy(owned.get(), data, static_cast<size_t>(length));
}

T8Instance::T8Instance(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : vxDSP(parent, streamInfo)
    , m_contentStore(new T8ContentStore)
    , m_voiceManager(new T8VoiceManager)
    , m_streamManager(new T8StreamManager)
{
    debugPrint(1, "instance %p", static_cast<void*>(this));
    setCpuBudget(1.0f);
    // Going through setInstanceParameter also sets the voice limit, knob and keyswitch members, so
    // the voice manager must exist by now. The running list is still empty, so no patch is
    // touched.
    for (int i = 0; i < kNumericParameterCount; ++i)
        setInstanceParameter(i, instanceTable()[i].defaultValue);
}

// Takes no hold, so process and idle must have ended. Each entry's next is read before the entry
// is deleted.
T8Instance::~T8Instance()
{
    debugPrint(1, "~instance %p", static_cast<void*>(this));
    RunningPatch* entry = m_running.exchange(nullptr);
    while (entry) {
        RunningPatch* next = entry->next.load();
        releaseEntry(entry);
        entry = next;
    }
    while (RunningPatch* finished = popFinished())
        releaseEntry(finished);
    // A patch that was created but not started is on no list, so its reference is dropped here.
    if (m_patchInBuild) {
        m_patchInBuild->release();
        m_patchInBuild = nullptr;
    }
    m_slots.reset();
    m_slotCount = 0;
    // Patches are gone: the services they used can go now.
    m_streamManager.reset();
    m_voiceManager.reset();
    m_contentStore.reset();
}

void T8Instance::releaseEntry(RunningPatch* entry)
{
    if (entry->patch)
        entry->patch->release();
    delete entry;
}

T8Patch* T8Instance::createPatch(const void* xml, int length)
{
    auto* patch = new T8Patch(this, m_streamInfo, m_contentStore.get(), m_voiceManager.get(), m_streamManager.get());
    // Set before the data is read, so that messages reaching setData meanwhile are passed to this
    // patch too, though it is in no slot yet.
    m_patchInBuild = patch;
    patch->setKnobDefaultControllers(m_knobControllers);
    patch->setFactoryKeyswitchNotes(m_keyswitchStart, m_keyswitchDrums);
    if (!patch->setData(nox::fourcc("chnk"), xml, length)) {
        // Cleared before the release, so that no later message goes to a released patch.
        m_patchInBuild = nullptr;
        patch->release();
        return nullptr;
    }
    // The patch is not on the running list, where applyMasterToPatches would find it, so it gets
    // the current values directly.
    patch->setParameter(T8Patch::kMasterVolume, m_masterVolume.load());
    patch->setParameter(T8Patch::kMasterFineTune, m_masterFineTune.load());
    patch->setParameter(T8Patch::kMasterTranspose, m_masterTranspose.load());
    patch->setParameter(T8Patch::kBypassAllFX, m_bypassAllFX.load());
    patch->setParameter(T8Patch::kSoloActive, m_anySolo.load() ? 1.0f : 0.0f);
    return patch;
}

T8Patch* T8Instance::loadPatchFile(const char* path)
{
    if (!path)
        return nullptr;
    T8ContentItem* item = m_contentStore->load(path, true, false);
    if (!item)
        return nullptr;
    T8Patch* patch = nullptr;
    if (item->data() && item->size() > 0 && item->size() < 0x7fffffffu)
        patch = createPatch(item->data(), static_cast<int>(item->size()));
    item->release();
    return patch;
}

// Hands the patch's reference to a new list entry. The patch is prepared before it is published,
// because the audio thread may render it as soon as the exchange succeeds.
void T8Instance::startPatch(T8Patch* patch)
{
    if (!patch)
        return;
    patch->prepare(nullptr);
    m_patchInBuild = nullptr;
    auto* entry = new RunningPatch;
    entry->patch = patch;
    RunningPatch* head = m_running.load(std::memory_order_relaxed);
    do {
        entry->next.store(head, std::memory_order_relaxed);
    } while (!m_running.compare_exchange_weak(head, entry, std::memory_order_release, std::memory_order_relaxed));
    // Raised after the push: servicePatchList clears the flag before it walks, so an entry it
    // missed gets a later pass.
    m_listChanged.store(true, std::memory_order_release);
}

// Ends a patch without freeing it. An immediate stop marks the entry finished for the next service
// pass; otherwise the patch is disabled and stays listed until its sounding count is 0. Answers
// false when no running entry has the patch.
bool T8Instance::stopPatch(T8Patch* patch, bool immediately)
{
    m_patchInBuild = nullptr;
    // Entries the audio thread takes off stay allocated until this thread's
    // idle frees them, so the walk never meets freed memory.
    for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire)) {
        if (e->patch != patch)
            continue;
        if (immediately) {
            e->state.store(RunningPatch::kFinished);
        } else {
            e->state.store(RunningPatch::kStopping);
            patch->setParameter(T8Patch::kDisabled, 1.0f);
        }
        m_listChanged.store(true, std::memory_order_release);
        return true;
    }
    m_listChanged.store(true, std::memory_order_release);
    return false;
}

void T8Instance::afterPatches(int, int) {}

int T8Instance::getInstanceParameterCount(bool all)
{
    return all ? kInstanceParameterCount : kNumericParameterCount;
}

void T8Instance::applyMasterToPatches(int patchParameter, float value)
{
    for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire)) {
        if (e->patch)
            e->patch->setParameter(patchParameter, value);
    }
}

// Takes a normalised value and does not clamp it; readSettings does that before calling. Indices
// of the text parameters are ignored.
void T8Instance::setInstanceParameter(int index, float value)
{
    if (index < 0 || index >= kNumericParameterCount)
        return;
    const vxParameterInfo& record = instanceTable()[index];
    const int step = record.type ? record.type->toIndex(value) : 0;
    switch (index) {
    case kMasterVolume:
        m_masterVolume.store(value);
        applyMasterToPatches(T8Patch::kMasterVolume, value);
        break;
    case kMasterFineTune:
        m_masterFineTune.store(value);
        applyMasterToPatches(T8Patch::kMasterFineTune, value);
        break;
    case kMasterTranspose:
        m_masterTranspose.store(value);
        applyMasterToPatches(T8Patch::kMasterTranspose, value);
        break;
    case kBypassAllFX:
        m_bypassAllFX.store(value);
        applyMasterToPatches(T8Patch::kBypassAllFX, value);
        break;
    case kMaxPolyphony:
        m_voiceManager->setPolyphonyLimit(std::min(step, T8VoiceManager::kVoiceCount));
        break;
    // Just stored: running patches are not told, and createPatch hands both keyswitch notes to the
    // next patch.
    case kKeyswitchStart:
        m_keyswitchStart = step;
        break;
    case kKeyswitchDrums:
        m_keyswitchDrums = step;
        break;
    case kOctaveDisplay:
        m_octaveChoice = step;
        // Choices 0, 1 and 2 become 0, 3 and 4, matching the texts 60, C3 and C4. The call is
        // static, so the label is not tied to this instance.
        vxParameterTypeNote::setOctaveLabel(step == 0 ? 0 : step + 2);
        break;
    case kMaxCPUUsage:
        setCpuBudget(value);
        break;
    default: // smart knob controllers
        // The range check and the cases above leave the six knob indices here. A new numeric
        // parameter needs its own case, or it would write into this array or past it.
        m_knobControllers[index - kKnob1DefaultCC] = step;
        break;
    }
}

// Stepped values are rebuilt from their step, not returned as they were set: 0.19 for the
// keyswitch start is kept as 24 and read back as 24/127, about 0.189. The view group names give 0.
float T8Instance::getInstanceParameter(int index)
{
    switch (index) {
    case kMasterVolume: return m_masterVolume.load();
    case kMasterFineTune: return m_masterFineTune.load();
    case kMasterTranspose: return m_masterTranspose.load();
    case kBypassAllFX: return m_bypassAllFX.load();
    case kMaxCPUUsage: return m_maxCpu;
    case kMaxPolyphony: return indexToNormalised(g_polyphonyType, m_voiceManager->effectiveLimit());
    case kKeyswitchStart: return indexToNormalised(g_keyswitchType, m_keyswitchStart);
    case kKeyswitchDrums: return indexToNormalised(g_keyswitchType, m_keyswitchDrums);
    case kOctaveDisplay: return indexToNormalised(octaveType(), m_octaveChoice);
    default:
        if (index >= kKnob1DefaultCC && index < kKnob1DefaultCC + 6)
            return indexToNormalised(g_knobType, m_knobControllers[index - kKnob1DefaultCC]);
        return 0.0f;
    }
}

const vxParameterInfo* T8Instance::getInstanceParameterInfo(int index)
{
    if (index < 0 || index >= kInstanceParameterCount)
        return nullptr;
    return &instanceTable()[index];
}

void T8Instance::onProgramChange(int, int, int, bool) {}
void T8Instance::onGeneralMidiMode(int, int, bool) {}

// Swaps the patch in slot 0. The new one takes over the old one's mix and routing before it
// starts, and starts before the old one is stopped, which may then ring out beside it. Null just
// stops the old one.
void T8Instance::replacePatch(T8Patch* patch)
{
    if (m_slotCount == 0) {
        m_slots.reset(new T8Patch*[1]());
        m_slotCount = 1;
    }
    T8Patch* old = m_slots[0];
    if (patch) {
        if (old) {
            for (int index : {T8Patch::kMute, T8Patch::kSolo, T8Patch::kLevel, T8Patch::kPan, T8Patch::kOutputBus,
                              T8Patch::kMidiChannel, T8Patch::kMidiBus, T8Patch::kAutomationChannel,
                              T8Patch::kUiGroup})
                patch->setParameter(index, old->getParameter(index));
        }
        startPatch(patch);
    }
    m_slots[0] = patch;
    if (old)
        stopPatch(old, false);
}

// Reuses the entry's own link, so handing over a finished patch neither allocates nor frees.
void T8Instance::pushFinished(RunningPatch* entry)
{
    RunningPatch* head = m_finished.load(std::memory_order_relaxed);
    do {
        entry->next.store(head, std::memory_order_release);
    } while (!m_finished.compare_exchange_weak(head, entry, std::memory_order_release, std::memory_order_relaxed));
}

T8Instance::RunningPatch* T8Instance::popFinished()
{
    // One consumer (this thread): a popped entry never comes back, so the
    // head read here cannot be recycled under us.
    RunningPatch* head = m_finished.load(std::memory_order_acquire);
    while (head && !m_finished.compare_exchange_weak(head, head->next.load(std::memory_order_acquire), std::memory_order_acq_rel))
    {
    }
    return head;
}

// Moves entries through their states and takes finished ones off. Both callers, process and idle,
// hold the engine, so two passes never run at once.
void T8Instance::servicePatchList()
{
    // Cleared before the walk: a start or stop that comes in during it raises the flag again and
    // gets another pass.
    m_listChanged.store(false, std::memory_order_relaxed);
    RunningPatch* previous = nullptr;
    RunningPatch* entry = m_running.load(std::memory_order_acquire);
    while (entry) {
        // Read up front, because pushFinished overwrites the link and idle may then free the
        // entry.
        RunningPatch* next = entry->next.load(std::memory_order_acquire);
        // The UI thread may stop the patch meanwhile: states only move on by
        // compare-and-swap, so its stop is never overwritten.
        int state = entry->state.load();
        if (state == RunningPatch::kNew) {
            const bool playing = m_streamInfo && m_streamInfo->isPlaying();
            entry->patch->transportChanged(playing ? kChannelFlagPlaying : kChannelFlagStopped, 0.0f);
            // On failure state receives the value the stop stored, so an immediate stop is taken
            // off in this same pass.
            if (!entry->state.compare_exchange_strong(state, RunningPatch::kRunning))
                m_listChanged.store(true, std::memory_order_relaxed); // stopped meanwhile: next block
        } else if (state == RunningPatch::kStopping) {
            // While notes sound the flag is raised again, so the next block looks here once more.
            // If an immediate stop beats the exchange below, state already reads finished and the
            // entry goes just the same.
            if (entry->patch->stillSoundingCount() != 0) {
                m_listChanged.store(true, std::memory_order_relaxed);
            } else if (entry->state.compare_exchange_strong(state, RunningPatch::kFinished)) {
                state = RunningPatch::kFinished;
            }
        }
        if (state != RunningPatch::kFinished) {
            previous = entry;
            entry = next;
            continue;
        }
        // Take the entry off. Only this side removes entries; the UI thread
        // only pushes new ones at the head.
        if (previous) {
            previous->next.store(next, std::memory_order_release);
        } else {
            RunningPatch* expected = entry;
            // Say A is the head when B is pushed: the exchange fails, expected becomes B, and B's
            // next is redirected past A.
            if (!m_running.compare_exchange_strong(expected, next, std::memory_order_acq_rel)) {
                // Entries were pushed in front meanwhile: unlink from its new predecessor.
                RunningPatch* p = expected;
                while (p && p->next.load(std::memory_order_acquire) != entry)
                    p = p->next.load(std::memory_order_acquire);
                if (p)
                    p->next.store(next, std::memory_order_release);
            }
        }
        // Read before pushFinished, after which idle may free the patch. Solo is recomputed once
        // the entry is off the list, so it no longer counts.
        const bool wasSoloed = entry->patch->getParameter(T8Patch::kSolo) >= 0.5f;
        releasePatchVoices(entry->patch->voiceState());
        pushFinished(entry);
        if (wasSoloed)
            setData(nox::fourcc("T8so"), nullptr, 0);
        entry = next;
    }
}

// Turns 0..1 into 20 to 90 percent of real time, in counter ticks per frame; the hard budget lies
// 10 points higher. At 1.0, with a 1 GHz counter and 48000 Hz, the soft budget is 1e9 * 0.9 /
// 48000 = 18750 ticks and the hard one 20833.
void T8Instance::setCpuBudget(float maxCpu)
{
    m_maxCpu = maxCpu;
    const double percent = 20.0 + (90.0 - 20.0) * maxCpu;
    const double frequency = static_cast<double>(platform::performanceFrequency());
    const double rate = m_streamInfo ? m_streamInfo->sampleRate : 0.0;
    if (rate > 0.0 && std::isfinite(rate)) {
        m_softBudget = static_cast<std::int64_t>(frequency * percent * 0.01 / rate);
        m_hardBudget = static_cast<std::int64_t>((percent + 10.0) * frequency * 0.01 / rate);
    } else {
        // No rate yet: nothing to measure against, so never limit.
        m_softBudget = INT64_MAX / (1 << 20);
        m_hardBudget = m_softBudget;
    }
    // Old timings belong to another budget. A largest block of 0 also switches the check in
    // process off until a block has run.
    m_lastBlockTicks = 0;
    m_largestBlock = 0;
}

// Sizes the buses and passes the stream on to the running patches. A rate that is zero, negative
// or not finite is refused before anything changes. The bus memory is replaced without taking the
// hold, so process must not run meanwhile.
bool T8Instance::prepare(vxStreamInfo* info)
{
    if (info && !(info->sampleRate > 0.0f && std::isfinite(info->sampleRate))) {
        debugPrint(0, "instance: sample rate %g refused", double(info->sampleRate));
        return false;
    }
    vxDSP::prepare(info);
    if (m_streamInfo) {
        const int block = std::max(m_streamInfo->maxBlockSize, 1);
        m_streamManager->configure(block, m_streamInfo->outputChannels >= 2 ? std::min(m_streamInfo->outputChannels, 8) : 2,
                                   m_streamInfo->outputChannels);
        if (block != m_busBufferSize) {
            // One allocation holds eight channels back to back, whatever the output count: with
            // 512 frames, channel 3 starts at float 1536.
            m_busMemory.reset(new float[static_cast<size_t>(block) * 8]());
            for (int c = 0; c < 8; ++c)
                m_busBuffers[c] = m_busMemory.get() + static_cast<size_t>(block) * c;
            m_busBufferSize = block;
        } else if (m_busMemory) {
            std::fill(m_busMemory.get(), m_busMemory.get() + static_cast<size_t>(block) * 8, 0.0f);
        }
    }
    for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire))
        e->patch->prepare(info);
    setCpuBudget(m_maxCpu);
    m_idleCount.store(0);
    return true;
}

void T8Instance::onChildParameterChanged(vxDSP* child, int index, float value)
{
    if (child && index >= 0)
        child->setParameter(index, value);
}

void T8Instance::transportChanged(int kind, float value)
{
    for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire))
        e->patch->transportChanged(kind, value);
}

// The patches work in place on the same buffers, one after the other, the most recently started
// first.
void T8Instance::processPatches(float** buffers, int frames, unsigned* flags, int offset)
{
    for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire))
        e->patch->process(buffers, buffers, frames, flags, offset);
}

// Takes the engine for this thread, or deepens a hold it already has. A nested hold keeps the
// outermost owner, so audio work inside a load still counts as the load. It does not wait; false
// means another thread has the engine.
bool T8Instance::tryHold(int owner)
{
    if (holdsEngine()) {
        ++m_holdDepth;
        return true;
    }
    int expected = kListFree;
    if (!m_listOwner.compare_exchange_strong(expected, owner, std::memory_order_acquire))
        return false;
    m_holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m_holdDepth = 1;
    return true;
}

void T8Instance::releaseHold()
{
    // A thread without the hold leaves here before the depth is touched; an inner release just
    // lowers it.
    if (!holdsEngine() || --m_holdDepth > 0)
        return;
    // The holder is cleared before the engine is freed; the other way round, this could wipe out
    // the next holder's id.
    m_holder.store(std::thread::id(), std::memory_order_relaxed);
    m_listOwner.store(kListFree, std::memory_order_release);
}

// Yields until the engine is free. Each call needs its endExclusive on the same thread, because
// releaseHold ignores other threads.
void T8Instance::beginExclusive()
{
    while (!tryHold(kListLoad))
        std::this_thread::yield();
}

void T8Instance::endExclusive() { releaseHold(); }

bool T8Instance::exclusiveHere() const
{
    return holdsEngine() && m_listOwner.load(std::memory_order_relaxed) == kListLoad;
}

bool T8Instance::beginAudioHold() { return tryHold(kListAudio); }

void T8Instance::endAudioHold() { releaseHold(); }

bool T8Instance::writesApplyNow() const
{
    // The audio thread without the hold (a load has it) is outside too: its
    // writes wait in their slots like any other thread's.
    return holdsEngine() || !processingActive();
}

// Renders one host block under the hold. The list is serviced before kept MIDI is delivered and
// audio rendered, so a patch found new there learns the transport state first.
void T8Instance::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    AudioThreadScope audioThread;
    if (!tryHold(kListAudio)) {
        // A load holds the engine, or idle is finishing patches for a host
        // that had stopped processing: this one block goes out silent rather
        // than waiting.
        if (buffers && m_streamInfo && frames > 0 && offset >= 0) {
            for (int c = 0; c < std::min(m_streamInfo->outputChannels, 8); ++c) {
                if (buffers[c])
                    std::memset(buffers[c] + offset, 0, sizeof(float) * static_cast<size_t>(frames));
            }
        }
        return;
    }

    // The budgets are per frame, so they are scaled by the largest block seen. With 18750 soft
    // ticks and 512 frames the limit is 9.6 million ticks, which at 1 GHz is 9.6 ms of a 10.67 ms
    // block. The second argument is true while the last block was still within the hard budget.
    if (m_largestBlock > 0 && m_softBudget * m_largestBlock < m_lastBlockTicks && m_voiceManager->activeCount() > 0)
        m_voiceManager->enforceVoiceLimit(true, m_largestBlock * m_hardBudget >= m_lastBlockTicks);
    else
        m_voiceManager->enforceVoiceLimit(false, false);

    const std::int64_t start = platform::performanceCounter();
    if (m_listChanged.load(std::memory_order_acquire))
        servicePatchList();
    if (!m_keptMidi.empty())
        m_keptMidi.deliver([this](const unsigned char* event, int bus, bool live) { passEventToPatches(event, bus, live); });

    // The context is the host's input, with the stream's channel count.
    const int inputChannels = m_streamInfo ? m_streamInfo->inputChannels : 0;
    // Before the first prepare there are no bus buffers, so the count is 0 and no patch renders.
    const int renderable =
        (m_busBufferSize > 0) ? m_streamManager->beginBlock(context, buffers, frames, offset, inputChannels) : 0;
    if (renderable > 0) {
        processPatches(m_busBuffers, renderable, flags, offset);
        afterPatches(renderable, offset);
        m_streamManager->foldSurround(renderable, offset);
    }
    m_lastBlockTicks = platform::performanceCounter() - start;
    m_idleCount.store(0, std::memory_order_relaxed);
    m_largestBlock = std::max(m_largestBlock, frames);
    releaseHold();
}

// Handles two kinds of universal message, sent to device id 0x7F, and gives other SysEx to the
// running patches unchanged. A device control number it does not know is swallowed, yet still
// answers true.
bool T8Instance::receiveSysEx(const unsigned char* data, int length, int bus, bool live)
{
    if (!data || length < 1 || data[0] != 0xF0)
        return false;
    // Universal non-real-time: General MIDI mode.
    if (length >= 5 && data[1] == 0x7E && data[2] == 0x7F && data[3] == 0x09) {
        // In the MIDI standard 1 is GM on, 2 is GM off and 3 is GM2 on; they become modes 1, 0 and
        // 2.
        const int mode = data[4] == 2 ? 0 : (data[4] == 3 ? 2 : 1);
        onGeneralMidiMode(mode, bus, live);
        return true;
    }
    // Universal real-time: device control (master volume, fine and coarse tune).
    if (length >= 7 && data[1] == 0x7F && data[2] == 0x7F && data[3] == 0x04 && data[4] <= 127 && data[5] <= 127 &&
        data[6] <= 127) {
        const int value14 = data[6] * 128 + data[5];
        switch (data[4]) {
        case 1: {
            // 16383 * 16385 is 2^28 - 1, so the highest value lands on 1.0 once rounded to float;
            // dividing by 16384 would stop short of it.
            const float v = static_cast<float>(value14 * 16385.0 / 268435456.0);
            m_masterVolume.store(v);
            applyMasterToPatches(T8Patch::kMasterVolume, v);
            break;
        }
        case 3: {
            // Dividing by 16384 puts the centre value 8192 at exactly 0.5, the middle of the range
            // from -100 to +100 cents.
            const float v = static_cast<float>(value14 / 16384.0);
            m_masterFineTune.store(v);
            applyMasterToPatches(T8Patch::kMasterFineTune, v);
            break;
        }
        case 4: {
            // The high byte counts semitones around 64: 40 gives 0, 64 gives 0.5 and 88 gives 1.
            // Anything further out is clamped, and the low byte is not used.
            const float v = std::clamp((data[6] - 40) / 48.0f, 0.0f, 1.0f);
            m_masterTranspose.store(v);
            applyMasterToPatches(T8Patch::kMasterTranspose, v);
            break;
        }
        default:
            break;
        }
        return true;
    }
    for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire))
        e->patch->receiveEvent(data, bus, live);
    return true;
}

// Bank selects and program changes are kept as channel state and do not reach the patches; idle
// reports the program changes. Status bytes above 0xF0 are refused, and the rest is passed on
// under the hold.
bool T8Instance::receiveEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    const unsigned char status = event[0];
    if ((status & 0xF0) == 0xB0 && (event[1] == 0 || event[1] == 32)) {
        MidiChannelState& channel = m_channels[status & 0x0F];
        // Controller 0 sets the bits above the lower seven and 32 the lower seven, each leaving
        // the other part alone: 1 and then 5 give 1 * 128 + 5 = 133.
        if (event[1] == 0)
            channel.bank = event[2] * 128 + (channel.bank % 128);
        else
            channel.bank = (channel.bank & ~0x7F) + event[2];
        return true;
    }
    if ((status & 0xF0) == 0xC0) {
        MidiChannelState& channel = m_channels[status & 0x0F];
        // The bank is stored before the program is released, so idle, which acquires the program
        // first, does not pair it with an older bank. A second change before idle replaces the
        // first.
        channel.bankAtProgramChange.store(channel.bank, std::memory_order_relaxed);
        channel.pendingProgram.store(event[1], std::memory_order_release);
        m_programChanges.fetch_add(1, std::memory_order_release);
        return true;
    }
    if (status > 0xF0)
        return false;
    // Host MIDI arrives between the host's slices, outside process: it takes
    // the engine as process does, so a whole-state load never meets a note
    // half way. On the audio thread a message that meets a load is kept for
    // the next block (the one it belongs to is silent anyway); any other
    // thread waits for the engine, as a load does.
    if (holdsEngine()) {
        passEventToPatches(event, bus, live);
    } else if (onAudioThread()) {
        if (!tryHold(kListAudio))
            return m_keptMidi.keep(event, bus, live);
        passEventToPatches(event, bus, live);
        releaseHold();
    } else {
        beginExclusive();
        passEventToPatches(event, bus, live);
        endExclusive();
    }
    return true;
}

// The callers hold the engine, so servicePatchList cannot take entries off during the walk.
void T8Instance::passEventToPatches(const unsigned char* event, int bus, bool live)
{
    for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire))
        e->patch->receiveEvent(event, bus, live);
}

bool T8Instance::handleEvent(const unsigned char* event, int, bool)
{
    return receiveEvent(event, 0, true);
}

void T8Instance::idle()
{
    // The count is read before the channels, so a program change that arrives during the loop
    // raises it again and is seen by the next idle at the latest.
    const int changes = m_programChanges.load(std::memory_order_acquire);
    if (changes != m_reportedProgramChanges) {
        m_reportedProgramChanges = changes;
        for (int c = 0; c < 16; ++c) {
            MidiChannelState& channel = m_channels[c];
            const int program = channel.pendingProgram.exchange(-1, std::memory_order_acquire);
            if (program < 0)
                continue;
            const int bank = channel.bankAtProgramChange.load(std::memory_order_relaxed);
            const bool unchanged = program == channel.reportedProgram && bank == channel.reportedBank;
            onProgramChange(c, bank, program, unchanged);
            channel.reportedBank = bank;
            channel.reportedProgram = program;
        }
    }

    // One entry per call spreads the cost of freeing patches; the destructor empties what is left.
    if (RunningPatch* finished = popFinished())
        releaseEntry(finished);

    // process sets the count to 0, so this takes 51 idle calls in a row without a block. When the
    // hold cannot be had, the count stays high and the next idle tries again.
    if (m_idleCount.fetch_add(1, std::memory_order_relaxed) + 1 > kIdleCallsBeforeSelfService) {
        if (tryHold(kListIdle)) {
            // Standing in for the audio thread while the host calls no process.
            AudioThreadScope audioThread;
            m_idleCount.store(0, std::memory_order_relaxed);
            // Without this pass, patches started or stopped while the host calls no process would
            // keep waiting on the list.
            if (m_listChanged.load(std::memory_order_acquire))
                servicePatchList();
            unsigned noFlags = 0;
            for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire))
                e->patch->process(nullptr, nullptr, 0, &noFlags, 0);
            releaseHold();
        }
    }

    for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire))
        e->patch->idle();
    m_contentStore->collectUnused();
    if (auto* chain = getObserverChain())
        chain->idle();
}

// Two walks, because each patch is told the result over all of them. It is also kept in m_anySolo
// for createPatch.
void T8Instance::recomputeSolo()
{
    bool any = false;
    for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire)) {
        if (e->patch->getParameter(T8Patch::kSolo) >= 0.5f)
            any = true;
    }
    m_anySolo.store(any);
    for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire))
        e->patch->setParameter(T8Patch::kSoloActive, any ? 1.0f : 0.0f);
}

// Offers the message to each patch in a slot and to the one being built, even after one has taken
// it. A replaced patch that is still ringing out is in no slot and gets nothing.
bool T8Instance::passToPatches(int id, const void* data, int length)
{
    bool taken = false;
    int last = m_slotCount - 1;
    while (last >= 0 && !m_slots[last])
        --last;
    for (int i = 0; i <= last; ++i) {
        if (m_slots[i] && m_slots[i]->setData(id, data, length))
            taken = true;
    }
    if (m_patchInBuild && m_patchInBuild->setData(id, data, length))
        taken = true;
    return taken;
}

bool T8Instance::setData(int id, const void* data, int length)
{
    if (id >= kViewGroupName1 && id < kViewGroupName1 + 8) {
        const int slot = id - kViewGroupName1;
        assignBytes(m_viewGroupNames[slot], data, length);
        m_viewGroupLengths[slot] = m_viewGroupNames[slot] ? length : 0;
        return true;
    }
    if (id == nox::fourcc("T8in"))
        return readSettings(data, length);
    if (id == nox::fourcc("T8so")) {
        recomputeSolo();
        return true;
    }
    if (id == nox::fourcc("T8sr")) {
        if (!data || length < static_cast<int>(2 * sizeof(const char*)))
            return false;
        // The data holds two string pointers, not the text itself, so it has meaning just inside
        // this process.
        const char* const* paths = static_cast<const char* const*>(data);
        const bool renamed = m_contentStore->renameContent(paths[0], paths[1]);
        // Called on its own line, so that the patches hear of the rename even when the store has
        // already answered true.
        const bool taken = passToPatches(id, data, length);
        return renamed || taken;
    }
    if (id == nox::fourcc("T8sd"))
        return passToPatches(id, data, length);
    // A master groove part's new groove reaches every part of every running
    // patch (and of the one being built). Entries taken off the running list
    // stay allocated until this thread's idle frees them.
    if (id == nox::fourcc("nwgr")) {
        bool taken = false;
        // setData stands left of the ||, so each patch is called; the other way round the first
        // taker would end it.
        for (RunningPatch* e = m_running.load(std::memory_order_acquire); e; e = e->next.load(std::memory_order_acquire))
            taken = e->patch->setData(id, data, length) || taken;
        if (m_patchInBuild)
            taken = m_patchInBuild->setData(id, data, length) || taken;
        return taken;
    }
    if (id == nox::fourcc("auxM")) {
        if (!data || length != 1)
            return false;
        m_streamManager->setAuxToMain(*static_cast<const unsigned char*>(data) != 0);
        return true;
    }
    if (id == nox::fourcc("auxo")) {
        if (!data || length < 8)
            return false;
        std::int32_t values[2];
        // Copied rather than cast, as the bytes need not be aligned for 32-bit integers.
        std::memcpy(values, data, sizeof values);
        m_streamManager->setAuxOutput(values[0], values[1] != 0);
        return true;
    }
    return false;
}

// Links the tail of each slot's list to what has been joined so far, so later slots come first:
// A1, A2 from slot 0 and B1 from slot 1 give B1, A1, A2. The nodes are relinked, not copied.
const void* T8Instance::joinContentLists(int id, int* length)
{
    ContentPathNode* joined = nullptr;
    for (int i = 0; i < m_slotCount; ++i) {
        if (!m_slots[i])
            continue;
        int partLength = 0;
        auto* list = static_cast<ContentPathNode*>(const_cast<void*>(m_slots[i]->getData(id, &partLength)));
        if (!list)
            continue;
        ContentPathNode* last = list;
        while (last->next)
            last = last->next;
        last->next = joined;
        joined = list;
    }
    // The length is a marker, 8 for a list and 0 for none, not a node count.
    if (length)
        *length = joined ? 8 : 0;
    return joined;
}

// Returned texts stay owned by the instance: a view group name lasts until it is set again, the
// settings text until the next T8in request.
const void* T8Instance::getData(int id, int* length)
{
    if (id >= kViewGroupName1 && id < kViewGroupName1 + 8) {
        const int slot = id - kViewGroupName1;
        if (length)
            *length = m_viewGroupLengths[slot];
        return m_viewGroupNames[slot].get();
    }
    if (id == nox::fourcc("T8in"))
        return writeSettings(length);
    if (id == nox::fourcc("T8ls") || id == nox::fourcc("T8ms"))
        return joinContentLists(id, length);
    if (length)
        *length = 0;
    return nullptr;
}

// Writes the text that readSettings takes back. The five values listed and the view group names
// are saved; bypass, knob controllers, keyswitches and octave display are not, although
// readSettings accepts them.
const char* T8Instance::writeSettings(int* length)
{
    XmlNode root;
    XmlNode::init(&root, "T8Instance", nullptr, false);
    const struct
    {
        const char* key;
        float value;
    } values[] = {
        {"MasterVolume", getInstanceParameter(kMasterVolume)},
        {"MasterFineTune", getInstanceParameter(kMasterFineTune)},
        {"MasterTranspose", getInstanceParameter(kMasterTranspose)},
        // The user's limit, not one the processor budget lowered for a while.
        {"MaxPolyphony", indexToNormalised(g_polyphonyType, m_voiceManager->polyphonyLimit())},
        {"MaxCPUUsage", getInstanceParameter(kMaxCPUUsage)},
    };
    for (const auto& v : values)
        XmlNode::add(&root, 2, v.key, "%.4f", static_cast<double>(v.value));
    for (int i = 0; i < 8; ++i) {
        if (!m_viewGroupNames[i])
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "ViewGroupName%d", i + 1);
        // Stored with its terminator; a text cut short still ends.
        std::string text(m_viewGroupNames[i].get(), strnlen(m_viewGroupNames[i].get(), static_cast<size_t>(m_viewGroupLengths[i])));
        XmlNode::add(&root, 2, name, "%s", text.c_str());
    }
    int written = 0;
    char* text = writeXml(&root, &written, nullptr);
    // Drops the previous text first, so a pointer handed out earlier ends here even when writing
    // fails.
    m_settingsText.reset();
    if (!text) {
        if (length)
            *length = 0;
        return nullptr;
    }
    m_settingsText.reset(new char[static_cast<size_t>(written) + 1]);
    std::memcpy(m_settingsText.get(), text, static_cast<size_t>(written) + 1);
    std::free(text);
    if (length)
        *length = written;
    return m_settingsText.get();
}

// Applies what the text contains and leaves other settings as they are. Empty or unparsable data
// changes nothing and still answers true.
bool T8Instance::readSettings(const void* data, int length)
{
    if (!data || length <= 0)
        return true;
    XmlNode* root = parseXml(static_cast<const char*>(data), length);
    if (!root)
        return true;
    if (root->name && strcasecmp(root->name, "T8Instance") == 0) {
        for (XmlNode* child = root->firstChild; child; child = child->nextSibling) {
            if (!child->name)
                continue;
            for (int index = 0; index < kInstanceParameterCount; ++index) {
                const vxParameterInfo& record = instanceTable()[index];
                if (strcasecmp(child->name, record.key) != 0)
                    continue;
                if (index < kNumericParameterCount) {
                    // An element without text gives the default. The finite test below is needed
                    // because clamp would let a NaN through.
                    float value = record.defaultValue;
                    if (child->data)
                        parseXmlFloat(child->data, &value);
                    if (std::isfinite(value))
                        setInstanceParameter(index, std::clamp(value, 0.0f, 1.0f));
                } else {
                    const char* text = child->data ? child->data : "";
                    // The table index serves as the setData id, and the length includes the
                    // terminator. An empty element has length 1, which assignBytes turns into no
                    // name.
                    setData(index, text, static_cast<int>(std::strlen(text)) + 1);
                }
                break;
            }
        }
    }
    delete root;
    return true;
}

} // namespace Nox::T8
