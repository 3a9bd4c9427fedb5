/*
 * Runs a ten-lane step sequencer by keeping one queued step event per lane: when an event comes
 * due, its note goes out and the lane's next step is posted. Parameter changes and data items
 * leave pending fields behind, and process applies these before it handles the block's events.
 * Pattern edits change one store, and each commit publishes a copy that the playing side adopts
 * into its own set. Pattern keys, the play switch and the chain all end in one current pattern
 * index and a call to re-align the lanes. Notices for editors wait in numbered slots until idle
 * sends them.
 */
#include "engine/drum/DrumSequencer.h"

#include "engine/drum/DrumPatternModels.h"

#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/RelaxedValue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// Ids of two kinds: some are data items that setData and getData answer beside the kData
// constants, the last three are notices queued for the observers.
constexpr std::int32_t kIdCurrentPosition = nox::fourcc("curp");
constexpr std::int32_t kIdBeat = nox::fourcc("beat");
constexpr std::int32_t kIdTransport = nox::fourcc("tran");
constexpr std::int32_t kIdRelease = nox::fourcc("untr");
constexpr std::int32_t kIdPlay = nox::fourcc("play");
constexpr std::int32_t kIdStop = nox::fourcc("stop");
constexpr std::int32_t kIdStopRequest = nox::fourcc("prer");
constexpr std::int32_t kIdMidiDisabled = nox::fourcc("T8zz");
constexpr std::int32_t kIdTargets = nox::fourcc("T8pc");
constexpr std::int32_t kIdPositionChanged = nox::fourcc("cech");
constexpr std::int32_t kIdPatternChanged = nox::fourcc("ptch");
constexpr std::int32_t kIdPatternDataChanged = nox::fourcc("pdch");

// Notification slots, sent in this order.
enum Slot
{
    kSlotLaneStates = 0,
    kSlotPlayState = 2,
    kSlotStopPressed = 3,
    kSlotPosition = 4,
    kSlotPattern = 5,
    kSlotPatternData = 6,
    // The ten lanes take slots 7 to 16, one each, so kNotificationSlots has to reach past 16 or
    // idle would not visit the last lanes.
    kSlotFirstLane = 7,
};

// Transport record fields.
constexpr int kTransportPlaying = 1;
// Holds 2 while latched, 1 while play is requested and 0 otherwise, as recomputePlayButton works
// it out.
constexpr int kTransportPlayButton = 3;

// Step event fields past the kind, key and velocity bytes.
constexpr int kStepGain = 12;
// A single byte: 1 on sequenced steps and lane previews, 0 on pads played from the keyboard.
constexpr int kStepFlag = 16;
// Carries the step number through the queue, so handleDueEvent knows which step came due although
// m_nextStep has already moved on.
constexpr int kStepIndex = 20;

// Lies above the 0 to 127 that a MIDI data byte can hold, so a note-off made here differs from one
// that was played.
constexpr std::uint8_t kNoteOffVelocity = 0x80;
// A position this close before a loop's end, or this little past a step, still counts as on time.
// On the triplet grid it makes 0.02 / (1/3) = 0.06 steps.
constexpr double kLateTolerance = 0.02; // beats

vxParameterTypeString& speedType()
{
    // The place of a name is the index that setParameter switches on, so the order of the names
    // decides which factor each one gets. The object is static because the parameter table keeps
    // its address.
    static vxParameterTypeString type("Half|Normal|Double");
    return type;
}
vxParameterTypeString& syncType()
{
    // The indices are compared with the kSync constants in getBeatPosition, so names and constants
    // have to keep the same order.
    static vxParameterTypeString type("Beat|1/16|Off");
    return type;
}
vxParameterTypeString& chainingType()
{
    // Index 1 means chaining is on; the playback and key code tests the stored mode against 1.
    static vxParameterTypeString type("Off|On");
    return type;
}

const vxParameterInfo* parameterTable()
{
    // The sequencer's switches are On only above one half.
    vxParameterType* onOff = &vxTypes::onOffAboveHalf;
    vxParameterType* percent = &vxTypes::percent;
    // One table serves every instance. A row's place is its parameter index, and the solo, mute
    // and pattern rows must each stay consecutive: the code reaches them as kSolo1 + lane, kMute1
    // + lane and kPatt1 + pattern.
    static const vxParameterInfo table[SimpleDrumSequencer::kParameterCount] = {
        {0, "Active", 0, 1.0f, "Active", onOff, nullptr, 3, nullptr},
        {1, "Play", 0, 0.0f, "Play", onOff, nullptr, 2, nullptr},
        {2, "Stop", 0, 0.0f, "Stop", onOff, nullptr, 2, nullptr},
        {3, "Latch", 0, 0.0f, "Latch", onOff, nullptr, 2, nullptr},
        {4, "GrooveDepth", 0, 0.0f, "Groove", percent, nullptr, 0, nullptr},
        {5, "Speed", 0, 0.5f, "Speed", &speedType(), nullptr, 2, nullptr},
        {6, "Sync", 0, 0.0f, "Sync Mode", &syncType(), nullptr, 2, nullptr},
        {7, "Triplets", 0, 0.0f, "Triplets", onOff, nullptr, 2, nullptr},
        {8, "Dynamics", 0, 0.5f, "Dynamics", percent, nullptr, 0, nullptr},
        {9, "Solo1", 0, 0.0f, "Kick Solo", onOff, nullptr, 0, nullptr},
        {10, "Solo2", 0, 0.0f, "Snare Solo", onOff, nullptr, 0, nullptr},
        {11, "Solo3", 0, 0.0f, "Rim Solo", onOff, nullptr, 0, nullptr},
        {12, "Solo4", 0, 0.0f, "Clap Solo", onOff, nullptr, 0, nullptr},
        {13, "Solo5", 0, 0.0f, "Closed Hihat Solo", onOff, nullptr, 0, nullptr},
        {14, "Solo6", 0, 0.0f, "Open Hihat Solo", onOff, nullptr, 0, nullptr},
        {15, "Solo7", 0, 0.0f, "Hi Tom Solo", onOff, nullptr, 0, nullptr},
        {16, "Solo8", 0, 0.0f, "Lo Tom Solo", onOff, nullptr, 0, nullptr},
        {17, "Solo9", 0, 0.0f, "Ride Solo", onOff, nullptr, 0, nullptr},
        {18, "Solo10", 0, 0.0f, "Crash Solo", onOff, nullptr, 0, nullptr},
        {19, "Mute1", 0, 0.0f, "Kick Mute", onOff, nullptr, 0, nullptr},
        {20, "Mute2", 0, 0.0f, "Snare Mute", onOff, nullptr, 0, nullptr},
        {21, "Mute3", 0, 0.0f, "Rim Mute", onOff, nullptr, 0, nullptr},
        {22, "Mute4", 0, 0.0f, "Clap Mute", onOff, nullptr, 0, nullptr},
        {23, "Mute5", 0, 0.0f, "Closed Hihat Mute", onOff, nullptr, 0, nullptr},
        {24, "Mute6", 0, 0.0f, "Open Hihat Mute", onOff, nullptr, 0, nullptr},
        {25, "Mute7", 0, 0.0f, "Hi Tom Mute", onOff, nullptr, 0, nullptr},
        {26, "Mute8", 0, 0.0f, "Lo Tom Mute", onOff, nullptr, 0, nullptr},
        {27, "Mute9", 0, 0.0f, "Ride Mute", onOff, nullptr, 0, nullptr},
        {28, "Mute10", 0, 0.0f, "Crash Mute", onOff, nullptr, 0, nullptr},
        {29, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
        {30, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0, nullptr},
        {31, "PattChaining", 0, 1.0f, "Pattern Chaining", &chainingType(), nullptr, 3, nullptr},
        {32, "NoteOffResponse", 0, 0.0f, "NoteOff Response ", onOff, nullptr, 3, nullptr},
        {33, "Patt1", 0, 0.0f, "Patt 1", nullptr, nullptr, 0, nullptr},
        {34, "Patt2", 0, 0.0f, "Patt 2", nullptr, nullptr, 0, nullptr},
        {35, "Patt3", 0, 0.0f, "Patt 3", nullptr, nullptr, 0, nullptr},
        {36, "Patt4", 0, 0.0f, "Patt 4", nullptr, nullptr, 0, nullptr},
        {37, "Patt5", 0, 0.0f, "Patt 5", nullptr, nullptr, 0, nullptr},
        {38, "Patt6", 0, 0.0f, "Patt 6", nullptr, nullptr, 0, nullptr},
        {39, "Patt7", 0, 0.0f, "Patt 7", nullptr, nullptr, 0, nullptr},
        {40, "Patt8", 0, 0.0f, "Patt 8", nullptr, nullptr, 0, nullptr},
        {41, "Patt9", 0, 0.0f, "Patt 9", nullptr, nullptr, 0, nullptr},
        {42, "Patt10", 0, 0.0f, "Patt 10", nullptr, nullptr, 0, nullptr},
        {43, "Patt11", 0, 0.0f, "Patt 11", nullptr, nullptr, 0, nullptr},
        {44, "Patt12", 0, 0.0f, "Patt 12", nullptr, nullptr, 0, nullptr},
        {45, "Patt13", 0, 0.0f, "Patt 13", nullptr, nullptr, 0, nullptr},
        {46, "Patt14", 0, 0.0f, "Patt 14", nullptr, nullptr, 0, nullptr},
        {47, "Patt15", 0, 0.0f, "Patt 15", nullptr, nullptr, 0, nullptr},
        {48, "Patt16", 0, 0.0f, "Patt 16", nullptr, nullptr, 0, nullptr},
        {49, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0, nullptr},
    };
    return table;
}

// The 16 pattern rows of the parameter table double as data item ids, through which whole stored
// patterns are loaded and read.
bool isPatternData(int id)
{
    return id >= SimpleDrumSequencer::kPatt1 && id < SimpleDrumSequencer::kPatt1 + kDrumPatternCount;
}

} // namespace

