/*
 * Plays, records and edits monophonic piano roll phrases. The editing side owns m_phrases and
 * hands whole copies to the audio thread, which plays from m_play; notes recorded on the audio
 * thread travel back through a ring that takeRecorded empties. Playback keeps one step in the
 * queue: scheduleNextNote posts the note at m_cursor, and handleDueEvent plays it, moves the
 * cursor and schedules the next. Requests from outside are raised or posted as flags and carried
 * out in beginBlock. After a change to the played notes or the position, resyncPlayPosition must
 * run before the cursor is used again.
 */
#include "engine/sequencers/MonoPianoRoll.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/sequencers/SmfReader.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Nox::T8 {

namespace {

using namespace phrase_sequencer_ids;
constexpr std::int32_t kIdUntrigger = nox::fourcc("untr");
constexpr std::int32_t kIdNoteChanged = nox::fourcc("crev");
constexpr std::int32_t kIdViewNotice = nox::fourcc("vwpt");
constexpr std::int32_t kIdHistoryHandle = nox::fourcc("PRuh");

constexpr int kObserverData = 5;
constexpr float kBeatLimit = 16.0f;
constexpr int kLateGuardKey = 1000; // guard key offset of a note played more than half a beat late
constexpr int kKeyOffset = 48;     // stored pitch 0 is key 48
constexpr int kGlideController = 84;
constexpr int kMarkedByte = 0x80;

const char* const kCopyright = "Piano roll phrase exported by Zoka";

// The 64 records; keys and labels of the numbered records live in static strings.
const vxParameterInfo* parameterTable()
{
    return PhraseSequencerRecords::table<MonoPianoRoll>(&vxTypes::onOffAboveHalf, [](vxParameterInfo* table) {
        // The types are static because the table keeps their addresses.
        static vxParameterTypeInt phraseIndexType("%d", nullptr, 0, 11);
        static vxParameterTypeInt keyShiftType("%d", nullptr, 0, 64);
        static vxParameterTypeString barType("Bar 1+2|Bar 3+4");
        static vxParameterTypeString pageType("Velocity|Filter|Decay|Pan|Glide");
        static vxParameterTypeString toolType("Draw Tool|Smart Tool|Mute Tool|Delete Tool");
        const auto set = [table](auto... record) { PhraseSequencerRecords::set(table, record...); };
        set(11, "Grid", 0.67f, "Edit Grid", &SequencerChoices::grid(), 3);
        set(12, "KeyFollow", 1.0f, "KeyFollow", &vxTypes::onOff, 3);
        set(13, "PosFollow", 1.0f, "Position Follow", &vxTypes::onOff, 3);
        set(14, "ViewPhrase", 0.0f, "Edit Phrase Select", &phraseIndexType, 3);
        set(15, "ViewKey", 1.0f, "Keyboard Shift", &keyShiftType, 3);
        set(16, "ViewBar", 0.0f, "Edit Bar", &barType, 3);
        set(17, "ViewPage", 0.0f, "View Page", &pageType, 3);
        set(18, "NoteRange", 0.0f, "Note Range", &SequencerChoices::noteRange(), 2);
        set(19, "EditTool", 0.34f, "Edit Tool", &toolType, 3);
        PhraseSequencerRecords::fillRandomizer(table, MonoPianoRoll::kRandDepth);
        set(26, "RandParamGlide", 0.0f, "D.I.C.E Glide", &vxTypes::onOff, 3);
        PhraseSequencerRecords::fillPhrases(table, MonoPianoRoll::kPhrase1, [](int number) {
            const bool whileHeld = number == 2 || number == 4 || number == 7 || number == 9 || number == 11;
            return whileHeld ? 0.5f : 0.0f;
        });
        set(63, "RESET_NONSAVEABLE_PARAMS", 0.0f, "", nullptr, 0);
    });
}

int choiceIndex(int index, float value)
{
    // The cast is unchecked, so the index must belong to a record whose type is an integer type or
    // derived from one. The last record has no type at all.
    return static_cast<const vxParameterTypeInt*>(parameterTable()[index].type)->toIndex(value);
}

bool playableKey(int key)
{
    return key >= 0 && key <= 127;
}

// Whole quantisation steps of `g` nearest to x, as the import counts them.
double nearestMultiple(double x, double g)
{
    // Halves round up: 0.3 with a step of 0.125 is 2.4 steps, which gives 2 steps or 0.25.
    return std::floor(x / g + 0.5) * g;
}

} // namespace

// ---------------------------------------------------------------------------
// Phrase kernels

void deletePianoRollNote(PianoRollPhrase& p, int index)
{
    if (index < 0 || index >= p.count)
        return;
    // Closes the gap, so notes above the index move down by one and a caller holding such an index
    // must correct it. For the last note the size is 0 and nothing moves.
    std::memmove(&p.notes[index], &p.notes[index + 1], sizeof(PianoRollNote) * size_t(p.count - index - 1));
    p.count = std::max(p.count - 1, 0);
}

int sortPianoRollNotes(PianoRollPhrase& p, int tracked)
{
    for (int i = 0; i < p.count; ++i)
        for (int j = i + 1; j < p.count; ++j)
            if (p.notes[j].start < p.notes[i].start) {
                // Notes are swapped whole, and the tracked index moves with its note, so the
                // caller can find a note again after the sort.
                std::swap(p.notes[i], p.notes[j]);
                if (tracked == i)
                    tracked = j;
                else if (tracked == j)
                    tracked = i;
            }
    return tracked;
}

int removePianoRollOverlaps(PianoRollPhrase& p, int index, float grid, int* alsoTracked)
{
    if (index < 0 || index >= p.count)
        return index;
    // Deletes one note and repairs the indexes that pointed past it. Stepping i back makes the
    // loop visit the note that moved into the freed slot. The deleted index is passed by value, so
    // changing i does not disturb the tests.
    auto follow = [&](int deleted, int& i) {
        deletePianoRollNote(p, deleted);
        if (index > deleted)
            --index;
        if (alsoTracked && *alsoTracked > deleted)
            --*alsoTracked;
        if (i >= deleted)
            --i;
    };
    for (int i = 0; i < p.count; ++i) {
        if (i == index)
            continue;
        const double a = p.notes[index].start;
        const double b = p.notes[index].length;
        PianoRollNote& B = p.notes[i];
        const double d = B.start;
        const double c = B.length;
        // The other note starts inside the kept one and is removed: a kept note at 1.0 with length
        // 0.5 removes one at 1.25. The 0.001 lets notes that merely touch survive rounding errors.
        if (a <= d && a + b > d + 0.001) {
            follow(i, i);
        } else if ((a + 0.001 <= d + c && a + b >= d + c) || (a + b > d && a + 0.001 < d + c)) {
            // The other note starts earlier and runs into the kept one. It is cut at the kept
            // note's start if at least one grid step remains. With grid 0.25 and the kept note at
            // 1.0, a note from 0 is cut to length 1.0, while one from 0.9 is deleted.
            if (a - d >= grid)
                B.length = float(a - d);
            else
                follow(i, i);
        }
    }
    return index;
}

int insertPianoRollNote(PianoRollPhrase& p, const PianoRollNote& note, float grid)
{
    // A full phrase refuses the note, even if the overlap pass would have made room.
    if (p.count >= PianoRollPhrase::kCapacity || p.count < 0)
        return -1;
    p.notes[p.count] = note;
    // The old count is the new note's slot and becomes the tracked index. The count is already
    // raised when the sort runs, so the sort includes the new note.
    const int index = sortPianoRollNotes(p, p.count++);
    return removePianoRollOverlaps(p, index, grid);
}

// ---------------------------------------------------------------------------

class MonoPianoRoll::UndoOwner : public MonoPianoRollUndoOwner
{
public:
    explicit UndoOwner(MonoPianoRoll& part) : m_part(part) {}
    // Looks up the edited phrase at the call, so undo follows a change of the view.
    EditUndoHistory& currentPhraseHistory() override { return *m_part.m_histories[m_part.editPhrase()]; }
    void restoreCurrentPhrase(const void* state) override
    {
        // The state must hold a whole PianoRollPhrase. setPhrase checks its count, then hands the
        // phrase to the audio thread as it does for other edits.
        PianoRollPhrase restored;
        std::memcpy(&restored, state, sizeof restored);
        m_part.setPhrase(m_part.editPhrase(), restored);
    }
    void resetNoteCursors() override { m_part.resetNoteCursors(m_part.editPhrase()); }
    bool isPlaying() const override { return m_part.isPlaying(); }
    // The restored phrase is handed over whole; taking it at the next block
    // resynchronises what plays.
    void resyncPlayPosition() override {}
    void publishPatternView() override { m_part.publishPatternView(); }
    void clearRandomizeBase() override { m_part.m_diceActive = false; }

private:
    MonoPianoRoll& m_part;
};

