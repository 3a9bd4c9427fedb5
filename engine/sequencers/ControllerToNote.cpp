/*
 * Turns movements of the pedals and of one chosen controller into notes. handleEvent watches
 * controller messages, sends a note through the base class when a value crosses the middle, and
 * then passes the message on. Parameter changes only set m_notes, m_trigger and m_changed; process
 * acts on them at the start of a block. Speed is measured with m_clock, which process advances
 * after rendering, so messages handled between two blocks share one time.
 */
#include "engine/sequencers/ControllerToNote.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"

#include <algorithm>
#include <cstdlib>

namespace Nox::T8 {

namespace {

constexpr int kNoNote = -1;
constexpr int kPressVelocity = 64;
const int kPedalControllers[3] = {64, 66, 67};

vxParameterTypeNote noteType(nullptr, -1, 128);
vxParameterTypeInt controllerType("%d", nullptr, 1, 118);

const vxParameterInfo* parameterTable()
{
    // The order must match the Parameter enum: m_notes is indexed by parameter number, and
    // handleEvent finds the pedal notes by arithmetic on it.
    static const vxParameterInfo table[ControllerToNote::kParameterCount] = {
        {0, "SusDown", 0, 0.28125f, "Sus Down", &noteType, nullptr, 0, nullptr},
        {1, "SusUp", 0, 0.0f, "Sus Up", &noteType, nullptr, 0, nullptr},
        {2, "SostDown", 0, 0.296875f, "Sost Down", &noteType, nullptr, 0, nullptr},
        {3, "SostUp", 0, 0.0f, "Sost Up", &noteType, nullptr, 0, nullptr},
        {4, "SoftDown", 0, 0.3125f, "Soft Down", &noteType, nullptr, 0, nullptr},
        {5, "SoftUp", 0, 0.0f, "Soft Up", &noteType, nullptr, 0, nullptr},
        {6, "UserCC", 0, 0.0f, "User CC", &controllerType, nullptr, 0, nullptr},
        {7, "UserDown", 0, 0.476562f, "User On", &noteType, nullptr, 0, nullptr},
        {8, "UserUp", 0, 0.0f, "User Off", &noteType, nullptr, 0, nullptr},
        {9, "UserTrigger", nox::fourcc("butn"), 0.0f, "User Trigger", &vxTypes::onOff,
         "Trigger the user-defined note(s)", 0, nullptr},
    };
    return table;
}

} // namespace

ControllerToNote::ControllerToNote(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPart(parent, streamInfo)
{
    setParameterTable(parameterTable(), kParameterCount, kParameterCount);
    if (streamInfo)
        prepare(streamInfo);
}

void ControllerToNote::setParameter(int index, float value)
{
    int step = 0;
    if (!takeParameter(index, value, step))
        return;
    m_notes[index] = step;
    if (index == kUserTrigger)
        m_trigger = step != 0;
    else
        m_changed = true;
}

bool ControllerToNote::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    const unsigned char allNotesOff[3] = {0xB0, 123, 0};
    T8MidiPart::handleEvent(allNotesOff, 0, true);
    std::fill(std::begin(m_lastValue), std::end(m_lastValue), 0);
    std::fill(std::begin(m_lastTime), std::end(m_lastTime), 0);
    m_clock = 0;
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    // Reapplying the parameters raised m_changed and may have set m_trigger. Both are settled
    // here, so the first block neither plays the button's note nor sends a second All Notes Off.
    m_triggerApplied = m_trigger;
    m_changed = false;
    return true;
}

void ControllerToNote::sendNoteOff(int note)
{
    // A step of -1 means that no note is assigned, and it ends here.
    if (note < 0 || note > 127)
        return;
    const unsigned char off[3] = {0x90, std::uint8_t(note), 0};
    T8MidiPart::handleEvent(off, 0, true);
}

void ControllerToNote::sendNote(int note, int velocity, std::uint8_t flag)
{
    if (note < 0 || note > 127)
        return;
    PartEvent e{};
    e.bytes[0] = 0x10;
    e.bytes[1] = std::uint8_t(note);
    e.bytes[2] = std::uint8_t(velocity);
    // A gain factor: FilterGroup, for one, multiplies the float at 12 into the note's gain, so 1.0
    // leaves the level alone.
    e.writeFloat(12, 1.0f);
    e.bytes[16] = flag;
    T8MidiPart::handleEvent(e.bytes, 0, true);
}

void ControllerToNote::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    // This comes before the trigger, or it would cut off the note the button starts. It also ends
    // notes whose number has just been replaced and which no later note-off would match.
    if (m_changed) {
        m_changed = false;
        const unsigned char allNotesOff[3] = {0xB0, 123, 0};
        handleEvent(allNotesOff, 0, true);
    }
    if (m_trigger != m_triggerApplied) {
        m_triggerApplied = m_trigger;
        if (!m_trigger)
            sendNoteOff(m_notes[kUserDown]);
        sendNote(m_trigger ? m_notes[kUserDown] : m_notes[kUserUp], kPressVelocity, m_trigger ? 0 : 1);
    }
    T8MidiPart::process(context, buffers, frames, flags, offset);
    m_clock += std::max(frames, 0);
}

int ControllerToNote::sourceOf(int controller) const
{
    // The pedals are tried first, so a user controller set to 64, 66 or 67 counts as the pedal and
    // the user notes stay silent for it.
    for (int i = 0; i < 3; ++i)
        if (controller == kPedalControllers[i])
            return i;
    return controller == m_notes[kUserCC] ? 3 : -1;
}

bool ControllerToNote::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event || (event[0] & 0xF0) != 0xB0)
        return T8MidiPart::handleEvent(event, bus, live);
    const int source = sourceOf(event[1]);
    const int value = event[2] & 0x7F;
    // Bit 0x40 differs only when the value crosses 64: 60 to 70 plays a note, 70 to 100 does not.
    if (source >= 0 && ((value ^ m_lastValue[source]) & 0x40) != 0) {
        const int downNote = m_notes[source == 3 ? kUserDown : 2 * source];
        const int upNote = m_notes[source == 3 ? kUserUp : 2 * source + 1];
        const bool down = value >= 64;
        sendNoteOff(down ? upNote : downNote);
        const int last = m_lastValue[source];
        const std::int64_t elapsed = m_clock - m_lastTime[source];
        int velocity = kPressVelocity;
        // From 0 or 127 the elapsed time would include the pedal's rest at the end of its travel,
        // so the velocity stays 64. Otherwise 40 to 80 within 4410 samples at 44100 Hz gives 40 *
        // 0.1 * 10 = 40.
        if (last != 0 && last != 127 && elapsed > 0) {
            // A faster pedal plays a louder note.
            const double rate = m_streamInfo ? m_streamInfo->sampleRate : 44100.0;
            velocity = int(std::clamp(std::abs(last - value) * 0.1 * rate / double(elapsed), 1.0, 127.0));
        }
        std::uint8_t flag = 1;
        if (down)
            flag = upNote == 64 ? 1 : 0;
        sendNote(down ? downNote : upNote, velocity, flag);
    }
    if (source >= 0) {
        // Stored without a crossing too, so the speed is taken from the latest message and not
        // from the last note.
        m_lastValue[source] = value;
        m_lastTime[source] = m_clock;
    }
    return T8MidiPart::handleEvent(event, bus, live);
}

} // namespace Nox::T8