// Being lock-free matters beyond the layout: the lane states are read while steps are scheduled
// inside process, where a hidden lock could hold up the block.
static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t) && std::atomic<std::int32_t>::is_always_lock_free,
              "lane states and the transport record are answered as plain int32 arrays");

SimpleDrumSequencer::SimpleDrumSequencer(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8MidiPartArp(parent, streamInfo)
{
    for (int l = 0; l < kDrumLaneCount; ++l) {
        m_laneState[l].store(0);
        // Far before any step: a parked lane. resetPlayback returns the lanes to the same value.
        m_lanePositions[l].set(-100.0);
        m_nextStep[l] = 0;
        m_lastPlayedStep[l].store(-1);
    }
    clearDrumPattern(m_clipboard, false);
    // Every pattern needs a defined state first, because the factory steps are then applied on top
    // of it.
    for (DrumPattern& p : m_patterns)
        clearDrumPattern(p, false);
    loadFactoryPatterns();
    // Nothing plays yet, so the committed patterns can be taken at once. Without this
    // m_playPatterns would lack the factory patterns until the first block.
    adoptPatterns();

    setParameterTable(parameterTable(), kPublicParameterCount, kParameterCount);

    // This event is a template. Kind, byte 3 and gain are set once here; scheduleLaneStep fills in
    // key, velocity, step, due time and lane before each post.
    m_stepEvent.bytes[0] = kEventStep;
    m_stepEvent.bytes[3] = 1;
    m_stepEvent.writeFloat(kStepGain, 1.0f);
    m_stepEvent.bytes[kStepFlag] = 1;

    // Pan centred, cutoff scale and envelope rate 1, the layers' own direction.
    m_noteEvent.setSequencerFlag(1).setSliceFlag(1).setExpression(0.5f, 1.0f, 1.0f).setTiming(0.0f);

    m_tempo.takeRateAndBar(streamInfo);

    // The models keep a pointer back to this sequencer, so they must not outlive it.
    m_patternModel = std::make_unique<SimpleDrumSeqPatternModel>(this);
    m_multiPatternModel = std::make_unique<SimpleDrumSeqMultiPatternModel>(this);
}

// Defined here because deleting the models through their unique_ptr needs the complete classes,
// which DrumPatternModels.h brings in.
SimpleDrumSequencer::~SimpleDrumSequencer() = default;

// ---------------------------------------------------------------------------
// Parameters

bool SimpleDrumSequencer::prepare(vxStreamInfo* info)
{
    T8MidiPartArp::prepare(info);
    // Sends each stored value through setParameter again, so that the atomics and pending flags
    // derived from it match. The two dummies drive nothing.
    for (int i = 0; i < kParameterCount; ++i)
        if (i != kDummy1 && i != kDummy2)
            setParameter(i, getParameter(i));
    // Not processing now: what setParameter left pending applies at once.
    adoptPatterns();
    m_triggerHistory.window = m_windowRequested.load();
    // The flags are taken here so that the first block does not find them and re-align for a
    // change already in force.
    if (m_speedChanged.take())
        m_speedFactor = m_speedRequested.load();
    if (m_tripletsChanged.take())
        applyTriplets(m_tripletsRequested.load());
    // Has to follow the speed factor, which takeTempo is given.
    takeTempoValues();
    resetPlayback();
    publishPositions();
    return true;
}

void SimpleDrumSequencer::setParameter(int index, float value)
{
    if (index < 0 || index >= vxDSP::getParameterCount(true))
        return;
    // The record holds only the default a NaN takes.
    value = std::isnan(value) ? saneNormalised(value, getParameterInfo(index)) : saneNormalised(value, 0.0f);
    // Stored before the switch below, because updateSoloMute reads every solo and mute value back
    // through getParameter.
    vxDSP::setParameter(index, value);
    // Higher indices belong to the base class: their value is stored, and nothing here depends on
    // it.
    if (index >= kParameterCount)
        return;
    const bool on = vxTypes::onOffAboveHalf.isOn(value);
    switch (index) {
    case kActive:
        m_active.store(on);
        break;
    case kPlay:
        if (!on)
            break;
        // Keys held from before no longer count once Play takes over. The start is posted just for
        // a stopped sequencer; pressing Play during playback merely keeps it running after the
        // keys are let go.
        m_pendingClearHeld.raise();
        if (!isPlaying())
            m_pendingStartPattern.post(currentPattern());
        // While this is set, handlePatternKeyOn does not enter keys as held, and releasing the
        // last key does not end playback unless m_releaseStops is set.
        m_playRequested.store(true);
        recomputePlayButton();
        // The switch drops back to 0 at once and so works as a button. The lasting state is
        // m_playRequested, and the parent's value is set back along with it.
        storeValue(kPlay, 0.0f);
        if (m_dspParent)
            m_dspParent->setPartParameterOf(this, kPlay, 0.0f);
        break;
    case kStop:
        if (!on)
            break;
        m_playRequested.store(false);
        recomputePlayButton();
        // The stop itself happens in applyPendingState. The notice below goes out for a press
        // while stopped too.
        if (isPlaying())
            m_pendingStop.raise();
        queueNotification(kSlotStopPressed, kDataStop);
        storeValue(kStop, 0.0f);
        if (m_dspParent)
            m_dspParent->setPartParameterOf(this, kStop, 0.0f);
        break;
    case kLatch:
        m_latch.store(on);
        // Switching latch off ends playback only if no pattern key is held and latch is still off
        // when the next block looks; applyPendingState decides that.
        if (isPlaying() && !on) {
            m_pendingLatchRelease.raise();
            m_playRequested.store(false);
        }
        recomputePlayButton();
        break;
    case kGrooveDepth:
        m_grooveDepth.store(value);
        break;
    case kSpeed: {
        float factor = 1.0f;
        float window = m_windowRequested.load();
        switch (speedType().toIndex(value)) {
        // Window times factor stays at 0.04 in all three cases, so the double-trigger window keeps
        // the same share of a step at each speed.
        case 0: factor = 0.5f; window = 0.08f; break;
        case 1: factor = 1.0f; window = 0.04f; break;
        case 2: factor = 2.0f; window = 0.02f; break;
        default: break;
        }
        m_windowRequested.store(window);
        // The flag goes up only for a different factor, since taking it re-aligns every lane.
        if (m_speedRequested.exchange(factor) != factor)
            m_speedChanged.raise();
        break;
    }
    case kSync:
        m_syncMode.store(syncType().toIndex(value));
        break;
    case kTriplets:
        // As with the lane switches: only a flip changes the grid, and
        // re-aligning every lane on each automation point would cost a
        // reschedule per point.
        if (m_tripletsRequested.exchange(on) != on) {
            // The grid changes later, in applyTriplets, which queues the data notice again once
            // the new grid is in place.
            m_tripletsChanged.raise();
            notifyPatternChanged();
        }
        break;
    case kDynamics:
        m_dynamics.store(value);
        break;
    case kPattChaining: {
        const int mode = chainingType().toIndex(value);
        m_chainingMode.store(mode);
        if (mode == 1)
            m_chain.ordered = 1;
        break;
    }
    case kNoteOffResponse:
        m_noteOffResponse.store(on);
        break;
    default:
        if (index >= kSolo1 && index < kDummy1) {
            // Automation moves a switch's value far more often than it flips
            // it: the lane states are worked out again only on a flip.
            const bool mute = index >= kMute1;
            const int state = m_laneState[index - (mute ? kMute1 : kSolo1)].load(std::memory_order_relaxed);
            // The lane state tells where each switch stood: updateSoloMute gives 2 or 4 to a lane
            // with mute on and 1 or 4 to a lane with solo on. A lane in state 4 therefore ignores
            // a repeated On of either switch.
            const bool shown = mute ? (state == 2 || state == 4) : (state == 1 || state == 4);
            if (shown != on)
                updateSoloMute();
        }
        break;
    }
}

// Folds both switches of a lane into one state: 0 plain, 1 soloed, 2 muted, 3 silenced by another
// lane's solo, 4 soloed and muted. States 0 and 1 sound, which is why other code tests for at most
// 1. With the kick soloed and the snare muted, the kick gets 1, the snare 2 and the rim 3.
void SimpleDrumSequencer::updateSoloMute()
{
    // Needs a pass of its own: one solo changes the state of all the other lanes, including those
    // before it.
    bool anySolo = false;
    for (int l = 0; l < kDrumLaneCount; ++l)
        anySolo = anySolo || vxTypes::onOffAboveHalf.isOn(getParameter(kSolo1 + l));
    for (int l = 0; l < kDrumLaneCount; ++l) {
        const bool solo = vxTypes::onOffAboveHalf.isOn(getParameter(kSolo1 + l));
        const bool mute = vxTypes::onOffAboveHalf.isOn(getParameter(kMute1 + l));
        int state;
        if (!anySolo)
            state = mute ? 2 : 0;
        else if (solo)
            state = mute ? 4 : 1;
        else
            state = mute ? 2 : 3;
        m_laneState[l].store(state);
    }
    queueNotification(kSlotLaneStates, kDataLaneStates);
}

void SimpleDrumSequencer::recomputePlayButton()
{
    // Latch outranks play, so the button keeps showing 2 however m_playRequested changes
    // underneath.
    const int state = m_latch.load() ? 2 : (m_playRequested.load() ? 1 : 0);
    m_transport.set(kTransportPlayButton, state);
    queueNotification(kSlotPlayState, kDataTransport);
}

void SimpleDrumSequencer::setTransportPlaying(bool playing)
{
    const std::int32_t value = playing ? 1 : 0;
    // Looked at first: the word rarely changes, and an exchange every block
    // costs a locked write.
    if (m_transport.get(kTransportPlaying) != value && m_transport.set(kTransportPlaying, value))
        queueNotification(kSlotPlayState, kDataTransport);
}

void SimpleDrumSequencer::applyTriplets(bool on)
{
    // m_nextStep still counts in the old grid after this, so a running sequencer needs
    // rescheduleLanes right afterwards. With triplets, step 4 moves to 4/3 beats.
    m_stepLength = on ? 1.0 / 3.0 : kDrumStepLength;
    m_stepsPerLane = on ? kDrumTripletStepCount : kDrumStepCount;
    m_publishedSteps.store(m_stepsPerLane, std::memory_order_relaxed);
    // Editors redraw the grid once it is the one that plays.
    m_modelDataChanged.store(true, std::memory_order_relaxed);
    queueNotification(kSlotPatternData, kIdPatternDataChanged);
}

void SimpleDrumSequencer::takeTempoValues()
{
    m_tempo.takeRateAndBar(m_streamInfo);
    // Without a tempo from the host the last known one stays in force.
    if (!TempoIntake::hasTempo(m_streamInfo))
        return;
    // Positions are derived from samples run at the current tempo, so those samples must be turned
    // into beats before it changes. Otherwise the part already played would be stretched to the
    // new tempo and the lanes would jump.
    rebasePositions();
    m_tempo.takeTempo(m_streamInfo, m_speedFactor);
}

// ---------------------------------------------------------------------------
// Positions

double SimpleDrumSequencer::lanePosition(int lane) const
{
    // Each lane has a position of its own because it steps back by the pattern length at the
    // moment it queues past its last step, and the lanes reach that moment one after another.
    return m_lanePositions[lane].position(m_tempo.beatsPerSample);
}

double SimpleDrumSequencer::beatPosition() const
{
    // Runs on across loop ends while the lane positions wrap, which makes it the reference when a
    // new pattern takes over.
    return m_beatPosition.position(m_tempo.beatsPerSample);
}

void SimpleDrumSequencer::rebasePositions()
{
    for (PlayPosition& lane : m_lanePositions)
        lane.rebase(m_tempo.beatsPerSample);
    m_beatPosition.rebase(m_tempo.beatsPerSample);
}

void SimpleDrumSequencer::setAllPositions(double position)
{
    for (PlayPosition& lane : m_lanePositions)
        lane.set(position);
    m_beatPosition.set(position);
}

double SimpleDrumSequencer::getBeatPosition(bool fractionOnly, bool keepPosition) const
{
    // Bypasses the host. A start with the host stopped passes true for both and begins at 0; a key
    // on the second MIDI channel passes keepPosition alone and carries on where playback stands.
    if (keepPosition)
        return fractionOnly ? 0.0 : beatPosition();
    const vxStreamInfo* info = m_streamInfo;
    // The host position counted from barOffset and scaled by speed: at half speed, 8 beats of host
    // time make 4 beats of pattern.
    const double h = info ? (info->position - info->barOffset) * m_speedFactor : 0.0;
    double p = 0.0;
    switch (m_syncMode.load()) {
    case kSyncBeat: {
        double length = m_playPatterns[currentPattern()].length;
        if (length < m_tempo.barBeats || length > 16.0)
            length = m_tempo.barBeats;
        // Folds the host position into one loop, taking one bar when the pattern length is below a
        // bar or above 16. With length 4, a host at 7.99 gives 3.99, which lies within 0.02 of the
        // end and becomes -0.01, so step 0 is still ahead instead of nearly a whole loop away.
        p = std::fmod(h, length);
        if (p > length - kLateTolerance)
            p -= length;
        break;
    }
    case kSyncSixteenth:
        // Takes the fraction of the beat from the host and the whole beats from the sequencer's
        // own position: a host at 9.25 and an own position of 2.7 give 2.25. With fractionOnly,
        // 0.99 becomes -0.01, so that the coming beat counts as the start.
        p = std::fmod(h, 1.0);
        if (fractionOnly)
            p = p > 0.98 ? p - 1.0 : p;
        else
            p += std::trunc(beatPosition());
        break;
    case kSyncOff:
        p = fractionOnly ? 0.0 : beatPosition();
        break;
    default:
        break;
    }
    // A zero length or an endless host position makes fmod answer NaN, which would spoil every due
    // time worked out from it.
    return std::isfinite(p) ? p : 0.0;
}

// ---------------------------------------------------------------------------
// Playback

void SimpleDrumSequencer::transportChanged(int flags, float positionJump)
{
    takeTempoValues();
    // Flag 2 is the host stopping and wins over flag 4, the host starting. After the reset
    // isPlaying is false, so the re-alignment below is skipped.
    if (flags & 2) {
        m_hostRunning = false;
        resetPlayback();
    } else if (flags & 4) {
        m_hostRunning = true;
    }
    // Jumps of up to 0.01 are left alone, since re-aligning throws away and rebuilds all queued
    // steps.
    if (isPlaying() && (positionJump > 0.01f || positionJump < -0.01f || (flags & 4))) {
        setAllPositions(getBeatPosition(false, false));
        rescheduleLanes(0.0);
    }
    publishPositions();
}

void SimpleDrumSequencer::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames < 0)
        frames = 0;
    m_triggerHistory.window = m_windowRequested.load(std::memory_order_relaxed);
    // The order of these calls matters: a stop request first drops the starts and switches waiting
    // with it, then the other pending changes apply, and only then do the block's events run.
    if (m_pendingStopRequest.take())
        applyPendingState(true);
    applyPendingState(false);
    processWithEvents(buffers, frames, flags, offset);
    if (isPlaying()) {
        setTransportPlaying(true);
        // Positions move after the events, so throughout the block they stand at its first sample.
        // That is why handleDueEvent passes its offset along separately.
        for (PlayPosition& lane : m_lanePositions)
            lane.advance(frames);
        m_beatPosition.advance(frames);
    } else {
        setTransportPlaying(false);
    }
    m_triggerHistory.advance(static_cast<float>(frames * m_tempo.invSampleRate));
    publishPositions();
}

