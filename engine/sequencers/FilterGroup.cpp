/*
 * Lets notes through, scales them or starts them according to three conditions that read keys,
 * controllers, playing speed, knobs and the like. handleEvent hands an event to filter, which
 * evaluates the active conditions, updates the note memory in remember and then lets buildNotes
 * and emit send notes to the base class. process feeds in made-up events for changes that arrive
 * without MIDI, renders the targets into private buffers, mixes these through m_output and ages
 * the remembered notes. The order evaluate, remember, buildNotes matters: conditions see the state
 * before the event, and notes are built from the state after it.
 */
#include "engine/sequencers/FilterGroup.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Patch.h"
#include "engine/core/RelaxedValue.h"
#include "engine/sequencers/MidiModuleTypes.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

using Types = FilterGroupTypes;

vxParameterTypeInt octaveType{"%+d", "oct", -4, 8};
vxParameterTypeInt semiType{"%+d", "semi", -12, 24};
vxParameterTypeFloat fineType{"%+.1f", "cents", -100.0f, 100.0f};
// The output stage takes a send level as a linear gain, so its text is 20 log10.
vxParameterTypeLin_dB sendLevelType{"%+.1f", "dB", -100.0f, 0.0f};

// With this factor in emit, a note held for exactly the level decay time comes out at one fifth of
// its gain.
const double kLn5 = std::log(5.0);
// Seconds. Note times stop here, and a key not played yet starts with this value, as if last
// struck long ago.
const double kMaxNoteTime = 50.0;
// The controllers the conditions follow, in the order of their re-send flags.
const int kFollowed[3] = {1, 64, 67};

constexpr unsigned kSilent = 2;

std::vector<vxParameterInfo> buildTable()
{
    Types& t = filterGroupTypes();
    std::vector<vxParameterInfo> table;
    auto add = [&](const char* key, float def, const char* label, vxParameterType* type) {
        // A record's number is its place in the table, so the order of the add calls must match
        // the parameter enum: Filtering at 0, then seven records per condition, then the rest.
        table.push_back({int(table.size()), key, 0, def, label, type, nullptr, 0, nullptr});
    };
    add("Filtering", 0.0f, "Filtering Active", &vxTypes::onOff);
    static const char* const keys[3][7] = {
        {"Condition1", "RangeLow1", "RangeHigh1", "FadeLow1", "FadeHigh1", "Active1", "CustomCC1"},
        {"Condition2", "RangeLow2", "RangeHigh2", "FadeLow2", "FadeHigh2", "Active2", "CustomCC2"},
        {"Condition3", "RangeLow3", "RangeHigh3", "FadeLow3", "FadeHigh3", "Active3", "CustomCC3"}};
    static const char* const labels[3][7] = {
        {"Condition A", "Range A Low", "Range A High", "Range A Fade Low", "Range A Fade High", "Range A Active",
         "Range A MIDI CC"},
        {"Condition B", "Range B Low", "Range B High", "Range B Fade Low", "Range B Fade High", "Range B Active",
         "Range B MIDI CC"},
        {"Condition C", "Range C Low", "Range C High", "Range C Fade Low", "Range C Fade High", "Range C Active",
         "Range C MIDI CC"}};
    const float conditionDefaults[3] = {0.0f, 0.07f, 0.0f};
    const float activeDefaults[3] = {1.0f, 1.0f, 0.0f};
    const float ccDefaults[3] = {0.127f, 0.15f, 0.537f};
    for (int c = 0; c < 3; ++c) {
        add(keys[c][0], conditionDefaults[c], labels[c][0], &t.condition);
        add(keys[c][1], 0.0f, labels[c][1], &t.percent);
        add(keys[c][2], 1.0f, labels[c][2], &t.percent);
        add(keys[c][3], 0.0f, labels[c][3], &t.percent);
        add(keys[c][4], 0.0f, labels[c][4], &t.percent);
        add(keys[c][5], activeDefaults[c], labels[c][5], &vxTypes::onOffAboveHalf);
        add(keys[c][6], ccDefaults[c], labels[c][6], &t.controller);
    }
    add("SendNoteOn", 0.0f, "Trigger On", &t.trigger);
    add("NoteOnVelocity", 0.0f, "Velocity Source", &t.velocitySource);
    add("HoldTimeToLevel", 1.0f, "Level Decay", &t.decayTime);
    add("HoldTimeToVelocity", 1.0f, "Velocity Decay", &t.decayTime);
    add("HoldTimeKeytrack", 0.0f, "Decay Keytrack", &t.percent);
    add("Octave", 0.5f, "Octave", &octaveType);
    add("Transpose", 0.5f, "Semi", &semiType);
    add("FineTune", 0.5f, "Fine Tune", &fineType);
    add("BendRangeUp", 0.0f, "Pitch Bend Up", &t.bendRange);
    add("BendRangeDown", 0.0f, "Pitch Bend Down", &t.bendRange);
    add("Level", 0.5f, "Level", &vxTypes::dB12);
    add("Pan", 0.5f, "Pan", &vxTypes::pan);
    add("OutputBus", 0.0f, "Output", &t.outputBus);
    static const char* const sendKeys[12] = {"Send1On", "Send1Pre", "Send1Level", "Send2On", "Send2Pre",
                                             "Send2Level", "Send3On", "Send3Pre", "Send3Level", "Send4On",
                                             "Send4Pre", "Send4Level"};
    static const char* const sendLabels[12] = {"Send 1", "Send 1 Pre", "Send 1 Level", "Send 2", "Send 2 Pre",
                                               "Send 2 Level", "Send 3", "Send 3 Pre", "Send 3 Level", "Send 4",
                                               "Send 4 Pre", "Send 4 Level"};
    for (int s = 0; s < 12; ++s)
        add(sendKeys[s], 0.0f, sendLabels[s], s % 3 == 2 ? static_cast<vxParameterType*>(&sendLevelType)
                                                        : static_cast<vxParameterType*>(&vxTypes::onOff));
    return table;
}

