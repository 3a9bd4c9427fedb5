// The slice sequencer's editing side: edit commands, copy and paste, the
// per-variation edit undo, the randomizer with its own history and the
// upkeep of the variations when the target's slice list changes. All of it
// runs on the thread that calls, against the owned copies; a changed
// variation reaches playback through its hand-over.
#include "engine/sequencers/SliceSequencer.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/sequencers/SliceShuffle.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr std::int32_t kIdDefaultVelocity = nox::fourcc("dfvl");
constexpr std::int32_t kIdSliceAdded = nox::fourcc("adds");
constexpr std::int32_t kIdSliceRemoved = nox::fourcc("dels");
constexpr std::int32_t kIdSliceMoved = nox::fourcc("movs");

constexpr int kIdRevert = 0;
constexpr int kIdRandomize = 69;
constexpr int kIdRandomizeUndo = 70;
constexpr int kIdRandomizeRedo = 71;
constexpr int kIdCopy = 73;
constexpr int kIdPaste = 74;
constexpr int kIdClear = 75;

constexpr int kCapacity = SliceVariation::kCapacity;
// Key 48 records slice 0, so the key just below it (kEraseKey, 47) is free to act as the erase key
// in recordNote.
constexpr int kSliceKey = 48;
constexpr double kMinShift = 0.6;
constexpr double kLatestDrag = 15.95;

bool validSlice(int s)
{
    return s >= 0 && s < kCapacity;
}

bool validEvent(const SliceVariation& v, int i)
{
    // The stored count is clamped before use, so a count outside 0..208 can't let an index reach
    // past the events array.
    return i >= 0 && i < std::clamp(v.eventCount, 0, kCapacity);
}

// Whole part of a float as a slice number; -1 for anything unusable.
int sliceOf(float f)
{
    // The range is tested before the cast because converting an out-of-range float to int is
    // undefined. The cast drops the fraction: 207.9 gives 207, 208.0 gives -1, and -0.5 still
    // counts as slice 0.
    return std::isfinite(f) && f > -1.0f && f < float(kCapacity) ? int(f) : -1;
}

// Maps the view's parameter number to the value it draws. Reverse (5) is a flag with no float
// behind it and gives null, so drawEventParameter handles 5 before it dereferences the result.
float* drawnField(SliceEvent& e, int param)
{
    switch (param) {
    case 0: return &e.level;
    case 1: return &e.pitch;
    case 2: return &e.filter;
    case 3: return &e.decay;
    case 4: return &e.pan;
    default: return nullptr;
    }
}

bool bipolar(int param)
{
    // Pitch and pan run from -1 to 1 with 0 in the middle; the other drawn values run from 0 to 1.
    return param == 1 || param == 4;
}

// A variation's events in use, as the shared randomizer steps see them.
class ShuffleView : public slice_shuffle::Events
{
public:
    // The view holds a reference and writes straight into the variation, which must outlive it. It
    // has no way to change the event count, and moving a position through it does not sort the
    // events.
    explicit ShuffleView(SliceVariation& v) : m_v(v) {}
    int count() const override { return std::clamp(m_v.eventCount, 0, kCapacity); }
    double position(int i) const override { return m_v.events[i].position; }
    void setPosition(int i, double beats) override { m_v.events[i].position = float(beats); }
    int slice(int i) const override { return m_v.events[i].slice; }
    void setSlice(int i, int slice) override { m_v.events[i].slice = slice; }
    void swap(int i, int j) override { std::swap(m_v.events[i], m_v.events[j]); }

private:
    SliceVariation& m_v;
};

bool sliceOrdered(const SliceVariation& v)
{
    // True when event i plays slice i throughout, the layout in which an event index and a slice
    // number are interchangeable. An empty variation passes too, so sliceAdded can put slice 0
    // into it.
    for (int i = 0; i < std::clamp(v.eventCount, 0, kCapacity); ++i)
        if (v.events[i].slice != i)
            return false;
    return true;
}

// Moves of one variation change of a unipolar value by a draw d in -1..1.
double moved(double v, double d, double depth)
{
    // The step is a share of the room left in its direction, so a value in 0..1 stays there for a
    // depth in 0..1. At depth 1, 0.6 becomes 0.8 for a draw of 0.5 and 0.3 for a draw of -0.5.
    return d >= 0.0 ? v + d * depth * (1.0 - v) : v * (1.0 + d * depth);
}

double windowStart(double position)
{
    // The window opens 0.05 before the hit and is folded into one bar of 4 beats: position 5 gives
    // 0.95, which inWindow matches with hits near 1, 5 and 9. A negative start is left unfolded so
    // that a hit at 0 lies inside its own window.
    const double q = position - 0.05;
    return q >= 0.0 ? std::fmod(q, 4.0) : q;
}