// Members are initialised in the order of their declaration, so m_undoOwner must be declared
// before m_undoModel, which is built on it.
MonoPianoRoll::MonoPianoRoll(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : SequencerPart(parent, streamInfo), m_undoOwner(std::make_unique<UndoOwner>(*this)),
      m_undoModel(std::make_unique<MonoPianoRollPatternModel>(*m_undoOwner))
{
    setParameterTable(parameterTable(), kPublicCount, kParameterCount);
    setScaleParameterIndex(kScale);
    m_writer.init(kExportCapacity);
    for (int n = 0; n < kPhrases; ++n) {
        m_saved[n].end = 0.0f;
        // The audio thread needs a valid phrase before the first hand-over arrives, so its copy
        // starts equal to the owned one.
        m_play[n] = m_phrases[n];
        m_histories[n] = std::make_unique<EditUndoHistory>(int(sizeof(PianoRollPhrase)));
    }
    m_blobOut.end = 0.0f;
    m_clipboard.end = 0.0f;
    m_viewData = std::make_unique<PianoRollViewData>();
    m_dice.init(kRandomHistory, int(sizeof(PianoRollPhrase)));
    computeTemplateStatistics();
    resetNoteCursors(-1);
    std::fill(std::begin(m_playCursors), std::end(m_playCursors), -1);
    std::fill(std::begin(m_noteIndexOfKey), std::end(m_noteIndexOfKey), -1);
    m_trigger.setSequencerFlag(1).setExpression(0.5f, 1.0f, 1.0f);
    // Brings the decoded members in line with the parameter defaults. The two dummy records are
    // left out here, as in prepare and beginBlock.
    for (int i = 0; i < kParameterCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            applyParameter(i, getParameter(i));
}

// Defined here, where UndoOwner is a complete type.
MonoPianoRoll::~MonoPianoRoll() = default;

PianoRollNote MonoPianoRoll::templateNote() const
{
    return PianoRollNote{0.0f, 0.25f, 0, 1.0f, 0u, 0.0f, 1.0f, 1.0f, 0u};
}

bool MonoPianoRoll::prepare(vxStreamInfo* info)
{
    SequencerPart::prepare(info);
    for (int i = 0; i < kParameterCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            setParameter(i, getParameter(i));
    // Comes after the parameters, since applying them may still ask for a stop or set flags that
    // depend on playing.
    stopPlayback();
    return true;
}

void MonoPianoRoll::applyParameter(int index, float value)
{
    switch (index) {
    case kActive: m_active = choiceIndex(index, value) != 0; break;
    case kLatch: {
        const bool on = choiceIndex(index, value) != 0;
        setLatch(on);
        // Switching latch off must not leave a phrase running that no key holds. With keys down it
        // keeps playing, and the last release ends it.
        if (!on && isPlaying()) {
            if (m_heldKeys.length == 0)
                requestStop();
            setPlayCommand(false);
        }
        updatePlayMode();
        break;
    }
    case kSpeed: {
        const double factor = SequencerChoices::speedFactor(choiceIndex(index, value));
        // While playing, the factor is only noted and beginBlock applies it through
        // applyPendingState, so the speed does not change in the middle of a block. When stopped,
        // it takes effect at once.
        m_pendingSpeed = factor;
        if (isPlaying() && factor != m_speedFactor)
            m_speedChanged.raise();
        else if (!isPlaying())
            setSpeedFactor(factor);
        break;
    }
    case kSync: m_syncMode = std::clamp(choiceIndex(index, value), 0, 3); break;
    case kGrooveDepth: m_groove.setDepth(value); break;
    case kGrooveMode: m_groove.setModeValue(value); break;
    case kHumanizeVelo: m_humanizeVelocity = std::clamp(value, 0.0f, 1.0f); break;
    case kScale:
        setScaleValue(value, true);
        refreshView();
        break;
    case kGrid: m_grid.store(float(SequencerChoices::gridBeats(choiceIndex(index, value))), std::memory_order_relaxed); break;
    case kKeyFollow: m_keyFollow = choiceIndex(index, value) != 0; break;
    case kPosFollow: m_posFollow = choiceIndex(index, value) != 0; break;
    case kViewPhrase: {
        const int n = std::clamp(choiceIndex(index, value), 0, kPhrases - 1);
        m_editPhrase.store(n, std::memory_order_relaxed);
        // While stopped, the phrase to play follows the view; during playback the two may differ.
        if (!isPlaying())
            m_playPhrase.store(n, std::memory_order_relaxed);
        refreshView();
        break;
    }
    case kViewBar:
    case kViewPage: refreshView(); break;
    case kNoteRange: {
        const int range = std::clamp(choiceIndex(index, value), 0, 2);
        // The transposition belongs to range 1, where keys set it. Leaving that range must clear
        // it, or the phrase would stay shifted with no key to change it back.
        m_noteRange.store(range, std::memory_order_relaxed);
        if (range != 1)
            m_transposition.store(0, std::memory_order_relaxed);
        if (range == 2)
            requestStopWithoutKeyBelow(kBaseKey + 12, true);
        refreshView();
        break;
    }
    default: break; // the randomizer's switches, the fill modes and HumanizeTime are only stored
    }
}

// ---------------------------------------------------------------------------
// Audio thread

void MonoPianoRoll::adoptPhrases()
{
    // Takes the phrases handed over since the last call. Old indexes mean nothing in a new copy,
    // so the loop cursor is found again for each phrase taken, and playback and recording are
    // repaired if the current one changed.
    const int current = playPhrase();
    bool currentChanged = false;
    for (int n = 0; n < kPhrases; ++n)
        if (m_handOver[n].take(m_play[n]) == HandOver<PianoRollPhrase>::Take::kTaken) {
            m_playCursors[n] = m_play[n].firstLoopNote();
            currentChanged = currentChanged || n == current;
        }
    if (!currentChanged)
        return;
    if (m_recordingNote >= 0) {
        // The note being recorded, in the copy just taken.
        const PianoRollPhrase& p = m_play[current];
        // The note being recorded is found by its mark and pitch. If the new copy lacks it, the
        // index stays -1 and recording goes on without an open note.
        m_recordingNote = -1;
        for (int i = 0; i < p.count && m_recordingNote < 0; ++i)
            if ((p.notes[i].flags & PianoRollNote::kRecording) && p.notes[i].pitch == m_recordKey - kKeyOffset)
                m_recordingNote = i;
    }
    if (isPlaying())
        resyncPlayPosition();
}

void MonoPianoRoll::beginBlock()
{
    // A reset comes first, so that older triggers, auditions and speed changes are dropped before
    // the end of this method could carry them out.
    if (m_pendingReset.take())
        applyPendingState(true);
    if (m_reprepare.take()) {
        // The rest of a phrase reset: what a prepare would do, on this thread.
        stopPlayback();
        for (int i = 0; i < kParameterCount; ++i)
            if (i != kDummy1 && i != kDummy2)
                applyParameter(i, getParameter(i));
        m_playPhrase.store(editPhrase(), std::memory_order_relaxed);
    }
    // Runs before the pending triggers below, so a trigger starts the newest version of its
    // phrase.
    adoptPhrases();
    if (m_recordSwitched.take()) {
        m_recordFlags = 0;
        m_recordingNote = -1;
        clearRecordedMarks(m_play[playPhrase()]);
    }
    if (m_resetRequest.take()) {
        // The stop does not release the keys. The mark makes the last release ask for a stop even
        // when latched, and handleNote clears it then.
        if (m_heldKeys.length > 0)
            m_holdRelease = true;
        stopPlayback();
    }
    // Old keys must go before a posted trigger adds its own, since the play request raises both.
    if (m_clearHeld.take())
        m_heldKeys.clear();
    applyPendingState(false);
}

void MonoPianoRoll::applyPendingState(bool reset)
{
    if (reset) {
        if (isPlaying())
            stopPlayback();
        m_pendingTrigger.drop();
        m_auditionKey.drop();
        m_speedChanged.drop();
        endPlayCommand();
        return;
    }
    if (m_speedChanged.take()) {
        // The factor is set before the base class is told, so that it works with the new speed.
        setSpeedFactor(m_pendingSpeed);
        if (isPlaying())
            SequencerPart::transportChanged(4, 0.0f);
    }
    const auto handle = [this](const unsigned char* e) { handleNote(e); };
    // A posted phrase number is replayed as a key counted from kBaseKey, so a trigger from outside
    // takes the same path as a played key. handleNote checks m_replaying and does not record such
    // a key.
    const int trigger = replayPhraseKey(m_pendingTrigger, kPhrases, kBaseKey, true, m_lastVelocity, m_replaying, handle);
    if (trigger >= 0)
        m_lastTriggered.store(trigger, std::memory_order_relaxed);
    replayPhraseKey(m_pendingRelease, kPhrases, kBaseKey, false, 0, m_replaying, handle);
    const std::int32_t audition = m_auditionKey.take();
    // An audition pitch is stored like a note's pitch: 0 means key 48. It goes directly to the
    // base class and leaves the phrase's position and held keys alone.
    if (audition >= 0 && playableKey(audition + kKeyOffset)) {
        SequencerNoteEvent note = m_trigger;
        note.setKey(audition + kKeyOffset).setVelocity(100).setTiming(0.0f);
        T8MidiPart::handleEvent(note.bytes(), 0, true);
        m_lastAuditionKey = audition;
    }
    if (m_auditionOff.take() && m_lastAuditionKey >= 0 && playableKey(m_lastAuditionKey + kKeyOffset)) {
        const unsigned char off[4] = {0x80, static_cast<unsigned char>(m_lastAuditionKey + kKeyOffset), 100, 0};
        T8MidiPart::handleEvent(off, 0, true);
    }
}

void MonoPianoRoll::transportChanged(int flags, float delta)
{
    if (flags & 2)
        setPlayCommand(false);
    SequencerPart::transportChanged(flags, delta);
}

void MonoPianoRoll::onStopped()
{
    m_waitForWrap = false;
    // No note is pending after a stop; resyncPlayPosition finds a new cursor at the next start.
    m_cursor = -1;
    std::fill(std::begin(m_noteIndexOfKey), std::end(m_noteIndexOfKey), -1);
}

void MonoPianoRoll::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    SequencerPart::process(context, buffers, frames, flags, offset);
    const PianoRollPhrase& p = played();
    const double length = p.loopLength();
    if (isPlaying() && length > 0.0) {
        // handleDueEvent normally wraps the loop, when it plays the last note. These two cases
        // have no such step: a schedule that waits for the wrap, and an empty phrase being
        // recorded. With a loop from 0 to 8, position 8.02 becomes 0.02.
        const double pos = position();
        if ((m_waitForWrap && pos >= p.end) || (p.count == 0 && pos > p.end))
            m_position.shift(-length);
        if (m_recordArmed.load(std::memory_order_relaxed) || m_posFollow) {
            double f = position();
            // The position is below zero between the last note and the loop's end, so one loop
            // length is added to show the real place.
            if (f < 0.0)
                f += length;
            f = std::fmod(f, double(kBeatLimit));
            const float bar = getParameter(kViewBar);
            // The view shows eight beats at a time. It flips after 8.25 and returns before 7.75,
            // so a position hovering around 8 does not make it flicker.
            if (f > 8.25 && bar < 1.0f)
                setParameterFromOutside(kViewBar, 1.0f);
            else if (f < 7.75 && bar > 0.0f)
                setParameterFromOutside(kViewBar, 0.0f);
        }
        if (m_recordingNote >= 0)
            growRecordedNote();
    }
    // Published whether playing or not, so that a stop also reaches the view.
    publishView();
}

void MonoPianoRoll::publishView()
{
    const PianoRollPhrase& p = played();
    m_view.publish(isPlaying(), position(), p.start, p.end, m_tempo.samplesPerBeat);
    m_view.firstSounding.store(m_soundingNotes.length > 0 ? m_soundingNotes.keys[0] : -1, std::memory_order_relaxed);
}

bool MonoPianoRoll::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    // When switched off, events go through untouched. When on, handleNote decides what is sent and
    // the event counts as handled in either case.
    if (!m_active)
        return T8MidiPart::handleEvent(event, bus, live);
    // A key may come before the block that would take a phrase handed over.
    adoptPhrases();
    handleNote(event);
    return true;
}

void MonoPianoRoll::handleNote(const unsigned char* e)
{
    // The base class sorts the event first; what it has passed on needs nothing more here.
    const KeyAction action = takeKeyEvent(e);
    if (action == KeyAction::kPassedOn)
        return;
    const bool noteOff = action == KeyAction::kReleased;
    const int key = e[1] & 0x7F;
    // Keys below the phrase keys are dropped. The twelve keys from kBaseKey select phrases, and
    // those above them transpose or play.
    if (key < kBaseKey)
        return;
    const bool recording = m_recordArmed.load(std::memory_order_relaxed) && !m_replaying;
    if (noteOff) {
        if (recording) {
            // The release closes the recorded note. A phrase key stays silent; a higher key was
            // sent through for listening, so its release must be sent too.
            recordNote(key, 0);
            if (key < kBaseKey + 12)
                return;
            if (m_lastThruKey == key)
                m_lastThruKey = -1;
            T8MidiPart::handleEvent(e, 0, true);
            return;
        }
        if (key >= kBaseKey + 12 && m_noteRange.load(std::memory_order_relaxed) == 2) {
            T8MidiPart::handleEvent(e, 0, true);
            return;
        }
        // Also correct for a key that was not added, such as one pressed while a play command was
        // active.
        m_heldKeys.removeNote(key);
        // Only the last release ends anything, and it ends playback through
        // the pending stop; the stop it causes clears the hold-release mark.
        if (m_heldKeys.length == 0 && ((!latched() && !playCommand()) || m_holdRelease)) {
            m_holdRelease = false;
            requestStop();
        }
        return;
    }
    if (recording) {
        recordNote(key, e[2]);
        if (key < kBaseKey + 12)
            return;
        // The phrase is monophonic, so the key heard before is ended when the next one is
        // recorded.
        if (m_lastThruKey >= 0)
            sendNoteOff(m_lastThruKey, 0);
        m_lastThruKey = key;
        T8MidiPart::handleEvent(e, 0, true);
        return;
    }
    if (key >= kBaseKey + 12 && m_noteRange.load(std::memory_order_relaxed) == 2) {
        T8MidiPart::handleEvent(e, 0, true);
        return;
    }
    const int oldPhrase = playPhrase();
    if (key < kBaseKey + 12) {
        // The key's distance from kBaseKey is the phrase: kBaseKey + 3 plays phrase 3.
        m_playPhrase.store(key - kBaseKey, std::memory_order_relaxed);
    } else {
        if (m_noteRange.load(std::memory_order_relaxed) == 1) {
            // Two octaves above kBaseKey is no shift: kBaseKey + 24 gives 0, kBaseKey + 12 gives
            // -12 and kBaseKey + 31 gives +7.
            const int t = key - kBaseKey - 24;
            const int before = m_transposition.load(std::memory_order_relaxed);
            if (t == before && isPlaying())
                return;
            if (t != before) {
                m_transposition.store(t, std::memory_order_relaxed);
                if (isPlaying()) {
                    if (m_shortPhrase) {
                        // The sounding long note is moved instead of played again.
                        sendTransposition(float(t - before));
                        // Keeps the resync below from searching back to the long note, which would
                        // start it a second time after it was moved.
                        m_skipBackSearch = true;
                    } else {
                        // Steps already queued carry the old transposition. They are cancelled and
                        // made again by the resync, but note-offs stay so that sounding notes
                        // still end.
                        postQueueCommand(PartEventQueue::kCancelAllButNoteOffs, 0);
                    }
                }
            }
        }
        refreshView();
    }
    const int current = playPhrase();
    if (m_keyFollow && current != editPhrase()) {
        // The view parameter is normalised over the phrase numbers: phrase 3 of 12 is 3 / 11.
        setParameterFromOutside(kViewPhrase, float(current) / float(kPhrases - 1));
        m_noticePattern.store(true, std::memory_order_release);
    }
    // Under a play command the keys do not keep the phrase running, so they are not remembered and
    // their release ends nothing.
    if (!playCommand())
        m_heldKeys.addNote(key);
    m_lastVelocity = e[2];
    if (isPlaying()) {
        // Compared with the phrase from before this key, so pressing the same phrase key again
        // does not move the position.
        if (current != oldPhrase)
            setPosition(syncPosition(false, e[0] == 0x91));
    } else {
        startPlayback(syncPosition(true, false));
    }
    // The fill bookkeeping: what a fill would return to; nothing plays it.
    if (key < kBaseKey + 12) {
        const int mode = choiceIndex(kFillMode1 + current, getParameter(kFillMode1 + current));
        if (mode == 2)
            m_fillKey = key;
        else
            m_fillReturn = current;
    }
    // Must follow the choice of phrase, transposition and position, as it rebuilds the schedule
    // from them. It may stop playback when the phrase is empty, hence the test before the pending
    // stop is cancelled.
    resyncPlayPosition();
    if (isPlaying())
        cancelStop();
}

double MonoPianoRoll::syncPosition(bool fresh, bool keep) const
{
    // Finds where the phrase should stand against the host's time. fresh is set when playback
    // starts, and keep asks for the present position, or 0 at a start, without aligning.
    const double pos = position();
    if (keep)
        return fresh ? 0.0 : pos;
    const PianoRollPhrase& p = played();
    const vxStreamInfo* info = m_streamInfo;
    // Host time in phrase beats, counted from the bar offset. Without stream info it is 0, so the
    // aligned modes start from the loop's beginning.
    const double h = info ? (info->position - info->barOffset) * m_speedFactor : 0.0;
    const double bar = m_tempo.barBeats > 0.0 ? m_tempo.barBeats : 4.0;
    const double L = p.loopLength();
    const double s = p.start;
    switch (m_syncMode) {
    case 0: {
        // Aligns to the whole loop if it is at least a bar and at most 16 beats long, otherwise to
        // the bar. With a bar of 4, a loop from 0 to 8 and host beat 13, the result is 5.
        const double d = bar <= L && L <= kBeatLimit ? L : bar;
        const double c = std::fmod(h, d) + s;
        // A key struck just before the boundary is meant for the next pass. 7.99 in a loop of 8
        // becomes -0.01, so the first note is still to come.
        return c > d - 0.02 ? c - d : c;
    }
    case 1: {
        const double d = bar;
        // During playback the phrase keeps its own bar and takes its place within the bar from the
        // host: position 5.3 and host beat 9.1 with a bar of 4 give 4 + 1.1 = 5.1.
        if (!fresh)
            return std::fmod(h, d) + d * std::trunc(pos / d);
        const double c = std::fmod(h, d) + s;
        return c > d - 0.02 ? c - d : c;
    }
    case 2: {
        // The same for single beats: the whole beat of the phrase stays and the fraction comes
        // from the host. Position 5.3 and host beat 9.1 give 5.1.
        if (!fresh)
            return std::fmod(h, 1.0) + std::trunc(pos);
        const double c = std::fmod(h, 1.0) + s;
        return c > 0.98 ? c - 1.0 : c;
    }
    // Free running: starts at the loop start and otherwise stays where it is.
    default: return fresh ? s : pos;
    }
}

void MonoPianoRoll::rederivePosition()
{
    setPosition(syncPosition(false, false));
}

void MonoPianoRoll::resyncPlayPosition()
{
    const PianoRollPhrase& p = played();
    // Nothing can be scheduled without notes or loop length; the negated test also catches NaN.
    // When recording is armed the phrase must keep running, or the first note could not be
    // recorded into it.
    if (p.count == 0 || !(double(p.loopLength()) > 0.0)) {
        if (!m_recordArmed.load(std::memory_order_relaxed))
            stopPlayback();
        return;
    }
    postQueueCommand(PartEventQueue::kCancelAllButNoteOffs, 0);
    // Such a phrase is mostly one long note, so playback may join it in the middle instead of
    // staying silent until the next note. Reading notes[0] relies on the empty case having
    // returned above.
    m_shortPhrase = p.count < 3 && p.notes[0].length > 3.0f;
    const int first = m_playCursors[playPhrase()];
    // Without a loop note no note is searched back to.
    m_cursor = resumeIn(p, first, m_shortPhrase && !m_skipBackSearch, first >= 0 ? first : p.count);
    if (isPlaying())
        scheduleNextNote();
    // The mark serves one resync; left set, later starts would not find the long note either.
    m_skipBackSearch = false;
}

int MonoPianoRoll::correctToScale(int pitch) const
{
    return Nox::T8::correctToScale(pitch, m_transposition.load(std::memory_order_relaxed), scale(), true);
}

void MonoPianoRoll::scheduleNextNote()
{
    const PianoRollPhrase& p = played();
    // With no note ready, nothing is posted, and a later resync or the wrap in process must set
    // things going again.
    if (!nextNoteReady(p.count, m_cursor, m_recordArmed.load(std::memory_order_relaxed), m_waitForWrap))
        return;
    const int index = m_cursor;
    m_lastScheduled = index;
    const PianoRollNote& N = p.notes[index];
    // Groove may move the note in time, and the lateness bounds how early the step may fall.
    const std::int32_t due = dueNotBefore(grooveTime(N.start), m_lateness);
    const int played = correctToScale(N.pitch);
    const int key = played + kKeyOffset;
    const bool last = index + 1 >= p.count;
    // The note after the last one is the first of the next pass, so a glide can also run across
    // the loop's end.
    const PianoRollNote& M = p.notes[last ? 0 : index + 1];
    const bool glideNext = (M.flags & PianoRollNote::kGlide) != 0;
    const int next = correctToScale(M.pitch);
    double gap = 100.0;
    // For the last note the loop length is added: start 7, length 1, next start 0 and a loop of 8
    // give 0 - 8 + 8 = 0, a gapless glide. Without a glide the gap stays 100 and cannot pass for
    // 0.
    if (glideNext)
        gap = double(M.start) - (double(N.start) + N.length) + (last ? p.loopLength() : 0.0);
    int velocity = 0;
    // A key outside the MIDI range is never sent: it keeps its place in the
    // schedule as a silent entry.
    if (!(N.flags & PianoRollNote::kMuted) && playableKey(key)) {
        const double v = N.velocity;
        if (m_humanizeVelocity > 0.0f) {
            const double r1 = platform::random15();
            const double r2 = platform::random15();
            // The depth of the change is itself random, from 0 to the set amount. The velocity is
            // then blended with a second random number: v 0.8, h 0.5 and a random 0.2 give 0.4 +
            // 0.1 = 0.5, sent as 63.
            const double h = r2 * m_humanizeVelocity / 32767.0;
            velocity = int(((1.0 - h) * v + h * r1 / 32767.0) * 127.0);
        } else {
            velocity = int(v * 127.0);
        }
        velocity = std::clamp(velocity, 0, 127);
    }
    // Posted for silent notes as well, because handleDueEvent moves the cursor when the step falls
    // due; leaving one out would halt the phrase there.
    postPhraseStep(playableKey(key) ? key : 0, velocity, due, index);
    if (velocity == 0)
        return;
    double e = double(N.start) + N.length;
    const int first = m_playCursors[playPhrase()];
    // A note may ring on into the next pass until that pass's first note. In a loop from 0 to 8, a
    // note ending at 8.5 is cut to 8 if the first note is at 0.25, but kept if it is at 1.
    if (e > p.end && first >= 0 && double(p.notes[first].start) - p.start < e - p.end)
        e = p.end; // cut where it would reach the next pass's first note
    // Into a gliding next note at once, the note-off comes just after it starts.
    postNoteEnd(key, e, glideNext && next != played && gap == 0.0);
}

void MonoPianoRoll::handleDueEvent(int offset)
{
    // Copied before the pop, because the head is no longer valid after it.
    const PartEvent event = m_queue.head();
    m_queue.popHead();
    if (event.kind() == kEventTimedMidi) {
        const int key = event.bytes[2];
        // A queued message for the key now being recorded is dropped, so it cannot cut off the
        // note the player holds.
        if (event.readInt(12) == 0 && !(m_recordFlags != 0 && key == m_recordKey)) {
            const unsigned char bytes[4] = {event.bytes[1], event.bytes[2], event.bytes[3], 0};
            T8MidiPart::handleEvent(bytes, 0, true);
            if ((bytes[0] & 0xF0) == 0x80) {
                m_soundingNotes.removeNote(bytes[1]);
                m_noticeChanged.store(true, std::memory_order_release);
            }
        }
        return;
    }
    if (event.kind() != kEventStep)
        return;
    const int n = playPhrase();
    PianoRollPhrase& p = m_play[n];
    const int index = event.readInt(36);
    // The index was fixed when the step was posted. The phrase may have become shorter since, so
    // it is checked before use.
    if (index < 0 || index >= p.count)
        return;
    const PianoRollNote& N = p.notes[index];
    if (m_recordArmed.load(std::memory_order_relaxed) && m_recordFlags != 0) {
        if (!(N.flags & PianoRollNote::kRecording)) {
            // A key held while recording: the pass overwrites what it meets.
            sendRecorded(RecordedChange::kErase, N);
            // The erased note has been sent to the editing side just before, while N still refers
            // to it; after this call N would name its neighbour.
            deletePianoRollNote(p, index);
            if (m_recordingNote > index)
                --m_recordingNote;
            m_playCursors[n] = p.firstLoopNote();
            refreshView();
            // The deletion moved the indexes, so the schedule is rebuilt and the normal advance
            // below is skipped.
            resyncPlayPosition();
            return;
        }
    } else {
        const int velocity = event.bytes[2];
        const int key = event.bytes[1];
        if (velocity > 0) {
            if (N.flags & PianoRollNote::kGlide) {
                // Sent before the note, so that the receiver knows of the glide when the note
                // starts.
                const unsigned char glide[4] = {0xB0, kGlideController, kMarkedByte, 0};
                T8MidiPart::handleEvent(glide, 0, true);
            }
            m_trigger.setKey(key)
                .setVelocity(velocity)
                .setExpression((N.pan + 1.0f) * 0.5f, N.filter, N.decay)
                .setTiming(float(m_lateness));
            // A note played more than half a beat late is guarded apart from
            // its on-time self.
            const int guardKey = index + (m_lateness < -0.5 ? kLateGuardKey : 0);
            if (playNote(offset, n, index, m_trigger, GuardForm::kPhrase, guardKey))
                m_noteIndexOfKey[key] = index;
        }
    }
    m_noticeChanged.store(true, std::memory_order_release);
    if (isPlaying()) {
        m_viewCurrentNote.store(m_cursor, std::memory_order_relaxed);
        int next = m_cursor + 1;
        // Notes at or after the loop's end do not play, so the pass ends with the last note before
        // it.
        if (next >= p.count || p.end <= p.notes[next].start) {
            // The position is moved back as soon as the last note plays, so the next note can be
            // scheduled ahead. In a loop of 8 with the last note at 7.5 it becomes -0.5 and
            // reaches 0 at the loop's start.
            m_position.shift(-p.loopLength());
            next = m_playCursors[n];
            // A new pass begins: notes recorded in the previous one lose their mark, so a key held
            // from now on overwrites them too.
            if (m_recordArmed.load(std::memory_order_relaxed))
                clearRecordedMarks(p);
        }
        m_cursor = next;
        scheduleNextNote();
    }
}

// ---------------------------------------------------------------------------
// Recording (audio thread, on the played copy)

double MonoPianoRoll::recordPosition() const
{
    const PianoRollPhrase& p = played();
    // While stopped, the position is the one that a start at this moment would get, so the first
    // recorded note lands where playback begins.
    double pos = isPlaying() ? position() : syncPosition(true, false);
    if (pos < 0.0)
        pos += p.loopLength();
    return pos;
}

void MonoPianoRoll::sendRecorded(int kind, const PianoRollNote& note)
{
    // The change names the phrase and carries the note itself, since note indexes may differ
    // between the two copies.
    RecordedChange change{kind, playPhrase(), note};
    m_recorded.push(change); // a full ring drops it: the played copy still has it
}

void MonoPianoRoll::clearRecordedMarks(PianoRollPhrase& p)
{
    for (int i = 0; i < p.count; ++i)
        p.notes[i].flags &= ~std::uint32_t(PianoRollNote::kRecording);
}

void MonoPianoRoll::recordNote(int key, int velocity)
{
    const double g = grid();
    const int n = playPhrase();
    PianoRollPhrase& p = m_play[n];
    if (velocity > 0) {
        if (key < kBaseKey + 12) {
            // m_recordFlags holds two bits: 1 while a recorded note is held and 2 while a phrase
            // key is. Either one makes handleDueEvent erase the notes it meets, so holding a
            // phrase key clears notes without adding any.
            m_recordFlags |= 2u;
            return;
        }
        // Another recorded note is still held, so the new one is marked to glide from it.
        const bool legato = m_recordingNote >= 0 && m_recordKey != key;
        const double pos = recordPosition();
        PianoRollNote note = templateNote();
        // The start is rounded down to the grid: position 1.3 with a grid of 0.25 gives 1.25. The
        // length begins at one step and grows while the key is held.
        note.start = float(g * std::floor(pos / g));
        note.length = float(g);
        note.pitch = key - kKeyOffset;
        note.velocity = velocity / 127.0f;
        note.flags = PianoRollNote::kRecording | (legato ? PianoRollNote::kGlide : 0u);
        // Overlapping notes in the played copy are cut or removed here; takeRecorded repeats the
        // same insertion on the owned phrase.
        const int index = insertPianoRollNote(p, note, float(g));
        if (index < 0)
            return;
        m_recordingNote = index;
        m_recordKey = key;
        sendRecorded(RecordedChange::kInsert, note);
        if (!isPlaying()) {
            // The play command keeps the phrase running after this first key is released.
            setPlayCommand(true);
            startPlayback(note.start);
        }
        m_recordFlags |= 1u;
    } else {
        if (key < kBaseKey + 12) {
            m_recordFlags &= ~2u;
            return;
        }
        // The release of a key replaced by a later one, or whose note is gone, changes no note.
        if (m_recordingNote < 0 || key != m_recordKey || m_recordingNote >= p.count) {
            refreshView();
            return;
        }
        const double pos = recordPosition();
        PianoRollNote& note = p.notes[m_recordingNote];
        // The end is rounded to the nearest grid line, with one step as the minimum. Start 1.25,
        // position 1.93 and grid 0.25 give an end of 2.0 and a length of 0.75.
        note.length = float(std::max(g * std::floor((g * 0.5 + pos) / g) - note.start, g));
        note.flags &= ~std::uint32_t(PianoRollNote::kRecording);
        // Sent before the overlaps are removed: the removal may shift the array, and the reference
        // would then name another note.
        sendRecorded(RecordedChange::kUpdate, note);
        removePianoRollOverlaps(p, m_recordingNote, float(g));
        m_recordingNote = -1;
        if (!isPlaying())
            startPlayback(pos);
        m_recordFlags &= ~1u;
    }
    // Insertions and removals shift the indexes, so the cursors are found again before playback is
    // resynchronised.
    m_playCursors[n] = p.firstLoopNote();
    refreshView();
    resyncPlayPosition();
}

void MonoPianoRoll::growRecordedNote()
{
    PianoRollPhrase& p = m_play[playPhrase()];
    if (m_recordingNote >= p.count)
        return;
    const double g = grid();
    double f = position();
    if (f < 0.0)
        f += p.loopLength();
    f = std::fmod(f, double(kBeatLimit));
    PianoRollNote& note = p.notes[m_recordingNote];
    // Uses the same rounding as the release in recordNote, so the length seen while holding is the
    // one that is kept. An update is sent just when the length reaches a new step, which spares
    // the ring.
    const float length = float(std::max(g * std::floor((g * 0.5 + f) / g) - note.start, g));
    if (length != note.length) {
        note.length = length;
        sendRecorded(RecordedChange::kUpdate, note);
        refreshView();
    }
}

// Editing side: what was recorded joins the owned phrases.
void MonoPianoRoll::takeRecorded()
{
    bool touched[kPhrases] = {};
    RecordedChange change;
    const float g = grid();
    while (m_recorded.pop(change)) {
        if (change.phrase < 0 || change.phrase >= kPhrases)
            continue;
        PianoRollPhrase& p = m_phrases[change.phrase];
        const PianoRollNote& note = change.note;
        // The note is looked up by pitch and start, as its index on the audio thread may not hold
        // here.
        const int found = p.findNote(note.pitch, note.start);
        if (change.kind == RecordedChange::kInsert) {
            if (insertPianoRollNote(p, note, g) < 0)
                continue;
        } else if (found >= 0 && change.kind == RecordedChange::kUpdate) {
            p.notes[found].length = note.length;
            p.notes[found].flags = note.flags;
            // The longer note may now reach others, so the overlap rule is applied to the owned
            // phrase as well.
            removePianoRollOverlaps(p, found, g);
        } else if (found >= 0) {
            deletePianoRollNote(p, found);
        }
        // Phrases are marked and handed over once after the ring is empty, not after each change.
        touched[change.phrase] = true;
    }
    for (int n = 0; n < kPhrases; ++n)
        if (touched[n]) {
            resetNoteCursors(n);
            commitPhrase(n);
            refreshView();
        }
}

// ---------------------------------------------------------------------------
// Editing side

void MonoPianoRoll::commitPhrase(int n)
{
    const PianoRollPhrase& source = m_phrases[n];
    // Fills the slot with the used part of the phrase; the audio thread takes it in adoptPhrases.
    m_handOver[n].publishWith([&](PianoRollPhrase& slot) { slot.copyUsed(source); });
}

void MonoPianoRoll::setPhrase(int n, const PianoRollPhrase& p)
{
    // The count is checked because the phrase may come from an undo state; a bad one leaves the
    // present phrase as it is.
    if (n < 0 || n >= kPhrases || p.count < 0 || p.count > PianoRollPhrase::kCapacity)
        return;
    m_phrases[n] = p;
    resetNoteCursors(n);
    commitPhrase(n);
    refreshView();
}

void MonoPianoRoll::resetNoteCursors(int n)
{
    for (int i = 0; i < kPhrases; ++i)
        if (n < 0 || n == i)
            m_noteCursors[i] = m_phrases[i].firstLoopNote();
}

int MonoPianoRoll::insertNote(int n, float start, int pitch, float velocity)
{
    if (n < 0 || n >= kPhrases)
        return -1;
    PianoRollNote note = templateNote();
    note.start = start;
    note.length = grid();
    note.pitch = pitch;
    note.velocity = velocity;
    PianoRollPhrase& p = m_phrases[n];
    const int index = insertPianoRollNote(p, note, grid());
    // Stored even when the insertion failed, so -1 then tells getData that there is no last
    // inserted note.
    m_lastInsertedNote = index;
    if (index >= 0) {
        resetNoteCursors(n);
        commitPhrase(n);
    }
    return index;
}

void MonoPianoRoll::deleteNote(int n, int index)
{
    if (n < 0 || n >= kPhrases || index < 0 || index >= m_phrases[n].count)
        return;
    deletePianoRollNote(m_phrases[n], index);
    resetNoteCursors(n);
    commitPhrase(n);
}

int MonoPianoRoll::removeOverlaps(int n, int index)
{
    if (n < 0 || n >= kPhrases || index < 0)
        return index;
    // Removing notes shifts indexes, so the last inserted note is tracked along with the one being
    // kept.
    int tracked = m_lastInsertedNote;
    const int result = removePianoRollOverlaps(m_phrases[n], index, grid(), &tracked);
    m_lastInsertedNote = tracked;
    commitPhrase(n);
    return result;
}

void MonoPianoRoll::beginEditUndo(int n)
{
    // The starting state is stored once for each phrase, before its first edit; loading a phrase
    // clears the mark so that it is stored again.
    if (n < 0 || n >= kPhrases || m_historyBegun[n])
        return;
    m_historyBegun[n] = true;
    m_histories[n]->push(&m_phrases[n], EditUndoHistory::kUntimedEdit, 0, true);
}

void MonoPianoRoll::pushEditUndo(int n)
{
    if (n < 0 || n >= kPhrases)
        return;
    // A normal edit ends a randomize run. The entry is tagged with the action counter and holds
    // the phrase as it is after the edit made so far.
    m_diceActive = false;
    m_histories[n]->push(&m_phrases[n], m_actionCounter, 0, false);
}

// ---------------------------------------------------------------------------
// MIDI files

const std::uint8_t* MonoPianoRoll::exportPlayingPhrase(int& size)
{
    size = 0;
    const PianoRollPhrase& p = m_phrases[playPhrase()];
    if (p.count <= 0)
        return nullptr;
    const vxStreamInfo* info = m_streamInfo;
    // A missing, infinite or non-positive host tempo falls back to 120.
    const double tempo = info && std::isfinite(info->tempo) && info->tempo > 0.0 ? info->tempo : 120.0;
    m_writer.begin("Zenvolt", kCopyright);
    m_writer.writeTempo(tempo);
    if (m_writer.position() < m_writer.limit())
        m_writer.nextTrack("PhraseSequencer exported MIDI");
    double lastEnd = 0.0;
    for (int i = 0; i < p.count; ++i) {
        const PianoRollNote& note = p.notes[i];
        const int key = note.pitch + kKeyOffset;
        if ((note.flags & PianoRollNote::kMuted) || note.start < p.start || note.start >= p.end || !playableKey(key))
            continue;
        // Event times are relative, so just the silence since the last end is written: a note from
        // 0 to 1 followed by one at 2 gives an advance of 1.
        if (note.start > lastEnd)
            m_writer.advance(note.start - lastEnd);
        m_writer.writeEvent(0x90, key, std::clamp(int(note.velocity * 127.0f), 0, 127));
        m_writer.advance(note.length);
        m_writer.writeEvent(0x80, key, 0);
        lastEnd = std::max(lastEnd, double(note.start)) + note.length;
    }
    return m_writer.finish(size);
}

void MonoPianoRoll::collectPlayableNotes()
{
    const PianoRollPhrase& p = m_phrases[editPhrase()];
    m_lanes.clear();
    for (int i = 0; i < p.count; ++i) {
        const PianoRollNote& note = p.notes[i];
        // Muted notes and those outside the loop are skipped. The records stay in note order,
        // because an import pairs them with notes by position alone.
        if ((note.flags & PianoRollNote::kMuted) || note.start < p.start || note.start >= p.end)
            continue;
        LaneRecord r{};
        r.decay = note.decay;
        r.filter = note.filter;
        r.one = 1.0f;
        r.pan = note.pan;
        r.grid = grid();
        r.glide = (note.flags & PianoRollNote::kGlide) ? 1.0f : 0.0f;
        m_lanes.push_back(r);
    }
}

void MonoPianoRoll::phraseFromMidiEvents(PianoRollPhrase& p, const SmfEvent* events, int count)
{
    // The first pass over the events measures them: the number of note-ons, their first and last
    // time, and whether they fit a straight or a triplet grid. The second pass builds the phrase.
    int noteOns = 0;
    double first = 0.0;
    double last = 0.0;
    int score = 0;
    for (int i = 0; i < count; ++i) {
        const SmfEvent& e = events[i];
        if ((e.kind & 0xF0) != 0x90 || e.kind >= 0xF0 || !std::isfinite(e.time))
            continue;
        const double f = e.time;
        if (noteOns == 0)
            first = f;
        first = std::min(first, f);
        last = noteOns == 0 ? f : std::max(last, f);
        ++noteOns;
        // A start near a half beat fits both grids and so says nothing about which is meant.
        if (std::fabs(f - nearestMultiple(f, 0.5)) < 0.1)
            continue;
        const double to8 = std::fabs(f - nearestMultiple(f, 0.125));
        const double to6 = std::fabs(f - nearestMultiple(f, 1.0 / 6.0));
        // A start at 0.33 is 0.045 from the 1/8 grid but 0.003 from the 1/6 grid, so it counts for
        // triplets; ties count for the straight grid.
        score += to8 <= to6 ? -1 : 1;
    }
    // The same number of notes as lane records is taken as a phrase coming back from outside; it
    // keeps its place in time and gets back its filter, decay, pan and glide.
    const bool reimport = noteOns > 0 && size_t(noteOns) == m_lanes.size();
    double offset = 0.0;
    if (!reimport && noteOns > 0) {
        const double bar = m_groove.barLength() > 0.0 ? m_groove.barLength() : 4.0;
        // Whole bars before the first note are dropped: a first note at 9 with a bar of 4 gives an
        // offset of 8.
        offset = std::floor(first / bar) * bar;
    }
    const double span = std::max(last - offset, 0.0);
    // The loop is a multiple of four beats that reaches past the last start, unless that start is
    // at most half a beat over: a span of 9.5 gives 12, one of 8.25 gives 8. The lines below keep
    // it between 4 and 16.
    double L = std::fmod(span, 4.0) <= 0.5 ? 4.0 * std::floor(span / 4.0) : 4.0 * (std::floor(span / 4.0) + 1.0);
    if (L <= 0.0)
        L = 4.0;
    L = std::min(L, double(kBeatLimit));
    double g = score > 0 ? 1.0 / 6.0 : 0.125;
    if (reimport && std::isfinite(m_lanes[0].grid) && m_lanes[0].grid > 0.01f)
        g = m_lanes[0].grid;
    p = PianoRollPhrase{};
    p.end = float(L);
    p.start = 0.0f;
    int lastNote[128];
    std::fill(std::begin(lastNote), std::end(lastNote), -1);
    size_t laneIndex = 0;
    for (int i = 0; i < count; ++i) {
        const SmfEvent& e = events[i];
        const int status = e.kind & 0xF0;
        if (e.kind >= 0xF0 || (status != 0x80 && status != 0x90) || !std::isfinite(e.time))
            continue;
        const int key = e.data1 & 0x7F;
        // Rounds to the nearest grid step: 1.3 with a step of 0.125 gives 1.25.
        const double t = std::floor((e.time - offset + g / 2.0) / g) * g;
        if (status == 0x90 && e.data2 > 0) {
            if (!(t < L))
                continue;
            // Counted before the capacity test, so the lane records stay paired with the notes.
            const size_t lane = laneIndex++;
            // The first 64 notes in time order are kept.
            if (p.count >= PianoRollPhrase::kCapacity) {
                // Forgets the key's earlier note, so that the end of the note left out does not
                // change its length.
                lastNote[key] = -1;
                continue;
            }
            PianoRollNote note = templateNote();
            note.start = float(t);
            // Stands until the note's end is found, and remains if none comes.
            note.length = grid();
            note.pitch = key - kKeyOffset;
            note.velocity = e.data2 / 127.0f;
            if (reimport && lane < m_lanes.size()) {
                const LaneRecord& r = m_lanes[lane];
                note.decay = r.decay;
                note.filter = r.filter;
                note.pan = r.pan;
                if (r.glide > 0.0f)
                    note.flags |= PianoRollNote::kGlide;
            }
            lastNote[key] = p.count;
            p.notes[p.count++] = note;
        } else if (t <= L && lastNote[key] >= 0 && p.notes[lastNote[key]].start >= 0.0f) {
            PianoRollNote& note = p.notes[lastNote[key]];
            // A note-on with velocity 0 comes here as well, as it is a note end in MIDI. Start and
            // end are both on the grid, so a very short note gets length 0 and is removed below.
            note.length = float(t - note.start);
        }
    }
    for (int i = 0; i < p.count; ++i)
        if (p.notes[i].length < g / 2.0)
            deletePianoRollNote(p, i--);
    // Goes from the back, and the minimum keeps the index valid when a removal has shortened the
    // list.
    for (int i = p.count - 1; i >= 0; --i)
        removePianoRollOverlaps(p, std::min(i, p.count - 1), grid());
    // The lane records serve one import; kept, they could be matched to an unrelated file with the
    // same number of notes.
    m_lanes.clear();
}

void MonoPianoRoll::loadEdited(const PianoRollPhrase& p, bool everywhere)
{
    const int edited = editPhrase();
    for (int n = 0; n < kPhrases; ++n)
        if (everywhere || n == edited) {
            m_phrases[n] = p;
            // The saved copy is replaced too, so the import counts as the phrase's new stored
            // state.
            m_saved[n] = p;
            commitPhrase(n);
        }
    resetNoteCursors(-1);
    refreshView();
}

void MonoPianoRoll::importMidi(const void* bytes, int length, bool everywhere)
{
    SmfReader reader;
    PianoRollPhrase p;
    if (bytes && length > 0 && reader.load(bytes, length)) {
        // Merging brings the notes of separate tracks into track 0, the one that is read.
        reader.mergeTracks();
        phraseFromMidiEvents(p, reader.events(0), reader.eventCount(0));
    } else {
        // Data that cannot be read loads an empty phrase of four beats instead of leaving the old
        // one.
        phraseFromMidiEvents(p, nullptr, 0);
    }
    loadEdited(p, everywhere);
}

void MonoPianoRoll::importMidiFile(const char* path, bool everywhere)
{
    SmfReader reader(path);
    reader.mergeTracks();
    PianoRollPhrase p;
    phraseFromMidiEvents(p, reader.events(0), reader.eventCount(0));
    loadEdited(p, everywhere);
}

// ---------------------------------------------------------------------------
// Data

bool MonoPianoRoll::setData(int id, const void* data, int length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (id >= kPhrase1 && id < kPhrase1 + kPhrases) {
        const int n = id - kPhrase1;
        if (!data || length < PianoRollPhrase::kHeaderBytes)
            return false;
        std::int32_t count = 0;
        float loop[2] = {};
        std::memcpy(&count, bytes, 4);
        // The loop's end is stored before its start.
        std::memcpy(loop, bytes + 4, 8);
        // The length must match the count exactly, so a cut or padded block is refused before any
        // note is copied.
        if (count < 0 || count > PianoRollPhrase::kCapacity
            || length != PianoRollPhrase::kHeaderBytes + PianoRollPhrase::kNoteBytes * count
            || !std::isfinite(loop[0]) || !std::isfinite(loop[1]))
            return false;
        PianoRollPhrase p;
        p.count = count;
        p.end = loop[0];
        p.start = loop[1];
        std::memcpy(p.notes, bytes + PianoRollPhrase::kHeaderBytes, size_t(PianoRollPhrase::kNoteBytes) * size_t(count));
        // Everything is checked in a local phrase, so a refused block leaves the stored one
        // untouched.
        for (int i = 0; i < p.count; ++i)
            if (!std::isfinite(p.notes[i].start) || !std::isfinite(p.notes[i].length))
                return false;
        m_phrases[n] = p;
        m_saved[n] = p;
        // Undo starts again from the loaded phrase, and so does a randomize run.
        m_histories[n]->clear();
        m_historyBegun[n] = false;
        m_diceActive = false;
        m_dice.init(kRandomHistory, int(sizeof(PianoRollPhrase)));
        resetNoteCursors(n);
        commitPhrase(n);
        refreshView();
        return true;
    }
    if (id >= kPhraseName1 && id < kPhraseName1 + kPhrases) {
        // Measured by its text, so the 128-byte names getData hands out read back.
        if (!data || length <= 0)
            return false;
        const size_t size = strnlen(static_cast<const char*>(data), size_t(length));
        if (size > size_t(kMaxNameLength))
            return false;
        char* name = m_names[id - kPhraseName1];
        // Clearing the whole buffer first leaves the name ended by a zero and no rest of a longer
        // old name behind it.
        std::memset(name, 0, kNameBytes);
        std::memcpy(name, data, size);
        return true;
    }
    switch (id) {
    // Only marks the request; notifyAfterTransport sets the view parameters later.
    case kResetNonsaveable: m_viewReset.store(true, std::memory_order_release); return true;
    case 65: importMidi(data, length, false); return true;
    case 78: {
        // action, k, v, flags; anything shorter changes nothing
        if (!data || length < 16)
            return false;
        std::int32_t a[4];
        std::memcpy(a, data, sizeof a);
        applyEditAction(a[0], a[1], a[2], a[3]);
        return true;
    }
    case 66:
    case 70:
    case kIdImport: importMidi(data, length, true); return true;
    case 67:
    case 68: {
        if (!data || length <= 0)
            return false;
        const std::string path(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size_t(length)));
        importMidiFile(path.c_str(), id == 68);
        return true;
    }
    case 69: return false;
    case 71: {
        // A trailing part of a record is ignored. The records wait for the next import, which uses
        // them up.
        const int records = data && length > 0 ? length / int(sizeof(LaneRecord)) : 0;
        m_lanes.assign(size_t(records), LaneRecord{});
        if (records > 0)
            std::memcpy(m_lanes.data(), data, sizeof(LaneRecord) * size_t(records));
        return true;
    }
    case 72:
    case kIdReco: {
        if (!data || length < 1)
            return false;
        const bool armed = bytes[0] != 0;
        ++m_actionCounter;
        m_selectedNote = -1;
        m_noticeChanged.store(true, std::memory_order_release);
        m_recordArmed.store(armed, std::memory_order_relaxed);
        m_transport.set(TransportRecord::kRecording, armed ? 1 : 0);
        // The recording flags and the open note belong to the audio thread, so beginBlock clears
        // them.
        m_recordSwitched.raise();
        markTransportChanged();
        if (!armed && isPlaying() && !latched() && !playCommand())
            requestStop();
        if (armed) {
            // Stores the state before recording as the starting point to which undo can return.
            beginEditUndo(editPhrase());
        } else {
            // What was recorded joins the owned copy before the entry is taken.
            takeRecorded();
            const int n = playPhrase();
            clearRecordedMarks(m_phrases[n]);
            commitPhrase(n);
            pushEditUndo(n);
        }
        // Recording goes into the playing phrase, so the view is brought to it.
        if (editPhrase() != playPhrase())
            setParameterFromOutside(kViewPhrase, float(playPhrase()) / float(kPhrases - 1));
        return true;
    }
    case 73:
    case kIdPlay:
        m_clearHeld.raise();
        m_pendingTrigger.post(editPhrase());
        setPlayCommand(true);
        updatePlayMode();
        return true;
    case 74:
    case kIdStop:
        setPlayCommand(false);
        // The exchange makes sure that recording is switched off once, and just if it was on.
        if (m_recordArmed.exchange(false, std::memory_order_relaxed)) {
            m_transport.set(TransportRecord::kRecording, 0);
            m_recordSwitched.raise();
        }
        updatePlayMode();
        requestStop();
        return true;
    case 76: {
        if (!data || length < 4)
            return false;
        float x = 0.0f;
        std::memcpy(&x, data, 4);
        m_pendingTrigger.post(std::clamp(choiceIndex(kViewPhrase, saneNormalised(x, 0.0f)), 0, kPhrases - 1));
        return true;
    }
    case 77:
    case kIdUntrigger:
        // A play command outlives the trigger's release, so the release is then not sent.
        if (!playCommand())
            m_pendingRelease.post(m_lastTriggered.load(std::memory_order_relaxed));
        return true;
    case 88:
    case 89: {
        if (!data || length < 4)
            return false;
        float x = 0.0f;
        std::memcpy(&x, data, 4);
        if (!std::isfinite(x))
            return false;
        const int n = editPhrase();
        PianoRollPhrase& p = m_phrases[n];
        m_diceActive = false; // a loop edit ends a randomize run
        // The value covers 16 beats and is rounded to whole ones: 0.5 gives 8. End and start are
        // kept at least one beat apart, as an empty loop could not play.
        const float beats = std::clamp(std::floor(16.0f * x + 0.5f), 0.0f, kBeatLimit);
        if (id == 88)
            p.end = std::max(beats, p.start + 1.0f);
        else
            p.start = std::clamp(beats, 0.0f, std::max(p.end - 1.0f, 0.0f));
        resetNoteCursors(n);
        commitPhrase(n);
        refreshView();
        return true;
    }
    case 90: {
        requestStop();
        float L = 8.0f;
        if (data && length == 4) {
            float x = 0.0f;
            std::memcpy(&x, data, 4);
            if (std::isfinite(x)) {
                const float whole = std::floor(x / 4.0f);
                // Rounds to four-beat units with half a beat of tolerance: 9 gives 12, 8.5 gives
                // 8. Without a usable length the default of 8 beats stays.
                L = std::fmod(x, 4.0f) <= 0.5f ? 4.0f * whole : 4.0f * (whole + 1.0f);
                L = std::clamp(L, 4.0f, kBeatLimit);
            }
        }
        PianoRollPhrase p;
        p.count = 1;
        p.start = 0.0f;
        p.end = L;
        p.notes[0] = templateNote();
        // Stored pitch 12 is key 60.
        p.notes[0].pitch = 12;
        p.notes[0].length = L;
        for (int n = 0; n < kPhrases; ++n) {
            m_phrases[n] = p;
            m_saved[n] = p;
            commitPhrase(n);
        }
        resetNoteCursors(-1);
        // The audio thread's state is not touched here; beginBlock stops playback and applies the
        // parameters again.
        m_reprepare.raise();
        refreshView();
        return true;
    }
    case kIdPattern: {
        if (!data || length != 4)
            return true;
        std::int32_t n = -1;
        std::memcpy(&n, data, 4);
        if (n >= 0 && n < kPhrases) {
            m_clearHeld.raise();
            m_pendingTrigger.post(n);
        }
        return true;
    }
    case kIdPendingReset:
        if (!data || length != 1)
            return false;
        if (bytes[0] != 0)
            m_pendingReset.raise();
        return true;
    case kIdKeyRange: {
        std::int32_t v = 127;
        if (data && length >= 4)
            std::memcpy(&v, data, 4);
        m_keyRange = v;
        return true;
    }
    case kIdReset: m_resetRequest.raise(); return true;
    default: break;
    }
    return SequencerPart::setData(id, data, length);
}

