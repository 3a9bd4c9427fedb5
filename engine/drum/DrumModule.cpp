#include "engine/drum/DrumModule.h"

#include "engine/drum/DrumLayerKernels.h"

#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/core/RelaxedValue.h"
#include "engine/core/EffectFrame.h"
#include "engine/core/Envelope.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"
#include "engine/core/StreamManager.h"
#include "engine/drum/DrumModulePatch.h"
#include "engine/drum/DrumPadTypes.h"
#include "engine/drum/DrumPads.h"
#include "engine/drum/DrumModuleRandomizer.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include <xmmintrin.h>

namespace Nox::T8 {

namespace {

constexpr float kBias = 0.00000001f;     // keeps recursive states off denormals
constexpr float kEnvelopeFloor = DrumLayerKernels::kEnvelopeFloor;
constexpr float kLevelSnap = 0.0001f;
constexpr int kControlInterval = DrumLayerKernels::kControlInterval;
constexpr int kEventKill = 0x80; // velocity byte of a note-off that kills

// ---------------------------------------------------------------------------
// Parameter types and the table texts, built once for the process.

using namespace drumpad;

vxParameterTypeOff123 padSoloType("Off", nullptr, 0, 16);

vxParameterTypeString& outputType()
{
    static vxParameterTypeString type("Track|1|2|3|4|5|6|7|8");
    return type;
}

struct PadParameterSpec
{
    const char* name;
    const char* label; // after "Pad N "; null: the effect parameters' empty label
    vxParameterType* type;
    float defaultValue;
    int flags;
};

const TableTexts& tableTexts()
{
    static const TableTexts texts = [] {
        TableTexts t(DrumModule::kTotalCount);
        const int text = nox::fourcc("text");

        t.add(0, "BaseKey", "Base Key", nullptr, 0, 0.378f, &noteType, 0); // note 48
        t.add(1, "PadSolo", "Pad Solo", nullptr, 0, 0.0f, &padSoloType, 0);
        t.add(2, "Pitch", "Pitch", nullptr, 0, 0.5f, &semitoneType, 0);
        t.add(3, "Cutoff", "Cutoff", nullptr, 0, 1.0f, &vxTypes::percent, 0);
        t.add(4, "Decay", "Decay", nullptr, 0, 1.0f, &vxTypes::percent, 0);

        std::vector<PadParameterSpec> pad = {
            {"Poly", "Poly", &polyType, 0.0f, 3},
            {"Group", "Group", &groupType(), 0.0f, 3},
            {"Mute", "Mute", &vxTypes::onOff, 0.0f, 0},
            {"Solo", "Solo", &vxTypes::onOff, 0.0f, 0},
            {"Pitch", "Pitch", &semitoneType, 0.5f, 0},
            {"Cutoff", "Cutoff", &padCutoffType, 1.0f, 0},
            {"Reso", "Reso", &vxTypes::percent, 0.2f, 0},
            {"Hold", "Hold", &holdType, 0.25f, 0},
            {"Decay", "Release", &releaseType, 1.0f, 0},
            {"EnvRateVel", "Hold/Rel Vel", &vxTypes::biPercent, 0.5f, 0},
        };
        static const char* const fxNames[3][2] = {{"FX1", "FX1 Type"}, {"FX2", "FX2 Type"}, {"FX3", "FX3 Type"}};
        static const char* const fxKeys[3] = {"FX1", "FX2", "FX3"};
        for (int s = 0; s < 3; ++s) {
            pad.push_back({nullptr, fxNames[s][0], &vxTypes::onOff, 1.0f, 0});
            pad.push_back({nullptr, fxNames[s][1], &fxKindType(), 0.0f, 2});
            for (int p = 0; p < 6; ++p)
                pad.push_back({nullptr, nullptr, &plainType, 0.5f, 0});
        }
        pad.push_back({"Level", "Level", &vxTypes::dB12, 0.5f, 0});
        pad.push_back({"Pan", "Pan", &vxTypes::pan, 0.5f, 0});
        pad.push_back({"Output", "Output", &outputType(), 0.0f, 2});
        pad.push_back({"Send1", "FX Send 1", &vxTypes::dB0, 0.0f, 0});
        pad.push_back({"Send2", "FX Send 2", &vxTypes::dB0, 0.0f, 0});
        pad.push_back({"Length", "Length", &vxTypes::percent, 1.0f, 0});
        pad.push_back({"Dummy2", "Dummy 2", &plainType, 0.0f, 0});
        pad.push_back({"Dummy3", "Dummy 3", &plainType, 0.5f, 0});
        pad.push_back({"Dummy4", "Dummy 4", &plainType, 0.5f, 0});

        const PadParameterSpec layer[DrumModule::kLayerParameters] = {
            {"Start", "Start", &vxTypes::percent, 0.0f, 0},
            {"StartVel", "Vel Start", &vxTypes::percent, 0.0f, 0},
            {"StartRnd", "Random Start", &vxTypes::onOff, 0.0f, 0},
            {"End", "End", &vxTypes::percent, 1.0f, 0},
            {"Reverse", "Reverse", &vxTypes::onOff, 0.0f, 0},
            {"Pitch", "Pitch", &semitoneType, 0.5f, 0},
            {"PitchEnvDepth", "Pitch Env", &vxTypes::biPercent, 1.0f, 0},
            {"PitchEnvVel", "Pitch Env Vel", &vxTypes::percent, 0.0f, 0},
            {"Cutoff", "Cutoff", &vxTypes::biPercent, 0.5f, 0},
            {"FiltEnvDepth", "Filter Env", &vxTypes::biPercent, 1.0f, 0},
            {"FiltEnvVel", "Filter Env Vel", &vxTypes::percent, 0.0f, 0},
            {"FilterOn", "Filter", &vxTypes::onOff, 1.0f, 0},
            {"FilterMode", "Filter Mode", &filterModeType(), 0.0f, 2},
            {"Level", "Level", &vxTypes::dB12, 0.5f, 0},
            {"LevelVel", "Vel Sens", &vxTypes::biPercent, 0.95f, 0},
            {"Dummy1", nullptr, &plainType, 0.0f, 0},
            {"Dummy2", nullptr, &plainType, 0.0f, 0},
            {"Pan", "Pan", &vxTypes::biPercent, 0.5f, 0},
            {"Dummy4", nullptr, &plainType, 0.5f, 0},
        };
        static const char* const layerDummyLabels[DrumModule::kLayerParameters] = {
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr, nullptr, nullptr, "Dummy 1", "Dummy 2", nullptr, "Dummy 4"};
        static const char* const itemNames[7] = {"WaveInfo", "Wave", "View", "Name", "PitchCurve", "FiltCurve",
                                                 "AmpCurve"};
        static const bool itemIsText[7] = {true, true, false, true, false, false, false};

        for (int p = 0; p < DrumModule::kPads; ++p) {
            const std::string letter(1, char('A' + p));
            const std::string padLabel = "Pad " + std::to_string(p + 1) + " ";
            for (int k = 0; k < DrumModule::kLayerBase; ++k) {
                const PadParameterSpec& s = pad[size_t(k)];
                std::string name;
                if (s.name) {
                    name = s.name;
                } else {
                    // FXnOn, FXnAlg, FXnp1 .. FXnp6
                    const int slot = (k - DrumModule::kFx1On) / 8;
                    const int j = (k - DrumModule::kFx1On) % 8;
                    name = std::string(fxKeys[slot]) + (j == 0 ? "On" : j == 1 ? "Alg" : "p" + std::to_string(j - 1));
                }
                std::string label;
                if (k >= DrumModule::kLength)
                    label = s.label; // "Length" and the dummies carry no pad number
                else if (s.label)
                    label = padLabel + s.label;
                t.add(DrumModule::padParameterIndex(p, k), letter + "_" + name, label, nullptr, 0, s.defaultValue,
                      s.type, s.flags);
            }
            for (int l = 0; l < 2; ++l) {
                const std::string layerKey = letter + char('1' + l) + "_";
                const std::string layerLabel = padLabel + char('A' + l) + " ";
                for (int m = 0; m < DrumModule::kLayerParameters; ++m) {
                    const PadParameterSpec& s = layer[m];
                    const std::string label = s.label ? layerLabel + s.label : layerDummyLabels[m];
                    t.add(DrumModule::layerParameterIndex(p, l, m), layerKey + s.name, label, nullptr, 0,
                          s.defaultValue, s.type, s.flags);
                }
            }
            for (int j = 0; j < DrumModule::kDataPerPad; ++j) {
                const int index = DrumModule::kDataBase + DrumModule::kDataPerPad * p + j;
                if (j == DrumModule::kDataPerPad - 1) {
                    t.add(index, letter + "_LastPreset", "", nullptr, text, 0.0f, nullptr, 0);
                    continue;
                }
                const int layerIndex = j / 7;
                const int item = j % 7;
                t.add(index, letter + char('1' + layerIndex) + "_" + itemNames[item], "", nullptr,
                      itemIsText[item] ? text : 0, 0.0f, nullptr, 0);
            }
        }
        t.add(DrumModule::kDeGlitch, "DeGlitch", "De-Glitch Startpoint", nullptr, 0, 0.0f, &vxTypes::onOff, 0);
        t.add(DrumModule::kLengthOn, "LengthOn", "Enable per-pad Length", nullptr, 0, 0.0f, &vxTypes::onOff, 0);
        t.add(DrumModule::kMakeKitFromLoop, "MAKE_KIT_FROM_LOOP", "", nullptr, text, 0.0f, nullptr, 0);

        t.finish();
        return t;
    }();
    return texts;
}

// Where the pad parameters keep their layer and effect parameters.
constexpr PadLayout kPadLayout{DrumModule::kLayerBase, DrumModule::kLayerParameters, DrumModule::kLayerPan,
                               DrumModule::kFx1On, DrumModule::kFx1First, 8, PerVoiceFxParams::kParameters,
                               DrumModule::kLevel, DrumModule::kPadBase, DrumModule::kPadParameters,
                               DrumModule::kDataBase};

} // namespace

// ---------------------------------------------------------------------------
// Release ring


// ---------------------------------------------------------------------------
// Construction and preparation

DrumModule::DrumModule(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : vxDSP(parent, streamInfo)
{
    vxDSP_Parent* patch = joinPatch(*this, parent);

    m_table = copyTable(tableTexts().records);
    setParameterTable(m_table.get(), kPublicCount, kTotalCount);

    for (int p = 0; p < kPads; ++p) {
        m_pads[p].owner = this;
        attachEffectSlots(m_pads[p], values() + padParameterIndex(p, kFx1First), 8);
    }

    DrumPatchLink::partSettingsOf(patch, &m_partSends, &m_partOutputs);
    m_batch = std::make_unique<VoiceBatch>();
    m_randomizer = std::make_unique<DrumModuleRandomizer>(this);
    prepareState();
}

DrumModule::~DrumModule()
{
    // Voices may read the samples: give them back first.
    T8VoiceUser::freeAllVoices();
    releaseLayerSamples(m_pads, [](DrumModuleLayer& layer) -> std::atomic<Sample*>& { return layer.sample; });
}

bool DrumModule::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    prepareState();
    return true;
}

void DrumModule::prepareState()
{
    takeStream(m_streamInfo);
    for (int p = 0; p < kPads; ++p)
        prepareEffectSlots(m_pads[p], values() + padParameterIndex(p, kFx1First), 8);
    prepareRates();

    T8VoiceUser::freeAllVoices();

    m_displayPosition[0].store(-1.0f, std::memory_order_relaxed);
    m_displayPosition[1].store(-1.0f, std::memory_order_relaxed);
    m_audition.store(0, std::memory_order_relaxed);
    for (int p = 0; p < kPads; ++p) {
        m_padLights[p].store(0, std::memory_order_relaxed);
        m_lightGrid[p].store(0, std::memory_order_relaxed);
    }

    m_scratch.assign(size_t(2 * kPads) * size_t(m_maxBlockSize), 0.0f);
    m_entries.assign(size_t(T8VoiceManager::kVoiceCount), BatchEntry{});
    m_met.assign(size_t(T8VoiceManager::kVoiceCount), BatchEntry{});

    applyParameter(kLengthOn, getParameter(kLengthOn));
    applyParameter(kDeGlitch, getParameter(kDeGlitch));
    for (int i = 0; i < kDataBase; ++i)
        applyParameter(i, getParameter(i));

    for (DrumModulePad& pad : m_pads) {
        pad.activeCountdown = 0;
        pad.level = (pad.output == 0 || m_partOutputs) ? pad.levelTarget : 0.0f;
        for (int s = 0; s < 2; ++s)
            pad.send[s] = m_partSends ? pad.sendTarget[s] : 0.0f;
    }
}

// ---------------------------------------------------------------------------
// Parameters

void DrumModule::setParameter(int index, float value)
{
    if (index < 0 || index >= kTotalCount)
        return;
    // A change by the user makes the next randomize start from the new
    // settings; the randomizer's own writes, landing here a block later,
    // do not.
    if (m_randomizer)
        m_randomizer->parameterSet(index, value);
    value = saneNormalised(value, &m_table[index]);
    vxDSP::setParameter(index, value);
    applyParameter(index, value);
}

void DrumModule::restoreStoredValues(int first, const float* values, int count)
{
    if (!values || first < 0)
        return;
    for (int i = 0; i < count && first + i < kTotalCount; ++i)
        storeValue(first + i, values[i]);
}

const vxParameterInfo* DrumModule::getParameterInfo(int index)
{
    return tableRecord(m_table.get(), kTotalCount, index, kPadLayout,
                       [this](int p) -> const DrumModulePad& { return m_pads[p]; });
}

int DrumModule::indexValue(int index, float x) const
{
    const vxParameterType* type = loadRelaxed(m_table[index].type);
    return type ? type->toIndex(x) : 0;
}

void DrumModule::bumpChangeCount(int index)
{
    if (index < kGlobalParameters) {
        for (DrumModulePad& pad : m_pads)
            ++pad.changeCount;
    } else if (index < kDataBase) {
        ++m_pads[(index - kPadBase) / kPadParameters].changeCount;
    }
}

void DrumModule::applyParameter(int index, float x)
{
    if (index < 0 || index >= kTotalCount)
        return;
    switch (index) {
    case kBaseKey:
        m_baseKey = indexValue(index, x);
        break;
    case kPitch:
        m_globalPitch = bipolarSquare(x) * kLn4;
        break;
    case kCutoff:
        m_globalCutoffOffset = (x - 1.0f) * kLn2000;
        break;
    case kDecay:
        m_globalDecayFactor = (x + 1.0f) * x / 2.0f;
        break;
    case kDeGlitch:
        m_deGlitch = indexValue(index, x) != 0;
        break;
    case kLengthOn: {
        const bool on = indexValue(index, x) > 0;
        if (on != m_lengthOn) {
            m_lengthOn = on;
            for (int p = 0; p < kPads; ++p)
                applyParameter(padParameterIndex(p, kLength), getParameter(padParameterIndex(p, kLength)));
        }
        break;
    }
    default:
        if (int p = 0, k = 0; padIndex(index, kPadLayout, &p, &k))
            applyPadParameter(p, k, x);
        break;
    }
    bumpChangeCount(index);
}

void DrumModule::applyPadParameter(int p, int k, float x)
{
    DrumModulePad& pad = m_pads[p];
    const int index = padParameterIndex(p, k);
    const auto step = [this, index, x] { return indexValue(index, x); };
    if (applySharedPadParameter(pad, p, k, x, kPadLayout, {m_muteMask, m_soloMask, m_sampleRate, m_samplePeriod}, step))
        return;
    switch (k) {
    case kOutput: pad.output = std::clamp(indexValue(index, x), 0, 8); break;
    case kSend1: pad.sendTarget[0] = x * x; break;
    case kSend2: pad.sendTarget[1] = x * x; break;
    case kLength: pad.lengthFactor = m_lengthOn ? x : 1.0f; break;
    default: break; // dummies: stored only
    }
}


// ---------------------------------------------------------------------------
// Samples

void DrumModule::setLayerSample(int p, int l, Sample* sample)
{
    if (!takesLayer(p, l, sample))
        return;
    DrumModuleLayer& layer = m_pads[p].layers[l];
    layer.regionStart = 0.0;
    layer.regionEnd = 1.0;
    if (Sample* old = layer.sample.exchange(sample, std::memory_order_acq_rel))
        queueRelease(old);
}

void DrumModule::releaseOneSample()
{
    m_releases.releaseOne([this](const Sample* sample) { return voicesPlay(voices(), sample); });
}

void DrumModule::idle()
{
    m_releases.idle();
    vxDSP::idle();
}

// ---------------------------------------------------------------------------
// Events and voices

bool DrumModule::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    const int status = event[0] & 0xF0;
    switch (status) {
    case 0x90: {
        if (event[2] == 0) {
            noteOff(event[1], false);
            return true;
        }
        NoteOn e;
        e.note = event[1];
        e.hit.velocity = event[2];
        return noteOn(e);
    }
    case kEventStep:
    case kEventNoteOnExtended: {
        if (event[2] == 0) {
            noteOff(event[1], false);
            return true;
        }
        NoteOn e;
        e.note = event[1];
        e.hit = readHit(event);
        if (e.hit.extended)
            e.envelopeRate = eventFloat(event, 40);
        return noteOn(e);
    }
    case 0x80:
        noteOff(event[1], event[2] == kEventKill);
        return true;
    default:
        return moduleEvent(event, voices());
    }
}

