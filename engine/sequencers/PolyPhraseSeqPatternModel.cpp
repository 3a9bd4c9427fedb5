/*
 * Presents the current phrase to an editor as cells with normalised values, and turns the editor's
 * changes back into stored notes. Cells and cursors are rebuilt only when m_core reports them out
 * of date. An edit checks its input, ends the randomize series, calls baseline before it touches
 * the phrase, and calls pushEdit once the change is made. During a drag, sorting and overlap
 * removal are put off, so note indices hold still until the gesture asks for them.
 */
#include "engine/sequencers/PolyPhraseSeqPatternModel.h"

#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/PolyPhraseSeq.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr int kHighestPitch = 79;
constexpr int kCursorLimit = 16;

// The ids are the case numbers in performMacroAction, so an entry and its case have to change
// together.
constexpr MacroAction kMacros[PolyPhraseSeqPatternModel::kMacroCount] = {
    {"Quantize phrase as grid", 0},
    {"Fix event length as grid", 1},
    {"Move 1 octave up", 2},
    {"Move 1 octave down", 3},
    {"Transpose events to minor triad", 4},
    {"Transpose events to major triad", 5},
    {"Fix phrase as current transposition", 6},
    {"Copy Phrase to 4 Bars", 7},
};

constexpr const char* kOptionNames[PolyPhraseSeqPatternModel::kOptionCount] = {"Phrase", "Level", "Cutoff", "Decay",
                                                                                "Pan"};

// Value lane type -> cell value index.
constexpr int kLaneValue[PolyPhraseSeqPatternModel::kValues] = {0, 2, 1, 3, 4, 5};

} // namespace

PolyPhraseSeqPatternModel::PolyPhraseSeqPatternModel(PolyPhraseSeq& part, EditUndoHistory::TimeSource clock)
    : PhrasePatternModel(part, std::move(clock), kValues, 32, kOptionNames, kOptionCount,
                         PolyPhraseSeq::kRandParamReorder)
{
}

PolyPhraseSeqPatternModel::~PolyPhraseSeqPatternModel() = default;

// ---------------------------------------------------------------------------
// Listeners and reads

void PolyPhraseSeqPatternModel::notifyDataChanged()
{
    m_core.dataChanged(true);
}

void PolyPhraseSeqPatternModel::rebuild()
{
    // Taking the flag also clears the way for the next change: without a new notification the
    // cells from the last rebuild stand.
    if (!m_core.takeDataDirty())
        return;
    const PolyPhrase& p = current();
    m_laneInfo = LaneInfo{};
    m_laneInfo.scale = 1.0f / 256.0f;
    m_laneInfo.gridStep = 1.0f / 256.0f;
    m_laneInfo.modelFields[0] = 0;
    m_laneInfo.modelFields[1] = static_cast<std::int32_t>(p.start);
    m_laneInfo.modelFields[2] = static_cast<std::int32_t>(p.end);
    m_laneInfo.active = 0;
    // The clamp keeps the loop inside the note array whatever the count says.
    const int n = std::clamp(p.count, 0, PolyPhrase::kCapacity);
    int filled = 0;
    for (int i = 0; i < n; ++i) {
        const PolyPhraseNote& note = p.notes[i];
        if (note.pitch >= PolyPhrase::kControllerPitch)
            continue;
        // The counter moves on only for notes that are shown, so the cells stay packed when
        // controller events are passed over.
        PatternCell& cell = m_cells[size_t(filled++)];
        cell.start = note.start;
        cell.length = note.length;
        // kMuted is bit 0, so a sounding note shows as 1 and a muted one as 2.
        cell.enabled = static_cast<std::int32_t>(note.flags & PolyPhraseNote::kMuted) + 1;
        cell.values[0] = float(note.pitch) / 127.0f;
        cell.values[1] = note.velocity;
        // The pitch after transposition and scale correction is shown beside the stored one in
        // value 0. It is derived here and has no field of its own in the note.
        cell.values[2] = float(m_part.soundingPitch(note.pitch)) / 127.0f;
        cell.values[3] = note.lane2;
        cell.values[4] = note.lane3;
        cell.values[5] = note.lane1;
    }
    m_eventCount = filled;
}

