/*
 * Plays a sliced loop as a sequence of step events: a key at or above the split key starts the
 * loop, and a key below it plays one slice directly. Playback keeps one loop event queued at a
 * time; when it falls due, handleDueEvent sounds it and scheduleNextEvent queues its successor,
 * wrapping at the loop's end. resync clears the queue and finds the place again after a change of
 * tempo, position, variation, length or quantize. Edits go into m_edit and reach playback as a
 * whole set through the hand-over, which takeVariations collects into m_play. Small values cross
 * between the two sides as relaxed atomics, so each must make sense on its own.
 */
#include "engine/sequencers/RexPlayer.h"

#include "engine/content/ContentItem.h"
#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/content/SampleREX.h"
#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "engine/sequencers/SliceShuffle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Nox::T8 {

namespace {

// Events this close before the resync position still count as ahead.
constexpr double kResyncTolerance = 0.001;
// Events this close to the loop's end are left out of it.
constexpr double kLoopEndMargin = 0.05;
// Shift tries of one randomize; a try that never satisfies stops here.
constexpr int kMaxShiftTries = 64;
// The shift distance a randomize wants at least.
constexpr double kMinShift = 0.6;

// These four tables are indexed by the choice index of their parameter, so their order and count
// must match the strings in choiceType. Units, apart from the factors and keys, are beats: a swing
// unit of 0.125 is the 1/32 choice.
const double kSpeedFactors[3] = {0.5, 1.0, 2.0};
// The first and last entries make the two pure modes: every key reaches a split at 0, and no key
// from 0 to 127 reaches one at 128.
const int kSplitKeys[8] = {0, 24, 36, 48, 60, 72, 84, 128};
const double kSwingUnits[4] = {0.125, 0.25, 0.5, 1.0};
// Each grid is above the 0.1 that quantizeDistance demands; a finer one added here would switch
// quantizing off without any error.
const double kQuantizeGrids[4] = {0.125, 0.1666667, 0.25, 0.3333333};

const slice_shuffle::Constants kShuffleConstants = {0.00004577776, 0.2, 0.95, 0.98, 0.8};

// Function statics, so the types exist before the parameter table takes their addresses and stay
// valid as long as the table does. The argument is a position in the list below and is not range
// checked.
vxParameterTypeString& choiceType(int which)
{
    static vxParameterTypeString speed("Half|Normal|Double");
    static vxParameterTypeString split(
        "Loop Only|Loop from C0|Loop from C1|Loop from C2|Loop from C3|Loop from C4|Loop from C5|Slices Only");
    static vxParameterTypeString swing("1/32|1/16|1/8|1/4");
    static vxParameterTypeString variation("Variation 1|Variation 2|Variation 3|Variation 4");
    static vxParameterTypeString grid("1/32|1/32T|1/16|1/16T");
    static vxParameterTypeString offOn("Off|On");
    static vxParameterTypeString length("Original|1 Bar|2 Bar|3 Bar|4 Bar");
    vxParameterTypeString* const types[] = {&speed, &split, &swing, &variation, &grid, &offOn, &length};
    return *types[which];
}

// Rows must stay in id order, as parameters are looked up by index. Rows without a type give
// choice 0 in indexOf and hold data, such as variations and names, that setData and getData carry.
const vxParameterInfo* parameterTable()
{
    constexpr std::int32_t kText = nox::fourcc("text");
    static const vxParameterInfo table[RexPlayer::kParameterCount] = {
        {0, "Latch", 0, 0.0f, "Latch On/Off", &vxTypes::onOffAboveHalf, nullptr, 0, nullptr},
        {1, "Speed", 0, 0.5f, "Speed", &choiceType(0), nullptr, 0, nullptr},
        {2, "SplitMode", 0, 0.3f, "Split Mode", &choiceType(1), nullptr, 0, nullptr},
        {3, "Keytrack", 0, 1.0f, "Keytracking", &vxTypes::percent, nullptr, 0, nullptr},
        {4, "Retrigger", 0, 0.0f, "Retrigger", &vxTypes::onOffAboveHalf, nullptr, 0, nullptr},
        {5, "SwingDepth", 0, 0.0f, "Swing", &vxTypes::percent, nullptr, 0, nullptr},
        {6, "SwingMode", 0, 0.33f, "Swing Mode", &choiceType(2), nullptr, 0, nullptr},
        {7, "CurVariation", 0, 0.0f, "Current Variation", &choiceType(3), nullptr, 0, nullptr},
        {8, "HQDepth", 0, 0.0f, "Quantize Depth", &vxTypes::percent, nullptr, 0, nullptr},
        {9, "HQGrid", 0, 0.0f, "Quantize Grid", &choiceType(4), nullptr, 0, nullptr},
        {10, "HostSync", 0, 0.0f, "Host Sync", &choiceType(5), nullptr, 0, nullptr},
        {11, "Length", 0, 0.4f, "Loop Length", &choiceType(6), nullptr, 0, nullptr},
        {12, "VARIATION1", 0, 0.0f, "Variation 1", nullptr, nullptr, 0, nullptr},
        {13, "VARIATION2", 0, 0.0f, "Variation 2", nullptr, nullptr, 0, nullptr},
        {14, "VARIATION3", 0, 0.0f, "Variation 3", nullptr, nullptr, 0, nullptr},
        {15, "VARIATION4", 0, 0.0f, "Variation 4", nullptr, nullptr, 0, nullptr},
        {16, "VARIATIONNAME1", kText, 0.0f, "Variation Name 1", nullptr, nullptr, 0, nullptr},
        {17, "VARIATIONNAME2", kText, 0.0f, "Variation Name 2", nullptr, nullptr, 0, nullptr},
        {18, "VARIATIONNAME3", kText, 0.0f, "Variation Name 3", nullptr, nullptr, 0, nullptr},
        {19, "VARIATIONNAME4", kText, 0.0f, "Variation Name 4", nullptr, nullptr, 0, nullptr},
        {20, "IMPORT_REXFILE", kText, 0.0f, "Import RexFile", nullptr, nullptr, 0, nullptr},
    };
    return table;
}

int indexOf(const vxParameterInfo* info, float value)
{
    return info && info->type ? info->type->toIndex(value) : 0;
}

// Where a note at `t` plays: swung, then quantized.
double playTime(double t, double swingUnit, double swingDepth, double hqDepth, double grid)
{
    const double swung = t + triangleRamp(t, swingUnit) * swingDepth;
    return swung + hqDepth * RexPlayer::quantizeDistance(swung, grid);
}

// A variation's events below the loop's count, as the randomizer sees them.
class ShuffleView : public slice_shuffle::Events
{
public:
    // Holds a reference and a fixed count: the variation must outlive the view, and indices at or
    // beyond the count are the caller's mistake, since no method checks them.
    ShuffleView(RexVariation& variation, int count) : m_variation(variation), m_count(count) {}
    int count() const override { return m_count; }
    double position(int i) const override { return m_variation.events[i].position; }
    void setPosition(int i, double beats) override { m_variation.events[i].position = float(beats); }
    int slice(int i) const override { return m_variation.events[i].note - RexPlayer::kFirstSliceNote; }
    void setSlice(int i, int slice) override
    {
        // The clamp keeps the note in the MIDI range, so an extreme slice number sticks at the
        // edge and does not wrap in the narrow cast.
        m_variation.events[i].note = std::uint8_t(std::clamp(slice + RexPlayer::kFirstSliceNote, 0, 127));
    }
    // Whole events change places, position and mute flag included, so a caller that wants only the
    // slices exchanged must use setSlice.
    void swap(int i, int j) override { std::swap(m_variation.events[i], m_variation.events[j]); }

private:
    RexVariation& m_variation;
    int m_count;
};

// Events of a variation read only: the reshuffle test.
const RexVariation& emptyVariation()
{
    static const RexVariation empty;
    return empty;
}

} // namespace

