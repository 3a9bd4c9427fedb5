#include "engine/drum/DrumModule.h"

#include "engine/drum/DrumLanes.h"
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
#include "platform/os/LargeBlocks.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <immintrin.h>

namespace Nox::T8 {

namespace {

constexpr float kEnvelopeFloor = DrumLayerKernels::kEnvelopeFloor;
constexpr float kLevelSnap = 0.0001f;
constexpr int kControlInterval = DrumLayerKernels::kControlInterval;
static_assert(drumlanes::kRampSamples == kControlInterval, "the lanes ramp the gains over a control interval");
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

// A table record's key or label: up to three pieces in a row.
struct TextPieces
{
    TextPieces() = default;
    TextPieces(std::string_view first, std::string_view second = {}, std::string_view third = {})
        : a(first), b(second), c(third)
    {
    }
    bool empty() const { return a.empty() && b.empty() && c.empty(); }
    std::string_view a, b, c;
};

// Every key and label of the table in one block of text, made once for the
// process, and where each record's two texts start. An instance writes its
// records straight from these: neither a string per text nor a second,
// shared copy of the records.
class PackedTexts
{
public:
    explicit PackedTexts(size_t n) : m_keyAt(n, 0), m_labelAt(n, 0)
    {
        m_text.reserve(kTextRoom);
        m_text.push_back('\0'); // at 0: the empty text
    }

    void add(int index, TextPieces key, TextPieces label, int, float, vxParameterType*, int)
    {
        m_keyAt[size_t(index)] = append(key);
        m_labelAt[size_t(index)] = append(label);
    }

    const char* key(int index) const { return m_text.data() + m_keyAt[size_t(index)]; }
    const char* label(int index) const { return m_text.data() + m_labelAt[size_t(index)]; }

private:
    // The drum module's texts come to about 30 kB.
    static constexpr size_t kTextRoom = 32 * 1024;

    std::uint32_t append(TextPieces pieces)
    {
        if (pieces.empty())
            return 0;
        const auto at = std::uint32_t(m_text.size());
        for (std::string_view piece : {pieces.a, pieces.b, pieces.c})
            m_text.append(piece.data(), piece.size());
        m_text.push_back('\0');
        return at;
    }

    std::string m_text;
    std::vector<std::uint32_t> m_keyAt;
    std::vector<std::uint32_t> m_labelAt;
};

// Writes an instance's records, their texts taken from the process's block.
class RecordWriter
{
public:
    RecordWriter(vxParameterInfo* records, const PackedTexts& texts) : m_records(records), m_texts(texts) {}

