#include "engine/instruments/ContentHandOver.h"

#include "engine/content/ContentStore.h"

#include <algorithm>
#include <cstring>

namespace Nox::T8 {

namespace {

void drop(ContentItemList::Node* node)
{
    if (!node)
        return;
    if (node->item)
        node->item->release();
    delete node;
}

} // namespace

ContentHandOver::~ContentHandOver()
{
    drop(m_current);
    drop(m_incoming.exchange(nullptr));
    for (int i = 0; i < m_releaseCount; ++i)
        drop(m_release[i]);
    for (auto& slot : m_retired)
        drop(slot.exchange(nullptr));
}

std::string ContentHandOver::pathOf(const void* data, int length)
{
    if (!data || length <= 0)
        return std::string();
    const auto* text = static_cast<const char*>(data);
    return std::string(text, strnlen(text, size_t(length)));
}

bool ContentHandOver::relinkPaths(const void* data, int length, std::string& oldPath, std::string& newPath)
{
    constexpr size_t kMaxPathText = 4096;
    if (!data || length < int(2 * sizeof(const char*)))
        return false;
    const char* texts[2];
    std::memcpy(texts, data, sizeof texts);
    auto bounded = [](const char* text, std::string& out) {
        const void* end = text ? std::memchr(text, 0, kMaxPathText) : nullptr;
        if (end)
            out.assign(text, static_cast<const char*>(end));
        return end != nullptr;
    };
    newPath.clear();
    return bounded(texts[0], oldPath) && (!texts[1] || bounded(texts[1], newPath));
}

void ContentHandOver::offer(T8ContentItem* item)
{
    if (!item)
        return;
    // An item the audio thread never took was never played.
    drop(m_incoming.exchange(ContentItemList::makeNode(item), std::memory_order_acq_rel));
    idle();
}

void ContentHandOver::idle()
{
    for (auto& slot : m_retired)
        drop(slot.exchange(nullptr, std::memory_order_acq_rel));
}

void ContentHandOver::takeIncoming()
{
    if (m_releaseCount < kReleaseCapacity - 1 && m_incoming.load(std::memory_order_relaxed)) {
        if (ContentItemList::Node* node = m_incoming.exchange(nullptr, std::memory_order_acq_rel)) {
            if (m_current)
                m_release[m_releaseCount++] = m_current;
            m_current = node;
        }
    }
}

void ContentHandOver::retireOldest(T8ContentStore* store)
{
    ContentItemList::Node* node = m_release[0];
    std::move(m_release + 1, m_release + m_releaseCount, m_release);
    m_release[--m_releaseCount] = nullptr;
    if (store) {
        store->handOver(node);
        return;
    }
    for (auto& slot : m_retired) {
        ContentItemList::Node* expected = nullptr;
        if (slot.compare_exchange_strong(expected, node, std::memory_order_acq_rel))
            return;
    }
    // Every slot is taken: it waits at the back for the next pass.
    m_release[m_releaseCount++] = node;
}

} // namespace Nox::T8