void DrumModule::noteOff(int note, bool kill)
{
    if (!kill) {
        releaseNote(voices(), note);
        return;
    }
    for (T8Voice* v = voices(); v; v = v->nextInUser)
        if (v->key == note)
            killVoice(v->stateAs<DrumModuleVoice>());
}

void DrumModule::freeVoice(T8Voice* voice, float* report)
{
    SampledDrumCore::freeVoice(this, voice, report);
}

bool DrumModule::noteOn(const NoteOn& e)
{
    bool taken = false;
    const int p = padForHit(e.note, e.hit, &taken);
    if (p < 0)
        return taken;
    const int light = (e.hit.velocity >> 4) + 2;
    if (p < 12)
        m_lightGrid[(p % 4) + 4 * (2 - p / 4)].store(light, std::memory_order_relaxed);

    DrumModulePad& pad = m_pads[p];
    int remaining = pad.poly;
    for (T8Voice* v = voices(); v;) {
        T8Voice* next = v->nextInUser;
        if (v->key == e.note && --remaining <= 0)
            freeVoice(v, nullptr);
        v = next;
    }

    T8Voice* voice = allocateVoice(pad.group, nullptr);
    if (!voice)
        return true;
    DrumModuleVoice& v = voice->startState<DrumModuleVoice>();
    voice->key = e.note;
    v.pad = &pad;
    v.changeCount = pad.changeCount - 1;
    v.rateFactor = 1.0f;
    if (e.hit.extended)
        v.rateFactor = e.envelopeRate * (e.envelopeRate + 1.0f) / 2.0f;
    v.rateFactor = velocityRate(v.rateFactor, e.hit.velocity, pad.velocityRateSensitivity);
    v.holdCountdown = holdSamples(double(m_globalDecayFactor) * pad.lengthFactor, v.rateFactor, pad.hold);
    startLayerVoice(v.layers[0], pad, pad.layers[0], e);
    startLayerVoice(v.layers[1], pad, pad.layers[1], e);
    return true;
}

