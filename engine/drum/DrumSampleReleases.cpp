#include "engine/drum/DrumSampleReleases.h"

#include "engine/content/ContentStore.h"

namespace Nox::T8 {

DrumSampleReleases::~DrumSampleReleases()
{
    for (unsigned head = m_head.load(); head != m_tail.load(); ++head) {
        ContentItemList::Node* node = m_slots[head % kCapacity];
        if (node->item)
            node->item->release();
        delete node;
    }
    for (Sample* s : m_overflow)
        s->release();
    m_released.clear();
}

bool DrumSampleReleases::push(ContentItemList::Node* node)
{
    const unsigned tail = m_tail.load(std::memory_order_relaxed);
    if (tail - m_head.load(std::memory_order_acquire) >= kCapacity)
        return false;
    m_slots[tail % kCapacity] = node;
    m_tail.store(tail + 1, std::memory_order_release);
    return true;
}

void DrumSampleReleases::queue(Sample* sample)
{
    // Samples kept back earlier go first, so the order of release holds.
    while (!m_overflow.empty()) {
        ContentItemList::Node* node = ContentItemList::makeNode(m_overflow.front());
        if (!push(node)) {
            node->item = nullptr;
            delete node;
            break;
        }
        m_overflow.erase(m_overflow.begin());
    }
    ContentItemList::Node* node = ContentItemList::makeNode(sample);
    if (!m_overflow.empty() || !push(node)) {
        // The audio thread has not caught up: keep the reference until it has.
        node->item = nullptr;
        delete node;
        m_overflow.push_back(sample);
    }
}

void DrumSampleReleases::handBack(ContentItemList::Node* node)
{
    // Never released here: a store counts it down on its idle pass, anything
    // else waits for the module's idle call.
    if (node->item && node->item->store())
        node->item->store()->handOver(node);
    else
        m_released.appendNode(node);
}

} // namespace Nox::T8
