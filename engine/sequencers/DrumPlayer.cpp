/*
 * Plays up to twelve looping phrases from the keys of one octave. handleEvent turns a key in that
 * octave into startPhrase or stopPhrase, and other events go on to the base class. A running
 * phrase keeps its next event in the shared queue, tagged with the phrase's index; handleDueEvent
 * plays that event and calls scheduleNext for the one after it. The clocks stand at the start of
 * the block while events are handled and advance at the end of process.
 */
#include "engine/sequencers/DrumPlayer.h"

#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr int kDebugLevel = 128;

vxParameterTypeString& triggerOctaveType()
{
    static vxParameterTypeString type("C-2|C-1|C0|C1|C2|C3|C4|C5|6|C7");
    return type;
}

constexpr phrase_slots::PlayerRecordPlaces kPlaces = {
    DrumPlayer::kLatch, 1.0f, "Latch On/Off",
    -1, DrumPlayer::kSwingDepth,
    DrumPlayer::kFirstPhrase, DrumPlayer::kFirstPhraseName};

const vxParameterInfo* parameterTable()
{
    return phrase_slots::playerTable<DrumPlayer>(
        {{1, "TriggerOctave", 0, 0.3f, "Trigger Octave", &triggerOctaveType(), nullptr, 0, nullptr}}, kPlaces);
}

} // namespace

DrumPlayer::DrumPlayer(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : PhrasePart(parent, streamInfo, &phrase_slots::convertNotes, kPlaces, parameterTable(), kPublicParameterCount,
                 kParameterCount)
{
    m_latch = true;
    if (streamInfo)
        prepare(streamInfo);
}

void DrumPlayer::applyParameter(int index, float value)
{
    const vxParameterInfo* info = getParameterInfo(index);
    switch (index) {
    case kTriggerOctave:
        // Choice 3, C1, gives 36. The base is a multiple of 12, which lets handleEvent take the
        // phrase index as note % 12.
        m_triggerBase = choiceOf(info, value) * 12;
        break;
    default:
        break;
    }
}

// With latch off, phrases may run on only while a trigger key is held. The search for an active
// phrase avoids an All Notes Off when nothing plays; one stopPlayback ends them all.
void DrumPlayer::applyLatchRule()
{
    if (m_latch || m_pressedKeys.length > 0)
        return;
    for (const PlayState& play : m_play) {
        if (play.active) {
            stopPlayback();
            return;
        }
    }
}

bool DrumPlayer::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    applyPublicParameters();
    // The rule is applied directly below, so a pending switch must not apply it again in the next
    // block.
    m_latchSwitched.drop();
    applyLatchRule();
    takeStreamTempo(streamInfo);
    stopPlayback();
    return true;
}

void DrumPlayer::rebaseClocks()
{
    // Clocks advance in samples and become beats through beatsPerSample, so each phrase's clock
    // has to follow a new tempo.
    for (PlayState& play : m_play)
        play.clock.rebase(m_tempo.beatsPerSample);
}

void DrumPlayer::takePhrases()
{
    for (int i = 0; i < kPhrases; ++i) {
        if (!m_files.take(i, m_phrases[i]))
            continue;
        PlayState& play = m_play[i];
        if (!play.active)
            continue;
        // A playing phrase was replaced: it goes on from its clock in the new one.
        const double clock = play.clock.position(m_tempo.beatsPerSample);
        // The position was read first; this cancels the old phrase's queued event and ends its
        // notes, which the new phrase might never release.
        stopPhrase(i);
        const Phrase& phrase = m_phrases[i];
        if (phrase.count <= 0)
            continue;
        play.active = true;
        // The position wraps into the new length: 9.5 beats in a phrase of 4 goes on at 1.5.
        play.clock.set(std::fmod(std::max(clock, 0.0), phrase.length));
        const double at = play.clock.base();
        play.next = 0;
        // Relies on events sorted by time. Events just before the position, within the tolerance,
        // still play; if all have passed, the modulo below wraps to the first one.
        while (play.next < phrase.count && phrase.events[play.next].time <= at - kAheadTolerance)
            ++play.next;
        play.next %= phrase.count;
        scheduleNext(i, 0);
    }
}