void DrumModule::startLayerVoice(DrumModuleLayerVoice& lv, DrumModulePad& pad, DrumModuleLayer& layer,
                                 const NoteOn& e)
{
    DrumLayerKernels::startLayerVoice(layerContext(), lv, pad, layer, e.hit);
}

DrumLayerContext DrumModule::layerContext() const
{
    return SampledDrumCore::layerContext(true, false);
}

void DrumModule::updateLayerVoice(DrumModuleLayerVoice& lv)
{
    DrumLayerKernels::updateLayerVoice(layerContext(), lv);
}

float DrumModule::renderLayerVoice(DrumModuleLayerVoice& lv, float* scratch, int frames)
{
    return DrumLayerKernels::renderLayerVoice(layerContext(), lv, scratch, frames);
}
// ---------------------------------------------------------------------------
// Layer voices side by side
//
// A layer voice's filter is a recursion from sample to sample: one voice at a
// time, the processor waits on it. The batch gathers the layer voices of a
// block (up to kLanes channels) and runs in three passes per chunk of
// samples: each voice reads its sample, makes its control updates and ramps
// its gains on its own, writing per-sample inputs and coefficients; the
// filters of all lanes then run together, four to a vector register, with
// the very same operations in the same order per lane; last each voice adds
// its output to its pad's scratch area, in the order the voices came.

