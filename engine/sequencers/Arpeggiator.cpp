/*
 * Turns held keys into a timed run of notes. While active, keys go into m_list instead of being
 * passed on, and process splits each block at the half-step times, where halfStep either releases
 * what sounds or plays the next step, picked by advance or the chord branch. The state goes from
 * idle to running in start, to stopping when the keys are gone, and back to idle in halfStep.
 * While inactive, events pass through but keys are still listed, so switching over can pick them
 * up. publish copies the state into atomics that getData reads.
 */
#include "engine/sequencers/Arpeggiator.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "engine/sequencers/MidiModuleTypes.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// Step length in beats by Rate index.
const double kStepBeats[] = {1.0, 0.75, 2.0 / 3.0, 0.5, 0.375, 1.0 / 3.0, 0.25, 0.1875, 1.0 / 6.0, 0.125};

const vxParameterInfo* parameterTable()
{
    ArpeggiatorTypes& t = arpeggiatorTypes();
    static const vxParameterInfo table[Arpeggiator::kParameterCount] = {
        {0, "Active", 0, 1.0f, "On", &t.onOff, nullptr, 0, nullptr},
        {1, "Rate", 0, 0.67f, "Rate", &t.rate, nullptr, 0, nullptr},
        {2, "Latch", 0, 0.0f, "Latch", &t.onOff, nullptr, 0, nullptr},
        {3, "Retrig", 0, 0.5f, "Retrig", &t.retrigger, nullptr, 0, nullptr},
        {4, "Mode", 0, 0.0f, "Mode", &t.mode, nullptr, 0, nullptr},
        {5, "Octaves", 0, 0.0f, "Octaves", &t.octaves, nullptr, 0, nullptr},
    };
    return table;
}

bool isExtendedNote(int kind)
{
    return (kind >= 0x10 && kind <= 0x1F) || (kind >= 0x60 && kind <= 0x6F);
}

const std::int32_t kStepLight = nox::fourcc("stld");

} // namespace

