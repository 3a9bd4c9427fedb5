/*
 * Plays a kit of 16 pads with two layers each, where a layer sounds its sample once or runs it as
 * a tempo-synced loop of slices. Notes enter at handleEvent and reach noteOn, which starts a voice
 * for plain layers and a loop record for looping ones; a loop queues one step event at a time, and
 * handling that event starts the slice's voice and queues its successor. Loaded samples and
 * regions wait in atomics behind change flags until takeNewSamples hands them to the rendering
 * side. process must do that first, then render, then advance the loop positions by the block.
 */
#include "engine/drum/NOXDrumModule.h"

#include "engine/content/BeatAnalysis.h"
#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/core/RelaxedValue.h"
#include "engine/core/Envelope.h"
#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "engine/core/PartEvent.h"
#include "engine/core/StreamManager.h"
#include "engine/drum/DrumLayerKernels.h"
#include "engine/drum/DrumModulePatch.h"
#include "engine/drum/DrumPadTypes.h"
#include "engine/drum/DrumPads.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr float kLevelSnap = 0.0001f;
// Fields of the engine's note records the loops use.
constexpr int kSliceField = 20; // i32: 0 the region, n >= 1 slice n - 1
// The same offset carries a float in the extended note-on, so a tag may be read from step events
// alone.
constexpr int kTagField = 36;   // i32 of a step event: its loop record
constexpr int kRateField = 40;  // f32 of an extended note-on: envelope rate value
// One record per pad and layer: record r belongs to pad r % 16 and layer r / 16, so record 17 is
// layer B of the second pad. The loops, the event tags and the queue's cancel command share this
// number.
constexpr int kLoopRecords = 32;

using namespace drumpad;

// The parameter table points at these type objects, so they are function statics that are built on
// first use and outlive every module.
vxParameterTypeString& outputType()
{
    static vxParameterTypeString type("Main (1/2)|3/4|5/6|7/8|9/10|11/12|13/14|15/16");
    return type;
}
vxParameterTypeString& gridType()
{
    // The order must match the grids array in applyPadParameter, which turns the chosen index into
    // beats.
    static vxParameterTypeString type("1/16|1/32|1/64|1/8T|1/16T|1/32T");
    return type;
}
vxParameterTypeString& playModeType()
{
    // Index 1, One Shot, is what noteOff and scheduleNextSlice compare playMode with.
    static vxParameterTypeString type("Note On|One Shot");
    return type;
}

// One row of the parameter table before the pad and layer prefixes are put in front of its texts.
struct Spec
{
    const char* key;
    const char* label;
    const char* shortLabel;
    // Kept as a pointer because several rows share one type object.
    vxParameterType* type;
    float defaultValue;
    int flags;
};

// The texts are assembled once, on the first call, and shared by all modules; the constructor then
// takes its own copy of the records.
const TableTexts& tableTexts()
{
    static const TableTexts texts = [] {
        using M = NOXDrumModule;
        TableTexts t(M::kTotalCount);
        const int text = nox::fourcc("text");

        t.add(M::kPitch, "Pitch", "Pitch", "Pitch", 0, 0.5f, &semitoneType, 0);
        t.add(M::kCutoff, "Cutoff", "Cutoff", "Cutoff", 0, 1.0f, &vxTypes::percent, 0);
        t.add(M::kDecay, "Decay", "Decay", "Decay", 0, 1.0f, &vxTypes::percent, 0);
        t.add(M::kBaseKey, "BaseKey", "Base Key", "BaseKey", 0, 0.378f, &noteType, 0); // note 48
        t.add(M::kSwing, "Swing", "Swing", "Swing", 0, 0.0f, &vxTypes::percent, 0);
        t.add(M::kMakeKitFromLoop, "MAKE_KIT_FROM_LOOP", "", nullptr, text, 0.0f, nullptr, 0);

        // Row k describes the parameter at padParameterIndex(p, k), so the order here is the index
        // order and a row may not be moved or inserted alone. The key is not the label: the row
        // with key "Decay" is shown as "Release" and sets the pad's release.
        std::vector<Spec> pad = {
            {"Poly", "Poly", "Poly", &polyType, 0.0f, 3},
            {"Group", "Group", "Group", &groupType(), 0.0f, 3},
            {"Mute", "Mute", "Mute", &vxTypes::onOff, 0.0f, 0},
            {"Solo", "Solo", "Solo", &vxTypes::onOff, 0.0f, 0},
            {"Pitch", "Pitch", "Pitch", &semitoneType, 0.5f, 0},
            {"Cutoff", "Cutoff", "Cutoff", &padCutoffType, 1.0f, 0},
            {"Reso", "Reso", "Reso", &vxTypes::percent, 0.2f, 0},
            {"Hold", "Hold", "Hold", &holdType, 0.25f, 0},
            {"Decay", "Release", "Rel", &releaseType, 1.0f, 0},
            {"EnvRateVel", "Hold/Rel Vel", "HldVel", &vxTypes::biPercent, 0.5f, 0},
        };
        // Columns 0 to 2 are key, label and short label of the switch, 3 to 5 those of the effect
        // kind, 6 to 9 the keys of the four values and 10 to 13 their labels.
        static const char* const fx[3][14] = {
            {"FX1On", "FX1 On", "FX1On", "FX1Alg", "FX1 Type", "FX1Type", "FX1p1", "FX1p2", "FX1p3", "FX1p4",
             "FX1 P1", "FX1 P2", "FX1 P3", "FX1 P4"},
            {"FX2On", "FX2 On", "FX2On", "FX2Alg", "FX2 Type", "FX2Type", "FX2p1", "FX2p2", "FX2p3", "FX2p4",
             "FX2 P1", "FX2 P2", "FX2 P3", "FX2 P4"},
            {"FX3On", "FX3 On", "FX3On", "FX3Alg", "FX3 Type", "FX3Type", "FX3p1", "FX3p2", "FX3p3", "FX3p4",
             "FX3 P1", "FX3 P2", "FX3 P3", "FX3 P4"}};
        static const char* const fxShort[3][4] = {
            {"FX1P1", "FX1P2", "FX1P3", "FX1P4"}, {"FX2P1", "FX2P2", "FX2P3", "FX2P4"}, {"FX3P1", "FX3P2", "FX3P3", "FX3P4"}};
        // Six rows per slot: switch, kind, four values. kPadLayout and the index sums with 6 *
        // slot rely on this stride and on the kind coming before its values.
        for (int s = 0; s < 3; ++s) {
            pad.push_back({fx[s][0], fx[s][1], fx[s][2], &vxTypes::onOff, 1.0f, 0});
            pad.push_back({fx[s][3], fx[s][4], fx[s][5], &fxKindType(), 0.0f, 2});
            for (int q = 0; q < 4; ++q)
                pad.push_back({fx[s][6 + q], fx[s][10 + q], fxShort[s][q], &plainType, 0.5f, 0});
        }
        pad.push_back({"Level", "Level", "Level", &vxTypes::dB12, 0.5f, 0});
        pad.push_back({"Pan", "Pan", "Pan", &vxTypes::pan, 0.5f, 0});
        pad.push_back({"Output", "Output", "Output", &outputType(), 0.0f, 2});
        pad.push_back({"QuantMode", "Quant Grid", "QntGrid", &gridType(), 0.0f, 0});
        pad.push_back({"Quantize", "Quantize", "Quantiz", &vxTypes::percent, 0.0f, 0});
        pad.push_back({"LoopPlayMode", "Play Mode", "PlayMd", &playModeType(), 1.0f, 0});

        // Row m lands at layerParameterIndex(p, l, m) for both layers, so the order must follow
        // the layer parameter indexes.
        const Spec layer[M::kLayerParameters] = {
            {"Start", "Start", "Start", &vxTypes::percent, 0.0f, 0},
            {"StartVel", "Vel Start", "VelStrt", &vxTypes::percent, 0.0f, 0},
            {"StartRnd", "Rand Start", "RndStrt", &vxTypes::onOff, 0.0f, 0},
            {"End", "End", "End", &vxTypes::percent, 1.0f, 0},
            {"Reverse", "Reverse", "Revrs", &vxTypes::onOff, 0.0f, 0},
            {"Pitch", "Pitch", "Pitch", &semitoneType, 0.5f, 0},
            {"PitchEnvDepth", "Pitch Env", "PchEnv", &vxTypes::biPercent, 1.0f, 0},
            {"PitchEnvVel", "Pitch Env Vel", "PEVel", &vxTypes::percent, 0.0f, 0},
            {"Cutoff", "Cutoff", "Cutoff", &vxTypes::biPercent, 0.5f, 0},
            {"FiltEnvDepth", "Filt Env", "FEnv", &vxTypes::biPercent, 1.0f, 0},
            {"FiltEnvVel", "Filt Env Vel", "FEVel", &vxTypes::percent, 0.0f, 0},
            {"FilterOn", "Filt On", "FltOn", &vxTypes::onOff, 1.0f, 0},
            {"FilterMode", "Filt Mode", "FMode", &filterModeType(), 0.0f, 2},
            {"Level", "Level", "Level", &vxTypes::dB12, 0.5f, 0},
            {"LevelVel", "Vel Sens", "VSens", &vxTypes::biPercent, 0.95f, 0},
            {"Pan", "Pan", "Pan", &vxTypes::biPercent, 0.5f, 0},
        };
        // Listed in the order of the item numbers that setPadItem and padItem switch on, with the
        // three curves last.
        static const char* const itemNames[7] = {"WaveInfo", "Wave", "View", "Name", "PitchCurve", "FiltCurve",
                                                 "AmpCurve"};
        static const bool itemIsText[7] = {true, true, false, true, false, false, false};

        // Keys number the layers while labels letter them. For the first pad, row "Pitch" becomes
        // key "A_Pitch", label "Pad 1 Pitch" and short label "1Pitch"; "Start" of its layer B
        // becomes "A2_Start", "Pad 1 B Start" and "1BStart".
        for (int p = 0; p < M::kPads; ++p) {
            const std::string letter(1, char('A' + p));
            const std::string number = std::to_string(p + 1);
            for (int k = 0; k < M::kLayerBase; ++k) {
                const Spec& s = pad[size_t(k)];
                const int index = M::padParameterIndex(p, k);
                t.add(index, letter + "_" + s.key, "Pad " + number + " " + s.label, nullptr, 0,
                      s.defaultValue, s.type, s.flags);
                t.hasShort[size_t(index)] = true;
                t.shortLabels[size_t(index)] = number + s.shortLabel;
            }
            for (int l = 0; l < 2; ++l) {
                const std::string layerLetter(1, char('A' + l));
                for (int m = 0; m < M::kLayerParameters; ++m) {
                    const Spec& s = layer[m];
                    const int index = M::layerParameterIndex(p, l, m);
                    t.add(index, letter + char('1' + l) + "_" + s.key,
                          "Pad " + number + " " + layerLetter + " " + s.label, nullptr, 0, s.defaultValue, s.type,
                          s.flags);
                    t.hasShort[size_t(index)] = true;
                    t.shortLabels[size_t(index)] = number + layerLetter + s.shortLabel;
                }
            }
            for (int j = 0; j < M::kDataPerPad; ++j) {
                const int index = M::dataIndex(p, j);
                // The preset name belongs to the pad and not to a layer, so it is taken out before
                // the item number is split into layer and item.
                if (j == kLastPreset) {
                    t.add(index, letter + "_LastPreset", "", nullptr, text, 0.0f, nullptr, 0);
                    continue;
                }
                const int item = j % kItemsPerLayer;
                t.add(index, letter + char('1' + j / kItemsPerLayer) + "_" + itemNames[item], "", nullptr,
                      itemIsText[item] ? text : 0, 0.0f, nullptr, 0);
            }
        }
        t.finish();
        return t;
    }();
    return texts;
}