void SimpleDrumSequencer::publishPositions()
{
    // getData answers the beat and position items from these copies and does not touch the running
    // positions.
    storeRelaxed(m_shownBeat, beatPosition());
    storeRelaxed(m_shownLanePosition, lanePosition(0));
}

// Posts one event for the lane's next step and moves m_nextStep on. handleDueEvent calls it again
// when that event comes due, and this is what keeps a lane running: if a step were not posted, the
// lane would fall silent until the next rescheduleLanes.
void SimpleDrumSequencer::scheduleLaneStep(int lane)
{
    if (!isPlaying() || lane < 0 || lane >= kDrumLaneCount)
        return;
    int s = m_nextStep[lane];
    if (s < 0 || s >= kDrumStepCount)
        s = 0;
    const double t = s * m_stepLength;
    const double swing = drumSwingDelay(t, m_grooveDepth.load(std::memory_order_relaxed));
    const DrumPattern& pattern = m_playPatterns[currentPattern()];
    const DrumLane& laneData = pattern.lanes[lane];
    const DrumStep step = laneData.steps[s];
    const int level = laneData.active ? step.level : 0;
    const std::int32_t due = drumStepDueTime(t, swing, lanePosition(lane), m_tempo.samplesPerBeat);

    int key = 0;
    int velocity = 0;
    // A step that is off or silenced is still posted, with key 0, to keep the lane going. The lane
    // state is read here, one step ahead, so a mute switched afterwards acts from the step after
    // the queued one.
    if (step.isOn() && m_laneState[lane].load(std::memory_order_relaxed) <= 1) {
        key = kFirstLaneKey + lane;
        velocity = drumStepVelocity(level, m_dynamics.load(std::memory_order_relaxed));
    }
    m_stepEvent.bytes[1] = static_cast<std::uint8_t>(key);
    m_stepEvent.bytes[2] = static_cast<std::uint8_t>(velocity);
    m_stepEvent.bytes[kStepFlag] = 1;
    m_stepEvent.writeInt(kStepIndex, s);
    m_stepEvent.writeInt(PartEvent::dueTimeOffset(kEventStep), due);
    m_stepEvent.writeInt(PartEvent::tagOffset(kEventStep), lane);
    postEvent(m_stepEvent);

    int next = s + 1;
    // After the last step the lane's position goes back by one loop, so that step 0 of the next
    // round lies ahead. With length 4 and a position of 3.7 the lane stands at -0.3, and step 0 is
    // 0.3 beats away.
    if (next >= m_stepsPerLane) {
        next = 0;
        m_lanePositions[lane].shift(-pattern.length);
    }
    m_nextStep[lane] = next;
    markPlayPositionChanged();
    queueNotification(kSlotPosition, kIdPositionChanged);
}