struct DrumModule::VoiceBatch
{
    static constexpr int kLanes = 8;
    static constexpr int kChunk = 64;

    void begin(int blockFrames)
    {
        frames = blockFrames;
        jobs = lanes = 0;
    }

    int frames = 0;
    int jobs = 0;
    int lanes = 0;
    int dirtyLanes = 0; // lanes whose pre-filter coefficients an earlier group left set
    int modes = 0;      // the filter modes of the chunk's lanes, or-ed: 0 when all are low-pass
    DrumModuleLayerVoice* voice[kLanes] = {};
    float* scratch[kLanes] = {};
    float* result[kLanes] = {};
    int lane[kLanes] = {};  // the job's first lane
    int channels[kLanes] = {};

    // Per sample and lane: filter input and coefficients, filter output.
    alignas(16) float x[kChunk][kLanes] = {};
    alignas(16) float pre[kChunk][kLanes] = {};
    alignas(16) float frequency[kChunk][kLanes] = {};
    alignas(16) float damping[kChunk][kLanes] = {};
    alignas(16) float highPass[kChunk][kLanes] = {};
    alignas(16) float mode[kChunk][kLanes] = {};
    alignas(16) float out[kChunk][kLanes] = {};
    // The filter output again, lane by lane.
    alignas(16) float outLane[kLanes][kChunk] = {};
    // Per job and sample: gains and fade-in.
    alignas(16) float left[kLanes][kChunk] = {};
    alignas(16) float right[kLanes][kChunk] = {};
    alignas(16) float fade[kLanes][kChunk] = {};
    // Filter state and saturation per lane.
    alignas(16) float statePre[kLanes] = {};
    alignas(16) float statePrevious[kLanes] = {};
    alignas(16) float stateBand[kLanes] = {};
    alignas(16) float stateLow[kLanes] = {};
    alignas(16) float saturation[kLanes] = {};
};

