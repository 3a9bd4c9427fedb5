/*
 * Plays a pattern of step values, one row per lane, as modulation of patch parameters, and applies
 * the editor's commands to that pattern. The editor works on m_pattern and publishes copies;
 * beginBlock adopts the newest into m_play, which playback reads. A running lane keeps itself
 * going through the event queue: schedule posts the event for the current step, handleDueEvent
 * applies its value, and advance moves on and schedules again. Parameter writes and editor
 * requests leave flags and lane masks for the next block to carry out. In return, idle resolves
 * the lanes' target parameters and passes queued notices to observers.
 */
#include "engine/sequencers/LoopAutomator.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Patch.h"
#include "engine/sequencers/MidiModuleTypes.h"
#include "engine/sequencers/SequencerPart.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Nox::T8 {

namespace {

constexpr int kObserverNotice = 5;
// Lane events are cancelled by lane number, so the restart tick needs a tag outside the lane
// range; otherwise cancelling a lane could drop the restart as well.
constexpr int kRestartTag = 33;
// One bit per lane, as in the pending masks. The shift needs fewer than 32 lanes.
constexpr std::uint32_t kAllLanes = (1u << LoopAutomator::kLanes) - 1;
// Step lengths in beats, indexed by a lane's resolution. Index 2 gives four steps to the beat; the
// fractions of three are triplet lengths.
const double kResolutions[7] = {0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0, 1.0};
// Sizes of the longer stored layout that setData still accepts: a 28-byte lane header, then 32
// steps of 24 bytes, so 796 bytes a lane.
constexpr int kOlderStepBytes = 24;
constexpr int kOlderLaneBytes = 28 + 32 * kOlderStepBytes;
constexpr int kOlderPatternBytes = LoopAutomator::kLanes * kOlderLaneBytes;

// One assignment a lane drives, resolved off the audio thread.
struct LaneTarget
{
    T8Patch::ResolvedParameter parameter;
    const T8Assignment* original = nullptr; // compared, never read, on the audio thread
    std::int32_t mode = kAssignScale;
    float min = 0.0f;
    float max = 1.0f;
    float sourceValue = 0.5f;
};

// The complete set of targets for all lanes. It is handed to the audio thread as one unit, so
// counts, targets and the chains they were built from always belong together.
struct LaneTargets
{
    // A lane drives at most this many targets; refreshLaneTargets stops walking the chain once the
    // row is full.
    static constexpr int kMost = 32;
    // The patch's chain each lane's targets come from.
    const T8Assignment* builtFrom[LoopAutomator::kLanes] = {};
    std::int32_t count[LoopAutomator::kLanes] = {};
    LaneTarget targets[LoopAutomator::kLanes][kMost];
};

// The parameter table stores pointers to these texts, so they need static storage that lasts as
// long as the table does.
char gLabels[3][12][24];
char gKeys[4][12][16];

// Fills the table on the first call and returns the same one afterwards, so all instances share
// it. An entry's place in the array equals its id, which is why the lane groups are written at
// fixed offsets: 1 for active, 16 for mode, 28 for key and 41 for name.
const vxParameterInfo* parameterTable()
{
    static vxParameterInfo table[LoopAutomator::kParameterCount];
    static bool made = false;
    if (made)
        return table;
    LoopAutomatorTypes& t = loopAutomatorTypes();
    table[0] = {0, "Active", 0, 1.0f, "Modul Active", &t.onOff, nullptr, 2, nullptr};
    for (int n = 0; n < 12; ++n) {
        // 1 to 12, held narrow so that every build sees the texts fit.
        const unsigned char lane = static_cast<unsigned char>(n + 1);
        std::snprintf(gKeys[0][n], 16, "LaneActive%d", lane);
        std::snprintf(gLabels[0][n], 24, "Lane %d Active", lane);
        table[1 + n] = {1 + n, gKeys[0][n], 0, 1.0f, gLabels[0][n], &t.onOff, nullptr, 0, nullptr};
        std::snprintf(gKeys[1][n], 16, "LaneMode%d", lane);
        std::snprintf(gLabels[1][n], 24, "Lane %d Run Mode", lane);
        table[16 + n] = {16 + n, gKeys[1][n], 0, 0.0f, gLabels[1][n], &t.laneMode, nullptr, 3, nullptr};
        std::snprintf(gKeys[2][n], 16, "LaneKey%d", lane);
        std::snprintf(gLabels[2][n], 24, "Lane %d Trigger Key", lane);
        // The stored numbers presets hold: a ramp of 0.091 that lands each
        // lane on choice n.
        static const float kKeyDefaults[12] = {0.0f,   0.091f, 0.182f, 0.273f, 0.364f, 0.455f,
                                               0.546f, 0.637f, 0.728f, 0.819f, 0.909f, 1.0f};
        table[28 + n] = {28 + n, gKeys[2][n], 0, kKeyDefaults[n], gLabels[2][n], &t.laneKey, nullptr, 3, nullptr};
        std::snprintf(gKeys[3][n], 16, "LaneName%d", lane);
    }
    table[13] = {13, "Speed", 0, 0.5f, "Speed", &t.speed, nullptr, 2, nullptr};
    table[14] = {14, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr};
    table[15] = {15, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr};
    table[40] = {40, "Patt1", 0, 0.0f, "Patt 1", nullptr, nullptr, 0, nullptr};
    static char nameLabels[12][16];
    for (int n = 0; n < 12; ++n) {
        std::snprintf(nameLabels[n], 16, "Lane Name %d", static_cast<unsigned char>(n + 1));
        table[41 + n] = {41 + n, gKeys[3][n], nox::fourcc("text"), 0.0f, nameLabels[n], nullptr, nullptr, 0, nullptr};
    }
    table[53] = {53, "ViewLane", 0, 0.0f, "View Lane", &t.viewLane, nullptr, 3, nullptr};
    table[54] = {54, "EditTool", 0, 0.0f, "Edit Tool", &t.editTool, nullptr, 3, nullptr};
    table[55] = {55, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0, nullptr};
    made = true;
    return table;
}

// Bit 0 marks a step as set. Bit 1 is used by the move buffer alone, so test the bit and not the
// whole word.
bool isSet(const AutomationStep& s) { return (s.flags & 1u) != 0; }

float clampValue(float v) { return std::min(100.0f, std::max(-100.0f, v)); }

// Maps a step value of -100 to 100 onto 0 to 1: -100 gives 0, 0 gives 0.5 and 100 gives 1.
float normalised(float value) { return 0.5f + value * 0.005f; }

} // namespace

double LoopAutomator::stepBeats(int resolution)
{
    // An index outside the table falls back to a quarter of a beat, the same resolution
    // defaultLane sets.
    return resolution >= 0 && resolution < 7 ? kResolutions[resolution] : kResolutions[2];
}

// Clearing the whole lane leaves the steps unset and the loop start at 0. With resolution 2, the
// loop of 16 steps then lasts 16 * 0.25 = 4 beats.
void LoopAutomator::defaultLane(AutomationLane& lane)
{
    std::memset(&lane, 0, sizeof lane);
    lane.resolution = 2;
    lane.loopEnd = 16;
}

// hasSteps is a cached answer that playback uses to skip empty lanes, so it has to be recounted
// after steps are set or cleared. It covers the whole lane, including steps outside the loop.
void LoopAutomator::recountLane(AutomationLane& lane)
{
    lane.hasSteps = 0;
    for (const AutomationStep& s : lane.steps)
        if (isSet(s))
            lane.hasSteps = 1;
}