    void add(int index, TextPieces, TextPieces, int hint, float defaultValue, vxParameterType* type, int flags)
    {
        vxParameterInfo& r = m_records[index];
        r.index = index;
        r.key = m_texts.key(index);
        r.controlHint = hint;
        r.defaultValue = defaultValue;
        r.label = m_texts.label(index);
        r.type = type;
        r.help = "";
        r.flags = flags;
        r.shortLabel = nullptr;
    }

private:
    vxParameterInfo* m_records;
    const PackedTexts& m_texts;
};

// The table, record by record, into `t`: the texts once per process, the
// records once per instance.
template <class Sink>
void describeTable(Sink& t)
{
    const int text = nox::fourcc("text");

    t.add(0, {"BaseKey"}, {"Base Key"}, 0, 0.378f, &noteType, 0); // note 48
    t.add(1, {"PadSolo"}, {"Pad Solo"}, 0, 0.0f, &padSoloType, 0);
    t.add(2, {"Pitch"}, {"Pitch"}, 0, 0.5f, &semitoneType, 0);
    t.add(3, {"Cutoff"}, {"Cutoff"}, 0, 1.0f, &vxTypes::percent, 0);
    t.add(4, {"Decay"}, {"Decay"}, 0, 1.0f, &vxTypes::percent, 0);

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
    pad.reserve(size_t(DrumModule::kLayerBase));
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
    static const char* const fxSuffixes[8] = {"On", "Alg", "p1", "p2", "p3", "p4", "p5", "p6"};

    for (int p = 0; p < DrumModule::kPads; ++p) {
        const char letter[3] = {char('A' + p), '_', '\0'}; // "A_"
        const std::string padLabel = "Pad " + std::to_string(p + 1) + " ";
        for (int k = 0; k < DrumModule::kLayerBase; ++k) {
            const PadParameterSpec& s = pad[size_t(k)];
            // Keys FXnOn, FXnAlg, FXnp1 .. FXnp6 for the effect slots.
            const int fx = k - DrumModule::kFx1On;
            const TextPieces name =
                s.name ? TextPieces{letter, s.name} : TextPieces{letter, fxKeys[fx / 8], fxSuffixes[fx % 8]};
            // "Length" and the dummies carry no pad number.
            const TextPieces label = k >= DrumModule::kLength ? TextPieces{s.label}
                                     : s.label                ? TextPieces{padLabel, s.label}
                                                              : TextPieces{};
            t.add(DrumModule::padParameterIndex(p, k), name, label, 0, s.defaultValue, s.type, s.flags);
        }
        for (int l = 0; l < 2; ++l) {
            const char layerKey[4] = {char('A' + p), char('1' + l), '_', '\0'};  // "A1_"
            const char layerLetter[3] = {char('A' + l), ' ', '\0'};              // "A "
            for (int m = 0; m < DrumModule::kLayerParameters; ++m) {
                const PadParameterSpec& s = layer[m];
                const TextPieces label =
                    s.label ? TextPieces{padLabel, layerLetter, s.label} : TextPieces{layerDummyLabels[m]};
                t.add(DrumModule::layerParameterIndex(p, l, m), {layerKey, s.name}, label, 0, s.defaultValue,
                      s.type, s.flags);
            }
        }
        for (int j = 0; j < DrumModule::kDataPerPad; ++j) {
            const int index = DrumModule::kDataBase + DrumModule::kDataPerPad * p + j;
            if (j == DrumModule::kDataPerPad - 1) {
                t.add(index, {letter, "LastPreset"}, {}, text, 0.0f, nullptr, 0);
                continue;
            }
            const int layerIndex = j / 7;
            const int item = j % 7;
            const char itemKey[4] = {char('A' + p), char('1' + layerIndex), '_', '\0'};
            t.add(index, {itemKey, itemNames[item]}, {}, itemIsText[item] ? text : 0, 0.0f, nullptr, 0);
        }
    }
    t.add(DrumModule::kDeGlitch, {"DeGlitch"}, {"De-Glitch Startpoint"}, 0, 0.0f, &vxTypes::onOff, 0);
    t.add(DrumModule::kLengthOn, {"LengthOn"}, {"Enable per-pad Length"}, 0, 0.0f, &vxTypes::onOff, 0);
    t.add(DrumModule::kMakeKitFromLoop, {"MAKE_KIT_FROM_LOOP"}, {}, text, 0.0f, nullptr, 0);
}

const PackedTexts& tableTexts()
{
    static const PackedTexts texts = [] {
        PackedTexts t(DrumModule::kTotalCount);
        describeTable(t);
        return t;
    }();
    return texts;
}

// This instance's table records, written whole at once: their pages are
// mapped in one call instead of one fault each.
std::unique_ptr<vxParameterInfo[]> instanceTable()
{
    const size_t count = size_t(DrumModule::kTotalCount);
    std::unique_ptr<vxParameterInfo[]> table(new vxParameterInfo[count]);
    platform::prefaultForWriting(table.get(), count * sizeof(vxParameterInfo));
    std::fill_n(table.get(), count, vxParameterInfo{});
    RecordWriter writer(table.get(), tableTexts());
    describeTable(writer);
    return table;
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

    m_table = instanceTable();
    setParameterTable(m_table.get(), kPublicCount, kTotalCount);

    for (int p = 0; p < kPads; ++p) {
        m_pads[p].owner = this;
        attachEffectSlots(m_pads[p], values() + padParameterIndex(p, kFx1First), 8);
    }

    DrumPatchLink::partSettingsOf(patch, &m_partSends, &m_partOutputs);
    m_batch = std::make_unique<VoiceBatch>();
    // The lane paths timed here, off the audio thread, once per process.
    drumlanes::timePaths();
    m_randomizer = std::make_unique<DrumModuleRandomizer>(this);
    // The pads' scratch at the size the stream gives it, its pages mapped in
    // one call: a fresh block, zero without a pass over it.
    takeStream(m_streamInfo);
    const size_t values = scratchValues();
    m_scratch.reserve(values);
    platform::prefaultForWriting(m_scratch.data(), values * sizeof(float));
    m_scratch.resize(values);
    m_scratchFresh = true;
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

    const size_t values = scratchValues();
    if (!m_scratchFresh || m_scratch.size() != values)
        m_scratch.assign(values, 0.0f);
    m_scratchFresh = false;
    // Each block writes the entries it reads: only their number matters.
    if (!m_entries) {
        m_entries.reset(new BatchEntry[size_t(T8VoiceManager::kVoiceCount)]);
        m_met.reset(new BatchEntry[size_t(T8VoiceManager::kVoiceCount)]);
    }

    applyParameter(kLengthOn, getParameter(kLengthOn));
    applyParameter(kDeGlitch, getParameter(kDeGlitch));
    for (int i = 0; i < kDataBase; ++i)
        applyParameter(i, getParameter(i));

    for (DrumModulePad& pad : m_pads) {
        pad.activeCountdown = 0;
        pad.level = (pad.output == 0 || m_partOutputs) ? pad.levelTarget : 0.0f;
        for (int s = 0; s < 2; ++s)
            pad.send[s] = sendTarget(pad, s);
    }
    m_padsSettled = kAllPads;
    m_settledParts = partBits();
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
    // Applied even when it equals the stored value: a patch restoring the
    // part stores the defaults first and applies them through this call.
    // The index is checked above: the stored value and its notice directly.
    storeValue(index, value);
    notifyParameterChanged(index, value);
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

inline void DrumModule::applyParameter(int index, float x)
{
    // A pad's own setting: only its pad's derived values wait for renewal.
    if (int p = 0, k = 0; padIndex(index, kPadLayout, &p, &k)) {
        applyPadParameter(p, k, x);
        ++m_pads[p].changeCount;
        m_padsSettled &= ~(1u << p);
        return;
    }
    applyModuleParameter(index, x);
}

void DrumModule::applyModuleParameter(int index, float x)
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
        break;
    }
    // A module-wide setting: every pad's derived values wait for renewal.
    if (index < kGlobalParameters) {
        for (DrumModulePad& pad : m_pads)
            ++pad.changeCount;
        m_padsSettled = 0;
    }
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
    layer.regionStart.store(0.0, std::memory_order_relaxed);
    layer.regionEnd.store(1.0, std::memory_order_relaxed);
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
    DrumLayerContext ctx = SampledDrumCore::layerContext(true, false);
    // Every setting's change bumps its pad's counter (applyParameter).
    ctx.steadyUpdates = true;
    return ctx;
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
// A layer voice's filter is a recursion from sample to sample, and so is its
// sample reader's fraction: one voice at a time, the processor waits on
// them. The batch gathers the layer voices of a block (up to kLanes
// channels, one lane each) and runs them together (see DrumLanes.h) a chunk
// of samples at a time. Before each chunk every voice makes the control
// updates that fall within it, at their samples, with the gains ramped to
// there; each update's rates go into a slot the lane takes at that sample.
// Each voice then decodes the sample values the chunk can reach, and the
// lanes read, filter and ramp their gains side by side, with the very same
// operations in the same order per lane as one voice at a time. Last each
// voice adds its output to its pad's scratch area, in the order the voices
// came.

struct DrumModule::VoiceBatch
{
    static constexpr int kLanes = drumlanes::kLanes;
    static constexpr int kChunk = drumlanes::kChunk;
    // The frames a chunk can reach: at most one step per sub-sample, two
    // sub-samples per sample; two values each.
    static constexpr int kRegion = 2 * (2 * kChunk + 1) + 2;
    // A job's values per channel; the two values a lane may read past its
    // last frame stay within the decoded values.
    static constexpr int kChannelRegion = kRegion / 2;
    static constexpr int kSilent = kLanes * kRegion; // zeros