double RexPlayer::quantizeDistance(double t, double grid)
{
    // Written as a negated comparison so that a NaN grid is refused too; the result 0 leaves the
    // note where it was.
    if (!(grid >= 0.1) || !std::isfinite(t))
        return 0.0;
    const double k = std::floor(t / grid);
    const double below = t - k * grid;
    const double above = (k + 1.0) * grid - t;
    return below > above ? above : -below;
}

// Shared by playback and the editor, so both agree on the loop. The length comes from the first
// variation whichever one is current, while the events counted are the current one's.
void RexPlayer::loopOf(const Variations& all, int current, int lengthChoice, double barLength, double& loopLength,
                       int& loopCount)
{
    loopLength = all.v[0].length;
    if (!std::isfinite(loopLength) || loopLength < 0.0)
        loopLength = 0.0;
    // Choice 0 keeps the original length; the others can only shorten it. With 4 beats a bar,
    // choice 1 cuts an 8 beat loop to 4, and choice 3 leaves it at 8.
    if (lengthChoice >= 1)
        loopLength = std::min(loopLength, lengthChoice * barLength);
    const RexVariation& v = all.v[std::clamp(current, 0, kVariations - 1)];
    const int n = std::clamp(v.eventCount, 0, RexVariation::kMaxEvents);
    // Counting stops at the first event too near the end, so events must be sorted by position for
    // the count to be right. In a 4 beat loop an event at 3.9 counts and one at 3.97 does not.
    loopCount = 0;
    // Only a loop of some length plays: a zero one would never move on.
    while (loopLength > 0.0 && loopCount < n && v.events[loopCount].position <= loopLength - kLoopEndMargin)
        ++loopCount;
}

