/*
 * Adds four harmony voices to a singer, each following a scale degree, a chromatic interval, a
 * fixed note, a chord tone or a chord root. setParameter turns normalised values into lane notes,
 * delays, gains and glide targets, while handleEvent gathers held notes into a chord. process
 * pushes the mono input into rings the voices share, then delays, pans, equalises and mixes their
 * output with the lead. intervalFor and targetNote derive the pitch a voice should sound from the
 * one detected. prepare has to come before process, as it allocates the delay lines and gives the
 * voices their ring pointers.
 */
#include "engine/instruments/VocalHarmonizer.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "engine/fx-time/TimeFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

vxParameterTypeString rangeChoices("Very Low|Low|Mid|High|Very High");
// Entry 0 is A, so keys, the split and chord roots count classes from A. intervalFor matches this
// by putting the reference pitch on semitone 60, a multiple of 12.
vxParameterTypeString keyChoices("A|A#|B|C|C#|D|D#|E|F|F#|G|G#");
vxParameterTypeString scaleChoices(
    "Major|Minor|Harm Min|Melo Min|Dorian|Phrygian|Lydian|Mixo|Locrian|Chromatic|Penta|Maj Triad|Min Triad|Root");
vxParameterTypePercent percentType;
vxParameterTypeExp smoothType("%.0f", "ms", 5.0f, 200.0f);
vxParameterTypeFloat referenceType("%.1f", "Hz", 420.0f, 460.0f);
vxParameterTypeOnOff switchType("%d", nullptr, true);
vxParameterTypedB levelType("%+.1f", "dB", -100.0f, 0.0f);
vxParameterTypeString modeChoices("Scale|Chroma|Fixed|Triad|Root|Root+Scale");
vxParameterTypeString scaleNotes("Oct+|7th+|6th+|5th+|4th+|3rd+|2nd+|Unison|7th-|6th-|5th-|4th-|3rd-|2nd-|Oct-");
vxParameterTypeString chromaNotes("+24|+23|+22|+21|+20|+19|+18|+17|+16|+15|+14|+13|+12|+11|+10|+9|+8|+7|+6|+5|+4|+3|+2|+1|0|-1|-2|-3|-4|-5|-6|-7|-8|-9|-10|-11|-12|-13|-14|-15|-16|-17|-18|-19|-20|-21|-22|-23|-24");
vxParameterTypeString fixedNotes("G#6|G6|F#6|F6|E6|D#6|D6|C#6|C6|B5|A#5|A5|G#5|G5|F#5|F5|E5|D#5|D5|C#5|C5|B4|A#4|A4|G#4|G4|F#4|F4|E4|D#4|D4|C#4|C4|B3|A#3|A3|G#3|G3|F#3|F3|E3|D#3|D3|C#3|C3|B2|A#2|A2|G#2|G2|F#2|F2|E2|D#2|D2|C#2|C2|B1|A#1|A1|G#1|G1");
vxParameterTypeString triadNotes("Highest|Higher|High|Unison|Low|Lower|Lowest");
vxParameterTypeString rootNotes("+24|+23|+22|+21|+20|+19|+18|+17|+16|+15|+14|+13|+12|+11|+10|+9|+8|+7|+6|+5|+4|+3|+2|+1|0|-1|-2|-3|-4|-5|-6|-7-|-8|-9|-10|-11|-12|-13|-14|-15|-16|-17|-18|-19|-20|-21|-22|-23|-24");
vxParameterTypePan panType;
vxParameterTypeFloat formantType("%.1f", nullptr, -7.0f, 7.0f);
vxParameterTypeSquared delayType("%.1f", "ms", 0.0f, 1000.0f);
vxParameterTypeString syncChoices(
    "0|1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|5/8|3/4|7/8|4/4");
vxParameterTypeFloat eqGainType("%.1f", "dB", -12.0f, 12.0f);
vxParameterTypeFloat eqHighType("%.0f", "Hz", 1000.0f, 20000.0f);
vxParameterTypeFloat eqMidType("%.0f", "Hz", 200.0f, 4000.0f);
vxParameterTypeFloat eqLowType("%.0f", "Hz", 20.0f, 800.0f);

// Lengths in quarter-note beats, in the order of syncChoices; applyDelay uses the choice as an
// index here, so both lists have to change together. Dotted entries are 1.5 times the plain one
// and triplets two thirds: 1/8 is 0.5, 1/8D is 0.75 and 1/8T is 1/3.
constexpr float kSyncBeats[] = {0.0f,         0.0625f, 1.0f / 12.0f, 0.09375f, 0.125f,       1.0f / 6.0f, 0.1875f,
                                0.25f,        1.0f / 3.0f, 0.375f,   0.5f,     2.0f / 3.0f, 0.75f,       1.0f,
                                4.0f / 3.0f, 1.5f,    2.0f,         2.5f,     3.0f,         3.5f,        4.0f};
