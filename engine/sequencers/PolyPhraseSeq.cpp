/*
 * Plays stored note phrases from trigger keys and also edits, records, imports and exports them.
 * Phrases live twice: the editing side owns m_phrases and commitPhrase hands a copy to m_play,
 * which beginBlock adopts on the audio thread. rebuildPlayed then points m_played at that copy or
 * at a derived one with split or shortened notes. From there scheduleNextNote queues one note, and
 * handleDueEvent sounds it, moves the cursor and queues the next. Recording runs the other way: it
 * changes m_play at once and sends the change to takeRecorded, called from idle, which repeats it
 * in m_phrases.
 */
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/PolyPhraseSeqMultiPatternModel.h"
#include "engine/sequencers/PolyPhraseSeqPatternModel.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/sequencers/SmfReader.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace Nox::T8 {

namespace {

using namespace phrase_sequencer_ids;
// insertNote asks the parent for this id when it is given a negative velocity. The answer counts
// only if it is four bytes long, read as an integer up to 127.
constexpr std::int32_t kIdDefaultVelocity = nox::fourcc("dfvl");

constexpr int kObserverData = 5;
// removeOverlapping shortens notes that would ring past this beat: a start of 15 with length 2
// becomes length 1.
constexpr float kBeatLimit = 16.0f;

const char* const kCopyright = "Phrase exported by Zoka";
const char* const kPitchNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Note lengths of the Max Note Length and Note Repeat choices, in beats.
constexpr float kLengthChoices[9] = {0.0833333f, 0.125f, 0.1666667f, 0.25f, 0.3333333f, 0.5f, 1.0f, 2.0f, 10000.0f};
// In beats, in the order of the Grid labels. The first entry, labelled Off, still gives a length
// of 1/64 beat, so m_defaultLength is never zero.
constexpr float kGridChoices[13] = {0.015625f, 0.0208333f, 0.03125f, 0.0416667f, 0.0625f, 0.0833333f, 0.125f,
                                    0.1666667f, 0.25f, 0.3333333f, 0.5f, 0.6666667f, 1.0f};
// In beats, in the order of the accent mode labels. The last two reuse the periods 1 and 0.5, but
// handleDueEvent accents just their odd multiples, so mode 4 hits beats 1 and 3 counted from 0.
constexpr float kAccentPeriods[6] = {4.0f, 2.0f, 1.0f, 0.5f, 1.0f, 0.5f};
enum RepeatMode
{
    // Has no case of its own in buildDerivedPhrase: the default branch leaves the slice velocity
    // as it was.
    kRepeatEqual = 0,
    kRepeatDecrease = 1,
    kRepeatIncrease = 2,
    kRepeatAltOn = 3,
    kRepeatAltOff = 4,
};

// The 63 records; keys and labels of the numbered records live in static strings.
const vxParameterInfo* parameterTable()
{
    return PhraseSequencerRecords::table<PolyPhraseSeq>(&vxTypes::onOff, [](vxParameterInfo* table) {
        static vxParameterTypeString gridType("Off|1/128T|1/128|1/64T|1/64|1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4T|1/4");
        static vxParameterTypeString lengthType("1/32T|1/32|1/16T|1/16|1/8T|1/8|1/4|2/4|Off");
        static vxParameterTypeString repeatModeType("Al Equal|Decrease|Increase|Alt On|Alt Off");
        static vxParameterTypeString accentModeType("Bar|2/4|1/4|1/8|2+4|OffBeat");
        const auto set = [table](auto... record) { PhraseSequencerRecords::set(table, record...); };
        set(11, "Grid", 0.67f, "Edit Grid", &gridType, 3);
        set(12, "NoteRange", 0.5f, "Note Range", &SequencerChoices::noteRange(), 2);
        PhraseSequencerRecords::fillRandomizer(table, PolyPhraseSeq::kRandDepth);
        PhraseSequencerRecords::fillPhrases(table, PolyPhraseSeq::kPhrase1, [](int) { return 0.0f; });
        set(55, "MaxNoteLength", 1.0f, "Max Note Length", &lengthType, 0);
        set(56, "NoteRepeat", 1.0f, "Note Repeat", &lengthType, 0);
        set(57, "NoteRepeatMode", 0.2f, "Note Repeat Mode", &repeatModeType, 0);
        set(58, "NoteRepeatModeDepth", 0.0f, "Note Repeat Depth", &vxTypes::percent, 0);
        set(59, "VeloOffset", 0.5f, "Velocity", &vxTypes::biPercent, 0);
        set(60, "Dynamics", 0.5f, "Dynamics", &vxTypes::biPercent, 0);
        set(61, "Accentuate", 0.0f, "Note Repeat", &vxTypes::percent, 0);
        set(62, "AccentuateMode", 0.0f, "Note Repeat", &accentModeType, 0);
    });
}

int choiceIndex(const vxParameterInfo* table, int index, float value)
{
    // The cast is unchecked, so this may be called only for parameters whose type is a choice
    // list. Callers that use the result as an array index clamp it first.
    return static_cast<const vxParameterTypeInt*>(table[index].type)->toIndex(value);
}

// Starting values for a new note. The code that builds notes here sets start, length, pitch and
// velocity itself, so what it really takes over are the lane values and the cleared flags.
PolyPhraseNote templateNote()
{
    return PolyPhraseNote{0.0f, 0.25f, 0, 1.0f, 0.5f, 1.0f, 1.0f, 0u};
}

// Pitches count from MIDI key 48, so 0 is key 48. Values from kControllerPitch up are controller
// events stored among the notes; they must not be transposed, split or scale-corrected, and
// negative values are no notes at all.
bool isRealNote(const PolyPhraseNote& n)
{
    return n.pitch >= 0 && n.pitch < PolyPhrase::kControllerPitch;
}

} // namespace

// ---------------------------------------------------------------------------
// Phrase kernels

namespace poly_phrase_edit {

PolyPhraseNote defaultNote() { return templateNote(); }

// Returns where the note at index `tracked` ends up; pass -1 to follow none. The comparison is
// strict, so notes with equal starts keep their order. Starts 0, 2, 1 with tracked 2 give one swap
// and the result 1.
int sortByStart(PolyPhrase& p, int tracked)
{
    // Insertion sort: phrases arrive nearly sorted, and nothing allocates.
    for (int i = 1; i < p.count; ++i) {
        int j = i;
        while (j > 0 && p.notes[j].start < p.notes[j - 1].start) {
            std::swap(p.notes[j], p.notes[j - 1]);
            // A swap moves two notes, so the tracked one may be on either side: moving down with
            // the note being inserted, or pushed up by it.
            if (tracked == j)
                tracked = j - 1;
            else if (tracked == j - 1)
                tracked = j;
            --j;
        }
    }
    return tracked;
}

// Returns the tracked index after the removal: one lower if it lay behind the removed note, -1 if
// it was the removed note, unchanged otherwise. Removing 2 turns a tracked 5 into 4. An index out
// of range changes nothing.
int removeNote(PolyPhrase& p, int index, int tracked)
{
    if (index < 0 || index >= p.count)
        return tracked;
    std::memmove(&p.notes[index], &p.notes[index + 1], sizeof(PolyPhraseNote) * size_t(p.count - index - 1));
    --p.count;
    if (tracked == index)
        return -1;
    return tracked > index ? tracked - 1 : tracked;
}

// Makes notes of equal pitch free of overlap and returns the new index of `kept`, or -1 if it
// went. A note that starts with or inside another is removed, unless it is `kept` or protected;
// then the other one gives way. With A over beats 0 to 2 and B at 1, B goes; if B is `kept`, A is
// shortened to length 1.
int removeOverlapping(PolyPhrase& p, int kept)
{
    constexpr std::uint32_t kProtected = PolyPhraseNote::kRecording | PolyPhraseNote::kUnresolved;
    for (int a = 0; a < p.count; ++a) {
        for (int b = 0; b < p.count; ++b) {
            if (a == b)
                continue;
            PolyPhraseNote& A = p.notes[a];
            const PolyPhraseNote& B = p.notes[b];
            if (A.pitch != B.pitch)
                continue;
            // The tolerance makes two starts that differ by rounding count as one. Without it,
            // shortening A to B's start would leave a note of almost no length.
            const bool together = std::fabs(B.start - A.start) < 0.0001f;
            const bool inside = A.start <= B.start && B.start < A.start + A.length;
            if (!together && !inside)
                continue;
            if (b != kept && !(B.flags & kProtected)) {
                // The removal moves later notes down one place. Both indices step back with it, so
                // `a` still names the same note and the loop looks next at the one that slid into
                // slot `b`.
                kept = removeNote(p, b, kept);
                if (a > b)
                    --a;
                --b;
            } else if (together) {
                // Both start together and B must stay, so A goes. Its slot now holds another note,
                // which is why the inner loop ends here and `a` steps back to visit that slot
                // again.
                kept = removeNote(p, a, kept);
                --a;
                break;
            } else {
                A.length = B.start - A.start;
            }
        }
    }
    // The unresolved marks are cleared after the whole pass, because they protect their notes
    // during it. A note inserted unsorted is thus protected for one pass and then treated like the
    // others. Recording marks stay.
    for (int i = 0; i < p.count; ++i) {
        PolyPhraseNote& n = p.notes[i];
        if (n.start + n.length > kBeatLimit)
            n.length = kBeatLimit - n.start;
        n.flags &= ~std::uint32_t(PolyPhraseNote::kUnresolved);
    }
    return kept;
}

// The range test is made per note: one that would leave 0 to 79 stays where it is while the others
// move, so a chord at the edge can change shape. 79 is MIDI key 127.
void transpose(PolyPhrase& p, int semitones)
{
    for (int i = 0; i < p.count; ++i) {
        PolyPhraseNote& n = p.notes[i];
        if (!isRealNote(n))
            continue;
        const int to = n.pitch + semitones;
        if (to >= 0 && to <= 79)
            n.pitch = to;
    }
}

// Takes the lowest real note as the root and moves the others to the nearest of root, `third`
// semitones above it, or fifth, in whatever octave is closest. `third` is 4 for major and 3 for
// minor. The root itself has distance 0 and stays.
void triadShift(PolyPhrase& p, int third)
{
    int low = 127;
    for (int i = 0; i < p.count; ++i)
        if (isRealNote(p.notes[i]))
            low = std::min(low, int(p.notes[i].pitch));
    const int targets[3] = {0, third, 7};
    for (int i = 0; i < p.count; ++i) {
        PolyPhraseNote& n = p.notes[i];
        if (!isRealNote(n))
            continue;
        const int d = ((n.pitch - low) % 12 + 12) % 12;
        int best = 0;
        int bestDistance = 99;
        for (int target : targets) {
            // The wrap to -6..6 makes the move take the shorter way round the octave. A note 11
            // semitones above the root is -11 from it, which becomes +1, so it goes up to the next
            // root instead of down.
            int s = target - d;
            if (s > 6)
                s -= 12;
            if (s < -6)
                s += 12;
            // A strict comparison, so on a tie the earlier target wins: with a major third, a note
            // 2 above the root is 2 away from both and falls to the root.
            if (std::abs(s) < bestDistance) {
                bestDistance = std::abs(s);
                best = s;
            }
        }
        // A result outside the range moves by a whole octave, which keeps the chord tone. Pitch 79
        // with a move of +1 gives 80 and ends at 68.
        int to = n.pitch + best;
        if (to < 0)
            to += 12;
        if (to > 79)
            to -= 12;
        n.pitch = to;
    }
}

} // namespace poly_phrase_edit

