// The piano roll's editor actions, phrase tools, clipboards and view block.
// All of it runs on the editing side against the owned phrases; each action
// hands its changed phrase to playback whole at its end.
#include "engine/sequencers/MonoPianoRoll.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// Carries out an editor's actions on the phrase being edited. applyEditAction is the entry point:
// it checks note indices where an action needs them, usually wraps the change in beginEditUndo and
// pushEditUndo, then calls refreshEdited, which commits the phrase and republishes the view block.
// A drag is framed by startGesture, which snapshots the phrase into m_gestureBuffer, and
// kGestureEnd; moves in between restart from that snapshot instead of piling up. The half and
// whole phrase tools share one clipboard, m_clipboard. Lane actions act on whichever lane
// kViewPage currently selects.
constexpr int kObserverData = 5;
constexpr std::int32_t kIdNoteChanged = nox::fourcc("crev");
constexpr std::int32_t kIdViewNotice = nox::fourcc("vwpt");
constexpr std::int32_t kIdRandomNotice = nox::fourcc("rand");
constexpr std::int32_t kIdDefaultVelocity = nox::fourcc("dfvl");
// A note starting exactly at 8 belongs to the second half, because the tests compare with >= kHalf
// or < kHalf.
constexpr float kHalf = 8.0f;        // beats of two bars
constexpr float kPhraseBeats = 16.0f;
constexpr float kLowestVelocity = 0.008f;

// The values are the indices shownLane derives from kViewPage, so their order is tied to that
// parameter.
enum Lane
{
    kVelocityLane = 0,
    kFilterLane = 1,
    kDecayLane = 2,
    kPanLane = 3,
    kGlideLane = 4,
};

int clampKey(int pitch) { return std::clamp(pitch, 0, 127); }

// The shown lane of a note as 0..1 (pan folded from -1..1).
float laneValue(const PianoRollNote& note, int lane)
{
    switch (lane) {
    case kFilterLane: return note.filter;
    case kDecayLane: return note.decay;
    case kPanLane: return (note.pan + 1.0f) * 0.5f;
    case kGlideLane: return (note.flags & PianoRollNote::kGlide) ? 1.0f : 0.0f;
    default: return note.velocity;
    }
}

void setGlide(PianoRollNote& note, bool on)
{
    note.flags = on ? (note.flags | PianoRollNote::kGlide) : (note.flags & ~std::uint32_t(PianoRollNote::kGlide));
}

// Also rejects -1, the value m_selectedNote holds when nothing is selected.
bool validNote(const PianoRollPhrase& p, int index) { return index >= 0 && index < p.count; }

} // namespace

void pianoRollTriadShift(PianoRollPhrase& p, bool minor)
{
    // The lowest pitch is found before anything moves, since every interval is measured from it.
    // The lowest note has interval 0 and stays where it is.
    int low = 127;
    for (int i = 0; i < p.count; ++i)
        low = std::min(low, int(p.notes[i].pitch));
    const int targets[3] = {0, minor ? 3 : 4, 7};
    for (int i = 0; i < p.count; ++i) {
        const int e = ((p.notes[i].pitch - low) % 12 + 12) % 12;
        int best = 0;
        bool found = false;
        for (int t : targets) {
            // Going down more than six semitones becomes going up. In major, interval 10 gives 2,
            // -6 and -3, so the note rises 2 to the root. Interval 2 ties at -2 and 2, and the
            // root wins. No matching wrap is needed upwards: only the fifth seen from interval 0
            // exceeds 6, and the root already matches there.
            int s = t - e;
            if (s < -6)
                s += 12;
            // Root before third before fifth on equal distances.
            if (!found || std::abs(s) < std::abs(best)) {
                best = s;
                found = true;
            }
        }
        p.notes[i].pitch += best;
    }
}

float MonoPianoRoll::defaultVelocity() const
{
    int size = 0;
    const void* answer = askUp(kIdDefaultVelocity, &size);
    // Without a four-byte answer new notes get full velocity. Otherwise the integer is scaled from
    // 0..127, so 100 becomes about 0.79.
    if (!answer || size != 4)
        return 1.0f;
    std::int32_t x = 0;
    std::memcpy(&x, answer, 4);
    return float(x) / 127.0f;
}

int MonoPianoRoll::shownLane()
{
    return std::clamp(choiceIndex(getParameter(kViewPage), 5), 0, 4);
}

