/*
 * Turns the flat, time-ordered note-on and note-off events of a chord phrase into cells, and
 * carries edits of those cells back into the events. A cell is addressed by its rank among the
 * note-ons, which is looked up again on each call because event positions shift as events are
 * added, moved or sorted. Most cell edits run in a fixed order: check the index, take the
 * baseline, change the phrase, publish it, push the edit. Moving, adding and deleting chords is
 * left to the part, between the same baseline and push. The second model works on whole phrases by
 * number and ends its changes with the same commit and notification.
 */
#include "engine/sequencers/ChordSeqPatternModel.h"

#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/ChordSeqRandomize.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace Nox::T8 {

namespace {


// The second field is the id that performMacroAction switches on, so the two must change together.
constexpr MacroAction kMacros[ChordSeqPatternModel::kMacroCount] = {
    {"Copy phrase to 4 bars", 0},
    {"Copy bar", 1},
    {"Paste bar", 2},
};

constexpr const char* kOptionNames[ChordSeqPatternModel::kOptionCount] = {"Arpeggio", "Velo", "Strum Type"};

// Non-finite input becomes 0 here, because std::clamp would pass a NaN through and the later
// conversion to int would be undefined.
float unit(float value) { return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f; }

// 0 <= u < 1.
float draw() { return float(platform::random15()) * 3.0518509e-5f; }

// Skips both forms of note-off: status 0x80, and status 0x90 with code 0.
bool counted(const ChordEvent& e) { return e.status != 0x80 && !(e.status == 0x90 && e.code == 0); }

} // namespace

ChordSeqPatternModel::ChordSeqPatternModel(ChordProcessor& part, EditUndoHistory::TimeSource clock)
    : PhrasePatternModel(part, std::move(clock), kValues, ChordPhrase::kCapacity, kOptionNames, kOptionCount,
                         ChordProcessor::kRandParamReorder)
{
}

ChordSeqPatternModel::~ChordSeqPatternModel() = default;

// The 0.1 absorbs float rounding before truncation. rebuild stores group 3 as 3/127, which comes
// back as about 3.1 and truncates to 3. 5/127 gives 5, which is outside 1-4 and so becomes group
// 0.
int ChordSeqPatternModel::groupFromValue(float value)
{
    const int g = int(unit(value) * 127.0f + 0.1f);
    return g >= 1 && g <= 4 ? g : 0;
}

// `n` drops only on a note-on, since the status test short-circuits the decrement. With events on,
// off, on and n = 1, the first on lowers n to 0, the off leaves it alone, and index 2 is returned.
int ChordSeqPatternModel::noteOnIndex(const ChordPhrase& p, int n)
{
    if (n < 0)
        return -1;
    // Clamping the count keeps the scan inside the event array even if the stored count is out of
    // range.
    const int count = std::clamp(p.count, 0, ChordPhrase::kCapacity);
    for (int i = 0; i < count; ++i)
        if (p.events[i].status == 0x90 && n-- == 0)
            return i;
    return -1;
}

// The pair is found by code alone: the first later 0x80 event with the same code. An edit that
// changes one event's code must therefore change the other's too. Passing -1 for `on` is allowed
// and gives -1, so the result of noteOnIndex can be handed over unchecked.
int ChordSeqPatternModel::noteOffIndex(const ChordPhrase& p, int on)
{
    const int count = std::clamp(p.count, 0, ChordPhrase::kCapacity);
    if (on < 0 || on >= count)
        return -1;
    for (int j = on + 1; j < count; ++j)
        if (p.events[j].status == 0x80 && p.events[j].code == p.events[on].code)
            return j;
    return -1;
}

// ---------------------------------------------------------------------------
// Listeners and reads

void ChordSeqPatternModel::notifyDataChanged() { m_core.dataChanged(false); }

