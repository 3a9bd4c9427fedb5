/*
 * Plays the keys that are already held when the sustain pedal goes down, weaker the longer ago
 * they were struck. Note-ons are recorded by strike and reach the base part only while the pedal
 * is down; note-offs just take the key off the held list. Pressing the pedal runs resonate over
 * that list, and lifting it ends what sounds. Ages come from m_counter, which process advances by
 * whole blocks, so events between two process calls share one time.
 */
#include "engine/sequencers/SustainResonance.h"

#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "engine/sequencers/MidiModuleTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

const vxParameterInfo* parameterTable()
{
    SustainResonanceTypes& t = sustainResonanceTypes();
    static const vxParameterInfo table[SustainResonance::kParameterCount] = {
        {0, "TimeToLevel", 0, 0.5f, "Time To Level", &t.levelRate, nullptr, 0, nullptr},
        {1, "TimeToVelocity", 0, 0.5f, "Time To Velocity", &t.velocityRate, nullptr, 0, nullptr},
        {2, "TimeKeytrack", 0, 0.5f, "Time Keytrack", &t.percent, nullptr, 0, nullptr},
        {3, "SlowDelay", 0, 0.5f, "Slow Delay", &t.percent, nullptr, 0, nullptr},
        {4, "SlowDecay", 0, 0.5f, "Slow Decay", &t.percent, nullptr, 0, nullptr},
    };
    return table;
}

bool isExtendedNote(int kind)
{
    return (kind >= 0x10 && kind <= 0x1F) || (kind >= 0x60 && kind <= 0x6F);
}

} // namespace

SustainResonance::SustainResonance(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8MidiPart(parent, streamInfo)
{
    setParameterTable(parameterTable(), kParameterCount, kParameterCount);
    // Runs the current values through setParameter so that the derived rates are computed from
    // them.
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    if (streamInfo)
        prepare(streamInfo);
}

void SustainResonance::setParameter(int index, float value)
{
    int step = 0;
    if (!takeParameter(index, value, step))
        return;
    const double x = value;
    switch (index) {
    case kTimeToLevel:
        m_levelRate = -std::exp(9.22 * x - 6.78);
        break;
    case kTimeToVelocity:
        m_velocityRate = -std::exp(9.22 * x - 4.61);
        break;
    case kTimeKeytrack:
        // About ln 2 / 12 per semitone: at the full setting, each octave above key 60 doubles how
        // fast held time counts and each octave below halves it.
        m_keytrack = 0.05775 * x;
        break;
    case kSlowDelay:
        m_slowDelay = 10.0 * x * x;
        break;
    case kSlowDecay:
        m_slowFactor = x * x;
        break;
    default:
        break;
    }
}

bool SustainResonance::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    m_held.clear();
    m_pedalDown = false;
    std::fill(std::begin(m_sounding), std::end(m_sounding), 0u);
    m_counter = 0;
    // Without a valid rate the earlier seconds per sample stay in use.
    if (streamInfo && streamInfo->sampleRate > 0.0f)
        m_secondsPerSample = 1.0 / double(streamInfo->sampleRate);
    return true;
}

void SustainResonance::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    m_counter += std::uint32_t(frames > 0 ? frames : 0);
    T8MidiPart::process(context, buffers, frames, flags, offset);
}

void SustainResonance::strike(const unsigned char* event, bool extended)
{
    const int key = event[1] & 0x7F;
    m_held.addNote(key);
    Strike& s = m_strikes[key];
    s.at = m_counter;
    s.velocity = event[2] & 0x7F;
    s.pitchOffset = 0;
    s.word8 = 0;
    s.gain = 1.0f;
    // Extended events must hold 16 bytes. Copying with memcpy puts no alignment demand on the
    // event pointer.
    if (extended) {
        std::memcpy(&s.pitchOffset, event + 4, 4);
        std::memcpy(&s.word8, event + 8, 4);
        std::memcpy(&s.gain, event + 12, 4);
    }
}