const vxParameterInfo* sharedTable()
{
    // Built once and never changed afterwards, so the pointer handed out stays valid.
    static const std::vector<vxParameterInfo> table = buildTable();
    return table.data();
}

// Such events carry transposition, gain and flags in their first 32 bytes, which the code copies;
// a plain MIDI event is shorter and must not be read that far.
bool isExtendedNote(int kind) { return kind >= 0x10 && kind <= 0x1F; }

// The first record of condition n (A is 0).
constexpr int kA(int n) { return 1 + FilterGroup::kFields * n; }

} // namespace

FilterGroup::FilterGroup(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8MidiPart(parent, streamInfo), m_records(sharedTable(), kParameterCount)
{
    setParameterTable(m_records.table(), kParameterCount, kParameterCount);
    std::fill(std::begin(m_noteTimes), std::end(m_noteTimes), kMaxNoteTime);
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    if (streamInfo)
        prepare(streamInfo);
}

// Note times run on even while a speed condition is inactive, so that they are right when it is
// switched on. Only an active one needs the tick that process sends.
void FilterGroup::updateTracking()
{
    m_trackTimes = false;
    m_trackSpeed = false;
    for (const Condition& c : m_conditions) {
        const bool speed = c.kind == Types::kPlayingSpeed;
        m_trackTimes = m_trackTimes || speed;
        m_trackSpeed = m_trackSpeed || (speed && c.active);
    }
}

// Marks the followed controller for sending again. process then replays its last recorded value,
// which gives the condition a level without waiting for the player to move the controller. The
// m_resend places follow kFollowed.
void FilterGroup::resendControllersOf(const Condition& c)
{
    if (c.kind == Types::kModWheel)
        m_resend[0] = true;
    else if (c.kind == Types::kSustainPedal)
        m_resend[1] = true;
    else if (c.kind == Types::kSoftPedal)
        m_resend[2] = true;
}

void FilterGroup::setParameter(int index, float value)
{
    int step = 0;
    if (!takeParameter(index, value, step))
        return;
    if (index == kFiltering) {
        const bool on = step > 0;
        if (on && !m_filtering)
            for (const Condition& c : m_conditions)
                resendControllersOf(c);
        m_filtering = on;
        return;
    }
    if (index < kTriggerOn) {
        // Record 10 gives (10 - 1) / 7 = 1 and (10 - 1) % 7 = 2, the upper range end of condition
        // B.
        Condition& c = m_conditions[(index - 1) / kFields];
        switch ((index - 1) % kFields) {
        case kCondition:
            c.kind = step;
            updateTracking();
            resendControllersOf(c);
            break;
        case kRangeLow:
            c.low = value;
            // The faded ends are kept ready for evaluate and must follow a change of either the
            // end or its fade. The condition's level itself stays as it was until the next event
            // the condition reads.
            c.lowFaded = std::min(c.low + c.fadeLow, 1.0f);
            break;
        case kRangeHigh:
            c.high = value;
            c.highFaded = std::max(c.high - c.fadeHigh, 0.0f);
            break;
        case kFadeLow:
            c.fadeLow = value;
            c.lowFaded = std::min(c.low + value, 1.0f);
            break;
        case kFadeHigh:
            c.fadeHigh = value;
            c.highFaded = std::max(c.high - value, 0.0f);
            break;
        case kActive:
            c.active = step > 0;
            updateTracking();
            resendControllersOf(c);
            break;
        case kCustomCC:
            // Rounds to the nearest controller: 0.15 gives 19.05 + 0.5, cut to 19.
            c.controller = std::min(int(127.0f * value + 0.5f), 127);
            break;
        default:
            break;
        }
        return;
    }
    Types& t = filterGroupTypes();
    switch (index) {
    case kTriggerOn:
        m_trigger = step;
        break;
    case kVelocitySource:
        m_velocitySource = step;
        break;
    case kLevelDecay:
        m_levelDecay = t.decayTime.toPlain(value);
        break;
    case kVelocityDecay:
        m_velocityDecay = t.decayTime.toPlain(value);
        break;
    case kDecayKeytrack:
        m_keytrack = value;
        break;
    case kOctave:
    case kSemi:
        // Both records are read back because either may have changed: one octave up and 3
        // semitones down give 9.
        m_transpose = octaveType.toIndex(getParameter(kOctave)) * 12 + semiType.toIndex(getParameter(kSemi));
        break;
    case kFineTune:
        // Cents to semitones, the unit sendPitch adds to the pitch event. The flag leaves the
        // sending to process.
        m_fine = fineType.toPlain(value) * 0.01f;
        m_pitchChanged = true;
        break;
    case kBendUp:
        // 0 keeps the range that comes with the pitch event; n sets n - 1 in sendPitch.
        m_bendUp = step;
        m_pitchChanged = true;
        break;
    case kBendDown:
        m_bendDown = step;
        m_pitchChanged = true;
        break;
    case kLevel:
        // A square law: 0.5 gives a gain of 1, and 1.0 gives 4, about +12 dB.
        m_output.level = 4.0f * value * value;
        m_output.updateGains();
        break;
    case kOutputBus:
        m_patchOutput = step == 0;
        m_output.setParameter(T8SendAndOutput::kBus, value);
        break;
    // The output stage numbers its parameters from Level on, so the records from kLevel must keep
    // the stage's order.
    default:
        // Pan and the sends.
        m_output.setParameter(index - kLevel, value);
        break;
    }
}

const vxParameterInfo* FilterGroup::getParameterInfo(int index)
{
    // The range ends are shown in the unit of their condition's kind, so their info gets its type
    // from the stored Condition record of the same group.
    if (index >= 1 && index < kTriggerOn) {
        const int field = (index - 1) % kFields;
        if (field == kRangeLow || field == kRangeHigh) {
            // From the stored value: the condition itself is the audio thread's.
            const int first = index - field;
            const vxParameterInfo* condition = vxDSP::getParameterInfo(first);
            const int kind = condition->type->toIndex(loadValue(first));
            return m_records.withType(index, &filterGroupTypes().rangeType(kind));
        }
    }
    return vxDSP::getParameterInfo(index);
}

bool FilterGroup::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    if (streamInfo && streamInfo->sampleRate > 0.0f)
        m_secondsPerSample = 1.0 / double(streamInfo->sampleRate);
    // -1 marks a condition that has not read anything yet; the readings themselves map to 0 and
    // above.
    for (Condition& c : m_conditions)
        c.display = -1.0f;
    for (float& shown : m_display)
        storeRelaxed(shown, -1.0f);
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    m_maxBlock = streamInfo ? std::max(streamInfo->maxBlockSize, 1) : 8192;
    // One block of memory is cut into channels of m_maxBlock frames. process leaves out rendering
    // for a block that would not fit.
    m_bufferStore.assign(size_t(m_maxBlock) * kBuffers, 0.0f);
    for (int c = 0; c < kBuffers; ++c)
        m_buffers[c] = m_bufferStore.data() + size_t(c) * size_t(m_maxBlock);
    const float rate = streamInfo && streamInfo->sampleRate > 0.0f ? streamInfo->sampleRate : 44100.0f;
    // At 44100 Hz and blocks of 512 the first term wins, 0.000726, a ramp of about 1378 frames.
    // The second term keeps step times frames at 1 or less, so a ramp cannot run past its target
    // within a block.
    m_output.bind(m_patch ? m_patch->streamManager() : nullptr, std::min(32.0f / rate, 1.0f / float(m_maxBlock)));
    m_held.clear();
    m_deferred.clear();
    return true;
}

