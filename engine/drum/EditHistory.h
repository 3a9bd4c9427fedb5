#pragma once
// Earlier states of a block of bytes, for the pattern models and randomizers:
// a ring of snapshots with undo and redo counts, the 30-entry editing undo
// that folds rapid or repeated edits into one entry, and a store of byte
// copies per id. The owner decides the size and what the bytes mean; states
// are copied whole.
//
// Threads: the user-interface thread only. Buffers are allocated on first use
// of a slot and reused.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Nox::T8 {

class SnapshotHistory
{
public:
    SnapshotHistory() = default;
    SnapshotHistory(int capacity, int size) { init(capacity, size); }

    // Forgets every snapshot.
    void init(int capacity, int size);
    // Stores a copy of `state` (size bytes); a null state stores nothing.
    // Answers the undo count.
    int push(const void* state);
    // Copy the snapshot stepped to into `out`; false when there is none.
    bool undo(void* out);
    bool redo(void* out);

    int capacity() const { return m_capacity; }
    int size() const { return m_size; }
    int undoCount() const { return m_undoCount; }
    int redoCount() const { return m_redoCount; }
    // The first snapshot pushed; null before it.
    const std::uint8_t* base() const { return m_started ? m_base.get() : nullptr; }
    // Replaces the base with a copy of `state` (size bytes); null does nothing.
    void setBase(const void* state);

private:
    int wrap(int slot) const { return ((slot % m_capacity) + m_capacity) % m_capacity; }

    int m_capacity = 0;
    int m_size = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_slots;
    std::unique_ptr<std::uint8_t[]> m_base;
    int m_current = 0;
    int m_next = 0;
    int m_undoCount = 0;
    int m_redoCount = 0;
    bool m_started = false;
};

class EditUndoHistory
{
public:
    static constexpr int kCapacity = 30;
    // The edit id of the state before an edit starts (pushed untimed).
    static constexpr int kUntimedEdit = -2;

    // Seconds of a clock; whole seconds are taken. By default a steady
    // clock, so a change of the wall clock neither merges nor splits runs.
    using TimeSource = std::function<double()>;

    explicit EditUndoHistory(int size, TimeSource time = {});

    // Forgets every entry (the pattern was replaced wholesale).
    void clear();
    // Stores a copy of `state` (size bytes) as one edit gesture: pushes with
    // the newest entry's edit id, or within 2 seconds of the first timed
    // entry of the run, fold into the newest entry; a state equal to the
    // newest entry is not stored. A null state does nothing.
    void push(const void* state, int editId, int tag, bool untimed);
    // Step back or forward, copying the entry reached into `out`; undo stops
    // at the oldest entry, redo at the newest.
    bool undo(void* out);
    bool redo(void* out);

    int size() const { return m_size; }
    int count() const { return m_count; }
    int undoDepth() const { return m_undoDepth; }
    // Entry `depth` steps back from the newest (0 the newest), with its tag;
    // null when there is none.
    const std::uint8_t* entry(int depth, int* tag = nullptr) const;

    static double steadySeconds();

private:
    int slotAt(int depth) const { return ((m_next - 1 - depth) % kCapacity + kCapacity) % kCapacity; }
    std::uint8_t* ensureSlot(int slot);
    bool equals(const std::uint8_t* a, const std::uint8_t* b) const;
    void show(int slot, void* out);

    int m_size;
    TimeSource m_time;
    std::unique_ptr<std::uint8_t[]> m_slots[kCapacity];
    std::unique_ptr<std::uint8_t[]> m_shown;
    bool m_restored = false;
    std::int32_t m_tags[kCapacity] = {};
    int m_next = 0;
    int m_count = 0;
    int m_lastEdit = -1;
    double m_runStart = 0.0; // 0: no timed run open
    int m_undoDepth = 0;
};

// A mix-in of pattern models: one copy of bytes per integer id.
class EditStateBufferingDataModel
{
public:
    EditStateBufferingDataModel() = default;
    virtual ~EditStateBufferingDataModel() = default;
    EditStateBufferingDataModel(const EditStateBufferingDataModel&) = delete;
    EditStateBufferingDataModel& operator=(const EditStateBufferingDataModel&) = delete;

    // Replaces what is stored under `id` with a copy of `length` bytes.
    // A negative length, or no bytes for a positive length, stores nothing.
    virtual void store(int id, const void* bytes, int length);

    // The bytes stored under `id` and their length; null when none.
    const std::uint8_t* stored(int id, int* length) const;
    int storedCount() const { return static_cast<int>(m_buffers.size()); }

private:
    std::map<std::int32_t, std::unique_ptr<std::uint8_t[]>> m_buffers; // length, then the bytes
};

// The randomize interface of sequencer pattern models. The operations that
// randomize come with the models that use them; this is the shared one.
// One switch of what a randomize changes.
struct RandomizeOption
{
    const char* name;
    std::int32_t id;
    bool enabled;
};

class RandomizableSequencerDataModel
{
public:
    virtual ~RandomizableSequencerDataModel() = default;
    virtual void randomize() {}
    virtual void undoRandomize() {}
    virtual void redoRandomize() {}
    virtual std::vector<RandomizeOption> getRandomizeOptions() { return {}; }
    virtual void setRandomizeOption(int option, float value) { (void)option, (void)value; }
    // Steps available for redo (true) or undo (false).
    virtual int getRandomizeStepCount(bool redo) { (void)redo; return 0; }
    // Forgets that a snapshot of the current state was taken for randomizing.
    virtual void clearRandomizeFlag() { m_randomizeSnapshotTaken = false; }

    bool randomizeSnapshotTaken() const { return m_randomizeSnapshotTaken; }

protected:
    bool m_randomizeSnapshotTaken = false;
};

} // namespace Nox::T8