void DrumPlayer::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    takePhrases();
    if (m_latchSwitched.take())
        applyLatchRule();
    processWithEvents(buffers, frames, flags, offset);
    // Advanced after the events, because scheduleNext adds the offset within the block to a clock
    // that stands at the block's start.
    if (frames > 0)
        for (PlayState& play : m_play)
            play.clock.advance(frames);
}

bool DrumPlayer::handleEvent(const unsigned char* event, int bus, bool live)
{
    const std::uint8_t kind = event[0];
    const bool noteMessage = (kind >= 0x80 && kind <= 0x9F) || (kind & 0xF0) == kEventStep;
    const int n = event[1];
    if (!noteMessage || n < m_triggerBase || n >= m_triggerBase + 12)
        return T8MidiPart::handleEvent(event, bus, live);
    const int phrase = n % 12;
    if (kind >= 0x90 || (kind & 0xF0) == kEventStep) {
        // A note-on with velocity 0 falls through to the release below. A press while the phrase
        // runs is only recorded and does not restart it.
        if (event[2] > 0) {
            m_pressedKeys.addNote(n);
            if (!m_play[phrase].active)
                startPhrase(phrase);
            return true;
        }
    }
    m_pressedKeys.removeNote(n);
    if (!m_latch && m_play[phrase].active)
        stopPhrase(phrase);
    return true;
}

void DrumPlayer::startPhrase(int i)
{
    // A key may come before the first block: a phrase handed over must play.
    takePhrases();
    PlayState& play = m_play[i];
    // Set even if the phrase is empty, so that one handed over while the phrase is active starts
    // playing in takePhrases.
    play.active = true;
    play.next = 0;
    play.clock.set(0.0);
    scheduleNext(i, 0);
}

void DrumPlayer::stopPhrase(int i)
{
    PlayState& play = m_play[i];
    play.active = false;
    // Cancels by tag and ends the sounding notes one by one, so the other phrases play on.
    queueCommand(PartEventQueue::kCancelTag, std::uint8_t(i));
    for (int k = 0; k < play.sounding.length; ++k)
        sendMidi(0x80, play.sounding.keys[k], 0);
    play.sounding.clear();
}

void DrumPlayer::stopPlayback()
{
    for (PlayState& play : m_play) {
        play.active = false;
        // All Notes Off below ends them.
        play.sounding.clear();
    }
    queueCommand(PartEventQueue::kClear);
    sendMidi(0xB0, 123, 0);
}

void DrumPlayer::scheduleNext(int i, int offset)
{
    const Phrase& phrase = m_phrases[i];
    PlayState& play = m_play[i];
    if (phrase.count <= 0)
        return;
    // next can lie past the end after a shorter phrase was taken.
    if (play.next < 0 || play.next >= phrase.count)
        play.next = 0;
    const PhraseEvent& stored = phrase.events[play.next];
    const double clock = play.clock.position(m_tempo.beatsPerSample);
    const double t = stored.time;
    debugPrint(kDebugLevel, "id%d pos=%f play %f", i, clock + offset * m_tempo.beatsPerSample, t);
    const std::int32_t due = dueAhead(play.clock, clock, phrase.length, t, swingAt(t), offset);
    postPhraseNote(stored.noteOn, stored.note, stored.velocity, due, i);
    debugPrint(kDebugLevel, "trigger event:%d wait:%d id%d", play.next, due, i);
    // Moved on as soon as the event is queued, so next names the event after the waiting one.
    play.next = (play.next + 1) % phrase.count;
}

void DrumPlayer::handleDueEvent(int offset)
{
    PartEvent event = m_queue.takeHead();
    const std::int32_t tag = event.tag();
    if (event.kind() == kEventCancelled || tag < 0 || tag >= kPhrases)
        return;
    PlayState& play = m_play[tag];
    if (event.kind() == kEventStep) {
        // Kept so that stopPhrase can end a note whose own note-off is still to come.
        play.sounding.addNote(event.bytes[1]);
        event.writeInt(32, 0);
        event.writeInt(36, 0);
        T8MidiPart::handleEvent(event.bytes, 0, true);
    } else if (event.kind() == kEventTimedMidi && event.bytes[1] == 0x80) {
        sendMidi(0x80, event.bytes[2], event.bytes[3]);
        play.sounding.removeNote(event.bytes[2]);
    }
    // Each played event queues its successor, measured from this offset and not from the block's
    // start. A stopped phrase ends the chain here.
    if (play.active)
        scheduleNext(tag, offset);
}

} // namespace Nox::T8
