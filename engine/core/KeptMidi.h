#pragma once
// Short MIDI messages that reach an engine while a whole-state load holds it,
// kept for the first block after the load. Fixed room inside its owner:
// keeping and delivering never allocate.
//
// A note never hangs: a note-off (or a note-on of velocity 0, an All Sound
// Off or All Notes Off) that finds the room full is still remembered, per
// bus, channel and key, and delivered after the kept messages. Any other
// message past the room is dropped.
//
// Threads: the audio thread only (a host never runs two calls of one
// instance's audio side at once).
#include <cstdint>

namespace Nox::T8 {

class KeptMidi
{
public:
    static constexpr int kCapacity = 512;
    // Buses whose late note-offs are remembered (the patches' A to H).
    static constexpr int kBuses = 8;

    // Keeps a channel message (status 0x80 to 0xEF, data bytes as given; a
    // message of one data byte may leave the second undefined); false when
    // it is dropped.
    bool keep(const unsigned char* event, int bus, bool live);
    bool empty() const { return m_count == 0 && !m_lateEnds; }
    int count() const { return m_count; }

    // Hands every kept message to deliver(const unsigned char event[4], int
    // bus, bool live) in the order they came, the late endings last, and
    // forgets them.
    template <class Deliver> void deliver(Deliver&& deliver);

private:
    struct Message
    {
        unsigned char bytes[3];
        unsigned char bus;
        bool live;
    };
    static bool endsNotes(const unsigned char* event);
    void keepLateEnding(const unsigned char* event, int bus);

    Message m_messages[kCapacity] = {};
    int m_count = 0;
    // Note-offs past the room, one bit per key, and channels that were told
    // to end every note.
    std::uint64_t m_lateNoteOffs[kBuses][16][2] = {};
    std::uint16_t m_lateAllOff[kBuses][2] = {}; // [bus][0] sound off, [bus][1] notes off
    bool m_lateEnds = false;
};

template <class Deliver> void KeptMidi::deliver(Deliver&& deliver)
{
    for (int i = 0; i < m_count; ++i) {
        const Message& m = m_messages[i];
        const unsigned char event[4] = {m.bytes[0], m.bytes[1], m.bytes[2], 0};
        deliver(event, static_cast<int>(m.bus), m.live);
    }
    m_count = 0;
    if (!m_lateEnds)
        return;
    m_lateEnds = false;
    for (int bus = 0; bus < kBuses; ++bus) {
        for (int channel = 0; channel < 16; ++channel) {
            for (int word = 0; word < 2; ++word) {
                std::uint64_t bits = m_lateNoteOffs[bus][channel][word];
                m_lateNoteOffs[bus][channel][word] = 0;
                while (bits) {
                    const int key = 64 * word + __builtin_ctzll(bits);
                    bits &= bits - 1;
                    const unsigned char event[4] = {static_cast<unsigned char>(0x80 | channel),
                                                    static_cast<unsigned char>(key), 0, 0};
                    deliver(event, bus, true);
                }
            }
            for (int kind = 0; kind < 2; ++kind) {
                if (!(m_lateAllOff[bus][kind] & (1u << channel)))
                    continue;
                const unsigned char event[4] = {static_cast<unsigned char>(0xB0 | channel),
                                                static_cast<unsigned char>(kind == 0 ? 120 : 123), 0, 0};
                deliver(event, bus, true);
            }
        }
        m_lateAllOff[bus][0] = m_lateAllOff[bus][1] = 0;
    }
}

} // namespace Nox::T8
