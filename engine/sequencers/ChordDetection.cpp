/*
 * Recognises the chord formed by the held keys and then either posts one root note that carries
 * the chord type, or plays the current phrase with its notes moved onto that chord. Keys enter
 * through handleEvent; what they cause is queued and comes back through handleDueEvent, which
 * sends it and keeps the phrase going by scheduling the next event once nothing live is queued.
 * Parameter changes that have to silence something raise a flag that process acts on before the
 * block's events run. m_chord holds the latest recognition result, while m_mappedChord keeps the
 * last usable chord for the phrase to follow.
 */
#include "engine/sequencers/ChordDetection.h"

#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr int kDebugLevel = 128;
// Notes this high are played as they stand.
constexpr int kFirstUnmappedNote = 120;

// Pitch class a phrase note of class p takes above the chord's root, by type.
const std::uint8_t kPitchMap[chords::kTypes][12] = {
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 7, 9, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 9, 9, 10, 11},
    {0, 1, 2, 4, 4, 5, 6, 7, 8, 9, 11, 11}, {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 11, 11},
    {0, 1, 2, 4, 4, 5, 6, 8, 8, 9, 10, 11}, {0, 1, 2, 4, 4, 5, 6, 8, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 6, 8, 9, 10, 11}, {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 10},
    {0, 1, 2, 4, 4, 5, 6, 6, 8, 9, 11, 11}, {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 11},
    {0, 1, 2, 3, 3, 5, 6, 6, 8, 9, 10, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 10}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 10},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 9, 9, 10, 11}, {0, 2, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11},
    {0, 2, 2, 4, 4, 5, 6, 7, 8, 9, 11, 11}, {0, 1, 1, 4, 4, 5, 6, 7, 8, 9, 10, 10},
};

// Built on first use, so the type exists whenever parameterTable takes its address.
vxParameterTypeString& triggerModeType()
{
    static vxParameterTypeString type("NoteOn|NoteOn/NoteOff");
    return type;
}

vxParameterTypeInt latencyType("%d", " ms", 0, 200);

constexpr phrase_slots::PlayerRecordPlaces kPlaces = {
    ChordDetection::kLatch, 0.0f, "Trigger Window",
    ChordDetection::kCurPhrase, ChordDetection::kSwingDepth,
    ChordDetection::kFirstPhrase, ChordDetection::kFirstPhraseName};

const vxParameterInfo* parameterTable()
{
    return phrase_slots::playerTable<ChordDetection>(
        {
            {0, "TriggerMode", 0, 0.0f, "Trigger Mode", &triggerModeType(), nullptr, 0, nullptr},
            {1, "Latency", 0, 0.0f, "Trigger Window", &latencyType, nullptr, 0, nullptr},
            {2, "SequencerOn", 0, 1.0f, "Sequencer On/Off", &vxTypes::onOffAboveHalf, nullptr, 0, nullptr},
        },
        kPlaces);
}

} // namespace

// Without stream info prepare is not run, and the trigger window stays 0 samples long until
// prepare or a parameter change sets it.
ChordDetection::ChordDetection(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : CurrentPhrasePart(parent, streamInfo, &phrase_slots::convertNotes, kPlaces, parameterTable(),
                        kPublicParameterCount, kParameterCount)
{
    // This text is what getData answers until the first key event replaces it.
    m_chordText.store("Display 1");
    if (streamInfo)
        prepare(streamInfo);
}

void ChordDetection::applyParameter(int index, float value)
{
    const vxParameterInfo* info = getParameterInfo(index);
    switch (index) {
    case kTriggerMode:
        m_triggerMode = choiceOf(info, value);
        break;
    case kLatency:
        // The choice is in milliseconds: 50 at 48000 Hz gives 50 * 48000 * 0.001 = 2400 samples.
        // As the result depends on the rate, prepare applies the parameters again once the rate is
        // known.
        m_windowSamples = static_cast<std::int64_t>(choiceOf(info, value) * m_tempo.sampleRate * 0.001);
        break;
    case kSequencerOn:
        m_sequencerOn = value > 0.5f;
        // What the switch stops or releases goes out from the audio thread.
        m_sequencerSwitched.raise();
        break;
    case kCurPhrase:
        m_currentPhrase = choiceOf(info, value);
        // Note-offs already queued still go out: a switch must not leave notes hanging.
        if (m_sequencerOn && m_playing)
            resync(position(), true);
        break;
    default:
        break;
    }
}

void ChordDetection::setParameter(int index, float value)
{
    if (!storeParameter(index, value))
        return;
    debugPrint(kDebugLevel, "%d %f", index, double(value));
    applyStored(index, value);
}

bool ChordDetection::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    // The trigger window's length in samples needs the rate first.
    takeStreamTempo(streamInfo);
    applyPublicParameters();
    return true;
}