float* DrumModule::padScratch(int pad)
{
    return m_scratch.data() + size_t(2 * pad) * size_t(m_maxBlockSize);
}

void DrumModule::addBatchJob(DrumModuleLayerVoice& lv, float* scratch, float* result)
{
    VoiceBatch& b = *m_batch;
    const int channels = lv.readChannels == 2 ? 2 : 1;
    if (b.lanes + channels > VoiceBatch::kLanes)
        renderBatch();
    const int j = b.jobs++;
    b.voice[j] = &lv;
    b.scratch[j] = scratch;
    b.result[j] = result;
    b.lane[j] = b.lanes;
    b.channels[j] = channels;
    b.lanes += channels;
}

template <int Format, int Channels>
void DrumModule::readLayerChunk(DrumModuleLayerVoice& lv, VoiceBatch& b, int job, int count)
{
    const int lane = b.lane[job];
    int i = 0;
    while (i < count) {
        // A control update falls on the sample where the countdown runs out.
        if (lv.controlCountdown - 1 <= 0) {
            lv.controlCountdown = kControlInterval + 1;
            updateLayerVoice(lv);
        }
        const int span = std::min(lv.controlCountdown - 1, count - i);

        DrumLayerKernels::LayerReader<Format, Channels> reader(lv, m_silence);
        const float preCoefficient = lv.preCoefficient;
        const float frequency = lv.frequency;
        const float damping = lv.damping;
        const float highPass = lv.highPassCorrection;
        const float mode = float(lv.filterMode);
        float fadeIn = lv.fadeIn;
        const float fadeInStep = lv.fadeInStep;
        float leftGain = lv.leftGain;
        float rightGain = lv.rightGain;
        const float leftStep = lv.leftStep;
        const float rightStep = lv.rightStep;

        b.modes |= lv.filterMode;
        const bool steady = reader.steadyFor(2 * span);
        for (int k = i; k < i + span; ++k) {
            float first[2] = {};
            float second[2] = {};
            if (steady) {
                reader.readSteady(first);
                reader.readSteady(second);
            } else {
                reader.read(first);
                reader.read(second);
            }
            for (int ch = 0; ch < Channels; ++ch) {
                b.x[k][lane + ch] = first[ch] + second[ch];
                b.pre[k][lane + ch] = preCoefficient;
                b.frequency[k][lane + ch] = frequency;
                b.damping[k][lane + ch] = damping;
                b.highPass[k][lane + ch] = highPass;
                b.mode[k][lane + ch] = mode;
            }
            if (fadeIn < 1.0f)
                fadeIn = std::min(fadeIn + fadeInStep, 1.0f);
            leftGain += leftStep;
            rightGain += rightStep;
            b.left[job][k] = leftGain;
            b.right[job][k] = rightGain;
            b.fade[job][k] = fadeIn;
        }

        reader.store(lv);
        lv.fadeIn = fadeIn;
        lv.leftGain = leftGain;
        lv.rightGain = rightGain;
        lv.controlCountdown -= span;
        i += span;
    }
}