// Where the pad parameters keep their layer and effect parameters.
constexpr PadLayout kPadLayout{NOXDrumModule::kLayerBase, NOXDrumModule::kLayerParameters, NOXDrumModule::kLayerPan,
                               NOXDrumModule::kFx1On, NOXDrumModule::kFx1First, 6, 4, NOXDrumModule::kLevel,
                               NOXDrumModule::kPadBase, NOXDrumModule::kPadParameters, NOXDrumModule::kDataBase};

} // namespace

// ---------------------------------------------------------------------------
// Construction and preparation

NOXDrumModule::NOXDrumModule(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : T8MidiPartArp(parent, streamInfo)
{
    m_rendersItself = 1;
    vxDSP_Parent* patch = joinPatch(*this, parent);
    // While this is set, setParameter applies a value even if it equals the last one, so the
    // derived fields get their first values.
    m_applyAlways = true;

    // Gives each curve item a valid blob from the start, so that reading one before any was set
    // still answers a curve.
    for (int p = 0; p < kPads; ++p) {
        for (int l = 0; l < 2; ++l)
            for (std::vector<char>& c : m_pads[p].layers[l].curves)
                c = defaultCurve();
    }

    // -1 lies outside the normalised range of 0 to 1, so the first real value of a parameter
    // counts as a change.
    m_lastApplied.assign(size_t(kTotalCount), -1.0f);
    m_table = copyTable(tableTexts().records);
    setParameterTable(m_table.get(), kPublicCount, kTotalCount);
    // Each pad's effect slots get the address of the pad's first effect value within the module's
    // value array, with a stride of 6 from one slot to the next.
    for (int p = 0; p < kPads; ++p) {
        m_pads[p].core.owner = nullptr;
        attachEffectSlots(m_pads[p].core, values() + padParameterIndex(p, kFx1First), 6);
    }

    // The call answers two settings; the module keeps the outputs flag and drops the other.
    bool partSends = true;
    DrumPatchLink::partSettingsOf(patch, &partSends, &m_partOutputs);
    prepareState();

    // The fixed fields of a step event are filled in once. scheduleNextSlice then writes what
    // varies: note, velocity, slice, record number and due time.
    std::memset(m_stepTemplate.bytes, 0, sizeof m_stepTemplate.bytes);
    m_stepTemplate.bytes[0] = kEventStep;
    m_stepTemplate.bytes[3] = 1;
    m_stepTemplate.writeFloat(12, 1.0f);
    m_stepTemplate.bytes[16] = 1;
    // The extended note-on that handleDueEvent reuses for each slice. It writes note, velocity and
    // slice before reading it back through readNoteOn, so the slices of all loops share the
    // remaining fields.
    std::memset(m_noteOnTemplate.bytes, 0, sizeof m_noteOnTemplate.bytes);
    m_noteOnTemplate.bytes[0] = kEventNoteOnExtended;
    m_noteOnTemplate.bytes[3] = 1;
    m_noteOnTemplate.writeFloat(12, 1.0f);
    m_noteOnTemplate.bytes[16] = 1;
    m_noteOnTemplate.writeInt(kSliceField, 0);
    m_noteOnTemplate.writeFloat(32, 0.5f);
    m_noteOnTemplate.writeFloat(36, 1.0f);
    // A rate of 1 leaves the envelope at normal speed: startVoice makes it 1 * (1 + 1) / 2 = 1.
    m_noteOnTemplate.writeFloat(40, 1.0f);
    m_noteOnTemplate.writeFloat(44, 0.0f);
    m_applyAlways = false;
}

NOXDrumModule::~NOXDrumModule()
{
    // Voices may read the samples: give them back first.
    T8VoiceUser::freeAllVoices();
    releaseLayerSamples(m_pads, [](NOXDrumLayerItems& layer) -> std::atomic<Sample*>& { return layer.loaded; });
}

bool NOXDrumModule::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    // Derived values may depend on the sample rate, so the parameters must be applied again
    // although none has changed; without this flag setParameter would skip them.
    m_applyAlways = true;
    prepareState();
    m_applyAlways = false;
    // The loop records keep their state; with nothing queued a running loop
    // waits for the next hit.
    PartEvent clear{};
    // Step events still queued carry due times counted at the old rate, so the queue is emptied
    // through its own command.
    clear.bytes[0] = kEventQueueCommand;
    clear.bytes[1] = PartEventQueue::kClear;
    postEvent(clear);
    for (NOXLayerLoop& loop : m_loops)
        loop.stepsThisBlock = 0;
    return true;
}

// Shared by the constructor and prepare. Both set m_applyAlways around the call, and the parameter
// loops below depend on it.
void NOXDrumModule::prepareState()
{
    takeStream(m_streamInfo);
    // Until the host has given a tempo, 120 bpm at this rate; after, the
    // host's step, which a new rate changes.
    const double hostStep = m_streamInfo ? m_streamInfo->positionStep : 0.0;
    // 120 bpm is 2 beats a second: at 48000 Hz that is 2 / 48000 beats per sample, or 24000
    // samples per beat. Once m_hostTempo is set this default is not used again, and an unusable
    // host step leaves the previous tempo in place.
    if (!m_hostTempo)
        takeTempo(2.0 / double(m_sampleRate));
    else if (m_streamInfo->tempo > 0.0 && hostStep > 0.0 && std::isfinite(hostStep))
        takeTempo(hostStep);
    for (int p = 0; p < kPads; ++p)
        prepareEffectSlots(m_pads[p].core, values() + padParameterIndex(p, kFx1First), 6);
    prepareRates();

    // Sounding voices hold counts in samples of the old rate, such as holdCountdown, so they are
    // dropped and not converted. A waiting audition note goes with them, and -1 marks both display
    // positions as showing nothing.
    T8VoiceUser::freeAllVoices();
    m_audition.store(0, std::memory_order_relaxed);
    m_displayPosition[0].store(-1.0f, std::memory_order_relaxed);
    m_displayPosition[1].store(-1.0f, std::memory_order_relaxed);
    m_scratch.assign(scratchValues(), 0.0f);

    for (int i = 0; i < kPublicCount; ++i)
        setParameter(i, getParameter(i));
    // Base key and swing come after the data items in the index order, so they need a loop of
    // their own.
    for (int i = kBaseKey; i <= kSwing; ++i)
        setParameter(i, getParameter(i));

    // Pads start at their target level, or at silence when the part has no outputs, and with no
    // effect tail left to render.
    for (NOXDrumPad& pad : m_pads) {
        pad.core.activeCountdown = 0;
        pad.core.level = m_partOutputs ? pad.core.levelTarget : 0.0f;
    }
}