constexpr int kSyncCount = int(sizeof(kSyncBeats) / sizeof(kSyncBeats[0]));
// Semitones for the entries of scaleNotes, in the same order. Where a degree has two sizes the
// smaller is stored, and intervalFor adds 1 when that lands outside the scale: "3rd+" is 3 and
// becomes 4. Entries below "Unison" are the same degrees an octave down, so "5th-" is 7 - 12 = -5.
constexpr int kScaleIntervals[] = {12, 10, 8, 7, 5, 3, 1, 0, -2, -4, -5, -7, -9, -11, -12};
constexpr float kHumanizeSeconds[VocalHarmonizer::kVoices] = {2.0f, 3.0f, 4.0f, 1.5f};
// Two to the power 1/12; raising it to a number of semitones gives the frequency ratio.
constexpr float kSemitoneRatio = 1.0594631f;
constexpr float kHistorySeconds = 0.4f;
constexpr float kTapCrossfadePerSecond = 50.0f; // 20 ms
// The longest voiced period in longest lags: four full-rate samples a lag,
// a semitone longer.
constexpr float kLowestPeriodInLags = 4.0f * kSemitoneRatio;
constexpr std::int32_t kStepped = vxParameterInfo::kStepped;

// The scale table's entry for a class above the key: non-zero means the
// class is outside the scale.
bool outsideScale(int scale, int key, int semitones)
{
    // The remainder keeps the sign of its operand in C++, so notes below the key need the
    // correction that follows. With key 3, semitone 58 gives class 7, while semitone 1 gives -2
    // and then 10.
    int c = (semitones - key) % 12;
    if (c < 0)
        c += 12;
    return kScaleOffsets[std::clamp(scale, 0, kScaleCount - 1)][c] != 0;
}

int nearestSemitone(float c)
{
    const float whole = std::floor(c);
    return int(whole) + (c - whole > 0.5f ? 1 : 0);
}

} // namespace