bool MonoPianoRoll::inViewBars34()
{
    return choiceIndex(getParameter(kViewBar), 2) == 1;
}

void MonoPianoRoll::noticeNote()
{
    if (T8ObserverChain* chain = getObserverChain())
        chain->notify(this, kObserverData, kIdNoteChanged, 0.0f, nullptr, 0);
}

// Hands the edited phrase to playback (which resyncs when playing) and
// shows it.
void MonoPianoRoll::refreshEdited(bool resetCursors)
{
    const int n = editPhrase();
    // Callers pass true where notes may have been added, removed or reordered, and false where
    // only fields inside a note changed and the indices still hold.
    if (resetCursors)
        resetNoteCursors(n);
    commitPhrase(n);
    publishPatternView();
}

void MonoPianoRoll::startGesture()
{
    ++m_actionCounter;
    m_dragging = true;
    // Has to run before the gesture's first change, because moves, duplicates and kCancelGesture
    // go back to this copy.
    m_gestureBuffer = m_phrases[editPhrase()];
}

void MonoPianoRoll::setEditClock(const EditUndoHistory::TimeSource& time)
{
    for (int n = 0; n < kPhrases; ++n) {
        // The old history is destroyed here, so a reference obtained earlier from editHistory(n)
        // must not be used afterwards. The begun flag belongs to the old history and is cleared
        // with it.
        m_histories[n] = std::make_unique<EditUndoHistory>(int(sizeof(PianoRollPhrase)), time);
        m_historyBegun[n] = false;
    }
}

void MonoPianoRoll::publishPatternView()
{
    const PianoRollPhrase& p = m_phrases[editPhrase()];
    PianoRollViewData& v = *m_viewData;
    const int lane = shownLane();
    v.count = p.count;
    v.end = p.end;
    v.start = p.start;
    v.barOffset = inViewBars34() ? kHalf : 0.0f;
    v.editPhrase = editPhrase();
    v.selectedNote = m_selectedNote;
    // Slots from count onwards keep values from earlier, longer phrases, so a reader must stop at
    // count.
    for (int i = 0; i < p.count; ++i) {
        const PianoRollNote& note = p.notes[i];
        v.starts[i] = note.start;
        v.lengths[i] = note.length;
        v.pitches[i] = note.pitch;
        v.playedPitches[i] = correctToScale(note.pitch);
        float shown = 0.0f;
        switch (lane) {
        case kFilterLane: shown = note.filter * 100.0f; break;
        case kDecayLane: shown = note.decay * 100.0f; break;
        case kPanLane: shown = (note.pan + 1.0f) * 50.0f; break;
        case kGlideLane: shown = (note.flags & PianoRollNote::kGlide) ? 100.0f : 2.0f; break;
        default: shown = note.velocity * 100.0f; break;
        }
        // The cast drops the fraction: a velocity of 0.786 shows as 78. Pan -1, 0 and 1 show as 0,
        // 50 and 100.
        v.laneValues[i] = std::int32_t(shown);
        v.flags[i] = note.flags;
    }
    // The notices go out after the block is filled, so an observer that reads it in response finds
    // the new contents.
    if (T8ObserverChain* chain = getObserverChain()) {
        chain->notify(this, kObserverData, kIdViewNotice, 0.0f, nullptr, 0);
        chain->notify(this, kObserverData, kIdRandomNotice, 0.0f, nullptr, 0);
    }
}

void MonoPianoRoll::setAllLengths(PianoRollPhrase& p, float length) const
{
    const float g = grid();
    for (int i = 0; i < p.count; ++i) {
        p.notes[i].length = length;
        // Removing overlaps can delete notes and shift the rest, so the loop continues from the
        // note's new index and reads count again on each pass.
        i = removePianoRollOverlaps(p, i, g);
    }
}

void MonoPianoRoll::applyScaleToPitches(PianoRollPhrase& p, int offset, bool useScale) const
{
    for (int i = 0; i < p.count; ++i) {
        const int pitch = p.notes[i].pitch;
        // With useScale set, offset is ignored.
        p.notes[i].pitch = clampKey(useScale ? correctToScale(pitch) : pitch + offset);
    }
}