void NOXDrumModule::transportChanged(int kind, float value)
{
    // The base class comes first. With no stream info there is neither tempo nor play state to
    // read, and the loops are left as they are.
    T8MidiPartArp::transportChanged(kind, value);
    if (!m_streamInfo)
        return;
    // A zero, negative or non-finite step is ignored and the last tempo stays, because its
    // reciprocal becomes the length of a beat.
    const double step = m_streamInfo->positionStep;
    if (m_streamInfo->tempo > 0.0 && step > 0.0 && std::isfinite(step)) {
        takeTempo(step);
        m_hostTempo = true;
    }
    // noteOff and scheduleNextSlice read this for one-shot loops. On a stop the layer A loops go
    // idle without cancelling their queued step, so that slice plays and scheduleNextSlice then
    // finds the idle state and queues no more.
    m_transportPlaying = m_streamInfo->playing != 0;
    // A stop ends the loops of layer A; a slice already queued still sounds.
    if (kind & 2)
        for (int r = 0; r < kPads; ++r)
            m_loops[r].state = NOXLayerLoop::kIdle;
}

void NOXDrumModule::takeTempo(double beatsPerSample)
{
    // An unchanged tempo must not rebase the loops. The callers pass finite values above zero, so
    // the division below holds.
    if (beatsPerSample == m_beatsPerSample)
        return;
    // Beats played so far count at the old tempo.
    for (NOXLayerLoop& loop : m_loops)
        loop.position.rebase(m_beatsPerSample);
    // Set only after the rebase above, which needs the old value: 12000 samples at 24000 per beat
    // are folded in as 0.5 beat, and samples from here on count at the new tempo.
    m_beatsPerSample = beatsPerSample;
    m_samplesPerBeat = 1.0 / beatsPerSample;
}

// ---------------------------------------------------------------------------
// Parameters

void NOXDrumModule::decodeIndex(int index, int* pad, int* local)
{
    // Folds an index of any pad onto the numbers of the first pad. A pad parameter gives its
    // offset plus kPadBase, a data item a number from kDataBase upwards, and everything else
    // passes through with pad 0. Since the data ids share these numbers, setData and getData see
    // the same local id for every pad's copy.
    if (index >= 4 && index < kDataBase) {
        *pad = (index - kPadBase) / kPadParameters;
        *local = (index - kPadBase) % kPadParameters + kPadBase;
    } else if (index >= kDataBase && index < kBaseKey) {
        *pad = (index - kDataBase) / kDataPerPad;
        *local = index - kDataPerPad * *pad;
    } else {
        *pad = 0;
        *local = index;
    }
}

void NOXDrumModule::setParameter(int index, float value)
{
    if (index < 0 || index >= kTotalCount)
        return;
    // The value is cleaned up before the comparison, so the test below and the stored value use
    // the same number.
    value = saneNormalised(value, &m_table[index]);
    // Without this test a repeated value would raise the pad's change count and make its voices
    // recompute for nothing.
    if (!m_applyAlways && value == m_lastApplied[size_t(index)])
        return;
    // Recorded before applyParameter, which can come back into setParameter for the values of an
    // effect slot.
    m_lastApplied[size_t(index)] = value;
    vxDSP::setParameter(index, value);
    applyParameter(index, value);
}

int NOXDrumModule::indexValue(int index, float x) const
{
    const vxParameterType* type = loadRelaxed(m_table[index].type);
    // A parameter without a type has no steps and answers 0.
    return type ? type->toIndex(x) : 0;
}

void NOXDrumModule::applyParameter(int index, float x)
{
    switch (index) {
    // Bipolar and squared, so 0.5 is no shift and the ends are a factor of 4 either way, 24
    // semitones. The result is a natural logarithm, as is the cutoff offset in the next case.
    case kPitch: m_globalPitch = bipolarSquare(x) * kLn4; break;
    case kCutoff: m_globalCutoffOffset = (x - 1.0f) * kLn2000; break;
    // Runs from 0 to 1 with more resolution at the short end: 0.5 gives 1.5 * 0.5 / 2 = 0.375.
    case kDecay: m_globalDecayFactor = (x + 1.0f) * x / 2.0f; break;
    case kBaseKey: m_baseKey = indexValue(index, x); break;
    case kSwing: m_swing = x; break;
    default:
        if (int p = 0, k = 0; padIndex(index, kPadLayout, &p, &k))
            applyPadParameter(p, k, x);
        break;
    }
    // Pitch, cutoff and decay act on the whole kit, so each pad's count moves and its voices
    // notice at their next render. Other parameters raise the count of one pad; base key and swing
    // decode to pad 0 and are counted there.
    if (index <= kDecay) {
        for (NOXDrumPad& pad : m_pads)
            ++pad.core.changeCount;
    } else {
        int p = 0;
        int local = 0;
        decodeIndex(index, &p, &local);
        ++m_pads[p].core.changeCount;
    }
}

void NOXDrumModule::applyPadParameter(int p, int k, float x)
{
    NOXDrumPad& nox = m_pads[p];
    DrumModulePad& pad = nox.core;
    const int index = padParameterIndex(p, k);
    const auto step = [this, index, x] { return indexValue(index, x); };
    // Stays -1 unless the shared code reports the number of an effect slot that changed its kind.
    int retyped = -1;
    if (applySharedPadParameter(pad, p, k, x, kPadLayout, {m_muteMask, m_soloMask, m_sampleRate, m_samplePeriod}, step,
                                &retyped)) {
        // A slot that takes a new kind takes its parameters' defaults.
        if (retyped >= 0) {
            // Goes through setParameter so the defaults are stored as well as applied. These four
            // are plain values, so the recursion is one level deep. Anyone setting several
            // parameters must set the kind before its values, or the defaults overwrite them.
            for (int q = 0; q < 4; ++q) {
                const char* label = nullptr;
                // Used when the effect gives no default of its own.
                float defaultValue = 0.5f;
                pad.effectSlots[retyped].params.getParameterInfo(q, &label, &defaultValue);
                setParameter(padParameterIndex(p, kFx1First + 6 * retyped + q), defaultValue);
            }
        }
        return;
    }
    switch (k) {
    // Clamped to the eight entries of the output type.
    case kOutput: pad.output = std::clamp(indexValue(index, x), 0, 7); break;
    // Grid steps in quarter-note beats: 1/16 is 0.25, and an eighth triplet is a third of a beat.
    case kQuantMode: {
        static const float grids[6] = {0.25f, 0.125f, 0.0625f, 1.0f / 3.0f, 1.0f / 6.0f, 1.0f / 12.0f};
        nox.grid = grids[std::clamp(indexValue(index, x), 0, 5)];
        break;
    }
    case kQuantize: nox.quantize = x; break;
    case kLoopPlayMode: nox.playMode = std::clamp(indexValue(index, x), 0, 1); break;
    default: break;
    }
}

const vxParameterInfo* NOXDrumModule::getParameterInfo(int index)
{
    // The lookup gets access to the pad cores, because what an effect value is called depends on
    // the effect in its slot.
    const vxParameterInfo* found = tableRecord(m_table.get(), kTotalCount, index, kPadLayout,
                                               [this](int p) -> const DrumModulePad& { return m_pads[p].core; });
    if (!found)
        return nullptr;
    const vxParameterInfo& record = *found;
    // Edits go to a copy so the table keeps its own labels. The answer and its strings live in
    // members and hold until the next call.
    m_info = record;
    const std::string name = getName();
    if (!name.empty()) {
        // Adding 16 turns the digit that ends the module's name into a letter, '1' to 'A' and '2'
        // to 'B'. For a name ending in 2, "Pad 3 Pitch" becomes "B3 Pitch " and "Cutoff" becomes
        // "B Cutoff ".
        const char letter = char(name.back() + 16);
        const std::string label = record.label ? record.label : "";
        if (label.compare(0, 4, "Pad ") == 0)
            m_label = std::string(1, letter) + label.substr(4) + " ";
        else
            m_label = std::string(1, letter) + " " + label + " ";
        m_info.label = m_label.c_str();
        if (record.shortLabel) {
            m_shortLabel = std::string(1, letter) + record.shortLabel;
            m_info.shortLabel = m_shortLabel.c_str();
        }
    }
    return &m_info;
}

// ---------------------------------------------------------------------------
// Samples

T8ContentStore* NOXDrumModule::contentStore() const
{
    auto* patch = dynamic_cast<T8Patch*>(DrumPatchLink::patchOf(m_dspParent));
    // Null when the module does not sit in a T8Patch, and callers must allow for that.
    return patch ? patch->contentStore() : nullptr;
}

void NOXDrumModule::setLoaded(int p, int l, Sample* sample)
{
    NOXDrumLayerItems& items = m_pads[p].layers[l];
    // The layer takes over the caller's reference to the new sample. The old one goes to the
    // release queue and is not released here, since a layer or voice may still be reading it.
    Sample* old = items.loaded.exchange(sample, std::memory_order_acq_rel);
    // Raised after the exchange and with release order, so a reader that sees the flag also sees
    // the new pointer.
    m_loops[p + 16 * l].sampleChanged.store(1, std::memory_order_release);
    if (old)
        queueRelease(old);
}