void ChordSeqPatternModel::rebuild()
{
    if (!m_core.takeDataDirty())
        return;
    const ChordPhrase& p = current();
    m_laneInfo = LaneInfo{};
    m_laneInfo.scale = 1.0f;
    m_laneInfo.gridStep = 0.25f;
    m_laneInfo.modelFields[0] = static_cast<std::int32_t>(p.start);
    m_laneInfo.modelFields[1] = static_cast<std::int32_t>(p.end);
    const int count = std::clamp(p.count, 0, ChordPhrase::kCapacity);
    int filled = 0;
    for (int i = 0; i < count; ++i) {
        const ChordEvent& e = p.events[i];
        if (e.status != 0x90)
            continue;
        float length = p.end - e.time; // no note-off: it reaches the loop end
        // A second note-on of the same code also ends the cell, so a repeated chord without a
        // note-off between is drawn only up to its repeat.
        for (int j = i + 1; j < count; ++j) {
            const ChordEvent& later = p.events[j];
            if (later.code == e.code && (later.status == 0x80 || later.status == 0x90)) {
                length = later.time - e.time;
                break;
            }
        }
        // Cells are filled in note-on order, the same count noteOnIndex uses, so cell n and edit
        // index n mean the same chord.
        PatternCell& cell = m_cells[size_t(filled++)];
        cell.start = e.time;
        // A chord without a note-off that starts after the loop end gets a negative length: end 16
        // and time 17 give -1, shown as 0.1.
        cell.length = length < 0.0f ? 0.1f : length;
        // Gives 1 for an unmuted chord and kMuted + 1 for a muted one.
        cell.enabled = static_cast<std::int32_t>(e.flags & ChordPhrase::kMuted) + 1;
        cell.values[0] = float(chordCodeGroup(e.code)) / 127.0f;
        cell.values[1] = float(e.velocity) / 127.0f;
        cell.values[2] = float(e.strum) * 0.5f;
    }
    m_eventCount = filled;
}

void ChordSeqPatternModel::refreshCursors()
{
    if (!m_core.takePositionDirty())
        return;
    std::int32_t indices[ChordPhrase::kCapacity];
    const int count = m_part.soundingChords(indices, ChordPhrase::kCapacity);
    // A negative count is treated as none, since it would otherwise form an invalid iterator
    // range.
    m_cursor.assign(indices, indices + std::max(count, 0));
}

int ChordSeqPatternModel::getValueLaneType(int index)
{
    switch (index) {
    case 0: return 0;
    case 2: return 1;
    case 6: return 2;
    default: return -1;
    }
}

// ---------------------------------------------------------------------------
// Edits

void ChordSeqPatternModel::publish(int p)
{
    m_part.commitPhrase(p);
    m_part.notifyPatternChanged();
}

// A bad index or value lane returns before the randomize flag or the undo state is touched.
int ChordSeqPatternModel::setEventValue(int, int index, int valueLane, float value)
{
    const int on = noteOnIndex(current(), index);
    if (on < 0 || valueLane < 0 || valueLane > 2)
        return index;
    RandomizableSequencerDataModel::clearRandomizeFlag();
    const int p = phraseIndex();
    baseline(p);
    ChordPhrase& phrase = current();
    ChordEvent& e = phrase.events[on];
    if (valueLane == 0) {
        // Both events take the new code, or the chord would lose its note-off. For example 3/127
        // is group 3, which writes code 5 to both. A chord without a note-off keeps its group.
        const int off = noteOffIndex(phrase, on);
        if (off >= 0) {
            const auto code = static_cast<std::uint8_t>(kGroupCodes[groupFromValue(value)]);
            e.code = code;
            phrase.events[off].code = code;
        }
    } else if (valueLane == 1) {
        e.velocity = static_cast<std::uint8_t>(int(unit(value) * 127.0f + 0.1f));
    } else {
        // Rounds to three steps: below 0.25 is 0, from 0.25 is 1, from 0.75 is 2.
        e.strum = static_cast<std::uint8_t>(int(unit(value) * 2.0f + 0.5f));
    }
    publish(p);
    pushEdit(p);
    return index;
}