void MonoPianoRoll::copyHalf(const PianoRollPhrase& p)
{
    m_clipboard = p;
    if (!inViewBars34()) {
        // Runs backwards so that a deletion shifts only notes already checked.
        for (int i = m_clipboard.count - 1; i >= 0; --i)
            if (m_clipboard.notes[i].start >= kHalf)
                deletePianoRollNote(m_clipboard, i);
        return;
    }
    // The second two bars become the first, each note whole: only its start
    // moves. Entered one by one, so they stay sorted and monophonic.
    m_clipboard.count = 0;
    const float g = grid();
    for (int i = 0; i < p.count; ++i) {
        if (p.notes[i].start < kHalf)
            continue;
        // Works on a copy, leaving p untouched: a note at 9.5 enters the clipboard at 1.5.
        PianoRollNote note = p.notes[i];
        note.start -= kHalf;
        insertPianoRollNote(m_clipboard, note, g);
    }
}

void MonoPianoRoll::pasteHalf(PianoRollPhrase& p)
{
    const bool second = inViewBars34();
    const float offset = second ? kHalf : 0.0f;
    // Empties only the shown half, judged by where notes start; a note that begins in the other
    // half stays even if it reaches into this one.
    for (int i = p.count - 1; i >= 0; --i)
        if ((p.notes[i].start >= kHalf) == second)
            deletePianoRollNote(p, i);
    const float g = grid();
    for (int i = 0; i < m_clipboard.count; ++i) {
        const PianoRollNote& from = m_clipboard.notes[i];
        PianoRollNote note = templateNote();
        note.start = from.start + offset;
        // The note is entered with the grid length, so the overlap pass inside the insertion works
        // with that. Afterwards every field, including the real length, is taken from the
        // clipboard and only the shifted start is kept. With bars 3+4 shown, a note at 1.5 lands
        // at 9.5.
        note.length = g;
        note.velocity = from.velocity;
        const int index = insertPianoRollNote(p, note, g);
        if (index < 0)
            break; // the phrase is full
        PianoRollNote& to = p.notes[index];
        to = from;
        to.start = note.start;
    }
}

// In flags, bit 0 addresses all notes instead of note k, bit 1 moves by a fixed 0.01 per call, and
// bit 2 puts the lane back to its default.
void MonoPianoRoll::drawLane(PianoRollPhrase& p, int k, int v, int flags)
{
    const bool all = flags & 1;
    const bool stepwise = flags & 2;
    const bool reset = flags & 4;
    const int lane = shownLane();
    if (!all) {
        if (!validNote(p, k))
            return;
        m_selectedNote = k;
        noticeNote();
    }
    // The change is measured on note k unless it steps.
    if (!reset && !stepwise && !validNote(p, k))
        return;
    const float d = stepwise ? (v > m_lastDrawValue ? 0.01f : -0.01f) : float(v) / 100.0f - laneValue(p.notes[k], lane);
    const float velocity = reset ? defaultVelocity() : 0.0f;
    const int first = all ? 0 : k;
    const int last = all ? p.count - 1 : k;
    const int n = editPhrase();
    beginEditUndo(n);
    // One difference d is applied to the whole range. If note k has velocity 0.40 and v is 55,
    // every addressed note gains 0.15, so their distances survive until one meets its limit. The
    // glide lane ignores d and switches on from v = 1.
    for (int i = first; i <= last; ++i) {
        PianoRollNote& note = p.notes[i];
        switch (lane) {
        case kFilterLane: note.filter = reset ? 1.0f : std::clamp(note.filter + d, 0.0f, 1.0f); break;
        case kDecayLane: note.decay = reset ? 1.0f : std::clamp(note.decay + d, 0.0f, 1.0f); break;
        case kPanLane: note.pan = reset ? 0.0f : std::clamp(note.pan + d, -1.0f, 1.0f); break;
        case kGlideLane: setGlide(note, !reset && v >= 1); break;
        default: note.velocity = reset ? velocity : std::clamp(note.velocity + d, kLowestVelocity, 1.0f); break;
        }
    }
    pushEditUndo(n);
    // The next stepwise call compares its value with this one to choose its direction.
    m_lastDrawValue = v;
    commitPhrase(n);
    publishPatternView();
}