const void* MonoPianoRoll::getData(int id, int* length)
{
    int size = 0;
    const void* answer = nullptr;
    const std::int32_t firstSounding = m_view.firstSounding.load(std::memory_order_relaxed);
    auto answerInts = [&](std::initializer_list<std::int32_t> values) {
        // The values go into a shared member buffer, so a later answer of this form overwrites an
        // earlier one.
        std::copy(values.begin(), values.end(), m_answerInts);
        answer = m_answerInts;
        size = int(values.size() * 4);
    };
    if (id >= kPhrase1 && id < kPhrase1 + kPhrases) {
        // A copy is handed out, so the caller does not hold a pointer into a phrase that edits may
        // change.
        m_blobOut.copyUsed(m_phrases[id - kPhrase1]);
        answer = &m_blobOut;
        size = m_blobOut.blobBytes();
    } else if (id >= kPhraseName1 && id < kPhraseName1 + kPhrases) {
        answer = m_names[id - kPhraseName1];
        size = kNameBytes;
    } else if (id == kResetNonsaveable) {
        answer = &m_one;
        size = 1;
    } else if (id == 71) {
        collectPlayableNotes();
        answer = m_lanes.empty() ? nullptr : m_lanes.data();
        size = int(m_lanes.size() * sizeof(LaneRecord));
    } else if (id == 75) {
        return SequencerPart::getData(kIdTransport, length);
    } else if (id == 80 || id == 86) {
        m_answerFloat = m_view.read().loopPosition(id == 86);
        answer = &m_answerFloat;
        size = 4;
    } else if (id == 79) {
        answer = m_viewData.get();
        size = int(sizeof(PianoRollViewData));
    } else if (id == 81) {
        answerInts({m_selectedNote});
    } else if (id == 83) {
        // Without an inserted note the answer stays null and the length is 0.
        if (m_lastInsertedNote >= 0)
            answerInts({m_lastInsertedNote});
    } else if (id == 84) {
        // A handle of our own: which part and how deep each history is; the
        // histories themselves are reached through editHistory().
        std::fill(std::begin(m_answerInts), std::end(m_answerInts), 0);
        m_answerInts[0] = kIdHistoryHandle;
        m_answerInts[1] = kPhrases;
        for (int n = 0; n < kPhrases; ++n)
            m_answerInts[2 + n] = m_histories[n]->count();
        m_answerInts[14] = editPhrase();
        m_answerInts[15] = m_actionCounter;
        answer = m_answerInts;
        size = kHistoryHandleBytes;
    } else if (id == 85) {
        answer = exportPlayingPhrase(size);
    } else if (id == 93) {
        // The model itself, not a copy.
        answer = m_undoModel.get();
        size = 16;
    } else if (id == 91) {
        answerInts({firstSounding < 0 ? -1 : m_viewCurrentNote.load(std::memory_order_relaxed), firstSounding});
    } else if (id == 92) {
        answerInts({randomHistoryBits()});
    } else if (id == kIdStripShape) {
        answerInts({0, 0, 1, 1, 2});
    } else if (id == kIdStrip) {
        // 0 means nothing sounds; otherwise the note name counts from 1, so key 60 gives 1 and key
        // 61 gives 2.
        answerInts({firstSounding < 0 ? 0 : firstSounding % 12 + 1});
    } else if (id == kIdPattern) {
        answerInts({playPhrase()});
    } else if (id == kIdKeyRange) {
        int n = 0;
        // The parent is asked first; 127 stands when there is none or its answer is not four bytes
        // long.
        const void* parentAnswer = m_dspParent ? m_dspParent->getData(kIdKeyRange, &n) : nullptr;
        std::int32_t v = 127;
        if (parentAnswer && n == 4)
            std::memcpy(&v, parentAnswer, 4);
        answerInts({v});
    } else if (!m_view.answer(id, m_answerFloat, m_answerInts[0], answer, size)) {
        return SequencerPart::getData(id, length);
    }
    if (length)
        *length = answer ? size : 0;
    return answer;
}

