/*
 * Turns held keys into arpeggios, either one arpeggio over all the keys or one chord arpeggio per
 * key. handleEvent sorts input into noteOn, noteOff and controller, which start, arm or stop the
 * sub-arpeggiators. process cuts each block at the earliest due event, renders up to it and lets
 * that sub-arpeggiator's onDue send its note and schedule the next. They share the part's settings
 * and the m_sounding flags, one per pitch. Parameter changes that need a stop or a recount only
 * set flags, which process acts on at the start of a block.
 */
#include "engine/sequencers/PolyArp.h"

#include "engine/core/ParameterTypes.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace Nox::T8 {

namespace {

// Beats per step, by Rate choice.
constexpr double kRates[] = {1.0, 0.75, 2.0 / 3.0, 0.5, 0.375, 1.0 / 3.0, 0.25, 0.1875, 1.0 / 6.0, 0.125};
// Must stay in the order of the resetType list; the last entry stands for "Never" and is compared
// with the step number like any other count.
constexpr std::int32_t kResetCounts[] = {2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32, 64, 100000};

// Every (A, B) count pair of the accent list, by its choice; the break and
// combine list lacks the "2" entry, so its choice c is pair c + 1.
struct CountPair
{
    std::int32_t a, b;
};
constexpr CountPair kCountPairs[] = {
    {PolyArp::kNever, PolyArp::kNever},
    {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8},
    {3, 4}, {3, 5}, {3, 6}, {3, 7}, {3, 8},
    {4, 5}, {4, 6}, {4, 7}, {4, 8},
    {5, 6}, {5, 7}, {5, 8},
    {6, 7}, {6, 8}, {7, 8},
};
constexpr int kCountPairCount = int(sizeof kCountPairs / sizeof kCountPairs[0]);

CountPair accentPair(int choice)
{
    return kCountPairs[std::clamp(choice, 0, kCountPairCount - 1)];
}

CountPair breakOrCombinePair(int choice)
{
    // Skips the {2, 2} pair: choice 1, shown as "3", reads entry 2, which is {3, 3}, and choice 0
    // stays at the "--" pair.
    return choice <= 0 ? kCountPairs[0] : kCountPairs[std::min(choice + 1, kCountPairCount - 1)];
}

// Semitones above the key of the root and of each added degree (2nd to 7th).
constexpr int kIntervals[1 + PolyArp::kAdds] = {0, 2, 4, 5, 7, 9, 11};

// Key correction by the interval of a note above the key's root.
constexpr int kCorrection[2][12] = {
    {0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},
    {0, 1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},
};

constexpr int kVelocity = 90;
constexpr int kAccentVelocity = 127;
// Below this a count is one left from a "--" setting.
constexpr std::int32_t kLiveCount = 10000;

vxParameterTypeString& rateType()
{
    static vxParameterTypeString type("1/4 note|1/8 dotted|1/4 triplet|1/8 note|1/16 dotted|1/8 triplet|1/16 note|"
                                      "1/32 dotted|1/16 triplet|1/32 note");
    return type;
}

vxParameterTypeString& modeType()
{
    static vxParameterTypeString type("Up|Down|Up/Down|Up Alt|Down Alt|Random");
    return type;
}

vxParameterTypeString& scaleType()
{
    static vxParameterTypeString type("A|Am|A#|A#m|B|Bm|C|Cm|C#|C#m|D|Dm|D#|D#m|E|Em|F|Fm|F#|F#m|G|Gm|G#|G#m");
    return type;
}

vxParameterTypeString& accentType()
{
    static vxParameterTypeString type(
        "--|2|3|4|5|6|7|8|3/4|3/5|3/6|3/7|3/8|4/5|4/6|4/7|4/8|5/6|5/7|5/8|6/7|6/8|7/8");
    return type;
}

vxParameterTypeString& countType()
{
    static vxParameterTypeString type("--|3|4|5|6|7|8|3/4|3/5|3/6|3/7|3/8|4/5|4/6|4/7|4/8|5/6|5/7|5/8|6/7|6/8|7/8");
    return type;
}

vxParameterTypeString& resetType()
{
    static vxParameterTypeString type("2|3|4|5|6|7|8|12|16|24|32|64|Never");
    return type;
}

const vxParameterInfo* parameterTable()
{
    // The row order is a contract: each row's index is its position, and applyParameter turns the
    // runs Add2 to Add7 and AddOctave1 to AddOctave3 into array indices by subtraction.
    vxParameterTypeOnOff* above = &vxTypes::onOffAboveHalf;
    static vxParameterInfo table[PolyArp::kParameterCount] = {
        {0, "Active", 0, 1.0f, "On", &vxTypes::onOff, nullptr, 0, nullptr},
        {1, "Rate", 0, 0.67f, "Rate", &rateType(), nullptr, 0, nullptr},
        {2, "Mode", 0, 0.0f, "Mode", &modeType(), nullptr, 0, nullptr},
        {3, "PolyMode", 0, 1.0f, "Mode", above, nullptr, 0, nullptr},
        {4, "Scale", 0, 0.0f, "Scale", &scaleType(), nullptr, 0, nullptr},
        {5, "Swing", 0, 0.0f, "Swing", &vxTypes::percent, nullptr, 0, nullptr},
        {6, "Gate", 0, 0.5f, "Gate", &vxTypes::percent, nullptr, 0, nullptr},
        {7, "Add2", 0, 0.0f, "Add 2nd", above, nullptr, 0, nullptr},
        {8, "Add3", 0, 1.0f, "Add 3rd", above, nullptr, 0, nullptr},
        {9, "Add4", 0, 0.0f, "Add 4th", above, nullptr, 0, nullptr},
        {10, "Add5", 0, 1.0f, "Add Fifth", above, nullptr, 0, nullptr},
        {11, "Add6", 0, 0.0f, "Add Sixth", above, nullptr, 0, nullptr},
        {12, "Add7", 0, 0.0f, "Add Seventh", above, nullptr, 0, nullptr},
        {13, "AddOctave1", 0, 1.0f, "Add Octave 1", above, nullptr, 0, nullptr},
        {14, "AddOctave2", 0, 0.0f, "Add Octave 2", above, nullptr, 0, nullptr},
        {15, "AddOctave3", 0, 0.0f, "Add Octave 3", above, nullptr, 0, nullptr},
        {16, "AccentEvery", 0, 0.0f, "Accent Every x Steps", &accentType(), nullptr, 0, nullptr},
        {17, "BreakEvery", 0, 0.0f, "Break Every x Steps", &countType(), nullptr, 0, nullptr},
        {18, "CombineEvery", 0, 0.0f, "Combine Every x Steps", &countType(), nullptr, 0, nullptr},
        {19, "ResetEvery", 0, 0.0f, "Reset Every x Steps", &resetType(), nullptr, 0, nullptr},
    };
    return table;
}

// One step of an every-A-then-B count: true when it comes round, and then
// it starts again from B or A in turn.
bool countDown(std::int32_t& counter, std::int32_t& toggle, std::int32_t a, std::int32_t b)
{
    bool expired = false;
    // The counter is tested before it is lowered, so a count of n set at one expiry comes round n
    // steps later. For breaks of 3/4, resetCounters sets counter 2 and toggle 1: steps 0 and 1
    // play, step 2 expires and loads 4, step 6 expires and loads 3, and step 9 is next.
    if (counter == 0) {
        expired = true;
        if (toggle) {
            counter = b;
            toggle = 0;
        } else {
            counter = a;
            toggle = 1;
        }
    }
    --counter;
    return expired;
}

int wrap(int k, int n)
{
    // In C++ the remainder of a negative number is negative or zero, so -1 over 12 would give -1;
    // this gives 11. n must not be 0.
    const int r = k % n;
    return r < 0 ? r + n : r;
}

} // namespace