// setParameter looks a row up by parameter number, so the rows have to stay in the order of the
// parameter enum. The Note and Delay rows name only the types that fit the default mode and sync
// setting; getParameterInfo swaps them when those settings differ.
const vxParameterInfo VocalHarmonizer::kTable[kParameterCount] = {
    {kRange, "Range", 0, 0.5f, "Voice Range", &rangeChoices, "", kStepped, nullptr},
    {kKey, "Key", 0, 0.64f, "Key", &keyChoices, "", kStepped, nullptr},
    {kScale, "Scale", 0, 0.08f, "Scale", &scaleChoices, "", kStepped, nullptr},
    {kTimeHumanize, "TimeHumanize", 0, 0.4f, "Timing Humanize", &percentType, "", 0, nullptr},
    {kTuneHumanize, "TuneHumanize", 0, 0.2f, "Tuning Humanize", &percentType, "", 0, nullptr},
    {kSmooth, "Smooth", 0, 0.5f, "Smooth", &smoothType, "", 0, nullptr},
    {kReference, "Reference", 0, 0.5f, "Reference", &referenceType, "", 0, nullptr},
    {kSync, "Sync", 0, 1.0f, "Delay Sync", &switchType, "", kStepped, nullptr},
    {kRootOctSplit, "RootOctSplit", 0, 0.64f, "Root Mode Split", &keyChoices, "", kStepped, nullptr},
    {kLeadVol, "LeadVol", 0, 1.0f, "LeadVol", &levelType, "", 0, nullptr},
    {kHarmVol, "HarmVol", 0, 0.7f, "HarmVol", &levelType, "", 0, nullptr},
    {kOn1, "On1", 0, 1.0f, "On 1", &switchType, "", kStepped, nullptr},
    {kOn1 + 1, "On2", 0, 1.0f, "On 2", &switchType, "", kStepped, nullptr},
    {kOn1 + 2, "On3", 0, 1.0f, "On 3", &switchType, "", kStepped, nullptr},
    {kOn1 + 3, "On4", 0, 1.0f, "On 4", &switchType, "", kStepped, nullptr},
    {kMode1, "Mode1", 0, 0.0f, "Mode 1", &modeChoices, "", kStepped, nullptr},
    {kMode1 + 1, "Mode2", 0, 0.0f, "Mode 2", &modeChoices, "", kStepped, nullptr},
    {kMode1 + 2, "Mode3", 0, 0.0f, "Mode 3", &modeChoices, "", kStepped, nullptr},
    {kMode1 + 3, "Mode4", 0, 0.0f, "Mode 4", &modeChoices, "", kStepped, nullptr},
    {kNote1, "Note1", 0, 0.36f, "Note 1", &scaleNotes, "", kStepped, nullptr},
    {kNote1 + 1, "Note2", 0, 0.36f, "Note 2", &scaleNotes, "", kStepped, nullptr},
    {kNote1 + 2, "Note3", 0, 0.72f, "Note 3", &scaleNotes, "", kStepped, nullptr},
    {kNote1 + 3, "Note4", 0, 0.72f, "Note 4", &scaleNotes, "", kStepped, nullptr},
    {kVol1, "Vol1", 0, 1.0f, "Vol 1", &levelType, "", 0, nullptr},
    {kVol1 + 1, "Vol2", 0, 1.0f, "Vol 2", &levelType, "", 0, nullptr},
    {kVol1 + 2, "Vol3", 0, 1.0f, "Vol 3", &levelType, "", 0, nullptr},
    {kVol1 + 3, "Vol4", 0, 1.0f, "Vol 4", &levelType, "", 0, nullptr},
    {kPan1, "Pan1", 0, 0.0f, "Pan 1", &panType, "", 0, nullptr},
    {kPan1 + 1, "Pan2", 0, 1.0f, "Pan 2", &panType, "", 0, nullptr},
    {kPan1 + 2, "Pan3", 0, 0.0f, "Pan 3", &panType, "", 0, nullptr},
    {kPan1 + 3, "Pan4", 0, 1.0f, "Pan 4", &panType, "", 0, nullptr},
    {kFormant1, "Formant1", 0, 0.5f, "Formant 1", &formantType, "", 0, nullptr},
    {kFormant1 + 1, "Formant2", 0, 0.5f, "Formant 2", &formantType, "", 0, nullptr},
    {kFormant1 + 2, "Formant3", 0, 0.5f, "Formant 3", &formantType, "", 0, nullptr},
    {kFormant1 + 3, "Formant4", 0, 0.5f, "Formant 4", &formantType, "", 0, nullptr},
    {kDelay1, "Delay1", 0, 0.0f, "Delay 1", &syncChoices, "", 0, nullptr},
    {kDelay1 + 1, "Delay2", 0, 0.0f, "Delay 2", &syncChoices, "", 0, nullptr},
    {kDelay1 + 2, "Delay3", 0, 0.0f, "Delay 3", &syncChoices, "", 0, nullptr},
    {kDelay1 + 3, "Delay4", 0, 0.0f, "Delay 4", &syncChoices, "", 0, nullptr},
    {kEQOn, "EQOn", 0, 0.0f, "EQ On", &switchType, "", kStepped, nullptr},
    {kEQHigh, "EQHigh", 0, 0.5f, "EQ High", &eqGainType, "", 0, nullptr},
    {kEQHighF, "EQHighF", 0, 0.5f, "EQ High F", &eqHighType, "", 0, nullptr},
    {kEQMid, "EQMid", 0, 0.5f, "EQ Mid", &eqGainType, "", 0, nullptr},
    {kEQMidF, "EQMidF", 0, 0.5f, "EQ Mid Freq", &eqMidType, "", 0, nullptr},
    {kEQLow, "EQLow", 0, 0.5f, "EQ Low", &eqGainType, "", 0, nullptr},
    {kEQLowF, "EQLowF", 0, 0.5f, "EQ Low Freq", &eqLowType, "", 0, nullptr},
};

