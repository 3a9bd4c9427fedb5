/*
 * Counts the holders of loaded content and carries items from the audio thread to the place where
 * they may be freed. A release that leaves no holder deletes an item without a store, while an
 * item with one stays for the store to unload. The queue is a linked list whose front node is
 * empty: the producer adds at one end, the consumer frees from the other, and the atomic link is
 * what they share.
 */
#include "engine/content/ContentItem.h"

#include "engine/content/ContentStore.h"

namespace Nox::T8 {

T8ContentItem::T8ContentItem(const char* name, std::unique_ptr<std::uint8_t[]> data, std::uint32_t size)
    : m_name(name ? name : ""), m_data(std::move(data)), m_size(m_data ? size : 0)
{
}

T8ContentItem::~T8ContentItem() = default;

void T8ContentItem::setData(std::unique_ptr<std::uint8_t[]> data, std::uint32_t size)
{
    setData(std::move(data), 0, size);
}

void T8ContentItem::setData(std::unique_ptr<std::uint8_t[]> block, std::uint32_t offset, std::uint32_t size)
{
    m_data = std::move(block);
    // Without a block the offset is zeroed too, so that data() gives null and not null plus an
    // offset.
    m_offset = m_data ? offset : 0;
    m_size = m_data ? size : 0;
}

void T8ContentItem::release()
{
    --m_referenceCount;
    if (m_referenceCount > 0)
        return;
    if (m_store)
        m_store->noteRelease();
    else
        delete this;
}

} // namespace Nox::T8

ContentItemList::ContentItemList() : m_releaseEnd(new Node), m_appendEnd(m_releaseEnd) {}

ContentItemList::~ContentItemList()
{
    clear();
}

ContentItemList::Node* ContentItemList::makeNode(Nox::T8::T8ContentItem* item)
{
    Node* node = new Node;
    node->item = item;
    return node;
}

void ContentItemList::append(Nox::T8::T8ContentItem* item)
{
    if (item)
        appendNode(makeNode(item));
}

void ContentItemList::appendNode(Node* node)
{
    if (!node || !m_appendEnd)
        return;
    node->next.store(nullptr, std::memory_order_relaxed);
    // Publishing the link makes the node and its item visible to the consumer.
    m_appendEnd->next.store(node, std::memory_order_release);
    // Once the link is stored the consumer may free the old end node, so only the producer's own
    // pointer is touched from here on.
    m_appendEnd = node;
}

void ContentItemList::releaseQueued()
{
    if (!m_releaseEnd)
        return;
    while (Node* next = m_releaseEnd->next.load(std::memory_order_acquire)) {
        Nox::T8::T8ContentItem* item = next->item;
        next->item = nullptr; // next becomes the empty node
        delete m_releaseEnd;
        m_releaseEnd = next;
        if (item)
            item->release();
    }
}

void ContentItemList::clear()
{
    releaseQueued();
    delete m_releaseEnd;
    m_releaseEnd = nullptr;
    m_appendEnd = nullptr;
}

ContentPathNode::ContentPathNode(const char* path_, const char* name_, ContentPathNode* next_)
    : path(path_ ? path_ : ""), name(name_ ? name_ : ""), hasName(name_ != nullptr), next(next_)
{
}

ContentPathNode::~ContentPathNode()
{
    // Iterative, so a long list cannot exhaust the stack.
    ContentPathNode* node = next;
    while (node) {
        ContentPathNode* following = node->next;
        // Detached first, so the destructor run by delete finds no next and does not recurse.
        node->next = nullptr;
        delete node;
        node = following;
    }
}
