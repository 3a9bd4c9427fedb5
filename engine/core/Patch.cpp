/*
 * Runs a flat list of parts as one audio node and lets it be edited while audio plays. An edit
 * builds a whole new list, which installList publishes and swapInPartList adopts at the start of a
 * block; the replaced list is retired and freed later by freeRetired. Parameter writes from other
 * threads wait in slots until applyPendingParameters runs in the next block. process then walks
 * the top-level items through processPartEntry, which fades parts in and out. Parts that have gone
 * silent are reset through a handshake on their fade state between idle and the audio thread.
 */
#include "engine/core/Patch.h"

#include "engine/content/ContentItem.h"
#include "engine/core/Instance.h"
#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/MidiPart.h"
#include "engine/core/Observer.h"
#include "engine/core/RelaxedValue.h"
#include "engine/core/StreamManager.h"
#include "engine/core/ThreadRole.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Nox::T8 {

const vxParameterInfo* patchParameterTable();

static_assert(sizeof(HeldNotes) == 144, "the held-notes record is handed out whole");

namespace {

using nox::kMuteCode;
using nox::kSoloCode;
// Fade levels per second: a full fade lasts 1/32 s, or 1500 frames at 48000 Hz, unless prepare
// shortens it to fit a block.
constexpr float kFadeRate = 32.0f;
// Fades end at these thresholds instead of exactly 1 and 0, so rounding in the summed steps can't
// keep a fade from finishing.
constexpr float kSilentLevel = 0.999f;
constexpr float kAudibleLevel = 0.001f;
constexpr float kPeakFloor = 1e-6f;
constexpr float kMeterScale = 0.14f;

std::atomic<T8Patch::ContentCollector> g_contentCollector{nullptr};

// The copy comes from malloc because freePartEntry and setPartName release names with std::free.
// Null text and a failed allocation both give null.
char* copyText(const char* text)
{
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy)
        std::memcpy(copy, text, n + 1);
    return copy;
}

// Peak accumulator of each output channel: left, right, left, right, centre,
// centre, left, right.
constexpr int kMeterOfChannel[8] = {0, 1, 0, 1, 2, 2, 0, 1};

float meterValue(float peak)
{
    // The floor keeps zero away from the logarithm. A peak of 1 gives 1, and a peak of 0.1 gives 1
    // + 0.14 * -2.303, about 0.68.
    return peak < kPeakFloor ? 0.0f : 1.0f + kMeterScale * std::log(peak);
}

// Frees a list with the unadopted lists that hang on it.
void freeWithDisplaced(PartList* list)
{
    while (list) {
        // Read before the delete, since the link lives in the list being freed.
        PartList* next = list->displaced;
        delete list;
        list = next;
    }
}

} // namespace

void T8Patch::setContentCollector(ContentCollector collector)
{
    // One collector serves all patches; idle loads it and skips the call while it is null.
    g_contentCollector.store(collector, std::memory_order_release);
}

T8Patch::T8Patch(vxDSP_Parent* instance, vxStreamInfo* streamInfo, T8ContentStore* contentStore,
                 T8VoiceManager* voiceManager, T8StreamManager* streamManager)
    : vxDSP(instance, streamInfo)
    , m_contentStore(contentStore)
    , m_voiceManager(voiceManager)
    , m_streamManager(streamManager)
{
    debugPrint(1, "patch %p", static_cast<void*>(this));
    // Stays null when the parent is not a T8Instance. writesApplyNow then answers true, so writes
    // go straight to the modules and nothing calls through this pointer to hold the engine.
    m_instance = dynamic_cast<T8Instance*>(instance);
    m_voiceState.manager = voiceManager;
    // Each patch works on its own copy of the table, so the records it
    // rewrites when asked for them never change what another patch reads.
    std::copy(patchParameterTable(), patchParameterTable() + kParameterCount, m_table);
    setParameterTable(m_table, kPublicParameterCount, kParameterCount);
    for (int i = 0; i < kParameterCount; ++i)
        m_stored[i] = m_table[i].defaultValue;

    // The patch describes itself with an entry like those of its parts, so setEntryParameter,
    // slotOf and the pending-write pass work on its own parameters too. applyEntryParameter
    // recognises this entry by its address.
    m_ownEntry.object = this;
    m_ownEntry.typeName = "T8Patch";
    m_ownEntry.fadeState = 0;
    m_ownEntry.parameterCount = kPublicParameterCount;
    // Two more than the public parameters, for the mute and solo slots that slotOf finds right
    // after them.
    m_ownEntry.parameterSlots = new ParameterSlot[kPublicParameterCount + 2];
    for (int i = 0; i < kPublicParameterCount; ++i)
        m_ownEntry.parameterSlots[i].set(m_table[i].defaultValue);

    m_state.currentKeyswitch = -1;
    for (float& k : m_state.knobValues)
        k = 0.5f;
    m_output.usedFlag = nullptr;
    addDefaultAssignments();
    m_keyswitchStart = 36;
    m_registeredParameter = 0x3FFF;
    // Derived settings from the defaults; prepare applies them all again.
    m_preparing = true;
    for (int i = 0; i < kParameterCount; ++i)
        applyParameter(i, m_stored[i]);
    m_preparing = false;
    m_keyswitchStart = 36;
}

T8Patch::~T8Patch()
{
    debugPrint(1, "~patch %p", static_cast<void*>(this));
    // The entry points back at this patch without owning it, and m_newest is cleared so that
    // lookups find no list while the lists go. Edits keep the owns flags such that one list owns a
    // given entry, so current, pending and retired lists can be freed one after another although
    // they share entries.
    m_ownEntry.object = nullptr;
    m_entryCount = 0;
    m_newest.store(nullptr, std::memory_order_release);
    freeWithDisplaced(m_current.exchange(nullptr));
    freeWithDisplaced(m_pending.exchange(nullptr));
    // Needs every OutsideRead to have ended: with a reader still counted in, freeRetired puts the
    // chain back instead of freeing it.
    freeRetired();
    for (auto& source : m_sources)
        delete source.exchange(nullptr);
    freeRetiredChains(true);
    {
        QMutexLocker lock(&m_mutex);
        delete[] m_ownEntry.parameterSlots;
        m_ownEntry.parameterSlots = nullptr;
    }
    std::free(m_lastXml);
}

// ---------------------------------------------------------------------------
// Debug text

bool T8Patch::debugEnabled(int level) const
{
    // Level 0 passes whatever the masks are. Another level needs a bit in common with the global
    // mask or with this patch's own.
    return level == 0 || (level & (Nox::T8::debugMask() | m_debugMask)) != 0;
}

void T8Patch::debug(int level, const char* format, ...) const
{
    if (!format || !debugEnabled(level))
        return;
    char message[kDebugMessageSize];
    va_list args;
    va_start(args, format);
    // Text longer than the buffer is cut and still terminated.
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    debugOutput(message);
}

// ---------------------------------------------------------------------------
// Part lists

PartList* T8Patch::readerList() const
{
    // Not pending-else-current: between the audio thread's taking of the
    // pending list and its storing it as current, that would find neither.
    return m_newest.load(std::memory_order_seq_cst);
}

// Counts the caller in as a reader so that freeRetired keeps retired lists while it looks things
// up. The audio thread isn't counted: lists are retired in swapInPartList, on that thread itself,
// so none it is reading can reach the retired chain during a lookup.
T8Patch::OutsideRead::OutsideRead(const T8Patch& patch) : m_patch(onAudioThread() ? nullptr : &patch)
{
    if (m_patch)
        m_patch->m_outsideReaders.fetch_add(1, std::memory_order_seq_cst);
}