VocalHarmonizer::VocalHarmonizer(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8Effect(parent, streamInfo), m_records(kTable, kParameterCount)
{
    // The table is registered before prepare runs, because prepare reads back every parameter
    // through loadValue.
    setParameterTable(m_records.table(), kParameterCount, kParameterCount);
    VocalHarmonizer::prepare(streamInfo);
}

// setParameter and getParameterInfo both ask here, so the label shown for a note and the value
// decoded from it come from the same list. The two root modes share one list, and an unexpected
// mode falls back to scale degrees.
vxParameterType* VocalHarmonizer::noteType(int mode) const
{
    switch (mode) {
    case kChromaMode: return &chromaNotes;
    case kFixedMode: return &fixedNotes;
    case kTriadMode: return &triadNotes;
    case kRootMode:
    case kRootScaleMode: return &rootNotes;
    default: return &scaleNotes;
    }
}

// The type of a Note row depends on that voice's mode, and the type of a Delay row on the sync
// switch. Both are looked up from the stored values at each call, and the type is changed through
// m_records because kTable is shared and constant.
const vxParameterInfo* VocalHarmonizer::getParameterInfo(int index)
{
    if (index >= kNote1 && index < kNote1 + kVoices) {
        const int mode = modeChoices.toIndex(loadValue(kMode1 + index - kNote1));
        return m_records.withType(index, noteType(mode));
    }
    if (index >= kDelay1 && index < kDelay1 + kVoices) {
        const bool sync = switchType.isOn(loadValue(kSync));
        return m_records.withType(index, sync ? static_cast<vxParameterType*>(&syncChoices) : &delayType);
    }
    return T8Effect::getParameterInfo(index);
}

bool VocalHarmonizer::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    // Memory is taken when stream information is passed or when nothing has been allocated yet,
    // which a zero m_tail shows. A later call with null keeps the buffers and only clears them.
    const bool allocate = info || m_tail == 0;
    if (allocate) {
        for (int i = 0; i < kVoices; ++i) {
            m_voices[i].prepare(rate, true, kHumanizeSeconds[i]);
            Lane& lane = m_lanes[i];
            // Three seconds plus one sample: a read can go back at most lineLength - 1 samples, so
            // the extra one makes the full three seconds that syncedDelay permits reachable.
            lane.lineLength = int(3.0f * rate) + 1;
            lane.line = std::make_unique<float[]>(size_t(lane.lineLength));
        }
        m_input.allocate(rate, int(kHistorySeconds * rate));
        m_tail = int(kHistorySeconds * rate);
    } else {
        for (int i = 0; i < kVoices; ++i)
            m_voices[i].prepare(rate, false, kHumanizeSeconds[i]);
        m_input.clear();
    }
    for (Lane& lane : m_lanes) {
        std::fill(lane.line.get(), lane.line.get() + lane.lineLength, 0.0f);
        lane.write = 0;
        lane.crossfade = 0.0f;
    }
    // Has to be known before the parameters are applied, since applyDelay converts beats to
    // samples with it. The line lengths set above are needed for the same reason, as applyDelay
    // clamps to them.
    m_samplesPerBeat = samplesPerBeatOf(m_streamInfo, rate);
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, loadValue(i));
    // Runs after the parameters have been applied, because it copies the lane notes and delays
    // they produced. The ring pointers are also taken again here, after m_input.allocate may have
    // replaced the storage.
    for (int i = 0; i < kVoices; ++i) {
        AutoTuneVoice& v = m_voices[i];
        v.formantMode = true;
        // Whole decimated lags would miss a period by up to two samples,
        // and the fixed and chord-root notes are reckoned from the period.
        v.refine = true;
        v.lowThreshold = 0.4f;
        v.highThreshold = 0.6f;
        v.voicedMaximum = AutoTuneVoice::kVoicedMaximum;
        // A harmony follows the singer to the bottom of the voice range, and
        // a semitone below it for a note sung flat.
        v.voicedPeriodLimit = kLowestPeriodInLags;
        v.voiceIndex = i;
        v.user = this;
        v.fullRing = m_input.fullRing().data.get();
        v.fullSize = m_input.fullRing().length;
        v.decimatedRing = m_input.decimatedRing().data.get();
        v.decimatedSize = m_input.decimatedRing().length;
        Lane& lane = m_lanes[i];
        // The interval starts at the chosen note and the two taps start at the chosen delay, so a
        // fresh start neither glides in pitch nor crossfades from an old delay.
        lane.applied = lane.note;
        lane.voicedMs = 0.0f;
        lane.tap = lane.previousTap = lane.delay;
    }
    for (Band& band : m_bands) {
        // Gain and frequency jump to their targets here; updateBands would otherwise approach them
        // in small steps from whatever they held before.
        band.gain = band.gainTarget;
        band.frequency = band.frequencyTarget;
        band.left.set(band.frequency, band.gain, rate, true);
        band.right.set(band.frequency, band.gain, rate, true);
    }
    // A countdown of 1 makes the first frame of process update the bands. The period is about a
    // millisecond, 44 frames at 44100 Hz, and at least one frame at very low rates.
    m_bandCountdown = 1;
    m_bandPeriod = std::max(1, int(0.001f * rate));
    m_lead.snap();
    m_harmony.snap();
    m_eqOn.snap();
    m_rangeChanged = true;
    m_display.store(0.0f, std::memory_order_relaxed);
    return true;
}

// Works out a voice's left and right gain from its switch, volume and pan together, reading all
// three from storage so that a change to one of them is enough to call it. Volume is squared, so
// 0.7 gives 0.49.
void VocalHarmonizer::applyVoiceGains(int voice)
{
    const float on = loadValue(kOn1 + voice);
    const float vol = loadValue(kVol1 + voice);
    const float pan = loadValue(kPan1 + voice);
    const float g = switchType.isOn(on) ? vol * vol : 0.0f;
    Lane& lane = m_lanes[voice];
    // The centre passes the full gain to both sides, and moving away from it lowers only the far
    // side. Pan 0.75 gives g * 0.5 on the left and g on the right; pan 0 leaves the right silent.
    lane.gainL = pan <= 0.5f ? g : g * (2.0f - 2.0f * pan);
    lane.gainR = pan <= 0.5f ? g * 2.0f * pan : g;
}