// Throws away the queued steps and finds each lane's next step anew from the current position.
// offsetBeats is how far into the block the caller stands. Does nothing while stopped, so callers
// must set m_playing first.
void SimpleDrumSequencer::rescheduleLanes(double offsetBeats, bool fromDueEvent)
{
    if (!isPlaying())
        return;
    // Inside a due event the splitter tells a handled event by its queue
    // slot; emptying the queue there could make a new event look like the
    // one just handled. Cancelling keeps the slots moving on.
    PartEvent command{};
    command.bytes[0] = kEventQueueCommand;
    command.bytes[1] = fromDueEvent ? PartEventQueue::kCancelPlayerEvents : PartEventQueue::kClear;
    postEvent(command);

    // Folds the samples run so far into the base, which is read just below as the current
    // position.
    rebasePositions();
    const double length = m_playPatterns[currentPattern()].length;
    const double tolerance = kLateTolerance / m_stepLength; // steps, also taken as beats
    // All lanes start from lane 0's position. This brings together lanes of which some had already
    // wrapped and others had not.
    const double start = m_lanePositions[0].base();
    for (int lane = 0; lane < kDrumLaneCount; ++lane) {
        double position = start;
        // Brings the position into the range from -tolerance up to length. With length 4 and a
        // tolerance of 0.06, -0.3 becomes 3.7, while -0.05 stays and counts as just before step 0.
        if (position >= length) {
            position = std::fmod(position, length);
        } else if (position < -tolerance) {
            double r = std::fmod(position + tolerance, length);
            if (r < 0.0)
                r += length;
            position = r - tolerance;
        }
        // Takes the next whole step, but keeps one that has just passed. With a tolerance of 0.06
        // steps, q = 3.05 still plays step 3, and q = 3.2 goes on to step 4.
        const double q = std::max(position + offsetBeats, 0.0) / m_stepLength;
        int s = static_cast<int>(q);
        if (q - s > tolerance)
            ++s;
        // A loop longer than its steps waits for its end before step 0.
        if (s >= m_stepsPerLane) {
            s = 0;
            position -= length;
        }
        // Stored without offsetBeats, because process adds the whole block to the position
        // afterwards.
        m_lanePositions[lane].set(position);
        m_nextStep[lane] = s;
        scheduleLaneStep(lane);
    }
}

