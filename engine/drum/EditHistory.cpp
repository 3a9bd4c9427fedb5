/*
 * Keeps undo histories of fixed-size byte states, and separately a store of byte blocks by id.
 * Both histories copy whole states into rings whose slots are allocated on first use.
 * SnapshotHistory needs init first, stores each pushed state and counts the steps open in either
 * direction. EditUndoHistory merges related edits into its newest entry and undoes by moving a
 * depth back from there, leaving the entries in place until the next push. State pointers passed
 * in or out must cover the size the history was set up with.
 */
#include "engine/drum/EditHistory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

std::unique_ptr<std::uint8_t[]> zeroed(int size)
{
    // At least one byte is allocated, so a size of 0 still gives a usable pointer.
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[static_cast<size_t>(std::max(size, 1))]());
}

} // namespace

// ---------------------------------------------------------------------------
// SnapshotHistory

void SnapshotHistory::init(int capacity, int size)
{
    m_capacity = std::max(capacity, 1);
    m_size = std::max(size, 0);
    m_slots.clear();
    m_slots.resize(static_cast<size_t>(m_capacity));
    m_base = zeroed(m_size);
    m_current = m_next = m_undoCount = m_redoCount = 0;
    m_started = false;
}

int SnapshotHistory::push(const void* state)
{
    if (!state || m_capacity == 0)
        return m_undoCount;
    if (!m_started) {
        m_current = m_next = 0;
        // Starts at -1 so that the increment below makes it 0: the first state has nothing before
        // it to return to.
        m_undoCount = -1;
        m_redoCount = 0;
        m_started = true;
        std::memcpy(m_base.get(), state, static_cast<size_t>(m_size));
    }
    auto& slot = m_slots[static_cast<size_t>(m_next)];
    if (!slot)
        slot = zeroed(m_size);
    std::memcpy(slot.get(), state, static_cast<size_t>(m_size));
    // One slot holds the state shown, so capacity - 1 steps lead back.
    m_undoCount = std::min(m_undoCount + 1, m_capacity - 1);
    m_current = m_next;
    // The next write goes right after the state shown, so a push after an undo overwrites the
    // undone states, and the redo count is dropped with them.
    m_next = wrap(m_next + 1);
    m_redoCount = 0;
    return m_undoCount;
}

void SnapshotHistory::setBase(const void* state)
{
    if (state && m_base)
        std::memcpy(m_base.get(), state, static_cast<size_t>(m_size));
}

bool SnapshotHistory::undo(void* out)
{
    // Past the counts the ring holds newer states, or none.
    if (!m_started || !out || m_undoCount <= 0)
        return false;
    m_current = wrap(m_current - 1);
    const auto& slot = m_slots[static_cast<size_t>(m_current)];
    if (!slot)
        return false;
    std::memcpy(out, slot.get(), static_cast<size_t>(m_size));
    // After pushes A, B and C, an undo returns B and aims the next push at C's slot. C itself
    // stays there, so redo can still return it.
    m_next = wrap(m_current + 1);
    m_undoCount = std::max(m_undoCount - 1, 0);
    m_redoCount = std::min(m_redoCount + 1, m_capacity);
    return true;
}

bool SnapshotHistory::redo(void* out)
{
    if (!m_started || !out || m_redoCount <= 0)
        return false;
    m_current = wrap(m_current + 1);
    const auto& slot = m_slots[static_cast<size_t>(m_current)];
    if (!slot)
        return false;
    std::memcpy(out, slot.get(), static_cast<size_t>(m_size));
    m_undoCount = std::min(m_undoCount + 1, m_capacity);
    m_next = wrap(m_current + 1);
    m_redoCount = std::max(m_redoCount - 1, 0);
    return true;
}

// ---------------------------------------------------------------------------
// EditUndoHistory