// ---------------------------------------------------------------------------
// A sub-arpeggiator

void PolyArp::ComplexArp::buildFromRoot(int key)
{
    // Builds the chord of one key, octave by octave, and leaves it armed, not running. With 3rd,
    // 5th and octave 1 added, key 60 in C gives 60, 64, 67, 72, 76, 79; in Cm the 64 is snapped to
    // 63 and the 76 to 75. The scale and the added degrees are read here, so changing them leaves
    // chords already built as they are.
    root = key;
    pedalReleased = 0;
    stopPending = false;
    state = kArmed;
    age = 0.0;
    notes.clear();
    for (int octave = 0; octave <= kOctaves; ++octave) {
        if (octave > 0 && !parent->m_addOctave[octave - 1])
            continue;
        for (int degree = 0; degree <= kAdds; ++degree) {
            if (degree > 0 && !parent->m_add[degree - 1])
                continue;
            notes.addNote(snapToKey(kIntervals[degree] + 12 * octave + key, parent->m_scale));
        }
    }
}

void PolyArp::ComplexArp::takeNotes(const ArpNoteList& keys)
{
    // Replaces the notes while clock, step number and counters run on, so a change of keys does
    // not break the rhythm.
    notes.clear();
    for (int i = 0; i < keys.count; ++i)
        notes.addNote(keys.noteInOrder(i));
    // A note chosen from the keys held before would play a key let go, or
    // miss one pressed with it: the coming note is chosen from these.
    if (running() && phase == kNoteOn) {
        const int index = noteIndex(eventCounter / 2, notes.length);
        nextNote = index >= 0 ? notes.keys[index] : -1;
    }
}