void SimpleDrumSequencer::handleDueEvent(int offset)
{
    PartEvent event;
    // Copied before popHead, because the slot may be filled again by the events posted further
    // down.
    std::memcpy(event.bytes, m_queue.head().bytes, PartEvent::kSize);
    m_queue.popHead();
    if (event.kind() != kEventStep)
        return;

    // The chain changed pattern on the last lane's final step, when the other lanes may already
    // have queued step 0 of the old pattern. The first event due after that is discarded, all
    // queued steps are cancelled, and every lane is scheduled from the new pattern at this very
    // moment, so its first step is not lost.
    if (m_relaunchPending) {
        setAllPositions(beatPosition());
        rescheduleLanes(offset * m_tempo.beatsPerSample, true);
        notifyPatternChanged();
        m_relaunchPending = false;
        return;
    }

    const int lane = event.tag();
    const int s = event.readInt(kStepIndex);
    if (lane < 0 || lane >= kDrumLaneCount)
        return;
    m_lastPlayedStep[lane].store(s, std::memory_order_relaxed);
    const int key = event.bytes[1];
    // Key 0 marks a silent step: nothing is sent, but the chain and the scheduling below still
    // run.
    if (key != 0) {
        const int velocity = event.bytes[2];
        const TriggerHistory::Result r =
            m_triggerHistory.check(static_cast<float>(offset * m_tempo.invSampleRate), lane * 100, velocity);
        if (r == TriggerHistory::kRepeat) {
            debugPrint(128, "DrumSeq: double trigger detected and blocked [ patt %d, lane %d ]", currentPattern(),
                       lane);
        } else {
            // A retrigger with a new velocity ends the note just started and
            // plays the new one in its place.
            if (r == TriggerHistory::kRetrigger)
                sendNoteOff(key);
            m_noteEvent.setKey(key).setVelocity(velocity);
            sendToTargets(m_noteEvent.event());
            queueNotification(kSlotFirstLane + lane, kDataLaneTriggered + lane);
        }
    }

    const bool chaining = m_chainingMode.load() == 1;
    // Armed by a step between the first and the last, so after a change the chain cannot move on
    // again until the new pattern is under way.
    if (chaining && s > 0 && s < m_stepsPerLane - 1)
        m_chainArmed = true;
    if (!isPlaying())
        return;
    // The last lane alone advances the chain, which makes it move once per round instead of once
    // for each of the ten lanes.
    if (chaining && m_chainArmed && s == m_stepsPerLane - 1 && lane == kDrumLaneCount - 1) {
        const int current = currentPattern();
        const int next = m_chain.next(current);
        m_currentPattern.store(next);
        m_chainArmed = false;
        // A chain that leads back to the same pattern needs no relaunch, as the queued steps are
        // already the right ones.
        if (next != current)
            m_relaunchPending = true;
    }
    scheduleLaneStep(lane);
}

// Returns everything to the stopped state: no queued steps, an empty chain, the lanes parked and
// the beat at 0. It leaves m_playRequested and the latch alone, so a caller that wants the button
// to change clears them itself.
void SimpleDrumSequencer::resetPlayback()
{
    m_pendingReset = false;
    m_relaunchPending = false;
    m_playing.store(false);
    // Without this, the first step after a quick restart could be taken for a repeat of the last
    // one and blocked.
    m_triggerHistory.clear();
    m_chain.clear();
    setAllPositions(-100.0);
    m_beatPosition.set(0.0);
    PartEvent command{};
    command.bytes[0] = kEventQueueCommand;
    command.bytes[1] = PartEventQueue::kClear;
    postEvent(command);

    // Controller 123 is MIDI's all notes off. It goes straight to the base class, because
    // handleMidiEvent answers the same message with resetPlayback and would call back into here.
    const unsigned char allNotesOff[4] = {0xB0, 123, 0, 0};
    T8MidiPart::handleEvent(allNotesOff, 0, true);

    // Set directly, without a notice of its own; recomputePlayButton queues the one for the whole
    // transport record.
    m_transport.set(kTransportPlaying, 0);
    recomputePlayButton();
    markPlayPositionChanged();
    queueNotification(kSlotPosition, kIdPositionChanged);
}

