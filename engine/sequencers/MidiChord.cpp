/*
 * Turns one engine note into a chord of up to six notes. setParameter decodes a normalised value
 * into a field of its voice, four records to a voice, and handleEvent reads those fields to send
 * one altered copy of the note per voice that is on. prepare pushes the stored parameters through
 * setParameter again, so the voices match them.
 */
#include "engine/sequencers/MidiChord.h"

#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"

#include <algorithm>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr int kCoarseOffset = 4;
constexpr int kFineOffset = 8;

// The triad defaults fit a range that starts at -24 and is 48 wide: 0.56 * 48 - 24 = 2.88, near
// +3, and 0.65 * 48 - 24 = 7.2, near +7.
vxParameterTypeInt semitoneType("%+d", nullptr, -24, 48);
vxParameterTypeFloat centType("%+.0f", nullptr, -100.0f, 100.0f);
vxParameterTypeInt velocityType("%+d", nullptr, -64, 128);

const vxParameterInfo* parameterTable()
{
    static const char* const kKeys[MidiChord::kParameterCount] = {
        "On1", "Semi1", "Cent1", "Vel1", "On2", "Semi2", "Cent2", "Vel2", "On3", "Semi3", "Cent3", "Vel3",
        "On4", "Semi4", "Cent4", "Vel4", "On5", "Semi5", "Cent5", "Vel5", "On6", "Semi6", "Cent6", "Vel6",
    };
    static const char* const kLabels[MidiChord::kParameterCount] = {
        "Note 1", "Note 1 Semi", "Note 1 Cents", "Note 1 Vel", "Note 2", "Note 2 Semi", "Note 2 Cents", "Note 2 Vel",
        "Note 3", "Note 3 Semi", "Note 3 Cents", "Note 3 Vel", "Note 4", "Note 4 Semi", "Note 4 Cents", "Note 4 Vel",
        "Note 5", "Note 5 Semi", "Note 5 Cents", "Note 5 Vel", "Note 6", "Note 6 Semi", "Note 6 Cents", "Note 6 Vel",
    };
    // The defaults make a minor triad: root, +3, +7.
    static const float kSemitoneDefaults[MidiChord::kVoices] = {0.5f, 0.56f, 0.65f, 0.5f, 0.5f, 0.5f};
    static vxParameterInfo table[MidiChord::kParameterCount];
    // The lambda runs once, when this static is initialised, so later calls return the filled
    // table directly.
    static const bool filled = [] {
        vxParameterType* const types[MidiChord::kRecordsPerVoice] = {&vxTypes::onOff, &semitoneType, &centType,
                                                                     &velocityType};
        for (int i = 0; i < MidiChord::kParameterCount; ++i) {
            const int voice = i / MidiChord::kRecordsPerVoice;
            const int record = i % MidiChord::kRecordsPerVoice;
            float defaultValue = 0.5f;
            if (record == 0)
                defaultValue = voice < 3 ? 1.0f : 0.0f;
            else if (record == 1)
                defaultValue = kSemitoneDefaults[voice];
            table[i] = {i, kKeys[i], 0, defaultValue, kLabels[i], types[record], nullptr, 0, nullptr};
        }
        return true;
    }();
    (void)filled;
    return table;
}

} // namespace

MidiChord::MidiChord(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPart(parent, streamInfo)
{
    setParameterTable(parameterTable(), kParameterCount, kParameterCount);
    if (streamInfo)
        prepare(streamInfo);
}

void MidiChord::setParameter(int index, float value)
{
    int step = 0;
    if (!takeParameter(index, value, step))
        return;
    Voice& voice = m_voices[index / kRecordsPerVoice];
    switch (index % kRecordsPerVoice) {
    case 0: voice.on = step != 0; break;
    case 1: voice.semitones = step; break;
    // Taken from the raw value, not the step, so it stays continuous: 0.75 gives +0.5, which is 50
    // cents up.
    case 2: voice.cents = 2.0f * value - 1.0f; break;
    default: voice.velocity = step; break;
    }
}

bool MidiChord::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    return true;
}

bool MidiChord::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event || event[0] >= 0x80 || (event[0] & 0xF0) != 0x10)
        return T8MidiPart::handleEvent(event, bus, live);
    PartEvent note;
    std::memcpy(note.bytes, event, PartEvent::kSize);
    // The base values are read before the loop because the loop writes into the same buffer;
    // adding to the buffer instead would pile one voice's shift on the next.
    const std::int32_t coarse = note.readInt(kCoarseOffset);
    const float fine = note.readFloat(kFineOffset);
    const int velocity = static_cast<std::int8_t>(event[2]);
    bool sent = false;
    for (const Voice& voice : m_voices) {
        if (!voice.on)
            continue;
        note.writeInt(kCoarseOffset, coarse + voice.semitones);
        note.writeFloat(kFineOffset, fine + voice.cents);
        // With an offset of +40, velocity 100 is held at 127.
        note.bytes[2] = std::uint8_t(std::clamp(velocity + voice.velocity, 1, 127));
        // The call stands left of the || so that a voice already sent does not keep the later ones
        // from being sent.
        sent = T8MidiPart::handleEvent(note.bytes, bus, live) || sent;
    }
    return sent;
}

} // namespace Nox::T8