    void begin(int blockFrames)
    {
        frames = blockFrames;
        jobs = lanes = 0;
    }

    int frames = 0;
    int jobs = 0;
    int lanes = 0;
    // Lanes from here on rest: no job has used them since they were last
    // set to rest, and a run keeps a resting lane's zeros as they are.
    int restFrom = kLanes;
    DrumModuleLayerVoice* voice[kLanes] = {};
    float* scratch[kLanes] = {};
    float* result[kLanes] = {};
    int lane[kLanes] = {}; // the job's first lane
    // Where the job's hold ends (kNoRelease: not in this block) and the
    // decay its updates take from there.
    int releaseAt[kLanes] = {};
    float release[kLanes] = {};
    int chunkStart = 0; // the block sample the chunk starts at
    int channels[kLanes] = {};
    // While the batch runs: the job's read position and where its first
    // lane's decoded index started the chunk.
    int position[kLanes] = {};
    int chunkIndex[kLanes] = {};
    // Per chunk: the slots of rates a job has filled, whether it reads on
    // its own, and its voice as the chunk found it.
    int slots[kLanes] = {};
    bool alone[kLanes] = {};
    // Whether `saved` holds the job's voice this chunk.
    bool kept[kLanes] = {};
    // Whether the job's voice was found steady at an earlier chunk of the
    // batch: within a block only its playing or not can change that (the
    // settings and the context hold, flat curves stay flat; an edit of a
    // curve from another thread reaches it in the next block).
    bool steady[kLanes] = {};
    // The largest increment the job's updates can set while the batch runs
    // (its settings hold meanwhile); below zero until a chunk needs it.
    float fastest[kLanes] = {};
    // The chunk rows control updates marked, to clear before the next chunk.
    int markedRows[drumlanes::kChunk] = {};
    int marked = 0;
    DrumModuleLayerVoice saved[kLanes];
    // The module's settings the voices read, taken when the batch runs.
    DrumLayerContext context;

    drumlanes::LaneBlock block;
    alignas(32) float decoded[kSilent + 8] = {};
};

bool DrumModule::batchWritesTo(const float* scratch) const
{
    const VoiceBatch& b = *m_batch;
    for (int j = 0; j < b.jobs; ++j)
        if (b.scratch[j] == scratch)
            return true;
    return false;
}

void DrumModule::addBatchJob(DrumModuleLayerVoice& lv, float* scratch, float* result, int releaseAt, float release)
{
    VoiceBatch& b = *m_batch;
    const int channels = lv.readChannels == 2 ? 2 : 1;
    if (b.lanes + channels > VoiceBatch::kLanes)
        renderBatch();
    const int j = b.jobs++;
    b.voice[j] = &lv;
    b.scratch[j] = scratch;
    b.result[j] = result;
    b.releaseAt[j] = releaseAt;
    b.release[j] = release;
    b.lane[j] = b.lanes;
    b.channels[j] = channels;
    b.lanes += channels;
}

void DrumModule::loadJob(VoiceBatch& b, int j)
{
    const DrumModuleLayerVoice& lv = *b.voice[j];
    drumlanes::LaneBlock& s = b.block;
    for (int ch = 0; ch < b.channels[j]; ++ch) {
        const int l = b.lane[j] + ch;
        s.fraction[l] = lv.fraction;
        s.last[l] = lv.last[ch];
        s.left[l] = lv.leftGain;
        s.right[l] = lv.rightGain;
        s.fade[l] = lv.fadeIn;
        s.fadeStep[l] = lv.fadeInStep;
        s.statePre[l] = lv.pre[ch];
        s.statePrevious[l] = lv.prePrevious[ch];
        s.stateBand[l] = lv.band[ch];
        s.stateLow[l] = lv.low[ch];
        s.saturation[l] = lv.integerScale ? 1e-12f : 0.001f;
    }
    b.position[j] = lv.readPosition;
    b.fastest[j] = -1.0f;
    b.steady[j] = false;
}

void DrumModule::storeJob(VoiceBatch& b, int j)
{
    DrumModuleLayerVoice& lv = *b.voice[j];
    const drumlanes::LaneBlock& s = b.block;
    const int l = b.lane[j];
    lv.fraction = s.fraction[l];
    lv.readPosition = b.position[j];
    for (int ch = 0; ch < b.channels[j]; ++ch)
        lv.last[ch] = s.last[l + ch];
    lv.leftGain = s.left[l];
    lv.rightGain = s.right[l];
    lv.fadeIn = s.fade[l];
}

void DrumModule::takeRates(VoiceBatch& b, int j, int slot)
{
    const DrumModuleLayerVoice& lv = *b.voice[j];
    // Read once into scalars: the stores below could otherwise be taken to
    // change the voice between lanes. An array here was packed through the
    // stack and read back at once, a stall on every update.
    const float increment = lv.increment;
    const float pre = lv.preCoefficient;
    const float frequency = lv.frequency;
    const float damping = lv.damping;
    const float highPass = lv.highPassCorrection;
    const float mode = float(lv.filterMode);
    // After an update, the gains it ramps to (see drumlanes::Rate).
    const float leftRamp = slot == 0 ? lv.leftStep : lv.leftTarget;
    const float rightRamp = slot == 0 ? lv.rightStep : lv.rightTarget;
    auto& rates = b.block.rates[slot];
    const int last = b.lane[j] + b.channels[j] - 1;
    for (int l = b.lane[j]; l <= last; ++l) {
        rates[drumlanes::kIncrement][l] = increment;
        rates[drumlanes::kPre][l] = pre;
        rates[drumlanes::kFrequency][l] = frequency;
        rates[drumlanes::kDamping][l] = damping;
        rates[drumlanes::kHighPass][l] = highPass;
        rates[drumlanes::kMode][l] = mode;
        rates[drumlanes::kLeftStep][l] = leftRamp;
        rates[drumlanes::kRightStep][l] = rightRamp;
    }
}

// The voice's gains are those it has at the update only where it reads
// alone; the lanes ramp them to the update's targets from their own.
__attribute__((always_inline)) inline void DrumModule::updateJob(VoiceBatch& b, int j, int k, bool steady)
{
    DrumModuleLayerVoice& lv = *b.voice[j];
    lv.controlCountdown = kControlInterval + 1;
    if (b.chunkStart + k >= b.releaseAt[j])
        lv.decayFactor = b.release[j];
    const int slot = ++b.slots[j];
    const int lane = b.lane[j];
    const int end = lane + b.channels[j];
    int taken = slot;
    std::uint8_t kind = drumlanes::kRowRates;
    if (steady) {
        // Only the gains' targets go in the slot: the lanes keep the other
        // rates they hold, which a steady voice's update leaves as they are.
        DrumLayerKernels::steadyUpdate(lv);
        // Read once: a store to the rates could otherwise be taken to change
        // the voice, and the targets be read back from it.
        const float left = lv.leftTarget;
        const float right = lv.rightTarget;
        auto& rates = b.block.rates[slot];
        for (int l = lane; l < end; ++l) {
            rates[drumlanes::kLeftStep][l] = left;
            rates[drumlanes::kRightStep][l] = right;
        }
        taken |= drumlanes::kGainsOnly;
        kind = drumlanes::kRowGains;
    } else {
        DrumLayerKernels::updateLayerVoice(b.context, lv);
        takeRates(b, j, slot);
    }
    for (int l = lane; l < end; ++l)
        b.block.change[k][l] = taken;
    if (!b.block.changed[k])
        b.markedRows[b.marked++] = k;
    b.block.changed[k] |= kind;
}

namespace {

// 16-bit values sixteen at a time where the processor has AVX-512, each
// widened with its sign and converted exactly; the values done (a multiple
// of sixteen, at most `count`).
__attribute__((target("avx512f"))) int decode16Widest(const std::uint8_t* from, int count, float* out)
{
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 2 * i));
        _mm512_storeu_ps(out + i, _mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_maskz_cvtepi16_epi32(0xFFFF, v)));
    }
    return i;
}

