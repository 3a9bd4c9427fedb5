/*
 * Turns the note, controller and bend events of MIDI files into looping phrases that keys start,
 * transpose and stop. One stored event is queued at a time: scheduleEvent posts it, for notes as a
 * copy per play key, and once its copies are out handleDueEvent schedules the next. Starts, phrase
 * changes and replaced files go through resync, which clears the queue and refills it from a new
 * position. Sounding notes must be released before that, since their note-offs are lost with the
 * queue. Pressed and play keys are listed separately so that the latch can keep a phrase going
 * after its keys are up.
 */
#include "engine/sequencers/PhrasePlayer.h"

#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/sequencers/PhraseSlots.h"
#include "engine/sequencers/PhraseLength.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr int kDebugLevel = 128;
// The held key that plays a phrase as written.
constexpr int kUntransposedKey = 36;
// Note-offs of a key's copies carry no tag of a held key.
constexpr std::int32_t kNoTag = -1;

constexpr phrase_slots::PlayerRecordPlaces kPlaces = {
    PhrasePlayer::kLatch, 0.0f, "Latch On/Off",
    PhrasePlayer::kCurPhrase, PhrasePlayer::kSwingDepth,
    PhrasePlayer::kFirstPhrase, PhrasePlayer::kFirstPhraseName};

const vxParameterInfo* parameterTable()
{
    return phrase_slots::playerTable<PhrasePlayer>(
        {{2, "Polyphonic", 0, 1.0f, "Polyphonic On/Off", &vxTypes::onOffAboveHalf, nullptr, 0, nullptr}}, kPlaces);
}

} // namespace

// The two sides of the centre, 8192, are scaled separately. Upwards, the high byte alone reaches
// the top: data 0 and 127 give 16256 - 8192 = 8064, so 1.0, and the fine steps above stay there.
// Downwards, data 0 and 0 give -8192, so -1.0.
float PhrasePlayer::bendValue(int data1, int data2)
{
    const int v = data1 + 128 * data2 - 8192;
    if (v > 8064)
        return 1.0f;
    return v > 0 ? float(v) / 8064.0f : float(v) / 8192.0f;
}

// Fills `phrase` in place without wiping old events, so only those below `count` are valid. A file
// with no usable event leaves count 0, which currentPhrase treats as no phrase.
void PhrasePlayer::convert(const void* data, int length, double barLength, Phrase& phrase)
{
    phrase.count = 0;
    const phrase_slots::MergedFile file(data, length);
    int dropped = 0;
    for (int i = 0; i < file.count(); ++i) {
        const SmfEvent& e = file.events()[i];
        // The mask drops the channel, so events of all channels merge into one phrase.
        const int status = e.kind & 0xF0;
        if (e.kind < 0x80 || e.kind >= 0xF0 || (status != 0x80 && status != 0x90 && status != 0xB0 && status != 0xE0))
            continue;
        if (phrase.count >= kMaxPhraseEvents) {
            ++dropped;
            continue;
        }
        PhraseEvent& out = phrase.events[phrase.count++];
        out = PhraseEvent{};
        out.time = static_cast<float>(e.time);
        out.data1 = e.data1 & 0x7F;
        out.data2 = e.data2 & 0x7F;
        out.extra = e.reserved;
        // By MIDI convention a note-on with velocity 0 is a note-off: it fails this test and is
        // taken by the next branch.
        if (status == 0x90 && e.data2 > 0) {
            out.kind = kNoteOn;
            out.extra = 0;
        } else if (status == 0x80 || status == 0x90) {
            out.kind = kNoteOff;
        } else if (status == 0xB0) {
            out.kind = kController;
        } else {
            out.kind = kBend;
            out.bend = bendValue(e.data1, e.data2);
        }
    }
    if (dropped > 0)
        debugPrint(kDebugLevel, "phrase too long: %d events dropped", dropped);
    // Measured from the last event kept, so the events dropped from a long file do not lengthen
    // the loop.
    const double last = phrase.count > 0 ? phrase.events[phrase.count - 1].time : 0.0;
    phrase.length = phraseLengthAfter(last, barLength);
}

PhrasePlayer::PhrasePlayer(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : CurrentPhrasePart(parent, streamInfo, &PhrasePlayer::convert, kPlaces, parameterTable(), kPublicParameterCount,
                        kParameterCount)
{
    if (streamInfo)
        prepare(streamInfo);
}

void PhrasePlayer::applyParameter(int index, float value)
{
    const vxParameterInfo* info = getParameterInfo(index);
    switch (index) {
    case kCurPhrase:
        m_currentPhrase = choiceOf(info, value);
        // The switch itself waits for process, which ends the old phrase's notes before it
        // resyncs. Choice 12 lies past the slots: the resync then finds no phrase and stops
        // playback.
        m_phraseSwitched.raise();
        break;
    case kPolyphonic:
        m_polyphonic = value > 0.5f;
        break;
    default:
        break;
    }
}

bool PhrasePlayer::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    applyPublicParameters();
    // applyPublicParameters has just raised both flags; left up, they would make the next block
    // act on switches nobody made.
    m_latchSwitched.drop();
    m_phraseSwitched.drop();
    takeStreamTempo(streamInfo);
    stopPlayback();
    return true;
}