// The order matters: m_play must hold the default pattern before computeLoop reads it, and the
// parameter table must be in place before publishLaneView loads the first visible lane. Without
// stream information, prepare is left to a later call.
LoopAutomator::LoopAutomator(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPartArp(parent, streamInfo)
{
    m_history = std::make_unique<EditUndoHistory>(int(sizeof(AutomationPattern)));
    m_drive = std::make_unique<LaneDrive>();
    LoopAutomatorUndoOwner& owner = *this;
    m_model = std::make_unique<LoopAutomatorPatternModel>(owner);
    for (int n = 0; n < kLanes; ++n) {
        defaultLane(m_pattern.lanes[n]);
        std::snprintf(m_names[n], sizeof m_names[n], "Param %d", n + 1);
        m_playingStep[n].store(-1, std::memory_order_relaxed);
    }
    m_stored = m_pattern;
    m_play = m_pattern;
    setParameterTable(parameterTable(), kPublicParameters, kParameterCount);
    for (int n = 0; n < kLanes; ++n)
        computeLoop(n);
    publishLaneView();
    if (streamInfo)
        prepare(streamInfo);
}

// Keeps what idle uses to resolve targets apart from what the audio thread plays. The two sides
// meet only in toAudio.
struct LoopAutomator::LaneDrive
{
    // Idle side.
    HandOver<LaneTargets> toAudio;
    // The chain heads seen at the last build. refreshLaneTargets compares them with the patch's
    // present heads to decide whether to build again.
    const T8Assignment* builtFrom[kLanes] = {};
    // A resolved parameter of the patch itself, never written to; it is kept to ask the patch
    // whether that earlier resolution still holds.
    T8Patch::ResolvedParameter patchProbe;
    bool built = false;
    // Audio side: the targets taken and their mapping state (a toggle's).
    LaneTargets play;
    // Working copies for the mapping, so that the audio thread can map values and keep state
    // between them without touching the patch's own assignments.
    T8Assignment mappers[kLanes][LaneTargets::kMost];
};

// Defined in this file because destroying m_drive needs the complete LaneDrive type.
LoopAutomator::~LoopAutomator() = default;

// Replacing the history drops its undo states, so the baseline has to be pushed again before the
// next edit.
void LoopAutomator::setEditClock(EditUndoHistory::TimeSource clock)
{
    m_history = std::make_unique<EditUndoHistory>(int(sizeof(AutomationPattern)), std::move(clock));
    m_baselinePushed = false;
}

// ---------------------------------------------------------------------------
// Audio side

int LoopAutomator::choice(int index, int entries) const
{
    // Rounds a 0 to 1 parameter to the nearest of the given entries. With 12 entries, 0.091
    // becomes int(11 * 0.091 + 0.5) = int(1.501) = 1. The minimum keeps a value above 1 on the
    // last entry.
    const int steps = entries - 1;
    return std::min(steps, int(steps * loadValue(index) + 0.5f));
}

int LoopAutomator::mode(int lane) const { return choice(kFirstLaneMode + lane, 3); }

// Asks the parent for a block of floats and accepts it only at the exact byte length, so a caller
// that gets a pointer may index the full size it asked for. Callers treat null as "the parent does
// not provide this".
const float* LoopAutomator::parentFloats(int id, int bytes) const
{
    if (!m_dspParent)
        return nullptr;
    int length = 0;
    const void* answer = m_dspParent->getData(id, &length);
    return answer && length == bytes ? static_cast<const float*>(answer) : nullptr;
}

void LoopAutomator::takeRates()
{
    m_tempo.takeRateAndBar(m_streamInfo);
    m_tempo.takeTempo(m_streamInfo, m_speed);
    // The editor turns a time into samples when it sets the scroll lock, and reads the rate from
    // this atomic instead of the audio thread's m_tempo.
    m_editorRate.store(m_tempo.sampleRate, std::memory_order_relaxed);
}

// Stops everything first, because queued events were timed with the old rates. Clearing
// m_wasActive and writing the parameters again lets the next block treat an active module as newly
// switched on and start its constant lanes.
bool LoopAutomator::prepare(vxStreamInfo* info)
{
    T8MidiPartArp::prepare(info);
    stopAll();
    takeRates();
    m_prepared = true;
    m_wasActive = false;
    // Ids 14 and 15 are blank placeholders, and entries without a value type have nothing to write
    // back.
    for (int i = 0; i < kParameterCount; ++i)
        if (i != 14 && i != 15 && getParameterInfo(i) && getParameterInfo(i)->type)
            setParameter(i, getParameter(i));
    return true;
}

void LoopAutomator::transportChanged(int flags, float delta)
{
    T8MidiPartArp::transportChanged(flags, delta);
    if (!TempoIntake::hasTempo(m_streamInfo))
        return;
    takeRates();
    if (!active())
        return;
    // A jump in either direction, or flag bit 4, forces the switched-on lanes to line up again. A
    // running lane with a position continues from it; a stopped one is started.
    if (std::fabs(delta) > 0.01f || (flags & 4))
        for (int n = 0; n < kLanes; ++n)
            if (laneActive(n))
                resync(n, true);
}

// A lane in its backward direction has a falling position, so the same clock serves both
// directions by changing the sign of the rate.
double LoopAutomator::signedRate(const LaneClock& c) const
{
    return c.direction ? -m_tempo.beatsPerSample : m_tempo.beatsPerSample;
}

double LoopAutomator::position(int lane) const
{
    const LaneClock& c = m_clock[lane];
    return c.none ? double(kNoPosition) : c.position.position(signedRate(c));
}

double LoopAutomator::lanePosition(int lane) const { return position(lane); }

// A position of -99 or below means "none". position() then answers kNoPosition, and process stops
// moving that clock.
void LoopAutomator::setPosition(int lane, double p)
{
    m_clock[lane].position.set(p);
    m_clock[lane].none = p <= -99.0;
}

// Caches the loop bounds in beats: steps 4 to 12 at 0.25 give 1.0 to 3.0, length 2.0. It has to
// run again whenever m_play changes, because advance and resyncOne shift positions by the cached
// length.
void LoopAutomator::computeLoop(int lane)
{
    const AutomationLane& l = m_play.lanes[lane];
    const double L = stepBeats(l.resolution);
    LaneClock& c = m_clock[lane];
    c.loopStart = l.loopStart * L;
    c.loopEnd = l.loopEnd * L;
    c.loopLength = c.loopEnd - c.loopStart;
}

// Where a lane starts when no other lane gives it a position: the parent's "curp" if it answers,
// otherwise the place in the current bar. With 4 beats a bar, speed 1 and origin 0, stream
// position 9 gives 1. A result that is not finite becomes 0, since resyncOne converts it to a step
// number.
double LoopAutomator::startPosition() const
{
    if (const float* curp = parentFloats(nox::fourcc("curp"), 4))
        return double(*curp);
    const double barBeats = m_tempo.barBeats > 0.0 ? m_tempo.barBeats : 4.0;
    const double origin = m_streamInfo ? m_streamInfo->barOffset : 0.0;
    const double pos = m_streamInfo ? m_streamInfo->position : 0.0;
    const double p = std::fmod((pos - origin) * m_speed, barBeats);
    return std::isfinite(p) ? p : 0.0;
}

// The cancel travels as a command event through postEvent, like the events it removes. A lane is
// cancelled before it is scheduled afresh, or two chains of events would both advance it.
void LoopAutomator::cancelLane(int tag)
{
    PartEvent c{};
    c.bytes[0] = kEventQueueCommand;
    c.bytes[1] = PartEventQueue::kCancelTag;
    c.bytes[2] = std::uint8_t(tag);
    postEvent(c);
}

// Type 0 is a plain step, 1 a step that begins a ramp, 2 a value inside a ramp. The lane is
// written twice because handleDueEvent reads offset 16 to apply the value and offset 8 to advance.
void LoopAutomator::postValue(int due, int lane, int type, float value)
{
    PartEvent e{};
    e.bytes[0] = kEventPlayer;
    e.writeInt(4, due);
    e.writeInt(8, lane);
    e.writeInt(12, type);
    e.writeInt(16, lane);
    e.writeFloat(20, value);
    postEvent(e);
}

// A timed event that carries no value. Status 0 advances the lane given as tag; status 1 is the
// restart of the following lanes.
void LoopAutomator::postTick(int due, int tag, int status)
{
    PartEvent e{};
    e.bytes[0] = kEventTimedMidi;
    e.bytes[1] = std::uint8_t(status);
    e.writeInt(8, due);
    e.writeInt(12, tag);
    postEvent(e);
}

// A stopped lane leaves its targets at their middle and switches its
// source's assignments off (a stored patch writes them so); a starting lane
// switches them on. The patch switches them without a lock or a wait.
void LoopAutomator::releaseAssignments(int lane)
{
    applyLaneValue(lane, 0.5f, 0);
    if (m_patch)
        m_patch->switchAssignments(T8Patch::kFirstAutoLaneSource + lane, false);
}

// The mapper settings are overwritten only when a new set arrives. Between sets the mappers are
// left alone, which lets a toggle remember its state from one value to the next.
void LoopAutomator::takeLaneTargets()
{
    LaneDrive& d = *m_drive;
    if (d.toAudio.take(d.play) != HandOver<LaneTargets>::Take::kTaken)
        return;
    for (int n = 0; n < kLanes; ++n)
        for (int i = 0; i < d.play.count[n]; ++i) {
            const LaneTarget& t = d.play.targets[n][i];
            T8Assignment& m = d.mappers[n][i];
            m.mode = t.mode;
            m.min = t.min;
            m.max = t.max;
            m.sourceValue = t.sourceValue;
        }
}

// Called from idle. It returns early while the patch probe still holds and each lane's chain
// starts at the same assignment; otherwise it resolves the targets of all lanes again and
// publishes them together.
void LoopAutomator::refreshLaneTargets()
{
    if (!m_patch)
        return;
    LaneDrive& d = *m_drive;
    bool same = d.built && m_patch->stillResolved(d.patchProbe);
    for (int n = 0; n < kLanes && same; ++n)
        same = m_patch->assignmentsOf(T8Patch::kFirstAutoLaneSource + n) == d.builtFrom[n];
    if (same)
        return;
    // If the probe cannot be resolved, built stays false and the next idle call tries again.
    d.built = m_patch->resolvePartParameter(m_patch, 0, d.patchProbe);
    d.toAudio.publishWith([&](LaneTargets& targets) {
        for (int n = 0; n < kLanes; ++n) {
            const T8Assignment* head = m_patch->assignmentsOf(T8Patch::kFirstAutoLaneSource + n);
            d.builtFrom[n] = targets.builtFrom[n] = head;
            int count = 0;
            for (const T8Assignment* a = head; a && count < LaneTargets::kMost; a = a->next) {
                if (!a->destinationEntry)
                    continue;
                LaneTarget& t = targets.targets[n][count];
                // An assignment to the patch's own entry targets the patch itself; others go
                // through the object of their entry. Count rises only after a successful resolve,
                // so a failed one leaves its place for the next assignment.
                vxDSP* node = a->destinationEntry == m_patch->ownEntry() ? m_patch : a->destinationEntry->object;
                if (!node || !m_patch->resolvePartParameter(node, a->dest, t.parameter))
                    continue;
                t.original = a;
                t.mode = a->mode;
                t.min = a->min;
                t.max = a->max;
                // Loaded atomically because applyLaneValue stores to the same field from the audio
                // thread.
                __atomic_load(&a->sourceValue, &t.sourceValue, __ATOMIC_RELAXED);
                ++count;
            }
            targets.count[n] = count;
        }
    });
}

// Ends one lane: its ramp, its queued events and its hold on the targets. Unlike stopAll, it
// leaves the clock's position in place.
void LoopAutomator::stopLane(int lane)
{
    m_clock[lane].ramp = Ramp{};
    cancelLane(lane);
    m_running[lane].store(0, std::memory_order_relaxed);
    releaseAssignments(lane);
    m_notices.queue(kNoticePlay, nox::fourcc("crst"));
}

// Only lanes that were running give up their position and release their targets. The queue is then
// emptied as a whole, so no step or ramp event can fire afterwards.
void LoopAutomator::stopAll()
{
    for (int n = 0; n < kLanes; ++n) {
        m_clock[n].ramp = Ramp{};
        if (m_running[n].load(std::memory_order_relaxed)) {
            m_running[n].store(0, std::memory_order_relaxed);
            setPosition(n, kNoPosition);
            releaseAssignments(n);
        }
    }
    m_queue.clear();
    m_notices.queue(kNoticePlay, nox::fourcc("crst"));
}

// A negative lane means all lanes. Nothing happens while the module is switched off.
void LoopAutomator::resync(int lane, bool force)
{
    if (!active())
        return;
    if (lane >= 0) {
        resyncOne(lane, force);
        return;
    }
    for (int n = 0; n < kLanes; ++n)
        resyncOne(n, force);
}

// Places a lane on its grid and schedules its next step. A forced call can start a stopped lane in
// any mode; a soft one realigns a running lane or starts a kConstant one. A running lane keeps its
// own position; a starting one copies the first other running lane that has one, so lanes stay in
// phase, and uses startPosition when there is none.
void LoopAutomator::resyncOne(int n, bool force)
{
    const AutomationLane& l = m_play.lanes[n];
    LaneClock& c = m_clock[n];
    cancelLane(n);
    c.ramp = Ramp{};
    if (!l.hasSteps) {
        setPosition(n, kNoPosition);
        return;
    }
    const bool running = m_running[n].load(std::memory_order_relaxed) != 0;
    const int m = mode(n);
    if (!force && !running && m != kConstant)
        return;
    // A switched-off lane waits until it is switched on again.
    if (!running && !laneActive(n))
        return;
    double p = 0.0;
    if (running && !c.none) {
        p = position(n);
    } else {
        bool found = false;
        for (int k = 0; k < kLanes && !found; ++k) {
            if (k != n && m_play.lanes[k].hasSteps && m_running[k].load(std::memory_order_relaxed) && position(k) > -99.0) {
                p = position(k);
                found = true;
            }
        }
        if (!found)
            p = startPosition();
    }
    const double L = stepBeats(l.resolution);
    c.direction = 0;
    // Picks the next step at or after p, but still accepts a step begun less than 1% of a step
    // ago. With L = 0.25, p = 1.0 gives int(1.2475 / 0.25) = 4, due now, while p = 1.1 gives
    // int(5.39) = 5.
    int step = int((p + 0.99 * L) / L);
    // Folds the position back by one loop length. For steps 0 to 16 at 0.25, p = 4.5 gives step
    // 18, so p becomes 0.5 and the step 2.
    if (step >= l.loopEnd) {
        p -= c.loopLength;
        step = int((p + 0.99 * L) / L);
    } else if (step < l.loopStart) {
        p += c.loopLength;
        step = int((p + 0.99 * L) / L);
    }
    setPosition(n, p);
    c.step = step;
    if (force || m == kConstant) {
        m_running[n].store(1, std::memory_order_relaxed);
        // The counterpart of releaseAssignments, which switches them off when the lane stops.
        if (m_patch)
            m_patch->switchAssignments(T8Patch::kFirstAutoLaneSource + n, true);
    }
    // The step indexes l.steps below, so one that is still outside the pattern after the single
    // fold stops playback instead.
    if (step < 0 || step >= kSteps) {
        stopAll();
        return;
    }
    if (!m_running[n].load(std::memory_order_relaxed))
        return;
    m_playingStep[n].store(step, std::memory_order_relaxed);
    schedule(n);
    if (!isSet(l.steps[step]) && l.ramp) {
        // Catch up with a ramp already under way between two set steps.
        const int span = l.loopEnd - l.loopStart;
        int prev = step;
        for (int k = 0; k < span; ++k) {
            // Walks backwards through the loop, wrapping from its start to its last step. The walk
            // can end without a set step, because hasSteps also counts steps outside the loop.
            prev = prev - 1 < l.loopStart ? l.loopEnd - 1 : prev - 1;
            if (isSet(l.steps[prev]))
                break;
        }
        if (!isSet(l.steps[prev]))
            return;
        startRamp(n, prev, 0, normalised(l.steps[prev].value));
        Ramp& r = c.ramp;
        const int s = std::max(1, int(16.0 * L));
        // Skips the sub-steps that would already have played. With L = 0.25 there are 4 per step:
        // a ramp from step 2 to 8 has 24, and entering at step 5 skips 3 * 4 = 12, so the value
        // stands halfway.
        const int walked = (step - prev + span) % span;
        r.value += r.increment * float(walked * s);
        r.remaining -= walked * s;
        if (r.remaining > 0)
            postValue(0, n, 2, r.value);
    }
}

// Posts one event for the lane's current step, due relative to the start of the block, because
// that is where position() stands until process moves the clocks. The lane has a single step event
// waiting at a time; advance posts the following one.
void LoopAutomator::schedule(int n)
{
    if (!m_running[n].load(std::memory_order_relaxed))
        return;
    const AutomationLane& l = m_play.lanes[n];
    if (!l.hasSteps)
        return;
    LaneClock& c = m_clock[n];
    const double L = stepBeats(l.resolution);
    const double t = c.step * L;
    const double p = position(n);
    const AutomationStep& s = l.steps[c.step];
    double groove = 0.0;
    if (isSet(s)) {
        if (const float* g = parentFloats(nox::fourcc("grve"), 64)) {
            const double bar = m_tempo.barBeats > 0.0 ? m_tempo.barBeats : 4.0;
            // Finds the place within the parent's 16 groove values, four to a beat, and blends
            // neighbours: t = 0.125 gives x = 0.5, halfway between g[0] and g[1]. The second fmod
            // starts the table over in bars longer than 4 beats, and entry 15 blends towards entry
            // 0.
            const double x = std::fmod(std::fmod(t, bar) * 4.0, 16.0);
            const int i = std::min(15, std::max(0, int(x)));
            const double f = x - i;
            groove = (1.0 - f) * g[i] + f * g[(i + 1) % 16];
        }
    }
    // Moving backwards, the step lies below the position. Negating both turns this into the
    // forward case, so the time left comes out with the right sign.
    const std::int32_t due = c.direction ? sequencerDueTime(-t, groove, -p, m_tempo.samplesPerBeat)
                                         : sequencerDueTime(t, groove, p, m_tempo.samplesPerBeat);
    if (!isSet(s)) {
        // An unset step still needs an event, or the lane would never move past it. The bare tick
        // advances without writing a value.
        postTick(due, n, 0);
    } else if (!l.ramp) {
        postValue(due, n, 0, normalised(s.value));
    } else {
        postValue(due, n, 1, normalised(s.value));
    }
    m_notices.queue(kNoticePlay, nox::fourcc("crst"));
}

// Sets up the straight line from the given value to the next set step. It must follow the same
// path as advance, since the number of steps walked decides how long the ramp lasts.
void LoopAutomator::startRamp(int n, int from, int direction, float value)
{
    const AutomationLane& l = m_play.lanes[n];
    LaneClock& c = m_clock[n];
    // Steps to the next set step, walking as the lane itself will.
    int step = from, dir = direction, count = 0;
    const bool pingPong = (l.laneFlags & 1) != 0;
    // The guard ends the walk when the loop holds no set step. If the starting step is the only
    // one set, the walk comes back to it and the increment is 0.
    for (int guard = 0; guard < 4 * kSteps; ++guard) {
        if (dir == 0) {
            if (step + 1 >= l.loopEnd) {
                // A ping-pong turn changes direction without moving, so the end step counts twice,
                // just as advance plays it twice. In a loop of steps 0 to 3, going on from 2
                // visits 3, 3, 2.
                if (pingPong)
                    dir = 1;
                else
                    step = l.loopStart;
            } else {
                ++step;
            }
        } else {
            if (step - 1 < l.loopStart) {
                if (pingPong)
                    dir = 0;
                else
                    step = l.loopEnd - 1;
            } else {
                --step;
            }
        }
        ++count;
        if (isSet(l.steps[step]))
            break;
    }
    const double L = stepBeats(l.resolution);
    // A ramp moves in 16 sub-steps per beat, at least one per step: 4 at L = 0.25, 2 at 0.125.
    // With count at least 1, remaining cannot be 0 in the division below.
    const int sub = std::max(1, int(16.0 * L));
    Ramp& r = c.ramp;
    r.value = value;
    r.remaining = sub * count;
    r.increment = (normalised(l.steps[step].value) - value) / float(r.remaining);
    // Samples between two ramp values. At 22050 samples a beat, L = 0.25 and 4 sub-steps give
    // 1378. The minimum of 1 makes each ramp event fall later than the one before.
    r.subLength = std::max(1, int(L * m_tempo.samplesPerBeat / sub));
}

// Called as a step's event fires, with c.step still naming that step. It records the step for the
// display, picks the following one and schedules it. The checks at the top turn away events for
// lanes that have stopped in the meantime.
void LoopAutomator::advance(int n, int offset)
{
    if (n < 0 || n >= kLanes || !m_running[n].load(std::memory_order_relaxed) || !active())
        return;
    const AutomationLane& l = m_play.lanes[n];
    if (!l.hasSteps)
        return;
    LaneClock& c = m_clock[n];
    const double L = stepBeats(l.resolution);
    m_playingStep[n].store(c.step, std::memory_order_relaxed);
    // A turn realigns the clock where it happens: the lane's position at the
    // offset, mirrored by a step, then counted in the new direction.
    auto turn = [&](int newDirection, double jump) {
        // The clock holds the position at the start of the block, so the offset is added with the
        // old rate and taken off again with the new one.
        const double here = position(n) + offset * signedRate(c);
        c.direction = newDirection;
        setPosition(n, here + jump - offset * signedRate(c));
    };
    if (c.direction == 0) {
        if (c.step + 1 >= l.loopEnd) {
            // A kKeyTrig lane plays its loop once and ends here instead of wrapping.
            if (mode(n) == kKeyTrig) {
                stopLane(n);
                return;
            }
            if (l.laneFlags & 1) {
                // At step 15 of a 16-step loop with L = 0.25, the position is 3.75. Adding L makes
                // it 4.0, and counting down reaches step 15 again one step later.
                turn(1, L);
            } else {
                // Shifting by the loop length keeps the lane's timing, which setting it to the
                // loop start would lose. At 3.75 in a 4-beat loop it becomes -0.25, so step 0 is
                // due a quarter of a beat later.
                c.position.shift(-c.loopLength);
                c.step = l.loopStart;
            }
        } else {
            ++c.step;
        }
    } else {
        if (c.step - 1 < l.loopStart) {
            // The mirror of the turn at the end: at position 0 with L = 0.25 the clock goes to
            // -0.25 and counts up, so the first step plays a second time one step later.
            turn(0, -L);
            c.step = l.loopStart;
        } else {
            --c.step;
        }
    }
    schedule(n);
}

// Writes one lane value to each of the lane's targets, through the target's own mode and range. A
// target whose resolution no longer holds is passed over; the others are still written.
void LoopAutomator::applyLaneValue(int lane, float value, int)
{
    if (!m_patch || lane < 0 || lane >= kLanes)
        return;
    LaneDrive& d = *m_drive;
    // Targets resolved from a chain the patch has since replaced wait for
    // idle to resolve them again.
    if (m_patch->assignmentsOf(T8Patch::kFirstAutoLaneSource + lane) != d.play.builtFrom[lane])
        return;
    for (int i = 0; i < d.play.count[lane]; ++i) {
        const LaneTarget& t = d.play.targets[lane][i];
        if (!m_patch->stillResolved(t.parameter))
            continue;
        T8Assignment& mapper = d.mappers[lane][i];
        const float v = mapper.map(value);
        if (t.mode == kAssignRelative) {
            // A relative assignment adds its value where its slot is read:
            // the patch's own assignment carries it.
            ParameterSlot* slot = t.parameter.slot;
            if (!slot)
                continue;
            // Looks for the original assignment by address among those the slot holds now. The
            // stored pointer is only compared, so an assignment that has left the chain is neither
            // read nor written.
            for (T8Assignment* a = __atomic_load_n(&slot->assignments, __ATOMIC_ACQUIRE); a; a = a->destinationNext())
                if (a == t.original)
                    __atomic_store(&a->sourceValue, &mapper.sourceValue, __ATOMIC_RELAXED);
            // The slot's own value has not changed; it is written again because the source value
            // added to it has.
            m_patch->writeResolved(t.parameter, slot->get());
        } else if (v != T8Assignment::kNoChange) {
            m_patch->writeResolved(t.parameter, v);
        }
    }
}

// Takes the event at the head of the queue and keeps its chain going: a ramp value posts the next
// ramp value, and a step event leads to the next step through advance.
void LoopAutomator::handleDueEvent(int offset)
{
    const PartEvent e = m_queue.takeHead();
    if (e.kind() == kEventPlayer) {
        const int lane = e.readInt(16);
        const int type = e.readInt(12);
        const float value = e.readFloat(20);
        if (lane >= 0 && lane < kLanes)
            applyLaneValue(lane, value, offset);
        // Ramp values do not count as activity. The level of 10 falls by 2 each time "CADs" is
        // read, so it reaches 0 on the fifth read unless another step plays.
        if (type == 0 || type == 1)
            m_activity.store(10, std::memory_order_relaxed);
        // A ramp starts as its first value plays: the sub-steps of the one
        // before it run up to this moment.
        if (type == 1 && lane >= 0 && lane < kLanes)
            startRamp(lane, m_clock[lane].step, m_clock[lane].direction, value);
        if ((type == 1 || type == 2) && lane >= 0 && lane < kLanes) {
            // Only one ramp event is queued per lane; each sends the next and lowers remaining
            // until the ramp is used up.
            Ramp& r = m_clock[lane].ramp;
            if (r.remaining > 0) {
                r.value += r.increment;
                --r.remaining;
                postValue(offset + r.subLength, lane, 2, r.value);
            }
        }
        // Type 2 must not advance: ramp values fall between steps, and only the step's own event
        // may move the lane on.
        if (type == 0 || type == 1)
            advance(e.readInt(8), offset);
        return;
    }
    if (e.kind() == kEventTimedMidi) {
        if (e.bytes[1] == 1) {
            for (int n = 0; n < kLanes; ++n) {
                const AutomationLane& l = m_play.lanes[n];
                if (l.hasSteps && (l.laneFlags & 2)) {
                    m_clock[n].direction = 0;
                    // At the loop start where the restart falls in the block.
                    setPosition(n, m_clock[n].loopStart - offset * m_tempo.beatsPerSample);
                    resyncOne(n, false);
                }
            }
            m_restartAt = kNoRestart;
            return;
        }
        advance(e.readInt(12), offset);
    }
}

// Brings in what other threads have left since the last block. The pattern and its loop bounds
// come first, so the resyncs further down work on the data playback will use. Lane switches go
// through setParameter and so must come before applyParameterWrites, which acts on them in the
// same block.
void LoopAutomator::beginBlock()
{
    takeLaneTargets();
    AutomationPattern adopted;
    if (m_toAudio.take(adopted) == HandOver<AutomationPattern>::Take::kTaken) {
        m_play = adopted;
        for (int n = 0; n < kLanes; ++n)
            computeLoop(n);
    }
    if (m_pendingStopAll.take())
        stopAll();
    const std::uint32_t off = m_pendingLaneOff.exchange(0, std::memory_order_acq_rel);
    const std::uint32_t on = m_pendingLaneOn.exchange(0, std::memory_order_acq_rel);
    // Off is applied before on, so a lane with both requests pending ends up on.
    for (int n = 0; n < kLanes; ++n) {
        if (off & (1u << n))
            setParameter(kFirstLaneActive + n, 0.0f);
        if (on & (1u << n))
            setParameter(kFirstLaneActive + n, 1.0f);
    }
    applyParameterWrites();
    const std::uint32_t stop = m_pendingStop.exchange(0, std::memory_order_acq_rel);
    const std::uint32_t force = m_pendingForce.exchange(0, std::memory_order_acq_rel);
    const std::uint32_t soft = m_pendingSoft.exchange(0, std::memory_order_acq_rel);
    for (int n = 0; n < kLanes; ++n) {
        // A stop comes before a resync, so a lane asked to do both may start again. A forced
        // resync replaces a soft one, being the stronger of the two.
        if (stop & (1u << n))
            stopLane(n);
        if (force & (1u << n))
            resync(n, true);
        else if (soft & (1u << n))
            resync(n, false);
    }
    if (m_pendingStart.take()) {
        const double p = double(m_startAt.load(std::memory_order_relaxed));
        for (int n = 0; n < kLanes; ++n)
            if (laneActive(n)) {
                setPosition(n, p);
                // With the running flag cleared, the soft resync starts kConstant lanes again,
                // while lanes driven by a key stay stopped until their note arrives.
                m_running[n].store(0, std::memory_order_relaxed);
                resync(n, false);
            }
    }
    const std::int32_t view = m_pendingViewLane.take();
    if (view != PendingRequest::kNone)
        setParameter(kViewLane, float(view) / 8.0f);
}

// Takes pending work, lines lanes up with the parent's position, runs the events and then moves
// the clocks. The clocks must move last, because due times and turns are worked out from the
// position at the start of the block.
void LoopAutomator::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    (void)context;
    beginBlock();
    const float* curp = parentFloats(nox::fourcc("curp"), 4);
    if (curp) {
        // The alignment runs in the first block in which the parent answers "curp"; after that the
        // lanes run on their own clocks until a restart.
        if (!m_following) {
            m_following = true;
            for (int n = 0; n < kLanes; ++n) {
                const AutomationLane& l = m_play.lanes[n];
                if ((l.laneFlags & 2) && l.hasSteps && laneActive(n)) {
                    LaneClock& c = m_clock[n];
                    double p = c.loopStart + double(*curp);
                    // Folds the position into the loop: with a loop from 1 to 5 and "curp" at 9.5,
                    // p goes from 10.5 to 6.5 to 2.5. The test for a positive length keeps the
                    // loop from running forever.
                    while (c.loopLength > 0.0 && p > c.loopStart + c.loopLength)
                        p -= c.loopLength;
                    c.direction = 0;
                    setPosition(n, p);
                    resyncOne(n, false);
                }
            }
        }
        int length = 0;
        const void* lpfr = m_dspParent ? m_dspParent->getData(nox::fourcc("lpfr"), &length) : nullptr;
        if (lpfr && length == 4) {
            std::int32_t samples;
            std::memcpy(&samples, lpfr, 4);
            // The restart is placed 5 samples early, but never before the start of the block.
            const double t = std::max(samples - 5, 0);
            // Posts a new tick only if it falls sooner than the one waiting, and only when it is
            // less than 5 blocks or 20000 samples away. Cancelling first keeps a single restart in
            // the queue.
            if (t < m_restartAt && (t < 5.0 * frames || t < 20000.0)) {
                cancelLane(kRestartTag);
                postTick(int(t), kRestartTag, 1);
                m_restartAt = t;
            }
        }
    } else {
        m_following = false;
        if (m_restartAt < kNoRestart)
            cancelLane(kRestartTag);
        m_restartAt = kNoRestart;
    }
    if (!active()) {
        processWithEvents(buffers, frames, flags, offset);
    } else {
        processWithEvents(buffers, frames, flags, offset);
        for (int n = 0; n < kLanes; ++n)
            if (m_play.lanes[n].hasSteps && !m_clock[n].none)
                m_clock[n].position.advance(frames);
    }
    // Keeps the waiting restart's time relative to the next block, so it can be compared with the
    // parent's next answer.
    if (m_restartAt < kNoRestart)
        m_restartAt = std::max(0.0, m_restartAt - frames);
    const std::int64_t lock = m_scrollLock.load(std::memory_order_relaxed);
    if (lock > 0)
        m_scrollLock.store(std::max<std::int64_t>(0, lock - frames), std::memory_order_relaxed);
}

