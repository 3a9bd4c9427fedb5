/*
 * Rewrites the key of each engine note, MIDI note-on and note-off in a copy and hands it to the
 * base part.
 */
#include "engine/sequencers/TestArp.h"

#include "engine/core/PartEvent.h"

#include <cstring>

namespace Nox::T8 {

TestArp::TestArp(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPart(parent, streamInfo) {}

bool TestArp::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return T8MidiPart::handleEvent(event, bus, live);
    const bool engineNote = event[0] >= 0x10 && event[0] <= 0x1F;
    const bool midiNote = event[0] >= 0x80 && event[0] <= 0x9F;
    if (!engineNote && !midiNote)
        return T8MidiPart::handleEvent(event, bus, live);
    PartEvent mirrored{};
    // A MIDI message has only three valid bytes, so no more are read; the rest of the copy stays
    // zero.
    std::memcpy(mirrored.bytes, event, engineNote ? size_t(PartEvent::kSize) : 3);
    // Key 60 becomes 67, for note-on and note-off alike, so the pairs still match.
    mirrored.bytes[1] = std::uint8_t(127 - (event[1] & 0x7F));
    return T8MidiPart::handleEvent(mirrored.bytes, bus, live);
}

} // namespace Nox::T8