void SustainResonance::sendNote(const unsigned char* event, int bus, bool live)
{
    // Note-offs stay here until the pedal goes up, so a key struck again
    // under the pedal ends its earlier note before it sounds anew.
    const int key = event[1] & 0x7F;
    // One bit per key: key 60 is bit 28 of word 1.
    std::uint32_t& word = m_sounding[key >> 5];
    const std::uint32_t bit = 1u << (key & 31);
    if (word & bit) {
        // Sent straight to the base part, because this class's own handleEvent would only take the
        // key off the held list.
        const unsigned char off[4] = {0x80, std::uint8_t(key), 0, 0};
        T8MidiPart::handleEvent(off, 0, true);
    }
    word |= bit;
    T8MidiPart::handleEvent(event, bus, live);
}

void SustainResonance::resonate()
{
    for (int i = 0; i < m_held.length; ++i) {
        const int key = m_held.keys[i];
        const Strike& s = m_strikes[key];
        // Unsigned difference: a wrap of the counter between strike and pedal is harmless.
        const std::uint32_t elapsed = m_counter - s.at;
        // With all parameters at 0.5, key 60 struck at velocity 100 and held 4.5 seconds gets
        // velocity 95, one step lost per second. Its time past the 2.5-second slow delay then
        // counts a quarter, giving 3.0 seconds and a gain factor of about 0.71. Velocity has to be
        // worked out first, as it uses the uncompressed time.
        double held = double(elapsed) * m_secondsPerSample;
        held *= std::exp(double(key - 60) * m_keytrack);
        const int velocity = int(double(s.velocity) + m_velocityRate * held);
        if (velocity <= 0)
            continue;
        if (held > m_slowDelay)
            held = m_slowDelay + (held - m_slowDelay) * m_slowFactor;
        PartEvent e{};
        e.bytes[0] = kEventStep;
        e.bytes[1] = std::uint8_t(key);
        e.bytes[2] = std::uint8_t(velocity > 127 ? 127 : velocity);
        e.writeInt(4, s.pitchOffset);
        e.writeInt(8, s.word8);
        e.writeFloat(12, float(std::exp(m_levelRate * held)) * s.gain);
        sendNote(e.bytes, 0, true);
    }
}

bool SustainResonance::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    const int kind = event[0];
    if (isExtendedNote(kind)) {
        strike(event, true);
        if (m_pedalDown)
            sendNote(event, bus, live);
        return true;
    }
    const int status = kind & 0xF0;
    // Velocity 0 falls through to the release branch below, as MIDI treats it as a note-off.
    if (status == 0x90 && (event[2] & 0x7F) > 0) {
        // A raw note-on strikes the key like an engine note.
        strike(event, false);
        if (m_pedalDown)
            sendNote(event, bus, live);
        return true;
    }
    if (status == 0x80 || status == 0x90) {
        m_held.removeNote(event[1] & 0x7F);
        return true;
    }
    if (status == 0xB0) {
        if (event[1] == 64) {
            const bool down = event[2] > 63;
            // Only a change of state acts, so a continuous pedal sending 70, 90, 127 runs resonate
            // once.
            if (down != m_pedalDown) {
                m_pedalDown = down;
                if (down) {
                    resonate();
                } else {
                    const unsigned char allOff[4] = {0xB0, 123, 0, 0};
                    T8MidiPart::handleEvent(allOff, 0, true);
                    // The base part has just been told to end all notes, so no key may stay marked
                    // as sounding.
                    std::fill(std::begin(m_sounding), std::end(m_sounding), 0u);
                }
            }
        } else if (event[1] == 120 || event[1] == 123) {
            // The strike records may stay, since resonate reads only those of held keys.
            m_held.clear();
            std::fill(std::begin(m_sounding), std::end(m_sounding), 0u);
        }
    }
    return T8MidiPart::handleEvent(event, bus, live);
}

} // namespace Nox::T8