// Only attribute 2 is handled. A nonzero `on` sets kMuted and zero clears it, matching the larger
// `enabled` value that rebuild gives a muted chord.
bool ChordSeqPatternModel::setEventEnabled(int, int index, int attribute, int on)
{
    const int at = noteOnIndex(current(), index);
    if (attribute != 2 || at < 0)
        return true;
    RandomizableSequencerDataModel::clearRandomizeFlag();
    const int p = phraseIndex();
    baseline(p);
    ChordPhrase& phrase = current();
    const int off = noteOffIndex(phrase, at);
    // The note-off carries the same mute flag as its note-on; `off` is -1 when the chord has none.
    for (const int i : {at, off})
        if (i >= 0) {
            std::uint32_t& flags = phrase.events[i].flags;
            flags = on ? (flags | ChordPhrase::kMuted) : (flags & ~ChordPhrase::kMuted);
        }
    publish(p);
    pushEdit(p);
    return true;
}

int ChordSeqPatternModel::setEventLength(int, int index, float amount)
{
    ChordPhrase& phrase = current();
    const int on = noteOnIndex(phrase, index);
    const int off = noteOffIndex(phrase, on);
    // A bad index ends here as well, because noteOffIndex answers -1 for it.
    if (off < 0 || !std::isfinite(amount))
        return index;
    RandomizableSequencerDataModel::clearRandomizeFlag();
    const int p = phraseIndex();
    baseline(p);
    const ChordEvent& e = phrase.events[on];
    // A note-off never comes before its note-on.
    const float end = std::max(e.time + amount - 0.001f, e.time);
    // The note-off must stay ahead of the next chord with the same code, or that chord would find
    // this note-off as its own. With a chord at 4 and an amount of 2, the note-off lands at 5.999;
    // if the same code starts again at 5, it lands at 4.999. Without a later one, the phrase
    // length is the limit.
    float next = kPhraseBeats;
    for (int i = 0; i < phrase.count; ++i) {
        const ChordEvent& other = phrase.events[i];
        if (other.status == 0x90 && other.code == e.code && other.time > e.time) {
            next = other.time;
            break;
        }
    }
    phrase.events[off].time = end < next ? end : next - 0.001f;
    // The new time can put the note-off out of order, and the scans here rely on time order. After
    // the sort `e`, `on` and `off` may refer to other events, so they must not be read again.
    chord_phrase_edit::sortByTime(phrase, on);
    publish(p);
    pushEdit(p);
    return index;
}

int ChordSeqPatternModel::setEventStart(int, int, float) { return -1; }

int ChordSeqPatternModel::setEventStartAndValue(int, int index, float start, int flag, float value)
{
    if (flag != 0 || !std::isfinite(start) || noteOnIndex(current(), index) < 0)
        return index;
    RandomizableSequencerDataModel::clearRandomizeFlag();
    const int p = phraseIndex();
    baseline(p);
    const int moved = m_part.moveNote(p, index, start, kGroupCodes[groupFromValue(value)]);
    pushEdit(p);
    return moved;
}

int ChordSeqPatternModel::removeEvent(int, int index)
{
    if (noteOnIndex(current(), index) < 0)
        return -1;
    const int p = phraseIndex();
    baseline(p);
    m_part.deleteNote(p, index);
    pushEdit(p);
    return -1;
}

int ChordSeqPatternModel::addEvent(float start, float value)
{
    if (!std::isfinite(start))
        return -1;
    // Here the value is the group number itself, not a fraction of 127: 3.0 means group 3.
    // Anything outside 1-4 falls back to group 0.
    const int group = std::isfinite(value) && int(value) >= 1 && int(value) <= 4 ? int(value) : 0;
    const int p = phraseIndex();
    baseline(p);
    const int index = m_part.insertNote(p, start, kGroupCodes[group]);
    // A negative index means no chord was inserted, so no edit is pushed.
    if (index >= 0)
        pushEdit(p);
    return index;
}