bool FilterGroup::setData(int id, const void* data, int length)
{
    if (id == nox::fourcc("T8pc")) {
        // The base class goes first, since the patch may change with this message; the stage is
        // then bound again with its old ramp step, and a waiting import can be applied.
        const bool taken = T8MidiPart::setData(id, data, length);
        if (m_patch && m_output.manager != m_patch->streamManager())
            m_output.bind(m_patch->streamManager(), m_output.rampStep);
        if (m_importPending)
            applyImport();
        return taken;
    }
    if (id == kDataImport || id == nox::fourcc("reci")) {
        // Only a part of this patch: the pointer must be one of its nodes.
        vxDSP* node = static_cast<vxDSP*>(const_cast<void*>(data));
        // The search comes before any call through the pointer.
        if (!m_patch || !node || node == this || m_patch->findPart(node) < 0)
            return false;
        // The values are copied now, so the source part may be gone by the time applyImport runs.
        // Parameters the source does not have count as 0.
        const int count = std::min(kImported, node->getParameterCount(true));
        for (int i = 0; i < kImported; ++i)
            m_import[i] = i < count ? node->getParameter(i) : 0.0f;
        m_importPending = true;
        return true;
    }
    if (id == nox::fourcc("T8ps")) {
        // The pointer is kept, not copied, so the state must outlive its use here. Null detaches
        // it: knob and keyswitch conditions then read nothing and keep their level.
        m_state = static_cast<const PatchState*>(data);
        if (m_state) {
            m_output.setParameter(T8SendAndOutput::kSendsEnabled, m_state->partSends);
            m_output.setParameter(T8SendAndOutput::kOutputsEnabled, m_state->partOutputs);
            // On an output bus of its own the group bypasses the patch's
            // stage: the patch's level and master volume come along.
            m_output.setParameter(T8SendAndOutput::kGainFactorA, m_state->levelGain);
            m_output.setParameter(T8SendAndOutput::kGainFactorB, m_state->masterVolumeGain);
        }
        return m_state != nullptr;
    }
    return false;
}