// Converts beats to samples, halving a length that exceeds three seconds until it fits, which
// keeps it in step with the beat where a clamp would not. Four beats at one beat a second are 4 s
// and become 2 s.
int VocalHarmonizer::syncedDelay(float beats) const
{
    double samples = double(beats) * m_samplesPerBeat;
    const double longest = 3.0 * double(rate);
    while (samples > longest)
        samples *= 0.5;
    return int(samples);
}

// Sets only the lane's wanted delay; process moves the audible tap there with a crossfade.
void VocalHarmonizer::applyDelay(int voice)
{
    Lane& lane = m_lanes[voice];
    const float value = loadValue(kDelay1 + voice);
    if (m_sync) {
        lane.delayBeats = kSyncBeats[std::clamp(syncChoices.toIndex(value), 0, kSyncCount - 1)];
        lane.delay = syncedDelay(lane.delayBeats);
    } else {
        // A negative beat count marks a delay in milliseconds, so process leaves it alone when the
        // tempo changes. At 48000 Hz, 250 ms becomes 12000 samples.
        lane.delayBeats = -1.0f;
        lane.delay = int(delayType.toPlain(value) * rate * 0.001f);
    }
    // The read in process adds the line length once at most, so a delay must stay below that
    // length to give a valid index.
    lane.delay = std::clamp(lane.delay, 0, std::max(0, lane.lineLength - 1));
}

// Stores and announces the value first, then updates whatever is derived from it. The order
// matters, because applyVoiceGains and applyDelay read the parameter back from storage instead of
// receiving it.
void VocalHarmonizer::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, &kTable[index]);
    storeValue(index, value);
    notifyParameterChanged(index, value);
    if (index >= kOn1 && index < kOn1 + kVoices) {
        applyVoiceGains(index - kOn1);
        return;
    }
    if (index >= kVol1 && index < kVol1 + kVoices) {
        applyVoiceGains(index - kVol1);
        return;
    }
    if (index >= kPan1 && index < kPan1 + kVoices) {
        applyVoiceGains(index - kPan1);
        return;
    }
    if (index >= kMode1 && index < kMode1 + kVoices) {
        const int voice = index - kMode1;
        m_lanes[voice].mode = std::clamp(modeChoices.toIndex(value), 0, kModeCount - 1);
        // The same normalised note value means something else in each mode, so it is decoded again
        // through the new mode's list. The nested call also stores and announces the note once
        // more.
        setParameter(kNote1 + voice, loadValue(kNote1 + voice));
        return;
    }
    if (index >= kNote1 && index < kNote1 + kVoices) {
        Lane& lane = m_lanes[index - kNote1];
        const int choice = noteType(lane.mode)->toIndex(value);
        switch (lane.mode) {
        case kScaleMode: lane.note = float(kScaleIntervals[std::clamp(choice, 0, 14)]); break;
        // The entry sounds the interval its label names.
        case kChromaMode: lane.note = float(24 - choice); break;
        // Counts semitones above the note three octaves under the reference, which intervalFor
        // forms as m_reference / 8. The entry "A4" is number 23, giving 59 - 23 = 36, exactly
        // three octaves up and so the reference itself.
        case kFixedMode: lane.note = float(59 - choice); break;
        // "High" and up walk up the chord, "Low" and down walk down.
        case kTriadMode: lane.note = float(3 - choice); break;
        // Both root modes come here with an octave added to the label: "0" is entry 24 and gives
        // 12. intervalFor counts on that octave when it builds the absolute note.
        default: lane.note = float(36 - choice); break;
        }
        return;
    }
    if (index >= kFormant1 && index < kFormant1 + kVoices) {
        // Turns semitones into a ratio; 7 semitones give about 1.5 and 0 gives 1.
        m_voices[index - kFormant1].formantFactor = std::pow(kSemitoneRatio, formantType.toPlain(value));
        return;
    }
    if (index >= kDelay1 && index < kDelay1 + kVoices) {
        applyDelay(index - kDelay1);
        return;
    }
    switch (index) {
    case kRange:
        m_range = std::clamp(rangeChoices.toIndex(value), 0, kVoiceRangeCount - 1);
        m_rangeChanged = true;
        break;
    case kKey: m_key = keyChoices.toIndex(value); break;
    case kScale: m_scale = std::clamp(scaleChoices.toIndex(value), 0, kScaleCount - 1); break;
    case kRootOctSplit: m_split = keyChoices.toIndex(value); break;
    case kReference: m_reference = referenceType.toPlain(value); break;
    case kSmooth: m_times = RetuneTimes::of(smoothType.toPlain(value)); break;
    case kTimeHumanize:
        for (AutoTuneVoice& v : m_voices)
            v.delayDepth = value;
        break;
    case kTuneHumanize:
        for (AutoTuneVoice& v : m_voices)
            v.tuneDepth = value * 0.04f;
        break;
    case kSync:
        m_sync = switchType.isOn(value);
        // The sync switch changes how every stored delay value is read, so all lanes are worked
        // out again.
        for (int i = 0; i < kVoices; ++i)
            applyDelay(i);
        break;
    case kLeadVol: m_lead.target = value * value; break;
    case kHarmVol: m_harmony.target = value * value; break;
    case kEQOn: m_eqOn.target = switchType.isOn(value) ? 1.0f : 0.0f; break;
    case kEQHigh:
    case kEQMid:
    case kEQLow:
        // Gain and frequency parameters alternate, so halving the distance from the first one
        // gives the band: high is 0 / 2, mid 2 / 2 and low 4 / 2. The frequency cases below rely
        // on the same layout. Decibels become a linear factor, with +6 dB about 2.
        m_bands[(index - kEQHigh) / 2].gainTarget = std::pow(10.0f, eqGainType.toPlain(value) / 20.0f);
        break;
    case kEQHighF:
    case kEQMidF:
    case kEQLowF:
        m_bands[(index - kEQHighF) / 2].frequencyTarget = kTable[index].type->toPlain(value);
        break;
    default: break;
    }
}

