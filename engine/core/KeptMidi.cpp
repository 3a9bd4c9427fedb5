/*
 * Stores channel messages in arrival order in a fixed array and, once that is full, records just
 * those that end notes, as bits. keep checks the message, endsNotes decides whether it may still
 * be recorded, and keepLateEnding sets the bit that deliver later turns back into a message.
 */
#include "engine/core/KeptMidi.h"

namespace Nox::T8 {

namespace {
constexpr unsigned char kNoteOff = 0x80;
constexpr unsigned char kNoteOn = 0x90;
constexpr unsigned char kControlChange = 0xB0;
constexpr unsigned char kAllSoundOff = 120;
constexpr unsigned char kAllNotesOff = 123;
} // namespace

bool KeptMidi::endsNotes(const unsigned char* event)
{
    const unsigned char kind = event[0] & 0xF0;
    return kind == kNoteOff || (kind == kNoteOn && event[2] == 0) ||
           (kind == kControlChange && (event[1] == kAllSoundOff || event[1] == kAllNotesOff));
}

bool KeptMidi::keep(const unsigned char* event, int bus, bool live)
{
    if (!event || event[0] < 0x80 || event[0] >= 0xF0 || bus < 0 || bus > 255)
        return false;
    if (m_count < kCapacity) {
        // 0xC0 and 0xD0 both become 0xC0 under this mask; their third byte may be undefined, so 0
        // is stored without reading it.
        const bool twoBytes = (event[0] & 0xE0) != 0xC0; // program change and pressure carry one
        m_messages[m_count++] = {{event[0], static_cast<unsigned char>(event[1] & 0x7F),
                                  static_cast<unsigned char>(twoBytes ? event[2] & 0x7F : 0)},
                                 static_cast<unsigned char>(bus), live};
        return true;
    }
    if (!endsNotes(event) || bus >= kBuses)
        return false;
    keepLateEnding(event, bus);
    return true;
}

void KeptMidi::keepLateEnding(const unsigned char* event, int bus)
{
    const int channel = event[0] & 0x0F;
    if ((event[0] & 0xF0) == kControlChange) {
        m_lateAllOff[bus][event[1] == kAllSoundOff ? 0 : 1] |= static_cast<std::uint16_t>(1u << channel);
    } else {
        const int key = event[1] & 0x7F;
        // Key 70 sets bit 6 of word 1; a repeat changes nothing.
        m_lateNoteOffs[bus][channel][key / 64] |= std::uint64_t(1) << (key % 64);
    }
    m_lateEnds = true;
}

} // namespace Nox::T8