void NOXDrumModule::setLayerSample(int p, int l, Sample* sample)
{
    if (!takesLayer(p, l, sample))
        return;
    // The region is reset before the sample is published, so the new sample does not start with
    // the region of the old one.
    m_pads[p].layers[l].setRegion(0.0, 1.0);
    // While a kit is being built even a sliced sample loads as a plain one, because each pad is to
    // play its own region and not loop the whole.
    const bool sliced = loopBeats(sample) > 0.0 && !m_kitBuilding;
    m_loops[p + 16 * l].loopOn.store(sliced ? 1 : 0);
    // Curve length in seconds, so 22050 frames at 44100 Hz give 0.5; a sliced loop has a fixed
    // length of 2. The lower bound of 1 keeps a zero sample rate from dividing.
    if (sample && sample->frames > 0)
        m_pads[p].layers[l].curveLength = sliced ? 2.0f : float(sample->frames) / std::max(sample->sampleRate, 1.0f);
    setLoaded(p, l, sample);
}

bool NOXDrumModule::samplePlays(const Sample* sample) const
{
    // Both places count: a layer may hold the sample while nothing sounds, and a voice may still
    // sound it after the layer has moved on.
    for (const NOXDrumPad& pad : m_pads)
        for (const DrumModuleLayer& layer : pad.core.layers)
            if (layer.sample.load(std::memory_order_relaxed) == sample)
                return true;
    return voicesPlay(voices(), sample);
}

// Answers the loop's length in beats, or 0 when the sample cannot loop. The slice list needs one
// entry beyond the last slice, whose beat is the end: eight slices over four beats have
// slices[8].beat = 4.
double NOXDrumModule::loopBeats(const Sample* sample)
{
    if (!sample || sample->sliceCount < 2 || sample->slices.size() < size_t(sample->sliceCount) + 1)
        return 0.0;
    const double beats = sample->slices[sample->sliceCount].beat;
    return beats > 0.0 && std::isfinite(beats) ? beats : 0.0;
}

void NOXDrumModule::takeNewSamples()
{
    // Runs at the start of each block and before each hit. When nothing changed it costs two
    // relaxed loads per record.
    for (int r = 0; r < kLoopRecords; ++r) {
        NOXLayerLoop& loop = m_loops[r];
        const int p = r % kPads;
        const int l = r / kPads;
        NOXDrumLayerItems& items = m_pads[p].layers[l];
        DrumModuleLayer& layer = m_pads[p].core.layers[l];
        // The plain load comes first so that the costlier exchange happens only when the flag is
        // up. The exchange clears the flag before the data is read, so a change arriving meanwhile
        // raises it again for the next call.
        const bool sampleChanged = loop.sampleChanged.load(std::memory_order_relaxed) != 0
                                   && loop.sampleChanged.exchange(0, std::memory_order_acq_rel) != 0;
        const bool regionChanged = items.regionChanged.load(std::memory_order_relaxed) != 0
                                   && items.regionChanged.exchange(0, std::memory_order_acq_rel) != 0;
        if (sampleChanged) {
            // The old sample's loop ends here; the next hit starts the new one.
            loop.state = NOXLayerLoop::kIdle;
            cancelQueued(r);
        }
        // A new sample brings its region along, so both the layer's limits and its sample change
        // before the next voice starts.
        if (sampleChanged || regionChanged) {
            layer.regionStart = items.regionStart.load(std::memory_order_relaxed);
            layer.regionEnd = items.regionEnd.load(std::memory_order_relaxed);
        }
        if (sampleChanged)
            layer.sample.store(items.loaded.load(std::memory_order_acquire), std::memory_order_release);
    }
}

void NOXDrumModule::releaseOneSample()
{
    // samplePlays tells the queue what is still in use. process calls this after takeNewSamples,
    // when the layers already point at the replacements.
    m_releases.releaseOne([this](const Sample* sample) { return samplePlays(sample); });
}

void NOXDrumModule::idle()
{
    m_releases.idle();
    vxDSP::idle();
}

bool NOXDrumModule::loadLayerWave(int p, int l, const char* path, int length)
{
    NOXDrumLayerItems& items = m_pads[p].layers[l];
    NOXLayerLoop& loop = m_loops[p + 16 * l];
    // Raised before the load, so the running loop of this layer ends at once, even if the load
    // then fails and the old sample stays.
    loop.sampleChanged.store(1, std::memory_order_release);
    const size_t pathLength = path && length > 0 ? strnlen(path, size_t(length)) : 0;
    // An empty or missing path unloads the layer and clears its texts, which counts as success.
    if (pathLength == 0) {
        setLoaded(p, l, nullptr);
        items.wavePath.clear();
        items.missingPath.clear();
        items.waveInfo.clear();
        loop.loopOn.store(0);
        ++m_changeCount;
        return true;
    }
    const std::string wanted(path, pathLength);
    T8ContentStore* store = contentStore();
    T8ContentItem* item = store ? store->load(wanted.c_str(), true, false) : nullptr;
    auto* sample = dynamic_cast<Sample*>(item);
    // An item of another kind still carries a reference and has to give it back.
    if (!sample) {
        if (item)
            item->release();
        // Keeps the first path that failed. padItem answers it in place of the loaded one, so a
        // saved state goes on naming the wanted sample until a load succeeds or the layer is
        // emptied.
        if (items.missingPath.empty()) {
            items.missingPath.assign(wanted.begin(), wanted.end());
            items.missingPath.push_back('\0');
        }
        return false;
    }
    // A sample without frames is refused; what was loaded stays, but no longer as a loop.
    if (sample->frames <= 0) {
        sample->release();
        loop.loopOn.store(0);
        return false;
    }
    const bool sliced = loopBeats(sample) > 0.0 && !m_kitBuilding;
    loop.loopOn.store(sliced ? 1 : 0);
    items.missingPath.clear();
    items.setRegion(0.0, 1.0);
    items.curveLength = sliced ? 2.0f : float(sample->frames) / std::max(sample->sampleRate, 1.0f);
    items.wavePath.assign(wanted.begin(), wanted.end());
    items.wavePath.push_back('\0');
    std::string info;
    sample->describe(info);
    items.waveInfo.assign(info.begin(), info.end());
    items.waveInfo.push_back('\0');
    // Must follow the new curveLength, which is the limit the curves are cut to.
    cutCurves(p);
    // Hands over the reference from the store. It comes after region, texts and curves, so the
    // layer's data is in place when the new pointer is published.
    setLoaded(p, l, sample);
    ++m_changeCount;
    if (auto* chain = getObserverChain())
        chain->notify(this, kNoticeKind, dataIndex(p, l * kItemsPerLayer + kWave), 0.0f, nullptr, 0);
    return true;
}

void NOXDrumModule::cutCurves(int p)
{
    // A blob is a row of records of two 32-bit words, the first being a time in microseconds. In
    // the first record that word holds the record count instead, so the first point is never
    // compared with the limit.
    constexpr int kRecord = BreakpointCurve::kRecordSize;
    for (int l = 0; l < 2; ++l) {
        NOXDrumLayerItems& items = m_pads[p].layers[l];
        DrumModuleLayer& layer = m_pads[p].core.layers[l];
        const double limit = double(items.curveLength) * 1000000.0;
        for (int c = 0; c < 3; ++c) {
            std::vector<char>& blob = items.curves[c];
            const int count = int(blob.size()) / kRecord;
            // Blobs with fewer than two points or a broken length are left alone.
            if (count < 2 || int(blob.size()) % kRecord != 0)
                continue;
            // Stored as given: in either byte order.
            std::vector<std::int32_t> words(blob.size() / 4);
            std::memcpy(words.data(), blob.data(), blob.size());
            bool swapped = false;
            // The known count reveals the byte order: if the first word differs from it, all words
            // are swapped, and if it still differs the blob is not understood and stays as it was.
            if (words[0] != count) {
                for (std::int32_t& w : words)
                    w = std::int32_t(__builtin_bswap32(std::uint32_t(w)));
                swapped = true;
                if (words[0] != count)
                    continue;
            }
            int kept = count;
            // A point exactly at the limit goes too. With 0.5 seconds the limit is 500000: of
            // three points, the later ones at 200000 and 700000, two are kept.
            for (int i = 1; i < count; ++i) {
                if (double(words[size_t(2 * i)]) >= limit) {
                    kept = i;
                    break;
                }
            }
            if (kept == count)
                continue;
            // The count in the first record has to shrink with the blob, and the words go back to
            // the byte order they came in.
            words.resize(size_t(2 * kept));
            words[0] = kept;
            if (swapped)
                for (std::int32_t& w : words)
                    w = std::int32_t(__builtin_bswap32(std::uint32_t(w)));
            blob.assign(reinterpret_cast<const char*>(words.data()),
                        reinterpret_cast<const char*>(words.data()) + words.size() * 4);
            // The rendering curve must be given the shortened blob as well, or it would go on
            // playing the removed points.
            BreakpointCurve& curve = c == 0 ? layer.pitchCurve : c == 1 ? layer.filterCurve : layer.ampCurve;
            curve.setData(blob.data(), int(blob.size()));
        }
    }
}

void* NOXDrumModule::contentList(bool missing) const
{
    return drumpad::contentList(kPads, missing, [this](int p, int l, const Sample** sample) -> const LayerTexts& {
        const NOXDrumLayerItems& items = m_pads[p].layers[l];
        *sample = items.loaded.load(std::memory_order_acquire);
        return items;
    });
}