void PolyPhraseSeqPatternModel::refreshCursors()
{
    if (!m_core.takePositionDirty())
        return;
    std::int32_t indices[128];
    // Up to 128 sounding notes are asked for but at most 16 become cursors: with 20 sounding, the
    // first 16 in the list are kept.
    const int count = std::min(m_part.soundingIndices(indices, 128), kCursorLimit);
    m_cursor.assign(indices, indices + std::max(count, 0));
}

int PolyPhraseSeqPatternModel::getValueLaneType(int index)
{
    return index >= 0 && index < kValues ? kLaneValue[index] : -1;
}

int PolyPhraseSeqPatternModel::getMaxValue() { return m_part.keyRange(); }

// ---------------------------------------------------------------------------
// Edits

float PolyPhraseSeqPatternModel::pitchFromValue(float value)
{
    // The store holds 0-79; the editor's full range would reach 127.
    const float v = std::isfinite(value) ? value : 0.0f;
    // The 0.1 makes up for float rounding before the cut to a whole number. Pitch 60 is shown as
    // 60 / 127; if that times 127 came out just under 60, the cut alone would give 59. A value of
    // 1 reaches 127 and is held at 79.
    return float(std::clamp(int(std::clamp(v, 0.0f, 1.0f) * 127.0f + 0.1f), 0, kHighestPitch));
}

bool PolyPhraseSeqPatternModel::validNote(int index) { return index >= 0 && index < current().count; }

// Brings the phrase back in order after note index has changed, and returns where that note is
// now. During a drag it only marks the note as unresolved and keeps its index, since moving or
// removing notes under the pointer would make the editor's index name another note. Callers ask
// for the sort only when the start has changed.
int PolyPhraseSeqPatternModel::settle(int p, int index, bool sortFirst)
{
    PolyPhrase& phrase = m_part.editPhrase(p);
    if (m_core.dragging()) {
        phrase.notes[index].flags |= PolyPhraseNote::kUnresolved;
        return index;
    }
    if (sortFirst)
        index = poly_phrase_edit::sortByStart(phrase, index);
    return poly_phrase_edit::removeOverlapping(phrase, index);
}

// Call this after the phrase has its final content: the cursors are worked out from it, and the
// commit hands it to playback as it stands.
void PolyPhraseSeqPatternModel::publish(int p)
{
    m_part.resetNoteCursors(p);
    m_part.commitPhrase(p);
    notifyDataChanged();
}

int PolyPhraseSeqPatternModel::setEventValue(int, int index, int valueLane, float value)
{
    // Lane 1 is the sounding pitch, which is derived from the stored one, so there is nothing to
    // write. A refused edit returns the index unchanged.
    if (!validNote(index) || valueLane == 1 || valueLane < 0 || valueLane >= kValues)
        return index;
    RandomizableSequencerDataModel::clearRandomizeFlag();
    const int p = phraseIndex();
    baseline(p);
    PolyPhraseNote& note = current().notes[index];
    const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    switch (valueLane) {
    case 0:
        // Only the pitch needs settling; the other lanes move no note in time or pitch. It takes
        // the raw value because pitchFromValue does its own range check.
        note.pitch = int(pitchFromValue(value));
        index = settle(p, index, false);
        break;
    case 2: note.velocity = v; break;
    case 3: note.lane2 = v; break;
    case 4: note.lane3 = v; break;
    default: note.lane1 = v; break;
    }
    publish(p);
    pushEdit(p);
    return index;
}