double EditUndoHistory::steadySeconds()
{
    using namespace std::chrono;
    // A steady clock keeps changes of the system time from stretching or cutting short a run of
    // edits.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

EditUndoHistory::EditUndoHistory(int size, TimeSource time)
    : m_size(std::max(size, 0)), m_time(time ? std::move(time) : TimeSource(&steadySeconds)), m_shown(zeroed(m_size))
{
}

void EditUndoHistory::clear()
{
    m_lastEdit = -1;
    m_next = m_count = 0;
    // Zero means no run is open, so the next push cannot count as part of one.
    m_runStart = 0.0;
    m_undoDepth = 0;
    m_restored = false;
    for (auto& slot : m_slots)
        slot.reset();
    std::fill(std::begin(m_tags), std::end(m_tags), 0);
}

std::uint8_t* EditUndoHistory::ensureSlot(int slot)
{
    auto& buffer = m_slots[slot];
    if (!buffer)
        buffer = zeroed(m_size);
    return buffer.get();
}

bool EditUndoHistory::equals(const std::uint8_t* a, const std::uint8_t* b) const
{
    // Word by word when the size allows it, byte by byte otherwise: the same answer.
    return std::memcmp(a, b, static_cast<size_t>(m_size)) == 0;
}

void EditUndoHistory::push(const void* state, int editId, int tag, bool untimed)
{
    if (!state)
        return;
    const auto* bytes = static_cast<const std::uint8_t*>(state);
    if (m_restored) {
        m_restored = false;
        std::uint8_t* newest = ensureSlot(slotAt(0));
        if (equals(m_shown.get(), newest))
            return;
        // After an undo the state shown takes the newest entry's place, so that the edit now
        // pushed is compared with what the user saw.
        std::memcpy(newest, m_shown.get(), static_cast<size_t>(m_size));
    }
    m_undoDepth = 0;
    if (m_count > 0 && equals(bytes, ensureSlot(slotAt(0))))
        return;

    const double now = std::floor(m_time());
    const bool sameEdit = editId == m_lastEdit;
    // Times are whole seconds and merging does not move the start: a run opened at 10.9 counts
    // from 10 and ends when the clock reaches 12. An untimed push opens no run, though the same
    // edit id still merges, without a time limit.
    const bool inRun = m_runStart > 0.0 && now < m_runStart + 2.0;
    if (m_count > 0 && (sameEdit || inRun)) {
        // A merged edit replaces the newest entry, so one undo leads back to the state before the
        // whole run.
        const int slot = slotAt(0);
        std::memcpy(ensureSlot(slot), bytes, static_cast<size_t>(m_size));
        m_tags[slot] = tag;
        return;
    }
    m_runStart = untimed ? 0.0 : now;
    m_lastEdit = editId;
    std::memcpy(ensureSlot(m_next), bytes, static_cast<size_t>(m_size));
    m_tags[m_next] = tag;
    m_next = (m_next + 1) % kCapacity;
    m_count = std::min(m_count + 1, kCapacity);
}

void EditUndoHistory::show(int slot, void* out)
{
    const std::uint8_t* entry = ensureSlot(slot);
    std::memcpy(m_shown.get(), entry, static_cast<size_t>(m_size));
    if (out)
        std::memcpy(out, entry, static_cast<size_t>(m_size));
    m_restored = true;
}

bool EditUndoHistory::undo(void* out)
{
    // The entry stepped to must be one that was stored.
    if (m_undoDepth + 1 >= m_count)
        return false;
    ++m_undoDepth;
    show(slotAt(m_undoDepth), out);
    return true;
}

bool EditUndoHistory::redo(void* out)
{
    if (m_undoDepth == 0)
        return false;
    --m_undoDepth;
    show(slotAt(m_undoDepth), out);
    return true;
}

const std::uint8_t* EditUndoHistory::entry(int depth, int* tag) const
{
    if (depth < 0 || depth >= m_count)
        return nullptr;
    const int slot = slotAt(depth);
    if (tag)
        *tag = m_tags[slot];
    // Points into the history's own slot, whose content a later push may overwrite and clear
    // frees.
    return m_slots[slot].get();
}

// ---------------------------------------------------------------------------
// EditStateBufferingDataModel

void EditStateBufferingDataModel::store(int id, const void* bytes, int length)
{
    // Invalid input leaves the block stored under this id as it was; a length of 0 is valid and
    // stores an empty block.
    if (length < 0 || (length > 0 && !bytes))
        return;
    auto buffer = std::unique_ptr<std::uint8_t[]>(new std::uint8_t[sizeof(std::int32_t) + static_cast<size_t>(length)]);
    const std::int32_t n = length;
    std::memcpy(buffer.get(), &n, sizeof n);
    if (length > 0)
        std::memcpy(buffer.get() + sizeof n, bytes, static_cast<size_t>(length));
    // Replacing a block frees the old one, so pointers that stored returned for this id end here.
    m_buffers[id] = std::move(buffer);
}

const std::uint8_t* EditStateBufferingDataModel::stored(int id, int* length) const
{
    const auto it = m_buffers.find(id);
    if (it == m_buffers.end()) {
        if (length)
            *length = 0;
        return nullptr;
    }
    std::int32_t n;
    std::memcpy(&n, it->second.get(), sizeof n);
    if (length)
        *length = n;
    // Skips the length in front of the data. An empty block gives a non-null pointer with length
    // 0, which tells it from an unknown id.
    return it->second.get() + sizeof n;
}

} // namespace Nox::T8