void MonoPianoRoll::idle()
{
    // Recorded notes are joined here on the editing side, before the base class does its idle
    // work.
    takeRecorded();
    SequencerPart::idle();
}

void MonoPianoRoll::notifyAfterTransport()
{
    T8ObserverChain* chain = getObserverChain();
    // The exchange clears the mark even without observers, so a notice does not wait for one that
    // joins later.
    if (m_viewRefresh.exchange(false, std::memory_order_acq_rel) && chain)
        chain->notify(this, kObserverData, kIdViewNotice, 0.0f, nullptr, 0);
    if (m_viewReset.exchange(false, std::memory_order_acq_rel)) {
        const PianoRollPhrase& p = m_phrases[editPhrase()];
        int low = -1;
        for (int i = 0; i < p.count; ++i)
            low = low < 0 ? p.notes[i].pitch : std::min(low, int(p.notes[i].pitch));
        setParameterFromOutside(kViewBar, parameterTable()[kViewBar].defaultValue);
        // Scrolls the keyboard to the lowest note of the edited phrase, at 1/64 per semitone:
        // pitch 16 gives 0.75. An empty phrase gives 1.
        setParameterFromOutside(kViewKey, low < 0 ? 1.0f : std::clamp(1.0f - low * 0.015625f, 0.0f, 1.0f));
        setParameterFromOutside(kEditTool, parameterTable()[kEditTool].defaultValue);
        setParameterFromOutside(kViewPage, parameterTable()[kViewPage].defaultValue);
    }
    if (m_noticePattern.exchange(false, std::memory_order_acq_rel) && chain)
        chain->notify(this, kObserverData, kIdPattern, 0.0f, nullptr, 0);
    if (m_noticeChanged.exchange(false, std::memory_order_acq_rel) && chain)
        chain->notify(this, kObserverData, kIdNoteChanged, 0.0f, nullptr, 0);
}

} // namespace Nox::T8