RexPlayer::RexPlayer(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPartArp(parent, streamInfo)
{
    setParameterTable(parameterTable(), kPublicParameterCount, kParameterCount);
    for (int i = 0; i < kVariations; ++i)
        std::snprintf(m_edit.names[i], sizeof m_edit.names[i], "Variation %d", i + 1);
    // The starting pattern is one bar of sixteen slices, a quarter beat apart: 16 times 0.25 fills
    // the 4 beats. It goes into the saved set, which revert and the randomizer read.
    RexVariation defaults;
    defaults.eventCount = 16;
    defaults.length = 4.0f;
    for (int i = 0; i < 16; ++i) {
        defaults.events[i].note = std::uint8_t(kFirstSliceNote + i);
        defaults.events[i].sliceIndex = i;
        defaults.events[i].position = 0.25f * i;
    }
    for (RexVariation& saved : m_edit.saved.v)
        saved = defaults;
    if (streamInfo)
        prepare(streamInfo);
}

void RexPlayer::setParameter(int index, float value)
{
    // The index is checked before the parameter info is looked up, and the value is made sane
    // before it is stored, so the stored and the applied value are the same.
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, getParameterInfo(index));
    vxDSP::setParameter(index, value);
    applyParameter(index, value);
}

// Turns a stored value into the fields playback uses, and into their shared copies where the
// editor needs them. Changes that move events only ask for a resync, so several in one block cost
// a single one in process.
void RexPlayer::applyParameter(int index, float value)
{
    const int choice = indexOf(getParameterInfo(index), value);
    switch (index) {
    case kLatch:
        m_latch = value > 0.5f;
        // A loop kept going by the latch alone has no held key whose release could end it, so
        // switching the latch off must stop it here.
        if (!m_latch && m_playing && m_held.length == 0)
            stopPlayback();
        break;
    case kSpeed:
        m_speedFactor = kSpeedFactors[std::clamp(choice, 0, 2)];
        // The rebase takes the beats per sample in force until now, so it must come before
        // takeTempo replaces that rate; transportChanged keeps the same order.
        m_position.rebase(m_tempo.beatsPerSample);
        m_tempo.takeTempo(getStreamInfo(), m_speedFactor);
        m_resyncWanted = true;
        break;
    case kSplitMode:
        m_splitKey = kSplitKeys[std::clamp(choice, 0, 7)];
        m_splitKeyShared.store(m_splitKey, std::memory_order_relaxed);
        break;
    case kKeytrack:
        m_keytrack = value;
        break;
    case kRetrigger:
        m_retrigger = value > 0.5f;
        break;
    case kSwingDepth:
        m_swingDepth = value;
        m_swingDepthShared.store(value, std::memory_order_relaxed);
        break;
    case kSwingMode:
        m_swingUnit = kSwingUnits[std::clamp(choice, 0, 3)];
        m_swingUnitShared.store(m_swingUnit, std::memory_order_relaxed);
        break;
    case kCurVariation:
        m_current = std::clamp(choice, 0, kVariations - 1);
        m_currentShared.store(m_current, std::memory_order_relaxed);
        updateLoop();
        m_resyncWanted = true;
        break;
    case kHQDepth:
        m_hqDepth = value;
        m_hqDepthShared.store(value, std::memory_order_relaxed);
        m_resyncWanted = true;
        break;
    case kHQGrid:
        m_hqGrid = kQuantizeGrids[std::clamp(choice, 0, 3)];
        m_hqGridShared.store(m_hqGrid, std::memory_order_relaxed);
        m_resyncWanted = true;
        break;
    case kHostSync:
        m_hostSync = choice != 0;
        break;
    case kLength:
        m_lengthChoice = std::clamp(choice, 0, 4);
        m_lengthChoiceShared.store(m_lengthChoice, std::memory_order_relaxed);
        updateLoop();
        m_resyncWanted = true;
        break;
    default:
        break;
    }
}

// Ends with playback stopped and every derived field rebuilt from the stored parameters. The tempo
// is taken again after the loop because the speed factor is only known once its parameter has been
// applied.
bool RexPlayer::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    m_tempo.takeRateAndBar(streamInfo);
    m_barShared.store(m_tempo.barBeats, std::memory_order_relaxed);
    m_position.rebase(m_tempo.beatsPerSample);
    for (int i = 0; i < kPublicParameterCount; ++i)
        applyParameter(i, getParameter(i));
    m_tempo.takeTempo(streamInfo, m_speedFactor);
    takeVariations();
    // takeVariations updates the loop only when a new set has arrived, so the loop is worked out
    // here for the case where none has.
    updateLoop();
    stopPlayback();
    // Applying the parameters above raised this flag; with playback stopped there is nothing to
    // resync.
    m_resyncWanted = false;
    return true;
}

// Bit 2 of the kind stops and bit 4 marks the host as running; with both set the loop stops and
// the host counts as running. The tempo is taken first, so that a later resync measures with the
// new rate.
void RexPlayer::transportChanged(int kind, float value)
{
    vxStreamInfo* info = getStreamInfo();
    const double before = m_tempo.beatsPerSample;
    if (TempoIntake::hasTempo(info)) {
        m_position.rebase(m_tempo.beatsPerSample);
        m_tempo.takeRateAndBar(info);
        m_tempo.takeTempo(info, m_speedFactor);
        m_barShared.store(m_tempo.barBeats, std::memory_order_relaxed);
        updateLoop();
    }
    if (kind & 2) {
        m_hostRunning = false;
        stopPlayback();
    }
    if (kind & 4)
        m_hostRunning = true;
    if (!m_playing)
        return;
    // Without a jump, a resync is needed only if the rate changed, because the queued event's due
    // time was counted at the old one. A larger value means a new place, which a synced loop takes
    // from the host.
    if (std::fabs(value) <= 0.01f) {
        if (m_tempo.beatsPerSample != before)
            resync(position());
    } else {
        resync(m_hostRunning && m_hostSync ? startPosition() : position());
    }
}