// The same eight at a time where the processor has AVX2.
__attribute__((target("avx2"))) int decode16Wide(const std::uint8_t* from, int count, float* out)
{
    int i = 0;
#pragma GCC unroll 2
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i));
        _mm256_storeu_ps(out + i, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v)));
    }
    return i;
}

// Found while the library loads, so the audio thread never waits on a
// first-use guard.
const bool kWidest = drumlanes::hasAvx512();
const bool kWide = drumlanes::hasAvx2();

// Four samples of a stereo job's output, side by side as its area takes
// them: the left of its first lane (`at`), the right of its second.
__attribute__((target("avx2"))) inline __m256 stereoFour(const drumlanes::LaneBlock& s, int k, int at)
{
    const __m256 even = _mm256_loadu2_m128(s.out[k + 2] + at, s.out[k] + at);
    const __m256 odd = _mm256_loadu2_m128(s.out[k + 3] + at, s.out[k + 1] + at);
    return _mm256_shuffle_ps(even, odd, _MM_SHUFFLE(3, 0, 3, 0));
}

// Four samples of a mono job's output: its lane holds left and right side
// by side.
__attribute__((target("avx2"))) inline __m256 monoFour(const drumlanes::LaneBlock& s, int k, int at)
{
    const __m128 low = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(s.out[k] + at)),
                                    reinterpret_cast<const __m64*>(s.out[k + 1] + at));
    const __m128 high = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(s.out[k + 2] + at)),
                                     reinterpret_cast<const __m64*>(s.out[k + 3] + at));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

__attribute__((target("avx2"))) inline void addFour(float* to, __m256 four)
{
    _mm256_storeu_ps(to, _mm256_add_ps(_mm256_loadu_ps(to), four));
}

// A job's output into its area (two values a sample) where the processor has
// AVX2, four samples to a sum; the samples done (a multiple of four, at most
// `count`).
__attribute__((target("avx2"))) int mixJobWide(const drumlanes::LaneBlock& s, int count, int at, bool stereo,
                                                float* scratch)
{
    int k = 0;
    if (stereo) {
        for (; k + 8 <= count; k += 8) {
            addFour(scratch + 2 * k, stereoFour(s, k, at));
            addFour(scratch + 2 * k + 8, stereoFour(s, k + 4, at));
        }
        for (; k + 4 <= count; k += 4)
            addFour(scratch + 2 * k, stereoFour(s, k, at));
    } else {
        for (; k + 8 <= count; k += 8) {
            addFour(scratch + 2 * k, monoFour(s, k, at));
            addFour(scratch + 2 * k + 8, monoFour(s, k + 4, at));
        }
        for (; k + 4 <= count; k += 4)
            addFour(scratch + 2 * k, monoFour(s, k, at));
    }
    return k;
}

// `count` values of a run from `first` on, eight at a time where the layout
// allows (each value converted exactly as one at a time). Where `readable`
// values from `first` on allow, the last eight run past `count` (`out` has
// room for seven more) instead of one at a time.
template <int Format>
__attribute__((always_inline)) inline void decodeRun(const std::uint8_t* data, int first, int count, float* out, int readable)
{
    int i = 0;
    if constexpr (Format == Sample::kFormat16) {
        const std::uint8_t* from = data + 2 * std::size_t(first);
        const int whole = (count + 7) & ~7;
        const int vectors = whole <= readable ? whole : count;
        if (kWidest)
            i = decode16Widest(from, vectors, out);
        else if (kWide)
            i = decode16Wide(from, vectors, out);
        for (; i + 8 <= vectors; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i));
            // Each 16-bit value into the top half of a 32-bit one, shifted
            // back down with its sign.
            _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16)));
            _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16)));
        }
        if (i >= count)
            return;
    } else if constexpr (Format == Sample::kFormatFloat) {
        std::memcpy(out, data + 4 * std::size_t(first), sizeof(float) * std::size_t(count));
        return;
    }
    for (; i < count; ++i)
        out[i] = DrumLayerKernels::readAt<Format>(data, first + i);
}

