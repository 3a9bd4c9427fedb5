#pragma once
// The time-ordered event queue of the MIDI parts that play at exact sample
// positions. Audio thread only: a fixed ring inside its owner, no allocation.
#include "engine/core/PartEvent.h"

namespace Nox::T8 {

class PartEventQueue
{
public:
    static constexpr int kCapacity = 512;
    static constexpr std::int32_t kNoEvent = 99999999;

    enum Command : std::uint8_t
    {
        kClear = 0,
        kCancelTag = 1,
        kCancelAllButNoteOffs = 2,
        kCancelNoteOffsOfKey = 3,
        kFlushNoteOffs = 4,
        kCancelLateNoteOffsOfKey = 5,
        kCancelPlayerEvents = 6,
        kFlushPlayerEvents = 7,
        kCancelTimedMidiTag = 8,
    };

    // Stores a copy of a queueable event in due-time order. Events due at the
    // same time keep the order they were posted in. A full queue drops its
    // earliest event to make room. Other kinds are not stored (false).
    bool insert(const PartEvent& event);
    // Carries out a kind-0x70 command (byte 1 the command, byte 2 its argument).
    void execute(const PartEvent& command);

    // Due time of the earliest event; kNoEvent when empty, 0 for an unknown kind.
    std::int32_t nextEventTime() const;
    PartEvent& head()
    {
        settle();
        return m_events[m_head];
    }
    const PartEvent& at(int i) const
    {
        settle();
        return m_events[(m_head + i) % kCapacity];
    }
    // Removes the earliest event.
    void popHead();
    // Removes the earliest event and answers it: the bytes its kind stores,
    // the rest of the record zero (what the slot held beyond is not the event's).
    PartEvent takeHead();
    // Moves every due time on by one block. The records are rewritten only
    // when one is next read or the queue changes: most blocks only ask for
    // the next due time.
    void shiftDueTimes(std::int32_t frames);
    void clear();

    int count() const { return m_count; }
    // Events taken off so far (popped or cleared); it only grows, so a caller
    // can tell whether anything was removed between two readings.
    std::uint32_t removedCount() const { return m_removed; }
    bool empty() const { return m_count == 0; }
    // Due time of the most recently queued step, counted down per block; -1 none.
    std::int32_t lastStepDue() const { return m_lastStepDue; }
    void countDownLastStep(std::int32_t frames);

private:
    PartEvent& slot(int i) { return m_events[(m_head + i) % kCapacity]; }
    // Writes the shift owed since the records were last touched into them.
    void settle() const
    {
        if (m_owedShift != 0)
            applyShift();
    }
    void applyShift() const;

    // Rewritten by settle() from const readers: the records hold the due
    // times as they were before the owed shift.
    mutable PartEvent m_events[kCapacity];
    mutable std::int64_t m_owedShift = 0;
    int m_head = 0;
    int m_count = 0;
    std::uint32_t m_removed = 0;
    std::int32_t m_lastStepDue = -1;
};

// The triangle swing shape: rises to unit × 0.333333 over one unit, falls
// back over the next.
float triangleRamp(double position, double unit);

} // namespace Nox::T8