void PolyArp::ComplexArp::resetCounters()
{
    // The three counts begin differently. With 3/4 chosen for each, breaks fall on steps 2, 6, 9,
    // accents on 0, 3, 7, and combined pairs begin on 0, 3, 7. The pair on step 0 comes from
    // presetting combineCountdown here, since its counter first expires on step 3.
    breakCounter = breakA - 1;
    breakToggle = 1;
    accentCounter = accentA < kNever ? 0 : kNever;
    accentToggle = 0;
    combineCounter = combineA;
    combineToggle = 1;
    combineCountdown = combineA < 100 ? 3 : 0;
}

void PolyArp::ComplexArp::start(int newSwingPhase, double offset, float newSwing, float newGate)
{
    gate = newGate;
    swing = newSwing;
    swingPhase = newSwingPhase;
    breakOffset = 0;
    stopPending = false;
    resetRequest = false;
    // selectNext below already counts step 0, so the counters and eventCounter must be set before
    // it runs.
    resetCounters();
    age = 0.0;
    state = kRunning;
    eventCounter = 0;
    selectNext();
    timingRemainder = 0.0;
    // The first note falls at this frame of the current block, and process picks it up in the same
    // loop.
    due = static_cast<std::int32_t>(offset);
}

void PolyArp::ComplexArp::joinGrid(const ComplexArp& other, int key)
{
    *this = other;
    // The copy brings over the other's clock, swing phase and counters. buildFromRoot then gives
    // it a chord of its own but marks it armed, so the copied state has to be put back. A copy
    // taken after the first note-on begins its own notes with the next step.
    const std::int32_t playing = state;
    buildFromRoot(key);
    state = playing;
}

void PolyArp::ComplexArp::reset()
{
    // The note-off has to go out before soundingNote is forgotten, as nothing else would end that
    // note.
    if (soundingNote >= 0) {
        parent->sendNoteOff(soundingNote);
        parent->m_sounding[soundingNote] = 0;
        soundingNote = -1;
    }
    resetRequest = false;
    eventCounter = 0;
    resetCounters();
    breakOffset = 0;
}

int PolyArp::ComplexArp::noteIndex(int step, int count) const
{
    // An emptied list plays nothing rather than dividing by nothing.
    if (count <= 0)
        return -1;
    // Steps lost to breaks are taken off, so the pattern goes on after a break with the note it
    // would have played.
    const int k = step - breakOffset;
    switch (parent->m_mode) {
    case kDown:
        return count - 1 - wrap(k, count);
    case kUpDown: {
        if (count == 1)
            return 0;
        // The turning notes are not repeated: 4 notes have a period of 6 and give 0, 1, 2, 3, 2,
        // 1.
        const int r = wrap(k, std::max(2 * count - 2, 1));
        return r <= count - 1 ? r : 2 * count - 2 - r;
    }
    case kUpAlt:
    case kDownAlt: {
        const int m = 2 * k;
        // Moves in steps of two. An odd count reaches every note by itself: 5 notes give 0, 2, 4,
        // 1, 3. An even count would only meet every other note, so each second pass is shifted by
        // one: 4 notes give 0, 2, 1, 3.
        const int a = count % 2 == 0 ? wrap(m / count, 2) : 0;
        const int index = wrap(m + a, count);
        return parent->m_mode == kUpAlt ? index : count - 1 - index;
    }
    case kRandom:
        return platform::random15() % count;
    default:
        return wrap(k, count);
    }
}