// Zero unless host sync is on and the host runs with a finite position. With a 4 beat bar, host
// position 9.5 gives 1.5, so the loop joins the bar part way through.
double RexPlayer::startPosition() const
{
    const vxStreamInfo* info = getStreamInfo();
    if (!(m_hostRunning && m_hostSync) || !info || !std::isfinite(info->position))
        return 0.0;
    double p = std::fmod(info->position, m_tempo.barBeats);
    // One subtraction may not be enough for a short loop: 3.5 in a 1 beat loop leaves 2.5. resync
    // takes the remainder and gets 0.5; it also turns a non-finite result into 0.
    if (p > m_loopLength)
        p -= m_loopLength;
    return p;
}

void RexPlayer::updateLoop()
{
    loopOf(m_play, m_current, m_lengthChoice, m_tempo.barBeats, m_loopLength, m_loopCount);
}

// Replaces m_play only when a new set is waiting, so it is cheap to call often. The loop's length
// and count belong to the old set and must be worked out again before anything indexes the new
// events.
void RexPlayer::takeVariations()
{
    if (m_handOver.take(m_play) != HandOver<Variations>::Take::kTaken)
        return;
    updateLoop();
    m_resyncWanted = true;
}

// The order matters: new variations first, since they may ask for a resync, then the resync, then
// requests from the editing side, and only then the block's events.
void RexPlayer::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    takeVariations();
    if (m_resyncWanted) {
        m_resyncWanted = false;
        if (m_playing)
            resync(position());
    }
    if (m_holdRequested.take()) {
        // With keys still down the loop goes on, and keyUp ends it when the last one is released,
        // even if the latch is on.
        if (m_held.length > 0)
            m_holdRequest = true;
        else
            stopPlayback();
    }
    if (const std::int32_t note = m_audition.take(); note != PendingRequest::kNone)
        sendSliceNote(note, 100);
    processWithEvents(buffers, frames, flags, offset);
    // The position moves on after the block's events, so an event handled inside the block sees
    // the position from before these frames were added.
    if (frames > 0)
        m_position.advance(frames);
    if (m_playing) {
        // The position can be below zero while the loop waits for its first event, so 8 is added
        // to keep it apart from the -1 that means stopped: -0.1 is reported as 7.9.
        m_playPosition.store(float(position() + 8.0), std::memory_order_relaxed);
        // The scheduled event is the one still to come, so the one playing is its predecessor;
        // before event 0 that is the loop's last.
        m_playingEvent.store(m_scheduledEvent > 0 ? m_scheduledEvent - 1 : m_loopCount - 1, std::memory_order_relaxed);
    } else {
        m_playPosition.store(-1.0f, std::memory_order_relaxed);
        m_playingEvent.store(-1, std::memory_order_relaxed);
    }
}

// Calls the base class directly. Going through this class's own handleEvent would treat the
// message as a key and could start or stop the loop.
void RexPlayer::sendMidi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    const unsigned char bytes[4] = {status, data1, data2, 0};
    T8MidiPart::handleEvent(bytes, 0, true);
}

void RexPlayer::sendSliceNote(int note, int velocity)
{
    PartEvent e{};
    e.bytes[0] = kEventStep;
    e.bytes[1] = std::uint8_t(note);
    e.bytes[2] = std::uint8_t(velocity);
    e.writeFloat(12, 1.0f);
    T8MidiPart::handleEvent(e.bytes, 0, true);
}

// Note messages are consumed here, as MIDI or as step events, and everything else goes to the base
// class. The pitch event is also remembered because stopPlayback sends it again.
bool RexPlayer::handleEvent(const unsigned char* event, int bus, bool live)
{
    const std::uint8_t kind = event[0];
    if (kind == kEventPitch) {
        std::memcpy(m_lastKind30, event, sizeof m_lastKind30);
        return T8MidiPart::handleEvent(event, bus, live);
    }
    const int high = kind & 0xF0;
    const int note = event[1] & 0x7F;
    // A note-on with velocity 0 fails this test and falls through to the release below, as MIDI
    // demands. Only step events carry a signed key shift, in byte 4.
    if ((high == 0x90 || kind == kEventStep) && event[2] > 0) {
        keyDown(note, event[2], kind == kEventStep ? static_cast<std::int8_t>(event[4]) : 0);
        return true;
    }
    if (high == 0x80 || high == 0x90 || kind == kEventStep) {
        keyUp(note);
        return true;
    }
    return T8MidiPart::handleEvent(event, bus, live);
}