Arpeggiator::Arpeggiator(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPart(parent, streamInfo)
{
    setParameterTable(parameterTable(), kParameterCount, kParameterCount);
    prepare(streamInfo);
}

void Arpeggiator::setParameter(int index, float value)
{
    int step = 0;
    if (!takeParameter(index, value, step))
        return;
    switch (index) {
    case kActive:
        m_active = step > 0;
        break;
    case kLatch:
        m_latch = step > 0;
        break;
    case kRate:
        m_stepBeats = kStepBeats[std::clamp(step, 0, 9)];
        break;
    case kRetrig:
        m_retrig = step;
        break;
    case kMode:
        m_mode = step;
        break;
    case kOctaves:
        m_octaves = std::max(step, 1);
        break;
    default:
        break;
    }
}

bool Arpeggiator::prepare(vxStreamInfo* streamInfo)
{
    if (streamInfo)
        vxDSP::prepare(streamInfo);
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    // Set after the stored values are applied, so the first block doesn't mistake them for a
    // switch being thrown.
    m_prevActive = m_active;
    m_prevLatch = m_latch;
    m_state = kIdle;
    m_list.clear();
    m_soundingCount = 0;
    m_sustain = false;
    m_remainder = 0.0;
    m_untilHalfStep = 0;
    m_step = -1;
    publish();
    return true;
}

void Arpeggiator::publish()
{
    m_stepShown.store(m_state == kRunning ? m_step : -1, std::memory_order_relaxed);
    m_lit.store(m_state == kRunning && m_soundingCount > 0, std::memory_order_relaxed);
    m_runningShown.store(m_state == kRunning, std::memory_order_relaxed);
}

void Arpeggiator::send(const unsigned char* event)
{
    // The base handler is named outright: going through this class's handleEvent would put the
    // arpeggio's own notes in m_list and let the controllers from start clear the list.
    T8MidiPart::handleEvent(event, 0, true);
}

void Arpeggiator::start()
{
    m_remainder = 0.0;
    const unsigned char pedalUp[4] = {0xB0, 64, 0, 0};
    const unsigned char allOff[4] = {0xB0, 123, 0, 0};
    // Lifts the pedal and ends whatever was passed straight through earlier, so it doesn't sound
    // on under the arpeggio.
    send(pedalUp);
    send(allOff);
    m_restart = true;
    m_step = -1;
    m_stepHappened.store(false, std::memory_order_relaxed);
    if (m_list.count > 0) {
        m_state = kRunning;
        m_untilHalfStep = 0;
    }
    publish();
}

void Arpeggiator::stopWhenEmpty()
{
    if (m_list.count > 0 || m_state != kRunning)
        return;
    m_state = kStopping;
    // A sounding note keeps its remaining half step; in the gap between notes there is nothing to
    // wait for.
    if (m_soundingCount == 0)
        m_untilHalfStep = 0;
    publish();
}

void Arpeggiator::noteOn(const std::uint8_t* event, int bus, bool live)
{
    if (!m_active) {
        m_list.addNote(event, false);
        T8MidiPart::handleEvent(event, bus, live);
        return;
    }
    const bool only = m_list.addNote(event, true);
    if ((m_retrig == 1 && only) || m_retrig == 2)
        m_restart = true;
    // A key that comes before the stop is done resumes without start, so the step timing runs on
    // and the sounding note still gets its release.
    if (m_state == kStopping)
        m_state = kRunning;
    else if (m_state == kIdle)
        start();
    publish();
}

void Arpeggiator::noteOff(const unsigned char* event, int key, int bus, bool live)
{
    if (!m_active) {
        // The pedal acts as the latch here, so keys it holds stay listed, marked as released, for
        // when the arpeggio is switched on.
        m_list.releaseNote(key, m_sustain);
        T8MidiPart::handleEvent(event, bus, live);
        return;
    }
    if (m_list.releaseNote(key, m_latch))
        stopWhenEmpty();
}

bool Arpeggiator::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    const int kind = event[0];
    if (isExtendedNote(kind)) {
        noteOn(event, bus, live);
        return true;
    }
    const int status = kind & 0xF0;
    const int key = event[1] & 0x7F;
    if (status == 0x90 && (event[2] & 0x7F) > 0) {
        // A raw note-on is a note-on only, as an engine note.
        PartEvent e{};
        e.bytes[0] = kEventStep;
        e.bytes[1] = std::uint8_t(key);
        e.bytes[2] = std::uint8_t(event[2] & 0x7F);
        e.writeFloat(12, 1.0f);
        noteOn(e.bytes, bus, live);
        return true;
    }
    if (status == 0x80 || status == 0x90) {
        noteOff(event, key, bus, live);
        return true;
    }
    if (status == 0xB0 && event[1] == 64) {
        // One pedal sets both: m_latch rules while active, m_sustain while inactive. An active
        // arpeggiator keeps the pedal to itself, as a lowered pedal downstream would hold each
        // step over the next.
        m_latch = m_sustain = event[2] > 63;
        return m_active ? true : T8MidiPart::handleEvent(event, bus, live);
    }
    if (status == 0xB0 && (event[1] == 120 || event[1] == 123)) {
        m_list.clear();
        if (m_active && m_state == kRunning) {
            m_state = kStopping;
            m_untilHalfStep = 0;
            publish();
        }
    }
    return T8MidiPart::handleEvent(event, bus, live);
}

void Arpeggiator::playSlot(int slot, int octaves)
{
    PartEvent e{};
    std::memcpy(e.bytes, m_list.slots[slot].event, ArpNoteList::kEventSize);
    int note = e.bytes[1] + 12 * octaves;
    // Octaves that leave the MIDI range fold back: key 100 three octaves up is 136 and plays as
    // 124. The folded number goes into m_sounding, so the note-off matches.
    while (note > 127)
        note -= 12;
    e.bytes[1] = std::uint8_t(note);
    send(e.bytes);
    if (m_soundingCount < ArpNoteList::kCapacity)
        m_sounding[m_soundingCount++] = note;
}

