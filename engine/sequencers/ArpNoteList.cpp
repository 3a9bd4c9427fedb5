/*
 * Stores held keys in arrival order beside a list of slot numbers sorted by note. addNote and
 * removeAt change both together, so order holds each slot below count exactly once.
 */
#include "engine/sequencers/ArpNoteList.h"

#include <cstring>

namespace Nox::T8 {

bool ArpNoteList::addNote(const std::uint8_t* event, bool dropReleased)
{
    const int note = event[1];
    bool found = false;
    for (int s = 0; s < count;) {
        Slot& slot = slots[s];
        if (slot.event[1] == note) {
            std::memcpy(slot.event, event, kEventSize);
            slot.released = false;
            found = true;
        } else if (dropReleased && slot.released) {
            // The slot that moves into place is looked at next.
            removeAt(s);
            continue;
        }
        ++s;
    }
    if (found)
        return count == 1;
    if (count < kCapacity) {
        std::memcpy(slots[count].event, event, kEventSize);
        slots[count].released = false;
        int at = 0;
        while (at < count && noteInOrder(at) <= note)
            ++at;
        // With 60 and 67 held, a new 64 lands in slot 2 and goes in at 1, turning order from 0, 1
        // into 0, 2, 1.
        for (int i = count; i > at; --i)
            order[i] = order[i - 1];
        order[at] = count;
        ++count;
    }
    return count == 1;
}

bool ArpNoteList::releaseNote(int note, bool latched)
{
    for (int s = 0; s < count; ++s) {
        if (slots[s].event[1] != note)
            continue;
        if (latched) {
            slots[s].released = true;
            return false;
        }
        removeAt(s);
        break;
    }
    return count == 0;
}

void ArpNoteList::removeAt(int slot)
{
    if (slot < 0 || slot >= count)
        return;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const int s = order[i];
        // Slots above the removed one move down, so their numbers drop by one: taking slot 0 out
        // of 0, 2, 1 leaves 1, 0.
        if (s != slot)
            order[kept++] = s > slot ? s - 1 : s;
    }
    for (int s = slot + 1; s < count; ++s)
        slots[s - 1] = slots[s];
    --count;
}

} // namespace Nox::T8