// ---------------------------------------------------------------------------

PolyPhraseSeq::PolyPhraseSeq(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : SequencerPart(parent, streamInfo), m_generator(std::make_unique<PolyPhraseRandomize>()),
      m_patternModel(std::make_unique<PolyPhraseSeqPatternModel>(*this)),
      m_multiModel(std::make_unique<PolyPhraseSeqMultiPatternModel>(*this))
{
    // The table is installed before the loop at the end, which reads the parameters back and
    // applies them.
    setParameterTable(parameterTable(), kPublicCount, kParameterCount);
    setScaleParameterIndex(kScale);
    m_writer.init(kExportCapacity);
    // The first phrase starts with content: a note on each of beats 0 to 7, two beats long, rising
    // in steps of 3 from pitch 0 to 21, which is MIDI 48 to 69. Neighbours overlap in time but
    // differ in pitch, so nothing has to be resolved.
    PolyPhrase& first = m_phrases[0];
    first.count = 8;
    for (int i = 0; i < 8; ++i) {
        PolyPhraseNote n = templateNote();
        n.start = float(i);
        n.length = 2.0f;
        n.pitch = 3 * i;
        n.velocity = 0.7f;
        first.notes[i] = n;
    }
    // Fields per key: MIDI key, pitch class, octave, and own scale, where 0 means the part's
    // scale. handleSequencerEvent turns fields 1 and 2 into a transposition, which with these
    // defaults is k - 12: k = 14 has class 2 and octave 2, so 2 + 24 - 24 = 2.
    for (int k = 0; k < 80; ++k) {
        m_keyMap[k][0] = 48 + k;
        m_keyMap[k][1] = (48 + k) % 12;
        m_keyMap[k][2] = k / 12 + 1;
        m_keyMap[k][3] = 0;
    }
    for (int n = 0; n < kPhrases; ++n) {
        m_play[n] = m_phrases[n];
        m_saved[n].end = 0.0f;
    }
    resetNoteCursors(-1);
    std::fill(std::begin(m_noteIndexByKey), std::end(m_noteIndexByKey), -1);
    for (int i = 0; i < kParameterCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            applyParameter(i, getParameter(i));
}

PolyPhraseSeq::~PolyPhraseSeq() = default;

// Runs the base class first, since the growth window below needs the tempo. It then applies the
// parameters again, stops, and drops requests posted earlier, so none of them fires in the first
// block. rebuildPlayed comes last because it depends on the phrase selected just above.
bool PolyPhraseSeq::prepare(vxStreamInfo* info)
{
    SequencerPart::prepare(info);
    m_lastKeyIndex.store(0, std::memory_order_relaxed);
    for (int i = 0; i < kParameterCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            setParameter(i, getParameter(i));
    // The length of 2048 samples in beats, until growRecordedNotes sets it from the real block
    // size. At 24000 samples per beat this is about 0.085.
    if (m_tempo.samplesPerBeat > 0.0)
        m_growthWindow = 2048.0 / m_tempo.samplesPerBeat;
    stopPlayback();
    // A prepared part plays as a new one would: what keys left behind
    // (held keys, the selected phrase, the transposition) starts over.
    m_heldKeys.clear();
    setPlayCommand(false);
    m_pendingTrigger.drop();
    m_pendingRelease.drop();
    m_previewNote.drop();
    m_previewRelease.drop();
    m_clearHeld.drop();
    m_resetRequest.drop();
    m_resetPending.drop();
    m_current.store(0, std::memory_order_relaxed);
    m_transposition.store(0, std::memory_order_relaxed);
    m_lastVelocity = 100;
    m_previewPitch = -1;
    m_longNotePhrase = false;
    m_transposeSent = false;
    m_noteCursor = -1;
    m_lateness = 0.0;
    rebuildPlayed();
    return true;
}

// Turns a normalised value into the field the player reads. Settings that change the derived
// phrase raise m_rebuild instead of rebuilding here, so m_played is replaced at a block start and
// not between two events that use its indices.
void PolyPhraseSeq::applyParameter(int index, float value)
{
    const vxParameterInfo* table = parameterTable();
    const bool on = value >= 0.5f;
    switch (index) {
    case kActive:
        m_active = on;
        if (!on && isPlaying())
            requestStop();
        break;
    // Switching latch off also drops the play command. With keys still down, playback goes on and
    // releaseKey ends it at the last release; with none down nothing would end it, so the stop is
    // requested here.
    case kLatch:
        setLatch(on);
        if (!on && isPlaying()) {
            setPlayCommand(false);
            if (m_heldKeys.length == 0)
                requestStop();
        }
        updatePlayMode();
        break;
    case kSpeed: {
        // Taken at the next block start, which restarts a playing phrase.
        m_pendingSpeed.store(float(SequencerChoices::speedFactor(choiceIndex(table, index, value))),
                             std::memory_order_relaxed);
        m_speedChanged.raise();
        break;
    }
    case kSync: m_syncMode = std::clamp(choiceIndex(table, index, value), 0, 3); break;
    case kGrooveDepth: m_groove.setDepth(value); break;
    case kGrooveMode: m_groove.setModeValue(value); break;
    case kHumanizeVelo: m_humanizeVelo = std::clamp(value, 0.0f, 1.0f); break;
    // The choice is stored apart from the effective scale because a key can carry a scale of its
    // own. The last transposing key is looked up again so that its scale still wins over the new
    // choice.
    case kScale:
        setScaleValue(value, true);
        m_scaleChoice.store(SequencerScale::choiceType().toIndex(value), std::memory_order_relaxed);
        applyEffectiveScale(m_lastKeyIndex.load(std::memory_order_relaxed));
        markPatternChanged();
        break;
    case kRandDepth: m_generator->setDepth(value); break;
    // The option number is the distance from kRandParamReorder, so these ids must stay consecutive
    // and in the order of PolyPhraseRandomize::Option, with kRandParamPan landing on 4.
    case kRandParamReorder:
    case kRandParamReorder + 1:
    case kRandParamReorder + 2:
    case kRandParamReorder + 3:
    case kRandParamPan:
        m_generator->setOption(index - kRandParamReorder, value > 0.5f);
        m_patternModel->forgetRandomizeBaseLater();
        break;
    case kGrid: m_defaultLength = kGridChoices[std::clamp(choiceIndex(table, index, value), 0, 12)]; break;
    // Range 1 is the one in which upper keys transpose, so the other two clear the transposition.
    // In range 2 keys above the trigger octave pass straight to the player and can no longer hold
    // a phrase; hence the stop request with that octave's upper limit.
    case kNoteRange: {
        const int range = std::clamp(choiceIndex(table, index, value), 0, 2);
        m_noteRange.store(range, std::memory_order_relaxed);
        if (range != 1)
            m_transposition.store(0, std::memory_order_relaxed);
        if (range == 2)
            requestStopWithoutKeyBelow(kBaseKey + 12, false);
        markPatternChanged();
        break;
    }
    case kMaxNoteLength:
        m_maxLength = kLengthChoices[std::clamp(choiceIndex(table, index, value), 0, 8)];
        m_rebuild.raise();
        break;
    case kNoteRepeat:
        m_repeatStep = kLengthChoices[std::clamp(choiceIndex(table, index, value), 0, 8)];
        m_rebuild.raise();
        break;
    case kNoteRepeatMode:
        m_repeatMode = std::clamp(choiceIndex(table, index, value), 0, 4);
        m_rebuild.raise();
        break;
    case kNoteRepeatModeDepth:
        m_repeatDepth = std::clamp(value, 0.0f, 1.0f);
        m_rebuild.raise();
        break;
    case kVeloOffset: m_velocityOffset = 2.0f * std::clamp(value, 0.0f, 1.0f) - 1.0f; break;
    case kDynamics: {
        const float v = std::clamp(value, 0.0f, 1.0f);
        m_dynamics = v <= 0.5f ? 2.0f * v : 2.0f * v + 1.0f;
        break;
    }
    case kAccentuate: m_accent = std::clamp(value, 0.0f, 1.0f); break;
    case kAccentuateMode: m_accentMode = std::clamp(choiceIndex(table, index, value), 0, 5); break;
    default: break; // generator options, fill modes and HumanizeTime are only stored
    }
}

// ---------------------------------------------------------------------------
// Audio thread

void PolyPhraseSeq::adoptPhrases()
{
    // Takes over what commitPhrase published. A new version of a phrase that is not selected just
    // waits in m_play; one for the selected phrase, or a changed split or length setting, also
    // rebuilds m_played. The cursor and the queued step refer to notes by index, so a playing
    // phrase has to resync afterwards.
    const int current = currentPhrase();
    bool currentChanged = false;
    for (int n = 0; n < kPhrases; ++n)
        if (m_handOver[n].take(m_play[n]) == HandOver<PolyPhrase>::Take::kTaken && n == current)
            currentChanged = true;
    const bool rebuild = m_rebuild.take();
    if (currentChanged || rebuild) {
        rebuildPlayed();
        if (isPlaying())
            resync();
    }
}

void PolyPhraseSeq::rebuildPlayed()
{
    // The choice "Off" is stored as 10000 beats, so a value under 100 means the setting is in use.
    // While recording, the plain copy is played even then: recordNote and the erase step change
    // m_play by index, and those indices would not fit the derived phrase.
    const PolyPhrase& source = m_play[currentPhrase()];
    if (!m_recording && (m_maxLength < 100.0f || m_repeatStep < 100.0f)) {
        buildDerivedPhrase(source);
        m_played = &m_derived;
    } else {
        m_played = &source;
    }
}

// Takes the requests that other threads posted, at a point where no event is being handled. The
// order matters: new phrases come first so a trigger plays the latest version, resets and the
// clearing of held keys come before the triggers, so neither undoes a start requested with them.
void PolyPhraseSeq::beginBlock()
{
    adoptPhrases();
    if (m_resetPending.take()) {
        // A pending stop was taken before this block; the speed is taken
        // without the restart that would move a stopped position.
        if (isPlaying())
            stopPlayback();
        if (m_speedChanged.take())
            setSpeedFactor(m_pendingSpeed.load(std::memory_order_relaxed));
    }
    if (m_speedChanged.take()) {
        setSpeedFactor(m_pendingSpeed.load(std::memory_order_relaxed));
        if (isPlaying())
            SequencerPart::transportChanged(4, 0.0f);
    }
    // With keys still down, the mark makes their last release end playback even when latch or the
    // play command would hold it.
    if (m_resetRequest.take()) {
        if (m_heldKeys.length > 0)
            m_resetWithKeys = true;
        stopPlayback();
    }
    if (m_clearHeld.take())
        m_heldKeys.clear();
    if (m_recordingSwitched.take()) {
        // No note stays "being recorded" across a switch.
        m_eraseHeld = false;
        PolyPhrase& p = m_play[currentPhrase()];
        for (int i = 0; i < p.count; ++i)
            p.notes[i].flags &= ~std::uint32_t(PolyPhraseNote::kRecording);
        rebuildPlayed();
    }
    // A replayed trigger starts the phrase, even while recording.
    const auto handle = [this](const unsigned char* e) { handleSequencerEvent(e, false); };
    // The press is replayed before the release, so a trigger and its release that arrive within
    // one block still act as press, then release.
    const int trigger =
        replayPhraseKey(m_pendingTrigger, kPhrases, kBaseKey, true, m_lastVelocity, m_replayingTrigger, handle);
    if (trigger >= 0)
        m_lastReplayedTrigger.store(trigger, std::memory_order_relaxed);
    replayPhraseKey(m_pendingRelease, kPhrases, kBaseKey, false, 0, m_replayingTrigger, handle);
    const std::int32_t preview = m_previewNote.take();
    if (preview >= 0) {
        // A pitch that sounds without a phrase note: the sounding list
        // cannot name it and stays empty until the next stop or start.
        m_previewPitch = preview;
        const int pitch = preview + 48;
        SequencerNoteEvent out;
        out.setKey(pitch).setVelocity(100).setSequencerFlag(1);
        T8MidiPart::handleEvent(out.bytes(), 0, true);
        m_soundingNotes.addNote(pitch);
        m_noteIndexByKey[pitch] = -1;
    }
    if (m_previewRelease.take() && m_previewPitch >= 0) {
        const int pitch = m_previewPitch + 48;
        sendNoteOff(pitch, 100);
        m_soundingNotes.removeNote(pitch);
    }
}

void PolyPhraseSeq::onStopped()
{
    // A stop ends what held playback against it; a reset with keys held
    // outlives the stop it causes and ends with the last key's release.
    m_startedByKey.store(false, std::memory_order_relaxed);
    m_soundingListBroken = false;
    m_soundingCount.store(0, std::memory_order_release);
    m_waitForWrap = false;
    std::fill(std::begin(m_noteIndexByKey), std::end(m_noteIndexByKey), -1);
}

// The base class processes the block first; what follows works on the state it left. Recorded
// notes grow before the sounding list is built and the view is published, so both show the same
// moment.
void PolyPhraseSeq::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    SequencerPart::process(context, buffers, frames, flags, offset);
    const PolyPhrase& p = *m_played;
    const double length = p.end - p.start;
    if (isPlaying() && length > 0.0) {
        const double pos = position();
        // Normally handleDueEvent wraps the position when the last note has played. While waiting
        // for the wrap, or in an empty phrase, no such event comes, so the position is wrapped
        // here. In a loop from 0 to 4, position 4.01 becomes 0.01.
        if ((m_waitForWrap && pos >= p.end) || (p.count == 0 && pos > p.end))
            m_position.shift(-length);
    }
    if (m_recording.load(std::memory_order_relaxed))
        growRecordedNotes(frames);
    rebuildSoundingList();
    publishView();
}

// Translates the sounding keys into note indices of the played phrase for soundingIndices. Notes
// still being recorded are left out. The count is stored last, with release order, so a reader
// that sees it also sees the indices written before it.
void PolyPhraseSeq::rebuildSoundingList()
{
    if (m_soundingListBroken)
        return;
    const PolyPhrase& p = *m_played;
    int count = 0;
    for (int i = 0; i < m_soundingNotes.length; ++i) {
        const int index = m_noteIndexByKey[m_soundingNotes.keys[i] & 0x7F];
        if (index < 0) {
            // A pitch without its note: the list stays empty until the next stop.
            m_soundingListBroken = true;
            count = 0;
            break;
        }
        if (index < p.count && (p.notes[index].flags & PolyPhraseNote::kRecording))
            continue;
        m_soundingList[count++].store(index, std::memory_order_relaxed);
    }
    m_soundingCount.store(count, std::memory_order_release);
}

// The acquire load pairs with the release store in rebuildSoundingList. At most `capacity` indices
// are written, and the return value says how many.
int PolyPhraseSeq::soundingIndices(std::int32_t* out, int capacity) const
{
    const int count = std::min(m_soundingCount.load(std::memory_order_acquire), capacity);
    for (int i = 0; i < count; ++i)
        out[i] = m_soundingList[i].load(std::memory_order_relaxed);
    return count;
}

// Publishes what editors may read without touching audio state. Sounding keys are folded into a
// bit mask of pitch classes: keys 60, 64 and 67 set bits 0, 4 and 7, which is 145.
void PolyPhraseSeq::publishView()
{
    const PolyPhrase& p = *m_played;
    m_view.publish(isPlaying(), position(), p.start, p.end, m_tempo.samplesPerBeat);
    std::int32_t classes = 0;
    std::int32_t first = -1;
    for (int i = 0; i < m_soundingNotes.length; ++i) {
        const int pitch = m_soundingNotes.keys[i];
        classes |= 1 << (pitch % 12);
        if (first < 0)
            first = pitch;
    }
    m_viewPitchClasses.store(classes, std::memory_order_relaxed);
    m_view.firstSounding.store(first, std::memory_order_relaxed);
}

// An inactive part hands events to the player unchanged. An active one consumes them and reports
// them handled, even those it ignores. Channel messages on MIDI channel 2 are marked, because a
// phrase change from there keeps the current position.
bool PolyPhraseSeq::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    if (!m_active)
        return T8MidiPart::handleEvent(event, bus, live);
    handleSequencerEvent(event, (event[0] & 0x0F) == 1 && event[0] >= 0x80 && event[0] < 0xF0);
    return true;
}

// Sorts keys by range: below kBaseKey they are ignored, the next octave selects phrases, and those
// above transpose or, in note range 2, sound directly. Recording takes precedence over this,
// except for a replayed trigger. A press ends by starting playback, or by resyncing it if it
// already runs.
void PolyPhraseSeq::handleSequencerEvent(const unsigned char* e, bool channel2)
{
    // The sustain pedal acts as the play command. Values above 100 hold playback; a lower one lets
    // go, and stops at once if neither latch nor a held key still wants it.
    if (statusOf(e) == 0xB0 && e[1] == 64) {
        setPlayCommand(e[2] > 100);
        if (isPlaying() && e[2] <= 100 && !latched() && m_heldKeys.length == 0)
            stopPlayback();
        return;
    }
    const KeyAction action = takeKeyEvent(e);
    if (action == KeyAction::kPassedOn)
        return;
    const bool noteOn = action == KeyAction::kPressed;
    const bool noteOff = !noteOn;
    const int key = e[1];
    if (key < kBaseKey)
        return;
    if (m_recording.load(std::memory_order_relaxed) && !m_replayingTrigger) {
        recordNote(key, e[2], noteOn);
        if (key >= kBaseKey + 12)
            T8MidiPart::handleEvent(e, 0, true);
        return;
    }
    if (key >= kBaseKey + 12 && m_noteRange.load(std::memory_order_relaxed) == 2) {
        T8MidiPart::handleEvent(e, 0, true);
        return;
    }
    applyEffectiveScale(m_lastKeyIndex.load(std::memory_order_relaxed));
    markScaleToSend();
    if (noteOff) {
        releaseKey(key);
        return;
    }
    // The selected phrase is rebuilt before computePlayStart runs, since that reads the loop from
    // m_played. A key is noted as held only when no play command is in force, as playback then
    // depends on its release.
    if (key < kBaseKey + 12) {
        const int g = key - kBaseKey;
        const bool changed = g != currentPhrase();
        m_current.store(g, std::memory_order_relaxed);
        rebuildPlayed();
        markPatternChanged();
        markMultiPatternChanged();
        if (!playCommand())
            m_heldKeys.addNote(key);
        m_lastVelocity = e[2];
        if (isPlaying() && changed)
            setPosition(computePlayStart(false, channel2));
    } else {
        const int k = key - kBaseKey - 12;
        applyEffectiveScale(k);
        if (m_noteRange.load(std::memory_order_relaxed) == 1) {
            m_lastKeyIndex.store(k, std::memory_order_relaxed);
            // Editors write the key map: any values, kept within a MIDI range of shifts.
            const long long raw = keyMapField(k, 1) + 12LL * keyMapField(k, 2) - 24;
            // A class of 2 with octave 3 gives 2 + 36 - 24 = 14. The sum is made in 64 bits, so
            // extreme map values cannot overflow before the clamp.
            const int t = int(std::clamp(raw, -127LL, 127LL));
            const int before = m_transposition.load(std::memory_order_relaxed);
            if (isPlaying() && t == before)
                return;
            if (t != before) {
                m_transposition.store(t, std::memory_order_relaxed);
                // For a phrase of long notes the change is sent to the notes as a difference, from
                // 2 to 5 as 3, and m_transposeSent tells the resync below about it. Otherwise
                // queued player events are cancelled, since their pitches were worked out with the
                // old transposition.
                if (m_longNotePhrase) {
                    sendTransposition(float(t - before));
                    m_transposeSent = true;
                } else {
                    postQueueCommand(PartEventQueue::kCancelPlayerEvents, 0);
                }
            }
        }
        if (!playCommand())
            m_heldKeys.addNote(key);
        m_lastVelocity = e[2];
    }
    if (!isPlaying()) {
        m_startedByKey.store(!m_replayingTrigger, std::memory_order_relaxed);
        startCurrent();
    } else {
        resync();
    }
    // An earlier release may have left a stop pending. Without this, a key pressed just after it
    // would start or move the phrase and then be stopped.
    cancelStop();
}

void PolyPhraseSeq::releaseKey(int key)
{
    m_heldKeys.removeNote(key);
    // Only the last release ends anything, and it ends playback through the
    // pending stop; an earlier release leaves the other keys' notes alone.
    if (m_heldKeys.length == 0 && ((!latched() && !playCommand()) || m_resetWithKeys)) {
        m_resetWithKeys = false;
        requestStop();
    }
}

// The phrase is rebuilt first because the start position depends on its loop.
void PolyPhraseSeq::startCurrent()
{
    rebuildPlayed();
    startAt(computePlayStart(true, false));
    resync();
}

void PolyPhraseSeq::startAt(double position)
{
    // A run starts with a whole sounding list, whatever a preview broke while stopped.
    m_soundingListBroken = false;
    startPlayback(position);
}

// Field 3 of the key map overrides the part's scale for that key. Zero, values outside the choices
// and key indices outside the map fall back to the part's choice, so whatever an editor writes
// there does no more than select a known scale.
void PolyPhraseSeq::applyEffectiveScale(int keyIndex)
{
    int choice = m_scaleChoice.load(std::memory_order_relaxed);
    if (keyIndex >= 0 && keyIndex < 80) {
        const int own = keyMapField(keyIndex, 3);
        if (own > 0 && own < SequencerScale::kChoices)
            choice = own;
    }
    setEffectiveScale(SequencerScale::fromChoice(choice));
}

// The limit keeps pitch + 48, the key that beginBlock sends, below kControllerPitch. Other values
// are dropped without a request.
void PolyPhraseSeq::requestPreviewNote(int pitch)
{
    if (pitch >= 0 && pitch < PolyPhrase::kControllerPitch - 48)
        m_previewNote.post(pitch);
}

void PolyPhraseSeq::requestPreviewRelease()
{
    m_previewRelease.raise();
}

void PolyPhraseSeq::requestRelease(int n)
{
    if (n >= 0 && n < kPhrases)
        m_pendingRelease.post(n);
}

// Finds where in the phrase to play so that it lines up with the host. h is the host position
// since the bar offset, scaled by speed, and d is the span to align in. `atLoopStart` means a
// fresh start; otherwise a playing position is being corrected, and `keepPosition` then leaves it
// as it is.
double PolyPhraseSeq::computePlayStart(bool atLoopStart, bool keepPosition) const
{
    if (keepPosition)
        return atLoopStart ? 0.0 : position();
    const PolyPhrase& p = *m_played;
    const vxStreamInfo* info = m_streamInfo;
    const double h = info ? (info->position - info->barOffset) * m_speedFactor : 0.0;
    const double bar = m_tempo.barBeats > 0.0 ? m_tempo.barBeats : 4.0;
    const double length = p.end - p.start;
    const double pos = position();
    double d = bar;
    double c = 0.0;
    switch (m_syncMode) {
    // A phrase longer than a bar, up to 16 beats, aligns to its own length; others align to the
    // bar. An 8-beat phrase at h = 13 starts at 5, whereas a 4-beat one starts at 1.
    case 0:
        if (length > bar && length <= 16.0)
            d = length;
        c = std::fmod(h, d) + p.start;
        break;
    // Aligns within the bar but, while playing, keeps the bar reached in the phrase. With 4-beat
    // bars, position 9.3 and h = 2.5 give 2.5 + 8 = 10.5.
    case 1:
        if (!atLoopStart)
            return std::fmod(h, d) + std::floor(pos / d) * d;
        c = std::fmod(h, d) + p.start;
        break;
    case 2: {
        if (!atLoopStart)
            return std::fmod(h, 1.0) + std::floor(pos);
        // Aligns to the beat alone. Just before a beat the start moves back by one: f = 0.99 gives
        // 0.01 before the loop start, so the first note is still ahead and is not missed.
        const double f = std::fmod(h, 1.0);
        return f + p.start - (f > 0.98 ? 1.0 : 0.0);
    }
    default: return atLoopStart ? p.start : pos;
    }
    // The same for whole spans: with d = 4 and the loop starting at 0, 3.99 lies above 3.98 and
    // becomes -0.01, so playback waits a moment for the first note instead of beginning at the
    // tail of the phrase.
    return c <= d - 0.02 ? c : c - d;
}

void PolyPhraseSeq::rederivePosition()
{
    setPosition(computePlayStart(false, false));
}

// Makes queue and cursor agree with m_played after the phrase, the position or the transposition
// changed. Queued player events go first, then a new cursor is found and its note is scheduled. An
// empty phrase or loop stops playback, except while recording, when notes may still come.
void PolyPhraseSeq::resync()
{
    const PolyPhrase& p = *m_played;
    if (p.count == 0 || !(double(p.loopLength()) > 0.0)) {
        if (!m_recording)
            stopPlayback();
        return;
    }
    postQueueCommand(PartEventQueue::kCancelPlayerEvents, 0);
    // Long-note means one or two notes with the first over 3 beats. Reading notes[0] relies on the
    // empty case having returned above.
    m_longNotePhrase = p.count < 3 && p.notes[0].length > 3.0f;
    const int first = p.firstLoopNote();
    // Without a loop note the search goes down to the first note.
    m_noteCursor = resumeIn(p, first, m_longNotePhrase && !m_transposeSent, std::max(first, 0));
    if (isPlaying())
        scheduleNextNote();
    m_transposeSent = false;
}

// The key a note is sent with: 48 added, then transposed and fitted to the scale, then kept within
// MIDI. Controller events pass through unchanged, since their pitch is a code.
int PolyPhraseSeq::outgoingPitch(const PolyPhraseNote& n) const
{
    if (!isRealNote(n))
        return n.pitch;
    return std::clamp(correctToScale(n.pitch + 48, m_transposition.load(std::memory_order_relaxed), scale()), 0, 127);
}

// Queues the step of the note at the cursor and, if it will sound, its end. The step's arrival in
// handleDueEvent queues the following one, so the phrase runs as a chain with one step ahead; a
// step that is never posted would end it.
void PolyPhraseSeq::scheduleNextNote()
{
    const PolyPhrase& p = *m_played;
    if (!nextNoteReady(p.count, m_noteCursor, m_recording, m_waitForWrap))
        return;
    const int index = m_noteCursor;
    const PolyPhraseNote& N = p.notes[index];
    const bool real = isRealNote(N);
    const std::int32_t due = dueNotBefore(real ? grooveTime(N.start) : N.start, m_lateness);
    const int pitch = outgoingPitch(N);
    const int nextIndex = index + 1 < p.count ? index + 1 : 0;
    const PolyPhraseNote& M = p.notes[nextIndex];
    const bool legato = (M.flags & PolyPhraseNote::kLegato) != 0;
    double gap = 100.0;
    // The silence between this note's end and the next start; past the last note the next one
    // begins a loop length later. In a loop from 0 to 4, a note at 3.5 of length 0.5 followed by
    // one at 0 gives 0 + 4 - 4 = 0, so they touch.
    if (legato && real)
        gap = M.start + (nextIndex <= index ? p.end - p.start : 0.0f) - (N.start + N.length);
    int velocity = 0;
    // Muted notes and those being recorded keep velocity 0 but are still posted: handleDueEvent
    // plays nothing for them, yet moves on to the next note.
    if (!(N.flags & (PolyPhraseNote::kMuted | PolyPhraseNote::kRecording))) {
        double v = N.velocity;
        // Blends the velocity with a random one by a random share of at most the Humanize amount.
        // Velocity 0.8 with a = 0.5 and b = 0.2 gives 0.1 + 0.64 = 0.74.
        if (real && m_humanizeVelo > 0.0f) {
            const double a = platform::random15() / 32767.0;
            const double b = platform::random15() * double(m_humanizeVelo) / 32767.0;
            v = a * b + v * (1.0 - b);
        }
        velocity = std::clamp(int(v * 127.0), 0, 127);
    }
    postPhraseStep(pitch, velocity, due, index);
    if (velocity > 0 && real) {
        double e = double(N.start) + N.length;
        const int first = p.firstLoopNote();
        // A note may ring past the loop end into the gap before the first loop note, but not
        // beyond it. In a loop from 0 to 4 whose first note is at 0.5, an end at 4.25 stays, while
        // one at 4.75 is cut to 4.
        const double lead = first >= 0 ? p.notes[first].start - p.start : 0.0;
        if (e > p.end && e - p.end > lead)
            e = p.end;
        // Into a legato next note at once, the note-off comes just after it starts.
        postNoteEnd(pitch, e, legato && outgoingPitch(M) != pitch && std::fabs(gap) < 1e-6);
    }
}

// Handles the event at the head of the queue. It is copied and removed first, because the code
// below posts new events and cancels others. A timed message goes to the player; a step sounds its
// note and keeps the chain going.
void PolyPhraseSeq::handleDueEvent(int offset)
{
    const PartEvent event = m_queue.head();
    m_queue.popHead();
    if (event.kind() == kEventTimedMidi) {
        if (event.readInt(12) == 0) {
            const unsigned char bytes[4] = {event.bytes[1], event.bytes[2], event.bytes[3], 0};
            T8MidiPart::handleEvent(bytes, 0, true);
            if ((bytes[0] & 0xF0) == 0x80)
                m_soundingNotes.removeNote(bytes[1]);
        }
        markPatternChanged();
        return;
    }
    if (event.kind() != kEventStep)
        return;
    const PolyPhrase& p = *m_played;
    // The step carries its note by index, so it is checked against the phrase as it is now.
    const int index = event.readInt(36);
    if (index < 0 || index >= p.count)
        return;
    // A trigger-octave key held while recording erases the notes as they come due. This needs
    // m_played to be the plain copy, as the index must fit m_play. The change is reported before
    // the removal, which overwrites that slot, and the cursor is pulled back inside the shorter
    // phrase.
    if (m_eraseHeld && m_recording.load(std::memory_order_relaxed) && m_played == &m_play[currentPhrase()]) {
        PolyPhrase& edited = m_play[currentPhrase()];
        if (!(edited.notes[index].flags & PolyPhraseNote::kRecording)) {
            sendRecorded(RecordedChange::kErase, edited.notes[index]);
            poly_phrase_edit::removeNote(edited, index, -1);
            markPatternChanged();
            if (isPlaying()) {
                m_noteCursor = std::min(m_noteCursor, edited.count - 1);
                resync();
            }
            return;
        }
    }
    const PolyPhraseNote& N = p.notes[index];
    const int velocity = event.bytes[2];
    // Controller events carry their value, 0 to 127, in the velocity field. They are sent as
    // controller 1, pitch 129 as controller 64, and pitch 130 as pitch bend, with the low byte
    // from velocity and the high byte from lane1.
    if (!isRealNote(N)) {
        const auto value = static_cast<unsigned char>(std::clamp(int(N.velocity), 0, 127));
        unsigned char message[4] = {0xB0, 1, value, 0};
        if (N.pitch == 129)
            message[1] = 64;
        if (N.pitch == 130) {
            message[0] = 0xE0;
            message[1] = value;
            message[2] = static_cast<unsigned char>(std::clamp(int(N.lane1), 0, 127));
        }
        T8MidiPart::handleEvent(message, 0, true);
    } else if (velocity > 0) {
        // Sent ahead of the note itself, so the player knows of the legato when the note arrives.
        if (N.flags & PolyPhraseNote::kLegato) {
            const unsigned char legato[4] = {0xB0, 84, 128, 0};
            T8MidiPart::handleEvent(legato, 0, true);
        }
        float v = velocity / 127.0f;
        // Dynamics scales the distance from 0.5: a factor of 0.5 turns 0.8 into 0.65, and 0 makes
        // all notes equal. The lower limit of 1/126 keeps a soft note at velocity 1, as 0 would
        // mean note-off in MIDI.
        v = std::clamp((v - 0.5f) * m_dynamics + 0.5f, 1.0f / 126.0f, 1.0f);
        v = std::clamp(v + m_velocityOffset, 1.0f / 126.0f, 1.0f);
        if (m_accent > 0.0f) {
            const float period = kAccentPeriods[m_accentMode];
            const float x = N.start;
            float r = std::fmod(x, period);
            // The distance to the nearest multiple of the period, on either side of it, so a note
            // slightly early counts as on the beat too.
            r = std::min(r, period - r);
            const bool offBeatMode = m_accentMode >= 4;
            const int grid = int(x / period + 0.5f);
            // The gain runs from 1 to 1.9. Notes within 0.01 beat of an accented position are
            // multiplied by it and the rest divided, so the contrast grows in both directions. At
            // full amount, a note at 0.5 becomes 0.95 on the accent and about 0.26 off it.
            const float gain = m_accent * 0.9f + 1.0f;
            if (r < 0.01f && (grid % 2 == 1 || !offBeatMode))
                v = std::min(v * gain, 1.0f);
            else
                v = std::max(v / gain, 1.0f / 127.0f);
        }
        SequencerNoteEvent out;
        out.setKey(event.bytes[1])
            .setVelocity(std::clamp(int(v * 127.0f + 0.01f), 1, 127))
            .setSequencerFlag(1)
            .setExpression(N.lane1, N.lane2, N.lane3)
            .setTiming(float(m_lateness));
        // The index is noted only for a note that was really played; rebuildSoundingList uses it
        // to find the phrase note behind a sounding key.
        if (playNote(offset, currentPhrase(), index, out))
            m_noteIndexByKey[event.bytes[1]] = index;
    }
    if (isPlaying()) {
        m_lastPlayedIndex.store(m_noteCursor, std::memory_order_relaxed);
        // After the last loop note the position moves back by a loop length at once, not at the
        // loop end. In a loop from 0 to 4, a last note at 3.5 leaves the position at -0.5, and the
        // note at 0 is due half a beat later. Code that reads the position must expect values
        // before the loop start.
        int next = m_noteCursor + 1;
        if (next >= p.count || p.notes[next].start >= p.end) {
            m_position.shift(-(p.end - p.start));
            next = p.firstLoopNote();
        }
        m_noteCursor = next;
        scheduleNextNote();
    }
    markPatternChanged();
}

// ---------------------------------------------------------------------------
// Recording

double PolyPhraseSeq::recordPosition() const
{
    // Between the last note and the loop end the playing position is negative, see handleDueEvent.
    // Adding the loop length turns -0.5 back into 3.5 in a 4-beat loop, so a note recorded there
    // lands where it was heard.
    const PolyPhrase& p = m_play[currentPhrase()];
    double pos = isPlaying() ? position() : computePlayStart(true, false);
    if (pos < 0.0)
        pos += p.end - p.start;
    return pos;
}

void PolyPhraseSeq::sendRecorded(int kind, const PolyPhraseNote& note)
{
    RecordedChange change{kind, currentPhrase(), note};
    m_recorded.push(change); // a full ring drops it: the played copy still has it
}

// Writes a played key into the audio thread's copy, so it is part of the loop at once, and reports
// the same change for takeRecorded. A press inserts a note one grid step long and marked as
// recording; growRecordedNotes lengthens it, and the release fixes its length and clears the mark.
void PolyPhraseSeq::recordNote(int key, int velocity, bool on)
{
    const double q = m_recordQuantum.load(std::memory_order_relaxed);
    if (key < kBaseKey + 12) {
        // A trigger-octave key held while recording erases what it passes.
        m_eraseHeld = on;
        if (on) {
            const unsigned char allNotesOff[4] = {0xB0, 123, 0, 0};
            T8MidiPart::handleEvent(allNotesOff, 0, true);
        }
        return;
    }
    const int n = currentPhrase();
    PolyPhrase& p = m_play[n];
    const bool wasPlaying = isPlaying();
    const double pos = recordPosition();
    // Rounds to the nearest grid line. With q = 0.25, position 1.13 gives floor(5.02) = 5, so
    // 1.25.
    const double snapped = std::floor((q / 2.0 + pos) / q) * q;
    int index = -1;
    if (on) {
        if (p.count >= PolyPhrase::kCapacity)
            return;
        // A press rounded past the last grid step belongs to the next pass. In a loop from 0 to 4
        // with q = 0.25, 3.75 stays and 4 becomes the loop start.
        const double start = snapped > p.end - q ? double(p.start) : snapped;
        PolyPhraseNote note = templateNote();
        note.start = float(start);
        note.length = float(q);
        note.pitch = key - 48;
        note.velocity = velocity / 127.0f;
        note.flags = PolyPhraseNote::kRecording;
        p.notes[p.count] = note;
        // The increment takes effect before the call, so the sort already counts the new note,
        // while the argument is its old last index.
        index = poly_phrase_edit::sortByStart(p, p.count++);
        poly_phrase_edit::removeOverlapping(p, index);
        sendRecorded(RecordedChange::kInsert, note);
        if (!wasPlaying) {
            setPlayCommand(true);
            startAt(start);
        }
    } else {
        // Looks for the open note of this key. None is found when the note was already closed at
        // the loop end or its press was dropped because the phrase was full; there is then nothing
        // to fix.
        for (int i = 0; i < p.count && index < 0; ++i)
            if ((p.notes[i].flags & PolyPhraseNote::kRecording) && p.notes[i].pitch == key - 48)
                index = i;
        if (index < 0) {
            markPatternChanged();
            return;
        }
        PolyPhraseNote& note = p.notes[index];
        note.flags = 0;
        // The release sets the length if it is at least one grid step and not far beyond what the
        // note has grown to. A release after the loop wrapped gives a negative length and leaves
        // the grown one in place.
        const double length = std::min(snapped, double(p.end)) - note.start;
        if (length > 0.0 && length >= q && length <= note.length + m_growthWindow) {
            note.length = float(length);
            if (!wasPlaying)
                startAt(pos);
        }
        // Reported before overlaps are removed, because that can shift the array and `note` would
        // then refer to a different one.
        sendRecorded(RecordedChange::kUpdate, note);
        poly_phrase_edit::removeOverlapping(p, -1);
    }
    rebuildPlayed();
    if (isPlaying())
        resync();
    markPatternChanged();
}

// Lengthens the notes whose keys are still down, up to the current grid line, so overlaps are
// resolved while recording and not at the release alone.
void PolyPhraseSeq::growRecordedNotes(int frames)
{
    const double q = m_recordQuantum.load(std::memory_order_relaxed);
    if (m_tempo.samplesPerBeat > 0.0) {
        // The most a note may grow in one go: two blocks, or just over one grid step if that is
        // more, since growth comes in whole steps. 512 frames at 24000 samples per beat give
        // 0.043; with q = 0.25 the window is 0.26. A larger jump means the position moved, not
        // that the key was held.
        const double g = 2.0 * frames / m_tempo.samplesPerBeat;
        m_growthWindow = g >= q ? g : q + 0.01;
    }
    PolyPhrase& p = m_play[currentPhrase()];
    const double B = std::floor((q / 2.0 + recordPosition()) / q) * q;
    bool changed = false;
    for (int i = 0; i < p.count; ++i) {
        PolyPhraseNote& note = p.notes[i];
        if (!(note.flags & PolyPhraseNote::kRecording))
            continue;
        // The position is now before the note's start, so the loop wrapped with the key down. The
        // note is closed at the loop end and loses its mark, and its later release finds nothing
        // to change.
        const bool after = note.start > B;
        const double length = (after ? double(p.end) : B) - note.start;
        if (length >= q && length - note.length <= m_growthWindow && float(length) != note.length) {
            note.length = float(length);
            if (after)
                note.flags = 0;
            sendRecorded(RecordedChange::kUpdate, note);
            changed = true;
        }
    }
    if (changed) {
        poly_phrase_edit::removeOverlapping(p, -1);
        markPatternChanged();
    }
}

// Editing side: what was recorded joins the owned phrases.
void PolyPhraseSeq::takeRecorded()
{
    // Runs on the editing side and applies the recorded changes in the order they were made.
    // Phrases that were touched are cleaned and committed, which sends them back to the audio
    // thread and brings both copies together again.
    bool touched[kPhrases] = {};
    RecordedChange change;
    while (m_recorded.pop(change)) {
        if (change.phrase < 0 || change.phrase >= kPhrases)
            continue;
        PolyPhrase& p = m_phrases[change.phrase];
        const PolyPhraseNote& note = change.note;
        // Notes are matched by pitch and start, not by index, since the two copies may be ordered
        // differently. This works because growing or closing a note changes its length and flags
        // but never its start.
        const int found = p.findNote(note.pitch, note.start);
        if (change.kind == RecordedChange::kInsert) {
            if (p.count >= PolyPhrase::kCapacity)
                continue;
            p.notes[p.count] = note;
            poly_phrase_edit::removeOverlapping(p, poly_phrase_edit::sortByStart(p, p.count++));
        } else if (found >= 0 && change.kind == RecordedChange::kUpdate) {
            p.notes[found].length = note.length;
            p.notes[found].flags = note.flags;
        } else if (found >= 0) {
            poly_phrase_edit::removeNote(p, found, -1);
        }
        m_ownedRecordingMarks = m_ownedRecordingMarks || (note.flags & PolyPhraseNote::kRecording);
        touched[change.phrase] = true;
    }
    // Switched off with a key still down, a note would stay "being
    // recorded", silent and unresolved, in every later hand-over.
    if (m_ownedRecordingMarks && !m_recording.load(std::memory_order_acquire)) {
        m_ownedRecordingMarks = false;
        for (int n = 0; n < kPhrases; ++n)
            for (int i = 0; i < m_phrases[n].count; ++i)
                if (m_phrases[n].notes[i].flags & PolyPhraseNote::kRecording) {
                    m_phrases[n].notes[i].flags &= ~std::uint32_t(PolyPhraseNote::kRecording);
                    touched[n] = true;
                }
    }
    for (int n = 0; n < kPhrases; ++n)
        if (touched[n]) {
            poly_phrase_edit::removeOverlapping(m_phrases[n], -1);
            resetNoteCursors(n);
            commitPhrase(n);
        }
}

// Builds the phrase heard when Note Repeat or Max Note Length is on, leaving the source untouched.
// Notes are cut along a grid of R beats. With R = 0.5, a note at 0.1 of length 1.5 rounds to 0 and
// 1.5 and becomes three slices: 0.1 to 0.5, 0.5 to 1 and 1 to 1.6. The outer ends keep the note's
// own times.
void PolyPhraseSeq::buildDerivedPhrase(const PolyPhrase& source)
{
    PolyPhrase& d = m_derived;
    d.count = 0;
    d.start = source.start;
    d.end = source.end;
    const double R = m_repeatStep;
    bool split = false;
    for (int i = 0; i < source.count && d.count < PolyPhrase::kCapacity; ++i) {
        const PolyPhraseNote& n = source.notes[i];
        const double a = std::floor(n.start / R + 0.5) * R;
        const double b = std::floor((n.start + n.length) / R + 0.5) * R;
        // The added 0.1 keeps a quotient such as 2.9999 from being truncated to one slice too few.
        // With repeat off, R is 10000, so no note is longer and none is cut.
        const int slices = isRealNote(n) && n.length > R ? int((b - a) / R + 0.1) : 1;
        if (slices < 2) {
            d.notes[d.count++] = n;
            continue;
        }
        split = true;
        double u = n.velocity;
        for (int k = 0; k < slices && d.count < PolyPhrase::kCapacity; ++k) {
            PolyPhraseNote s = n;
            const double from = k == 0 ? n.start : a + k * R;
            const double to = k == slices - 1 ? double(n.start) + n.length : a + (k + 1) * R;
            s.start = float(from);
            s.length = float(to - from);
            double w = u;
            switch (m_repeatMode) {
            case kRepeatDecrease:
                if (k > 0)
                    w = u - k * u / (slices - 1);
                break;
            case kRepeatIncrease:
                if (k < slices - 1)
                    w = u - (slices - 1 - k) * u / (slices - 1);
                break;
            case kRepeatAltOn: w = k % 2 == 1 ? u : 0.2 * u; break;
            case kRepeatAltOff: w = k % 2 == 0 ? u : 0.2 * u; break;
            default: break;
            }
            u = u + (w - u) * m_repeatDepth;
            s.velocity = float(u);
            d.notes[d.count++] = s;
        }
    }
    // Runs after the split, so the limit applies to the slices as well as to whole notes.
    for (int i = 0; i < d.count; ++i)
        if (isRealNote(d.notes[i]) && d.notes[i].length > m_maxLength)
            d.notes[i].length = m_maxLength;
    // Slices were appended note by note, so those of a long note may lie before later starts. The
    // cursor walks the array in order and needs it sorted.
    if (split)
        poly_phrase_edit::sortByStart(d, -1);
}

// ---------------------------------------------------------------------------
// Editing side

void PolyPhraseSeq::commitPhrase(int n)
{
    // Publishes the used part of a phrase for adoptPhrases. Editing functions must end with this,
    // or the audio thread goes on playing the former version.
    const PolyPhrase& source = m_phrases[n];
    m_handOver[n].publishWith([&](PolyPhrase& slot) { slot.copyUsed(source); });
}

void PolyPhraseSeq::resetNoteCursors(int n)
{
    for (int i = 0; i < kPhrases; ++i)
        if (n < 0 || n == i)
            m_noteCursors[i] = m_phrases[i].firstLoopNote();
}

void PolyPhraseSeq::notifyPatternChanged()
{
    m_patternModel->notifyDataChanged();
}

void PolyPhraseSeq::notifyMultiPatternChanged(int)
{
    // A key changed the current phrase.
    m_multiModel->notifyPositionChanged();
}

// The number changes at once for those who ask for it, while the sound follows in the next block
// through the posted trigger. Held keys are cleared there first, so an older key's release does
// not act on the new phrase.
void PolyPhraseSeq::selectPhrase(int n)
{
    if (n < 0 || n >= kPhrases)
        return;
    m_current.store(n, std::memory_order_relaxed);
    m_clearHeld.raise();
    m_pendingTrigger.post(n);
}

// Keeps lane values for the next MIDI import, which attaches them to notes by order, as a MIDI
// file has no place for them. A null pointer or negative count leaves no records.
void PolyPhraseSeq::setPlayableNotes(const void* records, int count)
{
    count = records ? std::clamp(count, 0, PolyPhrase::kCapacity) : 0;
    m_exportLanes.reset(new float[size_t(std::max(count, 1)) * kLaneRecordFloats]());
    if (count > 0)
        std::memcpy(m_exportLanes.get(), records, size_t(count) * kLaneRecordFloats * sizeof(float));
    m_exportLaneCount = count;
}

int PolyPhraseSeq::soundingPitch(int pitch) const
{
    return correctToScale(pitch, m_transposition.load(std::memory_order_relaxed), scale());
}

// Returns -1 when stopped, otherwise the place within the loop from 0 to 1. After the last note
// the position lies before the start, so a loop length is added: -0.5 in a loop from 0 to 4
// becomes 3.5, which is 0.875.
float PolyPhraseSeq::playPositionNormalized() const
{
    if (!m_view.playing.load(std::memory_order_relaxed))
        return -1.0f;
    float pos = m_view.position.load(std::memory_order_relaxed);
    const float start = m_view.start.load(std::memory_order_relaxed);
    const float end = m_view.end.load(std::memory_order_relaxed);
    if (pos < start)
        pos += end - start;
    if (pos > -1.0f)
        return end > start ? (pos - start) / (end - start) : 0.0f;
    return pos;
}

int PolyPhraseSeq::keyRange() const
{
    int size = 0;
    // Without a parent, or with an answer that is not four bytes long, the full range of 127
    // applies.
    const void* answer = m_dspParent ? m_dspParent->getData(kIdKeyRange, &size) : nullptr;
    std::int32_t v = 127;
    if (answer && size == 4)
        std::memcpy(&v, answer, 4);
    return v;
}

// Writes the live transposition into the notes and then clears it, so it is not applied twice. The
// order matters: the diatonic path of transposePhrase reads m_transposition itself and would find
// 0 if it were cleared first.
void PolyPhraseSeq::fixTransposition(int n)
{
    const int mode = scale().mode;
    transposePhrase(n, m_transposition.load(std::memory_order_relaxed), mode == 1 || mode == 2);
    m_transposition.store(0, std::memory_order_relaxed);
    commitPhrase(n);
}

// Adds a note and returns its index, or -1 for a bad phrase number or a full phrase. A negative
// velocity asks for the default, and a length of 0 or less takes the edit grid. With `notify`
// false nothing is committed, so a caller adding several notes has to commit afterwards.
int PolyPhraseSeq::insertNote(int n, float start, int pitch, float velocity, bool sort, float length, bool notify)
{
    if (n < 0 || n >= kPhrases)
        return -1;
    PolyPhrase& p = m_phrases[n];
    if (p.count >= PolyPhrase::kCapacity)
        return -1;
    if (velocity < 0.0f) {
        int size = 0;
        const void* answer = askUp(kIdDefaultVelocity, &size);
        std::int32_t v = 127;
        if (answer && size == 4)
            std::memcpy(&v, answer, 4);
        velocity = answer && size == 4 ? float(v) / 127.0f : 1.0f;
    }
    PolyPhraseNote note = templateNote();
    note.start = start;
    note.length = length > 0.0f ? length : m_defaultLength;
    note.pitch = pitch;
    note.velocity = velocity;
    int index = p.count;
    p.notes[p.count++] = note;
    if (sort)
        index = poly_phrase_edit::removeOverlapping(p, poly_phrase_edit::sortByStart(p, index));
    else
        p.notes[index].flags |= PolyPhraseNote::kUnresolved;
    m_lastInserted = index;
    if (notify) {
        resetNoteCursors(n);
        commitPhrase(n);
        markPatternChanged();
    }
    return index;
}

void PolyPhraseSeq::deleteNote(int n, int index)
{
    if (n < 0 || n >= kPhrases || index < 0 || index >= m_phrases[n].count)
        return;
    poly_phrase_edit::removeNote(m_phrases[n], index, -1);
    resetNoteCursors(n);
    commitPhrase(n);
    notifyPatternChanged();
}

int PolyPhraseSeq::removeOverlappingNotes(int n, int kept)
{
    if (n < 0 || n >= kPhrases)
        return -1;
    const int index = poly_phrase_edit::removeOverlapping(m_phrases[n], kept);
    commitPhrase(n);
    return index;
}

// Controller events count as invalid here, so a phrase loaded through setData comes out with notes
// alone. The index steps back after a removal because the next note slides into the same slot. `n`
// is not checked and must be a valid phrase number.
void PolyPhraseSeq::removeInvalidNotes(int n)
{
    PolyPhrase& p = m_phrases[n];
    for (int i = 0; i < p.count; ++i)
        if (p.notes[i].pitch >= PolyPhrase::kControllerPitch || p.notes[i].pitch < 0)
            poly_phrase_edit::removeNote(p, i--, -1);
    resetNoteCursors(n);
    commitPhrase(n);
}

// The plain path shifts by `semitones`. The diatonic one ignores that argument and uses the live
// transposition with the current scale, as playback does; pitches lack the 48 added there, which
// is whole octaves. Results outside 0 to 79 leave the note unchanged.
void PolyPhraseSeq::transposePhrase(int n, int semitones, bool diatonic)
{
    if (n < 0 || n >= kPhrases)
        return;
    PolyPhrase& p = m_phrases[n];
    if (!diatonic) {
        poly_phrase_edit::transpose(p, semitones);
    } else {
        const int t = m_transposition.load(std::memory_order_relaxed);
        const SequencerScale s = scale();
        for (int i = 0; i < p.count; ++i) {
            PolyPhraseNote& note = p.notes[i];
            const int to = correctToScale(note.pitch, t, s);
            if (isRealNote(note) && to >= 0 && to <= 79)
                note.pitch = to;
        }
    }
    commitPhrase(n);
    markPatternChanged();
}

void PolyPhraseSeq::shiftPhraseOctave(int n, bool down)
{
    if (n < 0 || n >= kPhrases)
        return;
    poly_phrase_edit::transpose(m_phrases[n], down ? -12 : 12);
    commitPhrase(n);
    markPatternChanged();
}

void PolyPhraseSeq::snapPhraseToTriad(int n, bool major)
{
    if (n < 0 || n >= kPhrases)
        return;
    poly_phrase_edit::triadShift(m_phrases[n], major ? 4 : 3);
    // Notes of different pitch can land on the same chord tone, so duplicates that overlap have to
    // go.
    poly_phrase_edit::removeOverlapping(m_phrases[n], -1);
    commitPhrase(n);
    markPatternChanged();
}

// Repeats the loop until it fills 16 beats. The length is turned into one that divides 16: 1, 2, 4
// and 8 beats give 16, 8, 4 and 2 copies. Returns false, with the phrase unchanged, if the copies
// might not fit.
bool PolyPhraseSeq::copyPhraseToFourBars(int n)
{
    if (n < 0 || n >= kPhrases)
        return false;
    PolyPhrase& p = m_phrases[n];
    int L = int(p.end - p.start + 0.01f);
    if (L <= 0)
        L = 1;
    else if (L == 3)
        L = 2;
    else if (L > 4)
        L = 8;
    const int copies = 16 / L;
    if (p.count * copies > PolyPhrase::kCapacity)
        return false;
    for (int i = 0; i < p.count; ++i)
        if (p.notes[i].start < p.start || p.notes[i].start >= p.end)
            poly_phrase_edit::removeNote(p, i--, -1);
    // The count is fixed before copying, as p.count grows with each copy and the inner loop would
    // otherwise copy the copies.
    const int originals = p.count;
    for (int k = 1; k < copies; ++k)
        for (int i = 0; i < originals; ++i) {
            PolyPhraseNote c = p.notes[i];
            c.start += float(k * L);
            p.notes[p.count++] = c;
        }
    p.start = 0.0f;
    p.end = 16.0f;
    poly_phrase_edit::sortByStart(p, -1);
    poly_phrase_edit::removeOverlapping(p, -1);
    resetNoteCursors(n);
    commitPhrase(n);
    markPatternChanged();
    return true;
}

// Saves the lane values of the unmuted notes inside the loop, in phrase order, for
// phraseFromMidiTrack to put back after a trip through a MIDI file. It reads fields 1, 2 and 4, so
// the two must agree on these positions.
void PolyPhraseSeq::collectPlayableNotes(int n)
{
    if (n < 0 || n >= kPhrases)
        return;
    const PolyPhrase& p = m_phrases[n];
    m_exportLanes.reset(new float[size_t(std::max(p.count, 1)) * kLaneRecordFloats]());
    m_exportLaneCount = 0;
    for (int i = 0; i < p.count; ++i) {
        const PolyPhraseNote& note = p.notes[i];
        if ((note.flags & PolyPhraseNote::kMuted) || note.start < p.start || note.start >= p.end)
            continue;
        float* r = &m_exportLanes[size_t(m_exportLaneCount++) * kLaneRecordFloats];
        r[1] = note.lane3;
        r[2] = note.lane2;
        r[3] = 1.0f;
        r[4] = note.lane1;
        r[8] = m_defaultLength;
    }
}

// ---------------------------------------------------------------------------
// MIDI files

int PolyPhraseSeq::nextExportEvent(int n, const bool* onWritten, const bool* offWritten, int& kind) const
{
    // Picks the earliest event not yet written: a note's start first and, once that is out, its
    // end. Two notes at the same time come in index order, as the comparison is strict. Returns -1
    // when all is written, and `kind` is then left as it was.
    const PolyPhrase& p = m_phrases[n];
    int best = -1;
    double bestTime = 0.0;
    for (int i = 0; i < p.count; ++i) {
        double t;
        int k;
        if (!onWritten[i]) {
            t = p.notes[i].start;
            k = 0;
        } else if (!offWritten[i]) {
            t = double(p.notes[i].start) + p.notes[i].length;
            k = 1;
        } else {
            continue;
        }
        if (best < 0 || t < bestTime) {
            best = i;
            bestTime = t;
            kind = k;
        }
    }
    return best;
}

const std::uint8_t* PolyPhraseSeq::exportPhraseAsMidiFile(int n, int& size)
{
    size = 0;
    if (n < 0 || n >= kPhrases)
        return nullptr;
    const PolyPhrase& p = m_phrases[n];
    const vxStreamInfo* info = m_streamInfo;
    // Without a usable host tempo the file is written at 120.
    const double tempo = info && std::isfinite(info->tempo) && info->tempo > 0.0 ? info->tempo : 120.0;
    m_writer.begin("Zenvolt", kCopyright);
    m_writer.writeTempo(tempo);
    m_writer.nextTrack("PhraseSequencer exported MIDI");
    bool on[PolyPhrase::kCapacity];
    bool off[PolyPhrase::kCapacity];
    for (int i = 0; i < p.count; ++i) {
        const PolyPhraseNote& note = p.notes[i];
        // Controller events have no note form in a file; muted and outside notes stay out.
        const bool skip = !isRealNote(note) || (note.flags & PolyPhraseNote::kMuted) || note.start < p.start
                          || note.start >= p.end;
        // Marking both events as already written makes nextExportEvent pass over the note.
        on[i] = off[i] = skip;
    }
    double time = 0.0;
    int kind = 0;
    for (int i; (i = nextExportEvent(n, on, off, kind)) >= 0;) {
        const PolyPhraseNote& note = p.notes[i];
        const double at = kind == 0 ? double(note.start) : double(note.start) + note.length;
        if (at > time) {
            // File times are relative to the previous event, so just the difference is written.
            // Events at the same time need no advance.
            m_writer.advance(at - time);
            time = at;
        }
        if (kind == 0) {
            m_writer.writeEvent(0x90, note.pitch + 48, int(note.velocity * 127.0f));
            on[i] = true;
        } else {
            m_writer.writeEvent(0x80, note.pitch + 48, 0);
            off[i] = true;
        }
    }
    return m_writer.finish(size);
}

// Works in two passes over the events: the first finds the last note event to derive the loop
// length, the second builds the notes. The result is unsorted and may overlap; importMidiFile
// takes care of both afterwards.
void PolyPhraseSeq::phraseFromMidiTrack(PolyPhrase& p, const SmfEvent* events, int count)
{
    double last = -1.0;
    int noteOns = 0;
    for (int i = 0; i < count; ++i) {
        const SmfEvent& e = events[i];
        const int status = e.kind & 0xF0;
        if (e.kind < 0x80 || e.kind >= 0xF0 || (status != 0x80 && status != 0x90))
            continue;
        noteOns += status == 0x90;
        if (e.time <= 16.0)
            last = std::max(last, e.time);
        else if (status == 0x90 && e.data2 == 0 && e.time <= 16.01)
            last = std::max(last, 15.999);
    }
    // Rounds up to whole bars of 4 beats, but ignores an overhang of up to half a beat: a last
    // event at 4.3 gives 4 beats, one at 4.6 gives 8. If nothing remains, the loop is 1 beat long.
    const double t = std::max(last, 0.0);
    float end = 4.0f * float(std::floor(t / 4.0) + (std::fmod(t, 4.0) > 0.5 ? 1.0 : 0.0));
    if (end <= 0.0f)
        end = 1.0f;
    if (end > 16.0f)
        end = 16.0f;
    p.start = 0.0f;
    p.end = end;
    p.count = 0;
    // The saved lanes are used only if their number equals the note-on messages in the file, which
    // keeps them off a file with other notes.
    const bool lanes = m_exportLanes && m_exportLaneCount > 0 && m_exportLaneCount == noteOns;
    int laneRecord = 0;
    int open[128];
    std::fill(std::begin(open), std::end(open), -1);
    for (int i = 0; i < count; ++i) {
        const SmfEvent& e = events[i];
        if (e.kind < 0x80 || e.kind >= 0xF0)
            continue;
        const int status = e.kind & 0xF0;
        const int key = e.data1 & 0x7F;
        if (status == 0x90 && e.data2 > 0) {
            if (!(e.time < end) || p.count >= PolyPhrase::kCapacity)
                continue;
            // Counted before low keys are dropped, so a skipped note still uses up its record and
            // the following ones stay matched.
            const int record = laneRecord++;
            if (key < 48)
                continue;
            PolyPhraseNote note = templateNote();
            note.start = float(e.time);
            note.pitch = key - 48;
            note.velocity = e.data2 / 127.0f;
            note.length = m_defaultLength;
            if (lanes && record < m_exportLaneCount) {
                const float* r = &m_exportLanes[size_t(record) * kLaneRecordFloats];
                note.lane1 = r[4];
                note.lane2 = r[2];
                note.lane3 = r[1];
            }
            // Remembers by index which note waits for this key's end. The indices hold because
            // nothing is sorted or removed within this loop. A note whose end never comes keeps
            // the default length.
            open[key] = p.count;
            p.notes[p.count++] = note;
        } else if (status == 0x80 || status == 0x90) {
            double f = e.time;
            // An end that rounding put just past the loop is pulled back inside; otherwise the
            // note would count as never ended.
            if (f >= end && f <= end + 0.01 && e.data2 == 0)
                f = end - 0.001;
            if (f <= end && open[key] >= 0) {
                PolyPhraseNote& note = p.notes[open[key]];
                note.length = float(f - note.start);
                open[key] = -1;
            }
        }
    }
    // The lanes serve one import; a later file must bring its own.
    m_exportLanes.reset();
    m_exportLaneCount = 0;
}

bool PolyPhraseSeq::holdsChannelEvents(const SmfEvent* events, int count)
{
    for (int i = 0; events && i < count; ++i)
        if (events[i].kind >= 0x80 && events[i].kind < 0xF0)
            return true;
    return false;
}

// Loads a file into phrase n, or with a negative n into all of them. The checks run before a
// phrase is touched, so a file that is refused changes nothing.
bool PolyPhraseSeq::importMidiFile(int n, const void* bytes, int length)
{
    if (n >= kPhrases || !bytes || length <= 0)
        return false;
    SmfReader reader;
    if (!reader.load(bytes, length))
        return false;
    reader.mergeTracks();
    // A file without channel events leaves every phrase as it was.
    if (!holdsChannelEvents(reader.events(0), reader.eventCount(0)))
        return false;
    const int target = n < 0 ? 0 : n;
    PolyPhrase& p = m_phrases[target];
    phraseFromMidiTrack(p, reader.events(0), reader.eventCount(0));
    poly_phrase_edit::sortByStart(p, -1);
    poly_phrase_edit::removeOverlapping(p, -1);
    m_saved[target] = p;
    if (n < 0)
        for (int i = 1; i < kPhrases; ++i) {
            m_phrases[i] = p;
            m_saved[i] = p;
        }
    resetNoteCursors(-1);
    for (int i = 0; i < kPhrases; ++i)
        if (n < 0 || i == target)
            commitPhrase(i);
    // Imports arrive as data items; the editors hear of it from idle.
    markPatternChanged();
    return true;
}

// ---------------------------------------------------------------------------
// Data

bool PolyPhraseSeq::setData(int id, const void* data, int length)
{
    // The blob holds the note count, then the loop end before the loop start, then 32 bytes per
    // note copied as they are, so the note layout is part of the saved format. A blob that fails
    // the checks becomes an empty phrase with a 4-beat loop. The count is checked before it is
    // multiplied, so the size sum cannot overflow.
    if (id >= kPhrase1 && id < kPhrase1 + kPhrases) {
        const int n = id - kPhrase1;
        PolyPhrase& p = m_phrases[n];
        std::int32_t count = -1;
        if (data && length >= PolyPhrase::kHeaderBytes)
            std::memcpy(&count, data, 4);
        float loop[2] = {0.0f, 0.0f};
        if (count >= 0)
            std::memcpy(loop, static_cast<const char*>(data) + 4, 8);
        // An empty phrase is its header alone and keeps its loop: the blob
        // it is saved as must read back the same (phrases 2 to 12 start empty
        // with an 8-beat loop).
        const bool sane = count >= 0 && count <= PolyPhrase::kCapacity && length >= PolyPhrase::kHeaderBytes + 32 * count
                          && std::isfinite(loop[0]) && std::isfinite(loop[1]);
        if (sane) {
            p.count = count;
            p.end = loop[0];
            p.start = loop[1];
            std::memcpy(p.notes, static_cast<const char*>(data) + PolyPhrase::kHeaderBytes, size_t(32) * size_t(count));
        } else {
            p.count = 0;
            p.start = 0.0f;
            p.end = 4.0f;
        }
        for (int i = 0; i < p.count; ++i)
            if (!std::isfinite(p.notes[i].start) || !std::isfinite(p.notes[i].length))
                p.notes[i].pitch = PolyPhrase::kControllerPitch + 100; // removed below
        removeInvalidNotes(n);
        m_saved[n] = p;
        m_patternModel->phraseReplaced(n);
        markPatternChanged();
        return true;
    }
    if (id >= kPhraseName1 && id < kPhraseName1 + kPhrases) {
        if (!data || length < 0 || length > kNameBytes)
            return false;
        // The name must be terminated within the given bytes and fit the limit, or it is refused
        // and the old one stays. Clearing the whole field first leaves no rest of a longer name
        // behind the new one.
        const char* text = static_cast<const char*>(data);
        const void* terminator = std::memchr(text, 0, size_t(length));
        const size_t size = terminator ? size_t(static_cast<const char*>(terminator) - text) : size_t(length) + 1;
        if (!terminator || size > size_t(kMaxNameLength))
            return false;
        char* name = m_names[id - kPhraseName1];
        std::memset(name, 0, kNameBytes);
        std::memcpy(name, text, size);
        m_nameTextChanged.store(true, std::memory_order_release);
        return true;
    }
    if (id == 65 || id == kIdReco) {
        if (!data || length < 1)
            return false;
        const bool on = *static_cast<const std::uint8_t*>(data) != 0;
        if (on) {
            // The record grid: 1/64 beat, or with auto-quantise the edit
            // grid halved until it is at most 0.4 beats.
            int size = 0;
            const void* answer = askUp(nox::fourcc("auqu"), &size);
            float q = 1.0f / 64.0f;
            if (answer && size >= 1 && *static_cast<const std::uint8_t*>(answer) != 0) {
                q = m_defaultLength;
                // An edit grid of 1 goes to 0.5 and then 0.25, while 0.3333 is small enough and
                // stays.
                while (q > 0.4f)
                    q *= 0.5f;
            }
            m_recordQuantum.store(q, std::memory_order_relaxed);
        }
        m_recording = on;
        m_recordingSwitched.raise();
        m_transport.set(TransportRecord::kRecording, on ? 1 : 0);
        markTransportChanged();
        if (!on && isPlaying() && !latched() && !playCommand())
            requestStop();
        return true;
    }
    // Held keys are dropped and the play command takes over, so playback does not depend on a
    // key's release. The start itself happens in the audio thread through the posted trigger.
    if (id == 66 || id == kIdPlay) {
        m_clearHeld.raise();
        setPlayCommand(true);
        m_transport.set(TransportRecord::kPlayMode, latched() ? 2 : 1);
        m_pendingTrigger.post(currentPhrase());
        return true;
    }
    if (id == 67 || id == kIdStop) {
        setPlayCommand(false);
        // The exchange reports a switch only if recording was really on, so a plain stop does not
        // go through the clean-up in beginBlock.
        if (m_recording.exchange(false))
            m_recordingSwitched.raise();
        m_transport.set(TransportRecord::kRecording, 0);
        requestStop();
        return true;
    }
    if (id == kIdReset) {
        m_resetRequest.raise();
        return true;
    }
    if (id == kIdImport)
        return importMidiFile(currentPhrase(), data, length);
    if (id == kIdKeyRange) {
        std::int32_t v = 127;
        if (data && length >= 4)
            std::memcpy(&v, data, 4);
        m_keyrValue = v;
        return true;
    }
    if (id == kIdPattern) {
        std::int32_t n = -1;
        if (!data || length != 4)
            return true;
        std::memcpy(&n, data, 4);
        if (n >= 0 && n < kPhrases) {
            m_clearHeld.raise();
            m_pendingTrigger.post(n);
        }
        return true;
    }
    // Drops a trigger or preview still waiting, as it would start sound again after the reset. The
    // stop itself is left to beginBlock.
    if (id == kIdPendingReset) {
        if (data && length >= 1 && *static_cast<const std::uint8_t*>(data) != 0) {
            m_pendingTrigger.drop();
            m_previewNote.drop();
            m_resetPending.raise();
            endPlayCommand();
        }
        return true;
    }
    return SequencerPart::setData(id, data, length);
}

const void* PolyPhraseSeq::getData(int id, int* length)
{
    // Answers built in shared scratch reach each asking thread as a copy.
    const auto building = m_answers.lock();
    int size = 0;
    const void* answer = nullptr;
    if (id == kDataPatternModel) {
        answer = static_cast<AbstractPatternDataModel*>(m_patternModel.get());
        size = static_cast<int>(sizeof(PolyPhraseSeqPatternModel));
    } else if (id == kDataMultiPatternModel) {
        answer = static_cast<AbstractMultiPatternModel*>(m_multiModel.get());
        size = static_cast<int>(sizeof(PolyPhraseSeqMultiPatternModel));
    } else if (id >= kPhrase1 && id < kPhrase1 + kPhrases) {
        m_blobOut.copyUsed(m_phrases[id - kPhrase1]);
        answer = &m_blobOut;
        size = m_blobOut.blobBytes();
    } else if (id >= kPhraseName1 && id < kPhraseName1 + kPhrases) {
        answer = m_names[id - kPhraseName1];
        size = kNameBytes;
    } else if (id == 68) {
        return SequencerPart::getData(kIdTransport, length);
    } else if (id == 69 || id == 75) {
        m_answerFloat = m_view.read().loopPosition(id == 75);
        answer = &m_answerFloat;
        size = 4;
    } else if (id == 78) {
        const std::int32_t first = m_view.firstSounding.load(std::memory_order_relaxed);
        m_answerInts[0] = first < 0 ? -1 : m_lastPlayedIndex.load(std::memory_order_relaxed);
        m_answerInts[1] = first;
        answer = m_answerInts;
        size = 8;
    } else if (id == 82 || id == 83) {
        // The buffer is cleared first, so the number needs no terminator of its own. A phrase
        // without a name is shown by number counted from 1: index 0 reads "Pattern 1", index 9
        // "Pattern 10".
        char* text = id == 82 ? m_nameText : m_keyText;
        std::memset(text, 0, 16);
        if (id == 82) {
            const int n = currentPhrase();
            if (m_names[n][0])
                std::snprintf(text, 16, "%s", m_names[n]);
            else
            {
                const int number = std::clamp(n, 0, kPhrases - 1) + 1;
                std::memcpy(text, "Pattern ", 8);
                text[8] = number >= 10 ? char('0' + number / 10) : char('0' + number);
                text[9] = number >= 10 ? char('0' + number % 10) : '\0';
            }
        } else {
            // The name of the key that 60 sounds as. The second modulo brings negative sums back
            // into range: a transposition of -127 gives -67, then -7, then 5, which is F.
            const int pc = ((60 + m_transposition.load(std::memory_order_relaxed)) % 12 + 12) % 12;
            std::snprintf(text, 16, "%s", kPitchNames[pc]);
        }
        answer = text;
        size = 16;
    } else if (id == 84) {
        answer = m_keyMap;
        size = int(sizeof m_keyMap);
    } else if (id == 85) {
        m_answerInts[0] = m_lastKeyIndex.load(std::memory_order_relaxed);
        answer = m_answerInts;
        size = 4;
    } else if (id == 86) {
        std::int32_t total = 0;
        for (const PolyPhrase& p : m_phrases)
            total += p.blobBytes();
        m_answerInts[0] = total;
        answer = m_answerInts;
        size = 4;
    } else if (id == kIdStripShape) {
        const std::int32_t shape[5] = {4, 0, 1, 52, 5};
        std::memcpy(m_answerInts, shape, sizeof shape);
        answer = m_answerInts;
        size = 20;
    } else if (id == kIdStrip) {
        static constexpr int kCells[12][2] = {{0, 3},   {5, 6},   {8, 11},  {13, 14}, {16, 19}, {24, 27},
                                              {29, 30}, {32, 35}, {37, 38}, {40, 43}, {45, 46}, {48, 51}};
        // Turns the pitch-class bits from publishView into 52 cells, four bytes each, hence the
        // 208. Classes cover different cell ranges, and cells between the ranges stay 0.
        const std::int32_t classes = m_viewPitchClasses.load(std::memory_order_relaxed);
        std::fill(std::begin(m_answerInts), std::end(m_answerInts), 0);
        for (int pc = 0; pc < 12; ++pc)
            if (classes & (1 << pc))
                for (int c = kCells[pc][0]; c <= kCells[pc][1]; ++c)
                    m_answerInts[c] = 1;
        answer = m_answerInts;
        size = 208;
    } else if (id == kIdPattern) {
        m_answerInts[0] = currentPhrase();
        answer = m_answerInts;
        size = 4;
    } else if (!m_view.answer(id, m_answerFloat, m_answerInts[0], answer, size)) {
        return SequencerPart::getData(id, length);
    }
    if (length)
        *length = answer ? size : 0;
    // The models and the key map are the objects themselves (editors write
    // the key map through its answer).
    if (id == kDataPatternModel || id == kDataMultiPatternModel || id == 84)
        return answer;
    return m_answers.keep(answer, size);
}

void PolyPhraseSeq::idle()
{
    // Recorded changes are merged first, so what observers read during this call already contains
    // them. The ids sent below, 82 for the phrase name and 83 for the key, are those getData
    // answers with the new text.
    takeRecorded();
    T8ObserverChain* chain = getObserverChain();
    const int current = currentPhrase();
    if (current != m_namedPhrase || m_nameTextChanged.exchange(false, std::memory_order_acq_rel)) {
        m_namedPhrase = current;
        if (chain)
            chain->notify(this, kObserverData, 82, 0.0f, nullptr, 0);
    }
    const int t = m_transposition.load(std::memory_order_relaxed);
    if (t != m_namedTransposition) {
        m_namedTransposition = t;
        if (chain)
            chain->notify(this, kObserverData, 83, 0.0f, nullptr, 0);
    }
    SequencerPart::idle();
}

} // namespace Nox::T8
