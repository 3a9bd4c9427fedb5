#pragma once
// The one way stored musical data (patterns, phrases, variations, grooves)
// reaches the audio thread: the editing side hands a whole copy over, the
// audio thread takes it at the start of a block. Newest wins: a copy handed
// over before the audio thread took the previous one replaces it.
//
// Threads: publish from any thread but the consumer's (publishers take turns
// and may wait a moment for each other or for a take in progress); take only
// from the consuming thread, which never waits: while a copy is being
// written, take answers kBusy and the consumer tries again next block.
// Storage lives inside the object: nothing allocates.
#include <atomic>
#include <cstdint>
#include <thread>

namespace Nox::T8 {

template <typename T>
class HandOver
{
public:
    enum class Take
    {
        kNothing, // nothing new since the last take
        kTaken,   // the newest copy was copied out
        kBusy,    // a copy is being written; try again later
    };

    HandOver() = default;
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    void publish(const T& value)
    {
        publishWith([&](T& slot) { slot = value; });
    }

    // Writes the copy in place through `write(T&)`; the slot holds the
    // previous copy handed over, which `write` may overwrite whole or in part.
    template <typename Write>
    void publishWith(Write&& write)
    {
        for (;;) {
            std::uint8_t seen = m_state.load(std::memory_order_relaxed);
            if ((seen == kEmpty || seen == kReady)
                && m_state.compare_exchange_weak(seen, kWriting, std::memory_order_acquire, std::memory_order_relaxed))
                break;
            // The consumer copies the slot out, or another thread writes it.
            std::this_thread::yield();
        }
        write(m_slot);
        m_state.store(kReady, std::memory_order_release);
    }

    Take take(T& out)
    {
        // Most blocks find nothing new: a plain load first, the locked
        // exchange only for a copy that waits.
        std::uint8_t seen = m_state.load(std::memory_order_relaxed);
        if (seen != kReady)
            return seen == kWriting ? Take::kBusy : Take::kNothing;
        if (m_state.compare_exchange_strong(seen, kTaking, std::memory_order_acquire, std::memory_order_relaxed)) {
            out = m_slot;
            m_state.store(kEmpty, std::memory_order_release);
            return Take::kTaken;
        }
        return seen == kWriting ? Take::kBusy : Take::kNothing;
    }

    // Whether a copy waits or is being written (any thread; a hint).
    bool pending() const
    {
        const std::uint8_t s = m_state.load(std::memory_order_relaxed);
        return s == kReady || s == kWriting;
    }

private:
    enum State : std::uint8_t
    {
        kEmpty = 0,
        kReady = 1,
        kWriting = 2,
        kTaking = 3,
    };

    T m_slot{};
    std::atomic<std::uint8_t> m_state{kEmpty};
};

// A fixed ring from one producing thread to one consuming thread: what the
// audio thread changes itself (a recorded note) travels back to the editing
// side this way. push fails, and drops the item, when the ring is full.
template <typename T, int Capacity>
class SpscRing
{
    static_assert(Capacity > 1 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    bool push(const T& item)
    {
        const std::uint32_t write = m_write.load(std::memory_order_relaxed);
        if (write - m_read.load(std::memory_order_acquire) >= static_cast<std::uint32_t>(Capacity))
            return false;
        m_items[write & (Capacity - 1)] = item;
        m_write.store(write + 1, std::memory_order_release);
        return true;
    }
    bool pop(T& out)
    {
        const std::uint32_t read = m_read.load(std::memory_order_relaxed);
        if (read == m_write.load(std::memory_order_acquire))
            return false;
        out = m_items[read & (Capacity - 1)];
        m_read.store(read + 1, std::memory_order_release);
        return true;
    }

private:
    T m_items[Capacity] = {};
    std::atomic<std::uint32_t> m_write{0};
    std::atomic<std::uint32_t> m_read{0};
};

} // namespace Nox::T8
