#pragma once
// Copies of a node's getData answers, one buffer per asking thread, for a
// node that builds its answers in shared scratch: two non-audio threads
// asking at once never write each other's answer, and each answer stays
// valid until the same thread asks the node again.
//
// Threads: any. A first call on a thread, or a longer answer, allocates, so
// on the audio thread (a child part asking its parent from process) nothing
// is locked or copied: the answer is the scratch itself, as before. The
// scratch an answer is built in is the caller's to guard while it is built
// (`lock()`).
#include "engine/core/ThreadRole.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace Nox::T8 {

class PerThreadAnswer
{
public:
    static constexpr int kThreads = 8;

    // Held while an answer is built in shared scratch and copied out (a
    // node that asks its parent meanwhile may be asked again by it).
    std::unique_lock<std::recursive_mutex> lock()
    {
        if (onAudioThread())
            return std::unique_lock<std::recursive_mutex>();
        return std::unique_lock<std::recursive_mutex>(m_building);
    }

    // `bytes` bytes at `answer` copied into the calling thread's buffer;
    // null for a null answer.
    const void* keep(const void* answer, int bytes)
    {
        if (!answer || onAudioThread())
            return answer;
        std::vector<std::uint8_t>& buffer = bufferOfThisThread();
        const auto* from = static_cast<const std::uint8_t*>(answer);
        buffer.reserve(std::size_t(bytes > 0 ? bytes : 1));
        buffer.assign(from, from + (bytes > 0 ? bytes : 0));
        return buffer.data();
    }

private:
    std::vector<std::uint8_t>& bufferOfThisThread()
    {
        const std::thread::id me = std::this_thread::get_id();
        for (Slot& slot : m_slots)
            if (slot.owner.load(std::memory_order_acquire) == me)
                return slot.bytes;
        for (Slot& slot : m_slots) {
            std::thread::id none;
            if (slot.owner.compare_exchange_strong(none, me, std::memory_order_acq_rel))
                return slot.bytes;
        }
        // More threads than slots: the thread's own buffer, valid until it
        // asks any such node again.
        thread_local std::vector<std::uint8_t> overflow;
        return overflow;
    }

    struct Slot
    {
        std::atomic<std::thread::id> owner{};
        std::vector<std::uint8_t> bytes;
    };
    std::recursive_mutex m_building;
    std::array<Slot, kThreads> m_slots;
};

} // namespace Nox::T8