void LoopAutomator::setParameter(int index, float value)
{
    int step = 0;
    if (!takeParameter(index, value, step))
        return;
    // Writes land on any thread: what they start or stop in playback waits
    // for the next block, where the audio thread applies it.
    if (index == kActive) {
        // An off has its own flag, because the audio thread reads the parameter's current value
        // later and would miss an off followed by an on within one block.
        if (value < 0.5f)
            m_activeOffWritten.raise();
        m_activeWritten.raise();
    } else if (index >= kFirstLaneActive && index < kFirstLaneActive + kLanes) {
        m_laneActiveWritten.fetch_or(1u << (index - kFirstLaneActive), std::memory_order_acq_rel);
        m_notices.queue(kNoticeContent, nox::fourcc("lnct"));
    } else if (index == kSpeed) {
        m_speedWritten.raise();
    } else if (index >= kFirstLaneMode && index < kFirstLaneMode + kLanes) {
        m_laneModeWritten.fetch_or(1u << (index - kFirstLaneMode), std::memory_order_acq_rel);
    } else if (index == kViewLane) {
        // The view is rebuilt in idle, not by the thread that writes the parameter.
        m_viewPending.store(true, std::memory_order_release);
    }
}

// Acts on the values as they stand now; the flags only say which parameters were written. Several
// writes between two blocks therefore count as one.
void LoopAutomator::applyParameterWrites()
{
    // An off written and undone before this block still stops the lanes.
    if (m_activeOffWritten.take()) {
        stopAll();
        // If the module is on again by now, the next test sees a fresh switch-on and starts the
        // constant lanes.
        m_wasActive = false;
    }
    if (m_activeWritten.take()) {
        const bool on = active();
        if (on && !m_wasActive) {
            for (int n = 0; n < kLanes; ++n)
                if (mode(n) == kConstant && laneActive(n))
                    resync(n, true);
        } else if (!on) {
            stopAll();
        }
        m_wasActive = on;
    }
    const std::uint32_t switched = m_laneActiveWritten.exchange(0, std::memory_order_acq_rel);
    for (int n = 0; switched && n < kLanes; ++n) {
        if (!(switched & (1u << n)))
            continue;
        const bool on = laneActive(n);
        if (!on && m_running[n].load(std::memory_order_relaxed))
            stopLane(n);
        // Switching a lane on starts it here only in kConstant mode. In the key modes it waits for
        // its note.
        if (mode(n) == kConstant && !m_running[n].load(std::memory_order_relaxed) && on && active()) {
            setPosition(n, startPosition());
            resync(n, true);
        }
    }
    if (m_speedWritten.take()) {
        const double factor = SequencerChoices::speedFactor(choice(kSpeed, 5));
        // Writing the same speed again leaves the lanes undisturbed. On a real change the rates
        // must be taken before the resync, which works out due times from them.
        if (factor != m_speed) {
            m_speed = factor;
            takeRates();
            for (int n = 0; n < kLanes; ++n)
                if (mode(n) == kConstant && laneActive(n))
                    resync(n, true);
        }
    }
    const std::uint32_t modes = m_laneModeWritten.exchange(0, std::memory_order_acq_rel);
    for (int n = 0; modes && n < kLanes; ++n) {
        if (!(modes & (1u << n)))
            continue;
        // Entering kConstant starts an active lane at once. Any write of a key mode stops a
        // running lane, which then waits for its key.
        const bool running = m_running[n].load(std::memory_order_relaxed) != 0;
        if (mode(n) == kConstant) {
            if (!laneActive(n))
                stopLane(n);
            else if (!running && active())
                resync(n, true);
        } else if (running) {
            stopLane(n);
        }
    }
}