void FilterGroup::applyImport()
{
    m_importPending = false;
    const int self = m_patch ? m_patch->findPart(this) : -1;
    if (self < 0)
        return;
    auto set = [&](int index, float value) { m_patch->setPartParameter(self, index, value); };
    set(kFiltering, 0.0f);
    // Six records, Octave to Pitch Bend Down and then Level.
    for (int i = 0; i < 6; ++i)
        set(kOctave + i, m_import[22 + i]);
    // The source's output stage lands on Level onwards, after its tuning's
    // last write to Level: the stage's level wins.
    for (int i = 0; i < 15; ++i)
        set(kLevel + i, kLevel + i == kOutputBus ? 0.0f : m_import[3 + i]);
    // Each of the two source ranges takes four values: low end, low fade, high end, high fade.
    // They become conditions A and B; C is left alone.
    const int base[2] = {28, 32};
    for (int r = 0; r < 2; ++r) {
        const float* range = m_import + base[r];
        const int first = kA(r);
        // The full range without fades filters nothing, so its condition is switched off.
        // Filtering is turned on only if at least one range does limit something.
        const bool plain = range[0] == 0.0f && range[1] == 0.0f && range[2] == 1.0f && range[3] == 0.0f;
        if (plain) {
            set(first + kActive, 0.0f);
            continue;
        }
        set(kFiltering, 1.0f);
        if (r == 0) {
            set(first + kActive, 1.0f);
            set(first + kCondition, 0.0f);
        } else {
            set(first + kCondition, 0.069f);
            set(first + kActive, 1.0f);
        }
        set(first + kRangeLow, range[0]);
        set(first + kRangeHigh, range[2]);
        set(first + kFadeLow, range[1]);
        set(first + kFadeHigh, range[3]);
    }
}

const void* FilterGroup::getData(int id, int* length)
{
    if (id != kDataDisplay) {
        if (length)
            *length = 0;
        return nullptr;
    }
    // The audio thread stores the display values relaxed; the answer is a
    // copy that holds until the next call.
    for (int i = 0; i < kConditions; ++i)
        m_displayAnswer[i] = loadRelaxed(m_display[i]);
    if (length)
        *length = int(sizeof m_displayAnswer);
    return m_displayAnswer;
}

// Converts a range end from 0..1 into the unit that evaluate measures in. For 0.5 that is key or
// velocity 64, 1 second of playing speed, or interval 0.
double FilterGroup::plain(const Condition& c, float x) const
{
    switch (c.kind) {
    case Types::kKey:
    case Types::kVelocity:
    case Types::kModWheel:
    case Types::kSustainPedal:
    case Types::kSoftPedal:
        return std::trunc(127.0 * x + 0.5);
    case Types::kPlayingSpeed:
        return x < 0.01f ? 0.0 : 0.01 * std::pow(10000.0, double(x));
    case Types::kLegatoInterval:
        return std::trunc(48.0 * x + 0.5) - 24.0;
    case Types::kHeldNotes:
        return std::trunc(10.0 * x + 0.5);
    case Types::kKeyswitch:
        return 32.0 * x;
    default:
        return x;
    }
}