bool inWindow(double position, double q)
{
    const double p = std::fmod(position, 4.0);
    return p > q && p < q + 0.1;
}

} // namespace

// ---------------------------------------------------------------------------
// Shared helpers

double SliceSequencer::snap(double t) const
{
    const double g = editGrid();
    // Rounds to the nearest grid line, halves upward, for times from 0 on: with a grid of 0.25,
    // 0.4 gives trunc(2.1) = 2 steps, so 0.5. The division relies on editGrid never being zero,
    // hence its tiny step when the grid is off.
    return std::trunc((g * 0.5 + t) / g) * g;
}

float SliceSequencer::defaultLevel() const
{
    int size = 0;
    const void* answer = askUp(kIdDefaultVelocity, &size);
    // Without a usable 4-byte answer new hits get full level, and the value cached for recording
    // is left as it was.
    if (!answer || size != 4)
        return 1.0f;
    std::int32_t v = 0;
    std::memcpy(&v, answer, sizeof v);
    // The factor is 1/127, so velocity 127 becomes level 1.0.
    const float level = float(v * 0.007874016);
    // Recording reads the newest answer without asking from the audio thread.
    m_defaultLevel.store(level, std::memory_order_relaxed);
    return level;
}

// Every change to an owned variation has to end here, or playback keeps the previous copy. The
// view block shows just the edited variation, so changes to the others leave it alone.
void SliceSequencer::variationChanged(int v)
{
    publishVariation(v);
    if (v == editedVariation()) {
        buildViewData();
        flagNotice(kNoticeView);
    }
}

void SliceSequencer::editedChanged()
{
    variationChanged(editedVariation());
}

// Sorts by position and returns where the event that started at index k ended up. With positions
// 3, 1, 2 and k = 0, the event moves to 1 and then 2, and 2 is returned.
int SliceSequencer::sortEvents(SliceVariation& v, int k)
{
    const int n = std::clamp(v.eventCount, 0, kCapacity);
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (v.events[j].position < v.events[i].position) {
                std::swap(v.events[i], v.events[j]);
                // The two cases must exclude each other: a second plain test would see the k just
                // set to j and move it straight back to i.
                if (k == i)
                    k = j;
                else if (k == j)
                    k = i;
            }
    return k;
}

// ---------------------------------------------------------------------------
// Edit undo

void SliceSequencer::beginEditUndo(int v)
{
    // Stores the state before the first edit of a variation, once, as the entry undo can return
    // to. It must therefore run before the edit changes anything; pushEditUndo then stores the
    // state after each edit.
    if (m_historyStarted[v])
        return;
    m_historyStarted[v] = true;
    m_editHistories[v]->push(&m_variations[v], EditUndoHistory::kUntimedEdit, 0, true);
}

void SliceSequencer::pushEditUndo(int v)
{
    // The gesture id travels with the state, so the many steps of one drag or stroke all carry the
    // same id, while a new gesture raises it first.
    m_editHistories[v]->push(&m_variations[v], m_gestureId, 0, false);
}

bool SliceSequencer::canUndoPatternEdit() const
{
    const EditUndoHistory& h = *m_editHistories[editedVariation()];
    // The newest entry is the current state, so a step back needs one more entry behind it. With
    // the starting state and one edit, count 2 and depth 0 allow an undo; after it, depth 1 would
    // need 3.
    return h.count() >= h.undoDepth() + 2;
}

bool SliceSequencer::canRedoPatternEdit() const
{
    return m_editHistories[editedVariation()]->undoDepth() > 0;
}

void SliceSequencer::undoPatternEdit()
{
    stepPatternEdit(false);
}

void SliceSequencer::redoPatternEdit()
{
    stepPatternEdit(true);
}

void SliceSequencer::stepPatternEdit(bool forward)
{
    // Stepping the edit history ends the current run of randomizing, so the next randomize starts
    // a new history from the state found then.
    m_randomizeValid.store(false, std::memory_order_relaxed);
    if (!(forward ? canRedoPatternEdit() : canUndoPatternEdit()))
        return;
    EditUndoHistory& history = *m_editHistories[editedVariation()];
    // The step is read into a local copy first, so a failed one leaves the edited variation
    // untouched.
    SliceVariation restored;
    if (!(forward ? history.redo(&restored) : history.undo(&restored)))
        return;
    edited() = restored;
    editedChanged();
}

// ---------------------------------------------------------------------------
// Edit commands

