#pragma once
// Loaded content: the shared item base and the hand-over queue through which
// items are given back where they must not be freed on the spot.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class T8ContentStore;

namespace Nox::T8 {

// One loaded file. The store shares an item by its name (the normalised path)
// and counts references; every holder gives its reference back with release.
// Items are created, released and deleted on the non-audio side only: the
// audio thread hands items back through a ContentItemList instead.
class T8ContentItem
{
public:
    // Takes ownership of data (size bytes, may be null with size 0).
    T8ContentItem(const char* name, std::unique_ptr<std::uint8_t[]> data, std::uint32_t size);
    virtual ~T8ContentItem();
    T8ContentItem(const T8ContentItem&) = delete;
    T8ContentItem& operator=(const T8ContentItem&) = delete;

    const char* name() const { return m_name.c_str(); }
    // The name is the store's key: rename only items not yet registered.
    void rename(const char* name) { m_name = name ? name : ""; }
    std::uint8_t* data() { return m_data.get() + m_offset; }
    const std::uint8_t* data() const { return m_data.get() + m_offset; }
    std::uint32_t size() const { return m_size; }
    void setData(std::unique_ptr<std::uint8_t[]> data, std::uint32_t size);
    // The size bytes from `offset` into the block are the data: a file read
    // whole keeps its frames where they lie.
    void setData(std::unique_ptr<std::uint8_t[]> block, std::uint32_t offset, std::uint32_t size);
    bool isSample() const { return m_isSample; }
    T8ContentStore* store() const { return m_store; }
    int referenceCount() const { return m_referenceCount; }

    // Count plus one, for a second holder on the non-audio side (an item
    // waiting out the store's countdown is held again).
    void addReference() { m_referenceCount = m_referenceCount > 0 ? m_referenceCount + 1 : 1; }
    // Count minus one. At zero or below an item of a store is left to the
    // store's idle countdown; an item without a store is deleted at once.
    void release();

protected:
    bool m_isSample = false;

private:
    friend class ::T8ContentStore;
    std::string m_name;
    std::unique_ptr<std::uint8_t[]> m_data;
    std::uint32_t m_offset = 0;
    std::uint32_t m_size = 0;
    T8ContentItem* m_next = nullptr;
    T8ContentStore* m_store = nullptr;
    int m_referenceCount = 1;
    bool m_unannounced = false;
};

} // namespace Nox::T8

// Queue of items waiting to be released. One producer appends (for the
// store's queue: any module, from the audio thread too), one consumer
// releases (the owner's idle pass). The queue always holds one empty node at
// its consumer end; appending only writes the new node and the producer's end
// pointer, so neither side locks and the two never touch the same node field
// without an atomic.
class ContentItemList
{
public:
    struct Node
    {
        Nox::T8::T8ContentItem* item = nullptr;
        std::atomic<Node*> next{nullptr};
    };

    ContentItemList();
    ~ContentItemList();
    ContentItemList(const ContentItemList&) = delete;
    ContentItemList& operator=(const ContentItemList&) = delete;

    // A node for a later appendNode; allocates, so call it off the audio thread.
    static Node* makeNode(Nox::T8::T8ContentItem* item);
    // Producer: queues the item; allocates a node. Null is ignored.
    void append(Nox::T8::T8ContentItem* item);
    // Producer: queues a node made beforehand. Never allocates or locks, so
    // the audio thread may call it. The queue owns the node afterwards.
    void appendNode(Node* node);
    // Consumer: releases every queued item and frees its node; the empty
    // node stays.
    void releaseQueued();
    // Consumer, for owners being destroyed: releases every queued item and
    // frees every node, the empty one included. The queue is unusable after.
    void clear();

private:
    Node* m_releaseEnd; // consumer side: the empty node
    Node* m_appendEnd;  // producer side: the newest node
};

// A list of (path, optional display name) with owned copies of both texts,
// which sample-playing modules hand out to report the files they use.
struct ContentPathNode
{
    ContentPathNode(const char* path, const char* name, ContentPathNode* next);
    ~ContentPathNode();
    ContentPathNode(const ContentPathNode&) = delete;
    ContentPathNode& operator=(const ContentPathNode&) = delete;

    std::string path;
    std::string name; // empty when none was given
    bool hasName = false;
    ContentPathNode* next = nullptr; // owned
};