// Takes a reading for the condition if this event offers one, then sets its level between 0 and 1
// and its display value. True means that a reading was taken. Otherwise the level stays from
// earlier events, except where the legato and keyswitch cases set it themselves, so a condition
// keeps its last answer between readings.
bool FilterGroup::evaluate(Condition& c, int cls, const unsigned char* event)
{
    const bool note = cls == kOn || cls == kOff;
    double e = 0.0;
    bool has = false;
    switch (c.kind) {
    case Types::kKey:
        has = note;
        e = event[1];
        break;
    case Types::kVelocity:
        has = cls == kOn;
        e = event[2];
        break;
    case Types::kModWheel:
    case Types::kSustainPedal:
    case Types::kSoftPedal: {
        // Works only while the mod wheel, sustain and soft pedal kinds are consecutive and in the
        // order of kFollowed.
        const int wanted = kFollowed[c.kind - Types::kModWheel];
        has = cls == kController && event[1] == wanted;
        e = event[2];
        break;
    }
    case Types::kPlayingSpeed:
        // Later events of any class read the time of this key again, which lets the level change
        // as time passes. A note-on still sees the time since the key's previous note-on, because
        // remember resets it afterwards.
        if (note)
            m_speedNote = event[1];
        has = m_speedNote >= 0;
        e = has ? std::min(m_noteTimes[m_speedNote], kMaxNoteTime) : 0.0;
        break;
    case Types::kLegatoInterval:
        if (cls != kOn)
            return false;
        // A first or repeated note has no interval and is silenced by level 0. Returning false
        // keeps that 0 out of filter's gain, so the note is still remembered and becomes the
        // reference for the next interval.
        if (m_lastNote < 0 || m_lastNote == event[1]) {
            c.level = 0.0f;
            return false;
        }
        has = true;
        e = std::clamp(int(event[1]) - m_lastNote, -24, 24);
        break;
    case Types::kHeldNotes:
        has = cls == kOn;
        // The count before this event, since remember adds the key later: the first note of a
        // chord reads 0.
        e = m_held.length;
        break;
    case Types::kRandomValue:
        // A new number is drawn for events that can start notes under the current trigger, so one
        // draw holds from note-on to note-on, or from note-off to note-off.
        has = (cls == kOn && m_trigger == kNoteOn) || (cls == kOff && (m_trigger == kNoteOff || m_trigger == kKeyUp))
            || m_trigger == kConditionATrue;
        if (has)
            e = double(platform::random15()) / double(platform::kRandomMax);
        break;
    case Types::kKeyswitch:
        if (cls != kSwitch || !m_state)
            return false;
        // Until a keyswitch has been chosen the condition is open.
        if (m_state->currentKeyswitch < 0) {
            c.level = 1.0f;
            return false;
        }
        has = true;
        e = m_state->currentKeyswitch;
        break;
    default:
        if (c.kind >= Types::kSmartKnob1 && c.kind <= Types::kSmartKnob6) {
            has = cls == kKnob && m_state;
            e = has ? m_state->knobValues[c.kind - Types::kSmartKnob1] : 0.0;
        }
        break;
    }
    // Nothing to read in this event: the earlier level stands.
    if (!has)
        return false;
    // The fades lie inside the range: the level rises from a to cc, is full from cc to d and falls
    // from d to b.
    const double a = plain(c, c.low);
    const double cc = plain(c, c.lowFaded);
    const double d = plain(c, c.highFaded);
    const double b = plain(c, c.high);
    double level = 0.0;
    // With high below low the range wraps around. For keys, 0.8 and 0.2 without fades become 102
    // and 25, so keys 0 to 25 and 102 to 127 are full.
    if (c.high >= c.low ? (cc <= e && e <= d) : (e >= cc || e <= d))
        level = 1.0;
    else if (cc > a && a <= e && e <= cc)
        level = (e - a) / (cc - a);
    else if (b > d && d <= e && e <= b)
        level = (b - e) / (b - d);
    c.level = float(level);
    switch (c.kind) {
    case Types::kKey:
    case Types::kVelocity:
    case Types::kModWheel:
    case Types::kSustainPedal:
    case Types::kSoftPedal:
        c.display = float(e / 127.0);
        break;
    case Types::kPlayingSpeed:
        // The inverse of the speed scale in plain: 1 second gives log 100 / log 10000 = 0.5.
        c.display = e > 0.0 ? float(std::log(100.0 * e) / std::log(10000.0)) : 0.0f;
        break;
    case Types::kLegatoInterval:
        c.display = float(e / 48.0 + 0.5);
        break;
    case Types::kHeldNotes:
        c.display = float(e / 10.0);
        break;
    case Types::kKeyswitch:
        c.display = float(e / 32.0);
        break;
    default:
        c.display = float(e);
        break;
    }
    return true;
}

int FilterGroup::findNote(int note) const
{
    for (int i = 0; i < m_memoryCount; ++i)
        if (m_memory[i].note == note)
            return i;
    return -1;
}