void MonoPianoRoll::applyPhraseTool(PianoRollPhrase& p, int tool)
{
    const int n = editPhrase();
    switch (tool) {
    case kRevert: p = m_saved[n]; break;
    case kOctaveUp:
    case kOctaveDown:
        for (int i = 0; i < p.count; ++i)
            p.notes[i].pitch = clampKey(p.notes[i].pitch + (tool == kOctaveUp ? 12 : -12));
        break;
    case kApplyScale:
        // Must finish before the transposition is cleared, because correctToScale applies it to
        // each pitch.
        applyScaleToPitches(p, transposition(), true);
        // What plays is now what is stored.
        m_transposition.store(0, std::memory_order_relaxed);
        break;
    case kTriadMinor:
    case kTriadMajor: pianoRollTriadShift(p, tool == kTriadMinor); break;
    case kCopyHalf: copyHalf(p); break;
    case kPasteHalf: pasteHalf(p); break;
    case kAllToGrid: setAllLengths(p, grid()); break;
    case kInvertLane: {
        const int lane = shownLane();
        for (int i = 0; i < p.count; ++i) {
            PianoRollNote& note = p.notes[i];
            switch (lane) {
            case kFilterLane: note.filter = 1.0f - note.filter; break;
            case kDecayLane: note.decay = 1.0f - note.decay; break;
            case kPanLane: note.pan = -note.pan; break;
            case kGlideLane: note.flags ^= PianoRollNote::kGlide; break;
            // The floor keeps inverted notes audible in the data: velocity 1.0 becomes 0.08 rather
            // than 0, and inverting again gives 0.92.
            default: note.velocity = std::max(1.0f - note.velocity, 0.08f); break;
            }
        }
        break;
    }
    default: break;
    }
}