bool NOXDrumModule::relink(const void* data, int length)
{
    return relinkLayers(data, length, [this](const std::string& oldPath, const char* newPath, int newLength) {
        bool reloaded = false;
        // Layer A of every pad before layer B.
        for (int l = 0; l < 2; ++l) {
            for (int p = 0; p < kPads; ++p) {
                NOXDrumLayerItems& layer = m_pads[p].layers[l];
                if (!namesPath(layer, oldPath))
                    continue;
                // loadLayerWave resets the region to the whole sample, so a relinked layer gets
                // its old region back afterwards.
                const double start = layer.regionStart.load();
                const double end = layer.regionEnd.load();
                // Loaded before the results are combined, so an earlier success does not stop the
                // remaining layers from loading.
                const bool loaded = loadLayerWave(p, l, newPath, newLength);
                layer.setRegion(start, end);
                reloaded = reloaded || loaded;
            }
        }
        ++m_changeCount;
        return reloaded;
    });
}

void NOXDrumModule::clearPadsForKit()
{
    // Covers the kit-wide parameters and those of the pads. Base key and swing have higher indexes
    // and keep their values, as do the curves, which the loop below does not touch.
    for (int i = 0; i < kDataBase; ++i)
        setParameter(i, m_table[i].defaultValue);
    for (int p = 0; p < kPads; ++p) {
        setPadItem(p, kName, nullptr, 0);
        setPadItem(p, kItemsPerLayer + kName, nullptr, 0);
        setPadItem(p, kWave, nullptr, 0);
        setPadItem(p, kItemsPerLayer + kWave, nullptr, 0);
    }
}

void NOXDrumModule::setRegion(int p, double start, double end)
{
    // Goes through the view item of layer A, so a region set here is handled like one from the
    // host.
    unsigned char record[kViewRecord] = {};
    writeViewRecord(record, start, end);
    setPadItem(p, kView, record, kViewRecord);
}

void NOXDrumModule::spreadSample(const char* path, int length)
{
    const size_t pathLength = path && length >= 1 ? strnlen(path, size_t(length)) : 0;
    if (pathLength == 0)
        return;
    // Path and region are copied first, because clearPadsForKit empties the paths and regions they
    // may have come from.
    const std::string wanted(path, pathLength);
    const int selected = m_selectedPad.load(std::memory_order_relaxed);
    // The pads inherit the selected pad's way of playing: if its layer A does not loop, the copies
    // are loaded as plain samples.
    m_kitBuilding = m_loops[selected].loopOn.load() == 0;
    double start = 0.0;
    double end = 1.0;
    int viewLength = 0;
    if (const void* view = getData(dataIndex(selected, kView), &viewLength); view && viewLength >= 16) {
        std::memcpy(&start, view, 8);
        std::memcpy(&end, static_cast<const char*>(view) + 8, 8);
    }
    clearPadsForKit();
    for (int b = 0; b < kPads; ++b) {
        // Wave before region, since loading resets the region.
        setPadItem(b, kWave, wanted.c_str(), int(wanted.size()) + 1);
        setRegion(b, start, end);
        // Pad b plays b - 7 semitones from the sample's own pitch.
        const float c = float(b) / 24.0f - 7.0f / 24.0f;
        // Inverts the squared pitch curve, where c is the shift in units of 24 semitones. Pad 7
        // has c = 0 and gets 0.5; pad 15 is 8 semitones up, c = 0.333, and gets (1 + 0.577) / 2 =
        // 0.789.
        const float x = c >= 0.0f ? (1.0f + std::sqrt(c)) / 2.0f : (1.0f - std::sqrt(-c)) / 2.0f;
        setParameter(padParameterIndex(b, kPadPitch), x);
    }
    m_kitBuilding = false;
}

void NOXDrumModule::makeKitFromLoop(const char* path, int length, bool kitMode)
{
    std::string loop;
    // Comes with a reference that each way out of this method has to release.
    Sample* sample = loadLoop(contentStore(), path, length, &loop);
    if (!sample)
        return;
    // Only a sliced loop makes a kit.
    if (sample->sliceCount < 2) {
        sample->release();
        return;
    }
    clearPadsForKit();
    BeatAnalysis* analysis = BeatAnalysis::of(*sample);
    m_kitBuilding = true;
    const int pathBytes = int(loop.size()) + 1;
    // Cutting needs more than three onsets and at least one second of sound. Otherwise the first
    // pad gets the whole loop and the rest stay empty.
    if (analysis && analysis->onsetCount > 3 && double(sample->frames) >= double(sample->sampleRate)) {
        static const char* const kitNames[4] = {"Kick", "Snare", "Hat", "Open Hat"};
        const double frames = double(sample->frames);
        for (int i = 0; i < kPads; ++i) {
            // With kitMode the analysis chooses the slice for each pad, without it the slices go
            // on in order.
            const int s = kitMode ? analysis->padTable[i] : i;
            // The end of a slice is the start of the next onset, so onset s + 1 must exist. The
            // first pad without a usable slice ends the kit, leaving the later pads cleared.
            if (s < 0 || s >= analysis->onsetCount || size_t(s) + 1 >= analysis->onsets.size())
                break;
            setPadItem(i, kWave, loop.c_str(), pathBytes);
            setRegion(i, double(analysis->onsets[size_t(s)].refinedStart) / frames,
                      double(analysis->onsets[size_t(s) + 1].refinedStart) / frames);
            // The first four pads of a kit carry drum names. Others are named by slice counted
            // from 1, so a pad that plays s = 6 is "Slice 7".
            const std::string name = kitMode && i < 4 ? std::string(kitNames[i]) : "Slice " + std::to_string(s + 1);
            setPadItem(i, kName, name.c_str(), int(name.size()) + 1);
        }
    } else {
        setPadItem(0, kWave, loop.c_str(), pathBytes);
        setRegion(0, 0.0, 1.0);
    }
    // The pads hold references of their own.
    sample->release();
    m_kitBuilding = false;
}

// ---------------------------------------------------------------------------
// Data items

bool NOXDrumModule::setPadItem(int p, int j, const void* data, int length)
{
    NOXDrumPad& pad = m_pads[p];
    // Handled before the split into layer and item, as it belongs to neither layer.
    if (j == kLastPreset) {
        storeText(pad.lastPreset, data, length);
        if (auto* chain = getObserverChain())
            chain->notify(this, kNoticeKind, dataIndex(p, j), 0.0f, nullptr, 0);
        return true;
    }
    const int l = j / kItemsPerLayer;
    NOXDrumLayerItems& items = pad.layers[l];
    DrumModuleLayer& layer = pad.core.layers[l];
    switch (j % kItemsPerLayer) {
    case kWaveInfo:
        // Null or a single byte is accepted but changes nothing; the text is cleared by unloading
        // the wave.
        if (data && length >= 2)
            storeText(items.waveInfo, data, length);
        return true;
    case kWave:
        return loadLayerWave(p, l, static_cast<const char*>(data), data ? length : 0);
    case kView: {
        double start = 0.0, end = 1.0;
        int marker = 0;
        if (!readViewRegion(data, length, 2, &start, &end, &marker))
            return false;
        items.setRegion(start, end);
        // The region reaches the audio side with the next process call; a
        // running loop goes on.
        NOXLayerLoop& loop = m_loops[p + 16 * l];
        // Marker 1 leaves the loop flag as it is and anything else turns it off, so setting a view
        // cannot start looping. padItem answers 1 for a looping layer and 2 otherwise, which lets
        // a saved view come back unchanged.
        if (marker != 1)
            loop.loopOn.store(0);
        ++m_changeCount;
        return true;
    }
    case kName:
        storeText(items.name, data, length);
        // Observers hear about layer A's name alone.
        if (l == 0)
            if (auto* chain = getObserverChain())
                chain->notify(this, kNoticeKind, dataIndex(p, j), 0.0f, nullptr, 0);
        return true;
    default:
        // The remaining items are the curves, numbered 0 pitch, 1 filter and 2 amplitude.
        return setCurveItem(items, layer, j % kItemsPerLayer - kPitchCurve, data, length);
    }
}

const void* NOXDrumModule::padItem(int p, int j, int* length)
{
    NOXDrumPad& pad = m_pads[p];
    // An empty text answers null and leaves the length alone, which getData has already set to 0.
    auto answer = [length](const std::vector<char>& text) -> const void* {
        if (text.empty())
            return nullptr;
        *length = int(text.size());
        return text.data();
    };
    if (j == kLastPreset)
        return answer(pad.lastPreset);
    const int l = j / kItemsPerLayer;
    NOXDrumLayerItems& items = pad.layers[l];
    switch (j % kItemsPerLayer) {
    case kWaveInfo: return answer(items.waveInfo);
    // A path that failed to load goes before the loaded one, so that saving does not lose it.
    case kWave: return answer(items.missingPath.empty() ? items.wavePath : items.missingPath);
    case kView: {
        // No overview address: the record is the same in every process.
        std::memset(m_viewAnswer, 0, sizeof m_viewAnswer);
        // The record holds the start at byte 0, the end at 8, the marker at 16 and the frame count
        // at 20. It sits in one buffer for all layers, so it must be copied before the next view
        // is asked for.
        const std::int32_t marker = m_loops[p + 16 * l].loopOn.load() ? 1 : 2;
        Sample* sample = items.loaded.load(std::memory_order_acquire);
        const std::int32_t frames = sample ? sample->frames : 0;
        const double start = items.regionStart.load();
        const double end = items.regionEnd.load();
        std::memcpy(m_viewAnswer, &start, 8);
        std::memcpy(m_viewAnswer + 8, &end, 8);
        std::memcpy(m_viewAnswer + 16, &marker, 4);
        std::memcpy(m_viewAnswer + 20, &frames, 4);
        *length = kViewRecord;
        return m_viewAnswer;
    }
    case kName: return answer(items.name);
    default: {
        std::vector<char>& blob = items.curves[j % kItemsPerLayer - kPitchCurve];
        if (blob.empty())
            blob = defaultCurve();
        return answer(blob);
    }
    }
}