bool PolyPhraseSeqPatternModel::setEventEnabled(int, int index, int attribute, int on)
{
    // Attribute 2 is the muted state, the same number rebuild shows for a muted note. A nonzero on
    // therefore mutes and 0 unmutes.
    if (attribute != 2 || !validNote(index))
        return true;
    RandomizableSequencerDataModel::clearRandomizeFlag();
    const int p = phraseIndex();
    baseline(p);
    std::uint32_t& flags = current().notes[index].flags;
    flags = on ? (flags | PolyPhraseNote::kMuted) : (flags & ~std::uint32_t(PolyPhraseNote::kMuted));
    publish(p);
    pushEdit(p);
    return true;
}

int PolyPhraseSeqPatternModel::setEventLength(int, int index, float amount)
{
    if (!validNote(index) || !std::isfinite(amount))
        return index;
    RandomizableSequencerDataModel::clearRandomizeFlag();
    const int p = phraseIndex();
    baseline(p);
    PolyPhraseNote& note = current().notes[index];
    // The length is cut where the phrase ends: a note that starts 1 before kPhraseBeats gets at
    // most 1, whatever the amount.
    const float length = std::min(note.start + amount, kPhraseBeats) - note.start;
    // A length under the default is not taken: with a default of 0.25, an amount of 0.1 leaves the
    // note as it was.
    if (length >= m_part.defaultLength()) {
        note.length = length;
        index = settle(p, index, false);
    }
    publish(p);
    pushEdit(p);
    return index;
}

int PolyPhraseSeqPatternModel::setEventStart(int lane, int index, float start)
{
    // Flag -1 moves the start alone, and the value is then not read.
    return setEventStartAndValue(lane, index, start, -1, 0.0f);
}

int PolyPhraseSeqPatternModel::setEventStartAndValue(int, int index, float start, int flag, float value)
{
    // Flag 0 sets the pitch along with the start; any flag other than 0 and -1 is refused.
    if (!validNote(index) || (flag != -1 && flag != 0) || !std::isfinite(start))
        return index;
    RandomizableSequencerDataModel::clearRandomizeFlag();
    const int p = phraseIndex();
    baseline(p);
    PolyPhraseNote& note = current().notes[index];
    // A start outside the phrase would fall outside every loop.
    note.start = std::clamp(start, 0.0f, kPhraseBeats);
    if (flag == 0)
        note.pitch = int(pitchFromValue(value));
    // A new start can change the note's place in the order, so the caller has to go on with the
    // returned index and not the one it passed.
    index = settle(p, index, true);
    publish(p);
    pushEdit(p);
    return index;
}

int PolyPhraseSeqPatternModel::removeEvent(int, int index)
{
    if (!validNote(index))
        return -1;
    RandomizableSequencerDataModel::clearRandomizeFlag();
    const int p = phraseIndex();
    baseline(p);
    m_part.deleteNote(p, index);
    pushEdit(p);
    // The removed note has no index to go on with, so the answer is -1 whether or not there was a
    // note to remove.
    return -1;
}

int PolyPhraseSeqPatternModel::addEvent(float start, float value)
{
    const int p = phraseIndex();
    if (current().count >= PolyPhrase::kCapacity || !std::isfinite(start))
        return -1;
    RandomizableSequencerDataModel::clearRandomizeFlag();
    baseline(p);
    // The value is a stored pitch here, not a 0 to 1 lane value: 60.7 becomes 60.
    const int pitch = std::clamp(int(value), 0, kHighestPitch);
    // Sorting is off during a drag, for the same reason as in settle: the indices the editor holds
    // must not shift.
    const int index =
        m_part.insertNote(p, std::clamp(start, 0.0f, kPhraseBeats), pitch, -1.0f, !m_core.dragging(), 0.0f, true);
    notifyDataChanged();
    pushEdit(p);
    return index;
}