// The `frames` frames a chunk may read from `position` on, each channel's
// values one after the other in the order the reader meets them (`stride`
// apart per channel): a lane then steps through its values one by one,
// forward or reversed alike. `values`: how many the data holds.
template <int Format>
void decodeFrames(const std::uint8_t* data, int position, int step, int frames, int channels, float* out, int stride,
                  int values)
{
    constexpr int kMost = 2 * (2 * drumlanes::kChunk + 1);
    // A voice at rest on the silence keeps its step, so the frames it may
    // read reach outside the two values there: those read as zeros.
    const int first = step > 0 ? position : position + (frames - 1) * step;
    const int last = (step > 0 ? position + (frames - 1) * step : position) + channels - 1;
    if (first < 0 || last >= values) {
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch) {
                const int at = position + i * step + ch;
                out[ch * stride + i] = at >= 0 && at < values ? DrumLayerKernels::readAt<Format>(data, at) : 0.0f;
            }
        return;
    }
    if (step != channels && step != -channels) {
        for (int i = 0; i < frames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                out[ch * stride + i] = DrumLayerKernels::readAt<Format>(data, position + i * step + ch);
        return;
    }
    // The frames lie side by side: one run of values from the lowest.
    const int lowest = step > 0 ? position : position + (frames - 1) * step;
    if (channels == 1 && step > 0) {
        decodeRun<Format>(data, lowest, frames, out, values - lowest);
        return;
    }
    alignas(16) float run[kMost + 8];
    decodeRun<Format>(data, lowest, frames * channels, run, values - lowest);
    if (step > 0) {
        // Stereo forward: the pairs taken apart, four frames at a time.
        float* left = out;
        float* right = out + stride;
        int i = 0;
        for (; i + 4 <= frames; i += 4) {
            const __m128 a = _mm_load_ps(run + 2 * i);
            const __m128 b = _mm_load_ps(run + 2 * i + 4);
            _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
        for (; i < frames; ++i) {
            left[i] = run[2 * i];
            right[i] = run[2 * i + 1];
        }
        return;
    }
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            out[ch * stride + i] = run[(frames - 1 - i) * channels + ch];
}

// A plain copy in vector moves: the copy each job takes of its voice at
// every chunk is too small for the string copy a library call makes.
void copyVoice(DrumModuleLayerVoice& to, const DrumModuleLayerVoice& from)
{
    static_assert(std::is_trivially_copyable_v<DrumModuleLayerVoice>, "a layer voice is copied as bytes");
    constexpr std::size_t kWhole = sizeof(DrumModuleLayerVoice) / 16;
    auto* d = reinterpret_cast<unsigned char*>(&to);
    const auto* f = reinterpret_cast<const unsigned char*>(&from);
    for (std::size_t i = 0; i < kWhole; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + 16 * i)));
    std::memcpy(d + 16 * kWhole, f + 16 * kWhole, sizeof(DrumModuleLayerVoice) % 16);
}

// Whether the voice's end lies beyond `steps` steps from `position`, in
// the direction it reads.
bool endBeyond(const DrumModuleLayerVoice& lv, int position, std::int64_t steps)
{
    const std::int64_t reach = std::int64_t(position) + steps * std::int64_t(lv.step);
    return lv.step > 0 ? reach < lv.endIndex : reach > lv.endIndex;
}

// Whether the lanes can read a voice for `count` samples at these
// increments: as LayerReader::steadyFor, at most one step per sub-sample
// and the end out of reach. A voice that stands still reads one frame.
bool lanesRead(const DrumModuleLayerVoice& lv, int position, int count, const float* increments, int n)
{
    bool moves = false;
    for (int i = 0; i < n; ++i) {
        if (!(increments[i] <= 1.0f))
            return false;
        moves = moves || increments[i] != 0.0f;
    }
    if (!moves)
        return true;
    return endBeyond(lv, position, std::int64_t(2 * count));
}

// Whether the voice cannot reach its end in `count` samples at any pitch
// (a looping voice never ends): reading it alone after the chunk's control
// updates then gives what reading it alone with them would.
bool endOutOfReach(const DrumModuleLayerVoice& lv, int position, int count)
{
    if (lv.loopStepBack > 0)
        return true;
    return endBeyond(lv, position, std::int64_t(2 * count) * std::int64_t(DrumLayerKernels::kMaxStepsPerRead));
}

} // namespace

bool DrumModule::releasesInBatch(const DrumModuleVoice& v, int start) const
{
    const DrumLayerContext context = layerContext();
    for (const DrumModuleLayerVoice& lv : v.layers) {
        if (!lv.data || lv.envelopeGain < kEnvelopeFloor)
            continue; // renders nothing either way
        // A voice alone ends only at the end of a call: one that reads the
        // silence or may reach its end before the split could end there.
        if (lv.data == reinterpret_cast<const std::uint8_t*>(m_silence))
            return false;
        const float fastest = std::max(lv.increment, DrumLayerKernels::mostIncrement(context, lv));
        if (lv.loopStepBack == 0 && !endBeyond(lv, lv.readPosition, std::int64_t(2 * start) * (int(fastest) + 1)))
            return false;
        // Nor may its envelope fall below the floor before the split.
        float gain = lv.envelopeGain;
        for (int k = std::max(lv.controlCountdown - 1, 0); k < start; k += kControlInterval)
            gain *= lv.decayFactor;
        if (gain < kEnvelopeFloor)
            return false;
    }
    return true;
}