void RexPlayer::keyDown(int n, int velocity, int shift)
{
    // A key may come before the first block: variations handed over must play.
    takeVariations();
    // Kept per key so that keyUp can work out the same shifted key, and stored before the range
    // check so that the release is ignored just like the press.
    m_noteShift[n] = std::int8_t(shift);
    const int m = n + shift;
    if (m < 0 || m > 127)
        return;
    if (m >= m_splitKey) {
        // The held list, velocity and transposition are updated even when the loop keeps running,
        // so without retrigger a new key takes effect from the next event scheduled.
        m_held.addNote(m);
        m_triggerVelocity = velocity;
        m_transposition = m - m_splitKey - kFirstSliceNote;
        if (m_playing && !m_retrigger)
            return;
        if (current().eventCount <= 0)
            return;
        // Must be set before resync, which queues the first event only while playing; resync
        // clears it again through stopPlayback if the loop is empty.
        m_playing = true;
        m_nextEvent = 0;
        resync(startPosition());
        return;
    }
    // Only keys that stand for an existing slice sound: with 16 events these are the 16 keys from
    // kFirstSliceNote up, as far as they lie below the split.
    if (m >= kFirstSliceNote && m - kFirstSliceNote < current().eventCount)
        sendSliceNote(m, velocity);
}

void RexPlayer::keyUp(int n)
{
    const int m = n + m_noteShift[n];
    if (m < 0 || m > 127)
        return;
    if (m >= m_splitKey) {
        m_held.removeNote(m);
        // The latch keeps the loop running after the last key, unless a hold request came while
        // keys were down.
        if (m_held.length == 0 && (!m_latch || m_holdRequest))
            stopPlayback();
        return;
    }
    if (m >= kFirstSliceNote && m - kFirstSliceNote < current().eventCount)
        sendMidi(0x80, std::uint8_t(m), 0);
}

// Moves playback to beat p, brought into the loop, and queues the first event from there on. The
// queue is cleared first, or the old event would sound as well and break the rule of one event at
// a time.
void RexPlayer::resync(double p)
{
    // A count above zero also proves that the loop length is above zero, since loopOf counts
    // nothing otherwise; the remainder below relies on it.
    if (current().eventCount <= 0 || m_loopCount <= 0) {
        stopPlayback();
        return;
    }
    PartEvent clear{};
    clear.bytes[0] = kEventQueueCommand;
    clear.bytes[1] = PartEventQueue::kClear;
    postEvent(clear);
    if (!std::isfinite(p))
        p = 0.0;
    p = std::fmod(p, m_loopLength);
    if (p < 0.0)
        p += m_loopLength;
    m_position.set(p);
    const RexVariation& v = current();
    m_nextEvent = -1;
    for (int i = 0; i < m_loopCount; ++i) {
        const double t = v.events[i].position;
        // The tolerance keeps an event that lies exactly at p from being skipped by rounding: at p
        // = 1.0, one at 0.9995 still counts as ahead.
        if (t + m_hqDepth * quantizeDistance(t, m_hqGrid) > p - kResyncTolerance) {
            m_nextEvent = i;
            break;
        }
    }
    if (m_nextEvent < 0) {
        // Past the last event, the next is event 0 of the following round, so the position goes
        // negative. In a 4 beat loop, 3.9 becomes -0.1 and event 0 at beat 0 is due a tenth of a
        // beat later.
        m_position.shift(-m_loopLength);
        m_nextEvent = 0;
    }
    m_scheduledEvent = -1;
    if (m_playing)
        scheduleNextEvent(0);
}

void RexPlayer::scheduleNextEvent(int offset)
{
    if (current().eventCount <= 0 || m_loopCount <= 0) {
        stopPlayback();
        return;
    }
    if (m_nextEvent < 0 || m_nextEvent >= m_loopCount)
        m_nextEvent = 0;
    m_scheduledEvent = m_nextEvent;
    const RexEvent& stored = current().events[m_nextEvent];
    const double t = playTime(stored.position, m_swingUnit, m_swingDepth, m_hqDepth, m_hqGrid);
    // The due time never lies before the offset, so an event whose time has already gone by plays
    // at once.
    const std::int32_t due = std::max(sequencerDueTime(t, 0.0, position(), m_tempo.samplesPerBeat), offset);
    // Every event is queued, a muted or foreign one too: its turn moves the loop on.
    PartEvent out{};
    // The stored event is copied first and then overwritten: kind, velocity and pitch come from
    // the playing key. With keytrack at 0.5 and a transposition of 12, the pitch offset is 6.
    std::memcpy(out.bytes, &stored, 16);
    out.bytes[0] = kEventStep;
    out.bytes[2] = std::uint8_t(m_triggerVelocity);
    out.writeFloat(8, float(m_keytrack * m_transposition));
    out.writeFloat(12, 1.0f);
    out.setDueTime(due);
    postEvent(out);
}

