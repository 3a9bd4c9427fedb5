/*
 * Tracks which MIDI keys are down, in two fixed arrays. One is a plain list in pressing order with
 * a change counter; the other keeps the pressed event for each key and picks by mode which note
 * should sound after a press or release. Both hold a key at most once, pack their entries from
 * index 0 and shift later ones down on removal, so index order stays pressing order.
 */
#include "engine/core/HeldNotes.h"

#include <cstring>

namespace Nox::T8 {

bool HeldNotes::isHeld(int key) const
{
    const auto k = static_cast<std::uint8_t>(key);
    for (int i = 0; i < length; ++i) {
        if (keys[i] == k)
            return true;
    }
    return false;
}

void HeldNotes::addNote(int key)
{
    // Refusing a repeat keeps the keys unique, so removeNote can stop at its first match.
    if (isHeld(key) || length >= 128)
        return;
    keys[length++] = static_cast<std::uint8_t>(key);
    ++changeCount;
}

std::int32_t HeldNotes::removeNote(int key)
{
    const auto k = static_cast<std::uint8_t>(key);
    for (int i = 0; i < length; ++i) {
        if (keys[i] != k)
            continue;
        std::memmove(keys + i, keys + i + 1, static_cast<size_t>(length - i - 1));
        --length;
        ++changeCount;
        break;
    }
    return length;
}

void HeldNotes::clear()
{
    length = 0;
    ++changeCount;
}

void NoteStack::removeKey(int key)
{
    const auto k = static_cast<std::uint8_t>(key);
    for (int i = 0; i < count; ++i) {
        if (entries[i].key() != k)
            continue;
        for (int j = i + 1; j < count; ++j)
            entries[j - 1] = entries[j];
        --count;
        return;
    }
}

bool NoteStack::push(const PartEvent& event)
{
    const std::uint8_t key = event.bytes[1];
    // A repeated key moves to the newest place. With 16 other keys stored the oldest is dropped,
    // which leaves entries[count] free below.
    removeKey(key);
    if (count == kCapacity) {
        for (int j = 1; j < count; ++j)
            entries[j - 1] = entries[j];
        --count;
    }
    const int previous = count;
    std::memcpy(entries[count].bytes, event.bytes, kEntrySize);
    ++count;

    switch (mode) {
    case kFirstPressed:
        return previous == 0;
    case kLowest:
        // The new note is compared with the earlier ones: with 60 and 64 down, pressing 62 answers
        // false and pressing 57 true.
        for (int i = 0; i < previous; ++i) {
            if (entries[i].key() < key)
                return false;
        }
        return true;
    case kHighest:
        for (int i = 0; i < previous; ++i) {
            if (entries[i].key() > key)
                return false;
        }
        return true;
    default:
        return true;
    }
}

const NoteStack::Entry* NoteStack::release(int key)
{
    removeKey(key);
    if (count == 0)
        return nullptr;
    switch (mode) {
    case kFirstPressed:
        return &entries[0];
    case kLowest:
    case kHighest: {
        int best = 0;
        for (int i = 1; i < count; ++i) {
            const bool better = mode == kLowest ? entries[i].key() < entries[best].key()
                                                : entries[i].key() > entries[best].key();
            if (better)
                best = i;
        }
        return &entries[best];
    }
    default:
        return &entries[count - 1];
    }
}

} // namespace Nox::T8