// A voice the lanes cannot read in this chunk (a pitch of more than one
// step per sub-sample, the end or the loop point in reach) reads on its
// own, making its control updates as it goes, or, when they are made
// already, taking each one's increment at its sample; the lanes take its
// input.
template <int Format, int Channels>
void DrumModule::readJobAlone(VoiceBatch& b, int j, int count, bool updated)
{
    DrumModuleLayerVoice& lv = *b.voice[j];
    drumlanes::LaneBlock& s = b.block;
    const int lane = b.lane[j];
    storeJob(b, j);
    const float increment = lv.increment;
    float left = lv.leftGain;
    float right = lv.rightGain;
    int slot = 0;
    for (int k = 0; k < count;) {
        int span;
        if (updated) {
            // An update of the gains only leaves the increment as it was.
            if (s.change[k][lane] != 0 && !(s.change[k][lane] & drumlanes::kGainsOnly))
                slot = s.change[k][lane];
            span = 1;
            while (k + span < count && s.change[k + span][lane] == 0)
                ++span;
            lv.increment = s.rates[slot][drumlanes::kIncrement][lane];
        } else {
            if (lv.controlCountdown - 1 <= 0) {
                lv.leftGain = left;
                lv.rightGain = right;
                updateJob(b, j, k);
            }
            span = std::min(lv.controlCountdown - 1, count - k);
        }
        DrumLayerKernels::LayerReader<Format, Channels> reader(lv, m_silence);
        for (int i = k; i < k + span; ++i) {
            float first[2] = {};
            float second[2] = {};
            reader.read(first);
            reader.read(second);
            for (int ch = 0; ch < Channels; ++ch)
                s.input[i][lane + ch] = first[ch] + second[ch];
            left += lv.leftStep;
            right += lv.rightStep;
        }
        reader.store(lv);
        if (!updated)
            lv.controlCountdown -= span;
        k += span;
    }
    if (updated)
        lv.increment = increment;
    for (int ch = 0; ch < Channels; ++ch) {
        const int l = lane + ch;
        s.fraction[l] = lv.fraction;
        s.last[l] = lv.last[ch];
        s.index[l] = VoiceBatch::kSilent;
        s.external[l] = -1;
    }
    b.position[j] = lv.readPosition;
    b.chunkIndex[j] = VoiceBatch::kSilent;
}

void DrumModule::readyChunk(VoiceBatch& b, int count)
{
    const auto* silence = reinterpret_cast<const std::uint8_t*>(m_silence);
    drumlanes::LaneBlock& s = b.block;
    // Only the rows the last chunk's updates marked hold slots.
    for (int i = 0; i < b.marked; ++i) {
        const int k = b.markedRows[i];
        std::memset(s.change[k], 0, sizeof s.change[k]);
        s.changed[k] = 0;
    }
    b.marked = 0;

    int lastUpdate[VoiceBatch::kLanes] = {};
    for (int j = 0; j < b.jobs; ++j) {
        const DrumModuleLayerVoice& lv = *b.voice[j];
        // Kept for the rare voice that may end within the chunk and turn
        // out to need reading alone: its updates are then made again. Most
        // voices near their end step far slower than the fastest pitch
        // allows, so the bound their own pitch gives spares most copies; a
        // voice reading the silence stands still whatever its updates.
        bool kept = !endOutOfReach(lv, b.position[j], count) && lv.data != silence;
        if (kept) {
            if (b.fastest[j] < 0.0f)
                b.fastest[j] = DrumLayerKernels::mostIncrement(b.context, lv);
            const int steps = int(std::max(lv.increment, b.fastest[j])) + 1;
            kept = !endBeyond(lv, b.position[j], std::int64_t(2 * count) * steps);
            if (kept)
                copyVoice(b.saved[j], lv);
        }
        b.kept[j] = kept;
        b.slots[j] = 0;
        takeRates(b, j, 0);
        b.alone[j] = !lanesRead(lv, b.position[j], count, &lv.increment, 1);
        // The control updates of a voice the lanes read, at their samples
        // (the lanes ramp the gains to each one's targets). A voice's
        // updates touch nothing another's read, so voice after voice.
        if (b.alone[j])
            continue;
        // A lane-read voice steady at the chunk's start stays so through it.
        const bool playing = lv.data != silence;
        bool steady = b.steady[j] && lv.steady && lv.steadyPlaying == playing;
        if (!steady)
            steady = b.steady[j] = DrumLayerKernels::stillSteady(b.context, lv);
        for (int k = std::max(lv.controlCountdown - 1, 0); k < count; k += kControlInterval) {
            updateJob(b, j, k, steady);
            lastUpdate[j] = k;
        }
    }

    for (int j = 0; j < b.jobs; ++j) {
        DrumModuleLayerVoice& lv = *b.voice[j];
        const int lane = b.lane[j];
        bool updated = false;
        if (!b.alone[j]) {
            // A steady voice's updates kept the increment the lanes found
            // readable above.
            float increments[drumlanes::kSlots] = {lv.increment};
            int taken = 1;
            if (!b.steady[j]) {
                taken = b.slots[j] + 1;
                for (int slot = 0; slot < taken; ++slot)
                    increments[slot] = s.rates[slot][drumlanes::kIncrement][lane];
            }
            if (b.steady[j] || lanesRead(lv, b.position[j], count, increments, taken)) {
                lv.controlCountdown -= count - lastUpdate[j];
                // Steps over the chunk: the increments summed, plus the
                // fraction's start and the sums' rounding.
                const float fastest = *std::max_element(increments, increments + taken);
                const int frames = std::min(2 * count, int(float(2 * count) * fastest) + 2) + 1;
                const int channels = b.channels[j];
                const int start = j * VoiceBatch::kRegion;
                float* region = b.decoded + start;
                constexpr int stride = VoiceBatch::kChannelRegion;
                // The silence a voice reads after its end holds two values.
                const int values = lv.sample && lv.data == lv.sample->data()
                                       ? lv.sample->frames * lv.sample->channels
                                       : 2;
                switch (lv.format) {
                case Sample::kFormat16:
                    decodeFrames<Sample::kFormat16>(lv.data, b.position[j], lv.step, frames, channels, region, stride,
                                                    values);
                    break;
                case Sample::kFormat24:
                    decodeFrames<Sample::kFormat24>(lv.data, b.position[j], lv.step, frames, channels, region, stride,
                                                    values);
                    break;
                default:
                    decodeFrames<Sample::kFormatFloat>(lv.data, b.position[j], lv.step, frames, channels, region,
                                                       stride, values);
                    break;
                }
                for (int ch = 0; ch < channels; ++ch) {
                    const int l = lane + ch;
                    s.index[l] = start + ch * stride;
                    s.current[l] = b.decoded[start + ch * stride];
                    s.external[l] = 0;
                }
                b.chunkIndex[j] = start;
                continue;
            }
            // A new pitch beyond the lanes' reach: the chunk alone, its
            // updates again where the voice may end before one of them.
            if (b.kept[j]) {
                copyVoice(lv, b.saved[j]);
                b.slots[j] = 0;
                for (int k = 0; k < count; ++k)
                    for (int ch = 0; ch < b.channels[j]; ++ch)
                        s.change[k][lane + ch] = 0;
            } else {
                lv.controlCountdown -= count - lastUpdate[j];
                updated = true;
            }
        }
        const bool stereo = b.channels[j] == 2;
        switch (lv.format) {
        case Sample::kFormat16:
            stereo ? readJobAlone<Sample::kFormat16, 2>(b, j, count, updated)
                   : readJobAlone<Sample::kFormat16, 1>(b, j, count, updated);
            break;
        case Sample::kFormat24:
            stereo ? readJobAlone<Sample::kFormat24, 2>(b, j, count, updated)
                   : readJobAlone<Sample::kFormat24, 1>(b, j, count, updated);
            break;
        default:
            stereo ? readJobAlone<Sample::kFormatFloat, 2>(b, j, count, updated)
                   : readJobAlone<Sample::kFormatFloat, 1>(b, j, count, updated);
            break;
        }
    }
}