void ChordDetection::takePhrases()
{
    // The playing phrase was replaced: pick it up where the play position is.
    if (CurrentPhrasePart::takePhrases() && m_sequencerOn && m_playing)
        resync(position(), true);
}

// Takes new phrases, settles changed switches, runs the block with its due events and then moves
// time on. A block of zero frames still does the first three, but leaves the elapsed count and the
// position as they are.
void ChordDetection::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    takePhrases();
    // A state load sets the switches on its own thread while processing is
    // held off; their notes are sent here.
    if (m_sequencerSwitched.take()) {
        if (m_playing && !m_sequencerOn)
            stopPlayback();
        // The root note belongs to the mode without the sequencer, so it has to end when phrases
        // take over.
        if (m_rootNote >= 0 && m_sequencerOn)
            releaseChordRoot();
    }
    // Latch leaves the phrase running after the last key is up. If latch then goes off, no further
    // key-up would come to end the phrase, so it is stopped here.
    if (m_latchSwitched.take() && m_playing && !m_latch && m_held.length == 0)
        stopPlayback();
    processWithEvents(buffers, frames, flags, offset);
    if (frames > 0) {
        // Counts the samples since the last trigger window opened; triggerChordRoot compares it
        // with the window's length.
        m_elapsed += frames;
        m_position.advance(frames);
    }
}

bool ChordDetection::handleEvent(const unsigned char* event, int bus, bool live)
{
    const std::uint8_t kind = event[0];
    if (kind == 0x90 && event[2] > 0) {
        keyDown(event[1] & 0x7F, event[2]);
        return true;
    }
    // A 0x90 that gets here has velocity 0, which in MIDI means a note-off.
    if (kind == 0x80 || kind == 0x90) {
        keyUp(event[1] & 0x7F);
        return true;
    }
    if (kind == kEventStep && event[2] > 0) {
        // A step event carries a signed semitone shift from byte 4 on. It is copied out because
        // the bytes need not be aligned for an int. Note 60 with shift 12 is taken as key 72, and
        // 120 with shift 12 is limited to 127.
        std::int32_t offset;
        std::memcpy(&offset, event + 4, sizeof offset);
        keyDown(std::clamp(event[1] + offset, 0, 127), event[2]);
        return true;
    }
    return T8MidiPart::handleEvent(event, bus, live);
}

// With the sequencer off a key posts the root note anew. With it on, the first key starts the
// phrase at beat 0, and further keys keep the position but requeue what comes next, so that it
// follows the new chord.
void ChordDetection::keyDown(int key, int velocity)
{
    // A key may come before the first block: a phrase handed over must play.
    takePhrases();
    m_held.addNote(key);
    // The loudest key since all keys were up sets the velocity: keys of 60, 100 and 80 give 100.
    // keyUp sets it back to 0 when the last key is released.
    m_maxVelocity = std::max(m_maxVelocity, velocity);
    recogniseHeldChord();
    updateChordName();
    if (!m_sequencerOn) {
        m_playing = false;
        triggerChordRoot();
        return;
    }
    if (!m_playing) {
        m_position.set(0.0);
        m_playing = true;
    }
    resync(position(), true);
}

// In trigger mode 0 a release leaves the chord as the last key-down formed it. In mode 1 the chord
// is recognised again from the keys that remain, and the phrase or the root note follows it.
void ChordDetection::keyUp(int key)
{
    m_held.removeNote(key);
    if (m_triggerMode == 1)
        recogniseHeldChord();
    updateChordName();
    if (m_held.length == 0) {
        // With latch on and the sequencer running, m_playing is left alone here, so the phrase
        // goes on with no key held.
        if (!m_sequencerOn || m_latch) {
            if (m_rootNote >= 0)
                releaseChordRoot();
        } else {
            stopPlayback();
        }
        // With -1 the next trigger sends no note-off for a note that has already ended.
        m_rootNote = -1;
        m_maxVelocity = 0;
        return;
    }
    if (m_triggerMode != 1)
        return;
    if (m_sequencerOn) {
        if (m_playing)
            resync(position(), true);
    } else {
        triggerChordRoot();
    }
}

// A failed recognition clears m_chord but leaves m_mappedChord as it was. transposeToChord uses
// its type as a table index, so a negative type must not get in there.
void ChordDetection::recogniseHeldChord()
{
    if (!chords::recognise(m_held.keys, m_held.length, chords::kDetectorRules, m_chord))
        m_chord = Chord{-1, -1, 0};
    if (m_chord.type >= 0 && m_chord.root >= 0)
        m_mappedChord = m_chord;
}

void ChordDetection::updateChordName()
{
    char text[chords::kTextSize] = {};
    chords::paddedChordText(m_chord, text);
    m_chordText.store(text);
    debugPrint(kDebugLevel, "chordtext = %s", text);
}