// The filters of 4 * Vectors lanes for `count` samples; without `Modes`
// every lane is a low-pass.
template <int Vectors, bool Modes>
void DrumModule::filterLanes(VoiceBatch& b, int count)
{
    const __m128 bias = _mm_set1_ps(kBias);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 modeBand = _mm_set1_ps(1.0f);
    const __m128 modeHigh = _mm_set1_ps(2.0f);
    const __m128 modeEq = _mm_set1_ps(3.0f);
    __m128 y[Vectors], previous[Vectors], band[Vectors], low[Vectors], saturation[Vectors];
    for (int v = 0; v < Vectors; ++v) {
        y[v] = _mm_load_ps(b.statePre + 4 * v);
        previous[v] = _mm_load_ps(b.statePrevious + 4 * v);
        band[v] = _mm_load_ps(b.stateBand + 4 * v);
        low[v] = _mm_load_ps(b.stateLow + 4 * v);
        saturation[v] = _mm_load_ps(b.saturation + 4 * v);
    }
    auto select = [](__m128 mask, __m128 a, __m128 otherwise) {
        return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, otherwise));
    };
    for (int k = 0; k < count; ++k) {
        for (int v = 0; v < Vectors; ++v) {
            const __m128 x = _mm_load_ps(b.x[k] + 4 * v);
            const __m128 p = _mm_load_ps(b.pre[k] + 4 * v);
            const __m128 f = _mm_load_ps(b.frequency[k] + 4 * v);
            const __m128 q = _mm_load_ps(b.damping[k] + 4 * v);
            // y += p * (x + bias - y)
            y[v] = _mm_add_ps(y[v], _mm_mul_ps(p, _mm_sub_ps(_mm_add_ps(x, bias), y[v])));
            // input = y + previous - q * band - low
            const __m128 input =
                _mm_sub_ps(_mm_sub_ps(_mm_add_ps(y[v], previous[v]), _mm_mul_ps(q, band[v])), low[v]);
            previous[v] = y[v];
            band[v] = _mm_add_ps(band[v], _mm_mul_ps(f, input));
            band[v] = _mm_sub_ps(band[v], _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(saturation[v], band[v]), band[v]), band[v]));
            low[v] = _mm_add_ps(low[v], _mm_mul_ps(f, band[v]));
            if constexpr (Modes) {
                const __m128 mode = _mm_load_ps(b.mode[k] + 4 * v);
                const __m128 high =
                    _mm_add_ps(_mm_mul_ps(_mm_sub_ps(y[v], x), _mm_load_ps(b.highPass[k] + 4 * v)), input);
                const __m128 eq = _mm_sub_ps(_mm_mul_ps(two, y[v]), band[v]);
                __m128 o = select(_mm_cmpeq_ps(mode, modeBand), band[v], low[v]);
                o = select(_mm_cmpeq_ps(mode, modeHigh), high, o);
                o = select(_mm_cmpeq_ps(mode, modeEq), eq, o);
                _mm_store_ps(b.out[k] + 4 * v, o);
            } else {
                _mm_store_ps(b.out[k] + 4 * v, low[v]);
            }
        }
    }
    for (int v = 0; v < Vectors; ++v) {
        _mm_store_ps(b.statePre + 4 * v, y[v]);
        _mm_store_ps(b.statePrevious + 4 * v, previous[v]);
        _mm_store_ps(b.stateBand + 4 * v, band[v]);
        _mm_store_ps(b.stateLow + 4 * v, low[v]);
    }
}