// Starts and stops lanes from their trigger keys, then passes the event on in any case, so trigger
// notes still reach the base class.
bool LoopAutomator::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (event && active()) {
        const int kind = event[0] & 0xF0;
        // Kind 0x10 is taken as a note-on beside the MIDI 0x90. A 0x90 with velocity 0 counts as a
        // note-off, as MIDI defines it.
        const bool noteOn = (kind == 0x90 || kind == 0x10) && event[2] > 0;
        const bool noteOff = kind == 0x80 || (kind == 0x90 && event[2] == 0);
        if (noteOn || noteOff) {
            for (int n = 0; n < kLanes; ++n) {
                const int m = mode(n);
                // The 12 choices stand for notes 12 to 23, and several lanes may share a key. A
                // further note-on leaves a running lane alone; a note-off ends a lane only in
                // kKeyHeld mode, while a kKeyTrig lane plays to the end of its loop.
                if (m == kConstant || choice(kFirstLaneKey + n, 12) + 12 != event[1])
                    continue;
                const bool running = m_running[n].load(std::memory_order_relaxed) != 0;
                if (noteOn && !running)
                    resync(n, true);
                else if (noteOff && m == kKeyHeld && running)
                    stopLane(n);
            }
        }
    }
    return T8MidiPart::handleEvent(event, bus, live);
}