bool SliceSequencer::editCommand(const void* data, int length)
{
    if (!data || length < 20)
        return false;
    // The record is 20 bytes: command, event or tool number, two floats and option bits. It is
    // copied field by field because the incoming pointer need not be aligned. Commands with
    // unusable values are dropped but still answer true; only a missing or short record gives
    // false.
    std::int32_t command = 0, a = 0, options = 0;
    float x = 0.0f, y = 0.0f;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::memcpy(&command, bytes, 4);
    std::memcpy(&a, bytes + 4, 4);
    std::memcpy(&x, bytes + 8, 4);
    std::memcpy(&y, bytes + 12, 4);
    std::memcpy(&options, bytes + 16, 4);
    // Any command, even an audition, ends the run of randomizing.
    m_randomizeValid.store(false, std::memory_order_relaxed);
    const int vi = editedVariation();
    SliceVariation& v = edited();
    const bool finite = std::isfinite(x) && std::isfinite(y);
    switch (command) {
    case kBeginDrag:
        ++m_gestureId;
        if (validEvent(v, a)) {
            // The drag steps send x as an offset from this starting position, not as a time, so
            // the start is kept for the whole drag.
            m_draggedEvent = a;
            m_dragStartPosition = v.events[a].position;
            m_dragStartSlice = v.events[a].slice;
        }
        break;
    case kDrag: {
        const int slice = sliceOf(y);
        if (!validEvent(v, a) || slice < 0 || !finite)
            break;
        m_gestureActive = true;
        beginEditUndo(vi);
        v.events[a].slice = slice;
        // A start of 2.0 with an offset of 0.6 gives 2.6, which a 0.25 grid turns into 2.5. Option
        // bit 2 leaves the time unsnapped.
        double t = std::max(std::min(double(x) + m_dragStartPosition, kLatestDrag), 0.0);
        if (!(options & 2))
            t = snap(t);
        // Moving a hit to another slice keeps its time unless it is clearly dragged sideways too.
        // With a 0.25 grid, a hit at 1.1 would snap to 1.0; that is within 0.125, so it stays at
        // 1.1.
        if (slice != m_dragStartSlice && std::fabs(m_dragStartPosition - t) <= std::max(editGrid() * 0.5, 0.1))
            t = m_dragStartPosition;
        v.events[a].position = float(t);
        // Sorting can move the hit past its neighbours. The next drag step must name it by its new
        // index, since a is taken as sent.
        m_draggedEvent = sortEvents(a);
        pushEditUndo(vi);
        editedChanged();
        break;
    }
    case kDraw:
        if (!validEvent(v, a) || !finite)
            break;
        // The first draw step of a stroke takes a new gesture id, and later ones share it until
        // kEndGesture clears the flag.
        if (!m_gestureActive)
            ++m_gestureId;
        m_gestureActive = true;
        beginEditUndo(vi);
        // For drawing, y carries the option bits; the record's own options word is not used here.
        drawEventParameter(a, x, int(y));
        pushEditUndo(vi);
        editedChanged();
        break;
    case kInsert: {
        const int slice = sliceOf(y);
        if (slice < 0 || !finite)
            break;
        ++m_gestureId;
        beginEditUndo(vi);
        insertEventAt(x, slice);
        pushEditUndo(vi);
        editedChanged();
        break;
    }
    case kDelete:
        if (!validEvent(v, a))
            break;
        ++m_gestureId;
        beginEditUndo(vi);
        deleteEvent(v, a);
        pushEditUndo(vi);
        editedChanged();
        break;
    case kAuditionEvent:
        if (validEvent(v, a))
            requestAudition(v.events[a].slice);
        break;
    case kAuditionSlice:
        if (validSlice(a))
            requestAudition(a);
        break;
    case kTool:
        ++m_gestureId;
        // Revert and double hand the variation over themselves, so only the reset tools are
        // wrapped in the undo and publish steps here.
        if (a == kToolRevert) {
            revert();
        } else if (a == kToolDouble) {
            doubleVariation();
        } else if (a == kToolResetAll || (a >= kToolLevel && a <= kToolReverse)) {
            beginEditUndo(vi);
            resetEventParameter(a);
            pushEditUndo(vi);
            editedChanged();
        }
        break;
    case kToggleMute:
        if (!validEvent(v, a))
            break;
        beginEditUndo(vi);
        v.events[a].flags ^= SliceEvent::kMuted;
        pushEditUndo(vi);
        editedChanged();
        break;
    case kLoopStart:
    case kLoopEnd:
        if (finite)
            setLoopPoint(command == kLoopStart, x);
        break;
    case kEndGesture: m_gestureActive = false; break;
    default: break;
    }
    return true;
}