// Ends the previous root note, drops what is queued and posts the new root note for the end of the
// trigger window. An unrecognised chord ends the old note and posts nothing.
void ChordDetection::triggerChordRoot()
{
    // m_rootNote is set when the note is posted, not when it sounds, so this note-off may meet a
    // note that still waits. The clear below then removes it from the queue.
    if (m_rootNote >= 0)
        sendMidi(0x80, std::uint8_t(m_rootNote), 0);
    queueCommand(PartEventQueue::kClear);
    if (m_chord.type < 0)
        return;
    // The first key opens the window and later keys wait for what is left of it, so they aim at
    // the same moment. With a window of 2400 samples, a key 800 samples after the first gets 2400
    // - 800 = 1600 and replaces the note posted before.
    std::int64_t delay;
    if (m_elapsed < m_windowSamples) {
        delay = m_windowSamples - m_elapsed;
    } else {
        delay = m_windowSamples;
        m_elapsed = 0;
    }
    // Octave 5 and root 4 give note 5 * 12 + 4 = 64.
    const int note = std::clamp(m_chord.octave * 12 + m_chord.root, 0, 127);
    PartEvent e{};
    e.bytes[0] = kEventStep;
    e.bytes[1] = std::uint8_t(note);
    e.bytes[2] = std::uint8_t(m_maxVelocity);
    e.writeFloat(12, 1.0f);
    e.bytes[24] = std::uint8_t(m_chord.type);
    e.setDueTime(static_cast<std::int32_t>(delay));
    postEvent(e);
    m_rootNote = note;
    debugPrint(kDebugLevel, "trigger detChord:%d root:%d", m_chord.type, note);
}

// Ends a sounding root note and also drops one that is still queued. m_rootNote is left for the
// caller to reset.
void ChordDetection::releaseChordRoot()
{
    sendMidi(0x80, std::uint8_t(std::max(m_rootNote, 0)), 0);
    queueCommand(PartEventQueue::kClear);
}

// Seeks the phrase to p and queues from there. Kept note-offs let sounding notes end at their own
// time, while the other queued events belong to the old position or chord and are cancelled.
void ChordDetection::resync(double p, bool keepNoteOffs)
{
    if (!seekCurrent(p, keepNoteOffs ? PartEventQueue::kCancelAllButNoteOffs : PartEventQueue::kClear))
        return;
    debugPrint(kDebugLevel, "resync pos = %f, event = %d", p, m_cursor);
    scheduleNextEvent(0);
}

// The note is mapped when it is queued, not when it sounds. This is why a chord change has to go
// through resync to reach notes already waiting.
void ChordDetection::scheduleEvent(const PhraseEvent& stored, std::int32_t due)
{
    postPhraseNote(stored.noteOn, std::uint8_t(transposeToChord(stored.note)), stored.velocity, due);
}

int ChordDetection::transposeToChord(int note) const
{
    if (note >= kFirstUnmappedNote)
        return note;
    // The sum wraps inside the note's own octave, so a phrase keeps its register. With type 1 and
    // root 9, note 64 has class 4, which maps to 3, and becomes 60 + (3 + 9) % 12 = 60.
    return (note / 12) * 12 + (kPitchMap[m_mappedChord.type][note % 12] + m_mappedChord.root) % 12;
}

void ChordDetection::stopPlayback()
{
    m_playing = false;
    queueCommand(PartEventQueue::kClear);
    // Controller 123 is "all notes off". It ends the notes whose queued note-offs the clear has
    // just dropped.
    sendMidi(0xB0, 123, 0);
}

bool ChordDetection::hasLiveEvents() const
{
    // Cancelled entries stay queued until their time; they do not count.
    for (int i = 0; i < m_queue.count(); ++i)
        if (m_queue.at(i).kind() != kEventCancelled)
            return true;
    return false;
}

void ChordDetection::handleDueEvent(int offset)
{
    PartEvent event = m_queue.takeHead();
    if (event.kind() == kEventStep) {
        // The base class handler is called directly, as this class's own handleEvent would take
        // the step event for a key press.
        T8MidiPart::handleEvent(event.bytes, 0, true);
    } else if (event.kind() == kEventTimedMidi) {
        sendMidi(event.bytes[1], event.bytes[2], event.bytes[3]);
    }
    // This keeps the phrase going: a live entry still in the queue will bring control back here,
    // and when none is left the next event has to be fetched.
    if (m_sequencerOn && m_playing && !hasLiveEvents())
        scheduleNextEvent(offset);
}

const void* ChordDetection::getData(int id, int* length)
{
    if (id != kDataChordText)
        return PhrasePart::getData(id, length);
    // The text is copied into a member, so the returned pointer stays valid after the call, until
    // the next request overwrites it.
    m_chordText.load(m_chordTextAnswer);
    if (length)
        *length = chords::kTextSize;
    return m_chordTextAnswer;
}

} // namespace Nox::T8