void RexPlayer::handleDueEvent(int offset)
{
    PartEvent event = m_queue.takeHead();
    const RexVariation& v = current();
    // The stored event decides, as the queued copy always says kEventStep and would hide a mute or
    // another kind. A silent event cuts nothing off: the previous note sounds on.
    const bool sounds = m_scheduledEvent >= 0 && m_scheduledEvent < v.eventCount
                        && v.events[m_scheduledEvent].kind == kEventStep && !v.events[m_scheduledEvent].muted();
    if (sounds && event.kind() == kEventStep) {
        // The loop plays one note at a time, so the previous one is released before the next
        // starts.
        if (m_lastNote != kNoNote)
            sendMidi(0x80, std::uint8_t(m_lastNote), 0);
        event.writeInt(32, 0);
        event.writeInt(36, 0);
        T8MidiPart::handleEvent(event.bytes, 0, true);
        m_lastNote = event.bytes[1];
    }
    // Something still queued will bring control back here, so scheduling now would put two events
    // in flight; a stopped loop must not queue more.
    if (!m_queue.empty() || !m_playing)
        return;
    if (++m_nextEvent >= m_loopCount) {
        m_nextEvent = 0;
        // On the wrap the position drops by one loop, so event 0 lies ahead again: 3.75 in a 4
        // beat loop becomes -0.25. With a single event the position may equal that event's own, so
        // the comparison cannot be relied on and the shift is always made.
        if (m_loopCount == 1 || position() > v.events[0].position)
            m_position.shift(-m_loopLength);
    }
    scheduleNextEvent(offset);
}

// May also be called when nothing plays, as prepare does. Clears the queue, sends all notes off
// (controller 123) and repeats the last pitch event with byte 3 set to 0.
void RexPlayer::stopPlayback()
{
    m_playing = false;
    PartEvent clear{};
    clear.bytes[0] = kEventQueueCommand;
    clear.bytes[1] = PartEventQueue::kClear;
    postEvent(clear);
    sendMidi(0xB0, 123, 0);
    PartEvent bend{};
    std::memcpy(bend.bytes, m_lastKind30, sizeof m_lastKind30);
    bend.bytes[0] = kEventPitch;
    bend.bytes[3] = 0;
    T8MidiPart::handleEvent(bend.bytes, 0, true);
    m_lastNote = kNoNote;
    m_scheduledEvent = -1;
}

// ---------------------------------------------------------------------------
// Editing side

void RexPlayer::publish()
{
    m_handOver.publish(m_edit.live);
}

// Computes the loop from the editor's live set and the shared parameter copies, so the editor
// never reads m_play, which belongs to playback.
void RexPlayer::editLoop(double& loopLength, int& loopCount) const
{
    loopOf(m_edit.live, m_currentShared.load(std::memory_order_relaxed),
           m_lengthChoiceShared.load(std::memory_order_relaxed), m_barShared.load(std::memory_order_relaxed),
           loopLength, loopCount);
}

// Writes the slices as the first variation, copies it to the others and makes the result the saved
// set too, so earlier edits and their revert state are replaced. A refused sample changes nothing.
bool RexPlayer::importSlices(const Sample& sample)
{
    const int n = int(sample.sliceCount);
    // One more mark than slices is needed, because the last mark gives the end of the loop.
    if (n <= 0 || n > RexVariation::kMaxEvents || sample.slices.size() < size_t(n) + 1)
        return false;
    RexVariation& v = m_edit.live.v[0];
    v = RexVariation{};
    for (int i = 0; i < n; ++i) {
        RexEvent& e = v.events[i];
        e.note = std::uint8_t(kFirstSliceNote + i);
        e.sliceIndex = i;
        e.position = sample.slices[size_t(i)].beat;
    }
    v.eventCount = n;
    const double end = sample.slices[size_t(n)].beat;
    double length = std::isfinite(end) && end > 0.0 ? end : 0.0;
    // Lengths round up to whole bars of 4 beats, with 0.1 beat of slack: 7.5 becomes 8, while 8.05
    // stays as it is.
    if (std::fmod(length, 4.0) > 0.1)
        length = 4.0 * (std::trunc(length / 4.0) + 1.0);
    v.length = float(length);
    for (int i = 1; i < kVariations; ++i)
        m_edit.live.v[i] = v;
    m_edit.saved = m_edit.live;
    return true;
}

void RexPlayer::import(const char* path, int length)
{
    if (!path || length <= 0)
        return;
    // The path need not end in a zero byte, so the copy is bounded by the given length.
    const std::string wanted(path, strnlen(path, size_t(length)));
    T8Patch* patch = patchAbove(getDSPParent());
    T8ContentStore* store = patch ? patch->contentStore() : nullptr;
    T8ContentItem* item = store ? store->load(wanted.c_str(), true, false) : nullptr;
    if (const auto* sample = dynamic_cast<const Sample*>(item))
        importSlices(*sample);
    // The set is published and the change announced even when nothing could be loaded; the live
    // set is then the same as before.
    publish();
    notifyParameterChanged(kLength, getParameter(kLength));
    SampleREX::unloadLibrary();
    if (item)
        item->release();
}