void DrumModule::renderBatch()
{
    VoiceBatch& b = *m_batch;
    if (b.jobs == 0)
        return;
    const auto* silence = reinterpret_cast<const std::uint8_t*>(m_silence);
    // Lanes no voice uses start at rest with a pre-filter coefficient of
    // zero, so they stay at exactly zero whatever else an earlier group left
    // in them; their output is never read.
    for (int l = 0; l < VoiceBatch::kLanes; ++l)
        b.statePre[l] = b.statePrevious[l] = b.stateBand[l] = b.stateLow[l] = b.saturation[l] = 0.0f;
    if (b.lanes < b.dirtyLanes) {
        for (int k = 0; k < VoiceBatch::kChunk; ++k)
            for (int l = b.lanes; l < b.dirtyLanes; ++l)
                b.pre[k][l] = 0.0f;
    }
    b.dirtyLanes = b.lanes;
    for (int j = 0; j < b.jobs; ++j) {
        const DrumModuleLayerVoice& lv = *b.voice[j];
        for (int ch = 0; ch < b.channels[j]; ++ch) {
            const int l = b.lane[j] + ch;
            b.statePre[l] = lv.pre[ch];
            b.statePrevious[l] = lv.prePrevious[ch];
            b.stateBand[l] = lv.band[ch];
            b.stateLow[l] = lv.low[ch];
            b.saturation[l] = lv.integerScale ? 1e-12f : 0.001f;
        }
    }

    for (int start = 0; start < b.frames; start += VoiceBatch::kChunk) {
        const int count = std::min(VoiceBatch::kChunk, b.frames - start);
        b.modes = 0;
        for (int j = 0; j < b.jobs; ++j) {
            DrumModuleLayerVoice& lv = *b.voice[j];
            const bool stereo = b.channels[j] == 2;
            switch (lv.format) {
            case Sample::kFormat16:
                stereo ? readLayerChunk<Sample::kFormat16, 2>(lv, b, j, count)
                       : readLayerChunk<Sample::kFormat16, 1>(lv, b, j, count);
                break;
            case Sample::kFormat24:
                stereo ? readLayerChunk<Sample::kFormat24, 2>(lv, b, j, count)
                       : readLayerChunk<Sample::kFormat24, 1>(lv, b, j, count);
                break;
            default:
                stereo ? readLayerChunk<Sample::kFormatFloat, 2>(lv, b, j, count)
                       : readLayerChunk<Sample::kFormatFloat, 1>(lv, b, j, count);
                break;
            }
        }

        const int vectors = (b.lanes + 3) / 4;
        static constexpr void (*filters[2][2])(VoiceBatch&, int) = {
            {&filterLanes<1, false>, &filterLanes<1, true>},
            {&filterLanes<2, false>, &filterLanes<2, true>},
        };
        filters[vectors - 1][b.modes != 0 ? 1 : 0](b, count);

        // Lane by lane, four samples at a time (rows past `count` hold old,
        // finite values that are never used).
        for (int k = 0; k < count; k += 4) {
            for (int v = 0; v < vectors; ++v) {
                __m128 r0 = _mm_load_ps(b.out[k] + 4 * v);
                __m128 r1 = _mm_load_ps(b.out[k + 1] + 4 * v);
                __m128 r2 = _mm_load_ps(b.out[k + 2] + 4 * v);
                __m128 r3 = _mm_load_ps(b.out[k + 3] + 4 * v);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                _mm_store_ps(b.outLane[4 * v] + k, r0);
                _mm_store_ps(b.outLane[4 * v + 1] + k, r1);
                _mm_store_ps(b.outLane[4 * v + 2] + k, r2);
                _mm_store_ps(b.outLane[4 * v + 3] + k, r3);
            }
        }

        // Each voice into its pad's area, in the order the voices came; the
        // same products and sums as one sample at a time.
        for (int j = 0; j < b.jobs; ++j) {
            float* scratch = b.scratch[j] + 2 * start;
            const float* o0 = b.outLane[b.lane[j]];
            const float* o1 = b.outLane[b.lane[j] + b.channels[j] - 1]; // a mono voice feeds both sides
            const float* lg = b.left[j];
            const float* rg = b.right[j];
            const float* fd = b.fade[j];
            int k = 0;
            for (; k + 4 <= count; k += 4) {
                const __m128 f = _mm_load_ps(fd + k);
                const __m128 l = _mm_mul_ps(_mm_mul_ps(_mm_load_ps(o0 + k), _mm_load_ps(lg + k)), f);
                const __m128 r = _mm_mul_ps(_mm_mul_ps(_mm_load_ps(o1 + k), _mm_load_ps(rg + k)), f);
                _mm_storeu_ps(scratch + 2 * k, _mm_add_ps(_mm_loadu_ps(scratch + 2 * k), _mm_unpacklo_ps(l, r)));
                _mm_storeu_ps(scratch + 2 * k + 4,
                              _mm_add_ps(_mm_loadu_ps(scratch + 2 * k + 4), _mm_unpackhi_ps(l, r)));
            }
            for (; k < count; ++k) {
                scratch[2 * k] += o0[k] * lg[k] * fd[k];
                scratch[2 * k + 1] += o1[k] * rg[k] * fd[k];
            }
        }
    }

    for (int j = 0; j < b.jobs; ++j) {
        DrumModuleLayerVoice& lv = *b.voice[j];
        for (int ch = 0; ch < b.channels[j]; ++ch) {
            const int l = b.lane[j] + ch;
            lv.pre[ch] = b.statePre[l];
            lv.prePrevious[ch] = b.statePrevious[l];
            lv.band[ch] = b.stateBand[l];
            lv.low[ch] = b.stateLow[l];
        }
        float result = lv.envelopeGain;
        if (lv.data == silence) {
            const float ring =
                std::fabs(lv.band[0]) + std::fabs(lv.low[0]) + std::fabs(lv.band[1]) + std::fabs(lv.low[1]);
            if (!lv.layer->filterOn || ring < (lv.integerScale ? 0.3f : 0.00001f)) {
                lv.data = nullptr;
                lv.sample = nullptr;
                result = 0.0f;
            }
        }
        *b.result[j] = result;
    }
    b.jobs = b.lanes = 0;
}

float DrumModule::releaseFactor(const DrumModulePad& pad, const DrumModuleVoice& v) const
{
    return SampledDrumCore::releaseFactor(pad.release * pad.lengthFactor, v);
}

// ---------------------------------------------------------------------------
// Rendering

void DrumModule::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames <= 0 || m_maxBlockSize <= 0)
        return;
    // An audition from the editor plays as a note-on of its pad.
    unsigned char audition[3];
    if (takeAudition(audition))
        handleEvent(audition, 0, true);
    inPieces(frames, offset, [&](int n, int at) { renderBlock(buffers, n, flags, at); });
}

