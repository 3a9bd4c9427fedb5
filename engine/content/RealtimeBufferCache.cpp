/*
 * Keeps a pool of equal-length float buffers that the audio side can take and return without
 * allocating or freeing. configure, topUp and the destructor do the allocating and freeing; take
 * and giveBack only relink nodes. New buffers cross over as one batch through m_pending, and those
 * of an outdated length come back through m_givenBack. m_bufferList, linked by next, holds the
 * nodes for ownership even while voices use them, whereas secondLink chains a node into the free,
 * pending or given-back list.
 */
#include "engine/content/RealtimeBufferCache.h"

#include "engine/core/Debug.h"

#include <algorithm>

namespace Nox::T8 {

RealtimeBufferCache::~RealtimeBufferCache()
{
    configure(0, 0);
    // What is left was taken by voices that are gone with the audio side.
    freeNodes(m_bufferList);
    m_bufferList = nullptr;
}

void RealtimeBufferCache::freeNodes(Node* node)
{
    while (node) {
        Node* following = node->next;
        delete node;
        node = following;
    }
}

int RealtimeBufferCache::ownedBuffers() const
{
    int count = 0;
    for (const Node* node = m_bufferList; node; node = node->next)
        ++count;
    return count;
}

void RealtimeBufferCache::configure(int bufferLength, int wanted)
{
    bufferLength = std::max(bufferLength, 0);
    freeGivenBack();
    if (bufferLength != m_bufferLength.load(std::memory_order_relaxed)) {
        // The audio side is stopped: its spares of the old length go. Buffers
        // its voices still hold come back through giveBack and are freed then.
        for (Node* node = m_pending.exchange(nullptr, std::memory_order_acquire); node; node = node->secondLink)
            node->dropped = true;
        for (Node* node = m_freeStack; node; node = node->secondLink)
            node->dropped = true;
        m_freeStack = nullptr;
        Node** link = &m_bufferList;
        while (Node* node = *link) {
            if (node->dropped) {
                *link = node->next;
                delete node;
            } else {
                link = &node->next;
            }
        }
        m_assigned = 0;
        m_available.store(0, std::memory_order_relaxed);
        m_bufferLength.store(bufferLength, std::memory_order_relaxed);
    }
    m_wanted.store(std::max(wanted, 0), std::memory_order_relaxed);
    if (bufferLength > 0)
        topUp();
}

void RealtimeBufferCache::topUp()
{
    freeGivenBack();
    const int length = m_bufferLength.load(std::memory_order_relaxed);
    const int wanted = m_wanted.load(std::memory_order_relaxed);
    // A batch not yet collected must not be overwritten, or its buffers would never reach the
    // audio side.
    if (length <= 0 || m_assigned >= wanted + kSpares || m_pending.load(std::memory_order_acquire))
        return;
    const int missing = std::max(wanted - m_assigned, 0);
    Node* batch = nullptr;
    for (int i = 0; i < missing; ++i) {
        Node* node = new Node;
        node->buffer = std::make_unique<float[]>(size_t(length));
        node->length = length;
        node->secondLink = batch;
        batch = node;
        node->next = m_bufferList;
        m_bufferList = node;
    }
    if (missing > 0) {
        m_assigned = wanted;
        m_available.fetch_add(missing, std::memory_order_relaxed);
    }
    debugPrint(1, "RealtimeBufferCache assigned %d new buffers", missing);
    // The release store pairs with the acquire exchange in take, so the audio side sees finished
    // buffers and links.
    if (batch)
        m_pending.store(batch, std::memory_order_release);
}

RealtimeBufferCache::Node* RealtimeBufferCache::take()
{
    // A low stock raises the target even if a buffer is still found below. With 8 assigned and the
    // target raised from 8 to 9, the next topUp that finds no pending batch makes one more.
    if (m_available.load(std::memory_order_relaxed) < kSpares)
        m_wanted.fetch_add(1, std::memory_order_relaxed);
    // A batch is collected whole and only when the stack is empty, so its links can serve as the
    // stack unchanged.
    if (!m_freeStack && m_pending.load(std::memory_order_relaxed))
        m_freeStack = m_pending.exchange(nullptr, std::memory_order_acquire);
    Node* node = m_freeStack;
    if (!node)
        return nullptr;
    m_freeStack = node->secondLink;
    node->secondLink = nullptr;
    m_available.fetch_sub(1, std::memory_order_relaxed);
    return node;
}

void RealtimeBufferCache::giveBack(Node* node)
{
    if (!node)
        return;
    if (node->length == m_bufferLength.load(std::memory_order_relaxed)) {
        node->secondLink = m_freeStack;
        m_freeStack = node;
        m_available.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Made for another length: never handed out again.
    Node* head = m_givenBack.load(std::memory_order_relaxed);
    // A failed exchange loads the current head, so secondLink must be set again on each try.
    do {
        node->secondLink = head;
    } while (!m_givenBack.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
}

void RealtimeBufferCache::freeGivenBack()
{
    Node* node = m_givenBack.exchange(nullptr, std::memory_order_acquire);
    while (node) {
        Node* following = node->secondLink;
        // The node is unlinked from the owning list before deletion; otherwise a later walk of
        // that list would touch freed memory.
        Node** link = &m_bufferList;
        while (*link && *link != node)
            link = &(*link)->next;
        if (*link)
            *link = node->next;
        delete node;
        node = following;
    }
}

} // namespace Nox::T8