// Each call uses the next rotation, whose columns choose among shift, repeat and replace. Only the
// live variation changes, so a revert still finds the saved one.
void RexPlayer::randomizeVariation()
{
    double loopLength = 0.0;
    int loopCount = 0;
    editLoop(loopLength, loopCount);
    const int c = m_currentShared.load(std::memory_order_relaxed);
    RexVariation& v = m_edit.live.v[c];
    const RexVariation& saved = m_edit.saved.v[c];
    const int rotation = m_edit.rotation;
    const slice_shuffle::Columns columns = slice_shuffle::columnsOf(rotation);
    // Back to the saved order, each event keeping its mute.
    auto restore = [&] {
        for (int i = 0; i < RexVariation::kMaxEvents; ++i) {
            const std::uint32_t flags = v.events[i].flags;
            v.events[i] = saved.events[i];
            v.events[i].flags = flags;
        }
    };
    // Every third rotation builds on the current order; the others start again from the saved one.
    if (rotation % 3 != 0)
        restore();
    ShuffleView view(v, std::clamp(loopCount, 0, std::min(v.eventCount, RexVariation::kMaxEvents)));
    const RexVariation& savedOrEmpty = saved.eventCount > 0 ? saved : emptyVariation();
    ShuffleView savedView(const_cast<RexVariation&>(savedOrEmpty),
                          std::clamp(loopCount, 0, std::min(savedOrEmpty.eventCount, RexVariation::kMaxEvents)));
    // Shuffle again while the shifted events crowd more than the saved ones.
    auto needsAnotherShuffle = [&] {
        const int n = std::min(view.count(), savedView.count());
        if (n < 1)
            return false;
        // The gap from the last event to the end counts as well. If the saved events lie 0.25
        // apart, the limit is 0.7 times that, 0.175: a shuffle with a gap of 0.1 is tried again,
        // one with 0.2 passes.
        const double a = slice_shuffle::smallestGap(savedView, n);
        const double b = slice_shuffle::smallestGap(view, n);
        const double ga = savedOrEmpty.length - savedView.position(n - 1);
        const double gb = v.length - view.position(n - 1);
        return 0.7 * std::min(ga, a) > std::min(gb, b);
    };
    const bool shifts = columns.shift && slice_shuffle::wholeBars(v.length) > 0;
    if (shifts) {
        for (int tries = 0; tries < kMaxShiftTries; ++tries) {
            // Each try starts from the saved order, so shifts do not pile up from one try to the
            // next. Only the last pass's shift distance is judged, and if all tries fail the last
            // result stays.
            restore();
            double s = 0.0;
            const int passes = slice_shuffle::passes(kShuffleConstants);
            for (int pass = 0; pass < passes; ++pass) {
                s = slice_shuffle::shiftPass(view, v.length);
                slice_shuffle::scramble(view, kShuffleConstants);
            }
            if (!needsAnotherShuffle() && s >= kMinShift)
                break;
        }
    }
    if (columns.repeat) {
        // The shift branch has already scrambled the events, so this is done only when it was
        // skipped.
        if (!shifts)
            slice_shuffle::scramble(view, kShuffleConstants);
        slice_shuffle::repeat(view, kShuffleConstants);
    }
    if (columns.replace)
        slice_shuffle::replace(view, kShuffleConstants);
    m_edit.rotation = (rotation + 1) % slice_shuffle::kRotations;
}

// Fills the editor's picture of the loop, with a start, length, slice and mute state for each
// event below the loop count; the rest of the view is reset.
void RexPlayer::buildView()
{
    double loopLength = 0.0;
    int loopCount = 0;
    editLoop(loopLength, loopCount);
    const RexVariation& v = m_edit.live.v[m_currentShared.load(std::memory_order_relaxed)];
    const double unitLength = m_swingUnitShared.load(std::memory_order_relaxed);
    const double swing = m_swingDepthShared.load(std::memory_order_relaxed);
    const double hq = m_hqDepthShared.load(std::memory_order_relaxed);
    const double grid = m_hqGridShared.load(std::memory_order_relaxed);
    auto startOf = [&](int j) {
        const double t = v.events[j].position;
        const double q = t + hq * quantizeDistance(t, grid);
        return q + triangleRamp(q, unitLength) * swing;
    };
    RexViewData& view = m_edit.view;
    view = RexViewData{};
    view.count = loopCount;
    view.loopLength = float(loopLength);
    for (int j = 0; j < loopCount; ++j) {
        const RexEvent& e = v.events[j];
        const double start = startOf(j);
        double end = loopLength + triangleRamp(loopLength, unitLength) * swing;
        // A sounding event lasts until the next sounding one, a muted one until its next
        // neighbour. With events at 0, 0.25 (muted) and 0.5, and no swing or quantize, the first
        // lasts 0.5 and the muted one 0.25. The last runs to the loop's end.
        for (int k = j + 1; k < loopCount; ++k) {
            if (!e.muted() && v.events[k].muted())
                continue;
            end = startOf(k);
            break;
        }
        view.start[j] = float(start);
        view.duration[j] = float(end - start);
        view.slice[j] = e.note - kFirstSliceNote;
        view.active[j] = e.muted() ? 0 : 1;
    }
}