// Publishes the chord's index in an atomic, so getData can read it without touching m_chord. It
// has to follow each change to the held notes.
void VocalHarmonizer::refreshChord()
{
    m_chordIndex.store(m_chord.getChordName(nullptr), std::memory_order_relaxed);
}

// Updates the held notes from a MIDI message and returns true only for a note that starts.
// Releases and controllers 120 and 123, all sound off and all notes off, take effect here too but
// return false.
bool VocalHarmonizer::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    const int status = event[0] & 0xF0;
    bool consumed = false;
    // The mask drops the channel, so notes on any channel count. A note-on with velocity 0 fails
    // this test and is treated by the next branch as a release, as MIDI defines it.
    if ((status == 0x90 || status == kEventStep) && event[2] > 0) {
        m_chord.addNote(event[1] & 0x7F);
        consumed = true;
    } else if (status == 0x80 || status == 0x90 || status == kEventStep) {
        m_chord.removeNote(event[1] & 0x7F);
    } else if (status == 0xB0 && (event[1] == 120 || event[1] == 123)) {
        m_chord.clear();
    } else {
        return false;
    }
    refreshChord();
    return consumed;
}

const void* VocalHarmonizer::getData(int id, int* length)
{
    if (id == kDataText) {
        const int index = m_chordIndex.load(std::memory_order_relaxed);
        // Cleared first, so that with no chord the reply is an empty text and not the previous
        // name. The copy has a fixed size and does not stop at a terminator, so a chord name has
        // to span at least that many bytes.
        std::memset(m_chordText, 0, sizeof m_chordText);
        if (index >= 0)
            std::memcpy(m_chordText, CurrentOrLastTriad::chordName(index), sizeof m_chordText);
        if (length)
            *length = int(sizeof m_chordText);
        // The reply points at a member, so its contents last only until the next request for the
        // text.
        return m_chordText;
    }
    if (id == kDataTune) {
        // Shifts the offset so that 0 reads as 0.5; half a semitone below reads 0 and half a
        // semitone above reads 1, with anything beyond held at those ends.
        m_tuneReply = std::clamp(m_display.load(std::memory_order_relaxed) + 0.5f, 0.0f, 1.0f);
        if (length)
            *length = int(sizeof(float));
        return &m_tuneReply;
    }
    return T8Effect::getData(id, length);
}