// Steps of a drag gesture. Action 0 keeps the phrase as it is and starts the drag, 1 puts the kept
// phrase back, 2 sorts and clears overlaps over the whole phrase, and 3 ends the drag. The part
// has one drag buffer for all phrases, so 1 needs a 0 on the same phrase before it.
void PolyPhraseSeqPatternModel::applyEditAction(int action)
{
    const int p = phraseIndex();
    switch (action) {
    case 0:
        m_part.dragBuffer() = current();
        m_core.setDragging(true);
        break;
    case 1:
        current() = m_part.dragBuffer();
        publish(p);
        break;
    case 2:
        // The kernels are called directly because settle would put the work off while the drag is
        // still on. With -1 no note is tracked or given preference.
        poly_phrase_edit::sortByStart(current(), -1);
        poly_phrase_edit::removeOverlapping(current(), -1);
        publish(p);
        break;
    case 3: m_core.setDragging(false); break;
    case 4: m_core.nextAction(); break;
    default: break;
    }
}

void PolyPhraseSeqPatternModel::startPreviewNote(int pitch) { m_part.requestPreviewNote(pitch); }

void PolyPhraseSeqPatternModel::stopPreviewNote(int pitch)
{
    // The request carries no pitch: the part releases whichever pitch the last preview sounded.
    if (pitch >= 0)
        m_part.requestPreviewRelease();
}

// ---------------------------------------------------------------------------
// Macro actions

std::vector<MacroAction> PolyPhraseSeqPatternModel::getMacroActions()
{
    return std::vector<MacroAction>(std::begin(kMacros), std::end(kMacros));
}

void PolyPhraseSeqPatternModel::performMacroAction(int id)
{
    // This and the end of the randomize series happen even for an unknown id, which then changes
    // no phrase.
    m_core.nextAction();
    RandomizableSequencerDataModel::clearRandomizeFlag();
    if (id < 0 || id >= kMacroCount)
        return;
    const int p = phraseIndex();
    baseline(p);
    PolyPhrase& phrase = current();
    switch (id) {
    case 0: {
        const float g = m_part.defaultLength();
        for (int i = 0; i < phrase.count; ++i) {
            PolyPhraseNote& n = phrase.notes[i];
            // Both ends go to the nearest grid step. With g 0.25, a note at 0.30 of length 0.40
            // starts at 0.25 and ends at 0.75, giving length 0.5. One of length 0.05 has both ends
            // at 0.25 and gets length 0.25. Both are worked out before the note is written, since
            // the end needs the old start.
            const float start = std::floor((n.start + g * 0.5f) / g) * g;
            const float end = std::floor((n.start + n.length + g * 0.5f) / g) * g;
            // A note never quantises away: one whose end meets its start keeps a step.
            n.start = start;
            n.length = end > start ? end - start : g;
        }
        // Rounding can push notes onto each other, but it never swaps two starts, so no sort is
        // needed.
        poly_phrase_edit::removeOverlapping(phrase, -1);
        break;
    }
    case 1: poly_phrase_edit::removeOverlapping(phrase, -1); break;
    // The flag means down for the octave shifts and major for the triads.
    case 2: m_part.shiftPhraseOctave(p, false); break;
    case 3: m_part.shiftPhraseOctave(p, true); break;
    case 4: m_part.snapPhraseToTriad(p, false); break;
    case 5: m_part.snapPhraseToTriad(p, true); break;
    case 6: m_part.fixTransposition(p); break;
    // The id was checked above, so only 7 can arrive here.
    default: m_part.copyPhraseToFourBars(p); break;
    }
    publish(p);
    pushEdit(p);
}

void PolyPhraseSeqPatternModel::revertToStoredCopy()
{
    RandomizableSequencerDataModel::clearRandomizeFlag();
    const int p = phraseIndex();
    // The stored copy is the one last set through storeSavedCopy, for example by a file import or
    // a loaded blob.
    current() = m_part.savedPhrase(p);
    publish(p);
}

// ---------------------------------------------------------------------------
// Randomize

void PolyPhraseSeqPatternModel::clearRandomizeFlag()
{
    // The base class has to be named here; an unqualified call would call this method again
    // without end.
    RandomizableSequencerDataModel::clearRandomizeFlag();
}

// Rewrites the given phrase in place and does not commit it.
void PolyPhraseSeqPatternModel::generate(PolyPhrase& phrase) { m_part.generator().randomizePhrase(phrase); }

} // namespace Nox::T8
