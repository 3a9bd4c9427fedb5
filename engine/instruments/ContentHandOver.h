#pragma once
// The hand-over of a content-playing instrument's loaded item to the audio
// thread. The non-audio side offers a new item by an atomic exchange; the
// audio thread takes it at a block start, keeps the replaced item until
// nothing plays it, then hands it to the content store's release queue (or,
// without a store, to slots the owner's idle call releases). The audio
// thread never frees an item or a node itself.
#include "engine/content/ContentItem.h"

#include <atomic>
#include <string>

namespace Nox::T8 {

class ContentHandOver
{
public:
    static constexpr int kReleaseCapacity = 32;

    ContentHandOver() = default;
    ContentHandOver(const ContentHandOver&) = delete;
    ContentHandOver& operator=(const ContentHandOver&) = delete;
    // Releases every item it holds; the owner's voices must be gone.
    ~ContentHandOver();

    // Non-audio: plays `item` from the next block on, taking over the
    // caller's reference. An offered item the audio thread never took is
    // released. Allocates a node.
    void offer(T8ContentItem* item);
    // Non-audio (idle): releases what the audio thread gave back without a store.
    void idle();

    // Audio: a waiting new item becomes the current one while there is
    // room to keep the replaced one.
    void takeIncoming();
    // Audio, block start: the oldest replaced item goes back once
    // `inUse(item)` answers false for it; then a waiting item is taken.
    template <class InUse> void beginBlock(T8ContentStore* store, InUse&& inUse)
    {
        if (m_releaseCount > 0 && !inUse(m_release[0]->item))
            retireOldest(store);
        takeIncoming();
    }

    // The content path a data item carries: its bytes up to the first zero
    // or its length; empty for no data.
    static std::string pathOf(const void* data, int length);
    // The {old path, new path} record of a relink or drop: false unless it
    // holds two text addresses whose texts end within a bounded length (a
    // null new path reads as empty).
    static bool relinkPaths(const void* data, int length, std::string& oldPath, std::string& newPath);

    const T8ContentItem* current() const { return m_current ? m_current->item : nullptr; }
    // Replaced items still waiting for their players (tests).
    int waiting() const { return m_releaseCount; }

private:
    void retireOldest(T8ContentStore* store);

    // Audio side.
    ContentItemList::Node* m_current = nullptr;
    ContentItemList::Node* m_release[kReleaseCapacity] = {};
    int m_releaseCount = 0;
    // Non-audio to audio: the newest offered item.
    std::atomic<ContentItemList::Node*> m_incoming{nullptr};
    // Audio to non-audio: items to release when there is no store.
    std::atomic<ContentItemList::Node*> m_retired[kReleaseCapacity] = {};
};

} // namespace Nox::T8
