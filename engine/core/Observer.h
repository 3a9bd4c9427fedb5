#pragma once
// Observers of engine nodes. Parameter changes and other notices are often
// raised on the audio thread while editors may only be touched from the main
// thread, so a node's observer chain holds parameter notices raised off the
// main thread or on the audio thread (the latest value per parameter) and
// other notices raised on the audio thread (the latest per node, kind and
// id), and delivers them
// from its idle call. Other notices from other threads go out at once; their
// observers (the editor's Dispatcher) queue them for their own tick.
#include "engine/core/FourCC.h"
#include "engine/core/ParameterInfo.h"
#include "engine/core/ThreadRole.h"

#include <atomic>
#include <memory>

namespace nox {
class INode;
}
class vxDSP;

class vxObserver
{
public:
    // Kind 0: the node goes away (id -1). Kind 1: parameter `id` (or 'mute',
    // 'solo') changed to `value`. Other kinds belong to their senders.
    virtual void notify(nox::INode* node, int kind, int id, float value, const void* data, int length) = 0;
    // Deliver what was held.
    virtual void idle() {}
    // True: take parameter notices at once, on whatever thread raises them.
    // A chain asks once, when the observer is added.
    virtual bool wantsImmediate() { return false; }
    virtual ~vxObserver() = default;

    // True while only kind 0 (the node going away) matters to the observer:
    // chains pass it every other notice by without a call. A preset load
    // raises thousands of notices, and every bound widget's proxy waits on
    // its node for the departure alone.
    bool departureOnly() const { return m_departureOnly.load(std::memory_order_relaxed); }

protected:
    void setDepartureOnly(bool on) { m_departureOnly.store(on, std::memory_order_relaxed); }

private:
    std::atomic<bool> m_departureOnly{false};
};

namespace Nox::T8 {

// A node's observer list, changed without locks. Entries are only added at
// the head and live until the chain goes, so a walker never meets a freed
// entry; detaching clears an entry's pointer for reuse and waits for walks
// already under way on other threads, so a detached observer may be freed
// as soon as removeObserver returns.
class T8ObserverChain : public vxObserver
{
public:
    explicit T8ObserverChain(vxDSP* watched);
    ~T8ObserverChain() override;

    T8ObserverChain(const T8ObserverChain&) = delete;
    T8ObserverChain& operator=(const T8ObserverChain&) = delete;

    // Main thread; may run while another thread notifies.
    void addObserver(vxObserver* observer);
    // Clears every entry that holds the observer; returns once no walk on
    // another thread can still call it. Never call it from the audio thread.
    void removeObserver(vxObserver* observer);

    // Any thread. A notice that is held is delivered from idle, its data
    // pointer as given: it must stay valid until then. Notice 0 (the node
    // goes away) is never held. Holding takes no lock and allocates nothing.
    void notify(nox::INode* node, int kind, int id, float value, const void* data, int length) override;
    // notify for a parameter change of the watched node itself, which passes
    // itself as `node`. The audio thread's notice, with no observer taking
    // notices at once, is held here without a call: a host's automation
    // raises one at every point.
    void notifyParameter(nox::INode* node, int id, float value)
    {
        if (onAudioThread() && m_immediateObservers.load(std::memory_order_acquire) == 0) {
            const int slot = slotForId(id);
            if (slot >= 0 && slot < m_slotCount) {
                if (m_head.load(std::memory_order_acquire)) {
                    m_held[slot].store(value, std::memory_order_relaxed);
                    m_pending.store(true, std::memory_order_release);
                }
                return;
            }
        }
        notify(node, 1, id, value, nullptr, 0);
    }
    // Main thread: delivers the held values, one notice per parameter, then
    // the other held notices, one per node, kind and id.
    void idle() override;
    bool wantsImmediate() override { return false; }

    int slotCount() const { return m_slotCount; }
    // Number of list entries, free ones included.
    int entryCount() const;

private:
    struct Entry
    {
        Entry* next = nullptr;
        std::atomic<vxObserver*> observer{nullptr};
        std::atomic<bool> immediate{false}; // the observer's wantsImmediate when added
    };

    // A notice other than a parameter change, kept for idle. A record is
    // claimed once for its node, kind and id and keeps them; the latest
    // value, data and length replace earlier ones until idle takes them.
    struct HeldNotice
    {
        static constexpr int kFree = 0;
        static constexpr int kClaiming = 1;
        static constexpr int kClaimed = 2;
        std::atomic<int> state{kFree};
        std::atomic<nox::INode*> node{nullptr};
        std::atomic<int> kind{0};
        std::atomic<int> id{0};
        std::atomic<float> value{0.0f};
        std::atomic<const void*> data{nullptr};
        std::atomic<int> length{0};
        std::atomic<bool> pending{false};
    };
    // Distinct notices a chain can hold between two idle calls; one more is
    // dropped (a notice says that something changed; the next one of the
    // same kind and id still gets through).
    static constexpr int kHeldNotices = 128;

    int slotForId(int id) const
    {
        if (id == nox::kMuteCode)
            return m_slotCount - 2;
        if (id == nox::kSoloCode)
            return m_slotCount - 1;
        return id;
    }
    int idForSlot(int slot) const;
    __attribute__((noinline)) bool holdNotice(nox::INode* node, int kind, int id, float value, const void* data,
                                              int length);
    void deliverHeldNotices(Entry* head);
    __attribute__((noinline)) void walk(nox::INode* node, int kind, int id, float value, const void* data,
                                        int length, bool held);

    std::atomic<Entry*> m_head{nullptr};
    vxDSP* m_watched;
    int m_slotCount;
    // Counts notify and idle walks under way.
    class WalkScope
    {
    public:
        explicit WalkScope(std::atomic<int>& walkers);
        ~WalkScope();
        WalkScope(const WalkScope&) = delete;
        WalkScope& operator=(const WalkScope&) = delete;

    private:
        std::atomic<int>& m_walkers;
    };

    std::atomic<int> m_walkers{0};
    // Observers in the list that take notices at once.
    std::atomic<int> m_immediateObservers{0};
    std::atomic<bool> m_pending{false};
    std::unique_ptr<std::atomic<float>[]> m_held;
    std::unique_ptr<HeldNotice[]> m_notices;
};

} // namespace Nox::T8

// Watches one node on behalf of another observer, and offers that observer a
// safe way to change the node's parameters.
class vxDSPProxy : public vxObserver
{
public:
    vxDSPProxy(vxDSP* watched, vxObserver* target);
    ~vxDSPProxy() override;

    void notify(nox::INode* node, int kind, int id, float value, const void* data, int length) override;
    void idle() override;
    bool wantsImmediate() override { return false; }

    void attach();
    void detach();

    void setParameter(int index, float value);
    const vxParameterInfo* getParameterInfo(int index);
    void setData(int id, const void* data, int length);

    vxDSP* watched() const { return m_watched; }
    // Detach before pointing an attached proxy at another node.
    void setWatched(vxDSP* watched) { m_watched = watched; }
    vxObserver* target() const { return m_target; }
    void setTarget(vxObserver* target)
    {
        m_target = target;
        setDepartureOnly(!target);
    }

    static const vxParameterInfo& muteRecord();
    static const vxParameterInfo& soloRecord();

private:
    vxDSP* m_watched;
    vxObserver* m_target;
};