// Takes everything other calls left pending, at the start of a block. With stopRequest it ends
// playback and discards waiting starts, releases, previews and switches; otherwise it applies each
// in a fixed order.
void SimpleDrumSequencer::applyPendingState(bool stopRequest)
{
    if (stopRequest) {
        if (m_pendingReset || isPlaying())
            resetPlayback();
        // A start posted before the stop would otherwise be found by the second call in the same
        // block and set playback going again.
        m_pendingStartPattern.drop();
        m_pendingRelease.drop();
        m_pendingPreviewLane.drop();
        m_pendingPatternSwitch.drop();
        // The new speed and grid still hold; there is nothing to re-align.
        if (m_speedChanged.take()) {
            m_speedFactor = m_speedRequested.load();
            takeTempoValues();
        }
        if (m_tripletsChanged.take())
            applyTriplets(m_tripletsRequested.load());
        if (m_playRequested.exchange(false))
            recomputePlayButton();
        return;
    }

    // Taken before the patterns, so that a re-alignment asked after a commit
    // meets the committed pattern.
    const bool reschedule = m_pendingReschedule.take();
    const bool adopted = adoptPatterns();

    if (m_speedChanged.take()) {
        // The beats run so far belong to the old speed, so they are fixed before the factor
        // changes, even when the host gives no tempo.
        rebasePositions();
        m_speedFactor = m_speedRequested.load();
        takeTempoValues();
        rescheduleLanes(0.0);
    }
    if (m_tripletsChanged.take()) {
        applyTriplets(m_tripletsRequested.load());
        rescheduleLanes(0.0);
    }

    // The flag is tested first so that it is consumed in any case; the other way round, a waiting
    // m_pendingReset would leave the stop behind for a later block.
    if (m_pendingStop.take() || m_pendingReset)
        resetPlayback();
    if (m_pendingLatchRelease.take() && isPlaying() && !m_latch.load() && !patternKeyHeld())
        resetPlayback();
    // Playback ends here whether or not a key is held. A held key also sets m_releaseStops, after
    // which letting go of the last pattern key ends playback despite latch or play.
    if (m_pendingReleaseStops.take()) {
        if (patternKeyHeld())
            m_releaseStops = true;
        resetPlayback();
    }

    // Cleared before the start below, so that a key entered by that start is not wiped again.
    if (m_pendingClearHeld.take())
        m_heldNotes.clear();
    const int start = m_pendingStartPattern.take();
    if (start >= 0 && start < kDrumPatternCount) {
        // A start from the play switch takes the same path as a played key: pattern 3 becomes key
        // m_patternBaseKey + 3, which handlePatternKeyOn turns back into 3. The status is not
        // 0x91, so a running sequencer lines up with the host as the sync mode says.
        const unsigned char on[4] = {0x92, static_cast<unsigned char>(m_patternBaseKey + start), m_selectVelocity, 0};
        handleMidiEvent(on);
        m_lastStartPattern = start;
    }
    const int release = m_pendingRelease.take();
    if (release >= 0 && release < kDrumPatternCount) {
        const unsigned char off[4] = {0x80, static_cast<unsigned char>(m_patternBaseKey + release), 0, 0};
        handleMidiEvent(off);
    }
    const int request = m_pendingPatternSwitch.take();
    if (request >= 0)
        applyPatternSwitch(request);
    // Re-aligning while a copy is still being written would queue steps from the old pattern, so
    // the request is put back for the next block.
    if (reschedule && !adopted)
        m_pendingReschedule.raise(); // once the pattern being written is taken
    else if (reschedule)
        rescheduleLanes(0.0);

    const int preview = m_pendingPreviewLane.take();
    // Previews of silenced lanes are skipped. The velocity falls as dynamics rises: 127 at 0, 96
    // at one half and 64 at 1.
    if (preview >= 0 && preview < kDrumLaneCount && m_laneState[preview].load() < 2)
        sendDirectStep(kFirstLaneKey + preview,
                       127 - static_cast<int>(m_dynamics.load() * 63.0f), 1);
}

// Requests 0 to 15 select a pattern; 16 to 31 put a pattern into the chain or take it out, so 19
// stands for pattern 3 in the chain.
void SimpleDrumSequencer::applyPatternSwitch(int request)
{
    if (request < 0 || request >= 2 * kDrumPatternCount)
        return;
    const int old = currentPattern();
    const bool chainRequest = request >= kDrumPatternCount;
    const int n = chainRequest ? request - kDrumPatternCount : request;
    const bool chaining = m_chainingMode.load() == 1;
    m_currentPattern.store(n);
    // A plain selection starts a new chain, to which the pattern is added again below when
    // chaining is on.
    if (!chainRequest)
        m_chain.clear();

    // The new pattern takes over at the running beat instead of starting from its first step.
    if (isPlaying() && n != old && !chainRequest) {
        setAllPositions(beatPosition());
        rescheduleLanes(0.0);
        if (chaining)
            m_chain.add(n);
    } else if (chainRequest && chaining) {
        if (m_chain.count() > 0) {
            if (m_chain.contains(n))
                m_chain.remove(n);
            else
                m_chain.add(n);
        } else {
            m_chain.add(n);
        }
    } else if (!chainRequest && chaining) {
        m_chain.add(n);
    }
    // Editing the chain must not change what plays now, so the old pattern is put back. If the
    // edit emptied the chain, the chosen pattern stays current.
    if (chainRequest && chaining && m_chain.count() > 0)
        m_currentPattern.store(old);
    notifyPatternChanged();
}

// ---------------------------------------------------------------------------
// MIDI input

bool SimpleDrumSequencer::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    // While inactive, the sequencer lets events through to the base class untouched, pattern keys
    // included.
    if (!m_active.load())
        return T8MidiPart::handleEvent(event, bus, live);
    const bool handled = handleMidiEvent(event);
    publishPositions();
    return handled;
}

bool SimpleDrumSequencer::patternKeyHeld() const
{
    for (int i = 0; i < m_heldNotes.length; ++i) {
        const int key = m_heldNotes.keys[i];
        if (key >= m_patternBaseKey && key < m_patternBaseKey + kDrumPatternCount)
            return true;
    }
    return false;
}

// Sorts keys into ranges: below m_padBaseKey they are swallowed, up to m_patternBaseKey they play
// lanes, the next 16 choose patterns, and those above are swallowed too. Whatever is not a note
// goes on to the base class.
bool SimpleDrumSequencer::handleMidiEvent(const unsigned char* event)
{
    const int status = event[0];
    const int kind = status & 0xF0;
    const int key = event[1];
    const int velocity = event[2];
    const bool patternKey = key >= m_patternBaseKey && key < m_patternBaseKey + kDrumPatternCount;

    if (kind == 0x90 || kind == kEventStep) {
        if (key < m_padBaseKey)
            return true;
        if (key < m_patternBaseKey) {
            const int lane = drumLaneForKey(key);
            if (lane < 0 || m_laneState[lane].load() > 1)
                return true;
            // A note-on with velocity 0 is a release in MIDI, and it ends the sound only when the
            // note-off response is switched on.
            if (velocity != 0) {
                sendDirectStep(kFirstLaneKey + lane, velocity, 0);
                queueNotification(kSlotFirstLane + lane, kDataLaneTriggered + lane);
            } else if (m_noteOffResponse.load()) {
                sendNoteOff(kFirstLaneKey + lane);
            }
            return true;
        }
        if (patternKey) {
            if (velocity == 0)
                handlePatternKeyOff(key);
            else
                handlePatternKeyOn(status, key, velocity);
        }
        return true;
    }
    if (kind == 0x80) {
        if (key < m_padBaseKey)
            return true;
        if (key < m_patternBaseKey) {
            const int lane = drumLaneForKey(key);
            if (lane >= 0 && m_laneState[lane].load() <= 1 && m_noteOffResponse.load())
                sendNoteOff(kFirstLaneKey + lane);
            return true;
        }
        if (patternKey)
            handlePatternKeyOff(key);
        return true;
    }
    // Controllers 120 and 123 are all sound off and all notes off. They stop the sequencer as well
    // and are then passed on below.
    if (kind == 0xB0 && (key == 120 || key == 123))
        resetPlayback();
    return T8MidiPart::handleEvent(event, 0, true);
}

