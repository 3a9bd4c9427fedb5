#pragma once
// Note bookkeeping shared by MIDI parts and monophonic voices. Audio thread
// only, fixed storage inside the owner.
#include "engine/core/PartEvent.h"

#include <cstdint>

namespace Nox::T8 {

// The keys held at a part's MIDI input in pressing order, with a change
// counter so a consumer can tell cheaply whether the set changed.
class HeldNotes
{
public:
    virtual ~HeldNotes() = default;
    virtual void addNote(int key);
    // Answers the number of keys held afterwards.
    virtual std::int32_t removeNote(int key);
    virtual void clear();

    bool isHeld(int key) const;

    std::int32_t changeCount = 0;
    std::int32_t length = 0;
    std::uint8_t keys[128] = {};
};

// The note-priority stack of a monophonic voice.
class NoteStack
{
public:
    enum Mode : std::int32_t
    {
        kLastPressed = 0,
        kFirstPressed = 1,
        kLowest = 2,
        kHighest = 3,
    };
    static constexpr int kCapacity = 16;
    static constexpr int kEntrySize = 32;

    struct Entry
    {
        std::uint8_t bytes[kEntrySize];
        std::uint8_t key() const { return bytes[1]; }
    };

    // Records a pressed note; true when it is the one that should sound now.
    bool push(const PartEvent& event);
    // Forgets a released key; the entry that should sound now, or null.
    const Entry* release(int key);
    void removeKey(int key);

    std::int32_t mode = kLastPressed;
    Entry entries[kCapacity] = {};
    std::int32_t count = 0;
};

} // namespace Nox::T8