void PolyArp::ComplexArp::selectNext()
{
    // Even event numbers are step starts and odd ones note-offs, so events 6 and 7 both belong to
    // step 3. The counters below move on step starts alone.
    phase = eventCounter % 2;
    int step = eventCounter / 2;
    if (phase != kNoteOn)
        return;
    // reset puts eventCounter back to 0, so step is read again and the loop ends. With a
    // resetEvery of 0 it would match for ever, hence the break.
    while (step == resetEvery || resetRequest) {
        reset();
        step = eventCounter / 2;
        if (resetEvery <= 0)
            break;
    }
    // All three counts move on each step, even a silent one, so they keep their places relative to
    // each other. A break wins over a combine that falls on the same step.
    const bool silent = countDown(breakCounter, breakToggle, breakA, breakB);
    const bool combined = countDown(combineCounter, combineToggle, combineA, combineB);
    const bool accented = countDown(accentCounter, accentToggle, accentA, accentB);
    if (silent)
        phase = kSilent;
    else if (combined)
        combineCountdown = 3;
    const int index = noteIndex(step, notes.length);
    nextNote = index >= 0 ? notes.keys[index] : -1;
    nextVelocity = accented ? kAccentVelocity : kVelocity;
}

void PolyArp::ComplexArp::onDue(int offset)
{
    // A stop put off by noteOff is carried out here, in place of the event that was due.
    if (state == kRunning && stopPending) {
        stop();
        return;
    }
    std::int32_t* sounding = parent->m_sounding;
    switch (phase) {
    case kNoteOn:
        // combineCountdown ties two steps into one note. At 3 the note starts, at 2 its note-off
        // is passed over, at 1 the second note-on is passed over, and at 0 the note-off goes out.
        // Outside a pair it rests at 0 and each step plays.
        if ((combineCountdown == 0 || combineCountdown == 3) && nextNote >= 0) {
            // A note of its own still held would otherwise never end.
            if (soundingNote >= 0 && soundingNote != nextNote && sounding[soundingNote]) {
                parent->sendNoteOff(soundingNote);
                sounding[soundingNote] = 0;
            }
            soundingNote = nextNote;
            parent->m_noteSent.store(true, std::memory_order_relaxed);
            // The flags are shared by pitch, so another sub-arpeggiator may be holding this note;
            // it is ended first so that it is struck anew.
            if (sounding[soundingNote])
                parent->sendNoteOff(soundingNote);
            parent->sendNote(soundingNote, nextVelocity);
            sounding[soundingNote] = 1;
        }
        break;
    case kNoteOff:
        if (soundingNote >= 0 && combineCountdown == 0) {
            parent->sendNoteOff(soundingNote);
            sounding[soundingNote] = 0;
            soundingNote = -1;
        }
        break;
    default:
        // A silent step does not use up a note.
        ++breakOffset;
        break;
    }
    if (combineCountdown > 0)
        --combineCountdown;

    // The next event is chosen right after this one, so from here on phase tells what comes next,
    // and the wait below is the time until then.
    ++eventCounter;
    selectNext();

    double length;
    if (phase == kNoteOff) {
        // Two steps always swing as a pair: at rate 0.25 and full swing they last about 0.292 and
        // 0.208 beats, together still 0.5. The gate splits each step into the time up to the
        // note-off and the rest.
        stepLength = parent->m_rate * (swingPhase == 0 ? 1.0 + swing : 1.0 - swing);
        length = gate * stepLength;
    } else {
        length = stepLength - gate * stepLength;
    }
    // Rounded to the sample with the remainder carried: no drift.
    // A tempo near zero must not overflow the due time.
    const double x = std::min(length * samplesPerBeat + offset + timingRemainder, double(kIdleDue));
    // due counts frames from the start of the block. With 2756.25 samples between events, starting
    // at 0, the dues are 2756, 5513, 8269 and 11025, the last exactly four lengths on.
    due = static_cast<std::int32_t>(x + 0.5);
    timingRemainder = x - due;

    if (phase != kNoteOff) {
        // Flips once per step, after its note-off. Gate and swing are renewed only before a long
        // step, because a new swing halfway would leave the two steps not adding up to twice the
        // rate.
        swingPhase ^= 1;
        // Every second step takes the part's gate and swing.
        if (swingPhase == 0) {
            gate = parent->m_gate;
            swing = parent->m_swing;
        }
    }
}

void PolyArp::ComplexArp::stop()
{
    notes.clear();
    // Leaves it free for pickArp; unlike reset, which only restarts the pattern, this also ends
    // the run and drops the notes.
    state = kIdle;
    pedalReleased = 0;
    stopPending = false;
    if (soundingNote >= 0) {
        parent->sendNoteOff(soundingNote);
        parent->m_sounding[soundingNote] = 0;
        soundingNote = -1;
    }
}

// ---------------------------------------------------------------------------
// The part