// Selects a pattern and starts playback if it is stopped. With chaining on, a key may instead just
// extend the chain and leave the playing pattern alone.
void SimpleDrumSequencer::handlePatternKeyOn(int status, int key, int velocity)
{
    m_selectVelocity = static_cast<std::uint8_t>(velocity);
    const int n = key - m_patternBaseKey;
    const bool playRequested = m_playRequested.load();
    if (m_chainingMode.load() == 1) {
        m_chain.add(n);
        queueNotification(kSlotPattern, kIdPatternChanged);
        bool otherHeld = false;
        for (int i = 0; i < m_heldNotes.length; ++i)
            otherHeld = otherHeld || (m_heldNotes.keys[i] != key && m_heldNotes.keys[i] >= m_patternBaseKey
                                      && m_heldNotes.keys[i] < m_patternBaseKey + kDrumPatternCount);
        // A further key pressed while another is held joins the chain without interrupting it, as
        // does one pressed during play once the chain has more than one pattern. It is still noted
        // as held, so that its release is counted.
        if (otherHeld || (playRequested && isPlaying() && m_chain.count() > 1)) {
            if (!playRequested)
                m_heldNotes.addNote(key);
            return;
        }
    }
    if (!playRequested)
        m_heldNotes.addNote(key);
    const int old = currentPattern();
    m_currentPattern.store(n);
    if (isPlaying() && n != old) {
        // A note-on on the second MIDI channel keeps the running position.
        setAllPositions(getBeatPosition(false, status == 0x91));
        rescheduleLanes(0.0);
    } else if (!isPlaying()) {
        // Must come before rescheduleLanes, which returns at once while stopped. With the host
        // running the start takes its phase from the host, otherwise it begins at 0.
        m_playing.store(true);
        setAllPositions(getBeatPosition(true, !m_hostRunning));
        rescheduleLanes(0.0);
    }
    // Cancels a stop that a key release left for the next block, so moving from one pattern key to
    // another keeps playback running.
    m_pendingReset = false;
    if (n != old)
        notifyPatternChanged();
}

void SimpleDrumSequencer::handlePatternKeyOff(int key)
{
    m_heldNotes.removeNote(key);
    if (m_chainingMode.load() == 1) {
        m_chain.remove(key - m_patternBaseKey);
        queueNotification(kSlotPattern, kIdPatternChanged);
    }
    if (patternKeyHeld())
        return;
    // Latch or play keeps the pattern running without a key, unless m_releaseStops overrules them.
    if ((m_latch.load() || m_playRequested.load()) && !m_releaseStops)
        return;
    // The stop waits for the next block instead of happening here, which gives a following key the
    // chance to take it back.
    if (isPlaying())
        m_pendingReset = true;
}

void SimpleDrumSequencer::sendToTargets(const PartEvent& event)
{
    // Names the base class explicitly: through this class's own handler the event would be read as
    // keyboard input and sorted by key range.
    T8MidiPart::handleEvent(event.bytes, 0, true);
}

// Builds an event of its own, so the m_stepEvent template used for queued steps stays as it is.
void SimpleDrumSequencer::sendDirectStep(int key, int velocity, int flag)
{
    PartEvent event{};
    event.bytes[0] = kEventStep;
    event.bytes[1] = static_cast<std::uint8_t>(key);
    event.bytes[2] = static_cast<std::uint8_t>(velocity);
    event.bytes[3] = 1;
    event.writeFloat(kStepGain, 1.0f);
    event.bytes[kStepFlag] = static_cast<std::uint8_t>(flag);
    sendToTargets(event);
}

void SimpleDrumSequencer::sendNoteOff(int key)
{
    const unsigned char off[4] = {0x80, static_cast<unsigned char>(key), kNoteOffVelocity, 0};
    T8MidiPart::handleEvent(off, 0, true);
}

// ---------------------------------------------------------------------------
// Data items and notifications

bool SimpleDrumSequencer::setData(int id, const void* data, int length)
{
    if (isPatternData(id)) {
        // Read into a local first, so malformed data leaves the stored pattern as it was.
        DrumPattern loaded;
        if (!deserializeDrumPattern(data, length, loaded)) {
            debugPrint(0, "DrumSeq: pattern %d refused (malformed stored form)", id - kPatt1 + 1);
            return false;
        }
        m_patterns[id - kPatt1] = loaded;
        commitPattern(id - kPatt1);
        notifyPatternChanged();
        return true;
    }
    switch (id) {
    case kDataReset:
        return true;
    case kDataStartCurrent:
        m_pendingClearHeld.raise();
        // Without data the call clears the held keys and starts nothing.
        if (data)
            m_pendingStartPattern.post(currentPattern());
        return true;
    case kDataReleaseStart:
    case kIdRelease:
        // Letting go has no effect while Play is on. Otherwise the release is posted for the
        // pattern started last, which need not be the current one.
        if (!m_playRequested.load())
            m_pendingRelease.post(m_lastStartPattern.load());
        return true;
    case kDataPlay:
    case kIdPlay:
        m_pendingClearHeld.raise();
        m_pendingStartPattern.post(currentPattern());
        m_playRequested.store(true);
        recomputePlayButton();
        return true;
    case kDataStop:
    case kIdStop:
        m_playRequested.store(false);
        recomputePlayButton();
        m_pendingStop.raise();
        return true;
    case kDataPreviewLane:
        if (data && length >= 4) {
            std::int32_t lane;
            // Copied bytewise because the caller's data need not be aligned for an int32.
            std::memcpy(&lane, data, sizeof lane);
            m_pendingPreviewLane.post(lane);
        }
        return true;
    case kIdMidiDisabled:
        m_pendingReleaseStops.raise();
        return true;
    case kIdStopRequest:
        if (data && length >= 1 && *static_cast<const std::uint8_t*>(data) != 0)
            m_pendingStopRequest.raise();
        return true;
    case kIdTargets:
        return T8MidiPartArp::setData(id, data, length);
    default:
        return false;
    }
}