bool SliceSequencer::insertEventAt(double x, int slice)
{
    SliceVariation& v = edited();
    if (x > v.length - 0.05 || x < 0.0)
        return false;
    const double t = snap(x);
    // A hit closer than half a grid step is replaced rather than doubled: 0.125 beats on a 0.25
    // grid. The floor of 0.02 keeps this working when the grid step is tiny.
    const double near = std::max(editGrid() * 0.5, 0.02);
    int count = std::clamp(v.eventCount, 0, kCapacity);
    int replaced = -1;
    for (int i = 0; i < count && replaced < 0; ++i)
        if (std::fabs(v.events[i].position - t) < near)
            replaced = i;
    // A full variation still takes a hit that replaces another, because the deletion below frees
    // its slot first.
    if (replaced < 0 && count >= kCapacity)
        return false;
    if (replaced >= 0)
        deleteEvent(v, replaced);
    // Read again because deleteEvent lowers the count by one; the old value would leave a gap
    // before the new hit.
    count = v.eventCount;
    SliceEvent e = defaultEvent();
    e.slice = slice;
    e.position = float(t);
    e.level = defaultLevel();
    v.events[count] = e;
    v.eventCount = count + 1;
    sortEvents(count);
    return true;
}

void SliceSequencer::deleteEvent(SliceVariation& v, int i)
{
    const int count = std::clamp(v.eventCount, 0, kCapacity);
    if (i < 0 || i >= count)
        return;
    // The ranges overlap, which memmove permits. Deleting index 2 of 5 moves two events down;
    // deleting the last moves none.
    std::memmove(&v.events[i], &v.events[i + 1], sizeof(SliceEvent) * size_t(count - i - 1));
    v.eventCount = count - 1;
}

void SliceSequencer::drawEventParameter(int a, float x, int options)
{
    SliceVariation& v = edited();
    const int param = std::clamp(viewParamIndex(), 0, 5);
    // Option bit 1 applies the stroke to all hits instead of just hit a, which the caller has
    // already checked to be a valid index.
    const int first = (options & 1) ? 0 : a;
    const int end = (options & 1) ? std::clamp(v.eventCount, 0, kCapacity) : a + 1;
    // Bit 4 restores all values of the chosen hits, whichever parameter the view shows, and so is
    // tested before the parameter.
    if (options & 4) {
        for (int i = first; i < end; ++i) {
            SliceEvent& e = v.events[i];
            e.level = defaultLevel();
            e.pitch = 0.0f;
            e.filter = 1.0f;
            e.decay = 1.0f;
            e.pan = 0.0f;
            e.flags &= ~std::uint32_t(SliceEvent::kReversed);
        }
    } else if (param == 5) {
        for (int i = first; i < end; ++i) {
            if (x > 0.5f)
                v.events[i].flags |= SliceEvent::kReversed;
            else
                v.events[i].flags &= ~std::uint32_t(SliceEvent::kReversed);
        }
    } else {
        const double h = std::clamp(double(x), 0.0, 1.0);
        // The drawn height 0..1 is stretched to -1..1 for pitch and pan: 0.5 is the centre and
        // 0.75 gives 0.5.
        const double target = bipolar(param) ? 2.0 * h - 1.0 : h;
        // The change is measured on hit a before the loop alters it, then added to each hit, so
        // their differences survive up to the clamp. Drawing a from 0.5 to 0.7 takes another hit
        // from 0.3 to 0.5. Bit 2 nudges by 0.01 instead, following the direction since the last
        // draw.
        const double change = (options & 2) ? (x > m_lastDrawValue ? 0.01 : -0.01) : target - *drawnField(v.events[a], param);
        const double low = bipolar(param) ? -1.0 : 0.0;
        for (int i = first; i < end; ++i) {
            float* field = drawnField(v.events[i], param);
            *field = float(std::clamp(*field + change, low, 1.0));
        }
    }
    m_lastDrawValue = x;
}

void SliceSequencer::resetEventParameter(int tool)
{
    SliceVariation& v = edited();
    const bool all = tool == kToolResetAll;
    for (int i = 0; i < std::clamp(v.eventCount, 0, kCapacity); ++i) {
        SliceEvent& e = v.events[i];
        if (all || tool == kToolLevel)
            e.level = defaultLevel();
        if (all || tool == kToolDecay)
            e.decay = 1.0f;
        if (all || tool == kToolFilter)
            e.filter = 1.0f;
        if (all || tool == kToolPitch)
            e.pitch = 0.0f;
        if (all || tool == kToolPan)
            e.pan = 0.0f;
        if (all || tool == kToolReverse)
            e.flags &= ~std::uint32_t(SliceEvent::kReversed);
    }
}