// The arguments change meaning with the action. Insert takes a grid step in k and a pitch in v;
// duplicate adds the source index in flags. Move takes the note index in k, the new grid step in v
// and the pitch in flags, while resize takes the note's end in grid steps in v. For kPhraseTool k
// is the tool.
void MonoPianoRoll::applyEditAction(int action, int k, int v, int flags)
{
    const int n = editPhrase();
    PianoRollPhrase& p = m_phrases[n];
    const float g = grid();
    // Cleared on each action, so it holds an index only after a duplicate that found room.
    m_lastInsertedNote = -1;

    // A move without a gesture under way starts one, so it restores the
    // phrase it found rather than whatever an older gesture left.
    auto beginMove = [&]() {
        if (!m_dragging)
            startGesture();
        // Each drag step starts again from the snapshot, so notes shortened or deleted by an
        // earlier step come back, and k keeps meaning the index the note had when the gesture
        // began.
        if (!m_keepGesture)
            p = m_gestureBuffer;
    };
    auto undoStep = [&](auto&& change) {
        beginEditUndo(n);
        change();
        pushEditUndo(n);
    };

    switch (action) {
    case kInsertNote: {
        ++m_actionCounter;
        undoStep([&] { insertNote(n, float(k) * g, v, defaultVelocity()); });
        refreshEdited(true);
        break;
    }
    case kDuplicateNote: {
        // The index is checked against the phrase the change will start from: the snapshot during
        // a gesture, otherwise the phrase as it stands.
        const PianoRollPhrase& base = m_keepGesture || !m_dragging ? p : m_gestureBuffer;
        if (!validNote(base, flags))
            return;
        // Copied by value because the insertion below may move the notes of the phrase it came
        // from.
        PianoRollNote copy = base.notes[flags];
        ++m_actionCounter;
        undoStep([&] {
            if (!m_keepGesture && m_dragging)
                p = m_gestureBuffer;
            copy.start = float(k) * g;
            copy.pitch = v;
            const int index = insertPianoRollNote(p, copy, g);
            m_lastInsertedNote = index;
            if (index >= 0)
                m_selectedNote = index;
        });
        refreshEdited(true);
        break;
    }
    case kDeleteNote:
        if (!validNote(p, k))
            return;
        ++m_actionCounter;
        // Deleting shifts later indices, so the selection is dropped whichever note goes.
        m_selectedNote = -1;
        noticeNote();
        undoStep([&] { deletePianoRollNote(p, k); });
        refreshEdited(true);
        break;
    case kResizeNote:
    case kMoveNote: {
        const PianoRollPhrase& base = m_keepGesture || !m_dragging ? p : m_gestureBuffer;
        if (!validNote(base, k))
            return;
        undoStep([&] {
            beginMove();
            PianoRollNote& note = p.notes[k];
            if (action == kResizeNote) {
                m_selectedNote = k;
                noticeNote();
                // v counts grid steps to the note's end, capped at the phrase's 16 beats. With
                // grid 0.25, start 1.0 and v = 10 the length is 1.5. Anything under one grid step
                // leaves the length as it was.
                const float length = std::min(float(v) * g, kPhraseBeats) - note.start;
                if (length >= g) {
                    note.length = length;
                    m_selectedNote = removePianoRollOverlaps(p, k, g);
                }
            } else {
                note.start = float(v) * g;
                note.pitch = flags;
                // Sorting and overlap removal can each change the index, so the selection takes
                // the result of both, and the notice follows once it is final.
                m_selectedNote = removePianoRollOverlaps(p, sortPianoRollNotes(p, k), g);
                noticeNote();
            }
        });
        refreshEdited(true);
        break;
    }
    case kToggleMute:
    case kSetLane:
        if (!validNote(p, k))
            return;
        ++m_actionCounter;
        m_selectedNote = k;
        noticeNote();
        undoStep([&] {
            PianoRollNote& note = p.notes[k];
            if (action == kToggleMute) {
                note.flags ^= PianoRollNote::kMuted;
                // Leaves only the lambda; undoStep still pushes its entry.
                return;
            }
            // For pan, 8 gives -0.84, 50 the centre and 100 gives 1. Glide turns on from 51.
            const int percent = std::clamp(v, 8, 100);
            switch (shownLane()) {
            case kFilterLane: note.filter = float(percent) / 100.0f; break;
            case kDecayLane: note.decay = float(percent) / 100.0f; break;
            case kPanLane: note.pan = float(percent) * 0.02f - 1.0f; break;
            case kGlideLane: setGlide(note, percent >= 51); break;
            default: note.velocity = float(percent) / 100.0f; break;
            }
        });
        refreshEdited(false);
        break;
    case kDrawLane:
        // Drawing edits the phrase in place, so the snapshot taken here is what kCancelGesture can
        // return to.
        if (!m_dragging)
            startGesture();
        drawLane(p, k, v, flags);
        break;
    case kGestureEnd:
        ++m_actionCounter;
        m_dragging = false;
        m_keepGesture = false;
        break;
    case kGestureStartOnNote:
        if (!validNote(p, k))
            return;
        startGesture();
        m_selectedNote = k;
        noticeNote();
        break;
    case kToggleGlide:
        ++m_actionCounter;
        // Works on the selected note, not on k.
        if (!validNote(p, m_selectedNote))
            break;
        noticeNote();
        undoStep([&] { p.notes[m_selectedNote].flags ^= PianoRollNote::kGlide; });
        refreshEdited(false);
        break;
    case kPhraseTool:
        // Checked first, so an unknown tool number leaves no undo entry.
        if (k < kRevert || k > kInvertLane)
            return;
        ++m_actionCounter;
        undoStep([&] { applyPhraseTool(p, k); });
        refreshEdited(true);
        break;
    case kCopyPhrase: m_clipboard = p; break;
    case kClearPhrase:
        m_diceActive = false;
        p = PianoRollPhrase{};
        p.end = 4.0f;
        // The empty phrase stops playback when it is taken.
        if (isPlaying())
            requestStop();
        refreshEdited(true);
        break;
    case kPastePhrase:
        // An empty clipboard leaves the phrase alone. The clipboard may also hold a half taken by
        // copyHalf, which then replaces the whole phrase.
        if (m_clipboard.count < 1)
            return;
        m_diceActive = false;
        p = m_clipboard;
        refreshEdited(true);
        break;
    case kRandomize: randomizeAction(); break;
    case kRandomizeUndo: stepRandomHistory(false); break;
    case kRandomizeRedo: stepRandomHistory(true); break;
    case kAuditionOn: auditionNote(k); break;
    case kAuditionOff: endAudition(); break;
    case kKeepGestureOff: m_keepGesture = false; break;
    case kCancelGesture:
        // Without a gesture there is no starting state to put back.
        if (!m_dragging)
            return;
        // The gesture remains under way. Until kKeepGestureOff or kGestureEnd clears this flag,
        // further moves build on the current phrase instead of restoring the snapshot.
        m_keepGesture = true;
        m_diceActive = false;
        p = m_gestureBuffer;
        refreshEdited(true);
        break;
    case kGestureStart: startGesture(); break;
    default: break; // 10-12 are free
    }
}

} // namespace Nox::T8