void ChordSeqPatternModel::applyEditAction(int action)
{
    RandomizableSequencerDataModel::clearRandomizeFlag();
    switch (action) {
    // Action 0 keeps the whole phrase as it was when the drag began. Action 1 puts that copy back,
    // so it depends on an earlier action 0; it publishes but calls neither baseline nor pushEdit.
    case 0:
        m_part.dragBuffer() = current();
        m_core.setDragging(true);
        break;
    case 1:
        current() = m_part.dragBuffer();
        publish(phraseIndex());
        break;
    case 3: m_core.setDragging(false); break;
    case 4: m_core.nextAction(); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Macro actions

std::vector<MacroAction> ChordSeqPatternModel::getMacroActions()
{
    return std::vector<MacroAction>(std::begin(kMacros), std::end(kMacros));
}

void ChordSeqPatternModel::performMacroAction(int id, float argument)
{
    m_core.nextAction();
    RandomizableSequencerDataModel::clearRandomizeFlag();
    const int p = phraseIndex();
    // The result lies in 0-8: -1 becomes -0.9 and truncates to 0, and 8 stays 8. Clamping comes
    // before the conversion so that huge values cannot overflow the int.
    const int bar = std::isfinite(argument) ? int(std::clamp(argument, -1.0f, 8.0f) + 0.1f) : 0;
    switch (id) {
    case 0:
        baseline(p);
        m_part.copyPhraseToFourBars(p);
        pushEdit(p);
        break;
    case 1: {
        const ChordPhrase& phrase = current();
        ChordBarClipboard& clip = m_part.barClipboard();
        // Emptied first, so copying a bar without chords leaves an empty clipboard.
        clip.count = 0;
        const float from = 4.0f * float(bar);
        for (int i = 0; i < phrase.count && clip.count < ChordBarClipboard::kCapacity; ++i) {
            const ChordEvent& e = phrase.events[i];
            if (!counted(e))
                continue;
            // Stopping at the first event past the bar is valid only because the events are in
            // time order.
            if (e.time >= from + 4.0f)
                break;
            const int off = noteOffIndex(phrase, i);
            // Starts are stored relative to the bar, and the length may run past its end. For bar
            // 1, a chord from 5 to 9 is kept as start 1, length 4. A chord without a note-off is
            // not copied.
            if (e.time >= from && off >= 0)
                clip.spans[clip.count++] = {e.time - from, phrase.events[off].time - e.time, e.code, e.velocity,
                                            e.strum, 0, e.flags};
        }
        break;
    }
    case 2:
        baseline(p);
        m_part.pasteBar(p, bar);
        pushEdit(p);
        break;
    default: break;
    }
}

void ChordSeqPatternModel::revertToStoredCopy()
{
    RandomizableSequencerDataModel::clearRandomizeFlag();
    const int p = phraseIndex();
    // Taking the baseline and pushing the edit makes the revert an undo step like other edits.
    baseline(p);
    current() = m_part.storedPhrase(p);
    publish(p);
    pushEdit(p);
}

// ---------------------------------------------------------------------------
// Randomize

void ChordSeqPatternModel::varyValues(ChordPhrase& p)
{
    ChordSeqRandomize& gen = m_part.generator();
    const bool velo = gen.option(ChordSeqRandomize::kVelo);
    const bool strum = gen.option(ChordSeqRandomize::kStrumType);
    if (!velo && !strum)
        return;
    const float amount = gen.amount();
    const int count = std::clamp(p.count, 0, ChordPhrase::kCapacity);
    for (int i = 0; i < count; ++i) {
        ChordEvent& e = p.events[i];
        if (!counted(e))
            continue;
        if (velo) {
            const float x = (draw() - 0.5f) * amount;
            float f = float(e.velocity);
            // Scales by the room left in each direction, so loud chords rise less and soft ones
            // fall less. At amount 1 and velocity 100, x = 0.25 gives 106 and x = -0.25 gives 75.
            // The result is held at 1 or above.
            f = x >= 0.0f ? f + (127.0f - f) * x : f * (1.0f + x);
            e.velocity = static_cast<std::uint8_t>(std::clamp(int(std::max(f, 1.0f)), 1, 127));
        }
        const int group = chordCodeGroup(e.code);
        // Only groups 3 and 4 get a new strum type, and only above an amount of 0.2. Rounding
        // makes type 1 about twice as likely as 0 or 2.
        if (strum && amount > 0.2f && (group == 3 || group == 4))
            e.strum = static_cast<std::uint8_t>(int(draw() * 2.0f + 0.5f));
    }
}

// Chords come first because varyValues reads each event's group from its code to decide on the
// strum type.
void ChordSeqPatternModel::generate(ChordPhrase& phrase)
{
    if (m_part.generator().option(ChordSeqRandomize::kArpeggio))
        m_part.generator().randomizeChords(phrase);
    varyValues(phrase);
}

// ---------------------------------------------------------------------------
// The set of phrases

int ChordSeqMultiPatternModel::addListener(PatternCallback callback, void* userData)
{
    return m_listeners.add(callback, userData);
}

void ChordSeqMultiPatternModel::removeListener(PatternCallback callback, void* userData)
{
    m_listeners.remove(callback, userData);
}

// The pointer refers to a member that each call overwrites, so it is valid only while this model
// lives.
const std::int32_t* ChordSeqMultiPatternModel::getChainedPatterns(int* count)
{
    m_chain[0] = m_part.currentPhrase();
    if (count)
        *count = 1;
    return m_chain;
}

int ChordSeqMultiPatternModel::getCurrentPattern() { return m_part.currentPhrase(); }

void ChordSeqMultiPatternModel::selectPattern(int n, int)
{
    if (n >= 0 && n < ChordProcessor::kPhrases)
        m_part.requestPhrase(n);
}

void ChordSeqMultiPatternModel::releasePattern() { m_part.releasePhrase(); }

void ChordSeqMultiPatternModel::copyPattern(int n)
{
    if (n >= 0 && n < ChordProcessor::kPhrases)
        m_part.phraseClipboard() = m_part.phrase(n);
}

// Shared end of paste and clear; neither takes a baseline or pushes an edit.
void ChordSeqMultiPatternModel::replaced(int n)
{
    m_part.commitPhrase(n);
    m_part.notifyPatternChanged();
}

void ChordSeqMultiPatternModel::pastePattern(int n)
{
    if (n < 0 || n >= ChordProcessor::kPhrases)
        return;
    m_part.editPhrase(n) = m_part.phraseClipboard();
    replaced(n);
}

void ChordSeqMultiPatternModel::clearPattern(int n)
{
    if (n < 0 || n >= ChordProcessor::kPhrases)
        return;
    // Only the count is reset. Old events stay in the array, but the loops over a phrase stop at
    // the count; its start and end are kept.
    m_part.editPhrase(n).count = 0;
    replaced(n);
}

const std::uint8_t* ChordSeqMultiPatternModel::exportMidiFile(int n, int* length)
{
    int size = 0;
    const std::uint8_t* bytes =
        n >= 0 && n < ChordProcessor::kPhrases ? m_part.exportPhraseAsMidiFile(n, size) : nullptr;
    // A bad phrase number, a null result and a size of zero or less all reach the caller the same
    // way: null with length 0.
    if (!bytes || size <= 0) {
        bytes = nullptr;
        size = 0;
    }
    if (length)
        *length = size;
    return bytes;
}

} // namespace Nox::T8
