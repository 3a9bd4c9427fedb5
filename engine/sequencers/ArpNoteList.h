#pragma once
// The held keys of an arpeggiator part: up to 16 keys as the note events
// that pressed them, in arrival order, with a mark for keys let go while
// latched, and an order of the slots by pitch so an arpeggio can be built
// lowest note first. Plain fixed storage inside the part; audio thread only.
#include <cstdint>

namespace Nox::T8 {

struct ArpNoteList
{
    static constexpr int kCapacity = 16;
    static constexpr int kEventSize = 32;

    struct Slot
    {
        std::uint8_t event[kEventSize]; // as received: kind, note, velocity, the rest carried
        bool released;                  // let go while latched
    };

    // Records a pressed key (`event` holds kEventSize bytes). With
    // `dropReleased`, keys let go while latched leave the list first. A key
    // already held takes the new event and is held again; a 17th key is
    // ignored. True when the list now holds exactly one key.
    bool addNote(const std::uint8_t* event, bool dropReleased);
    // A let-go key: only marked when `latched`, else removed. True when the
    // list is now empty.
    bool releaseNote(int note, bool latched);
    // Removes the key of slot `slot`; later slots move down one place.
    void removeAt(int slot);

    int noteAt(int slot) const { return slots[slot].event[1]; }
    // The note of the i-th lowest key.
    int noteInOrder(int i) const { return slots[order[i]].event[1]; }
    // The owner empties the list this way.
    void clear() { count = 0; }

    std::int32_t count = 0;
    Slot slots[kCapacity] = {};
    // Slot indices by ascending note; equal notes keep their arrival order.
    std::int32_t order[kCapacity] = {};
};

} // namespace Nox::T8
