#pragma once
// Process-wide meeting point of the VST 3 adapter: processor, edit
// controller and editor view of one instance find each other here through
// the host context object both initialize calls receive.
//
// Entries change only in initialize and terminate (host UI threads; a mutex
// orders writers). Readers take no lock: an entry's node is never freed
// while the library is loaded, it is only emptied and reused, so a reader
// walking the list while another instance starts or stops sees either the
// old or the new entry, never freed memory.
#include "platform/vst3/Base.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace noxPlugin {
class CInitObject;
}

namespace Steinberg {
namespace Vst {

class NoxVstProcess;
class NoxVstController;

template <class T>
class HostContextList
{
public:
    HostContextList() = default;
    ~HostContextList()
    {
        Node* node = m_head.load();
        while (node) {
            Node* next = node->next;
            delete node;
            node = next;
        }
    }
    HostContextList(const HostContextList&) = delete;
    HostContextList& operator=(const HostContextList&) = delete;

    // Adds (context, value). Several hosts hand one context object to every
    // instance: the entry added last is the one found for it.
    void add(FUnknown* context, T* value)
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        const std::uint64_t order = ++m_order;
        Node* node = m_head.load(std::memory_order_relaxed);
        for (; node; node = node->next)
            if (!node->value.load(std::memory_order_relaxed))
                break;
        if (!node) {
            node = new Node;
            node->next = m_head.load(std::memory_order_relaxed);
            m_head.store(node, std::memory_order_release);
        }
        node->order.store(order, std::memory_order_relaxed);
        node->context.store(context, std::memory_order_relaxed);
        node->value.store(value, std::memory_order_release);
    }

    // Removes the entry of this value.
    void remove(T* value)
    {
        std::lock_guard<std::mutex> lock(m_writeMutex);
        for (Node* node = m_head.load(std::memory_order_relaxed); node; node = node->next) {
            if (node->value.load(std::memory_order_relaxed) == value) {
                node->value.store(nullptr, std::memory_order_release);
                node->context.store(nullptr, std::memory_order_relaxed);
            }
        }
    }

    // The value added last for the context; null when there is none.
    T* find(FUnknown* context) const
    {
        T* best = nullptr;
        std::uint64_t bestOrder = 0;
        for (Node* node = m_head.load(std::memory_order_acquire); node; node = node->next) {
            T* value = node->value.load(std::memory_order_acquire);
            if (!value || node->context.load(std::memory_order_relaxed) != context)
                continue;
            const std::uint64_t order = node->order.load(std::memory_order_relaxed);
            if (order > bestOrder) {
                best = value;
                bestOrder = order;
            }
        }
        return best;
    }

    bool contains(T* value) const
    {
        for (Node* node = m_head.load(std::memory_order_acquire); node; node = node->next)
            if (node->value.load(std::memory_order_acquire) == value)
                return true;
        return false;
    }

    bool empty() const
    {
        for (Node* node = m_head.load(std::memory_order_acquire); node; node = node->next)
            if (node->value.load(std::memory_order_acquire))
                return false;
        return true;
    }

private:
    struct Node
    {
        std::atomic<FUnknown*> context{nullptr};
        std::atomic<T*> value{nullptr};
        std::atomic<std::uint64_t> order{0};
        Node* next = nullptr;
    };
    std::atomic<Node*> m_head{nullptr};
    std::mutex m_writeMutex;
    std::uint64_t m_order = 0;
};

// Initialised processors by host context; each holds the instance's plug-in
// object.
HostContextList<NoxVstProcess>& hostContextPlugins();
// Edit controllers by host context, also those still waiting for their
// processor.
HostContextList<NoxVstController>& hostContextControllers();
// The processor initialised last while it lives.
std::atomic<NoxVstProcess*>& lastProcessor();

// The process-wide init object: made by name on first need, deleted when
// the last initialised processor terminates or the library is left.
noxPlugin::CInitObject* ensureInitObject();
noxPlugin::CInitObject* initObject();
void processorInitialised();
void processorTerminated();
void deleteInitObject();

} // namespace Vst
} // namespace Steinberg
