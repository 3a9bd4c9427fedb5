#pragma once
// A supply of equally long float buffers made outside the audio path, so a
// voice can take one when it starts without allocating.
//
// Two sides, one thread each:
// - the owner's side (prepare, idle work, destruction): configure, topUp and
//   the destructor allocate and free. configure with a new buffer length and
//   the destructor run only while the audio side is stopped.
// - the audio side: take and giveBack, which neither allocate nor lock.
// New buffers reach the audio side as one pending batch, handed over by an
// atomic pointer; the audio side adopts it as its free stack once that is
// empty. Buffers given back after a length change go back to the owner's
// side through an atomic list and are freed there.
#include <atomic>
#include <cstdint>
#include <memory>

namespace Nox::T8 {

class RealtimeBufferCache
{
public:
    // The spare buffers the audio side keeps asking for.
    static constexpr int kSpares = 8;

    struct Node
    {
        Node* next = nullptr;       // every node the cache made (owner's side)
        Node* secondLink = nullptr; // pending batch, free stack or given-back list
        std::unique_ptr<float[]> buffer; // length floats
        std::int32_t length = 0;
        bool dropped = false;
    };

    RealtimeBufferCache() = default;
    virtual ~RealtimeBufferCache();
    RealtimeBufferCache(const RealtimeBufferCache&) = delete;
    RealtimeBufferCache& operator=(const RealtimeBufferCache&) = delete;

    // Owner's side. A new length drops every spare buffer of the old one and
    // counts the assigned buffers from 0; then topUp runs (for a length > 0).
    void configure(int bufferLength, int wanted);
    // Owner's side, from idle work: makes the missing buffers as one pending
    // batch unless one is still pending, and frees buffers given back after
    // a length change.
    void topUp();

    // Audio side, at a voice start: a buffer of the current length, or null
    // when none is ready. Asks for one more when fewer than kSpares are ready.
    Node* take();
    // Audio side, at the voice end.
    void giveBack(Node* node);

    // Frees the node, its buffer and every node behind it (by next).
    static void freeNodes(Node* node);

    int bufferLength() const { return m_bufferLength.load(std::memory_order_relaxed); }
    int assigned() const { return m_assigned; }
    int available() const { return m_available.load(std::memory_order_relaxed); }
    int wanted() const { return m_wanted.load(std::memory_order_relaxed); }
    // Buffers the cache owns in any state; owner's side.
    int ownedBuffers() const;

private:
    void freeGivenBack();

    std::atomic<std::int32_t> m_bufferLength{0};
    std::int32_t m_assigned = 0;                 // owner's side
    std::atomic<std::int32_t> m_available{0};    // pending and free-stack buffers
    std::atomic<std::int32_t> m_wanted{0};       // raised by the audio side
    Node* m_bufferList = nullptr;                // owner's side
    std::atomic<Node*> m_pending{nullptr};
    Node* m_freeStack = nullptr;                 // audio side
    std::atomic<Node*> m_givenBack{nullptr};     // old-length buffers to free
};

} // namespace Nox::T8