void NOXDrumModule::resetAll()
{
    // Starts at kPadBase, so the kit-wide parameters keep their values, unlike in clearPadsForKit.
    for (int i = kPadBase; i < kDataBase; ++i)
        setParameter(i, getParameterInfo(i)->defaultValue);
    for (int p = 0; p < kPads; ++p)
        for (int j = 0; j < kDataPerPad; ++j)
            setPadItem(p, j, nullptr, 0);
    ++m_changeCount;
}

bool NOXDrumModule::setData(int id, const void* data, int length)
{
    int p = 0;
    int local = id;
    // Ids outside the parameter and item range, such as the four-character ones, stay as they are,
    // and the later tests compare the undecoded id.
    if (id >= 0 && id < kBaseKey)
        decodeIndex(id, &p, &local);
    if (local >= kDataBase && local < kDataBase + kDataPerPad)
        return setPadItem(p, local - kDataBase, data, length);
    switch (local) {
    case 7: {
        if (!data || length < 8)
            return false;
        auto* bytes = static_cast<const signed char*>(data);
        // Note and velocity share one integer, so 60 at 100 is 60 * 256 + 100 = 15460. A zero low
        // byte means nothing waits; a note that does wait is not replaced before process has taken
        // it.
        if ((m_audition.load(std::memory_order_relaxed) & 0xFF) == 0)
            m_audition.store(int(bytes[1]) * 256 + int(bytes[2]), std::memory_order_release);
        // The parent gets a copy with a different first byte, which leaves the caller's data
        // untouched.
        unsigned char copy[8];
        std::memcpy(copy, data, 8);
        copy[0] = 112;
        if (m_dspParent)
            m_dspParent->setData(129, copy, 8);
        return true;
    }
    case 8: {
        if (!data || length < 20)
            return false;
        float* values = nullptr;
        std::int32_t count = 0;
        std::memcpy(&values, static_cast<const char*>(data) + 8, sizeof values);
        std::memcpy(&count, static_cast<const char*>(data) + 16, 4);
        if (!values || count < 1)
            return false;
        std::fill(values, values + count, 0.5f);
        return true;
    }
    case 11: resetAll(); return true;
    // The last argument chooses the slices in their own order here; kMakeKitFromLoop asks for the
    // drum layout instead.
    case 22: makeKitFromLoop(static_cast<const char*>(data), data ? length : 0, false); return true;
    case 23: spreadSample(static_cast<const char*>(data), data ? length : 0); return true;
    case kMakeKitFromLoop:
        makeKitFromLoop(static_cast<const char*>(data), data ? length : 0, true);
        return true;
    case 16:
    case 17:
    case 18: {
        if (!data || length < 4)
            return false;
        std::int32_t v = 0;
        std::memcpy(&v, data, 4);
        // Clamped because the value is used as an array index without further checks.
        if (local == 16)
            m_selectedPad.store(std::clamp(int(v), 0, kPads - 1), std::memory_order_relaxed);
        else
            m_displayValues[local - 17] = v;
        return true;
    }
    default: break;
    }
    if (id == DrumPatchLink::kPartSettings) {
        bool partSends = true;
        DrumPatchLink::readPartSettings(data, length, &partSends, &m_partOutputs);
        return true;
    }
    if (id == nox::fourcc("T8sd") || id == nox::fourcc("T8sr"))
        return relink(data, length);
    if (id == nox::fourcc("PADs")) {
        clearPadLights();
        return true;
    }
    return T8MidiPartArp::setData(id, data, length);
}

const void* NOXDrumModule::getData(int id, int* length)
{
    int dummy = 0;
    // Lets callers pass no length, as the paths below write through the pointer.
    if (!length)
        length = &dummy;
    *length = 0;
    int p = 0;
    int local = id;
    if (id >= 0 && id < kBaseKey)
        decodeIndex(id, &p, &local);
    if (local >= kDataBase && local < kDataBase + kDataPerPad)
        return padItem(p, local - kDataBase, length);
    const int selected = m_selectedPad.load(std::memory_order_relaxed);
    switch (local) {
    case 15:
        // Reading takes the value: the next call answers -1 until another pad has been noted.
        m_answer = m_lastPad.exchange(-1, std::memory_order_relaxed);
        *length = 4;
        return &m_answer;
    case 16: m_answer = selected; *length = 4; return &m_answer;
    case 17:
    case 18: m_answer = m_displayValues[local - 17]; *length = 4; return &m_answer;
    case 19:
    case 20:
        m_floatAnswer[0] = m_pads[selected].layers[local - 19].curveLength;
        *length = 4;
        return m_floatAnswer;
    case 21:
        m_floatAnswer[0] = m_displayPosition[0].load(std::memory_order_relaxed);
        m_floatAnswer[1] = m_displayPosition[1].load(std::memory_order_relaxed);
        *length = 8;
        return m_floatAnswer;
    default: break;
    }
    if (local >= 24 && local < 56) {
        // Ids 24 to 39 are the layer A loops and 40 to 55 those of layer B, so 41 gives record 17.
        const int r = local < 40 ? local - 24 : local - 40 + 16;
        m_byteAnswer = m_loops[r].loopOn.load() ? 1 : 0;
        *length = 1;
        return &m_byteAnswer;
    }
    if (id == nox::fourcc("T8ls") || id == nox::fourcc("T8ms")) {
        void* list = contentList(id == nox::fourcc("T8ms"));
        *length = list ? 8 : 0;
        return list;
    }
    if (id == nox::fourcc("PADs")) {
        for (int i = 0; i < kPads; ++i) {
            // Each read dims a light by one step and answers the lowered value: a stored 8 answers
            // 7, and at 0 it stays 0. The exchange is retried so that a hit stored at the same
            // moment is not overwritten.
            int v = m_padLights[i].load(std::memory_order_relaxed);
            while (v > 0 && !m_padLights[i].compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) {
            }
            m_lightsAnswer[i] = std::max(v - 1, 0);
        }
        *length = int(sizeof m_lightsAnswer);
        return m_lightsAnswer;
    }
    return T8MidiPartArp::getData(id, length);
}

// ---------------------------------------------------------------------------
// Events and voices

NOXDrumModule::NoteOn NOXDrumModule::readNoteOn(const unsigned char* event)
{
    NoteOn e;
    e.note = event[1];
    e.velocity = event[2];
    e.hit = readHit(event);
    std::int32_t slice = 0;
    std::memcpy(&slice, event + kSliceField, sizeof slice);
    // Negative slice numbers fall back to 0, the whole region.
    e.hit.slice = std::max(slice, 0);
    if (e.hit.extended) {
        // A rate from outside that is not a number, or beyond reason, would
        // make a voice that never ends.
        const float r = eventFloat(event, kRateField);
        e.rate = std::isfinite(r) ? std::clamp(r, 0.0f, 64.0f) : 1.0f;
    }
    return e;
}

bool NOXDrumModule::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    // The low four bits, the channel in MIDI messages, are ignored.
    const int status = event[0] & 0xF0;
    switch (status) {
    case 0x90: {
        // MIDI sends a note-on with velocity 0 as a note-off, and the step events below follow the
        // same rule.
        if (event[2] == 0)
            return noteOff(event[1], 0);
        const int p = event[1] - m_baseKey;
        if (p < 0 || p >= kPads)
            return false;
        // A plain note-on is rewritten as a step event with gain 1 and slice 0, so both kinds
        // reach noteOn by the same path.
        unsigned char step[32] = {};
        step[0] = kEventStep;
        step[1] = event[1];
        step[2] = event[2];
        const float gain = 1.0f;
        std::memcpy(step + 12, &gain, 4);
        return handleEvent(step, 0, true);
    }
    case kEventStep:
    case kEventNoteOnExtended:
        if (event[2] == 0)
            return noteOff(event[1], 0);
        return noteOn(readNoteOn(event));
    case 0x80:
        return noteOff(event[1], event[2]);
    default:
        // All notes off fades the voices; the loops go on with their next
        // slice.
        return moduleEvent(event, voices());
    }
}

bool NOXDrumModule::noteOff(int note, int velocity)
{
    const int p = note - m_baseKey;
    if (p < 0 || p >= kPads)
        return false;
    // Read once, so the test and the loop below agree even if a flag changes meanwhile.
    const bool looping[2] = {m_loops[p].loopOn.load(std::memory_order_relaxed) != 0,
                             m_loops[p + kPads].loopOn.load(std::memory_order_relaxed) != 0};
    // A one-shot loop runs to its end while the host plays; a note-off
    // with velocity 0 is the end of the held note, not a stop.
    if (m_pads[p].playMode == 1 && (looping[0] || looping[1]) && m_transportPlaying && velocity == 0)
        return false;
    // Bit 0 stands for layer A and bit 1 for layer B. Looping layers are taken out, and what
    // remains decides whether voices must be released.
    int layers = 3;
    for (int l = 0; l < 2; ++l) {
        if (looping[l]) {
            stopLayerLoop(p, l);
            layers -= 1 << l;
        }
    }
    // With both layers looping no voice is released: the slices already sounding finish by
    // themselves.
    if (layers == 0)
        return true;
    // Any velocity releases, 0x80 included.
    releaseNote(voices(), note);
    return true;
}