void DrumModule::renderBatch()
{
    VoiceBatch& b = *m_batch;
    if (b.jobs == 0)
        return;
    const auto* silence = reinterpret_cast<const std::uint8_t*>(m_silence);
    drumlanes::LaneBlock& s = b.block;
    // Lanes no voice uses rest at zero with a pre-filter coefficient of
    // zero and read the zeros, so they stay finite; their output is never
    // read. Only lanes an earlier batch used need setting to rest again.
    for (int l = b.lanes; l < b.restFrom; ++l) {
        s.fraction[l] = s.last[l] = s.current[l] = 0.0f;
        s.index[l] = VoiceBatch::kSilent;
        s.external[l] = 0;
        s.statePre[l] = s.statePrevious[l] = s.stateBand[l] = s.stateLow[l] = s.saturation[l] = 0.0f;
        s.left[l] = s.right[l] = s.fade[l] = s.fadeStep[l] = 0.0f;
        for (auto& slot : s.rates)
            for (auto& rate : slot)
                rate[l] = 0.0f;
    }
    b.restFrom = b.lanes;
    b.context = layerContext();
    for (int j = 0; j < b.jobs; ++j)
        loadJob(b, j);
    // Looked up when a chunk first needs one: most batches take one kind.
    drumlanes::Kernel kernels[2][2] = {};

    for (int start = 0; start < b.frames; start += VoiceBatch::kChunk) {
        const int count = std::min(VoiceBatch::kChunk, b.frames - start);
        b.chunkStart = start;
        readyChunk(b, count);
        int modes = 0;
        // A steady voice's updates keep its mode (their slots hold only
        // the gains' targets).
        for (int j = 0; j < b.jobs; ++j)
            for (int slot = 0; slot <= (b.steady[j] ? 0 : b.slots[j]); ++slot)
                modes |= int(s.rates[slot][drumlanes::kMode][b.lane[j]]);
        bool plain = true;
        for (int l = 0; l < b.lanes; ++l)
            plain = plain && s.external[l] == 0 && s.fade[l] >= 1.0f;
        drumlanes::Kernel& kernel = kernels[modes != 0 ? 1 : 0][plain ? 1 : 0];
        if (!kernel)
            kernel = drumlanes::kernel(drumlanes::pathFor(b.lanes, modes != 0), b.lanes, modes != 0, plain);
        kernel(s, b.decoded, 0, count);
        for (int j = 0; j < b.jobs; ++j) {
            DrumModuleLayerVoice& lv = *b.voice[j];
            const int l = b.lane[j];
            b.position[j] += (s.index[l] - b.chunkIndex[j]) * lv.step;
            // The steps the lanes ended with: the next chunk starts from them.
            lv.leftStep = s.rates[0][drumlanes::kLeftStep][l];
            lv.rightStep = s.rates[0][drumlanes::kRightStep][l];
        }

        // Each voice into its pad's area, in the order the voices came, four
        // samples at a time: a mono voice's lane holds its left and right
        // side by side, a stereo voice takes the left of its first lane and
        // the right of its second.
        const auto twoOf = [&s](int k, int at) {
            return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(s.out[k] + at)),
                                reinterpret_cast<const __m64*>(s.out[k + 1] + at));
        };
        const auto twoOfStereo = [&s](int k, int at) {
            return _mm_shuffle_ps(_mm_loadu_ps(s.out[k] + at), _mm_loadu_ps(s.out[k + 1] + at),
                                  _MM_SHUFFLE(3, 0, 3, 0));
        };
        const auto add = [](float* to, __m128 two) { _mm_storeu_ps(to, _mm_add_ps(_mm_loadu_ps(to), two)); };
        // `right`: where the right value lies after the left one.
        const auto mix = [&](float* scratch, int at, int right, auto two) {
            int k = kWide ? mixJobWide(s, count, at, right == 3, scratch) : 0;
            for (; k + 4 <= count; k += 4) {
                add(scratch + 2 * k, two(k, at));
                add(scratch + 2 * k + 4, two(k + 2, at));
            }
            for (; k < count; ++k) {
                scratch[2 * k] += s.out[k][at];
                scratch[2 * k + 1] += s.out[k][at + right];
            }
        };
        for (int j = 0; j < b.jobs; ++j) {
            float* scratch = b.scratch[j] + 2 * start;
            const int at = 2 * b.lane[j];
            if (b.channels[j] == 2)
                mix(scratch, at, 3, twoOfStereo);
            else
                mix(scratch, at, 1, twoOf);
        }
    }

    for (int j = 0; j < b.jobs; ++j) {
        DrumModuleLayerVoice& lv = *b.voice[j];
        storeJob(b, j);
        // A release no update reached in the block holds from the next.
        if (b.releaseAt[j] != kNoRelease)
            lv.decayFactor = b.release[j];
        for (int ch = 0; ch < b.channels[j]; ++ch) {
            const int l = b.lane[j] + ch;
            lv.pre[ch] = s.statePre[l];
            lv.prePrevious[ch] = s.statePrevious[l];
            lv.band[ch] = s.stateBand[l];
            lv.low[ch] = s.stateLow[l];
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
    int padAt[kPads] = {}; // each pad's voices, then where its first goes
    int entries = 0;
    // Pads with a voice this block: only their scratch areas can hold
    // anything but zeros (besides those of pads whose effects run).
    std::uint32_t voiced = 0;
    for (T8Voice* voice = voices(); voice && entries < T8VoiceManager::kVoiceCount; voice = voice->nextInUser) {
        const auto at = reinterpret_cast<std::uintptr_t>(voice->stateAs<DrumModuleVoice>().pad) -
                        reinterpret_cast<std::uintptr_t>(m_pads);
        if (at >= sizeof m_pads)
            continue;
        const int p = int(at / sizeof(DrumModulePad));
        m_met[size_t(entries++)] = BatchEntry{voice, p, {0.0f, 0.0f}};
        ++padAt[p];
        voiced |= 1u << p;
    }
    // Places taken only by the pads that have voices.
    int place = 0;
    for (std::uint32_t left = voiced; left != 0; left &= left - 1) {
        const int p = __builtin_ctz(left);
        const int count = padAt[p];
        padAt[p] = place;
        place += count;
    }
    for (int e = 0; e < entries; ++e) {
        const BatchEntry& met = m_met[size_t(e)];
        m_entries[size_t(padAt[met.pad]++)] = met;
    }

    for (int e = 0; e < entries; ++e) {
        BatchEntry& entry = m_entries[size_t(e)];
        T8Voice* voice = entry.voice;
        const int p = entry.pad;
        DrumModulePad& pad = m_pads[p];
        float* scratch = padScratch(p);
        DrumModuleVoice& v = voice->stateAs<DrumModuleVoice>();
        pad.activeCountdown = m_padHoldOver;
        m_padsSettled &= ~(1u << p);
        followPadChange(v, pad.changeCount, [&] { return releaseFactor(pad, v); });
        if (v.holdCountdown > 0) {
            if (v.holdCountdown >= frames) {
                v.holdCountdown -= frames;
                // A hold that ends with the block releases too, or the
                // voice would hold until the pad next changes.
                if (v.holdCountdown == 0)
                    v.layers[0].decayFactor = v.layers[1].decayFactor = releaseFactor(pad, v);
            } else if (releasesInBatch(v, v.holdCountdown)) {
                // The release starts within the block: the layers' updates
                // from there on take its decay.
                const float release = releaseFactor(pad, v);
                for (int l : {1, 0}) {
                    DrumModuleLayerVoice& lv = v.layers[l];
                    if (lv.data && lv.envelopeGain >= kEnvelopeFloor)
                        addBatchJob(lv, scratch, &entry.result[l], v.holdCountdown, release);
                    else
                        lv.decayFactor = release;
                }
                v.holdCountdown = 0;
                continue;
            } else {
                // The release starts within the block where a layer may
                // end before it: this voice renders on its own, after the
                // voices gathered before it that play into the same area
                // (other pads' areas take no part in the order).
                if (batchWritesTo(scratch))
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

    if (partBits() != m_settledParts) {
        m_settledParts = partBits();
        m_padsSettled = 0;
    }
    // Only pads on an output bus follow the track level: asked for once, when
    // the first of them mixes.
    float trackTarget = 0.0f;
    bool trackAsked = false;
    bool clearLater = false;
    // In pad order: the pads mix into shared outputs.
    for (std::uint32_t awake = ~m_padsSettled & kAllPads; awake != 0; awake &= awake - 1) {
        const int p = __builtin_ctz(awake);
        DrumModulePad& pad = m_pads[p];
        float* scratch = padScratch(p);
        const bool toOutput = pad.output == 0 || m_partOutputs;
        if (pad.activeCountdown == 0) {
            pad.level = toOutput ? pad.levelTarget : 0.0f;
            for (int s = 0; s < 2; ++s)
                pad.send[s] = sendTarget(pad, s);
            m_padsSettled |= 1u << p;
            continue;
        }
        const bool effectsRun = padEffects(pad, scratch, frames);
        if (sendsMove(pad))
            sendPad(pad, scratch, offset, frames);
        const bool silent = !(voiced & (1u << p)) && !effectsRun;
        if (pad.output >= 1 && !trackAsked) {
            trackTarget = SampledDrumCore::trackTarget(m_dspParent);
            trackAsked = true;
        }
        clearLater = padMix(pad, toOutput, trackTarget, buffers, flags, offset, frames, scratch, silent) || clearLater;
    }
    if (clearLater) {
        float* left;
        float* right;
        moduleOutputs(buffers, flags, offset, frames, &left, &right);
    }

    m_displayPosition[0].store(position[0], std::memory_order_relaxed);
    m_displayPosition[1].store(position[1], std::memory_order_relaxed);
}

void DrumModule::sendPad(DrumModulePad& pad, const float* scratch, int offset, int frames)
{
    for (int s = 0; s < 2; ++s) {
        const float target = sendTarget(pad, s);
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