// The answers point into this object and remain its property. An unknown id gives null with size
// 0.
const void* SimpleDrumSequencer::getData(int id, int* length)
{
    int size = 0;
    const void* answer = nullptr;
    if (isPatternData(id)) {
        // All patterns share this buffer, so the bytes must be used or copied before the next
        // pattern is asked for.
        size = serializeDrumPattern(m_patterns[id - kPatt1], m_blobBuffer);
        answer = m_blobBuffer;
    } else {
        switch (id) {
        case kDataReset:
            answer = &m_resetAnswer;
            size = 1;
            break;
        case kDataPatternModel:
            // Cast to the interface before it becomes a void pointer, because the receiver has to
            // cast back to exactly that type.
            answer = static_cast<AbstractPatternDataModel*>(m_patternModel.get());
            size = static_cast<int>(sizeof(SimpleDrumSeqPatternModel));
            break;
        case kDataMultiPatternModel:
            answer = static_cast<AbstractMultiPatternModel*>(m_multiPatternModel.get());
            size = static_cast<int>(sizeof(SimpleDrumSeqMultiPatternModel));
            break;
        // The audio thread writes these; each answer is a copy of its own.
        case kDataLaneStates:
            for (int l = 0; l < kDrumLaneCount; ++l)
                m_laneStateAnswer[l] = m_laneState[l].load(std::memory_order_relaxed);
            answer = m_laneStateAnswer;
            size = static_cast<int>(sizeof m_laneStateAnswer);
            break;
        case kDataTransport:
        case kIdTransport:
            for (int w = 0; w < TransportRecord::kWords; ++w)
                m_transportAnswer[w] = m_transport.get(w);
            answer = m_transportAnswer;
            size = TransportRecord::size();
            break;
        case kIdBeat:
            // Adding 4 keeps positions just before the start in range: -0.01 becomes 3.99 and
            // shows beat 3, while 5.3 shows beat 1. While stopped, the last beat stays.
            if (isPlaying())
                m_beatAnswer = static_cast<std::int32_t>(std::fmod(loadRelaxed(m_shownBeat) + 4.0, 4.0));
            answer = &m_beatAnswer;
            size = 4;
            break;
        case kIdCurrentPosition:
            // There is no position while stopped: the answer is then null with size 0.
            if (isPlaying()) {
                m_positionAnswer = static_cast<float>(loadRelaxed(m_shownLanePosition));
                answer = &m_positionAnswer;
                size = 4;
            }
            break;
        default:
            break;
        }
    }
    if (length)
        *length = size;
    return answer;
}

int SimpleDrumSequencer::serializePattern(int pattern, std::uint8_t* out) const
{
    if (pattern < 0 || pattern >= kDrumPatternCount || !out)
        return 0;
    return serializeDrumPattern(m_patterns[pattern], out);
}

void SimpleDrumSequencer::queueNotification(int slot, int id)
{
    m_notifications.queue(slot, id);
}

void SimpleDrumSequencer::markPlayPositionChanged()
{
    m_modelPositionChanged.store(true, std::memory_order_relaxed);
}

// Marks the model for a fresh read and queues both notices. It changes no steps, so a caller that
// needs the lanes re-aligned has to ask for that separately.
void SimpleDrumSequencer::notifyPatternChanged()
{
    m_modelDataChanged.store(true, std::memory_order_relaxed);
    queueNotification(kSlotPatternData, kIdPatternDataChanged);
    queueNotification(kSlotPattern, kIdPatternChanged);
}

void SimpleDrumSequencer::idle()
{
    T8ObserverChain* chain = getObserverChain();
    // Without observers the queued notices stay in their slots.
    if (!chain)
        return;
    for (int slot = 0; slot < kNotificationSlots; ++slot) {
        const int id = m_notifications.take(slot);
        if (id != PendingNotices<kNotificationSlots>::kNone)
            chain->notify(this, 5, id, 0.0f, nullptr, 0);
    }
    // Parameter notices raised on the audio thread wait in the chain too.
    chain->idle();
}

// ---------------------------------------------------------------------------
// Pattern store

void SimpleDrumSequencer::clearLane(int lane, int pattern)
{
    if (lane < 0 || lane >= kDrumLaneCount || pattern < 0 || pattern >= kDrumPatternCount)
        return;
    // Edits go to m_patterns alone; playback keeps its own copy until the commit is adopted.
    clearDrumLane(m_patterns[pattern].lanes[lane], tripletsOn());
    commitPattern(pattern);
}

void SimpleDrumSequencer::clearPattern(int pattern)
{
    if (pattern < 0 || pattern >= kDrumPatternCount)
        return;
    clearDrumPattern(m_patterns[pattern], tripletsOn());
    commitPattern(pattern);
    notifyPatternChanged();
}

void SimpleDrumSequencer::copyPattern(int pattern)
{
    if (pattern >= 0 && pattern < kDrumPatternCount)
        m_clipboard = m_patterns[pattern];
}

void SimpleDrumSequencer::pastePattern(int pattern)
{
    if (pattern < 0 || pattern >= kDrumPatternCount)
        return;
    m_patterns[pattern] = m_clipboard;
    commitPattern(pattern);
    // Steps already queued were read from the pattern before the paste, so the lanes are scheduled
    // again. The request follows the commit so that the block taking it meets the new pattern.
    requestReschedule();
    notifyPatternChanged();
}

void SimpleDrumSequencer::loadFactoryPatterns()
{
    for (int n = 0; n < kDrumPatternCount; ++n) {
        applyFactorySteps(n, m_patterns[n]);
        commitPattern(n);
    }
    notifyPatternChanged();
}

// Works out again, for lanes first up to but not including end of the current pattern, whether
// they hold any steps. Bounds outside the lanes are cut to fit, and an empty range still commits
// the pattern.
void SimpleDrumSequencer::refreshLaneActive(int first, int end)
{
    first = std::max(first, 0);
    end = std::min(end, kDrumLaneCount);
    const int current = currentPattern();
    DrumPattern& pattern = m_patterns[current];
    bool realign = false;
    for (int l = first; l < end; ++l) {
        DrumLane& lane = pattern.lanes[l];
        const bool was = lane.active != 0;
        lane.active = laneHasSteps(lane) ? 1 : 0;
        // A lane that gets its first step during playback takes on the current grid and asks to be
        // lined up with the others.
        if (!was && lane.active && isPlaying()) {
            pattern.length = kDrumPatternLength;
            lane.stepCount = tripletsOn() ? kDrumTripletStepCount : kDrumStepCount;
            realign = true;
        }
    }
    commitPattern(current);
    if (realign)
        requestReschedule();
}

void SimpleDrumSequencer::commitPattern(int index)
{
    if (index < 0 || index >= kDrumPatternCount)
        return;
    // Published before the counter rises: adoptPatterns reads the counter first, and a new count
    // has to mean that the copy is there to take.
    m_handOver[index].publish(m_patterns[index]);
    m_patternsCommitted.fetch_add(1, std::memory_order_release);
}

bool SimpleDrumSequencer::adoptPatterns()
{
    // Most blocks bring no pattern: one load instead of a look at every
    // hand-over. A pass that met a copy being written looks again next time.
    const std::uint32_t committed = m_patternsCommitted.load(std::memory_order_acquire);
    if (committed == m_patternsAdopted)
        return true;
    bool complete = true;
    for (int n = 0; n < kDrumPatternCount; ++n) {
        if (m_handOver[n].take(m_playPatterns[n]) == HandOver<DrumPattern>::Take::kBusy)
            complete = false;
    }
    // Keeps the count read before the loop, not a fresh one, so a commit that arrives during this
    // pass still causes another.
    if (complete)
        m_patternsAdopted = committed;
    return complete;
}

void SimpleDrumSequencer::requestReschedule()
{
    m_pendingReschedule.raise();
}

bool SimpleDrumSequencer::requestPatternSwitch(int request)
{
    if (request < 0 || request >= 2 * kDrumPatternCount)
        return false;
    // Posted for the next block, where applyPatternSwitch carries it out, since a switch moves the
    // positions and the event queue.
    m_pendingPatternSwitch.post(request);
    return true;
}

void registerDrumSequencer()
{
    // Modules are created by this name, so it has to match the one callers ask for.
    setModuleCreator("SimpleDrumSequencer", &createModuleOf<SimpleDrumSequencer>);
}

} // namespace Nox::T8
