#pragma once
// The engine's event record as MIDI parts pass and queue it. Byte 0 is the
// kind: a MIDI status (0x80, 0x90, 0xB0 ... with the channel in the low
// nibble) or one of the engine kinds below. Fields are read and written with
// memcpy at fixed offsets: records travel as raw bytes.
#include <cstdint>
#include <cstring>

namespace Nox::T8 {

enum PartEventKind : std::uint8_t
{
    kEventCancelled = 0x00,
    kEventStep = 0x10,        // sequencer step (note-on)
    kEventPitch = 0x30,
    kEventNoteOnExtended = 0x60,
    kEventQueueCommand = 0x70, // never stored
    kEventTimedMidi = 0x80,   // timed MIDI message; status 0x80 is a pending note-off
    kEventPlayer = 0xA0,
};

struct PartEvent
{
    static constexpr int kSize = 128;
    std::uint8_t bytes[kSize];

    std::uint8_t kind() const { return bytes[0]; }

    std::int32_t readInt(int offset) const
    {
        std::int32_t v;
        std::memcpy(&v, bytes + offset, sizeof v);
        return v;
    }
    void writeInt(int offset, std::int32_t v) { std::memcpy(bytes + offset, &v, sizeof v); }
    float readFloat(int offset) const
    {
        float v;
        std::memcpy(&v, bytes + offset, sizeof v);
        return v;
    }
    void writeFloat(int offset, float v) { std::memcpy(bytes + offset, &v, sizeof v); }

    // Where the due time and tag of each stored kind lie; -1 when the kind has none.
    static int dueTimeOffset(std::uint8_t kind)
    {
        switch (kind) {
        case kEventStep: return 32;
        case kEventPitch: return 12;
        case kEventTimedMidi: return 8;
        case kEventPlayer: return 4;
        case kEventCancelled: return 4;
        default: return -1;
        }
    }
    static int tagOffset(std::uint8_t kind)
    {
        switch (kind) {
        case kEventStep: return 36;
        case kEventPitch: return 16;
        case kEventTimedMidi: return 12;
        case kEventPlayer: return 8;
        default: return -1;
        }
    }
    // Bytes of the kind that the queue copies in; 0 for kinds it does not store.
    static int storedSize(std::uint8_t kind)
    {
        switch (kind) {
        case kEventStep: return 44;
        case kEventPitch: return 20;
        case kEventTimedMidi: return 16;
        case kEventPlayer: return 24;
        default: return 0;
        }
    }

    std::int32_t dueTime() const
    {
        const int at = dueTimeOffset(kind());
        return at < 0 ? 0 : readInt(at);
    }
    void setDueTime(std::int32_t due)
    {
        const int at = dueTimeOffset(kind());
        if (at >= 0)
            writeInt(at, due);
    }
    std::int32_t tag() const
    {
        const int at = tagOffset(kind());
        return at < 0 ? 0 : readInt(at);
    }
    bool isPendingNoteOff() const { return kind() == kEventTimedMidi && bytes[1] == 0x80; }
    // Turns the event into a cancelled one that keeps its due time.
    void cancel()
    {
        const std::int32_t due = dueTime();
        bytes[0] = kEventCancelled;
        writeInt(dueTimeOffset(kEventCancelled), due);
    }
};

static_assert(sizeof(PartEvent) == PartEvent::kSize, "queued events are 128 bytes");

} // namespace Nox::T8
