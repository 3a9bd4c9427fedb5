#include "engine/core/Observer.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/ThreadRole.h"
#include "engine/core/vxDSP.h"
#include "platform/os/MainThread.h"

#include <thread>

namespace {
// Walks of any chain under way on this thread: a thread must not wait for
// a walk it is itself inside of.
__attribute__((tls_model("initial-exec"))) thread_local int t_walkDepth = 0;

constexpr float kNothingHeld = -1.0f;
}

namespace Nox::T8 {

T8ObserverChain::T8ObserverChain(vxDSP* watched)
    : m_watched(watched)
    , m_slotCount((watched ? watched->getParameterCount(true) : 0) + 2)
    , m_held(new std::atomic<float>[static_cast<size_t>(m_slotCount)])
    , m_notices(new HeldNotice[kHeldNotices])
{
    for (int i = 0; i < m_slotCount; ++i)
        m_held[i].store(kNothingHeld, std::memory_order_relaxed);
}

T8ObserverChain::~T8ObserverChain()
{
    Entry* entry = m_head.exchange(nullptr);
    while (entry) {
        Entry* next = entry->next;
        delete entry;
        entry = next;
    }
}

void T8ObserverChain::addObserver(vxObserver* observer)
{
    if (!observer)
        return;
    const bool immediate = observer->wantsImmediate();
    for (Entry* e = m_head.load(std::memory_order_acquire); e; e = e->next) {
        vxObserver* expected = nullptr;
        if (e->observer.compare_exchange_strong(expected, observer, std::memory_order_acq_rel)) {
            e->immediate.store(immediate, std::memory_order_release);
            if (immediate)
                m_immediateObservers.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
    }
    auto* entry = new Entry;
    entry->observer.store(observer, std::memory_order_relaxed);
    entry->immediate.store(immediate, std::memory_order_relaxed);
    if (immediate)
        m_immediateObservers.fetch_add(1, std::memory_order_acq_rel);
    Entry* head = m_head.load(std::memory_order_relaxed);
    do {
        entry->next = head;
    } while (!m_head.compare_exchange_weak(head, entry, std::memory_order_release, std::memory_order_relaxed));
}

void T8ObserverChain::removeObserver(vxObserver* observer)
{
    for (Entry* e = m_head.load(std::memory_order_acquire); e; e = e->next) {
        vxObserver* expected = observer;
        if (e->observer.compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst)
            && e->immediate.load(std::memory_order_acquire))
            m_immediateObservers.fetch_sub(1, std::memory_order_acq_rel);
    }
    // A walk that read the entry before it was cleared may still be calling
    // the observer: wait for walks under way to end, so the caller may free
    // it on return. Walks are short and never wait themselves; the audio
    // side never comes here.
    if (t_walkDepth == 0) {
        while (m_walkers.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
    }
}

T8ObserverChain::WalkScope::WalkScope(std::atomic<int>& walkers) : m_walkers(walkers)
{
    m_walkers.fetch_add(1, std::memory_order_seq_cst);
    ++t_walkDepth;
}

T8ObserverChain::WalkScope::~WalkScope()
{
    --t_walkDepth;
    m_walkers.fetch_sub(1, std::memory_order_release);
}

int T8ObserverChain::entryCount() const
{
    int count = 0;
    for (Entry* e = m_head.load(std::memory_order_acquire); e; e = e->next)
        ++count;
    return count;
}

int T8ObserverChain::idForSlot(int slot) const
{
    if (slot == m_slotCount - 2)
        return nox::kMuteCode;
    if (slot == m_slotCount - 1)
        return nox::kSoloCode;
    return slot;
}

void T8ObserverChain::notify(nox::INode* node, int kind, int id, float value, const void* data, int length)
{
    if (!m_head.load(std::memory_order_acquire))
        return;
    bool held = false;
    if (kind == 1) {
        if (node == static_cast<nox::INode*>(m_watched)) {
            // The audio thread holds its values even where it is the main
            // thread (an offline render, a host that processes there): an
            // editor follows at its idle, not at every automation point.
            const int slot = slotForId(id);
            if (slot >= 0 && slot < m_slotCount && (onAudioThread() || !platform::isMainThread())) {
                m_held[slot].store(value, std::memory_order_relaxed);
                m_pending.store(true, std::memory_order_release);
                held = true;
            }
        }
    } else if (kind != 0 && onAudioThread()) {
        // With every record taken the notice is dropped for idle; observers
        // that take notices at once still get it.
        holdNotice(node, kind, id, value, data, length);
        held = true;
    }
    // A held notice is for observers that take notices at once only; most
    // chains have none, and then nothing is walked. The walk stays out of
    // line: a host's automation holds a value here at every point.
    if (held && m_immediateObservers.load(std::memory_order_acquire) == 0)
        return;
    walk(node, kind, id, value, data, length, held);
}

void T8ObserverChain::walk(nox::INode* node, int kind, int id, float value, const void* data, int length, bool held)
{
    WalkScope walk(m_walkers);
    for (Entry* e = m_head.load(std::memory_order_acquire); e; e = e->next) {
        vxObserver* observer = e->observer.load(std::memory_order_acquire);
        if (!observer)
            continue;
        if (held && !e->immediate.load(std::memory_order_relaxed))
            continue;
        if (kind != 0 && observer->departureOnly())
            continue;
        observer->notify(node, kind, id, value, data, length);
    }
}

bool T8ObserverChain::holdNotice(nox::INode* node, int kind, int id, float value, const void* data, int length)
{
    HeldNotice* found = nullptr;
    for (int i = 0; i < kHeldNotices && !found; ++i) {
        HeldNotice& n = m_notices[i];
        if (n.state.load(std::memory_order_acquire) == HeldNotice::kClaimed
            && n.node.load(std::memory_order_relaxed) == node && n.kind.load(std::memory_order_relaxed) == kind
            && n.id.load(std::memory_order_relaxed) == id)
            found = &n;
    }
    for (int i = 0; i < kHeldNotices && !found; ++i) {
        HeldNotice& n = m_notices[i];
        int expected = HeldNotice::kFree;
        if (n.state.load(std::memory_order_relaxed) != HeldNotice::kFree
            || !n.state.compare_exchange_strong(expected, HeldNotice::kClaiming, std::memory_order_acquire))
            continue;
        n.node.store(node, std::memory_order_relaxed);
        n.kind.store(kind, std::memory_order_relaxed);
        n.id.store(id, std::memory_order_relaxed);
        n.state.store(HeldNotice::kClaimed, std::memory_order_release);
        found = &n;
    }
    if (!found)
        return false;
    found->value.store(value, std::memory_order_relaxed);
    found->data.store(data, std::memory_order_relaxed);
    found->length.store(length, std::memory_order_relaxed);
    found->pending.store(true, std::memory_order_release);
    m_pending.store(true, std::memory_order_release);
    return true;
}

void T8ObserverChain::deliverHeldNotices(Entry* head)
{
    for (int i = 0; i < kHeldNotices; ++i) {
        HeldNotice& n = m_notices[i];
        if (n.state.load(std::memory_order_acquire) != HeldNotice::kClaimed)
            continue;
        // Taken before it is read: a notice raised meanwhile is delivered
        // now or on the next idle, never lost.
        if (!n.pending.exchange(false, std::memory_order_acq_rel))
            continue;
        nox::INode* node = n.node.load(std::memory_order_relaxed);
        const int kind = n.kind.load(std::memory_order_relaxed);
        const int id = n.id.load(std::memory_order_relaxed);
        const float value = n.value.load(std::memory_order_relaxed);
        const void* data = n.data.load(std::memory_order_relaxed);
        const int length = n.length.load(std::memory_order_relaxed);
        for (Entry* e = head; e; e = e->next) {
            vxObserver* observer = e->observer.load(std::memory_order_acquire);
            if (observer && !e->immediate.load(std::memory_order_relaxed) && (kind == 0 || !observer->departureOnly()))
                observer->notify(node, kind, id, value, data, length);
        }
    }
}

void T8ObserverChain::idle()
{
    // Most ticks find nothing held: a plain read answers them.
    if (!m_pending.load(std::memory_order_relaxed))
        return;
    WalkScope walk(m_walkers);
    Entry* head = m_head.load(std::memory_order_acquire);
    if (!head || !m_pending.exchange(false, std::memory_order_acquire))
        return;
    for (int slot = 0; slot < m_slotCount; ++slot) {
        // Take and clear in one step: a value stored meanwhile is either
        // taken now or left for the next pass, never lost.
        const float value = m_held[slot].exchange(kNothingHeld, std::memory_order_acq_rel);
        if (value < 0.0f)
            continue;
        const int id = idForSlot(slot);
        for (Entry* e = head; e; e = e->next) {
            vxObserver* observer = e->observer.load(std::memory_order_acquire);
            if (observer && !e->immediate.load(std::memory_order_relaxed) && !observer->departureOnly())
                observer->notify(m_watched, 1, id, value, nullptr, 0);
        }
    }
    deliverHeldNotices(head);
}

} // namespace Nox::T8

vxDSPProxy::vxDSPProxy(vxDSP* watched, vxObserver* target)
    : m_watched(watched)
    , m_target(target)
{
    setDepartureOnly(!target);
}

vxDSPProxy::~vxDSPProxy()
{
    detach();
}

void vxDSPProxy::notify(nox::INode* node, int kind, int id, float value, const void* data, int length)
{
    if (!m_watched || node != static_cast<nox::INode*>(m_watched))
        return;
    if (m_target)
        m_target->notify(node, kind, id, value, data, length);
    if (kind == 0)
        m_watched = nullptr;
}

void vxDSPProxy::idle()
{
    if (m_target)
        m_target->idle();
}

void vxDSPProxy::attach()
{
    if (m_watched)
        m_watched->getOrCreateObserverChain()->addObserver(this);
}

void vxDSPProxy::detach()
{
    if (!m_watched)
        return;
    if (auto* chain = m_watched->getObserverChain())
        chain->removeObserver(this);
}

void vxDSPProxy::setParameter(int index, float value)
{
    if (!m_watched)
        return;
    if (m_watched->acceptsParameterChange(index, value)) {
        if (vxDSP_Parent* parent = m_watched->getDSPParent()) {
            if (parent->setPartParameterOf(m_watched, index, value))
                return;
        }
    }
    m_watched->setParameter(index, value);
}

const vxParameterInfo& vxDSPProxy::muteRecord()
{
    static const vxParameterInfo record = {nox::kMuteCode, "Mute/Bypass", 0, 0.0f, "Mute/Bypass",
                                           &vxTypes::onOff, nullptr, vxParameterInfo::kStepped, nullptr};
    return record;
}

const vxParameterInfo& vxDSPProxy::soloRecord()
{
    static const vxParameterInfo record = {nox::kSoloCode, "Solo", 0, 0.0f, "Solo",
                                           &vxTypes::onOff, nullptr, vxParameterInfo::kStepped, nullptr};
    return record;
}

const vxParameterInfo* vxDSPProxy::getParameterInfo(int index)
{
    if (index == nox::kMuteCode)
        return &muteRecord();
    if (index == nox::kSoloCode)
        return &soloRecord();
    return m_watched ? m_watched->getParameterInfo(index) : nullptr;
}

void vxDSPProxy::setData(int id, const void* data, int length)
{
    if (m_watched)
        m_watched->setData(id, data, length);
}