// ---------------------------------------------------------------------------
// Editor side

void LoopAutomator::requestResync(int lane, bool force)
{
    (force ? m_pendingForce : m_pendingSoft).fetch_or(lane < 0 ? kAllLanes : 1u << lane, std::memory_order_acq_rel);
}

void LoopAutomator::requestStop(int lane) { m_pendingStop.fetch_or(1u << lane, std::memory_order_acq_rel); }

void LoopAutomator::publishPattern() { m_toAudio.publish(m_pattern); }

void LoopAutomator::ensureBaseline()
{
    if (m_baselinePushed)
        return;
    m_history->push(&m_pattern, EditUndoHistory::kUntimedEdit, 0, true);
    m_baselinePushed = true;
}

// Ends each edit: stores the result for undo, hands it to playback and refreshes the view. Steps
// must already be recounted, since the published copy carries hasSteps with it. The action id
// stays the same throughout a gesture.
void LoopAutomator::patternChanged()
{
    m_history->push(&m_pattern, m_actionId, 0, false);
    publishPattern();
    publishLaneView();
}

// Puts a saved state back without adding to the history. The state must hold a whole
// AutomationPattern. The old pattern is kept so that contentRefresh can see which lanes gained or
// lost their steps.
void LoopAutomator::restorePattern(const void* state)
{
    m_rectCount = 0;
    const AutomationPattern before = m_pattern;
    std::memcpy(&m_pattern, state, sizeof m_pattern);
    contentRefresh(before);
    publishPattern();
    requestResync(-1, false);
    publishLaneView();
}

// For edits to a single lane. The caller must read hadSteps before it edits, since only the change
// between empty and not empty matters here: an emptied lane stops, and a newly filled one gets a
// soft resync.
void LoopAutomator::laneEdited(int lane, bool hadSteps)
{
    AutomationLane& l = m_pattern.lanes[lane];
    recountLane(l);
    if (hadSteps && !l.hasSteps) {
        requestStop(lane);
        m_notices.queue(kNoticeContent, nox::fourcc("lnct"));
    } else if (!hadSteps && l.hasSteps) {
        requestResync(lane, false);
        m_notices.queue(kNoticeContent, nox::fourcc("lnct"));
    }
}

// The same bookkeeping for commands that may touch several lanes, compared against the pattern
// from before the edit. A switched-on lane that gained its first step gets a forced resync, which
// starts it whatever its mode.
void LoopAutomator::contentRefresh(const AutomationPattern& before)
{
    for (int n = 0; n < kLanes; ++n) {
        AutomationLane& l = m_pattern.lanes[n];
        recountLane(l);
        if (!before.lanes[n].hasSteps && l.hasSteps) {
            m_notices.queue(kNoticeContent, nox::fourcc("lnct"));
            if (loadValue(kFirstLaneActive + n) >= 0.5f)
                requestResync(n, true);
        } else if (before.lanes[n].hasSteps && !l.hasSteps) {
            requestStop(n);
        }
    }
    for (int n = 0; n < kLanes; ++n)
        if (m_pattern.lanes[n].hasSteps && mode(n) == kConstant && loadValue(kFirstLaneActive + n) >= 0.5f)
            requestResync(n, false);
}