void Arpeggiator::advance()
{
    const int count = m_list.count;
    const int last = count - 1;
    const bool ordered = m_mode <= kPlayOrder;
    // A restart sets the cursor without moving it, so the first step plays the starting note
    // itself.
    if (m_restart && ordered) {
        m_direction = 1;
        m_octave = 0;
        m_position = 0;
        if (m_mode == kDown) {
            m_direction = -1;
            m_position = last;
            m_octave = m_octaves - 1;
        }
        return;
    }
    auto up = [&] {
        if (++m_position > last) {
            m_position = 0;
            ++m_octave;
        }
    };
    auto down = [&] {
        if (--m_position < 0) {
            m_position = last;
            --m_octave;
        }
    };
    switch (m_mode) {
    case kUp:
    case kPlayOrder:
        up();
        if (m_octave >= m_octaves)
            m_octave = 0;
        break;
    case kDown:
        down();
        if (m_octave < 0)
            m_octave = m_octaves - 1;
        break;
    case kUpAndDown:
    case kUpThenDown: {
        // For three keys in one octave kUpAndDown gives positions 0 1 2 1 0 1, while kUpThenDown
        // repeats the ends as 0 1 2 2 1 0 0. A single key can't skip the ends, since last - 1
        // would be -1.
        const bool skipEnds = m_mode == kUpAndDown && count > 1;
        if (m_direction > 0) {
            up();
            if (m_octave >= m_octaves) {
                m_direction = -1;
                m_octave = m_octaves - 1;
                m_position = skipEnds ? last - 1 : last;
            }
        } else {
            down();
            if (m_octave < 0) {
                m_direction = 1;
                m_octave = 0;
                m_position = skipEnds ? 1 : 0;
            }
        }
        break;
    }
    case kRandom: {
        // One draw gives both parts: with 3 keys and 2 octaves, a 4 out of 0 to 5 becomes octave
        // 1, position 1. halfStep calls this with at least one key and m_octaves is kept at 1 or
        // more, so the divisor isn't 0.
        const int r = platform::random15() % (count * m_octaves);
        m_octave = r / count;
        m_position = r % count;
        break;
    }
    default:
        break;
    }
}

// Alternates by what sounds: one call releases, the next plays, so a note lasts half a step and
// two calls make one step. Only the running state plays; a stopping one releases and goes idle.
void Arpeggiator::halfStep()
{
    if (m_soundingCount > 0) {
        for (int i = m_soundingCount - 1; i >= 0; --i) {
            const unsigned char off[4] = {0x80, std::uint8_t(m_sounding[i]), 64, 0};
            send(off);
        }
        m_soundingCount = 0;
    } else if (m_state == kRunning && m_list.count > 0) {
        m_step = (m_step + 1) % kSteps;
        m_stepHappened.store(true, std::memory_order_relaxed);
        const int count = m_list.count;
        // Walks the chord through its inversions: keys below m_position sound an octave higher, so
        // 60, 64, 67 at position 1 give 72, 64, 67. The cursor moves after playing; with two
        // octaves it climbs through positions 0, 1, 2 to the whole chord an octave up, then turns
        // back.
        if (m_mode == kChord) {
            for (int i = 0; i < count; ++i)
                playSlot(m_list.order[i], m_octave + (i < m_position ? 1 : 0));
            if (m_octaves == 1) {
                m_position = 0;
                m_octave = 0;
            } else if (m_direction > 0) {
                if (++m_position >= count) {
                    m_position = 0;
                    if (++m_octave > m_octaves - 2)
                        m_direction = -1;
                }
            } else {
                if (--m_position < 0) {
                    m_position = count - 1;
                    --m_octave;
                }
                if (m_octave <= 0 && m_position <= 0) {
                    m_octave = 0;
                    m_position = 0;
                    m_direction = 1;
                }
            }
        } else {
            advance();
            // Keys or octaves may have been taken away since the last step, leaving the cursor
            // beyond the end.
            m_position = std::clamp(m_position, 0, count - 1);
            m_octave = std::clamp(m_octave, 0, m_octaves - 1);
            playSlot(m_mode == kPlayOrder ? m_position : m_list.order[m_position], m_octave);
        }
        m_restart = false;
    }
    if (m_state == kStopping) {
        m_state = kIdle;
        publish();
        return;
    }
    const double samplesPerBeat = m_streamInfo ? m_streamInfo->samplesPerBeat : 22050.0;
    const double exact = m_stepBeats * 0.5 * samplesPerBeat;
    // Rounds to whole samples and carries the error on: at 2756.25 samples a half step the lengths
    // are 2756, 2757, 2756, 2756, together exactly 11025, so the steps don't drift.
    const double due = std::trunc(exact + m_remainder + 0.5);
    m_remainder = exact + m_remainder - due;
    // At least a sample, so a block always ends.
    m_untilHalfStep = std::max<std::int64_t>(std::int64_t(due), 1);
    publish();
}