void DrumModule::renderBlock(float** buffers, int frames, unsigned* flags, int offset)
{
    const float trackTarget = SampledDrumCore::trackTarget(m_dspParent);

    releaseOneSample();

    float position[2] = {-1.0f, -1.0f};
    const int selectedPad = m_selectedPad.load(std::memory_order_relaxed);

    // Voices first, every pad into a scratch area of its own: layer voices
    // of all pads are filtered side by side (see VoiceBatch). Each pad's
    // area receives its voices in the same order as one voice at a time.
    VoiceBatch& batch = *m_batch;
    batch.begin(frames);
    // The voices by pad, each pad's in list order: one walk of the list and
    // a counting sort instead of a walk per pad.
    int padEnd[kPads + 1] = {};
    int entries = 0;
    for (T8Voice* voice = voices(); voice && entries < int(m_met.size()); voice = voice->nextInUser) {
        const auto at = reinterpret_cast<std::uintptr_t>(voice->stateAs<DrumModuleVoice>().pad) -
                        reinterpret_cast<std::uintptr_t>(m_pads);
        if (at >= sizeof m_pads)
            continue;
        const int p = int(at / sizeof(DrumModulePad));
        m_met[size_t(entries++)] = BatchEntry{voice, p, {0.0f, 0.0f}};
        ++padEnd[p + 1];
    }
    for (int p = 0; p < kPads; ++p)
        padEnd[p + 1] += padEnd[p];
    for (int e = 0; e < entries; ++e) {
        const BatchEntry& met = m_met[size_t(e)];
        m_entries[size_t(padEnd[met.pad]++)] = met;
    }

    for (int e = 0; e < entries; ++e) {
        BatchEntry& entry = m_entries[size_t(e)];
        T8Voice* voice = entry.voice;
        const int p = entry.pad;
        DrumModulePad& pad = m_pads[p];
        float* scratch = padScratch(p);
        DrumModuleVoice& v = voice->stateAs<DrumModuleVoice>();
        pad.activeCountdown = m_padHoldOver;
        followPadChange(v, pad.changeCount, [&] { return releaseFactor(pad, v); });
        if (v.holdCountdown > 0) {
            if (v.holdCountdown >= frames) {
                v.holdCountdown -= frames;
                // A hold that ends with the block releases too, or the
                // voice would hold until the pad next changes.
                if (v.holdCountdown == 0)
                    v.layers[0].decayFactor = v.layers[1].decayFactor = releaseFactor(pad, v);
            } else {
                // The release starts within the block: this voice renders
                // on its own, after the voices gathered before it.
                renderBatch();
                renderThroughRelease(layerContext(), v, scratch, frames, entry.result,
                                     [&] { return releaseFactor(pad, v); });
                continue;
            }
        }
        for (int l : {1, 0}) {
            DrumModuleLayerVoice& lv = v.layers[l];
            if (lv.data && lv.envelopeGain >= kEnvelopeFloor)
                addBatchJob(lv, scratch, &entry.result[l]);
        }
    }
    renderBatch();

    for (int e = 0; e < entries; ++e) {
        const BatchEntry& entry = m_entries[size_t(e)];
        T8Voice* voice = entry.voice;
        if (!voiceSounds(voice, entry.result, priorityOffset(), entry.pad == selectedPad, position)) {
            removeFromUserList(voice);
            returnVoice(voice);
        }
    }

    for (int p = 0; p < kPads; ++p) {
        DrumModulePad& pad = m_pads[p];
        float* scratch = padScratch(p);
        const bool toOutput = pad.output == 0 || m_partOutputs;
        if (pad.activeCountdown == 0) {
            pad.level = toOutput ? pad.levelTarget : 0.0f;
            for (int s = 0; s < 2; ++s)
                pad.send[s] = m_partSends ? pad.sendTarget[s] : 0.0f;
            continue;
        }
        padEffects(pad, scratch, frames);
        sendPad(pad, scratch, offset, frames);
        padMix(pad, toOutput, trackTarget, buffers, flags, offset, frames, scratch);
    }

    m_displayPosition[0].store(position[0], std::memory_order_relaxed);
    m_displayPosition[1].store(position[1], std::memory_order_relaxed);
}

void DrumModule::sendPad(DrumModulePad& pad, const float* scratch, int offset, int frames)
{
    for (int s = 0; s < 2; ++s) {
        const float target = m_partSends ? pad.sendTarget[s] : 0.0f;
        float step = 0.0f;
        if (std::fabs(target - pad.send[s]) < kLevelSnap)
            pad.send[s] = target;
        else
            step = (target - pad.send[s]) * m_rampRate;
        if (pad.send[s] <= 0.0f && step == 0.0f)
            continue;
        T8StreamManager::OwnedBus* bus = m_outputBuses ? m_outputBuses->sendBus(s) : nullptr;
        if (!bus || !bus->roles[0] || !bus->roles[1]) {
            pad.send[s] += step * float(frames);
            continue;
        }
        bus->useCount = std::max(bus->useCount, 2);
        float* left = bus->roles[0] + offset;
        float* right = bus->roles[1] + offset;
        float send = pad.send[s];
        for (int i = 0; i < frames; ++i) {
            left[i] += send * scratch[2 * i];
            right[i] += send * scratch[2 * i + 1];
            send += step;
        }
        pad.send[s] = send;
    }
}

} // namespace Nox::T8