void NOXDrumModule::freeVoice(T8Voice* voice, float* report)
{
    SampledDrumCore::freeVoice(this, voice, report);
}

DrumLayerContext NOXDrumModule::layerContext() const
{
    // No centre boost, a smoothed pan.
    return SampledDrumCore::layerContext(false, true);
}

bool NOXDrumModule::noteOn(const NoteOn& e)
{
    // A sample set since the last block plays from this hit on.
    takeNewSamples();
    bool taken = false;
    // A negative pad means the hit sounds nothing here, and taken then says whether it still
    // counts as handled.
    const int p = padForHit(e.note, e.hit, &taken);
    if (p < 0)
        return taken;

    // A re-trigger stops the pad's loops and releases what the note still
    // sounds first; with the hit's velocity, so it is never ignored.
    bool running = false;
    for (int l = 0; l < 2; ++l) {
        const NOXLayerLoop& loop = m_loops[p + kPads * l];
        running = running || (loop.loopOn.load(std::memory_order_relaxed) != 0 && loop.state != NOXLayerLoop::kIdle);
    }
    // The velocity passed on is above zero, since handleEvent sends zero to noteOff, and so the
    // one-shot exception there does not apply.
    if (running || voices()) {
        const unsigned char off[4] = {0x80, std::uint8_t(e.note), std::uint8_t(e.velocity), 0};
        handleEvent(off, 0, true);
    }

    // A hit may split: looping layers start their records, and the others share one ordinary
    // voice.
    int layers = 3;
    for (int l = 0; l < 2; ++l) {
        const int r = p + kPads * l;
        if (m_loops[r].loopOn.load(std::memory_order_relaxed) != 0) {
            startLayerLoop(r, e.velocity);
            layers -= 1 << l;
        }
    }
    if (layers != 0)
        startPadVoice(e, p, layers);
    return true;
}

void NOXDrumModule::startPadVoice(const NoteOn& e, int p, int layers)
{
    DrumModulePad& pad = m_pads[p].core;
    // Poly counts the note's voices that sound one of these layers, so the
    // slices of one layer's loop do not end what the other layer plays.
    auto soundsLayer = [layers](const DrumModuleVoice& v) {
        return ((layers & 1) && v.layers[0].data) || ((layers & 2) && v.layers[1].data);
    };
    // The new voice counts towards poly, so of the voices that match, the first poly - 1 in the
    // list stay. With poly 3 two are kept and the third and later are freed; with poly 1 they all
    // go.
    int remaining = pad.poly;
    for (T8Voice* v = voices(); v;) {
        // Fetched first, because freeVoice may take the voice off the list.
        T8Voice* next = v->nextInUser;
        if (v->key == e.note && soundsLayer(v->stateAs<DrumModuleVoice>()) && --remaining <= 0)
            freeVoice(v, nullptr);
        v = next;
    }
    // Without a free voice the hit stays silent; a loop still goes on to its next slice.
    T8Voice* voice = allocateVoice(pad.group, nullptr);
    if (voice)
        startVoice(voice, e, p, layers);
}

void NOXDrumModule::startVoice(T8Voice* voice, const NoteOn& e, int p, int layers)
{
    DrumModulePad& pad = m_pads[p].core;
    DrumModuleVoice& v = voice->startState<DrumModuleVoice>();
    voice->key = e.note;
    v.killed = false;
    v.pad = &pad;
    // One behind the pad on purpose, so the first render sees a change and takes over the pad's
    // current values.
    v.changeCount = pad.changeCount - 1;
    // The same curve as the decay parameter, continued above 1: a rate of 0.5 gives 0.375, 1 gives
    // 1 and 2 gives 3.
    v.rateFactor = e.hit.extended ? e.rate * (e.rate + 1.0f) / 2.0f : 1.0f;
    v.rateFactor = velocityRate(v.rateFactor, e.velocity, pad.velocityRateSensitivity);
    v.holdCountdown = holdSamples(double(m_globalDecayFactor), v.rateFactor, pad.hold);
    const DrumLayerContext ctx = layerContext();
    for (int l = 0; l < 2; ++l) {
        DrumModuleLayerVoice& lv = v.layers[l];
        if (layers & (1 << l)) {
            DrumLayerKernels::startLayerVoice(ctx, lv, pad, pad.layers[l], e.hit);
        } else {
            // This layer plays its loop instead: silent in this voice.
            lv.pad = &pad;
            lv.layer = &pad.layers[l];
            lv.sample = nullptr;
            // Null data is also what startPadVoice looks at when it counts the voices of a layer.
            lv.data = nullptr;
        }
    }
}

// ---------------------------------------------------------------------------
// Slice loops

void NOXDrumModule::cancelQueued(int r)
{
    // The event's tag is the record number. A cancelled step keeps its place in the queue until it
    // falls due or dropCancelledEvents removes it.
    PartEvent cancel{};
    cancel.bytes[0] = kEventQueueCommand;
    cancel.bytes[1] = PartEventQueue::kCancelTag;
    cancel.bytes[2] = std::uint8_t(r);
    postEvent(cancel);
}

void NOXDrumModule::stopLayerLoop(int p, int l)
{
    const int r = l * kPads + p;
    // Both steps are needed: the cancel takes the queued slice, and the idle state stops
    // scheduleNextSlice from adding another.
    cancelQueued(r);
    m_loops[r].state = NOXLayerLoop::kIdle;
}

void NOXDrumModule::startLayerLoop(int r, int velocity)
{
    NOXLayerLoop& loop = m_loops[r];
    // Whatever the record still has queued (a slice left by a transport
    // stop) goes, so only one step event per record is ever queued.
    cancelQueued(r);
    // The state makes scheduleNextSlice play slice 0 at the hit and restart the loop's position
    // there.
    loop.state = NOXLayerLoop::kStartRequested;
    loop.velocity = velocity;
    loop.slice = -1;
    scheduleNextSlice(r);
}

std::int32_t NOXDrumModule::sliceDueTime(const NOXLayerLoop& loop, double beat) const
{
    // Samples from the loop's start (or its last tempo change), less the
    // whole samples played since: the same at every block size.
    const std::int64_t fromStart = sequencerDueTime(beat, 0.0, loop.position.base(), m_samplesPerBeat);
    const std::int64_t due = fromStart - loop.position.elapsed();
    constexpr std::int64_t kLimit = 1000000000;
    // Bounded so that the conversion to 32 bits cannot overflow; a late slice gives a negative
    // time.
    return std::int32_t(std::clamp(due, -kLimit, kLimit));
}

void NOXDrumModule::scheduleNextSlice(int r)
{
    if (r < 0 || r >= kLoopRecords)
        return;
    NOXLayerLoop& loop = m_loops[r];
    // Reached after a stop as well, when the last queued slice has played, and this is where the
    // chain of steps ends.
    if (loop.state == NOXLayerLoop::kIdle || loop.loopOn.load(std::memory_order_relaxed) == 0)
        return;
    const int p = r % kPads;
    const NOXDrumPad& pad = m_pads[p];
    const Sample* sample = pad.core.layers[r / kPads].sample.load(std::memory_order_relaxed);
    const double length = loopBeats(sample);
    if (length <= 0.0) {
        // Nothing to loop over (the sample went before the loop flag did).
        loop.state = NOXLayerLoop::kIdle;
        return;
    }
    const int count = int(sample->sliceCount);
    // Outside process there is no current block, so a hit counts from offset 0 and the limit per
    // block has nothing to hold back.
    const int blockEnd = m_inProcess ? m_blockFrames : 0;
    const int hitOffset = m_inProcess ? m_blockOffset : 0;

    m_stepTemplate.writeInt(kTagField, r);
    m_stepTemplate.bytes[1] = 0;
    m_stepTemplate.bytes[2] = std::uint8_t(loop.velocity);
    if (loop.state == NOXLayerLoop::kStartRequested) {
        // Slice 0 at once; the loop counts from the hit, wherever in its
        // block it came.
        loop.position.set(0.0);
        // The position counts from the block's start, so a hit at offset 100 begins at -100. A
        // slice half a beat later, 12000 samples on, is then due at 12100, and the advance at the
        // block's end keeps this in step.
        loop.position.advance(-hitOffset);
        m_stepTemplate.writeInt(kSliceField, 0);
        m_stepTemplate.setDueTime(hitOffset);
        postEvent(m_stepTemplate);
        loop.state = NOXLayerLoop::kRunning;
        loop.slice = 0;
        return;
    }

    int c = loop.slice + 1;
    bool ended = false;
    if (c >= count) {
        // Takes one loop length off the position, so the slice beats, which start again at 0,
        // count from the new pass and no time is lost at the seam.
        loop.position.shift(-length);
        c = 0;
        // A one-shot loop ends after one pass only while the host plays; with the transport
        // stopped it repeats.
        ended = pad.playMode == 1 && m_transportPlaying;
    }
    // Towards the nearest grid line by the quantize amount, then swung: no
    // delay on a half beat, a twelfth of a beat on the off-beat sixteenth.
    const double b = sample->slices[size_t(c)].beat;
    const double q = pad.grid;
    const double a = pad.quantize;
    // With a grid of 0.25, beat 0.55 goes to 0.5; at a quantize amount of 0.5 the result is
    // halfway, 0.525.
    const double d = std::trunc((q * 0.5 + b) / q) * q * a + (1.0 - a) * b;
    const double g = std::isfinite(d) ? std::fmod(d, 0.5) : 0.0;
    const int k = int(g * 4.0);
    // The delay grows from 0 on the half beat to 0.0833 at 0.25 and falls back to 0 at the next
    // half beat, so 0.375 gets about 0.0417. Neighbouring slices keep their order. Swing scales
    // it: at full swing and 24000 samples per beat the off-beat sixteenth comes 2000 samples late.
    const double w = k == 0 ? g * 0.333333 : k == 1 ? 0.08333325 - (g - 0.25) * 0.333333 : 0.0;
    std::int32_t due = sliceDueTime(loop, d + w * double(m_swing));
    loop.slice = c;
    // Nothing is queued, so the loop stays silent until a new hit starts it again.
    if (ended)
        return;
    // However short the loop, no record plays more than its slices in one
    // block: the next one waits for the next block.
    if (loop.stepsThisBlock >= count && due < blockEnd)
        due = blockEnd;
    // Counted from 0 here; handleDueEvent adds 1, because in a note-on 0 means the whole region.
    m_stepTemplate.writeInt(kSliceField, c);
    m_stepTemplate.setDueTime(due);
    postEvent(m_stepTemplate);
}