// Rectangle ends are exclusive: step0 4 and step1 8 cover steps 4 to 7.
bool LoopAutomator::selected(int lane, int step) const
{
    for (int i = 0; i < m_rectCount; ++i) {
        const Rect& r = m_rects[i];
        if (step >= r.step0 && step < r.step1 && lane >= r.lane0 && lane < r.lane1)
            return true;
    }
    return false;
}

void LoopAutomator::selectRect(Rect r)
{
    m_rects[0] = r;
    m_rectCount = 1;
    m_notices.queue(kNoticeView, nox::fourcc("disp"));
}

// Covers the unselected cells with rectangles: from the first free cell it grows across lanes,
// then across steps while that whole width stays free, and marks the area as used. With only lane
// 2 selected over its full length, the result is one rectangle for lanes 0 and 1 and one for the
// lanes above 2.
void LoopAutomator::invertSelection()
{
    bool marked[kSteps][kLanes] = {};
    for (int s = 0; s < kSteps; ++s)
        for (int l = 0; l < kLanes; ++l)
            marked[s][l] = selected(l, s);
    Rect out[kMaxRectangles];
    int count = 0;
    for (int s = 0; s < kSteps && count < kMaxRectangles; ++s) {
        for (int l = 0; l < kLanes && count < kMaxRectangles; ++l) {
            if (marked[s][l])
                continue;
            int l1 = l;
            while (l1 < kLanes && !marked[s][l1])
                ++l1;
            int s1 = s + 1;
            for (; s1 < kSteps; ++s1) {
                bool clear = true;
                for (int k = l; k < l1; ++k)
                    clear = clear && !marked[s1][k];
                if (!clear)
                    break;
            }
            for (int ss = s; ss < s1; ++ss)
                for (int k = l; k < l1; ++k)
                    marked[ss][k] = true;
            // The store holds 16 rectangles: a more scattered inversion keeps the first 16.
            out[count++] = Rect{s, l, s1, l1};
        }
    }
    std::memcpy(m_rects, out, sizeof(Rect) * size_t(count));
    m_rectCount = count;
}

void LoopAutomator::valueTool(int command)
{
    // The first pass finds mean and count, the second writes. They must stay separate, or later
    // steps would be worked out from values already changed.
    double sum = 0.0;
    int count = 0;
    for (int l = 0; l < kLanes; ++l)
        for (int s = 0; s < kSteps; ++s)
            if (selected(l, s) && isSet(m_pattern.lanes[l].steps[s])) {
                sum += m_pattern.lanes[l].steps[s].value;
                ++count;
            }
    if (count == 0)
        return;
    const float mean = float(sum / count);
    // The ramps divide by count - 1, so they need at least two steps.
    if ((command == kRisingRamp || command == kFallingRamp) && count < 2)
        return;
    int k = 0;
    for (int l = 0; l < kLanes; ++l) {
        for (int s = 0; s < kSteps; ++s) {
            AutomationStep& st = m_pattern.lanes[l].steps[s];
            if (!selected(l, s) || !isSet(st))
                continue;
            switch (command) {
            case kCentre: st.value = 0.0f; break;
            // A draw of 0 to 32767 is spread over -100 to 100, as 32767 * 0.006103702 is about
            // 200.
            case kRandom: st.value = float(platform::random15()) * 0.006103702f - 100.0f; break;
            case kAverage: st.value = mean; break;
            // With a mean of 10, a value of 20 lies 10 away and moves to 10 + 15 = 25. Truncation
            // keeps the distance from the mean whole.
            case kExpand: st.value = clampValue(mean + std::trunc((st.value - mean) * 1.5f)); break;
            case kCompress: st.value = clampValue(mean + std::trunc((st.value - mean) * 0.7f)); break;
            // Five steps get -100, -50, 0, 50 and 100. The index k runs on from lane to lane, so a
            // selection over two lanes holds one ramp and not two.
            case kRisingRamp: st.value = -100.0f + float(k) * 200.0f / float(count - 1); break;
            case kFallingRamp: st.value = 100.0f - float(k) * 200.0f / float(count - 1); break;
            default: break;
            }
            ++k;
        }
    }
}

// The value is stored at once, so that the next editor command computes its lane from it, and also
// posted for the audio thread to set. The limit of 8 leaves room for the four lanes the view
// shows.
void LoopAutomator::setFirstVisible(int lane)
{
    m_pendingViewLane.post(std::min(8, std::max(0, lane)));
    storeValue(kViewLane, float(std::min(8, std::max(0, lane))) / 8.0f);
    m_viewPending.store(true, std::memory_order_release);
}