// Gives the distance in semitones from the sung pitch to the note this lane should sound. The
// frequency must be above zero for the logarithms, which targetNote checks before calling.
float VocalHarmonizer::intervalFor(int voiceIndex, float frequency) const
{
    const Lane& lane = m_lanes[voiceIndex];
    // The reference pitch is semitone 60, so with a reference of 440 Hz, 440 gives 60 and 880
    // gives 72. The rounded n serves the scale, triad and root modes.
    const float c = 12.0f * std::log2(frequency / m_reference) + 60.0f;
    const int n = nearestSemitone(c);
    const float q = lane.note;
    const int chord = m_chord.index();
    // A chord index holds three qualities for each root, so 10 is root 3 with quality 1.
    const int root = chord / 3;
    switch (lane.mode) {
    case kScaleMode: return q + (outsideScale(m_scale, m_key, n + int(q)) ? 1.0f : 0.0f);
    case kChromaMode: return q;
    // Uses the exact frequency instead of the rounded semitone, so the singer's drift is cancelled
    // and the result lands on the fixed note. With q = 36 and a 440 Hz reference, singing 466.2 Hz
    // gives about -1.
    case kFixedMode: return 12.0f * std::log2(m_reference / 8.0f * std::pow(2.0f, q / 12.0f) / frequency);
    case kTriadMode: {
        if (q == 0.0f)
            return 0.0f;
        const int quality = chord % 3;
        // Quality 0 takes the major third, 1 the minor third, and otherwise the fourth stands in
        // its place.
        const int third = root + (quality == 0 ? 4 : quality == 1 ? 3 : 5);
        const int fifth = root + 7;
        const int direction = q > 0.0f ? 1 : -1;
        const int wanted = int(std::fabs(q));
        int walked = 0, met = 0;
        // Steps a semitone at a time from the sung note and counts the chord tones met, not
        // counting the starting note. With root 0 and quality 0 the classes are 0, 4 and 7: from n
        // = 60, q = 2 passes 64 and stops at 67, returning 7, while q = -1 stops at 55 and returns
        // -5. The bound of 48 ends the walk whatever the chord.
        while (met < wanted && std::abs(walked) < 48) {
            walked += direction;
            int cls = (n + walked) % 12;
            if (cls < 0)
                cls += 12;
            if (cls == root % 12 || cls == third % 12 || cls == fifth % 12)
                ++met;
        }
        return float(walked);
    }
    // Aims at an absolute note, dropping an octave for roots at or above the split so the harmony
    // stays in one register. With root 3, split 7 and the label "0", q is 12 and the target 36 + 3
    // + 12 = 51; a sung 60 gives -9. Since n is rounded, the singer's drift within the semitone
    // remains.
    case kRootMode: return 36.0f + float(root) + q - (root >= m_split ? 12.0f : 0.0f) - float(n);
    default: {
        // Reaches the same note as the root mode, then raises it a semitone if it is outside the
        // scale. The offsets of 12 and 24 are whole octaves, so testing p - 12 checks the class of
        // the note that sounds.
        const float p = float(root) + q + 12.0f - (root >= m_split ? 12.0f : 0.0f);
        return p + 24.0f - float(n) + (outsideScale(m_scale, m_key, int(p) - 12) ? 1.0f : 0.0f);
    }
    }
}

// Returns the frequency a voice should sound for the one detected. The lane's interval glides, not
// the absolute pitch, so the singer's own movement still comes through: 440 Hz with an applied
// interval of 12 gives about 880.
float VocalHarmonizer::targetNote(int voiceIndex, bool voiced, float frequency, float elapsedMs)
{
    if (voiceIndex < 0 || voiceIndex >= kVoices)
        return frequency;
    Lane& lane = m_lanes[voiceIndex];
    if (!voiced || !(frequency > 0.0f)) {
        // Only the voiced time restarts in a gap. The applied interval is kept, so the next note
        // glides on from the last harmony and not from unison.
        lane.voicedMs = 0.0f;
        return frequency;
    }
    const float d = intervalFor(voiceIndex, frequency);
    // The step is worked out from the time voiced before this update, which is why voicedMs grows
    // only afterwards.
    lane.applied += correctionStep(d - lane.applied, elapsedMs, lane.voicedMs, m_times, PitchCorrection::kMaximumStep);
    lane.voicedMs += elapsedMs;
    m_display.store(lane.applied - lane.note, std::memory_order_relaxed);
    return frequency * std::pow(kSemitoneRatio, lane.applied);
}

// Turns the range's frequencies into period limits for the pitch detection, the highest frequency
// giving the shortest lag. A lag is four samples, hence the 0.25: at 48000 Hz, 80 Hz is 600
// samples or 150 lags. As the lowest frequency, it also gives a nominal delay of 2 * 600 + 10 =
// 1210 samples.
void VocalHarmonizer::applyRange()
{
    m_rangeChanged = false;
    const VoiceRange& r = kVoiceRanges[m_range];
    for (AutoTuneVoice& v : m_voices) {
        v.setLagLimits(rate / r.highestHz * 0.25f, rate / r.lowestHz * 0.25f);
        v.nominalDelay = 2.0f * rate / r.lowestHz + 10.0f;
    }
}

// Moves each band a fifth of the remaining way at each call, so a gain going from 1 to 2 passes
// 1.2 and then 1.36. Coefficients are worked out only when something moved, and once for both
// channels, as these share their settings.
void VocalHarmonizer::updateBands()
{
    for (Band& band : m_bands) {
        bool moved = false;
        auto approach = [&](float& value, float target) {
            if (value == target)
                return;
            value += (target - value) * 0.2f;
            if (std::fabs(target - value) < 1e-6f)
                value = target;
            moved = true;
        };
        approach(band.gain, band.gainTarget);
        approach(band.frequency, band.frequencyTarget);
        if (moved) {
            band.left.set(band.frequency, band.gain, rate, false);
            band.right.copyCoefficients(band.left);
        }
    }
}