PolyArp::PolyArp(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8MidiPart(parent, streamInfo)
{
    m_noteEvent.bytes[0] = kEventStep;
    m_noteEvent.writeFloat(12, 1.0f);
    // The sub-arpeggiators and the parameter table must exist before applyParameter runs, directly
    // or through prepare, since it writes counts into each of them and looks up types in the
    // table.
    for (auto& arp : m_arps) {
        arp = std::make_unique<ComplexArp>();
        arp->parent = this;
    }
    setParameterTable(parameterTable(), kParameterCount, kParameterCount);
    if (streamInfo)
        prepare(streamInfo);
    else
        for (int i = 0; i < kParameterCount; ++i)
            applyParameter(i, getParameter(i));
}

PolyArp::~PolyArp() = default;

int PolyArp::snapToKey(int note, int scale)
{
    // Scale choices come in major and minor pairs going up from A: choice 6, "C", gives (3 + 9) %
    // 12 = 0, and choice 7 is its minor.
    const int root = (scale / 2 + 9) % 12;
    const int minor = scale % 2 != 0 ? 1 : 0;
    const int interval = (wrap(note, 12) - root + 12) % 12;
    const int snapped = note + kCorrection[minor][interval];
    // Notes past either end become 1 or 126, so the result can always index m_sounding: key 127
    // with three octaves added reaches far beyond 127.
    if (snapped < 0)
        return 1;
    if (snapped > 127)
        return 126;
    return snapped;
}

bool PolyArp::prepare(vxStreamInfo* streamInfo)
{
    vxDSP::prepare(streamInfo);
    m_tempo.takeRateAndBar(streamInfo);
    m_tempo.takeTempo(streamInfo, 1.0);
    for (auto& arp : m_arps) {
        // Made idle without stop, so no note-offs are sent from here.
        arp->state = ComplexArp::kIdle;
        arp->due = kIdleDue;
        arp->soundingNote = -1;
        arp->notes.clear();
        arp->beatsPerSample = m_tempo.beatsPerSample;
        arp->samplesPerBeat = m_tempo.samplesPerBeat;
    }
    // Nothing sounds after a prepare: no note-off is owed.
    std::fill(std::begin(m_sounding), std::end(m_sounding), 0);
    for (int i = 0; i < kParameterCount; ++i)
        applyParameter(i, getParameter(i));
    m_keys.clear();
    publishSounding();
    return true;
}

void PolyArp::transportChanged(int, float)
{
    // Only the conversion factors change; an event already scheduled keeps its due time, and the
    // new tempo counts from the one after it.
    m_tempo.takeTempo(getStreamInfo(), 1.0);
    for (auto& arp : m_arps) {
        arp->beatsPerSample = m_tempo.beatsPerSample;
        arp->samplesPerBeat = m_tempo.samplesPerBeat;
    }
}

void PolyArp::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, getParameterInfo(index));
    vxDSP::setParameter(index, value);
    applyParameter(index, value);
}

void PolyArp::applyParameter(int index, float value)
{
    const vxParameterInfo* info = getParameterInfo(index);
    const int choice = info && info->type ? info->type->toIndex(value) : 0;
    switch (index) {
    case kActive:
        // Compared first because prepare applies all parameters again; without the test each
        // prepare would ask for a reset.
        if ((choice != 0) != m_active) {
            m_active = choice != 0;
            m_resetNeeded = true;
        }
        break;
    case kRate:
        m_rate = kRates[std::clamp(choice, 0, int(std::size(kRates)) - 1)];
        break;
    case kMode:
        m_mode = std::clamp(choice, 0, int(kRandom));
        break;
    case kPolyMode:
        if ((choice != 0) != m_polyMode) {
            m_polyMode = choice != 0;
            m_resetNeeded = true;
        }
        break;
    case kScale:
        m_scale = std::clamp(choice, 0, 23);
        break;
    case kSwing:
        // At most one sixth of a step, which makes the long and short steps stand as 7 to 5.
        m_swing = value * 0.16666667f;
        break;
    case kGate:
        // Runs from 0.05 to 0.99, so the note-off falls after its note-on and before the next
        // step; the default of 0.5 gives 0.52.
        m_gate = value * 0.94f + 0.05f;
        break;
    case kAccentEvery: {
        const CountPair pair = accentPair(choice);
        for (auto& arp : m_arps) {
            arp->accentA = pair.a;
            arp->accentB = pair.b;
        }
        // Running counters are not touched here; process decides which of them to reload.
        m_countersChanged = true;
        break;
    }
    case kBreakEvery:
    case kCombineEvery: {
        const CountPair pair = breakOrCombinePair(choice);
        for (auto& arp : m_arps) {
            if (index == kBreakEvery) {
                arp->breakA = pair.a;
                arp->breakB = pair.b;
            } else {
                arp->combineA = pair.a;
                arp->combineB = pair.b;
            }
        }
        m_countersChanged = true;
        break;
    }
    case kResetEvery: {
        const std::int32_t count = kResetCounts[std::clamp(choice, 0, int(std::size(kResetCounts)) - 1)];
        if (count != m_resetEvery) {
            m_resetEvery = count;
            for (auto& arp : m_arps)
                arp->resetEvery = count;
            m_resetEveryChanged = true;
        }
        break;
    }
    default:
        if (index >= kAdd2 && index < kAdd2 + kAdds)
            m_add[index - kAdd2] = choice != 0;
        else if (index >= kAddOctave1 && index < kAddOctave1 + kOctaves)
            m_addOctave[index - kAddOctave1] = choice != 0;
        break;
    }
}