T8Patch::OutsideRead::~OutsideRead()
{
    if (m_patch)
        m_patch->m_outsideReaders.fetch_sub(1, std::memory_order_release);
}

int T8Patch::nextPlace()
{
    // Places are 16 bits wide in the list item, so the number after 65535 is 1. Zero is skipped
    // because it stands for no place.
    m_lastPlace = m_lastPlace >= 0xFFFF ? 1 : m_lastPlace + 1;
    return m_lastPlace;
}

int T8Patch::indexOfPlace(const PartList* list, int place) const
{
    if (!list || place <= 0)
        return -1;
    for (int i = 0; i < list->count; ++i) {
        if (list->items[i].place == place)
            return list->items[i].entry && list->items[i].entry->object ? i : -1;
    }
    return -1;
}

PartEntry* T8Patch::entryAt(int index) const
{
    PartList* list = readerList();
    // Both bounds are needed because edits change m_entryCount before installList publishes the
    // new list. While a part is added to 3, the count is already 4 and the list's own bound
    // rejects index 3; while one of 3 is removed, the count is already 2 and rejects index 2 of
    // the old list.
    if (!list || index < 0 || index >= list->count || index >= m_entryCount)
        return nullptr;
    return list->items[index].entry;
}

void T8Patch::pushRetired(PartList* first)
{
    // The argument may be a chain of several lists, as when freeRetired puts back what it took, so
    // the old head is linked behind its last list. It must not be null.
    PartList* last = first;
    while (last->nextRetired)
        last = last->nextRetired;
    // The building thread only ever takes the whole chain, so a plain
    // compare-and-swap push is safe from any thread.
    PartList* head = m_retired.load(std::memory_order_acquire);
    // A failed exchange reloads head, so the link is written again on each try.
    do
        last->nextRetired = head;
    while (!m_retired.compare_exchange_weak(head, first, std::memory_order_acq_rel, std::memory_order_acquire));
}

void T8Patch::freeRetired()
{
    PartList* list = m_retired.exchange(nullptr, std::memory_order_seq_cst);
    if (!list)
        return;
    // A reader counted in may hold any of them; one that counts in later
    // finds only the newest list, which is never retired.
    if (m_outsideReaders.load(std::memory_order_seq_cst) != 0) {
        pushRetired(list);
        return;
    }
    while (list) {
        PartList* next = list->nextRetired;
        freeWithDisplaced(list);
        list = next;
    }
}

// Publishes a finished list. The caller must have set the owns flags of the old and the new list
// before, because the old one may be retired and freed at any time after this.
void T8Patch::installList(PartList* list)
{
    freeRetired();
    m_newest.store(list, std::memory_order_seq_cst);
    // After lookups find the list, before the audio thread may take it: a
    // resolution made from an older list is stale by the time it is used on
    // this one, and one that counts this change found this list.
    m_listChanges.fetch_add(1, std::memory_order_acq_rel);
    // A list the audio thread has not taken yet may still be read by it
    // (lookups in this block) and owns parts its current list still plays:
    // it hangs on the new one until the audio thread retires its current list.
    PartList* unadopted = m_pending.load(std::memory_order_acquire);
    // If the audio thread takes the pending list meanwhile, the exchange fails and reloads
    // unadopted as null, so the retry hangs nothing on the new list. The taken list is then
    // retired in the ordinary way when this one replaces it.
    do
        list->displaced = unadopted;
    while (!m_pending.compare_exchange_weak(unadopted, list, std::memory_order_acq_rel, std::memory_order_acquire));
}