// Carries out one editor command of seven integers: the command, a lane counted from the first
// visible one, a step, a value and three options whose meaning depends on the command.
void LoopAutomator::editCommand(const std::int32_t* c)
{
    const int command = c[0];
    const int firstVisible = int(loadValue(kViewLane) * 8.0f + 0.5f);
    const int lane = c[1] + firstVisible;
    const int step = c[2];
    const int value = c[3];
    const int a = c[4], b = c[5], cc = c[6];
    // Commands that name a cell must name one inside the pattern. The loop
    // commands take a boundary instead: the end may lie one past the last step
    // (the whole lane), and a step beyond that is capped.
    const bool boundary = command == kLoopStart || command == kLoopEnd;
    if (step < 0 || (step >= kSteps && !boundary) || lane < 0 || lane >= kLanes)
        return;
    AutomationLane& l = m_pattern.lanes[lane];
    // A boundary command may name step 32, which has no cell, so the reference is capped to the
    // last step.
    AutomationStep& st = l.steps[std::min(step, kSteps - 1)];
    const bool had = l.hasSteps != 0;
    const AutomationPattern before = m_pattern;
    auto changed = [&] { patternChanged(); };
    // The unedited pattern goes into the history once, before the first edit.
    ensureBaseline();
    switch (command) {
    case kErase:
        if (!isSet(st))
            return;
        if (a)
            st.value = 0.0f;
        else if (step != m_lastToggled)
            st.flags = 0, st.value = 0.0f;
        laneEdited(lane, had);
        changed();
        break;
    case kDraw:
        if (isSet(st))
            return;
        st.flags |= 1u;
        m_lastToggled = step;
        laneEdited(lane, had);
        changed();
        break;
    case kClearStep:
        if (!isSet(st))
            return;
        st.flags = 0;
        st.value = 0.0f;
        laneEdited(lane, had);
        changed();
        break;
    case kGestureEnd:
        ++m_actionId;
        m_lastToggled = -1;
        break;
    // Bit 0 of laneFlags is read by advance and startRamp to turn at the loop ends; bit 1 selects
    // the lanes that process and the restart tick line up with the parent.
    case kPingPong: l.laneFlags ^= 1; changed(); break;
    case kFollow: l.laneFlags ^= 2; changed(); break;
    case kRamp: l.ramp = l.ramp ? 0 : 1; changed(); break;
    case kViewUp: setFirstVisible(firstVisible - 1); break;
    case kViewDown: setFirstVisible(firstVisible + 1); break;
    case kViewSet: setFirstVisible(c[1]); break;
    case kValueDrag: {
        // Value is the distance from the press, not from the last move, so each drag is worked out
        // from the values saved at kPress. Clamping at 100 therefore loses nothing when the
        // pointer comes back. From 0, a value of -10 gives 19.3, or 4.3 with the finer factor.
        const float k = cc ? 0.43f : 1.93f;
        if (m_selectionDrag) {
            for (int ln = 0; ln < kLanes; ++ln)
                for (int s = 0; s < kSteps; ++s)
                    if (selected(ln, s) && isSet(m_pattern.lanes[ln].steps[s]))
                        m_pattern.lanes[ln].steps[s].value =
                            a ? 0.0f : clampValue(m_dragSource.lanes[ln].steps[s].value - float(value) * k);
        } else {
            st.value = a ? 0.0f : clampValue(m_dragStartValue - float(value) * k);
        }
        changed();
        break;
    }
    case kPress:
        // A press opens a new action and decides what later drags change: the selection it falls
        // in, the whole lane when b is given, or the single step.
        ++m_actionId;
        if (selected(lane, step)) {
            m_selectionDrag = true;
            m_dragSource = m_pattern;
        } else if (b) {
            selectRect(Rect{0, lane, kSteps, lane + 1});
            m_selectionDrag = true;
            m_dragSource = m_pattern;
        } else {
            m_selectionDrag = false;
            m_dragStartValue = st.value;
        }
        break;
    case kSet:
        st.value = clampValue(float(value));
        m_dragStartValue = st.value;
        m_selectionDrag = false;
        if (!isSet(st)) {
            st.flags |= 1u;
            m_lastToggled = step;
        }
        laneEdited(lane, had);
        changed();
        break;
    case kLoopStart:
    case kLoopEnd:
    case kResolution:
        if (command == kLoopStart)
            l.loopStart = std::max(0, std::min(step, l.loopEnd - 1));
        else if (command == kLoopEnd)
            l.loopEnd = std::min(kSteps, std::max(step, l.loopStart + 1));
        else if (value >= 0 && value < 7)
            l.resolution = value;
        else
            return;
        requestResync(lane, false);
        changed();
        break;
    case kNothing: break;
    case kRubberBand: {
        // The low byte holds the width in steps and the bits above it the height in lanes: 0x0304
        // is 4 steps by 3 lanes. An empty size clears the selection.
        const int width = value & 0xFF, height = value >> 8;
        if (width != 0 && height > 0)
            selectRect(Rect{step, lane, step + width, lane + height});
        else
            m_rectCount = 0;
        m_notices.queue(kNoticeView, nox::fourcc("disp"));
        break;
    }
    case kScroll:
        // Allows one scroll step per tenth of a second. The lock is set in samples, and process
        // counts it down.
        if (m_scrollLock.load(std::memory_order_relaxed) > 0)
            break;
        setFirstVisible(value > 0 ? firstVisible + 1 : firstVisible - 1);
        m_scrollLock.store(std::int64_t(0.1 * m_editorRate.load(std::memory_order_relaxed)), std::memory_order_relaxed);
        break;
    case kDragSelection: {
        // Offsets arrive as a sign bit and a magnitude, not as two's complement: 3 means 3 and 131
        // means -3.
        auto offsetOf = [](int byte) { return byte >= 128 ? -(byte - 128) : byte; };
        const int ds = offsetOf(value & 0xFF), dl = offsetOf((value >> 8) & 0xFF);
        for (int i = 0; i < m_dragRectCount; ++i) {
            const Rect& r = m_dragRects[i];
            m_rects[i] = Rect{std::min(32, std::max(0, r.step0 + ds)), std::min(13, std::max(0, r.lane0 + dl)),
                              std::min(32, std::max(0, r.step1 + ds)), std::min(13, std::max(0, r.lane1 + dl))};
        }
        m_rectCount = m_dragRectCount;
        for (int ln = 0; ln < kLanes; ++ln) {
            const std::int32_t has = m_pattern.lanes[ln].hasSteps;
            // Each move starts again from the pattern saved at kBeginDrag, so cells passed over on
            // the way get their old contents back.
            m_pattern.lanes[ln] = m_dragSource.lanes[ln];
            m_pattern.lanes[ln].hasSteps = has;
        }
        auto inRects = [](const Rect* rs, int n, int ln, int s) {
            for (int i = 0; i < n; ++i)
                if (s >= rs[i].step0 && s < rs[i].step1 && ln >= rs[i].lane0 && ln < rs[i].lane1)
                    return true;
            return false;
        };
        for (int ln = 0; ln < kLanes; ++ln)
            for (int s = 0; s < kSteps; ++s)
                if (inRects(m_rects, m_rectCount, ln, s) || (a == 0 && inRects(m_dragRects, m_dragRectCount, ln, s)))
                    m_pattern.lanes[ln].steps[s] = AutomationStep{0, 0.0f};
        for (int ln = 0; ln < kLanes; ++ln)
            for (int s = 0; s < kSteps; ++s) {
                const int tl = ln + dl, ts = s + ds;
                if (inRects(m_dragRects, m_dragRectCount, ln, s) && isSet(m_dragSource.lanes[ln].steps[s]) && tl >= 0
                    && tl < kLanes && ts >= 0 && ts < kSteps)
                    m_pattern.lanes[tl].steps[ts] = m_dragSource.lanes[ln].steps[s];
            }
        contentRefresh(before);
        m_notices.queue(kNoticeContent, nox::fourcc("lnct"));
        changed();
        break;
    }
    case kBeginDrag:
        m_dragSource = m_pattern;
        std::memcpy(m_dragRects, m_rects, sizeof m_rects);
        m_dragRectCount = m_rectCount;
        break;
    case kRevert:
        ++m_actionId;
        for (int ln = 0; ln < kLanes; ++ln)
            for (int s = 0; s < kSteps; ++s)
                if (m_rectCount == 0 || selected(ln, s))
                    m_pattern.lanes[ln].steps[s] = m_stored.lanes[ln].steps[s];
        contentRefresh(before);
        changed();
        break;
    case kCentre:
    case kRandom:
    case kAverage:
    case kExpand:
    case kCompress:
    case kRisingRamp:
    case kFallingRamp:
        ++m_actionId;
        valueTool(command);
        contentRefresh(before);
        changed();
        break;
    case kSelectAll: selectRect(Rect{0, 0, kSteps, kLanes}); break;
    case kInvert:
        invertSelection();
        m_notices.queue(kNoticeView, nox::fourcc("disp"));
        break;
    case kSelectNone:
        m_rectCount = 0;
        m_notices.queue(kNoticeView, nox::fourcc("disp"));
        break;
    case kBeginMove: {
        int minLane = 0, minStep = 0;
        for (int i = 0; i < m_rectCount; ++i) {
            minLane = i == 0 ? m_rects[i].lane0 : std::min(minLane, m_rects[i].lane0);
            minStep = i == 0 ? m_rects[i].step0 : std::min(minStep, m_rects[i].step0);
        }
        m_moveLane = minLane;
        m_moveStep = minStep;
        for (int ln = 0; ln < kLanes; ++ln)
            for (int s = 0; s < kSteps; ++s) {
                AutomationStep& m = m_moveBuffer.lanes[ln].steps[s];
                m = m_pattern.lanes[ln].steps[s];
                if (selected(ln, s))
                    m.flags |= 2u;
                else
                    m = AutomationStep{0, 0.0f};
            }
        break;
    }
    case kMove: {
        ++m_actionId;
        int minLane = 0, minStep = 0;
        for (int i = 0; i < m_rectCount; ++i) {
            minLane = i == 0 ? m_rects[i].lane0 : std::min(minLane, m_rects[i].lane0);
            minStep = i == 0 ? m_rects[i].step0 : std::min(minStep, m_rects[i].step0);
        }
        // The distance is how far the selection's lowest lane and step have moved since
        // kBeginMove. From lane 1, step 4 to lane 2, step 8 gives dl = 1 and ds = 4.
        const int dl = minLane - m_moveLane, ds = minStep - m_moveStep;
        for (int ln = 0; ln < kLanes; ++ln)
            for (int s = 0; s < kSteps; ++s) {
                const AutomationStep& m = m_moveBuffer.lanes[ln].steps[s];
                const int tl = ln + dl, ts = s + ds;
                if (!(m.flags & 2u) || tl < 0 || tl >= kLanes || ts < 0 || ts >= kSteps)
                    continue;
                m_pattern.lanes[tl].steps[ts] = isSet(m) ? AutomationStep{1u, m.value} : AutomationStep{0, 0.0f};
            }
        contentRefresh(before);
        changed();
        break;
    }
    case kClearSelection:
        ++m_actionId;
        for (int ln = 0; ln < kLanes; ++ln)
            for (int s = 0; s < kSteps; ++s)
                if (selected(ln, s))
                    m_pattern.lanes[ln].steps[s] = AutomationStep{0, 0.0f};
        contentRefresh(before);
        changed();
        break;
    default:
        if (command >= kSelectLane1 && command < kSelectLane1 + kLanes)
            selectRect(Rect{0, command - kSelectLane1, kSteps, command - kSelectLane1 + 1});
        break;
    }
}

bool LoopAutomator::setData(int id, const void* data, int length)
{
    if (id == kPatternItem) {
        if (!data || length < int(sizeof(AutomationPattern)))
            return false;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        AutomationPattern loaded{};
        // A longer block is the older layout. Flags are at the start of each 24-byte step and the
        // value at byte 20; the lane header is copied as it stands.
        if (length > int(sizeof(AutomationPattern))) {
            if (length < kOlderPatternBytes)
                return false;
            for (int n = 0; n < kLanes; ++n) {
                const std::uint8_t* lane = bytes + n * kOlderLaneBytes;
                std::memcpy(&loaded.lanes[n], lane, 28);
                for (int s = 0; s < kSteps; ++s) {
                    std::memcpy(&loaded.lanes[n].steps[s].flags, lane + 28 + s * kOlderStepBytes, 4);
                    std::memcpy(&loaded.lanes[n].steps[s].value, lane + 28 + s * kOlderStepBytes + 20, 4);
                }
            }
        } else {
            std::memcpy(&loaded, bytes, sizeof loaded);
        }
        for (AutomationLane& l : loaded.lanes) {
            // The table has seven resolutions.
            if (l.resolution < 0 || l.resolution > 6 || l.ramp < 0 || l.ramp > 1) {
                l.resolution = 2;
                l.ramp = 0;
                l.loopStart = 0;
                l.loopEnd = 16;
            }
            // Playback indexes steps by these bounds and needs start < end, so a loop that breaks
            // the rule is replaced by the default one.
            if (!(0 <= l.loopStart && l.loopStart < l.loopEnd && l.loopEnd <= kSteps)) {
                l.loopStart = 0;
                l.loopEnd = 16;
            }
            for (AutomationStep& s : l.steps)
                if (!std::isfinite(s.value))
                    s.value = 0.0f;
                else
                    s.value = clampValue(s.value);
        }
        m_pattern = loaded;
        m_stored = loaded;
        // The old undo states belong to another pattern. The next edit pushes the loaded one as
        // the new baseline.
        m_history->clear();
        m_baselinePushed = false;
        publishPattern();
        requestResync(-1, false);
        publishLaneView();
        return true;
    }
    if (id >= kFirstLaneName && id < kFirstLaneName + kLanes) {
        if (!data || length >= 62)
            return false;
        const char* text = static_cast<const char*>(data);
        // The text may come without a terminator, so the search is bounded by its length. Clearing
        // the 64-byte slot first makes sure the stored name ends in a zero.
        const size_t n = strnlen(text, size_t(std::max(length, 0)));
        if (n >= 62)
            return false;
        char* slot = m_names[id - kFirstLaneName];
        std::memset(slot, 0, 64);
        std::memcpy(slot, text, n);
        return true;
    }
    if (id == kResetItem) {
        m_resetPending.store(true, std::memory_order_release);
        return true;
    }
    if (id == 57) {
        if (!data || length < 64)
            return false;
        std::memcpy(m_kept, data, 64);
        return true;
    }
    if (id == 58 || id == nox::fourcc("edit")) {
        if (!data || length < 28)
            return false;
        std::int32_t c[7];
        std::memcpy(c, data, sizeof c);
        editCommand(c);
        return true;
    }
    if (id == 63) {
        if (!data || length < 4)
            return false;
        std::int32_t n;
        std::memcpy(&n, data, 4);
        // Below 100, n toggles that one lane. From 100 on, lane n - 100 decides for all: 102
        // switches every kConstant lane off if lane 2 is running, and on if it is not. Lanes in a
        // key mode are left out.
        const int decider = n < 100 ? n : n - 100;
        if (decider < 0 || decider >= kLanes)
            return false;
        const bool stop = m_running[decider].load(std::memory_order_relaxed) != 0;
        for (int k = 0; k < kLanes; ++k) {
            if ((n < 100 && k != n) || mode(k) != kConstant)
                continue;
            (stop ? m_pendingLaneOff : m_pendingLaneOn).fetch_or(1u << k, std::memory_order_acq_rel);
            if (!stop)
                requestResync(k, true);
        }
        return true;
    }
    if (id == 64)
        return true;
    if (id == nox::fourcc("T8zz")) {
        m_pendingStopAll.raise();
        return true;
    }
    if (id == nox::fourcc("strt")) {
        if (!data || length != 4)
            return false;
        float p;
        std::memcpy(&p, data, 4);
        if (!std::isfinite(p))
            return false;
        m_startAt.store(p, std::memory_order_relaxed);
        m_pendingStart.raise();
        return true;
    }
    if (id == nox::fourcc("T8pc"))
        return T8MidiPartArp::setData(id, data, length);
    return false;
}