void VocalHarmonizer::clearBandStates()
{
    for (Band& band : m_bands)
        band.left.w1 = band.left.w2 = band.right.w1 = band.right.w2 = 0.0f;
}

void VocalHarmonizer::flushStates(PeakingBiquad& section)
{
    // A section's decay after the input stops runs into subnormals.
    section.w1 = flushTiny(section.w1);
    section.w2 = flushTiny(section.w2);
}

void VocalHarmonizer::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags || frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    // Setting the range only raises a flag; the limits are worked out here, before any voice runs
    // in this block.
    if (m_rangeChanged)
        applyRange();
    // Synced delays follow the tempo from block to block.
    const double samplesPerBeat = samplesPerBeatOf(m_streamInfo, rate);
    if (samplesPerBeat != m_samplesPerBeat) {
        m_samplesPerBeat = samplesPerBeat;
        for (int i = 0; i < kVoices; ++i)
            if (m_lanes[i].delayBeats >= 0.0f)
                applyDelay(i);
    }
    if (!EffectSilence::tailRunning(*flags, frames, counter, tailFrames())) {
        EffectSilence::goneSilent(flags);
        // No frames will advance the glides during silence, so they jump to their targets and
        // sound returns at the current settings.
        m_lead.snap();
        m_harmony.snap();
        m_eqOn.snap();
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    m_lead.beginBlock(controlStep);
    m_harmony.beginBlock(controlStep);
    m_eqOn.beginBlock(controlStep);
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    const float tapStep = kTapCrossfadePerSecond / rate;
    // The equaliser runs only while it is heard: off, its sections would
    // still carry whatever reached them into the mix as 0 x NaN.
    const bool equalising = m_eqOn.current != 0.0f || m_eqOn.step != 0.0f;
    if (!equalising)
        clearBandStates();
    for (int f = 0; f < frames; ++f) {
        if (--m_bandCountdown <= 0) {
            m_bandCountdown = m_bandPeriod;
            updateBands();
        }
        // The voices and their lines keep what they hear for seconds: a
        // sample that is no number reaches the lead alone.
        const float mono = (left[f] + right[f]) * 0.5f;
        // The push comes before the voices run, so all of them read the same newest sample at the
        // same write positions.
        m_input.push(std::isfinite(mono) ? mono : 0.0f);
        float sumL = 0.0f, sumR = 0.0f;
        for (int i = 0; i < kVoices; ++i) {
            const float v = m_voices[i].process(m_input.fullWrite(), m_input.decimatedWrite());
            Lane& lane = m_lanes[i];
            // Each lane fades endlessly from one tap to the next, and a new delay is picked up
            // only when a fade completes. At that moment the output is all tap, which becomes
            // previousTap at weight 1, so there is no jump. At 48000 Hz a fade takes about 960
            // frames, and a changed delay is fully heard within about two fades.
            lane.crossfade += tapStep;
            if (lane.crossfade > 1.0f) {
                lane.previousTap = lane.tap;
                lane.tap = lane.delay;
                lane.crossfade = 0.0f;
            }
            // Written before the reads, so a delay of 0 returns the current sample and not one
            // from a full line ago.
            lane.line[size_t(lane.write)] = v;
            auto at = [&](int delay) {
                int p = lane.write - delay;
                if (p < 0)
                    p += lane.lineLength;
                return lane.line[size_t(p)];
            };
            const float y = (1.0f - lane.crossfade) * at(lane.previousTap) + lane.crossfade * at(lane.tap);
            if (++lane.write >= lane.lineLength)
                lane.write = 0;
            sumL += y * lane.gainL;
            sumR += y * lane.gainR;
        }
        float outL = sumL, outR = sumR;
        if (equalising) {
            float eqL = sumL, eqR = sumR;
            for (Band& band : m_bands) {
                eqL = band.left.process(eqL);
                eqR = band.right.process(eqR);
                flushStates(band.left);
                flushStates(band.right);
            }
            const float eq = m_eqOn.current;
            // Blends the plain and equalised sums by the switch's glide, so turning the equaliser
            // on or off fades and does not click.
            outL = (1.0f - eq) * sumL + eq * eqL;
            outR = (1.0f - eq) * sumR + eq * eqR;
        }
        const float harmony = m_harmony.current;
        const float lead = m_lead.current;
        // The buffers are changed in place. The lead keeps its own stereo image, as each side is
        // scaled from its original sample, while the harmonies derive from the mono sum already
        // taken for this frame.
        left[f] = outL * harmony + left[f] * lead;
        right[f] = outR * harmony + right[f] * lead;
        m_lead.next();
        m_harmony.next();
        m_eqOn.next();
    }
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
