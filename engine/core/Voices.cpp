/*
 * Hands out voice records from one fixed pool and takes them back, ending or taking over voices
 * when a limit is reached. allocateVoice drives the sequence: end an own voice at the user's
 * maximum, take a record through takeVoice, apply the mute group and patch limits, then link the
 * voice into the patch's list. The manager, the user and the patch keep separate lists and counts
 * of the same records, so a list and its count have to change together.
 */
#include "engine/core/Voices.h"

#include "engine/core/Part.h"
#include "engine/core/vxDSP.h"
#include "platform/os/LargeBlocks.h"

#include <algorithm>
#include <new>

namespace Nox::T8 {

namespace {
// Under the patch's limit each older voice scores its level plus a bonus that
// shrinks by this factor per voice.
constexpr float kPatchAgeFactor = 0.9f;
} // namespace

// ---------------------------------------------------------------------------
// T8VoiceManager

T8VoiceManager::T8VoiceManager() : m_entries(new Entry[kVoiceCount])
{
    // Two megabytes written whole right here: in one block of huge pages
    // where the system offers them, a few page faults instead of hundreds.
    void* block = platform::allocateLargeBlock(sizeof(T8Voice) * kVoiceCount);
    if (!block)
        throw std::bad_alloc();
    m_voices = static_cast<T8Voice*>(block);
    // The block is raw memory, so records are constructed in place; PoolRelease mirrors this by
    // running the destructors before it frees the block.
    for (int i = 0; i < kVoiceCount; ++i)
        new (&m_voices[i]) T8Voice;
    m_pool.reset(m_voices);
    // Counting down leaves record 0 at the head of the free list, so the first voices taken are 0,
    // 1, 2 and so on.
    for (int i = kVoiceCount - 1; i >= 0; --i) {
        m_voices[i].index = i;
        Entry& e = m_entries[i];
        e.voice = &m_voices[i];
        e.next = m_freeHead;
        m_freeHead = &e;
    }
}

T8VoiceManager::~T8VoiceManager() = default;

void T8VoiceManager::PoolRelease::operator()(T8Voice* voices) const
{
    for (int i = 0; i < kVoiceCount; ++i)
        voices[i].~T8Voice();
    platform::freeLargeBlock(voices);
}

void T8VoiceManager::setPolyphonyLimit(int n)
{
    // A limit of 0 would leave nothing to take a voice from.
    n = std::clamp(n, 1, kVoiceCount);
    m_polyphonyLimit.store(n, std::memory_order_relaxed);
    updateEffectiveLimit();
}

void T8VoiceManager::updateEffectiveLimit()
{
    // The lower limit wins: polyphony 64 and processor 40 give 40. Lowering it ends no voice by
    // itself; takeVoice merely stops using free records.
    m_effectiveLimit.store(std::min(m_polyphonyLimit.load(std::memory_order_relaxed),
                                    m_processorLimit.load(std::memory_order_relaxed)),
                           std::memory_order_relaxed);
}

T8VoiceManager::Entry* T8VoiceManager::quietestActive()
{
    Entry* best = m_activeHead;
    for (Entry* e = m_activeHead; e; e = e->next)
        if (e->voice->level < best->voice->level)
            best = e; // strictly lower: on equal levels the one nearer the head stays
    return best;
}

T8Voice* T8VoiceManager::takeVoice(T8VoiceUser* user)
{
    Entry* e = nullptr;
    if (m_activeCount < effectiveLimit() && m_freeHead) {
        e = m_freeHead;
        m_freeHead = e->next;
        e->previous = nullptr;
        e->next = m_activeHead;
        if (m_activeHead)
            m_activeHead->previous = e;
        m_activeHead = e;
        ++m_activeCount;
    } else {
        // At the limit a voice changes hands instead, which leaves the active count as it is.
        // detachVoice must unlink it from its old owner's lists first, or two users would hold the
        // same record.
        e = quietestActive();
        if (!e)
            return nullptr;
        // The owner gives the voice up; one that would not keeps it.
        if (!e->user || e->user->detachVoice(e->voice) != e->voice)
            return nullptr;
    }
    T8Voice* v = e->voice;
    v->owner = user;
    e->user = user;
    // The huge placeholder keeps a fresh voice from being picked as the quietest while measured
    // voices are active.
    v->level = T8Voice::kUnsetLevel;
    v->nextInUser = nullptr;
    v->nextInPatch = nullptr;
    return v;
}

void T8VoiceManager::returnToPool(T8Voice* voice)
{
    // The index has to lead back to this very record, so a voice of another pool is ignored.
    if (!voice || voice->index < 0 || voice->index >= kVoiceCount || voice != &m_voices[voice->index])
        return;
    Entry& e = m_entries[voice->index];
    if (!e.user)
        return; // already free: a second return must not link it twice
    voice->owner = nullptr;
    e.user = nullptr;
    --m_activeCount;
    if (e.previous)
        e.previous->next = e.next;
    else
        m_activeHead = e.next;
    if (e.next)
        e.next->previous = e.previous;
    e.previous = nullptr;
    e.next = m_freeHead;
    m_freeHead = &e;
}

void T8VoiceManager::enforceVoiceLimit(bool limit, bool underHardBudget)
{
    if (!limit) {
        m_processorLimit.store(kVoiceCount, std::memory_order_relaxed);
    } else if (m_activeCount > kMinimumProcessorLimit) {
        Entry* e = quietestActive();
        T8VoiceUser* user = e->user;
        T8Voice* v = e->voice;
        if (user) {
            if (underHardBudget)
                user->freeVoice(v, nullptr);
            else if (user->detachVoice(v) == v)
                returnToPool(v);
        }
        // The limit follows the count after shedding. With 40 active and one returned at once it
        // becomes 39, so a new voice replaces another instead of adding load; a voice still fading
        // counts, and the limit is 40.
        m_processorLimit.store(m_activeCount, std::memory_order_relaxed);
    } else {
        m_processorLimit.store(kMinimumProcessorLimit, std::memory_order_relaxed);
    }
    updateEffectiveLimit();
}

// ---------------------------------------------------------------------------
// T8VoiceUser

T8VoiceUser::~T8VoiceUser()
{
    // Not the virtual freeAllVoices: a derived module is gone by now.
    while (m_voices) {
        T8Voice* v = m_voices;
        // Unlinked here because returnVoice leaves the user's list alone; otherwise the loop would
        // meet the same head again.
        m_voices = v->nextInUser;
        v->nextInUser = nullptr;
        T8VoiceUser::returnVoice(v);
    }
}

void T8VoiceUser::init(PatchVoiceState* patch)
{
    // Old voices go back while m_patch and m_manager still name the patch and pool they came from.
    if (m_voices)
        freeAllVoices();
    m_patch = patch;
    m_manager = patch ? patch->manager : nullptr;
    m_voices = nullptr;
    m_voiceCount = 0;
}

void T8VoiceUser::setMaxVoices(int n)
{
    m_maxVoices = std::max(n, 0);
}

void T8VoiceUser::setPriorityOffset(int n)
{
    m_priorityOffset = n;
}

bool T8VoiceUser::removeFromUserList(T8Voice* voice)
{
    // link addresses the pointer that leads to the current voice, so the head and later voices are
    // unlinked the same way.
    for (T8Voice** link = &m_voices; *link; link = &(*link)->nextInUser) {
        if (*link == voice) {
            *link = voice->nextInUser;
            voice->nextInUser = nullptr;
            return true;
        }
    }
    return false;
}

void T8VoiceUser::removeFromPatchList(T8Voice* voice)
{
    if (!m_patch)
        return;
    for (T8Voice** link = &m_patch->voices; *link; link = &(*link)->nextInPatch) {
        if (*link == voice) {
            *link = voice->nextInPatch;
            voice->nextInPatch = nullptr;
            // Lowered only when the voice was found, so a second removal changes nothing.
            --m_patch->voiceCount;
            return;
        }
    }
}

T8Voice* T8VoiceUser::detachVoice(T8Voice* voice)
{
    if (!voice || !removeFromUserList(voice))
        return nullptr;
    removeFromPatchList(voice);
    // The voice no longer counts against this user's maximum.
    --m_voiceCount;
    return voice;
}

void T8VoiceUser::freeVoice(T8Voice* voice, float* report)
{
    if (!voice)
        return;
    if (report) {
        report[0] = voice->getLevel();
        report[1] = voice->getAge();
    }
    // A voice no longer on the list was detached or returned earlier, and must not be returned
    // from here again.
    if (removeFromUserList(voice))
        returnVoice(voice);
}

void T8VoiceUser::returnVoice(T8Voice* voice)
{
    // returnToPool clears the owner, so a repeated return stops here before the counts change.
    if (!voice || voice->owner != this)
        return;
    removeFromPatchList(voice);
    if (m_manager)
        m_manager->returnToPool(voice);
    --m_voiceCount;
}

void T8VoiceUser::freeAllVoices()
{
    while (m_voices) {
        T8Voice* v = m_voices;
        m_voices = v->nextInUser;
        v->nextInUser = nullptr;
        returnVoice(v);
    }
}

void T8VoiceUser::releaseVoices()
{
    while (T8Voice* v = m_voices) {
        // An override that keeps the voice must not keep it here: the user is leaving.
        if (detachVoice(v) != v)
            T8VoiceUser::detachVoice(v);
        // detachVoice has already lowered the counts, so the record goes straight to the pool;
        // returnVoice would lower m_voiceCount a second time.
        if (m_manager)
            m_manager->returnToPool(v);
    }
}

void releaseRetiredVoices(const PartList* retired)
{
    if (!retired)
        return;
    for (int i = 0; i < retired->count && retired->items[i].entry; ++i) {
        const PartListItem& item = retired->items[i];
        // A part idle is resetting gave its voices back when it was handed over.
        if (!item.owns || !item.entry->object || partHandedOver(*item.entry))
            continue;
        // The cast gives null for an object that is not a voice user, and such parts are skipped.
        if (auto* user = dynamic_cast<T8VoiceUser*>(item.entry->object))
            user->releaseVoices();
    }
}

void releasePatchVoices(PatchVoiceState* patch)
{
    if (!patch)
        return;
    while (T8Voice* v = patch->voices) {
        // Releasing an owner can remove many voices from the patch's list at once, so the loop
        // rereads the head instead of following a saved next pointer.
        if (v->owner)
            v->owner->releaseVoices();
        if (patch->voices == v) {
            // On no user's list: off the patch's and back to the pool all the same.
            patch->voices = v->nextInPatch;
            v->nextInPatch = nullptr;
            --patch->voiceCount;
            if (patch->manager)
                patch->manager->returnToPool(v);
        }
    }
}

void T8VoiceUser::endOneOfOwnVoices(float* report)
{
    T8Voice* candidate = m_voices;
    if (!candidate)
        return;
    // The newest voice is the fallback when no older one qualifies. Levels 0.5, 0.2, 0.2, newest
    // first, end the last.
    for (T8Voice* v = candidate->nextInUser; v; v = v->nextInUser)
        if (v->state > 0 && v->level <= candidate->level)
            candidate = v; // on equal levels the older voice is ended
    freeVoice(candidate, report);
}

void T8VoiceUser::applyGroupPolyphony(int group)
{
    // Collected first: ending a voice may change the patch's list.
    std::array<T8Voice*, T8VoiceManager::kVoiceCount> toEnd;
    int count = 0;
    // The voice being started takes one place itself. With a polyphony of 3 the two newest voices
    // stay, n falling to 1, and older ones are ended. Voices with an unset level are passed over
    // and use no place.
    int n = m_patch->groupPolyphony[group - 1];
    for (T8Voice* v = m_patch->voices; v && count < int(toEnd.size()); v = v->nextInPatch) {
        if (v->group != group || v->level == T8Voice::kUnsetLevel)
            continue;
        if (n <= 1)
            toEnd[count++] = v;
        --n;
    }
    for (int i = 0; i < count; ++i)
        if (T8VoiceUser* owner = toEnd[i]->owner)
            owner->freeVoice(toEnd[i], nullptr);
}

void T8VoiceUser::applyPatchLimit()
{
    T8Voice* candidate = m_patch->voices;
    if (!candidate)
        return;
    float candidateScore = candidate->level;
    float age = 1.0f; // kPatchAgeFactor^(k-1) for the k-th older voice
    for (T8Voice* v = candidate->nextInPatch; v; v = v->nextInPatch) {
        // The newest voice competes with its bare level, older ones with level plus bonus. Levels
        // 2.0, 0.6 and 0.65, newest first, score 2.0, 1.6 and 1.55, so the third is ended although
        // the second is quieter.
        const float score = v->level + age;
        if (v->state > 0 && score <= candidateScore) {
            candidate = v;
            candidateScore = score;
        }
        age *= kPatchAgeFactor;
    }
    if (T8VoiceUser* owner = candidate->owner)
        owner->freeVoice(candidate, nullptr);
}

T8Voice* T8VoiceUser::allocateVoice(int group, float* report)
{
    if (!m_manager || !m_patch)
        return nullptr;
    // Anything outside 0 to 8 counts as no group, which keeps the group - 1 index inside
    // groupPolyphony.
    if (group < 0 || group > PatchVoiceState::kMuteGroups)
        group = 0;

    // Runs before takeVoice so that a record returned here is free to be taken. A maximum of 0
    // means no limit of the user's own.
    if (m_maxVoices > 0 && m_voiceCount + 1 > m_maxVoices)
        endOneOfOwnVoices(report);

    T8Voice* v = m_manager->takeVoice(this);
    if (!v)
        return nullptr;
    ++m_voiceCount;
    v->nextInUser = m_voices;
    m_voices = v;
    v->state = T8Voice::kStateStarted;

    if (group != 0)
        applyGroupPolyphony(group);

    v->group = group;
    ++m_patch->voiceCount;
    // The count already includes the new voice: with a limit of 8 and 8 playing it is 9, and one
    // is ended.
    if (m_patch->voiceLimit > 0 && m_patch->voiceCount > m_patch->voiceLimit)
        applyPatchLimit();

    // Linked last, so the group and patch limits above, which walk this list, cannot choose the
    // voice being started.
    v->nextInPatch = m_patch->voices;
    m_patch->voices = v;
    v->stamp = m_patch->stampCounter + m_priorityOffset;
    return v;
}

} // namespace Nox::T8