void SliceSequencer::doubleVariation()
{
    const int vi = editedVariation();
    SliceVariation& v = edited();
    const int n = v.eventCount;
    const float span = v.length - v.loopStart;
    const float doubled = v.length + span;
    // Twice the events must fit, which bounds the writes in the copy loop. The range test is
    // written as a negation so that a NaN length is refused as well.
    if (n < 1 || 2 * n > kCapacity || !(doubled >= 4.0f && doubled <= 16.0f))
        return;
    beginEditUndo(vi);
    const int first = firstIndexOf(v);
    const int end = endIndexOf(v);
    // Events past the playing range are cut off first, as the copies take their slots. A loop from
    // 2 to 4 has a span of 2: its hits are repeated two beats later and the new end is 6.
    v.eventCount = end;
    if (first >= 0)
        for (int i = first; i < end; ++i) {
            v.events[v.eventCount] = v.events[i];
            v.events[v.eventCount].position += span;
            ++v.eventCount;
        }
    v.length = doubled;
    pushEditUndo(vi);
    editedChanged();
    zoomToVariation();
}

void SliceSequencer::revert()
{
    // Cleared here too, because the revert message reaches this method without passing through
    // editCommand.
    m_randomizeValid.store(false, std::memory_order_relaxed);
    edited() = m_saved[editedVariation()];
    editedChanged();
}

void SliceSequencer::clearEdited()
{
    SliceVariation& v = edited();
    // Zeroing gives no events and a loop start of 0. The length must then be set, since a loop
    // needs its end past its start.
    std::memset(&v, 0, sizeof v);
    v.length = 4.0f;
    // An empty variation stops playback where it plays.
    editedChanged();
}

void SliceSequencer::setLoopPoint(bool start, float x)
{
    SliceVariation& v = edited();
    // The editor sends the point as a fraction of 16 beats, so 0.25 means beat 4.
    const float beats = x * 16.0f;
    // The loop keeps a span: an empty one would never advance.
    if (start ? !(beats >= 0.0f && beats < v.length) : !(beats > v.loopStart))
        return;
    (start ? v.loopStart : v.length) = beats;
    editedChanged();
}

// ---------------------------------------------------------------------------
// Other edit messages