void Arpeggiator::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames < 0)
        frames = 0;
    vxStreamInfo* info = m_streamInfo;
    const double startPosition = info ? info->position : 0.0;
    const double beatsPerSample = info ? info->positionStep : 0.0;

    if (m_active != m_prevActive) {
        m_prevActive = m_active;
        if (m_active) {
            start();
        } else {
            if (m_state == kRunning)
                m_state = kStopping;
            if (m_state != kIdle)
                halfStep();
            // The pedal was kept back while active, so it is put down now, before the keys that
            // may rely on it are replayed.
            if (m_sustain) {
                const unsigned char pedalDown[4] = {0xB0, 64, 127, 0};
                send(pedalDown);
            }
            for (int s = 0; s < m_list.count; ++s) {
                send(m_list.slots[s].event);
                if (m_list.slots[s].released && m_sustain) {
                    const unsigned char off[4] = {0x90, m_list.slots[s].event[1], 0, 0};
                    send(off);
                }
            }
        }
    }
    if (m_latch != m_prevLatch) {
        m_prevLatch = m_latch;
        if (!m_latch) {
            // From the back, because removeAt moves later slots down.
            for (int s = m_list.count - 1; s >= 0; --s)
                if (m_list.slots[s].released)
                    m_list.removeAt(s);
            stopWhenEmpty();
        }
    }

    int done = 0;
    // A half step due exactly at the block's end waits for the next block. One due in 700 samples
    // leaves 188 after a block of 512, and those are rendered before halfStep runs.
    while (m_state != kIdle && m_untilHalfStep < frames - done) {
        const int n = int(m_untilHalfStep);
        if (n > 0) {
            T8MidiPart::process(context, buffers, n, flags, offset + done);
            // Later pieces of the block see their own stream position; the starting one is put
            // back at the end.
            if (info)
                info->position += n * beatsPerSample;
            done += n;
        }
        m_untilHalfStep = 0;
        halfStep();
    }
    if (m_state != kIdle)
        m_untilHalfStep -= frames - done;
    if (done < frames)
        T8MidiPart::process(context, buffers, frames - done, flags, offset + done);
    if (info)
        info->position = startPosition;
}

const void* Arpeggiator::getData(int id, int* length)
{
    if (id == kDataStep) {
        m_stepAnswer = m_stepShown.load(std::memory_order_relaxed);
        if (length)
            *length = int(sizeof m_stepAnswer);
        return &m_stepAnswer;
    }
    if (id == kStepLight) {
        const bool running = m_runningShown.load(std::memory_order_relaxed);
        // The exchange clears the mark, so a step that began and ended between two calls still
        // lights once.
        const bool stepped = m_stepHappened.exchange(false, std::memory_order_relaxed);
        // Each call without a lit step dims by 0.3: 1, 0.7, 0.4, 0.1, then 0.
        if (running && (m_lit.load(std::memory_order_relaxed) || stepped))
            m_light = 1.0f;
        else
            m_light = std::max(m_light - 0.3f, 0.0f);
        if (length)
            *length = int(sizeof m_light);
        return &m_light;
    }
    if (length)
        *length = 0;
    return nullptr;
}

} // namespace Nox::T8