const void* LoopAutomator::getData(int id, int* length)
{
    // Answers are built in shared scratch: each asking thread gets a copy.
    const auto building = m_answers.lock();
    auto answer = [&](const void* p, int n) -> const void* {
        if (length)
            *length = p ? n : 0;
        return m_answers.keep(p, n);
    };
    if (id == kPatternItem) {
        m_answer = m_pattern;
        return answer(&m_answer, int(sizeof m_answer));
    }
    if (id >= kFirstLaneName && id < kFirstLaneName + kLanes) {
        const char* name = m_names[id - kFirstLaneName];
        return answer(name, int(std::strlen(name)) + 1);
    }
    if (id == kResetItem)
        return answer(&m_one, 1);
    if (id == 59)
        return answer(m_view, int(sizeof m_view));
    if (id == 60)
        return answer(m_rects, 16 * m_rectCount);
    if (id == 61) {
        m_rectCountAnswer = m_rectCount;
        return answer(&m_rectCountAnswer, 4);
    }
    if (id == 62)
        return answer(m_playPositions, int(sizeof m_playPositions));
    if (id == 65) {
        for (int n = 0; n < kLanes; ++n)
            m_runningAnswer[n] = m_running[n].load(std::memory_order_relaxed);
        return answer(m_runningAnswer, kLanes);
    }
    if (id == 66) {
        // The model itself, not a copy.
        if (length)
            *length = 16;
        return m_model.get();
    }
    if (id == nox::fourcc("CADi")) {
        const std::int32_t info[5] = {0, 0, 1, 1, 2};
        std::memcpy(m_cadi, info, sizeof info);
        return answer(m_cadi, 20);
    }
    if (id == nox::fourcc("CADs")) {
        std::int32_t seen = m_activity.load(std::memory_order_relaxed);
        // The audio thread may store a new 10 between the load and the exchange. The exchange then
        // fails and retries from the new value, so the fresh activity is not overwritten.
        while (!m_activity.compare_exchange_weak(seen, std::max(0, seen - 2), std::memory_order_relaxed)) {
        }
        m_cadsAnswer = std::max(0, seen - 2);
        return answer(&m_cadsAnswer, 4);
    }
    return answer(nullptr, 0);
}

// Writes the four visible lanes into a flat byte block that id 59 returns. A lane takes 860 bytes:
// a 92-byte header and 32 steps of 24 bytes. Clearing the block first leaves fields that are
// skipped below at 0.
void LoopAutomator::publishLaneView()
{
    std::memset(m_view, 0, sizeof m_view);
    const int first = int(loadValue(kViewLane) * 8.0f + 0.5f);
    auto put = [&](int at, std::int32_t v) { std::memcpy(m_view + at, &v, 4); };
    for (int v = 0; v < 4; ++v) {
        const int n = first + v;
        if (n >= kLanes)
            break;
        const AutomationLane& l = m_pattern.lanes[n];
        const int base = v * 860;
        m_view[base + 4] = std::uint8_t(l.hasSteps != 0);
        put(base + 12, l.loopStart);
        put(base + 16, l.loopEnd);
        put(base + 20, l.resolution);
        put(base + 24, l.laneFlags & 1);
        put(base + 28, l.ramp);
        put(base + 32, (l.laneFlags >> 1) & 1);
        if (v == 0)
            put(base + 36, first);
        int inLoop = 0, firstSet = -1;
        for (int s = l.loopStart; s < l.loopEnd; ++s)
            if (isSet(l.steps[s])) {
                ++inLoop;
                if (firstSet < 0)
                    firstSet = s;
            }
        put(base + 40, inLoop);
        for (int s = 0; s < kSteps; ++s) {
            const AutomationStep& st = l.steps[s];
            const int at = base + 92 + s * 24;
            m_view[at] = std::uint8_t(isSet(st));
            if (!isSet(st))
                continue;
            put(at + 4, std::int32_t(st.value));
            std::memcpy(m_view + at + 20, &st.value, 4);
            if (s < l.loopStart || s >= l.loopEnd) {
                put(at + 12, -1);
                continue;
            }
            // Counts the steps to the next set one, wrapping at the loop end; wrapCount is the
            // part up to the wrap. In a loop of 0 to 16 with steps 14 and 2 set, step 14 gets
            // count 4 and wrapCount 2. A lone set step finds itself after a full turn.
            int next = s, count = 0, wrapCount = -1;
            for (int k = 0; k < l.loopEnd - l.loopStart; ++k) {
                if (next + 1 >= l.loopEnd) {
                    next = l.loopStart;
                    wrapCount = count + 1;
                } else {
                    ++next;
                }
                ++count;
                if (isSet(l.steps[next]))
                    break;
            }
            put(at + 12, wrapCount >= 0 ? wrapCount : count);
            put(at + 16, std::int32_t(l.steps[next].value));
            if (wrapCount >= 0) {
                if (l.laneFlags & 1) {
                    put(base + 48, std::int32_t(st.value));
                    put(base + 72, firstSet >= 0 ? std::int32_t(l.steps[firstSet].value) : 0);
                } else {
                    // The value the ramp reaches at the loop end: with wrapCount 2, count 4 and
                    // values 0 and 40, it is 20.
                    put(base + 48, std::int32_t(st.value + std::trunc(float(wrapCount) / float(count)
                                                                      * (l.steps[next].value - st.value))));
                    put(base + 60, std::int32_t(l.steps[next].value));
                }
                put(base + 56, count - wrapCount);
            }
        }
    }
    publishPlayPositions();
    m_notices.queue(kNoticeView, nox::fourcc("disp"));
}

// Gives the current step of the four visible lanes, or -1 for one that is empty or not running.
void LoopAutomator::publishPlayPositions()
{
    const int first = int(loadValue(kViewLane) * 8.0f + 0.5f);
    for (int v = 0; v < 4; ++v) {
        const int n = first + v;
        const bool live = n < kLanes && m_pattern.lanes[n].hasSteps && m_running[n].load(std::memory_order_relaxed);
        m_playPositions[v] = live ? m_playingStep[n].load(std::memory_order_relaxed) : -1;
    }
    m_notices.queue(kNoticePlay, nox::fourcc("crst"));
}

// Runs the work kept away from the audio thread. The view is rebuilt before the notices are taken,
// because publishLaneView queues one that can then go out in the same call.
void LoopAutomator::idle()
{
    refreshLaneTargets();
    if (m_viewPending.exchange(false, std::memory_order_acq_rel))
        publishLaneView();
    if (m_resetPending.exchange(false, std::memory_order_acq_rel)) {
        m_pendingViewLane.post(0);
        storeValue(kViewLane, 0.0f);
        storeValue(kEditTool, 0.0f);
    }
    T8ObserverChain* chain = getObserverChain();
    const std::int32_t view = m_notices.take(kNoticeView);
    if (view != decltype(m_notices)::kNone && chain)
        chain->notify(this, kObserverNotice, view, 0.0f, nullptr, 0);
    const std::int32_t content = m_notices.take(kNoticeContent);
    if (content != decltype(m_notices)::kNone && chain)
        chain->notify(this, kObserverNotice, content, 0.0f, nullptr, 0);
    if (m_notices.take(kNoticePlay) != decltype(m_notices)::kNone) {
        publishPlayPositions();
        // publishPlayPositions queues this same notice again. Taking it here stops idle from
        // setting itself off on every call.
        m_notices.take(kNoticePlay);
        if (chain)
            chain->notify(this, kObserverNotice, nox::fourcc("crst"), 0.0f, nullptr, 0);
    }
    if (chain)
        chain->idle();
}

} // namespace Nox::T8