bool SliceSequencer::editMessage(int id, const void* data, int length)
{
    // These commands carry no payload, so they are handled before data is looked at. Only an
    // unknown id returns false; a known one with a malformed payload is swallowed and changes
    // nothing.
    switch (id) {
    case kIdRevert: revert(); return true;
    case kIdRandomize: randomize(); return true;
    case kIdRandomizeUndo: randomizeStep(-1); return true;
    case kIdRandomizeRedo: randomizeStep(1); return true;
    case kIdCopy: m_clipboard = edited(); return true;
    case kIdPaste:
        m_randomizeValid.store(false, std::memory_order_relaxed);
        // An empty clipboard is not pasted, so pasting before any copy can't wipe the edited
        // variation.
        if (m_clipboard.eventCount >= 1) {
            edited() = m_clipboard;
            editedChanged();
        }
        return true;
    case kIdClear: clearEdited(); return true;
    default: break;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // Added and moved slices arrive as two floats, slice number then position, while a removed
    // slice arrives as one 32-bit integer.
    if (id == kIdSliceAdded || id == kIdSliceMoved) {
        if (bytes && length == 8) {
            float s = 0.0f, t = 0.0f;
            std::memcpy(&s, bytes, 4);
            std::memcpy(&t, bytes + 4, 4);
            if (sliceOf(s) >= 0 && std::isfinite(t)) {
                if (id == kIdSliceAdded)
                    sliceAdded(sliceOf(s), t);
                else
                    sliceMoved(sliceOf(s), t);
            }
        }
        return true;
    }
    if (id == kIdSliceRemoved) {
        if (bytes && length == 4) {
            std::int32_t s = 0;
            std::memcpy(&s, bytes, 4);
            if (validSlice(s))
                sliceRemoved(s);
        }
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Slice list upkeep

void SliceSequencer::sliceAdded(int s, float t)
{
    for (int vi = 0; vi < kVariations; ++vi) {
        SliceVariation& v = m_variations[vi];
        const int count = std::clamp(v.eventCount, 0, kCapacity);
        // While events still match the slice list one to one, the new slice gets a hit of its own
        // at index s. Adding slice 1 to hits 0, 1, 2 leaves four hits, with the old 1 and 2
        // renumbered 2 and 3.
        if (sliceOrdered(v) && s <= count) {
            if (count >= kCapacity)
                continue;
            std::memmove(&v.events[s + 1], &v.events[s], sizeof(SliceEvent) * size_t(count - s));
            v.events[s] = defaultEvent();
            v.events[s].slice = s;
            v.events[s].position = t;
            v.eventCount = count + 1;
            for (int i = s + 1; i <= count; ++i)
                v.events[i].slice = i;
        } else {
            // A rearranged variation gets no new hit; its numbers are shifted so each hit keeps
            // its sound. Slices 2, 0, 1 become 3, 0, 2 when slice 1 is added.
            for (int i = 0; i < count; ++i)
                if (v.events[i].slice >= s)
                    ++v.events[i].slice;
        }
        variationChanged(vi);
    }
}

void SliceSequencer::sliceRemoved(int s)
{
    for (int vi = 0; vi < kVariations; ++vi) {
        SliceVariation& v = m_variations[vi];
        // Runs from the end because deleteEvent pulls later events down by one. Those have been
        // handled already, whereas a forward loop would skip the event after each deletion.
        for (int i = std::clamp(v.eventCount, 0, kCapacity) - 1; i >= 0; --i) {
            if (v.events[i].slice == s)
                deleteEvent(v, i);
            else if (v.events[i].slice > s)
                --v.events[i].slice;
        }
        variationChanged(vi);
    }
}

void SliceSequencer::sliceMoved(int s, float t)
{
    for (int vi = 0; vi < kVariations; ++vi) {
        SliceVariation& v = m_variations[vi];
        if (!sliceOrdered(v) || s >= std::clamp(v.eventCount, 0, kCapacity))
            continue;
        // A hit follows its slice only for moves under a quarter beat: from 1.0 it goes along to
        // 1.2 but not to 1.25.
        if (std::fabs(t - v.events[s].position) < 0.25f) {
            v.events[s].position = t;
            variationChanged(vi);
        }
    }
}

// ---------------------------------------------------------------------------
// Randomizer

int SliceSequencer::randomizeAvailability() const
{
    // Two bits in one number: 1 for undo, 2 for redo, so 3 when both are possible.
    return (m_randomizeHistory.undoCount() > 0 ? 1 : 0) + (m_randomizeHistory.redoCount() > 0 ? 2 : 0);
}

void SliceSequencer::randomize()
{
    const int vi = editedVariation();
    ++m_gestureId;
    beginEditUndo(vi);
    // The first randomize of a run restarts this history and stores the untouched variation as its
    // first entry. Later ones add to it until an edit, undo, paste or revert clears the flag.
    if (!m_randomizeValid.load(std::memory_order_relaxed)) {
        m_randomizeHistory.init(kRandomizeCapacity, sizeof(SliceVariation));
        m_randomizeHistory.push(&edited());
        m_randomizeValid.store(true, std::memory_order_relaxed);
    }
    randomizeVariation();
    pushEditUndo(vi);
    m_randomizeHistory.push(&edited());
    editedChanged();
}

void SliceSequencer::randomizeStep(int direction)
{
    SliceVariation& v = edited();
    // The history writes straight into the edited variation, so its counts are checked first. The
    // run stays valid, and a further randomize continues the same history.
    const bool stepped = direction < 0 ? m_randomizeHistory.undoCount() > 0 && m_randomizeHistory.undo(&v)
                                       : m_randomizeHistory.redoCount() > 0 && m_randomizeHistory.redo(&v);
    if (stepped)
        editedChanged();
}

bool SliceSequencer::needsAnotherShuffle(const SliceVariation& base, const SliceVariation& e) const
{
    // Only the events both hold are compared.
    const int n = std::min(std::clamp(e.eventCount, 0, kCapacity), std::clamp(base.eventCount, 0, kCapacity));
    if (n < 1)
        return false;
    ShuffleView bv(const_cast<SliceVariation&>(base));
    ShuffleView ev(const_cast<SliceVariation&>(e));
    const double a = slice_shuffle::smallestGap(bv, n);
    const double b = slice_shuffle::smallestGap(ev, n);
    // Distance from the last compared hit to the next bar line: a hit at 3.5 leaves fmod(12.5, 4)
    // = 0.5. It counts as a gap like those between hits.
    const double g = std::fmod(16.0 - e.events[n - 1].position, 4.0);
    const double h = std::fmod(16.0 - base.events[n - 1].position, 4.0);
    // The tightest gap may shrink to 70 percent of the base's at most: 0.25 allows 0.175. The
    // first hit must also stay within a beat of its old place, unless the base already started
    // within the first beat.
    if (std::min(g, b) >= 0.7 * std::min(h, a))
        return !(base.events[0].position <= 1.0f || std::fabs(base.events[0].position - e.events[0].position) <= 1.0f);
    return true;
}

void SliceSequencer::randomizeVariation()
{
    SliceVariation& v = edited();
    const double depth = getParameter(kRandParamDepth);
    // Squaring keeps low depths mild: at depth 0.5 the depth terms below have a quarter of their
    // full weight, so 0.99 - 0.4 * e is 0.89 rather than 0.59.
    const double e = depth * depth;
    const auto on = [this](int index) { return getParameter(index) > 0.5f; };
    const slice_shuffle::Constants constants = {0.00007629627 * e + 0.000015259255, 0.2, 0.99 - 0.4 * e,
                                                0.99 - 0.15 * e, 0.95 - 0.3 * e};
    ShuffleView view(v);
    if (on(kRandParamReorder) && depth > 0.0) {
        const std::uint8_t* base = m_randomizeHistory.base();
        const slice_shuffle::Columns columns = slice_shuffle::columnsOf(m_rotation);
        // Every third rotation builds on the variation as it stands; the others go back to the
        // base first, so reordering doesn't pile up without limit.
        if (m_rotation % 3 != 0 && base)
            std::memcpy(&v, base, sizeof v);
        // The shift needs a whole bar; without one it is skipped, and it
        // gives up after a bounded number of tries.
        const bool shifts = columns.shift && slice_shuffle::wholeBars(v.length) > 0;
        if (shifts) {
            // Stands in for a missing base. With no events to compare, needsAnotherShuffle returns
            // false and the size of the shift alone decides.
            SliceVariation empty;
            initVariation(empty);
            empty.length = 0.0f;
            for (int tries = 0; tries < kMaxShiftTries; ++tries) {
                // Each try starts from the base again, so rejected tries leave no trace. If none
                // is accepted, the last one stands.
                if (base)
                    std::memcpy(&v, base, sizeof v);
                const int passes = slice_shuffle::passes(constants);
                double s = 0.0;
                for (int pass = 0; pass < passes; ++pass) {
                    s = slice_shuffle::shiftPass(view, v.length);
                    slice_shuffle::scramble(view, constants);
                }
                SliceVariation baseCopy;
                if (base)
                    std::memcpy(&baseCopy, base, sizeof baseCopy);
                if (!needsAnotherShuffle(base ? baseCopy : empty, v) && s >= kMinShift)
                    break;
            }
        }
        if (columns.repeat) {
            // The shift passes have scrambled the events already, so this is done only when they
            // were skipped.
            if (!shifts)
                slice_shuffle::scramble(view, constants);
            slice_shuffle::repeat(view, constants);
        }
        if (columns.replace && v.eventCount > 0)
            slice_shuffle::replace(view, constants);
        m_rotation = (m_rotation + 1) % slice_shuffle::kRotations;
    }
    const bool level = on(kRandParamLev), pitch = on(kRandParamPit), filter = on(kRandParamFil),
               decay = on(kRandParamDec), pan = on(kRandParamPan), reverse = on(kRandParamRev);
    // The factor is 2/32767, so values from 0 to 32767 spread over -1..1.
    const auto draw = [] { return platform::random15() * 0.00006103702 - 1.0; };
    const auto unipolar = [&](float& f) { f = float(moved(f, draw(), depth)); };
    // Pitch and pan are mapped to 0..1, moved and mapped back. At depth 1, a pitch of 0 with a
    // draw of 0.5 goes 0.5, 0.75 and back to 0.5.
    const auto twoSided = [&](float& f) { f = float(2.0 * moved((f + 1.0) * 0.5, draw(), depth) - 1.0); };
    const int n = std::clamp(v.eventCount, 0, kCapacity);
    for (int i = 0; i < n; ++i) {
        SliceEvent& ev = v.events[i];
        if (level)
            unipolar(ev.level);
        if (pitch)
            twoSided(ev.pitch);
        if (filter)
            unipolar(ev.filter);
        if (decay)
            unipolar(ev.decay);
        if (pan)
            twoSided(ev.pan);
        if (reverse) {
            const double d = draw();
            // The chance grows with depth: draws above 0.5 reverse at depth 0.5, about a quarter
            // of them, and about half do at depth 1.
            const bool reversed = d > 1.0 - depth;
            const auto apply = [reversed](SliceEvent& x) {
                x.flags = reversed ? (x.flags | SliceEvent::kReversed) : (x.flags & ~std::uint32_t(SliceEvent::kReversed));
            };
            apply(ev);
            // About four draws in five also pass their result to the hits at the same place in
            // every bar, forward as well as reversed. Those hits may still be changed by their own
            // draw later in the loop.
            if (d > -0.6) {
                const double q = windowStart(ev.position);
                for (int j = 0; j < n; ++j)
                    if (inWindow(v.events[j].position, q))
                        apply(v.events[j]);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Recording

void SliceSequencer::setRecording(bool on)
{
    ++m_gestureId;
    const bool was = recording();
    if (!on && was) {
        endRecording(true);
        if (isPlaying() && !latched())
            requestStop();
    } else if (on) {
        // Called for its side effect: it refreshes the cached level that recordNote reads on the
        // audio side.
        defaultLevel();
        // The starting state must be stored before the flag lets the first recorded hit in.
        beginEditUndo(editedVariation());
        m_recording.store(true, std::memory_order_relaxed);
        m_transport.set(TransportRecord::kRecording, 1);
    }
    if (T8ObserverChain* chain = getObserverChain())
        chain->notify(this, 5, nox::fourcc("tran"), 0.0f, nullptr, 0);
    const int playing = playingVariation();
    if (playing != editedVariation())
        setParameterFromOutside(kViewVari, float(playing) / float(kVariations - 1));
    m_eraseHeld.store(false, std::memory_order_relaxed);
}

void SliceSequencer::endRecording(bool pushUndo)
{
    if (!recording())
        return;
    // The flag falls first so that no further notes are taken, then the ring is emptied, and only
    // then is the undo state stored; stored earlier, it would miss the last hits.
    m_recording.store(false, std::memory_order_relaxed);
    m_eraseHeld.store(false, std::memory_order_relaxed);
    m_transport.set(TransportRecord::kRecording, 0);
    markTransportChanged();
    takeRecorded();
    if (pushUndo)
        pushEditUndo(playingVariation());
}

void SliceSequencer::recordNote(int n, int velocity)
{
    // The erase key records nothing itself; it sets a flag for as long as it is down, and velocity
    // 0 releases it.
    if (n == kEraseKey) {
        m_eraseHeld.store(velocity > 0, std::memory_order_relaxed);
        return;
    }
    const int slice = n - kSliceKey;
    // Keys below the first slice name no slice.
    if (velocity <= 0 || !validSlice(slice))
        return;
    // The hit goes into the audio side's own copy so it plays in the next cycle without waiting
    // for the editing side, which gets the same event through the ring.
    const int vi = editedVariation();
    PlayVariation& play = m_play[vi];
    SliceVariation& v = play.data;
    if (v.eventCount >= kCapacity || v.eventCount < 0)
        return;
    if (!isPlaying())
        startFrom(syncPosition(true), true);
    double t = isPlaying() ? position() : 0.0;
    // After the last hit the position runs one span early, toward the next cycle.
    if (t < v.loopStart)
        t += double(v.length) - v.loopStart;
    t = std::max(std::min(t, double(v.length) - 0.05), 0.0);
    t = snap(t);
    SliceEvent e = defaultEvent();
    e.level = m_defaultLevel.load(std::memory_order_relaxed);
    e.position = float(t);
    e.slice = slice;
    e.tag = m_tags[slice];
    v.events[v.eventCount] = e;
    ++v.eventCount;
    sortEvents(v, v.eventCount - 1);
    // The insert and the sort shift indices, so the cached playing range must be worked out again.
    play.firstIndex = firstIndexOf(v);
    play.endIndex = endIndexOf(v);
    m_recorded.push({RecordedChange::kInsert, vi, e});
    // The next-event index may now point at another hit, so a playing variation has to find its
    // place again.
    if (vi == playingVariation() && isPlaying())
        resync();
    // The recorded slice sounds at once.
    const int level = std::clamp(int(e.level * 127.0f), 0, 127);
    if (level > 0)
        T8MidiPart::handleEvent(sliceTrigger(e, level, 0.0f, 0).bytes(), 0, true);
}

void SliceSequencer::eraseDueEvent(int variation, int index)
{
    PlayVariation& play = m_play[variation];
    SliceVariation& v = play.data;
    if (!validEvent(v, index))
        return;
    // Recorded before the deletion, which moves the following event into this slot.
    m_recorded.push({RecordedChange::kErase, variation, v.events[index]});
    deleteEvent(v, index);
    play.firstIndex = firstIndexOf(v);
    play.endIndex = endIndexOf(v);
    flagNotice(kNoticeView);
}

void SliceSequencer::takeRecorded()
{
    bool touched[kVariations] = {};
    RecordedChange change;
    while (m_recorded.pop(change)) {
        // The index is checked before it selects a variation; an entry outside the twelve is
        // skipped and the rest are still taken.
        if (change.variation < 0 || change.variation >= kVariations)
            continue;
        SliceVariation& v = m_variations[change.variation];
        const int count = std::clamp(v.eventCount, 0, kCapacity);
        if (change.kind == RecordedChange::kInsert) {
            if (count >= kCapacity)
                continue;
            v.events[count] = change.event;
            v.eventCount = count + 1;
            sortEvents(v, count);
        } else {
            int found = -1;
            // An erased hit is found by comparing all 48 bytes, as its index may differ between
            // the two copies. The packed layout has no padding to upset this. A hit edited in the
            // meantime no longer matches and stays.
            for (int i = 0; i < count && found < 0; ++i)
                if (std::memcmp(&v.events[i], &change.event, sizeof change.event) == 0)
                    found = i;
            if (found < 0)
                continue;
            deleteEvent(v, found);
        }
        touched[change.variation] = true;
    }
    // Publishing waits until the ring is empty, so many recorded hits cost one hand-over per
    // variation.
    for (int i = 0; i < kVariations; ++i)
        if (touched[i])
            variationChanged(i);
}

} // namespace Nox::T8