// Adopts the newest pending list and returns true if there was one. If three lists were published
// since the last block, just the third is played; the other two hang on it through displaced and
// are retired here.
bool T8Patch::swapInPartList()
{
    // Most blocks bring no new list: a load spares them the locked exchange.
    if (!m_pending.load(std::memory_order_relaxed))
        return false;
    PartList* taken = m_pending.exchange(nullptr, std::memory_order_acq_rel);
    if (!taken)
        return false;
    PartList* old = m_current.exchange(taken, std::memory_order_acq_rel);
    if (old) {
        // Its parts' voices go back to the pool here, on the audio thread,
        // before any other thread frees the parts.
        releaseRetiredVoices(old);
        pushRetired(old);
    }
    // The lists published before this one and never taken go with the list
    // this thread played until now: no block reads them any more.
    if (PartList* displaced = taken->displaced) {
        // Unhooked first, or freeing the adopted list later would free them a second time. Pushing
        // the first is enough: the rest stay linked through displaced, and freeWithDisplaced
        // follows that link.
        taken->displaced = nullptr;
        pushRetired(displaced);
    }
    for (int n = 0; n < taken->count && taken->items[n].entry; ++n) {
        // A part idle resets is bound again when it comes back.
        vxDSP* module = taken->items[n].entry->object;
        if (module && !partHandedOver(*taken->items[n].entry))
            module->setData(nox::fourcc("T8pc"), &taken->items[n], sizeof(PartListItem));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Part operations

int T8Patch::getPartCount() { return m_entryCount; }

const char* T8Patch::getPartType(int index)
{
    PartEntry* e = entryAt(index);
    return e ? e->typeName : nullptr;
}

const char* T8Patch::getPartName(int index)
{
    PartEntry* e = entryAt(index);
    return e ? e->name : nullptr;
}

void T8Patch::setPartName(int index, const char* text)
{
    PartEntry* e = entryAt(index);
    if (!text || !e)
        return;
    // The new text is in place before the old one is freed, so the entry doesn't point at freed
    // memory in between. Null text leaves the name as it was.
    char* old = e->name;
    e->name = copyText(text);
    std::free(old);
    if (auto* chain = getObserverChain())
        chain->notify(this, 131, index, 0.0f, nullptr, 0);
}

int T8Patch::getPartChildCount(int index)
{
    // Reads the item itself and not just the entry, since the nested count belongs to the list.
    PartList* list = readerList();
    if (!list || index < 0 || index >= list->count)
        return 0;
    return list->items[index].nested;
}

void T8Patch::setPartChildCount(int index, int count)
{
    PartList* list = readerList();
    if (!list || index < 0 || index >= list->count || count < 0)
        return;
    // Changes the published list in place, without building a new one. The group has to end inside
    // the list: with 5 parts, index 2 may take a count of up to 2, and a 3 is ignored.
    if (index + count < m_entryCount)
        list->items[index].nested = count;
}

vxDSP* T8Patch::getPart(int index)
{
    PartEntry* e = entryAt(index);
    return e ? e->object : nullptr;
}

int T8Patch::findPart(vxDSP* node)
{
    PartList* list = readerList();
    if (!list || !node)
        return -1;
    // Writes to one part come in runs (a host's automation, a load): try
    // where the last one was found first.
    const int hint = m_lastFoundPart.load(std::memory_order_relaxed);
    // The remembered index is checked against the list before use, so one left from an older list
    // costs a scan and can't give a wrong part. That is why relaxed order is enough for it.
    if (hint >= 0 && hint < list->count && hint < m_entryCount && list->items[hint].entry &&
        list->items[hint].entry->object == node)
        return hint;
    for (int i = 0; i < list->count && i < m_entryCount; ++i) {
        if (list->items[i].entry && list->items[i].entry->object == node) {
            m_lastFoundPart.store(i, std::memory_order_relaxed);
            return i;
        }
    }
    return -1;
}

// Returns the value as set, without the offsets of assignments, which applyEntryParameter adds
// just for the module. Parameters without a slot are asked of the module directly.
float T8Patch::getPartParameter(int partIndex, int parameterIndex)
{
    PartEntry* e = entryAt(partIndex);
    if (!e || !e->object)
        return 0.0f;
    if (e->parameterSlots) {
        if (parameterIndex >= 0 && parameterIndex < e->parameterCount)
            return e->parameterSlots[parameterIndex].get();
        if (parameterIndex == kMuteCode)
            return e->parameterSlots[e->parameterCount].get();
        if (parameterIndex == kSoloCode)
            return e->parameterSlots[e->parameterCount + 1].get();
    }
    return e->object->getParameter(parameterIndex);
}

// The slot array holds the public parameters, then mute, then solo: with 10 parameters, mute is
// slot 10 and solo is slot 11. Null means the parameter has no slot, and its writes take the held
// path in applyEntryParameter.
ParameterSlot* T8Patch::slotOf(PartEntry* entry, std::int32_t dest) const
{
    if (!entry || !entry->parameterSlots)
        return nullptr;
    if (dest == kMuteCode)
        return &entry->parameterSlots[entry->parameterCount];
    if (dest == kSoloCode)
        return &entry->parameterSlots[entry->parameterCount + 1];
    if (dest >= 0 && dest < entry->parameterCount)
        return &entry->parameterSlots[dest];
    return nullptr;
}

bool T8Patch::writesApplyNow() const
{
    return !m_instance || m_instance->writesApplyNow();
}

// Tells how a write that has no slot may reach its module: at once, under a hold on the engine, or
// not at all. The result has to be passed to endHoldForWrite, which releases just a hold that was
// taken here.
T8Patch::WriteHold T8Patch::holdForWrite()
{
    if (writesApplyNow())
        return kWriteNow;
    // The audio thread never waits: it writes under its hold on the engine,
    // so without it a load holds the engine and the write has no place to
    // land.
    if (onAudioThread())
        return kWriteNowhere;
    m_instance->beginExclusive();
    return kWriteHeld;
}

void T8Patch::endHoldForWrite(WriteHold hold)
{
    if (hold == kWriteHeld)
        m_instance->endExclusive();
}

// Entry point for parameter writes from whatever thread. It repairs the value first, then either
// parks it in the slot or applies it, depending on writesApplyNow.
void T8Patch::setEntryParameter(PartEntry* entry, int index, float value)
{
    if (!entry || !entry->object)
        return;
    // Only a NaN needs the record (mute and solo have none; both default to 0).
    const vxParameterInfo* record = nullptr;
    if (std::isnan(value) && index != kMuteCode && index != kSoloCode)
        record = entry == &m_ownEntry ? (index >= 0 && index < kParameterCount ? &m_table[index] : nullptr)
                                      : entry->object->getParameterInfo(index);
    value = saneNormalised(value, record);
    ParameterSlot* slot = slotOf(entry, index);
    if (slot && !writesApplyNow()) {
        // Not the audio thread while audio runs: the value waits in its slot,
        // which every reader sees at once, and reaches the module at the
        // start of the next block (applyPendingParameters).
        slot->setStamped(value, m_writeStamp.fetch_add(1, std::memory_order_acq_rel) + 1);
        slot->pending.store(1, std::memory_order_release);
        m_pendingParameters.store(true, std::memory_order_release);
        return;
    }
    applyEntryParameter(entry, slot, index, value, nullptr);
}

// Stores the value and passes it on, with the offsets of its assignments, to the module or to the
// mute and solo bytes. replacing is set when a waiting write is being applied and points to the
// value read from the slot; it is null for a direct write.
void T8Patch::applyEntryParameter(PartEntry* entry, ParameterSlot* slot, int index, float value, const float* replacing)
{
    if (entry == &m_ownEntry) {
        applyOwnParameter(index, value, replacing);
        return;
    }
    if (!slot) {
        // A parameter past the public ones has no slot to wait in: off the
        // audio thread while audio runs, the write holds processing off for
        // as long as it takes to land.
        const WriteHold hold = holdForWrite();
        // With no way to land, the write is dropped.
        if (hold == kWriteNowhere)
            return;
        // Writes still waiting in this part's slots were made before this
        // one: they land first, so a choice that resets this parameter
        // cannot land after it.
        if (hold == kWriteHeld && applyPendingEntry(entry, m_writeStamp.load(std::memory_order_acquire)))
            m_pendingParameters.store(true, std::memory_order_release);
        entry->object->setParameter(index, value);
        endHoldForWrite(hold);
        return;
    }
    storeSlot(*slot, value, replacing);
    // The slot keeps the plain value while the module gets the sum. A value of 0.8 with an offset
    // of 0.5 leaves 0.8 in the slot and, after the clamp below, sends 1.0.
    float g = value;
    for (T8Assignment* a = __atomic_load_n(&slot->assignments, __ATOMIC_ACQUIRE); a; a = a->destinationNext())
        g += a->relativeOffset();
    if (index == kMuteCode || index == kSoloCode) {
        (index == kMuteCode ? entry->mute : entry->solo) = g >= 0.5f ? 1 : 0;
        if (auto* chain = entry->object->getObserverChain())
            chain->notify(entry->object, 1, index, g, nullptr, 0);
        return;
    }
    if (partHandedOver(*entry)) {
        // Idle is resetting the module: the value waits in its slot and
        // reaches the module once it is back.
        slot->pending.store(1, std::memory_order_release);
        m_pendingParameters.store(true, std::memory_order_release);
        return;
    }
    entry->object->setParameter(index, std::clamp(g, 0.0f, 1.0f));
}

void T8Patch::setPartParameter(int partIndex, int parameterIndex, float value)
{
    if (partIndex < 0 || partIndex >= m_entryCount)
        return;
    setEntryParameter(entryAt(partIndex), parameterIndex, value);
}

bool T8Patch::getPartParameterOf(vxDSP* part, int index, float* value)
{
    // Counted in before the lookup and held to the end of the call, so the list and its entry
    // outlive their use here.
    const OutsideRead reading(*this);
    const int at = findPart(part);
    if (at < 0 || !value)
        return false;
    *value = getPartParameter(at, index);
    return true;
}

bool T8Patch::setPartParameterOf(vxDSP* part, int index, float value)
{
    const OutsideRead reading(*this);
    const int at = findPart(part);
    if (at < 0)
        return false;
    setEntryParameter(entryAt(at), index, value);
    return true;
}

int T8Patch::placeOf(vxDSP* node)
{
    const OutsideRead reading(*this);
    PartList* list = readerList();
    const int at = findPart(node);
    // findPart loads the newest list again, which may be longer than the one loaded above, so its
    // index is checked against this list before use.
    return list && at >= 0 && at < list->count ? list->items[at].place : 0;
}

vxDSP* T8Patch::partAtPlace(int place)
{
    const OutsideRead reading(*this);
    PartList* list = readerList();
    const int at = indexOfPlace(list, place);
    return at >= 0 ? list->items[at].entry->object : nullptr;
}

bool T8Patch::setPlaceParameter(int place, int index, float value)
{
    const OutsideRead reading(*this);
    PartList* list = readerList();
    const int at = indexOfPlace(list, place);
    if (at < 0)
        return false;
    setEntryParameter(list->items[at].entry, index, value);
    return true;
}

bool T8Patch::getPlaceParameter(int place, int index, float* value)
{
    const OutsideRead reading(*this);
    PartList* list = readerList();
    const int at = indexOfPlace(list, place);
    if (at < 0 || !value)
        return false;
    PartEntry* e = list->items[at].entry;
    const ParameterSlot* slot = slotOf(e, index);
    *value = slot ? slot->get() : e->object->getParameter(index);
    return true;
}

bool T8Patch::resolvePlaceParameter(int place, int index, ResolvedParameter& target)
{
    // Reset first, so a place that isn't found leaves an empty target and not an earlier result.
    target = ResolvedParameter();
    const OutsideRead reading(*this);
    // Counted before the lookup: a list installed meanwhile makes the
    // result stale at once.
    const std::uint32_t changes = m_listChanges.load(std::memory_order_acquire);
    PartList* list = readerList();
    const int at = indexOfPlace(list, place);
    if (at < 0)
        return false;
    fillResolved(target, list->items[at].entry, index, changes);
    return true;
}

// Takes no OutsideRead of its own, so it relies on the caller to hold one or to run on a thread
// where no list can be freed during the call. The patch itself is accepted as the node and
// resolves to its own entry.
bool T8Patch::resolvePartParameter(vxDSP* node, int index, ResolvedParameter& target)
{
    target = ResolvedParameter();
    const std::uint32_t changes = m_listChanges.load(std::memory_order_acquire);
    if (node == this) {
        target.entry = &m_ownEntry;
    } else {
        const int at = findPart(node);
        target.entry = at >= 0 ? entryAt(at) : nullptr;
        if (!target.entry || !target.entry->object)
            return false;
    }
    fillResolved(target, target.entry, index, changes);
    return true;
}

void T8Patch::fillResolved(ResolvedParameter& target, PartEntry* entry, int index, std::uint32_t changes) const
{
    target.entry = entry;
    target.index = index;
    target.slot = slotOf(entry, index);
    target.listChanges = changes;
    // Marks targets whose writes end in the module's setParameter. The patch's own parameters,
    // mute, solo and parameters without a slot take other ways through applyEntryParameter.
    target.plain = target.slot && entry != &m_ownEntry && index != kMuteCode && index != kSoloCode;
}

void T8Patch::onChildParameterChanged(vxDSP* child, int index, float value)
{
    const int at = findPart(child);
    if (at >= 0)
        setEntryParameter(entryAt(at), index, value);
    else if (child)
        child->setParameter(index, value);
}

// Inserts a part built from XML text. Position may equal the part count, which appends. Until the
// entry has been built nothing is changed, so bad text leaves the list as it was.
bool T8Patch::insertPart(int position, const char* text, int length, bool activate)
{
    if (position < 0 || position > m_entryCount || !text)
        return false;
    XmlNode* root = parseXml(text, length);
    const char* name = nullptr;
    PartEntry* entry = root ? makeEntryFromXml(root, activate, true, &name) : nullptr;
    if (!entry) {
        delete root;
        return false;
    }
    // Copied before the tree is deleted, since the name was filled in while that tree was read.
    char* nameCopy = copyText(name);
    delete root;

    PartList* old = readerList();
    const int count = m_entryCount;
    auto* list = new PartList(count + 1);
    // i counts places in the new list and j in the old one, so items from the insert position on
    // move up by one. With no parts yet the position is 0, and the loop never reads the old list,
    // which may be null.
    for (int i = 0, j = 0; i <= count; ++i) {
        if (i == position) {
            list->items[i].entry = entry;
            list->items[i].owns = 1;
            list->items[i].place = static_cast<std::uint16_t>(nextPlace());
            list->items[i].nested = 0;
            continue;
        }
        const PartListItem& from = old->items[j++];
        list->items[i].entry = from.entry;
        list->items[i].owns = 1;
        list->items[i].place = from.place;
        list->items[i].nested = from.nested;
        // A group that reaches the insert position grows by one. If item 0 has nested 2, covering
        // 1 and 2, an insert at 2 makes it 3, while an insert at 3 lands behind the group and
        // leaves it at 2.
        if (i < position && i + from.nested >= position)
            ++list->items[i].nested;
    }
    fixChildCounts(list->items, list->count);
    if (old) {
        // The new list now owns the entries. Without this both lists would free them.
        for (int i = 0; i < old->count; ++i)
            old->items[i].owns = 0;
    }
    m_entryCount = count + 1;
    installList(list);
    if (nameCopy) {
        // After the install, because setPartName looks the entry up in the newest list. It makes
        // its own copy, so this one is freed.
        setPartName(position, nameCopy);
        std::free(nameCopy);
    }
    // The count alone tells the audio thread (which owns m_tuningSent).
    m_tuningChanges.fetch_add(1, std::memory_order_release);
    m_pendingWork.store(true, std::memory_order_release);
    return true;
}

bool T8Patch::replacePart(int index, const char* text, int length, bool activate, bool takeId)
{
    QMutexLocker lock(&m_mutex);
    if (index < 0 || index >= m_entryCount || !text)
        return false;
    XmlNode* root = parseXml(text, length);
    if (!root)
        return false;
    const char* type = nullptr;
    const char* name = nullptr;
    // The attributes come first among the children, so the loop stops at the first child that
    // isn't one. If Type is given twice, the later one counts.
    for (const XmlNode* n = root->firstChild; n && n->countsAsAttribute(); n = n->nextSibling) {
        if (strcasecmp(n->name, "Type") == 0)
            type = n->data;
    }
    if (!root->name || strcasecmp(root->name, "T8Part") != 0)
        type = nullptr;
    // An unknown type or a wrong root name ends the call here, before the old part's assignments
    // are detached.
    if (!type || !findModuleType(type)) {
        delete root;
        return false;
    }
    detachPartAssignments(index);
    PartEntry* entry = makeEntryFromXml(root, activate, takeId, &name);
    if (!entry) {
        delete root;
        return false;
    }
    char* nameCopy = copyText(name);
    delete root;

    PartList* old = readerList();
    auto* list = new PartList(old->count);
    for (int i = 0; i < old->count; ++i) {
        // Copying the whole item keeps its place and nested count, so code that addresses the part
        // by its place finds the new one.
        list->items[i] = old->items[i];
        list->items[i].owns = 1;
        if (i == index)
            list->items[i].entry = entry;
        else
            old->items[i].owns = 0;
    }
    // The old list keeps the replaced entry and frees it when it is freed itself. Until the audio
    // thread has moved to the new list, it may still be playing that part.
    old->items[index].owns = 1;
    installList(list);
    if (nameCopy) {
        setPartName(index, nameCopy);
        std::free(nameCopy);
    }
    // The count alone tells the audio thread (which owns m_tuningSent).
    m_tuningChanges.fetch_add(1, std::memory_order_release);
    m_pendingWork.store(true, std::memory_order_release);
    return true;
}

bool T8Patch::removePart(int index)
{
    if (index < 0 || index >= m_entryCount)
        return false;
    detachPartAssignments(index);
    PartList* old = readerList();
    const int count = m_entryCount;
    auto* list = new PartList(count - 1);
    for (int i = 0, j = 0; i < count; ++i) {
        if (i == index)
            continue;
        PartListItem item = old->items[i];
        item.owns = 1;
        // Groups that held the removed part shrink by one: if item 0 has nested 2, removing item 1
        // or 2 leaves it 1, and removing item 3 changes nothing. Children of the removed part stay
        // and move up.
        if (i < index && i + item.nested >= index)
            --item.nested;
        list->items[j++] = item;
    }
    fixChildCounts(list->items, list->count);
    for (int i = 0; i < old->count; ++i)
        old->items[i].owns = i == index ? 1 : 0;
    m_entryCount = count - 1;
    installList(list);
    m_pendingWork.store(true, std::memory_order_release);
    return true;
}

// ---------------------------------------------------------------------------
// Data

bool T8Patch::setData(int id, const void* data, int length)
{
    if ((id == kMod1Name || id == kMod2Name || (id >= kComment && id <= kUiRef))) {
        if (!data || length < 0)
            return false;
        // The ids are turned into an index into m_texts by their distance from kMod1Name. Zero
        // length counts as success whatever assign returns.
        return m_texts[id - kMod1Name].assign(data, length) || length == 0;
    }
    if (id == kMod1Data || id == kMod2Data) {
        m_lfo[id == kMod1Data ? 0 : 1].loadData(data, length);
        return true;
    }
    if (id == kSFPartParamTable)
        return true;
    if (id == kDataMidiMessage) {
        if (!data || length < 3)
            return false;
        queueMessage(static_cast<const std::uint8_t*>(data));
        return true;
    }
    if (id == nox::fourcc("chnk") || id == nox::fourcc("chna"))
        return setState(static_cast<const char*>(data), length, false, false);
    if (id == nox::fourcc("para"))
        return setState(static_cast<const char*>(data), length, true, true);
    if (id == nox::fourcc("T8sd") || id == nox::fourcc("T8sr") || id == nox::fourcc("nwgr")) {
        bool any = false;
        // The audio thread walks only the list it adopted.
        if (PartList* list = onAudioThread() ? m_current.load(std::memory_order_acquire) : readerList()) {
            for (int i = 0; i < list->count && list->items[i].entry; ++i) {
                vxDSP* module = list->items[i].entry->object;
                if (module && !(onAudioThread() && partHandedOver(*list->items[i].entry)))
                    any = module->setData(id, data, length) || any;
            }
        }
        return any;
    }
    return false;
}

const void* T8Patch::getData(int id, int* length)
{
    int ignored = 0;
    int& n = length ? *length : ignored;
    // Zero by default, so the paths that find nothing report no length.
    n = 0;
    if (id == kMod1Name || id == kMod2Name || (id >= kComment && id <= kUiRef)) {
        const ByteBuffer& b = m_texts[id - kMod1Name];
        n = b.length();
        return b.length() > 0 ? b.data() : nullptr;
    }
    switch (id) {
    case kMod1Data:
    case kMod2Data:
        return m_lfo[id == kMod1Data ? 0 : 1].data(&n);
    case kDataMidiCounter:
        n = 4;
        return &m_midiCounter;
    case kDataMeter: {
        // Reading the meter also clears the peaks, so each answer covers the time since the last
        // read. The mono and the stereo meter share the peaks, and a read of one empties the
        // other.
        const float peak = std::max({m_peaks[0], m_peaks[1], m_peaks[2]});
        m_meterValues[0] = meterValue(peak);
        m_peaks[0] = m_peaks[1] = m_peaks[2] = 0.0f;
        n = 4;
        return m_meterValues;
    }
    case kDataStereoMeter: {
        const float pan = loadRelaxed(m_stored[kPan]);
        // Pan scales the side peaks but not the centre one. At pan 0.5, side peaks of 0.8 count as
        // 0.4, and a centre peak of 0.5 wins on both sides.
        m_meterValues[0] = meterValue(std::max((1.0f - pan) * m_peaks[0], m_peaks[2]));
        m_meterValues[1] = meterValue(std::max(pan * m_peaks[1], m_peaks[2]));
        m_peaks[0] = m_peaks[1] = m_peaks[2] = 0.0f;
        n = 8;
        return m_meterValues;
    }
    case kDataHeldNotes:
        n = static_cast<int>(sizeof(HeldNotes));
        return &m_heldNotes;
    case kDataVoices:
        m_voiceReport[0] = m_voiceState.voiceCount;
        m_voiceReport[1] = m_maxPolyIndex;
        n = 8;
        return m_voiceReport;
    case kDataLastController:
        n = 12;
        return &m_lastController;
    case kDataInstrumentSolo:
        n = 1;
        return &m_instrumentSolo;
    case kDataChangeFlag:
        if (!(m_state.changeFlag & 0xFF))
            return nullptr;
        m_state.changeFlag = 0;
        n = 4;
        return &m_state.changeFlag;
    case kDataKeyswitches:
        for (int k = 0; k < kKeyswitchSources; ++k) {
            const T8Assignment* a = sourceHead(kFirstKeyswitchSource + k);
            // 0 means that nothing is assigned to the source, 3 that its value is exactly 1, and 1
            // that it is assigned with another value.
            m_keyswitchReport[k] = !a ? 0 : (a->sourceValue == 1.0f ? 3 : 1);
        }
        n = static_cast<int>(sizeof(m_keyswitchReport));
        return m_keyswitchReport;
    default:
        break;
    }
    if (id == nox::fourcc("T8pp")) {
        n = static_cast<int>(sizeof(void*));
        return this;
    }
    // The master groove for the sequencers: the scaled offsets (data id 10)
    // of the first master groove part. The part answers the audio thread
    // from a copy only that thread writes.
    if (id == nox::fourcc("mgrv")) {
        constexpr int kScaledGroove = 10;
        constexpr int kGrooveBytes = 64;
        PartList* list = onAudioThread() ? m_current.load(std::memory_order_acquire) : readerList();
        for (int i = 0; list && i < list->count && list->items[i].entry; ++i) {
            const PartEntry* e = list->items[i].entry;
            // The search ends at the first part of this type: if its groove is missing or has
            // another length, the answer is null and later parts aren't tried.
            if (!e->object || !e->typeName || std::strcmp(e->typeName, "KillerMasterGroove") != 0)
                continue;
            if (onAudioThread() && partHandedOver(*e))
                return nullptr; // being reset: no groove for a block or two
            int grooveLength = 0;
            const void* groove = e->object->getData(kScaledGroove, &grooveLength);
            if (!groove || grooveLength != kGrooveBytes)
                return nullptr;
            n = kGrooveBytes;
            return groove;
        }
        return nullptr;
    }
    if (id == nox::fourcc("chnk"))
        return writeState(&n);
    // Content path lists: each module's chain in front of what came before.
    if (id == nox::fourcc("T8ls") || id == nox::fourcc("T8ms")) {
        ContentPathNode* head = nullptr;
        if (PartList* list = readerList()) {
            for (int i = 0; i < list->count && list->items[i].entry; ++i) {
                vxDSP* module = list->items[i].entry->object;
                if (!module)
                    continue;
                int chainLength = 0;
                auto* chain = static_cast<ContentPathNode*>(const_cast<void*>(module->getData(id, &chainLength)));
                if (!chain)
                    continue;
                ContentPathNode* last = chain;
                // The whole chain of a module is joined in front, which writes to its last node.
                // For modules A and B in list order the result runs through B's nodes, then A's.
                while (last->next)
                    last = last->next;
                last->next = head;
                head = chain;
            }
        }
        n = head ? 8 : 0;
        return head;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Processing

bool T8Patch::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    m_stillSounding = 0;
    m_heldNotes.clear();
    // Moves the read position up to the write position, so messages queued before prepare are
    // dropped.
    m_ringRead.store(m_ringWrite.load(std::memory_order_acquire), std::memory_order_release);
    m_pendingWork.store(true, std::memory_order_release);
    m_tuningSent = -1;
    m_tuningChanges.fetch_add(1, std::memory_order_relaxed);

    const float rate = m_streamInfo ? m_streamInfo->sampleRate : 44100.0f;
    m_lfo[0].setSampleRate(rate);
    m_lfo[1].setSampleRate(rate);
    if (m_streamInfo) {
        m_lfo[0].setTempo(m_streamInfo->tempo);
        m_lfo[1].setTempo(m_streamInfo->tempo);
    }

    m_preparing = true;
    // Public parameters come from their slots, which hold the latest writes, and the others from
    // the stored values. The setters run with m_preparing set.
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, i < kPublicParameterCount ? m_ownEntry.parameterSlots[i].get() : m_stored[i]);
    m_preparing = false;
    // Knob sources with assignments are applied after the parameters, from the knob values kept in
    // the state.
    for (int k = 0; k < kKnobSources; ++k) {
        if (sourceHead(kFirstKnobSource + k))
            applyAssignments(kFirstKnobSource + k, m_state.knobValues[k]);
    }

    if (PartList* list = readerList()) {
        for (int i = 0; i < list->count && list->items[i].entry; ++i) {
            PartEntry* e = list->items[i].entry;
            if (e->object)
                e->object->prepare(m_streamInfo);
            // A part that should be silent begins in the starting state, so it fades in once it
            // may sound. With an instrument solo on, a part without solo differs from
            // m_instrumentSolo and starts that way; with no solo on, both are 0 and it plays at
            // once.
            setFadeState(*e, (e->mute || e->solo != m_instrumentSolo) ? kFadeStarting : kFadePlaying);
        }
    }

    const int maxBlock = m_streamInfo ? m_streamInfo->maxBlockSize : 0;
    // The larger step wins, so a fade takes no more frames than the largest block. At 44100 Hz the
    // rate alone gives about 1378 frames; with blocks of up to 512 the step becomes 1/512.
    m_fadeStep = rate > 0.0f ? kFadeRate / rate : 1.0f;
    if (maxBlock > 0)
        m_fadeStep = std::max(m_fadeStep, 1.0f / static_cast<float>(maxBlock));
    m_output.noMasterEffect = m_streamManager && !m_streamManager->masterEffectActive() ? 1 : 0;
    m_output.bind(m_streamManager, m_fadeStep);
    return true;
}

void T8Patch::transportChanged(int kind, float value)
{
    // The pending list is adopted first, so parts just added hear of the change as well.
    swapInPartList();
    if (PartList* list = m_current.load(std::memory_order_acquire)) {
        for (int i = 0; i < list->count && list->items[i].entry; ++i) {
            vxDSP* module = list->items[i].entry->object;
            if (module && !partHandedOver(*list->items[i].entry))
                module->transportChanged(kind, value);
        }
    }
    // With this bit set the new tempo is read from the stream info, not from the value passed in.
    if ((kind & 0x20) && m_streamInfo) {
        m_lfo[0].setTempo(m_streamInfo->tempo);
        m_lfo[1].setTempo(m_streamInfo->tempo);
    }
}

void T8Patch::advanceLfos(int frames)
{
    if (!m_streamInfo)
        return;
    const vxStreamInfo& info = *m_streamInfo;
    for (PatchLfo& lfo : m_lfo)
        lfo.endBlock(info.position, info.tempo, info.sampleRate, frames);
}

// Renders a part and blends it with what it was given. The fade level is the share of the input: 0
// plays just the part and 1 plays just the input, or silence when there was none.
void T8Patch::renderFade(float** buffers, int frames, unsigned* flags, int offset, PartEntry& e, bool fadingOut)
{
    const int channels = processChannelCount(*flags);
    float** dry = m_streamManager ? m_streamManager->scratchBuffers(0) : nullptr;
    int copied = 0;
    if (dry && !(*flags & kProcessNoInput)) {
        for (int c = 0; c < channels && c < T8StreamManager::kRoles; ++c) {
            if (!dry[c] || !buffers[c] || offset + frames > m_streamManager->maxBlockSize())
                break;
            // The part renders into the buffers it reads from, so its input is saved before
            // process runs. Channels that couldn't be saved fade against silence.
            std::memcpy(dry[c] + offset, buffers[c] + offset, sizeof(float) * static_cast<size_t>(frames));
            copied = c + 1;
        }
    }
    const bool hadOutput = !(*flags & kProcessNoOutput);
    e.object->process(nullptr, buffers, frames, flags, offset);
    // Nothing had rendered before and the part rendered nothing either, so there is nothing to
    // blend and the fade jumps to its end.
    if (!hadOutput && (*flags & kProcessNoOutput)) {
        e.fadeLevel = fadingOut ? 1.0f : 0.0f;
        setFadeState(e, fadingOut ? kFadeSilent : kFadePlaying);
        if (fadingOut)
            m_reachedSilence.store(true, std::memory_order_release);
        return;
    }
    const float step = fadingOut ? m_fadeStep : -m_fadeStep;
    float endLevel = e.fadeLevel;
    for (int c = 0; c < channels; ++c) {
        float* out = buffers[c] ? buffers[c] + offset : nullptr;
        if (!out)
            continue;
        const float* d = c < copied ? dry[c] + offset : nullptr;
        // Each channel starts from the same level, so the channels fade alike; the level is stored
        // back after the loop.
        float g = e.fadeLevel;
        for (int i = 0; i < frames; ++i) {
            const float wet = out[i];
            // With a part sample of 0.5, an input sample of 0.1 and a level of 0.25 this gives 0.5
            // - 0.4 * 0.25 = 0.4. Without saved input it gives 0.5 * 0.75 = 0.375.
            out[i] = d ? wet + (d[i] - wet) * g : wet * (1.0f - g);
            g += step;
            if (g >= 1.0f)
                g = 1.0f;
            else if (g <= 0.0f)
                g = 0.0f;
        }
        endLevel = g;
    }
    if (channels == 0) {
        endLevel = std::clamp(e.fadeLevel + step * static_cast<float>(frames), 0.0f, 1.0f);
    }
    e.fadeLevel = endLevel;
    if (fadingOut && endLevel > kSilentLevel) {
        setFadeState(e, kFadeSilent);
        // Tells resetSilentParts, which runs from idle, that there is a part to look at.
        m_reachedSilence.store(true, std::memory_order_release);
    } else if (!fadingOut && endLevel < kAudibleLevel) {
        setFadeState(e, kFadePlaying);
    }
}

// Decides whether a part is to be silent, moves its fade state on and renders it. item must be the
// element inside the list's array and not a copy, because the items of its group are found by
// counting on from its address.
void T8Patch::processPartEntry(float** buffers, int frames, unsigned* flags, int offset, const PartListItem& item)
{
    PartEntry* e = item.entry;
    if (!e || !e->object || !flags)
        return;
    bool silenced = e->mute != 0;
    if (e->category == kCategoryInstrument) {
        if (e->solo) {
            // A solo silences the instruments after it in this same block and those before it from
            // the next one. process sets m_instrumentSolo from m_soloSeen after the walk, so the
            // solo ends one block after its last part gives it up.
            m_instrumentSolo = 1;
            m_soloSeen = 1;
        } else if (m_instrumentSolo) {
            silenced = true;
        }
    } else if (e->category == kCategoryAudio && m_effectsDisabled) {
        silenced = true;
    }

    // Idle may move a silent part on (asked to reset) meanwhile; every
    // state from silent on plays as silence here.
    std::int32_t state = fadeStateOf(*e);
    if (silenced) {
        // The level is reset just when a playing part begins to fade. A part muted while it was
        // still fading in goes on from the level it had reached.
        if (state == kFadePlaying) {
            state = kFadeFading;
            setFadeState(*e, state);
            e->fadeLevel = 0.0f;
        }
        if (state == kFadeFading) {
            if (e->category == kCategoryMidiBypassed) {
                // This category isn't faded: it is put at the silent end at once, and its group's
                // items are run below in the same block.
                e->fadeLevel = 1.0f;
                setFadeState(*e, kFadeSilent);
                m_reachedSilence.store(true, std::memory_order_release);
            } else {
                renderFade(buffers, frames, flags, offset, *e, true);
            }
            state = fadeStateOf(*e);
        }
        if (state >= kFadeSilent) {
            // A silent part leaves the buffers as they are. If earlier parts rendered into them,
            // that sound counts as output here.
            if (!(*flags & kProcessNoInput))
                *flags &= ~static_cast<unsigned>(kProcessNoOutput);
            if (e->category == kCategoryMidiBypassed) {
                const PartListItem* items = &item;
                // Runs the group's items in place of the silenced part, stepping over nested
                // groups. With nested 3 and a first child that has nested 1, items 1 and 3 are run
                // and item 2 is left to item 1.
                for (int i = 1; i <= item.nested;) {
                    if (!items[i].entry)
                        break;
                    processPartEntry(buffers, frames, flags, offset, items[i]);
                    i += std::max(0, items[i].nested) + 1;
                }
            } else if (e->category == kCategoryMidiKeepsSolo) {
                const PartListItem* items = &item;
                // The items of this group aren't run, but a solo among them still counts. Without
                // this scan the instrument solo would drop out while the group is muted.
                for (int i = 1; i <= item.nested && items[i].entry; ++i) {
                    if (items[i].entry->solo)
                        m_soloSeen = 1;
                }
            }
        }
    } else {
        if (state == kFadeStarting) {
            state = kFadeFading;
            setFadeState(*e, state);
            // Level 1 is the silent end, from which the part fades in. For the bypassed category
            // the level is already 0, so it plays in full from this block on.
            e->fadeLevel = e->category == kCategoryMidiBypassed ? 0.0f : 1.0f;
        }
        if (state == kFadeFading) {
            renderFade(buffers, frames, flags, offset, *e, false);
        } else if (state != kFadePlaying) {
            // Silent until idle has reset it and it starts again.
            if (!(*flags & kProcessNoInput))
                *flags &= ~static_cast<unsigned>(kProcessNoOutput);
        } else {
            e->object->process(nullptr, buffers, frames, flags, offset);
        }
    }
    // What this part left in the buffers is input for the next one.
    if (!(*flags & kProcessNoOutput))
        *flags &= ~static_cast<unsigned>(kProcessNoInput);
}

void T8Patch::updateMeters(float** buffers, int frames, int offset, int channels)
{
    for (int c = 0; c < channels && c < 8; ++c) {
        const float* b = buffers[c];
        if (!b)
            continue;
        float peak = m_peaks[kMeterOfChannel[c]];
        // Looks at samples 2, 4, 8 and so on instead of the whole block, which makes the peak an
        // estimate at little cost: 512 frames take 8 reads. Blocks of 2 frames or fewer leave it
        // unchanged.
        for (int i = 2; i < frames; i *= 2)
            peak = std::max(peak, std::fabs(b[offset + i]));
        m_peaks[kMeterOfChannel[c]] = peak;
    }
}

// Applies the writes waiting in one entry and returns true if some have to wait longer, so that
// the caller raises m_pendingParameters again. before is the stamp counter when the pass began.
bool T8Patch::applyPendingEntry(PartEntry* entry, std::uint64_t before)
{
    if (!entry || !entry->object || !entry->parameterSlots)
        return false;
    if (partHandedOver(*entry))
        return true; // its writes wait until idle has reset it
    bool deferred = false;
    for (int i = 0; i < entry->parameterCount + 2; ++i) {
        ParameterSlot& slot = entry->parameterSlots[i];
        // The flag is cleared before the value is read, so a write that comes in between sets it
        // again and isn't lost. The plain load spares slots with nothing waiting the exchange.
        if (!slot.pending.load(std::memory_order_relaxed) || !slot.pending.exchange(0, std::memory_order_acquire))
            continue;
        std::uint64_t stamp = 0;
        const float value = slot.getStamped(&stamp);
        if (stamp > before) {
            // Written after this pass began: an earlier write to a slot the
            // pass has already gone by (a choice that resets others) would
            // otherwise land after it. Both land in order next block.
            slot.pending.store(1, std::memory_order_relaxed);
            deferred = true;
            continue;
        }
        // The two slots after the parameters are mute and solo, which applyEntryParameter knows by
        // their codes and not by their position.
        const int index = i < entry->parameterCount ? i : (i == entry->parameterCount ? kMuteCode : kSoloCode);
        applyEntryParameter(entry, &slot, index, value, &value);
    }
    return deferred;
}

void T8Patch::applyPendingParameters()
{
    if (!m_pendingParameters.load(std::memory_order_relaxed) ||
        !m_pendingParameters.exchange(false, std::memory_order_acquire))
        return;
    const std::uint64_t before = m_writeStamp.load(std::memory_order_acquire);
    // The patch's own writes land before those of its parts.
    bool deferred = applyPendingEntry(&m_ownEntry, before);
    PartList* list = m_current.load(std::memory_order_acquire);
    for (int n = 0; list && n < list->count; ++n)
        deferred |= applyPendingEntry(list->items[n].entry, before);
    if (deferred)
        m_pendingParameters.store(true, std::memory_order_relaxed);
}

void T8Patch::process(void*, float** buffers, int frames, unsigned*, int offset)
{
    // Raised once on the way in and once on the way out, so a return from this function has to
    // raise it the second time, as the early one below does.
    m_audioEpoch.fetch_add(1, std::memory_order_acq_rel);
    // The list comes first, so that waiting writes reach the parts this block plays. Both are done
    // even when there are no frames to render.
    const bool listSwapped = swapInPartList();
    if (listSwapped)
        m_pendingParameters.store(true, std::memory_order_relaxed); // parts new to the list may hold writes
    applyPendingParameters();
    if (m_pendingWork.load(std::memory_order_acquire))
        processPending();
    if (frames <= 0 || !buffers) {
        m_audioEpoch.fetch_add(1, std::memory_order_acq_rel);
        return;
    }

    unsigned flags = kProcessNoInput | 2u | kProcessNoOutput;
    float** work = buffers;
    bool effectsDisabled = m_effectsDisabled;
    if (m_auxMode >= 1 && m_auxMode <= 5 && m_streamManager) {
        int channels = 0;
        if (m_auxMode == 1) {
            T8StreamManager::OwnedBus& master = m_streamManager->masterEffectInput();
            work = master.roles;
            channels = master.useCount;
        } else {
            // Modes 2 to 5 use send buses 0 to 3.
            T8StreamManager::OwnedBus* send = m_streamManager->sendBus(m_auxMode - 2);
            work = send->roles;
            channels = send->useCount;
            const float target = m_auxSendGain;
            float step = 0.0f;
            if (std::fabs(target - m_auxGain) < 0.001f)
                m_auxGain = target;
            else
                step = (target - m_auxGain) * m_fadeStep;
            if (m_auxGain != 1.0f || step != 0.0f) {
                for (int c = 0; c < channels && c < T8StreamManager::kRoles; ++c) {
                    if (work[c])
                        applyGainRamp(work[c] + offset, work[c] + offset, frames, m_auxGain, step);
                }
                m_auxGain += static_cast<float>(frames) * step;
            }
        }
        flags = withProcessChannels(flags, channels);
        // The bus already holds sound, so the parts have to treat the buffers as input.
        if (channels != 0)
            flags &= ~static_cast<unsigned>(kProcessNoInput);
        if (m_silenced)
            effectsDisabled = true;
    } else {
        advanceLfos(frames);
    }
    // processPartEntry reads the member, so it is changed for the walk alone and put back
    // afterwards.
    const bool savedDisabled = m_effectsDisabled;
    m_effectsDisabled = effectsDisabled;

    m_soloSeen = 0;
    if (PartList* list = m_current.load(std::memory_order_acquire)) {
        for (int i = 0; i < list->count;) {
            const PartListItem& item = list->items[i];
            if (!item.entry || !item.entry->object)
                break;
            processPartEntry(work, frames, &flags, offset, item);
            // Steps over the group's items. They are left to the part that heads the group, or to
            // processPartEntry when that part is silenced.
            i += std::max(0, item.nested) + 1;
        }
    }
    m_instrumentSolo = m_soloSeen;
    m_effectsDisabled = savedDisabled;

    // If nothing was rendered the output still runs, with zero channels.
    const int channels = (flags & kProcessNoOutput) ? 0 : processChannelCount(flags);
    m_output.process(work, frames, offset, channels);
    updateMeters(work, frames, offset, channels);
    // Cleared after the output and the meters have read them, and just for the channels that were
    // rendered.
    for (int c = 0; c < channels; ++c) {
        if (work[c])
            std::memset(work[c] + offset, 0, sizeof(float) * static_cast<size_t>(frames));
    }
    m_flags = flags;
    // Only the thread holding the engine counts, so leaving needs no locked
    // add: a release store keeps the block's walk of the chains before it.
    // Entering keeps its locked add, which orders it before the walk's loads.
    m_audioEpoch.store(m_audioEpoch.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void T8Patch::idle()
{
    // Retired lists and chains go first; then silent parts are reset, and after that the modules
    // get their own idle call.
    freeRetired();
    freeRetiredChains(false);
    resetSilentParts();
    if (PartList* list = readerList()) {
        for (int i = 0; i < list->count && list->items[i].entry; ++i) {
            if (vxDSP* module = list->items[i].entry->object)
                module->idle();
        }
    }
    if (ContentCollector collect = g_contentCollector.load(std::memory_order_acquire); collect && m_contentStore)
        collect(m_contentStore);
    vxDSP::idle();
}

// Does idle's two steps of the reset. A silent part goes to reset-asked here, then the audio
// thread releases its voices and hands it over, a later idle prepares it and marks it reset, and
// the audio thread binds it again and lets it fade in.
void T8Patch::resetSilentParts()
{
    // Lists the audio thread retires are freed on this thread only, so the
    // list read here lives through the call.
    const bool silent = m_reachedSilence.exchange(false, std::memory_order_acq_rel);
    const bool handedOver = m_resetHandedOver.exchange(false, std::memory_order_acq_rel);
    if (!silent && !handedOver)
        return;
    PartList* list = m_current.load(std::memory_order_acquire);
    if (!list)
        return;
    bool asked = false;
    bool reset = false;
    for (int i = 0; i < list->count && list->items[i].entry; ++i) {
        PartEntry* e = list->items[i].entry;
        if (!e->object)
            continue;
        // Set again for each part, because a failed exchange overwrites it with the state it
        // found.
        std::int32_t state = kFadeSilent;
        if (silent && __atomic_compare_exchange_n(&e->fadeState, &state, kFadeResetAsked, false, __ATOMIC_ACQ_REL,
                                                  __ATOMIC_ACQUIRE)) {
            asked = true;
        } else if (handedOver && fadeStateOf(*e) == kFadeHandedOver) {
            // The audio thread makes no call into it now and holds none of
            // its voices: prepare may free and clear what it likes.
            e->object->prepare(nullptr);
            // Set after prepare has returned: once the audio thread sees this state it binds the
            // part again and calls into it.
            setFadeState(*e, kFadeReset);
            reset = true;
        }
    }
    if (asked)
        m_resetAsked.store(true, std::memory_order_release);
    if (reset) {
        // The reset parts missed what the patch sent meanwhile.
        m_tuningChanges.fetch_add(1, std::memory_order_release);
        m_stateChanges.fetch_add(1, std::memory_order_release);
        m_resetDone.store(true, std::memory_order_release);
    }
    if (asked || reset)
        m_pendingWork.store(true, std::memory_order_release);
}

// Does the audio thread's two steps of the same reset: it hands over parts that idle asked for and
// takes back parts that idle has reset.
void T8Patch::handOverSilentParts()
{
    PartList* list = m_current.load(std::memory_order_acquire);
    const bool asked = m_resetAsked.exchange(false, std::memory_order_acq_rel);
    const bool done = m_resetDone.exchange(false, std::memory_order_acq_rel);
    if (!list)
        return;
    bool handedOver = false;
    for (int i = 0; i < list->count && list->items[i].entry; ++i) {
        PartEntry* e = list->items[i].entry;
        const std::int32_t state = fadeStateOf(*e);
        if (asked && state == kFadeResetAsked) {
            // Its voices go back to the pool here, where the pool is used.
            if (auto* user = dynamic_cast<T8VoiceUser*>(e->object))
                user->releaseVoices();
            // Follows the release of the voices, because idle may prepare the module as soon as it
            // sees this state.
            setFadeState(*e, kFadeHandedOver);
            handedOver = true;
        } else if (done && state == kFadeReset) {
            // Bound again to the list it plays in, which may have changed meanwhile.
            e->object->setData(nox::fourcc("T8pc"), &list->items[i], sizeof(PartListItem));
            setFadeState(*e, kFadeStarting);
        }
    }
    if (handedOver)
        m_resetHandedOver.store(true, std::memory_order_release);
}

// Asks the parent for its patch, so a part can find the one it plays in. A null parent, a parent
// that doesn't answer, an answer shorter than a pointer and an object of another type all give
// null.
T8Patch* patchAbove(vxDSP_Parent* parent)
{
    if (!parent)
        return nullptr;
    int length = 0;
    const void* answer = parent->getData(nox::fourcc("T8pp"), &length);
    if (!answer || length < int(sizeof(void*)))
        return nullptr;
    return dynamic_cast<T8Patch*>(static_cast<vxDSP_Parent*>(const_cast<void*>(answer)));
}

} // namespace Nox::T8