// ---------------------------------------------------------------------------
// Sending

void PolyArp::sendNote(int note, int velocity)
{
    m_noteEvent.bytes[1] = static_cast<std::uint8_t>(note);
    m_noteEvent.bytes[2] = static_cast<std::uint8_t>(velocity);
    // Calls the base class by name, going round this class's own handleEvent, so a generated note
    // does not come back as a pressed key.
    T8MidiPart::handleEvent(m_noteEvent.bytes, 0, true);
}

void PolyArp::sendNoteOff(int note)
{
    m_noteOffEvent[1] = static_cast<unsigned char>(note);
    T8MidiPart::handleEvent(m_noteOffEvent, 0, true);
}

void PolyArp::forward(const unsigned char* event)
{
    T8MidiPart::handleEvent(event, 0, true);
}

// ---------------------------------------------------------------------------
// MIDI input

bool PolyArp::handleEvent(const unsigned char* event, int bus, bool live)
{
    if (!event)
        return false;
    const unsigned char status = event[0];
    if (status >= 0x80 && status < 0xF0) {
        const int type = status & 0xF0;
        // Channel notes are rewritten as step events, so noteOn sees one layout for every source.
        // A note-on of velocity 0 fails this test and is handled as a note-off below.
        if (type == 0x90 && event[2] > 0) {
            PartEvent note{};
            note.bytes[0] = kEventStep;
            note.bytes[1] = event[1] & 0x7F;
            note.bytes[2] = event[2] & 0x7F;
            note.writeFloat(12, 1.0f);
            noteOn(note.bytes);
            return true;
        }
        if (type == 0x80 || type == 0x90) {
            noteOff(event[1] & 0x7F, event);
            return true;
        }
        if (type == 0xB0) {
            controller(event);
            return true;
        }
    } else if ((status >> 4) == 1 || (status >> 4) == 6) {
        noteOn(event);
        return true;
    }
    return T8MidiPart::handleEvent(event, bus, live);
}

void PolyArp::noteOn(const unsigned char* event)
{
    // Keys outside 0..127 would index past the sounding flags.
    std::uint8_t pressed[ArpNoteList::kEventSize];
    // Reads kEventSize bytes, so an event passed on as it came must be at least that long. Masking
    // the copy leaves the caller's event unchanged.
    std::memcpy(pressed, event, sizeof pressed);
    pressed[1] &= 0x7F;
    pressed[2] &= 0x7F;
    const int key = pressed[1];
    if (!m_active) {
        // Keys are recorded even while the arpeggiator is off, and the event goes on as it came.
        m_keys.addNote(pressed, false);
        forward(event);
        return;
    }
    if (!m_polyMode) {
        m_keys.addNote(pressed, true);
        ComplexArp& mono = *m_arps[0];
        // A running arpeggio only takes the new notes and keeps its beat; the first key starts it
        // at once, at the start of the next block.
        if (mono.running()) {
            mono.takeNotes(m_keys);
        } else if (m_keys.count > 0) {
            mono.root = m_keys.noteInOrder(0);
            mono.pedalReleased = 0;
            mono.takeNotes(m_keys);
            mono.start(0, 0.0, m_swing, m_gate);
        }
        return;
    }
    ComplexArp& chosen = *m_arps[pickArp()];
    if (chosen.running())
        chosen.stop();
    // One that has just sounded its first note takes the new chord along.
    const ComplexArp* leader = nullptr;
    for (const auto& arp : m_arps) {
        // An event count of 1 means that the first note-on has gone out but not its note-off, so
        // keys of one chord that arrive slightly late still run together.
        if (arp.get() != &chosen && arp->running() && arp->eventCounter == 1) {
            leader = arp.get();
            break;
        }
    }
    if (leader) {
        chosen.joinGrid(*leader, key);
        return;
    }
    // With another one running, the chord stays armed until process reaches that one's next step
    // start, which puts it on the same grid.
    chosen.buildFromRoot(key);
    if (!anyRunning(&chosen))
        chosen.start(0, 0.0, m_swing, m_gate);
}