void PhrasePlayer::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (takePhrases() && m_playing) {
        // The playing phrase was replaced: pick it up where the play position is.
        releaseSoundingNotes();
        resync(position());
    }
    if (m_latchSwitched.take() && !m_latch && m_playing) {
        if (m_pressedKeys.length == 0)
            stopPlayback();
        // Keys kept only by the latch stop playing.
        for (int i = m_playKeys.length - 1; i >= 0; --i)
            if (!m_pressedKeys.isHeld(m_playKeys.keys[i]))
                m_playKeys.removeNote(m_playKeys.keys[i]);
    }
    // The flag is taken before m_playing is tested, so a switch made while stopped is used up and
    // causes no resync after a later start.
    if (m_phraseSwitched.take() && m_playing) {
        releaseSoundingNotes();
        resync(position());
    }
    processWithEvents(buffers, frames, flags, offset);
    // The clock moves only after the block's events, because dueAhead counts offsets from the
    // position at the block's start.
    if (frames > 0)
        m_position.advance(frames);
}

bool PhrasePlayer::handleEvent(const unsigned char* event, int bus, bool live)
{
    const std::uint8_t kind = event[0];
    // Kept as the live bend, which handleDueEvent adds to the phrase's bends and stopPlayback
    // sends again.
    if (kind == kBend) {
        std::memcpy(m_lastBend, event, sizeof m_lastBend);
        return T8MidiPart::handleEvent(event, bus, live);
    }
    const bool midiNote = kind >= 0x80 && kind <= 0x9F;
    if (!midiNote && kind != kEventStep)
        return T8MidiPart::handleEvent(event, bus, live);
    int key = event[1] & 0x7F;
    // Byte 4 of a step is a signed transposition: key 60 with 0xF4 (-12) acts as key 48.
    if (kind == kEventStep)
        key = std::clamp(key + static_cast<std::int8_t>(event[4]), 0, 127);
    if (kind >= 0x80 && kind <= 0x8F)
        keyUp(key);
    else if (event[2] > 0)
        keyDown(key);
    else
        keyUp(key);
    return true;
}

void PhrasePlayer::keyDown(int key)
{
    // A key may come before the first block: a phrase handed over must play.
    takePhrases();
    if (!m_polyphonic)
        m_playKeys.clear();
    m_playKeys.addNote(key);
    m_pressedKeys.addNote(key);
    // A key just after the start restarts the phrase, so the first notes sound for it too. The
    // position is also this low, below zero, when the clock has gone back a loop to wait for the
    // first event. Any other key joins at the next event scheduled.
    if (!m_playing || position() < kRestartWindow) {
        // A restart drops the queued note-offs: what the first start sent
        // ends before the phrase sounds again.
        if (m_playing)
            releaseSoundingNotes();
        // Must be set before resync, as scheduleNextEvent does nothing while stopped. Without a
        // phrase to play, resync clears it again through stopPlayback.
        m_playing = true;
        m_cursor = 0;
        m_position.set(0.0);
        resync(0.0);
    }
}

void PhrasePlayer::keyUp(int key)
{
    m_pressedKeys.removeNote(key);
    if (!m_latch)
        m_playKeys.removeNote(key);
    if (m_pressedKeys.length == 0) {
        if (!m_latch) {
            m_playKeys.clear();
            stopPlayback();
        }
        return;
    }
    if (m_latch)
        return;
    // Other keys are still down, so only this key's copies end: queued ones by their tag,
    // note-offs included, and sounding ones by the trigger key recorded when they started.
    PartEvent cancel{};
    cancel.bytes[0] = kEventQueueCommand;
    cancel.bytes[1] = PartEventQueue::kCancelTag;
    cancel.bytes[2] = std::uint8_t(key);
    postEvent(cancel);
    for (int i = m_soundingNotes.length - 1; i >= 0; --i) {
        const int note = m_soundingNotes.keys[i];
        if (m_triggerKeyOf[note] != key)
            continue;
        const unsigned char off[4] = {0x80, std::uint8_t(note), 0, 0};
        T8MidiPart::handleEvent(off, 0, true);
        m_soundingNotes.removeNote(note);
    }
}

void PhrasePlayer::releaseSoundingNotes()
{
    // A resync drops the queued note-offs: what sounds ends here.
    for (int i = 0; i < m_soundingNotes.length; ++i) {
        const unsigned char off[4] = {0x80, m_soundingNotes.keys[i], 0, 0};
        T8MidiPart::handleEvent(off, 0, true);
    }
    m_soundingNotes.clear();
}