// Keeps the state that later events are judged by: remembered notes, held keys, the pedal and the
// time since each key was struck. It must run after evaluate, which needs the state before the
// event, and before buildNotes, which looks notes up in it.
void FilterGroup::remember(int cls, const unsigned char* event, float gain)
{
    const int key = event[1];
    if (cls == kOn) {
        // A note stopped by a condition's reading is not remembered, so it cannot sound later, nor
        // does it become the legato reference.
        if (gain > 0.0f) {
            const int at = findNote(key);
            // A repeated key restarts its age and takes the new velocity but keeps its gain and
            // stored event, so a key has one entry at most.
            if (at >= 0) {
                m_memory[at].age = 0.0;
                m_memory[at].velocity = event[2];
            } else if (m_memoryCount < kNotes) {
                Memory& m = m_memory[m_memoryCount++];
                m.note = key;
                m.velocity = event[2];
                m.age = 0.0;
                m.gain = gain;
                m.hasEvent = isExtendedNote(event[0]);
                // The whole event is copied because its transposition, gain and flags are needed
                // again when the note is emitted after a release or when condition A becomes true.
                if (m.hasEvent)
                    std::memcpy(m.event, event, sizeof m.event);
            }
            m_lastNote = key;
        }
        m_noteTimes[key] = 0.0;
        m_held.addNote(key);
    } else if (cls == kOff) {
        const int at = findNote(key);
        if (at >= 0) {
            // buildNotes needs the velocity, age and event of the note after its entry is gone.
            // The entries behind it move up, so the memory stays in playing order.
            m_released = m_memory[at];
            for (int i = at + 1; i < m_memoryCount; ++i)
                m_memory[i - 1] = m_memory[i];
            // With the memory empty, the next note counts as a first note for the legato
            // condition.
            if (--m_memoryCount == 0)
                m_lastNote = -1;
        }
        m_held.removeNote(key);
    } else if (cls == kController && event[1] == 64) {
        const bool down = event[2] > 63;
        if (down != m_pedalDown) {
            // Must change before the deferred note-offs are replayed: handleEvent would otherwise
            // defer them again and the loop would never end.
            m_pedalDown = down;
            if (!down) {
                if (m_trigger == kNoteOff) {
                    while (m_deferred.length > 0) {
                        // The last entry is taken and removed before its note-off is sent.
                        // Velocity 0 makes buildNotes use the note-on velocity for these releases.
                        const int deferred = m_deferred.keys[m_deferred.length - 1];
                        m_deferred.removeNote(deferred);
                        const unsigned char off[4] = {0x90, std::uint8_t(deferred), 0, 0};
                        handleEvent(off, 0, true);
                    }
                }
                m_deferred.clear();
            }
        }
    } else if (cls == kController && (event[1] == 120 || event[1] == 123)) {
        // All Sound Off and All Notes Off empty the memory without starting any release notes.
        m_memoryCount = 0;
        m_lastNote = -1;
        m_held.clear();
        m_deferred.clear();
    }
}

// Sends one extended note whose velocity and gain have decayed by the time it was held. The
// velocity falls in a straight line and the gain exponentially: after half of both decay times
// they stand at 0.5 and about 0.45. A level decay time of 0 gives gain 0, and then no note is
// sent.
void FilterGroup::emit(int note, int velocity, double held, const std::uint8_t* source, float extraGain)
{
    // Full key tracking halves the decay times for each octave above note 60 and doubles them for
    // each octave below.
    const double k = std::pow(1.0 - m_keytrack * 0.5, (note - 60) / 12.0);
    const double velocityDecay = k * m_velocityDecay;
    const double levelDecay = k * m_levelDecay;
    const double velocityScale = velocityDecay > 0.0 ? std::max(0.0, 1.0 - held / velocityDecay) : 0.0;
    const double decayGain = levelDecay > 0.0 ? std::exp(-kLn5 * held / levelDecay) : 0.0;
    float gain = float(decayGain) * extraGain;
    // The current levels count here, also for conditions that did not read this event; the gain in
    // filter holds just the fresh readings.
    for (const Condition& c : m_conditions)
        if (c.active)
            gain *= c.level;
    PartEvent e{};
    e.bytes[0] = kEventStep;
    e.bytes[1] = std::uint8_t(note);
    e.bytes[2] = std::uint8_t(int(velocityScale * velocity));
    std::int32_t offset = m_transpose;
    std::int32_t flag = m_trigger == kNoteOn ? 0 : 1;
    // A note that came as an extended event keeps its own settings: its transposition is added,
    // its gain multiplied and its flags combined, and two more fields are copied unchanged.
    if (source) {
        PartEvent s{};
        std::memcpy(s.bytes, source, 32);
        offset += s.readInt(4);
        gain *= s.readFloat(12);
        flag |= s.readInt(16);
        e.writeInt(8, s.readInt(8));
        e.writeInt(20, s.readInt(20));
    }
    e.writeInt(4, offset);
    e.writeFloat(12, gain);
    e.writeInt(16, flag);
    if (gain > 0.0f)
        T8MidiPart::handleEvent(e.bytes, 0, true);
}

