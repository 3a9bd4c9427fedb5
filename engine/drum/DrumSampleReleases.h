#pragma once
// The samples a sampled drum module replaced, on their way back: the setting
// thread queues each one with the node that carries it, the audio thread
// gives one back per block once no voice plays it, and neither frees it
// there: an item of a content store goes to the store's hand-over list,
// any other to this queue's own list, which idle empties.
//
// Threads: queue on the setting side; releaseOne on the audio thread (no
// allocation, no lock); idle and destruction on the non-audio side.
#include "engine/content/ContentItem.h"
#include "engine/content/Sample.h"

#include <atomic>
#include <vector>

namespace Nox::T8 {

class DrumSampleReleases
{
public:
    static constexpr unsigned kCapacity = 64;

    DrumSampleReleases() = default;
    // Gives back whatever is still queued; the voices must be gone.
    ~DrumSampleReleases();
    DrumSampleReleases(const DrumSampleReleases&) = delete;
    DrumSampleReleases& operator=(const DrumSampleReleases&) = delete;

    // Setting thread: takes over one reference. When the audio thread has
    // not caught up the sample waits here, in order, for a later call.
    void queue(Sample* sample);
    // Audio thread: the oldest sample goes back once `plays(sample)` is false.
    template <class Plays>
    void releaseOne(Plays plays);
    void idle() { m_released.releaseQueued(); }
    // Samples waiting until no voice plays them.
    int count() const
    {
        return int(m_tail.load(std::memory_order_acquire) - m_head.load(std::memory_order_acquire));
    }

private:
    bool push(ContentItemList::Node* node);
    void handBack(ContentItemList::Node* node);

    ContentItemList::Node* m_slots[kCapacity] = {};
    std::atomic<unsigned> m_head{0}; // next to take
    std::atomic<unsigned> m_tail{0}; // next to fill
    std::vector<Sample*> m_overflow; // setting thread only
    ContentItemList m_released;      // emptied by idle
};

template <class Plays>
void DrumSampleReleases::releaseOne(Plays plays)
{
    const unsigned head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire))
        return;
    ContentItemList::Node* node = m_slots[head % kCapacity];
    if (plays(static_cast<const Sample*>(node->item)))
        return;
    m_head.store(head + 1, std::memory_order_release);
    handBack(node);
}

} // namespace Nox::T8