void PhrasePlayer::resync(double p)
{
    if (seekCurrent(p, PartEventQueue::kClear))
        scheduleNextEvent(0);
}

void PhrasePlayer::scheduleEvent(const PhraseEvent& stored, std::int32_t due)
{
    PartEvent out{};
    bool posted = false;
    switch (stored.kind) {
    case kNoteOn:
    case kNoteOff:
        for (int i = 0; i < m_playKeys.length; ++i) {
            const int k = m_playKeys.keys[i];
            // A stored 60 played by key 38 becomes 60 + 38 - 36 = 62.
            const int note = stored.data1 + k - kUntransposedKey;
            if (note < 0 || note > 127)
                continue;
            // The post stands left of the || so that it runs for each key, even after an earlier
            // copy was accepted.
            posted = postPhraseNote(stored.kind == kNoteOn, std::uint8_t(note), stored.data2, due, k) || posted;
        }
        break;
    case kController:
        out.bytes[0] = kEventTimedMidi;
        out.bytes[1] = kController;
        out.bytes[2] = stored.data1;
        out.bytes[3] = stored.data2;
        out.writeInt(12, kNoTag);
        out.setDueTime(due);
        posted = postEvent(out);
        break;
    case kBend:
        out.bytes[0] = kEventPitch;
        out.bytes[1] = 12;
        out.bytes[2] = 12;
        out.writeFloat(4, stored.bend);
        out.writeInt(16, kNoTag);
        out.setDueTime(due);
        posted = postEvent(out);
        break;
    default:
        debugPrint(kDebugLevel, "unkown type!");
        break;
    }
    if (!posted) {
        // Nothing to send (no copy in range): a silent entry keeps the loop going.
        out = PartEvent{};
        // Byte 1 stays 0, which handleDueEvent reads as nothing to send; the entry coming due
        // still schedules the next event.
        out.bytes[0] = kEventTimedMidi;
        out.writeInt(12, kNoTag);
        out.setDueTime(due);
        postEvent(out);
    }
}

// Leaves the key lists to the callers: after a transport stop, held keys stay listed and the next
// key press starts the phrase again.
void PhrasePlayer::stopPlayback()
{
    m_playing = false;
    queueCommand(PartEventQueue::kClear);
    sendMidi(0xB0, 123, 0);
    // All Notes Off ended whatever sounded.
    m_soundingNotes.clear();
    // The live bend comes back after the phrase's bends.
    PartEvent bend{};
    bend.bytes[0] = kEventPitch;
    std::memcpy(bend.bytes + 1, m_lastBend + 1, 11);
    T8MidiPart::handleEvent(bend.bytes, 0, true);
}

void PhrasePlayer::handleDueEvent(int offset)
{
    PartEvent event = m_queue.takeHead();
    switch (event.kind()) {
    case kEventStep: {
        const int note = event.bytes[1];
        // Read before the tag field is zeroed below.
        const std::int32_t trigger = event.tag();
        event.writeInt(32, 0);
        event.writeInt(36, 0);
        T8MidiPart::handleEvent(event.bytes, 0, true);
        m_soundingNotes.addNote(note);
        // A note has one owner: if two keys produce the same note, the later one takes it over for
        // keyUp.
        m_triggerKeyOf[note & 0x7F] = std::uint8_t(trigger);
        break;
    }
    case kEventPitch: {
        float live;
        std::memcpy(&live, m_lastBend + 4, sizeof live);
        // The phrase's bend rides on the live one: 0.75 with a live 0.5 is held at 1.0.
        const float value = std::clamp(event.readFloat(4) + (std::isfinite(live) ? live : 0.0f), -1.0f, 1.0f);
        event.bytes[1] = m_lastBend[1];
        event.bytes[2] = m_lastBend[2];
        event.writeFloat(4, value);
        std::memcpy(event.bytes + 8, m_lastBend + 8, 4);
        event.writeInt(12, 0);
        event.writeInt(16, 0);
        T8MidiPart::handleEvent(event.bytes, 0, true);
        break;
    }
    case kEventTimedMidi: {
        const unsigned char bytes[4] = {event.bytes[1], event.bytes[2], event.bytes[3], 0};
        if (bytes[0] < 0x80)
            break; // a silent entry
        T8MidiPart::handleEvent(bytes, 0, true);
        if (bytes[0] == 0x80)
            m_soundingNotes.removeNote(bytes[1]);
        break;
    }
    default:
        break;
    }
    // The next event only after every copy of this one has gone out.
    bool live = false;
    // With three play keys a note has three entries; the first two find a live one behind them,
    // and only the third moves on. Otherwise each copy would advance the cursor.
    for (int i = 0; i < m_queue.count() && !live; ++i)
        live = m_queue.at(i).kind() != kEventCancelled;
    if (m_playing && !live)
        scheduleNextEvent(offset);
}

} // namespace Nox::T8
