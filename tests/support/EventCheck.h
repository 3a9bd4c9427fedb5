#pragma once
// What a MIDI part may hand its targets, for every test that records sent
// events: plain MIDI messages of three bytes, and the engine's 128-byte
// event records, whose kind is byte 0 below 0x80.
#include "engine/core/PartEvent.h"

#include <cmath>
#include <cstring>
#include <string>

namespace testsupport {

// Engine kinds the queue never stores, so PartEvent names no constant for them.
constexpr unsigned char kTuningEvent = 0x20;     // transposition: float semitones at 4
constexpr unsigned char kSmartKnobEvent = 0x50;  // a smart knob changed
constexpr unsigned char kKeyswitchEvent = 0x51;  // the keyswitch changed

// Bytes an event occupies, read from its kind: a record of the engine kinds
// is whole, a MIDI message three bytes. A recorder copies this many.
inline int wholeEventLength(const unsigned char* event)
{
    return event[0] < 0x80 ? Nox::T8::PartEvent::kSize : 3;
}

// Empty when the event is well formed; else what is wrong with it.
inline std::string malformedEvent(const unsigned char* event)
{
    auto finiteFloat = [&](int offset) {
        float v;
        std::memcpy(&v, event + offset, sizeof v);
        return std::isfinite(v);
    };
    const unsigned char kind = event[0];
    if (kind >= 0x80) {
        const unsigned char type = kind & 0xF0;
        if (kind >= 0xF0 || event[1] > 127)
            return "malformed MIDI message";
        // 0x80 as the last byte: a note-off that asks for a hard stop, and
        // the glide controller (portamento control, 84).
        const bool markedByte = event[2] == 0x80 && (type == 0x80 || (type == 0xB0 && event[1] == 84));
        if (event[2] > 127 && !markedByte)
            return "malformed MIDI message";
        return {};
    }
    switch (kind) {
    case Nox::T8::kEventStep:
    case Nox::T8::kEventNoteOnExtended:
        if (event[1] > 127 || event[2] > 127)
            return "note outside 0-127";
        if (!finiteFloat(8) || !finiteFloat(12))
            return "note with a pitch or level that is no number";
        if (kind == Nox::T8::kEventNoteOnExtended)
            for (int offset : {32, 36, 40, 44})
                if (!finiteFloat(offset))
                    return "note with a step setting that is no number";
        return {};
    case kTuningEvent:
        return finiteFloat(4) ? std::string() : "transposition that is no number";
    case Nox::T8::kEventPitch:
        if (event[1] > 127 || event[2] > 127)
            return "bend range outside 0-127";
        return finiteFloat(4) && finiteFloat(8) ? std::string() : "pitch event that is no number";
    case kSmartKnobEvent:
    case kKeyswitchEvent:
        return {};
    default:
        return "unknown event kind " + std::to_string(kind);
    }
}

} // namespace testsupport