bool RexPlayer::setData(int id, const void* data, int length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (id >= kFirstVariation && id < kFirstVariation + kVariations) {
        // Starting at -1 makes missing or short data fail the check below. The layout is a 4 byte
        // count, a 4 byte length and 32 bytes per event, so 16 events need 520 bytes.
        std::int32_t count = -1;
        if (bytes && length >= 8)
            std::memcpy(&count, bytes, sizeof count);
        // The count's range is tested before it is multiplied, so the size cannot overflow.
        if (count < 0 || count > RexVariation::kMaxEvents || length < 8 + 32 * count)
            return false;
        RexVariation& v = m_edit.live.v[id - kFirstVariation];
        v = RexVariation{};
        std::memcpy(&v.eventCount, bytes, sizeof v.eventCount);
        std::memcpy(&v.length, bytes + 4, sizeof v.length);
        std::memcpy(static_cast<void*>(v.events), bytes + 8, size_t(32 * count));
        // Loaded data becomes the revert state as well.
        m_edit.saved.v[id - kFirstVariation] = v;
        publish();
        notifyParameterChanged(kLength, getParameter(kLength));
        return true;
    }
    if (id >= kFirstVariationName && id < kFirstVariationName + kVariations) {
        // At most 127 bytes are taken, which leaves index 127 for the closing zero.
        if (!bytes || length < 0 || length >= 128)
            return false;
        char* slot = m_edit.names[id - kFirstVariationName];
        const size_t n = strnlen(static_cast<const char*>(data), size_t(length));
        std::memcpy(slot, data, n);
        slot[n] = 0;
        return true;
    }
    const int c = m_currentShared.load(std::memory_order_relaxed);
    RexVariation& v = m_edit.live.v[c];
    switch (id) {
    case kImportRexFile:
        import(static_cast<const char*>(data), length);
        return true;
    case kDataRandomize:
        randomizeVariation();
        publish();
        return true;
    case kDataRevert:
        v = m_edit.saved.v[c];
        publish();
        return true;
    case kDataCopy:
        m_edit.clipboard = v;
        return true;
    case kDataPaste:
        // Pasting with nothing copied changes nothing but still counts as handled. The saved copy
        // is not touched, so a paste can be reverted.
        if (m_edit.clipboard.eventCount > 0) {
            v = m_edit.clipboard;
            publish();
        }
        return true;
    case kDataEditEvent: {
        if (!bytes || length < 16)
            return false;
        // The fields are copied out because the bytes may not be aligned for integers.
        std::int32_t fields[3];
        std::memcpy(fields, bytes, sizeof fields);
        const auto [index, op, value] = fields;
        if (index < 0 || index >= std::min(v.eventCount, RexVariation::kMaxEvents))
            return false;
        RexEvent& e = v.events[index];
        switch (op) {
        case 0:
            if (value < 0 || value + kFirstSliceNote > 127)
                return false;
            e.note = std::uint8_t(value + kFirstSliceNote);
            publish();
            return true;
        case 1:
            e.flags ^= RexEvent::kMuted;
            publish();
            return true;
        case 2:
            // Only a request is posted; process plays the note at its next block, so no sound is
            // made from the editing side.
            m_audition.post(e.note);
            return true;
        default:
            return false;
        }
    }
    default:
        break;
    }
    if (id == nox::fourcc("T8pc"))
        return T8MidiPart::setData(id, data, length);
    if (id == nox::fourcc("T8zz")) {
        // Answered in process, which stops the loop or leaves that to the last key's release.
        m_holdRequested.raise();
        return true;
    }
    return false;
}

// Answers are pointers into this object, so a caller must copy them before the next edit or query
// changes them. An unknown id gives null and size 0.
const void* RexPlayer::getData(int id, int* length)
{
    const void* answer = nullptr;
    int size = 0;
    if (id >= kFirstVariation && id < kFirstVariation + kVariations) {
        const RexVariation& v = m_edit.live.v[id - kFirstVariation];
        answer = &v;
        // The size matches what setData expects, so an answer can be stored and loaded back; this
        // relies on count, length and events lying in that order in RexVariation.
        size = 8 + 32 * std::clamp(v.eventCount, 0, RexVariation::kMaxEvents);
    } else if (id >= kFirstVariationName && id < kFirstVariationName + kVariations) {
        answer = m_edit.names[id - kFirstVariationName];
        size = int(strnlen(m_edit.names[id - kFirstVariationName], 128));
    } else if (id == kDataView) {
        buildView();
        answer = &m_edit.view;
        size = int(sizeof m_edit.view);
    } else if (id == kDataPlayPosition) {
        // The atomic is copied to a plain member first, so the pointer handed out refers to a
        // value that playback does not change.
        m_playPositionAnswer = m_playPosition.load(std::memory_order_relaxed);
        answer = &m_playPositionAnswer;
        size = int(sizeof m_playPositionAnswer);
    } else if (id == kDataPlayingEvent) {
        m_playingEventAnswer = m_playingEvent.load(std::memory_order_relaxed);
        answer = &m_playingEventAnswer;
        size = int(sizeof m_playingEventAnswer);
    } else if (id == nox::fourcc("trig")) {
        m_splitKeyAnswer = m_splitKeyShared.load(std::memory_order_relaxed);
        answer = &m_splitKeyAnswer;
        size = int(sizeof m_splitKeyAnswer);
    }
    if (length)
        *length = size;
    return answer;
}

} // namespace Nox::T8