void PolyArp::noteOff(int note, const unsigned char* event)
{
    if (!m_active) {
        m_keys.releaseNote(note, m_sustain);
        forward(event);
        return;
    }
    if (!m_polyMode) {
        const bool empty = m_keys.releaseNote(note, m_sustain);
        ComplexArp& mono = *m_arps[0];
        if (empty) {
            if (mono.running())
                mono.stop();
        } else {
            mono.takeNotes(m_keys);
        }
        return;
    }
    for (auto& owned : m_arps) {
        ComplexArp& arp = *owned;
        // An armed one goes too: left armed it would start later with its key up.
        if (arp.idle() || arp.root != note)
            continue;
        // With the pedal down it is only marked, and stopPedalReleased ends it later. Otherwise it
        // stops now, unless it is the last one running and another is armed: then it keeps the
        // beat until its next event, so that the armed chord starts in time.
        if (m_sustain)
            arp.pedalReleased = 1;
        else if (!arp.running() || anyRunning(&arp))
            arp.stop();
        else if (anyArmed(&arp))
            arp.stopPending = true;
        else
            arp.stop();
    }
}

void PolyArp::controller(const unsigned char* event)
{
    const int number = event[1] & 0x7F;
    if (number == 64) {
        // Values from 64 up mean down. While active the pedal is not passed on, since it holds
        // arpeggios here and not single notes.
        m_sustain = (event[2] & 0x7F) > 63;
        if (!m_sustain)
            stopPedalReleased();
        if (!m_active)
            forward(event);
        return;
    }
    if (number == 120 || number == 123) {
        // Only the bookkeeping is cleared now; process stops the sub-arpeggiators at the start of
        // its next block.
        m_resetNeeded = true;
        std::fill(std::begin(m_sounding), std::end(m_sounding), 0);
        m_keys.clear();
    }
    forward(event);
}

void PolyArp::stopPedalReleased()
{
    for (auto& arp : m_arps)
        if (!arp->idle() && arp->pedalReleased)
            arp->stop();
}

int PolyArp::pickArp() const
{
    int best = 0;
    double bestScore = 1000.0;
    for (int i = 0; i < kArps; ++i) {
        const ComplexArp& arp = *m_arps[i];
        // Lowest score wins: an idle one scores 0, and otherwise the oldest has the smallest
        // value, so ages of 4 and 2 beats score 0.25 and 0.5 and the first is taken over. The
        // floor on the age avoids dividing by zero; if all have only just begun, the first is
        // used.
        const double score = arp.idle() ? 0.0 : 1.0 / (arp.age <= 0.0 ? 0.00001 : arp.age);
        if (score < bestScore) {
            bestScore = score;
            best = i;
        }
    }
    return best;
}

bool PolyArp::anyRunning(const ComplexArp* except) const
{
    // Without an argument except is null, matches none of them, and all are looked at.
    for (const auto& arp : m_arps)
        if (arp.get() != except && arp->running())
            return true;
    return false;
}

bool PolyArp::anyArmed(const ComplexArp* except) const
{
    for (const auto& arp : m_arps)
        if (arp.get() != except && arp->state == ComplexArp::kArmed)
            return true;
    return false;
}

void PolyArp::startArmed(int swingPhase, double offset, float swing, float gate)
{
    for (auto& arp : m_arps)
        if (arp->state == ComplexArp::kArmed)
            arp->start(swingPhase, offset, swing, gate);
}

// ---------------------------------------------------------------------------
// The block

void PolyArp::renderStretch(float** buffers, int from, int until, unsigned* flags, int offset, double blockPosition)
{
    if (until <= from)
        return;
    // The position is moved to the start of the stretch, so that the base class renders each piece
    // at its own time in beats; process puts it back at the end.
    if (m_streamInfo)
        m_streamInfo->position = blockPosition + from * m_tempo.beatsPerSample;
    T8MidiPart::process(nullptr, buffers, until - from, flags, offset + from);
    ++m_stretches;
}