void FilterGroup::buildNotes(int cls, const unsigned char* event, float levelABefore)
{
    const int key = event[1];
    const std::uint8_t* source = isExtendedNote(event[0]) ? event : nullptr;
    switch (m_trigger) {
    case kNoteOn: {
        // remember has just stored the note if its gain was above 0 and there was room; a note
        // that is not found stays silent.
        const int at = cls == kOn ? findNote(key) : -1;
        if (at >= 0)
            emit(key, m_memory[at].velocity, 0.0, source, 1.0f);
        break;
    }
    case kNoteOff:
    case kKeyUp: {
        if (cls != kOff || (m_trigger == kNoteOff && m_pedalDown))
            break;
        // The release plays with the note-on velocity, or with the release velocity if that source
        // is chosen and the value is not 0.
        int velocity = m_released.velocity;
        if (m_velocitySource == 1 && event[2] != 0)
            velocity = event[2];
        emit(key, velocity, m_released.age, m_released.hasEvent ? m_released.event : nullptr, 1.0f);
        break;
    }
    default: {
        const Condition& a = m_conditions[0];
        // Fires when condition A reaches full level, not while it stays there. The remembered
        // notes then start together, each with its own age and gain.
        if (a.level >= 1.0f && levelABefore != 1.0f)
            for (int i = 0; i < m_memoryCount; ++i) {
                const Memory& m = m_memory[i];
                emit(m.note, m.velocity, m.age, m.hasEvent ? m.event : nullptr, m.gain);
            }
        break;
    }
    }
}

void FilterGroup::sendPitch()
{
    if (!m_havePitch)
        return;
    PartEvent e{};
    // The received event stays untouched in m_pitchEvent, so repeated tuning changes start from
    // the original pitch and do not add up.
    std::memcpy(e.bytes, m_pitchEvent, sizeof m_pitchEvent);
    e.writeFloat(8, e.readFloat(8) + m_fine);
    if (m_bendUp > 0)
        e.bytes[1] = std::uint8_t(m_bendUp - 1);
    if (m_bendDown > 0)
        e.bytes[2] = std::uint8_t(m_bendDown - 1);
    T8MidiPart::handleEvent(e.bytes, 0, true);
}

void FilterGroup::filter(const unsigned char* event, int bus, bool live, float levelABefore)
{
    const int kind = event[0];
    const int status = kind & 0xF0;
    int cls = kOther;
    // A plain note-on needs a velocity above 0; with 0 it is a note-off by the MIDI standard. An
    // extended note counts as on whatever its velocity.
    if (isExtendedNote(kind) || (status == 0x90 && event[2] > 0))
        cls = kOn;
    else if (status == 0x80 || status == 0x90)
        cls = kOff;
    else if (status == 0xB0)
        cls = kController;
    else if (kind == 0x50)
        cls = kKnob;
    else if (kind == 0x51)
        cls = kSwitch;
    if (cls == kController) {
        // Recorded for process, which sends these values again when a condition starts to follow
        // the controller.
        for (int i = 0; i < 3; ++i)
            if (event[1] == kFollowed[i])
                m_controllerValue[i] = event[2];
        for (Condition& c : m_conditions)
            if (c.controller == event[1])
                c.matched = true;
    }
    float gain = 1.0f;
    for (int i = 0; i < kConditions; ++i) {
        Condition& c = m_conditions[i];
        if (!c.active)
            continue;
        const bool touched = evaluate(c, cls, event);
        // When condition A is the trigger it is left out, so that notes played while A is closed
        // are remembered and can sound once it opens.
        if (touched && !(m_trigger == kConditionATrue && i == 0))
            gain *= c.level;
        storeRelaxed(m_display[i], c.display);
    }
    // Passed on before remember, so the targets see the pedal come up before the deferred release
    // notes that remember may start.
    if (cls == kOther || cls == kController)
        T8MidiPart::handleEvent(event, bus, live);
    remember(cls, event, gain);
    bool pass = true;
    // Every active condition must be open, including those this event did not touch.
    for (const Condition& c : m_conditions)
        pass = pass && (!c.active || c.level > 0.0f);
    if (pass)
        buildNotes(cls, event, levelABefore);
    // Sent whatever the conditions say now: they may have closed since the note-on, and the note
    // would hang.
    if (m_trigger == kNoteOn && cls == kOff) {
        const unsigned char off[4] = {0x80, event[1], event[2], 0};
        T8MidiPart::handleEvent(off, bus, live);
    }
}

bool FilterGroup::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    const int kind = event[0];
    const int status = kind & 0xF0;
    const bool noteOff = status == 0x80 || (status == 0x90 && event[2] == 0);
    if (noteOff && (m_trigger == kNoteOff || m_trigger == kKeyUp)) {
        const int key = event[1] & 0x7F;
        const bool deferring = m_pedalDown && m_trigger == kNoteOff;
        // While the pedal holds a release back, the note stays in memory and goes on ageing, so
        // the time under the pedal counts as held. In both cases the conditions still read the
        // event before it is swallowed.
        if ((findNote(key) < 0 && m_trigger == kKeyUp) || deferring) {
            for (Condition& c : m_conditions)
                if (c.active)
                    evaluate(c, kOff, event);
            if (deferring)
                m_deferred.addNote(key);
            return true;
        }
    }
    // Taken before filter evaluates the conditions, so that buildNotes can tell whether A has just
    // become full.
    const float levelABefore = m_conditions[0].level;
    if (kind == 0x30) {
        // Stored, so that sendPitch can send it again when tuning or bend range changes without a
        // new pitch event.
        std::memcpy(m_pitchEvent, event, sizeof m_pitchEvent);
        m_havePitch = true;
        sendPitch();
        return true;
    }
    const bool extended = isExtendedNote(kind);
    // Notes above the memory's range pass transposed, unfiltered.
    if (!m_filtering || (extended && event[1] > 127)) {
        // Plain MIDI passes unchanged, having no field for a transposition; an extended note gets
        // it added to its own.
        if (!extended)
            return T8MidiPart::handleEvent(event, bus, live);
        PartEvent e{};
        std::memcpy(e.bytes, event, 32);
        e.writeInt(4, e.readInt(4) + m_transpose);
        return T8MidiPart::handleEvent(e.bytes, bus, live);
    }
    filter(event, bus, live, levelABefore);
    return true;
}