void NOXDrumModule::handleDueEvent(int offset)
{
    // Kept current so that a loop started from here counts from the right place in the block.
    m_blockOffset = offset;
    const PartEvent& e = m_queue.head();
    // Other kinds, cancelled steps among them, are removed without a sound.
    if (e.kind() != kEventStep) {
        m_queue.popHead();
        return;
    }
    // The fields are read before popHead, because e refers to the queue's own storage.
    const int r = e.readInt(kTagField);
    const int slice = e.readInt(kSliceField);
    m_queue.popHead();
    if (r < 0 || r >= kLoopRecords)
        return;
    const int p = r % kPads;
    ++m_loops[r].stepsThisBlock;
    m_noteOnTemplate.bytes[1] = std::uint8_t(std::clamp(m_baseKey + p, 0, 127));
    m_noteOnTemplate.bytes[2] = std::uint8_t(m_loops[r].velocity);
    m_noteOnTemplate.writeInt(kSliceField, slice + 1);
    const NoteOn on = readNoteOn(m_noteOnTemplate.bytes);
    // Just the record's own layer sounds, so the pad's other layer is neither started nor counted
    // for poly.
    startPadVoice(on, p, r < kPads ? 1 : 2);
    // Velocity 100 gives 6 + 2 = 8. The added 2 keeps even the softest hit visible, as the first
    // read lowers the value by one.
    m_padLights[p].store((on.velocity >> 4) + 2, std::memory_order_relaxed);
    // Queues the successor only now, which keeps one live step per record; a short slice may fall
    // due again in the same block.
    scheduleNextSlice(r);
}

void NOXDrumModule::dropCancelledEvents()
{
    // Cancelled events stay queued until their time; a flood of re-triggers
    // must not fill the queue and push out a live slice.
    if (m_queue.count() <= kLoopRecords * 2)
        return;
    int kept = 0;
    for (int i = 0; i < m_queue.count(); ++i) {
        const PartEvent& e = m_queue.at(i);
        if (e.kind() == kEventCancelled)
            continue;
        // Each record has at most one live step, so the live loop events fit into this many
        // places. Nothing has been changed yet at this point, so giving up leaves the queue
        // intact.
        if (kept == kLoopRecords)
            return; // more live events than records: leave the queue alone
        m_kept[kept++] = e;
    }
    m_queue.clear();
    for (int i = 0; i < kept; ++i)
        m_queue.insert(m_kept[i]);
}

float NOXDrumModule::releaseFactor(const DrumModulePad& pad, const DrumModuleVoice& v) const
{
    return SampledDrumCore::releaseFactor(pad.release, v);
}

// ---------------------------------------------------------------------------
// Rendering

void NOXDrumModule::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames <= 0 || m_maxBlockSize <= 0)
        return;
    // New samples end their layers' loops and play from here on.
    takeNewSamples();
    // After takeNewSamples, so a replaced sample is no longer held by its layer when it is
    // checked.
    releaseOneSample();
    dropCancelledEvents();
    // The audition note sounds at the start of the block, before the queue
    // is split, so a loop it starts has its first slice at once.
    unsigned char audition[3];
    if (takeAudition(audition))
        handleEvent(audition, 0, true);

    // From here until the rendering ends, due times are set against this block's length and the
    // current offset.
    m_inProcess = true;
    m_blockFrames = frames;
    m_blockOffset = 0;
    m_callOffset = offset;
    processWithEvents(buffers, frames, flags, offset);
    m_inProcess = false;
    m_blockOffset = 0;

    // The loops move on whether or not the host plays.
    for (int r = 0; r < kLoopRecords; ++r) {
        // Advanced after rendering, because due times within the block count from its start. Idle
        // loops and layers without a sample stand still.
        NOXLayerLoop& loop = m_loops[r];
        loop.stepsThisBlock = 0;
        if (loop.state != NOXLayerLoop::kIdle && loop.loopOn.load(std::memory_order_relaxed) != 0
            && m_pads[r % kPads].core.layers[r / kPads].sample.load(std::memory_order_relaxed))
            loop.position.advance(frames);
    }
}

void NOXDrumModule::renderSubBlock(float** buffers, int frames, unsigned* flags, int offset)
{
    // The offset includes where this call starts in the buffers, while loop times count from the
    // start of the call.
    m_blockOffset = offset - m_callOffset;
    inPieces(frames, offset, [&](int n, int at) { renderBlock(buffers, n, flags, at); });
}

void NOXDrumModule::renderBlock(float** buffers, int frames, unsigned* flags, int offset)
{
    const float trackTarget = SampledDrumCore::trackTarget(m_dspParent);
    const DrumLayerContext ctx = layerContext();
    const int selectedPad = m_selectedPad.load(std::memory_order_relaxed);
    // -1 means nothing to show, and it stays unless a voice of the selected pad reports a
    // position.
    float position[2] = {-1.0f, -1.0f};

    for (int p = 0; p < kPads; ++p) {
        DrumModulePad& pad = m_pads[p].core;
        float* scratch = padScratch(p);
        for (T8Voice* voice = voices(); voice;) {
            // Read before rendering, since a finished voice leaves the list below.
            T8Voice* next = voice->nextInUser;
            DrumModuleVoice& v = voice->stateAs<DrumModuleVoice>();
            if (v.pad != &pad) {
                voice = next;
                continue;
            }
            // Renewed while a voice of the pad sounds, so the effects can go on for a while after
            // the last one ends; the second loop skips the pad once the count is 0.
            pad.activeCountdown = m_padHoldOver;
            followPadChange(v, pad.changeCount, [&] { return releaseFactor(pad, v); });
            float result[2] = {};
            // The hold ends inside this piece, so it is rendered in two parts. With 100 samples
            // left of 128 the release begins at sample 100.
            if (v.holdCountdown > 0 && v.holdCountdown < frames) {
                renderThroughRelease(ctx, v, scratch, frames, result, [&] { return releaseFactor(pad, v); });
            } else {
                if (v.holdCountdown > 0) {
                    v.holdCountdown -= frames;
                    // The hold ends exactly with this piece, so the release begins with the next
                    // one.
                    if (v.holdCountdown == 0)
                        v.layers[0].decayFactor = v.layers[1].decayFactor = releaseFactor(pad, v);
                }
                result[1] = DrumLayerKernels::renderLayerVoice(ctx, v.layers[1], scratch, frames);
                result[0] = DrumLayerKernels::renderLayerVoice(ctx, v.layers[0], scratch, frames);
            }
            // A voice that has gone silent is taken off the list and given back here.
            if (!voiceSounds(voice, result, priorityOffset(), p == selectedPad, position)) {
                removeFromUserList(voice);
                returnVoice(voice);
            }
            voice = next;
        }
    }

    for (int p = 0; p < kPads; ++p) {
        DrumModulePad& pad = m_pads[p].core;
        float* scratch = padScratch(p);
        if (pad.activeCountdown == 0) {
            // A silent pad jumps straight to its level, so its next hit does not glide in from an
            // old setting.
            pad.level = m_partOutputs ? pad.levelTarget : 0.0f;
            continue;
        }
        // The voices of a pad are already summed in its scratch, so effects run once per pad and
        // before the level and pan of the mix.
        padEffects(pad, scratch, frames);
        padMix(pad, pad.output == 0 || m_partOutputs, trackTarget, buffers, flags, offset, frames, scratch);
    }
    m_displayPosition[0].store(position[0], std::memory_order_relaxed);
    m_displayPosition[1].store(position[1], std::memory_order_relaxed);
}

} // namespace Nox::T8