void PolyArp::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    frames = std::max(frames, 0);
    // Comes before the other flags, so that a reset leaves nothing running for them to act on.
    if (m_resetNeeded) {
        for (auto& arp : m_arps)
            arp->stop();
        forward(m_allNotesOff);
        m_resetNeeded = false;
    }
    if (m_countersChanged) {
        for (auto& owned : m_arps) {
            ComplexArp& arp = *owned;
            if (!arp.running())
                continue;
            // Only counters left high by "--" are reloaded. One in the middle of a real count runs
            // out first and then takes the new pair, so changing from 3 to 4 does not disturb the
            // current round.
            if (arp.breakCounter > kLiveCount)
                arp.breakCounter = arp.breakA - 1;
            if (arp.accentCounter > kLiveCount)
                arp.accentCounter = arp.accentA < kNever ? 0 : kNever;
            if (arp.combineCounter > kLiveCount)
                arp.combineCounter = arp.combineA;
        }
        m_countersChanged = false;
    }
    if (m_resetEveryChanged) {
        for (auto& arp : m_arps)
            if (arp->running())
                arp->resetRequest = true;
        m_resetEveryChanged = false;
    }
    // With nothing running to lock to, an armed chord does not wait.
    if (!anyRunning() && anyArmed())
        startArmed(0, 0.0, m_swing, m_gate);

    const double blockPosition = m_streamInfo ? m_streamInfo->position : 0.0;
    // Without a tempo nothing moves on; a handler that keeps making events
    // due at once cannot hold the block either.
    const bool timed = m_tempo.samplesPerBeat > 0.0;
    // Bounds the loop: a block of 64 frames handles at most 1088 events, and the rest of it is
    // then rendered in one piece.
    const int maxEvents = 64 + 16 * frames;
    int done = 0;
    for (int handled = 0;; ++handled) {
        ComplexArp* dueArp = nullptr;
        std::int32_t due = kNoDue;
        for (auto& arp : m_arps) {
            // The strict comparison gives equal due times to the lower index first.
            if (arp->running() && arp->due < due) {
                due = arp->due;
                dueArp = arp.get();
            }
        }
        if (!timed || handled >= maxEvents)
            due = kNoDue;
        // A due time left over from an earlier block can lie before done; the maximum plays it now
        // instead of going back over rendered frames.
        const int until = due < frames ? std::max<int>(due, done) : frames;
        renderStretch(buffers, done, until, flags, offset, blockPosition);
        done = until;
        if (due >= frames)
            break;
        if (m_streamInfo)
            m_streamInfo->position = blockPosition + done * m_tempo.beatsPerSample;
        // Armed chords join at a step start, with the same swing phase. This must come before
        // onDue, which moves the phase on and may stop the very one whose beat they take.
        if (dueArp->phase != ComplexArp::kNoteOff)
            startArmed(dueArp->swingPhase, done, dueArp->swing, dueArp->gate);
        dueArp->onDue(done);
        // onDue may have stopped the last one running, which would leave armed chords with no beat
        // to wait for.
        if (!anyRunning() && anyArmed())
            startArmed(0, done, m_swing, m_gate);
    }
    const double beats = frames * m_tempo.beatsPerSample;
    for (auto& arp : m_arps) {
        if (arp->idle())
            continue;
        arp->age += beats;
        // Due times are carried into the next block: 100 in a block of 64 becomes 36. Those at 0
        // or below are overdue already and are not lowered further.
        if (arp->due > 0)
            arp->due -= frames;
    }
    if (m_streamInfo)
        m_streamInfo->position = blockPosition;
    publishSounding();
}

void PolyArp::publishSounding()
{
    bool sounding = false;
    for (const auto& arp : m_arps)
        sounding = sounding || arp->soundingNote >= 0;
    m_anySounding.store(sounding, std::memory_order_relaxed);
}

const void* PolyArp::getData(int id, int* length)
{
    if (id != kDataLight) {
        if (length)
            *length = 0;
        return nullptr;
    }
    // Reading clears the flag, so a note that began and ended between two calls still lights up
    // once. After that the light fades with each call: 1.0, 0.7, 0.4, 0.1, 0.
    const bool sent = m_noteSent.exchange(false, std::memory_order_relaxed);
    if (sent || m_anySounding.load(std::memory_order_relaxed))
        m_light = 1.0f;
    else
        m_light = std::max(m_light - 0.3f, 0.0f);
    if (length)
        *length = int(sizeof m_light);
    // Points at the member itself, so the value changes with the next call.
    return &m_light;
}

} // namespace Nox::T8