void FilterGroup::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames < 0)
        frames = 0;
    if (m_filtering) {
        // Knobs and keyswitches send no MIDI. The bytes after the kind stay 0, because evaluate
        // reads the values from m_state.
        if (m_state && m_state->knobChangeCount != m_knobStamp) {
            m_knobStamp = m_state->knobChangeCount;
            const unsigned char knob[4] = {0x50, 0, 0, 0};
            handleEvent(knob, 0, true);
        }
        if (m_state && m_state->currentKeyswitch != m_keyswitch) {
            m_keyswitch = m_state->currentKeyswitch;
            if (m_keyswitch >= 0) {
                const unsigned char keyswitch[4] = {0x51, 0, 0, 0};
                handleEvent(keyswitch, 0, true);
            }
        }
        // Lets a speed condition open or close as time passes without notes, so it is evaluated
        // once per block.
        if (m_trackSpeed) {
            const unsigned char tick[4] = {0x51, 0, 0, 0};
            handleEvent(tick, 0, true);
        }
    }
    if (m_pitchChanged) {
        m_pitchChanged = false;
        sendPitch();
    }
    for (int i = 0; i < 3; ++i) {
        if (!m_resend[i])
            continue;
        // Cleared before the call, so a request made during it is kept for the next block.
        m_resend[i] = false;
        const unsigned char controller[4] = {0xB0, std::uint8_t(kFollowed[i]), std::uint8_t(m_controllerValue[i]), 0};
        handleEvent(controller, 0, true);
    }

    // A block that would overrun the private buffers is not rendered, but the notes below still
    // age.
    if (frames > 0 && m_maxBlock > 0 && offset >= 0 && offset + frames <= m_maxBlock) {
        unsigned renderFlags = (flags ? *flags & 0x20u : 0u) | kProcessNoInput | kProcessNoOutput;
        T8MidiPart::process(context, m_buffers, frames, &renderFlags, offset);
        // A target that renders clears the nothing-rendered bit.
        if (renderFlags & (kProcessNoOutput | kSilent)) {
            // Nothing was rendered, so the stage runs on without channels and the caller's buffers
            // and flags stay as they are.
            m_output.process(m_buffers, frames, offset, 0);
        } else {
            const unsigned layout = renderFlags & unsigned(kProcessChannelMask);
            const int channels = processChannelCount(renderFlags);
            if (m_patchOutput && buffers) {
                // The mix adds to what is there. If the caller marked the buffers as holding no
                // output, they must be zeroed first.
                if (flags && (*flags & kProcessNoOutput))
                    for (int c = 0; c < channels; ++c)
                        if (buffers[c])
                            std::fill(buffers[c] + offset, buffers[c] + offset + frames, 0.0f);
                if (flags)
                    *flags = (*flags & ~(unsigned(kProcessChannelMask) | kSilent | kProcessNoOutput)) | layout;
                // "Patch" mixes into the caller's buffers at the stage's
                // level and pan; the stage itself still feeds the sends and
                // moves its ramps on.
                for (int c = 0; c < channels; ++c) {
                    if (!buffers[c])
                        continue;
                    const int g = T8SendAndOutput::gainOfChannel(c);
                    // The same ramp the stage is about to apply. It has to be read before
                    // m_output.process below moves the current gains.
                    const float step = (m_output.target[g] - m_output.current[g]) * m_output.rampStep;
                    mixGainRamp(buffers[c] + offset, m_buffers[c] + offset, frames, m_output.current[g], step);
                }
            }
            m_output.process(m_buffers, frames, offset, channels);
            // Only the part just used is cleared, so that the next block's rendering starts from
            // silence.
            for (int c = 0; c < channels; ++c)
                std::fill(m_buffers[c] + offset, m_buffers[c] + offset + frames, 0.0f);
        }
    }

    // Time moves on after the events, so notes handled in this block's calls are measured from its
    // start. A block of 0 frames adds nothing.
    const double elapsed = double(frames) * m_secondsPerSample;
    for (int i = 0; i < m_memoryCount; ++i)
        m_memory[i].age += elapsed;
    if (m_trackTimes)
        for (double& t : m_noteTimes)
            t = std::min(t + elapsed, kMaxNoteTime);
}

} // namespace Nox::T8
