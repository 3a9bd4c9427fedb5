/*
 * Runs the shared half of a polyphonic synthesizer: it turns parameters, patch settings and
 * MIDI-like events into voices and their modulation, and leaves the sound itself to a subclass's
 * renderVoice. Parameter changes are turned into ready-to-use members, and a change counter tells
 * each voice to copy them again before it next renders. Events pass through zones, the note stack
 * and the pedals, then start, retarget or release voices. In each block, process first takes new
 * modulator shapes and moves the smoothed values and LFO phases, then renders the linked voices
 * and ends the finished ones. On each control tick a voice advances its envelopes, runs its
 * modulation routes and derives pitch, cutoff and gains. Pitch and cutoff are kept as natural
 * logarithms, so offsets add and one exp gives the ratio.
 */
#include "engine/instruments/T8Synth.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/PartEvent.h"
#include "engine/instruments/T8SynthTable.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Nox::T8 {

namespace {

constexpr float kLogSemitone = 0.057762265f; // ln 2 / 12
constexpr float kCutoffBase = 125.66371f;    // 2 pi 20 Hz
// With pan at 0.5 each side gets half the gain. At either end the factor is 1 - 0.5 * 0.585786 =
// 0.7071, all on one side. The summed power is 0.5 in both cases.
constexpr float kPanLaw = 0.585786f;         // 2 - sqrt 2
constexpr int kPatchRoutes = 2;

// The factor is 2 / 32767, so 0 maps to -1 and 32767 to 1.
float randomBipolar() { return float(platform::random15()) * 0.00006103702f - 1.0f; }

bool isEnvelopeTimeRow(int k)
{
    return k == T8Synth::kEnvAttack || k == T8Synth::kEnvHold || k == T8Synth::kEnvDecay || k == T8Synth::kEnvRelease;
}

} // namespace

// Without a patch above, m_patchState is not set here, which is why its readers test it and fall
// back to neutral values.
T8Synth::T8Synth(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : vxDSP(parent, streamInfo)
{
    m_patch = patchAbove(parent);
    if (m_patch) {
        m_contentStore = m_patch->contentStore();
        m_patchState = &m_patch->patchState();
        T8VoiceUser::init(m_patch->voiceState());
    }
    setPriorityOffset(1);
    m_matrix.init();
    for (ModulatorParams& lfo : m_lfo)
        lfo.reset();
}

// A subclass that owns the voice states must free the voices in its own destructor. By the time
// this one runs, its releaseVoiceState override can no longer be reached, and the call here should
// find an empty list.
T8Synth::~T8Synth()
{
    freeAllVoices();
    for (int n = 0; n < 2; ++n) {
        delete m_pendingShape[n].exchange(nullptr);
        delete m_usedShape[n].exchange(nullptr);
    }
}

void T8Synth::idle()
{
    vxDSP::idle();
    freeHandedBackShapes();
}

// Taking the pointer out does two jobs: it frees the block, and the null left behind tells
// takeShapes that the slot can be used again.
void T8Synth::freeHandedBackShapes()
{
    for (auto& used : m_usedShape)
        delete used.exchange(nullptr, std::memory_order_acq_rel);
}

// Audio-side half of the shape exchange. setData leaves a block in m_pendingShape, this method
// loads it and passes it on through m_usedShape, and the other side deletes it. Index n of 0 or 1
// stands for m_lfo[2] or m_lfo[3].
void T8Synth::takeShapes()
{
    for (int n = 0; n < 2; ++n) {
        // Only while the previous block has been freed: the audio side never frees.
        if (m_usedShape[n].load(std::memory_order_acquire) || !m_pendingShape[n].load(std::memory_order_relaxed))
            continue;
        // The block is taken by exchange because setData may have replaced it since the test
        // above; whichever block is there now is the newest.
        ShapeBlock* block = m_pendingShape[n].exchange(nullptr, std::memory_order_acq_rel);
        if (!block)
            continue;
        m_lfo[2 + n].loadData(block->bytes.data(), int(block->bytes.size()));
        // Published only after loadData has finished reading, since the other side may delete the
        // block at once.
        m_usedShape[n].store(block, std::memory_order_release);
        ++m_changeCount;
    }
}

// Builds one table from two sources: the module's rows up to kBase, the shared block rows after
// them, and the module's row kBase repeated for the rest. If the caller passes too few rows, the
// gaps become default rows.
void T8Synth::setSynthParameterTable(const vxParameterInfo* moduleRows, int moduleRowCount)
{
    m_table.assign(kTotalCount, vxParameterInfo{});
    const vxParameterInfo* block = synth_table::blockRows();
    for (int i = 0; i < kTotalCount; ++i) {
        vxParameterInfo r{};
        if (i < kBase)
            r = i < moduleRowCount ? moduleRows[i] : vxParameterInfo{};
        else if (i < kBase + kBlockRows)
            r = block[i - kBase];
        else
            r = kBase < moduleRowCount ? moduleRows[kBase] : vxParameterInfo{};
        // The copied rows carry the index of their source table, so each gets its position in this
        // one.
        r.index = i;
        m_table[i] = r;
    }
    setParameterTable(m_table.data(), kPublicCount, kTotalCount);
}

// Sends the stored values through setParameter again so that the derived members agree with them.
// The table must be set first, because setParameter looks up each row there.
void T8Synth::applyStoredValues()
{
    for (int i = 0; i < kPublicCount; ++i)
        setParameter(i, storedValue(i));
}

// ---------------------------------------------------------------------------
// Parameters

int T8Synth::plainIndex(int row) const
{
    // The row counts from kBase, not from the start of the table. A row without a type reads as 0.
    const vxParameterInfo& r = m_table[size_t(kBase + row)];
    return r.type ? r.type->toIndex(blockValue(row)) : 0;
}

// The value is stored before applyBlockRow runs, because the apply methods read their rows back
// from the store rather than from an argument. Raising the change count makes the voices refresh
// in their next rendered block.
void T8Synth::setParameter(int index, float value)
{
    if (index < 0 || index >= kTotalCount)
        return;
    value = saneNormalised(value, &m_table[size_t(index)]);
    storeValue(index, value);
    notifyParameterChanged(index, value);
    if (index >= kBase && index < kBase + kBlockRows)
        applyBlockRow(index - kBase, value);
    ++m_changeCount;
}

void T8Synth::recomputePitch()
{
    m_pitchOffset = kLogSemitone
        * (float(m_transpose) + m_fine + m_tuningOffset * m_pitchKeytrack + (m_bendOn ? m_bendSemitones : 0.0f));
    ++m_changeCount;
}

// Gives the log of the cutoff in radians per sample. With no root offset, a value of 0.5 adds 3.8,
// which is 20 Hz * 44.7 = 894 Hz; at 48000 samples per second that is about 0.117 radians. The
// sample rate is part of the result, so prepare must call this again.
void T8Synth::applyCutoff()
{
    m_cutoffLog = m_filterRootOffset * m_filterKeytrack + 7.6f * blockValue(kCutoff)
        + std::log(kCutoffBase / m_sampleRate);
    markSmoothing();
}

void T8Synth::applyFilterEnv()
{
    const float d = m_filterEnvOn ? blockValue(kFilterEnvDepth) : 0.0f;
    // The quartic term makes low depths fine and high ones steep. Depth 1 gives 2 * 3.80045 =
    // 7.6009, a cutoff ratio of 2000; depth 0.5 gives 0.5625 * 3.80045 = 2.138, a ratio of about
    // 8.5.
    m_filterEnvAmount = (d * d * d * d + d) * (plainIndex(kFilterEnvInvert) == 0 ? 3.80045f : -3.80045f);
    markSmoothing();
}

void T8Synth::applyGlideTime()
{
    const float factor = m_patchState ? m_patchState->glideTime : 1.0f;
    const float t = synth_table::types().envelopeTime.toPlain(blockValue(kGlideTime)) * factor;
    // The share of the remaining distance covered in one control tick. After t seconds e^-3.5,
    // about 3 percent, is left to go. A time of zero gives 1, which lands on the target in the
    // first tick.
    m_glideCoeff = t > 0.0f ? 1.0f - std::exp(-3.5f * (float(kControlBlock) / m_sampleRate) / t) : 1.0f;
}

void T8Synth::applyMono()
{
    // The patch can override the row: 0 follows the row, 1 forces polyphonic, and other values
    // force mono.
    const int override = m_patchState ? m_patchState->monoMode : 0;
    if (override == 1)
        m_mono = false;
    else if (override != 0)
        m_mono = true;
    else
        m_mono = plainIndex(kMono) != 0;
}

void T8Synth::applyGlideMode()
{
    const int override = m_patchState ? m_patchState->glideMode : 0;
    // Override values 1 to 3 select modes 0 to 2 and anything beyond is clamped; 0 leaves the
    // choice to the row.
    m_glideMode = override != 0 ? std::clamp(override - 1, 0, 2) : plainIndex(kGlideMode);
}

void T8Synth::applyPan()
{
    // Pan is kept around zero here; controlTick and startSynthVoice add 0.5 back and clamp after
    // modulation, so the patch offset may push it past the ends.
    m_pan = blockValue(kPan) - 0.5f + (m_patchState ? m_patchState->staticPanOffset : 0.0f);
    markSmoothing();
}

// Turns one changed row into the members the audio code reads. Rows that feed a common result
// share one apply method, which reads all its rows back from the store, so the order in which they
// arrive does not matter.
void T8Synth::applyBlockRow(int row, float x)
{
    switch (row) {
    case kMidiMute: m_midiMute = plainIndex(row) != 0; return;
    case kKeyLow: m_keyZone.low = plainIndex(row); return;
    case kKeyHigh: m_keyZone.high = plainIndex(row); return;
    case kVelLow: m_velocityZone.low = plainIndex(row); return;
    case kVelHigh: m_velocityZone.high = plainIndex(row); return;
    // The weight gained per key of the fade: a width of 0 gives 1, a width of 3 gives 0.25. The
    // added 1 also avoids a division by zero.
    case kKeyLowFade: m_keyZone.fadeInFactor = 1.0f / float(plainIndex(row) + 1); return;
    case kKeyHighFade: m_keyZone.fadeOutFactor = 1.0f / float(plainIndex(row) + 1); return;
    case kVelLowFade: m_velocityZone.fadeInFactor = 1.0f / float(plainIndex(row) + 1); return;
    case kVelHighFade: m_velocityZone.fadeOutFactor = 1.0f / float(plainIndex(row) + 1); return;
    case kMono: applyMono(); return;
    case kMonoMode: m_noteStack.mode = plainIndex(row); return;
    case kLegato: m_legato = plainIndex(row) != 0; return;
    case kKeyPoly: m_keyPoly = plainIndex(row); return;
    case kMaxPoly: setMaxVoices(plainIndex(row)); return;
    case kPriority: setPriorityOffset(plainIndex(row)); return;
    case kDelaySync: m_delaySync = plainIndex(row) != 0; return;
    case kDelay: m_delayValue = x; return;
    case kOctave:
    case kSemitones:
        // Both rows are read whichever one changed: octave -1 with 7 semitones gives -5.
        m_transpose = 12 * plainIndex(kOctave) + plainIndex(kSemitones);
        recomputePitch();
        return;
    case kCents:
        m_fine = m_table[size_t(kBase + row)].type->toPlain(x) * 0.01f;
        recomputePitch();
        return;
    case kPitchKeytrack:
        // Spans about -1 to 3 in steps of 0.0001. An x of 0.5 gives 20001 * 0.0001 - 1 = 1.0001.
        m_pitchKeytrack = float(std::floor(40000.0 * double(x) + 1.0) * 0.0001 - 1.0);
        recomputePitch();
        return;
    case kPitchBend: m_bendOn = plainIndex(row) != 0; recomputePitch(); return;
    case kGlideMode: applyGlideMode(); return;
    case kGlideTime: applyGlideTime(); return;
    case kCutoff: applyCutoff(); return;
    case kResonance: m_resonance = x; return;
    case kFilterKeytrack: m_filterKeytrack = 2.0f * x; applyCutoff(); return;
    case kFilterRootKey:
        // The offset cancels the key tracking at the root key: a root of 48 adds 12 semitones,
        // which a note 12 below middle C takes away again.
        m_filterRootOffset = float(60 - plainIndex(row)) * kLogSemitone;
        applyCutoff();
        return;
    case kFilterVelSens: {
        const float e = 2.0f * x - 1.0f;
        // A signed square, so the middle of the row means no effect and both directions start
        // gently. An x of 0.75 gives e = 0.5 and a scale of 1.9; the softest note then lowers the
        // log cutoff by 1.9 and the loudest by nothing.
        m_filterVelScale = 7.6009f * e * std::fabs(e);
        return;
    }
    case kFiltEnvOn: m_filterEnvOn = plainIndex(row) != 0; applyFilterEnv(); return;
    case kFilterEnvDepth:
    case kFilterEnvInvert: applyFilterEnv(); return;
    case kLevel:
        m_levelSquared = x * x;
        m_levelGain = m_expression * m_expression * m_levelSquared;
        markSmoothing();
        return;
    case kPan: applyPan(); return;
    // Fields 23 and 24 lie past the 22 rows that both envelopes share, so these two rows reach the
    // amplitude envelope alone.
    case kRedamper: m_ampEnv.setValue(x, 23); return;
    case kOverlap: m_ampEnv.setValue(x, 24); return;
    case kOneShot:
    case kOneShotAbove:
        // 999 lies above the MIDI note range, so the comparison in startSynthVoice fails while the
        // switch is off. The comparison is strict: the chosen key itself still plays normally.
        m_oneShotAboveKey = plainIndex(kOneShot) != 0 ? plainIndex(kOneShotAbove) : 999;
        return;
    default: break;
    }
    if (row >= kFilterEnvFirst && row < kFilterEnvFirst + 22) {
        m_filterEnv.setValue(x, row - kFilterEnvFirst);
    } else if (row >= kAmpEnvFirst && row < kAmpEnvFirst + 22) {
        m_ampEnv.setValue(x, row - kAmpEnvFirst);
    } else if (row >= kMod3First && row < kMod3First + 10) {
        m_lfo[2].setParameter(row - kMod3First, x);
    } else if (row >= kMod4First && row < kMod4First + 10) {
        m_lfo[3].setParameter(row - kMod4First, x);
    } else if (row >= kMatrixRow && row < kMatrixRow + 5 * ModMatrix::kRows) {
        // Each matrix row has five cells: source, modifier, amount, destination and depth. Cell 13
        // is field 3, the destination, of row 2.
        const int cell = row - kMatrixRow;
        const int field = cell % 5;
        vxParameterType* type = modMatrixParameterType(cell);
        const int choice = type ? type->toIndex(x) : 0;
        // A destination beyond the shared ones belongs to the module and is kept apart from the
        // matrix. Zero means the matrix row's own destination applies, as buildRoutes reads it.
        if (field == 3)
            m_moduleDestination[cell / 5] = choice >= ModDestination::Count ? choice : 0;
        m_matrix.setCell(cell, x, choice);
    }
}

// The type of a cell can depend on its neighbours: the amount follows the row's modifier and the
// depth follows its destination. The same stored value therefore reads differently once a
// neighbour changes, and callers must ask again.
vxParameterType* T8Synth::modMatrixParameterType(int index)
{
    if (index < 0 || index >= 5 * ModMatrix::kRows)
        return nullptr;
    const synth_table::Types& t = synth_table::types();
    const ModMatrixRow& row = m_matrix.rows[index / 5];
    auto* mutableTypes = const_cast<synth_table::Types*>(&t);
    switch (index % 5) {
    case 0: return &mutableTypes->sources;
    case 1: return &mutableTypes->modifiers;
    case 3: return &mutableTypes->destinations;
    case 4:
        return row.destination == ModDestination::Pitch ? static_cast<vxParameterType*>(&mutableTypes->depthPitch)
                                                        : &mutableTypes->depthPercent;
    default: break;
    }
    switch (row.modifier) {
    case ModModifier::Scale:
    case ModModifier::Drive:
    case ModModifier::Wrap: return &mutableTypes->amountFactor;
    case ModModifier::CrossFade: return &mutableTypes->amountCrossFade;
    case ModModifier::Quantize: return &mutableTypes->amountSteps;
    default: break;
    }
    // Relies on the modifiers from SampleAndHold to PeakHold staying next to each other in the
    // enumeration.
    if (row.modifier >= ModModifier::SampleAndHold && row.modifier <= ModModifier::PeakHold)
        return &mutableTypes->amountTime;
    return &mutableTypes->amountPercent;
}

// With no module destinations of its own, the base class returns null, and destinationPointer then
// sends the route to the voice's sink.
float* T8Synth::moduleModDestination(SynthVoice&, int) { return nullptr; }

const vxParameterInfo* T8Synth::getParameterInfo(int index)
{
    // The query also updates the table: rows that switch between free time and tempo sync get the
    // type that fits the current switch. The returned pointer leads into m_table, so rebuilding
    // the table invalidates it.
    if (index < 0 || index >= int(m_table.size()))
        return nullptr;
    vxParameterInfo& r = m_table[size_t(index)];
    const int row = index - kBase;
    if (row < 0 || row >= kBlockRows)
        return &r;
    const synth_table::Types& t = synth_table::types();
    auto* time = const_cast<T8EnvelopeTime*>(&t.envelopeTime);
    auto* sync = const_cast<T8EnvelopeTimeSync*>(&t.envelopeTimeSync);
    const auto on = [this](int r) { return plainIndex(r) != 0; };
    if (row == kDelay) {
        r.type = on(kDelaySync) ? sync : time;
    } else if (row >= kFilterEnvFirst && row < kFilterEnvFirst + 22 && isEnvelopeTimeRow(row - kFilterEnvFirst)) {
        r.type = on(kFilterEnvFirst + kEnvSync) ? sync : time;
    } else if (row >= kAmpEnvFirst && row < kAmpEnvFirst + 22 && isEnvelopeTimeRow(row - kAmpEnvFirst)) {
        r.type = on(kAmpEnvFirst + kEnvSync) ? sync : time;
    } else if (row == kMod3First + 3 || row == kMod4First + 3) {
        static vxParameterTypeLfoRate lfoRate("%.2f", "Hz", 0.01f, 20.0f);
        // In a modulator's rows the sync switch sits directly before the rate.
        r.type = on(row - 1) ? static_cast<vxParameterType*>(const_cast<vxParameterTypeString*>(&t.lfoSyncRate))
                             : &lfoRate;
    } else if (row >= kMatrixRow && row < kMatrixRow + 5 * ModMatrix::kRows) {
        r.type = modMatrixParameterType(row - kMatrixRow);
    }
    // The stepped flag must follow the type just chosen, since a synced rate is a list of choices
    // while a free one is continuous.
    if (r.type)
        r.flags = (r.flags & ~vxParameterInfo::kStepped) | (r.type->getStepCount() > 0 ? vxParameterInfo::kStepped : 0);
    return &r;
}

// ---------------------------------------------------------------------------
// Data items

bool T8Synth::setData(int id, const void* data, int length)
{
    // The patch state is kept by pointer, not copied, so the block must stay alive while the synth
    // uses it. Mono, glide and pan are derived from it here, so the item has to be sent again when
    // those overrides change. With null or short data the old pointer stays and the values are
    // merely derived afresh.
    if (id == nox::fourcc("T8ps")) {
        if (data && length >= int(sizeof(PatchState)))
            m_patchState = static_cast<const PatchState*>(data);
        applyMono();
        applyGlideMode();
        applyGlideTime();
        applyPan();
        ++m_changeCount;
        return true;
    }
    const int row = id - kBase;
    // Copies up to the first zero byte or the given length, then adds its own terminator, so the
    // source need not be terminated. Fewer than two bytes leave the name empty, which getData
    // reports as null.
    const auto assign = [&](std::vector<char>& text) {
        text.clear();
        if (data && length >= 2) {
            const auto* bytes = static_cast<const char*>(data);
            text.assign(bytes, bytes + strnlen(bytes, size_t(length)));
            text.push_back('\0');
        }
        return true;
    };
    switch (row) {
    case kMod3Name: return assign(m_names[0]);
    case kMod4Name: return assign(m_names[1]);
    case kFiltEnvName: return assign(m_names[2]);
    case kAmpEnvName: return assign(m_names[3]);
    case kMod3Data:
    case kMod4Data: {
        // Checked here: what the modulator refuses becomes its default shape.
        const int n = row == kMod3Data ? 0 : 1;
        ModulatorParams scratch;
        if (data && length > 0)
            scratch.loadData(data, length);
        // dataSize gives the room to write into, and the second resize cuts the buffer to what
        // writeData reports. A negative result becomes an empty buffer.
        m_lfoData[n].assign(size_t(scratch.dataSize()), 0);
        m_lfoData[n].resize(size_t(std::max(scratch.writeData(m_lfoData[n].data(), int(m_lfoData[n].size())), 0)));
        // The audio side gets its own copy. m_lfoData stays on this side, so getData can read it
        // without sharing it with the audio code.
        auto* block = new ShapeBlock{m_lfoData[n]};
        // A block that the audio side has not yet taken is replaced and deleted here, so only the
        // latest shape arrives.
        delete m_pendingShape[n].exchange(block, std::memory_order_acq_rel);
        freeHandedBackShapes();
        return true;
    }
    default: break;
    }
    return vxDSP::setData(id, data, length);
}

const void* T8Synth::getData(int id, int* length)
{
    // The results point into this object's own buffers and hold until the item is set again. A
    // caller may pass no length.
    int ignored = 0;
    if (!length)
        length = &ignored;
    *length = 0;
    const auto text = [&](const std::vector<char>& t) -> const void* {
        // The reported length includes the terminator, so a name of four letters gives 5.
        if (t.empty())
            return nullptr;
        *length = int(std::strlen(t.data()) + 1);
        return t.data();
    };
    switch (id - kBase) {
    case kMod3Name: return text(m_names[0]);
    case kMod4Name: return text(m_names[1]);
    case kFiltEnvName: return text(m_names[2]);
    case kAmpEnvName: return text(m_names[3]);
    case kMod3Data:
    case kMod4Data: {
        const int n = id - kBase == kMod3Data ? 0 : 1;
        if (m_lfoData[n].empty()) {
            // Never set: the default shape, which the audio side never changes.
            const ModulatorParams defaults;
            m_lfoData[n].assign(size_t(defaults.dataSize()), 0);
            m_lfoData[n].resize(size_t(std::max(defaults.writeData(m_lfoData[n].data(), int(m_lfoData[n].size())), 0)));
        }
        *length = int(m_lfoData[n].size());
        return *length > 0 ? m_lfoData[n].data() : nullptr;
    }
    default: break;
    }
    return vxDSP::getData(id, length);
}

// ---------------------------------------------------------------------------
// Prepare and the block step

bool T8Synth::prepare(vxStreamInfo* info)
{
    // Voices, held notes and pedals are dropped first, because their state belongs to the old
    // rates. Without stream information the previous rates stay in use.
    vxDSP::prepare(info);
    freeAllVoices();
    // The note stack must be emptied along with the voices, or a later note-off in mono mode could
    // bring back a key from before.
    m_noteStack.count = 0;
    std::fill(std::begin(m_sostenutoNotes), std::end(m_sostenutoNotes), 0u);
    m_sustainDown = m_sostenutoDown = false;
    m_sustainValue = 0.0f;
    if (m_streamInfo) {
        if (m_streamInfo->sampleRate > 0.0f)
            m_sampleRate = m_streamInfo->sampleRate;
        m_controlRate = m_sampleRate / float(kControlBlock);
        m_timing.setTickRate(m_controlRate);
        m_filterEnv.rate = m_controlRate;
        m_ampEnv.rate = m_controlRate;
        // The length of two beats in seconds. At 120 beats per minute and 48000 samples per second
        // that is 2 * 24000 / 48000 = 1. An unusable tempo falls back to 1.
        const float syncFactor = float(2.0 * m_streamInfo->samplesPerBeat / m_sampleRate);
        m_filterEnv.syncFactor = m_ampEnv.syncFactor = syncFactor > 0.0f ? syncFactor : 1.0f;
        for (ModulatorParams& lfo : m_lfo) {
            lfo.prepare(m_sampleRate, m_controlRate, m_streamInfo);
            lfo.freePhase = 0.0;
            lfo.syncPhase = 0.0;
        }
        // Rows whose derived values depend on the rate.
        applyCutoff();
        applyGlideTime();
    }
    // The smoothed values jump to their targets so that the first note does not ramp in from old
    // ones. This has to follow applyCutoff, which sets a new target and marks smoothing as active.
    m_smoothed[kSmoothCutoff] = m_cutoffLog;
    m_smoothed[kSmoothFilterEnv] = m_filterEnvAmount;
    m_smoothed[kSmoothLevel] = m_levelGain;
    m_smoothed[kSmoothPan] = m_pan;
    m_smoothed[kSmoothModWheel] = m_modWheel;
    m_smoothed[kSmoothPressure] = m_channelPressure;
    m_smoothingActive = false;
    ++m_changeCount;
    return true;
}

void T8Synth::transportChanged(int kind, float value)
{
    // Brings tempo-synced times up to date while voices sound. A tempo that gives no positive
    // factor leaves the envelopes as they were, and LFOs that run free keep their rate.
    vxDSP::transportChanged(kind, value);
    if (!m_streamInfo)
        return;
    const float syncFactor = float(2.0 * m_streamInfo->samplesPerBeat / m_sampleRate);
    if (syncFactor > 0.0f) {
        m_filterEnv.syncFactor = m_ampEnv.syncFactor = syncFactor;
        ++m_filterEnv.changeCount;
        ++m_ampEnv.changeCount;
    }
    for (ModulatorParams& lfo : m_lfo)
        if (lfo.sync)
            lfo.updateRate();
    ++m_changeCount;
}

void T8Synth::blockStep(int frames)
{
    // Runs once per block before any voice renders, so all voices of the block see the same
    // shapes, smoothed values and LFO phases.
    takeShapes();
    if (m_smoothingActive) {
        // The order of the targets must match the kSmooth indices of m_smoothed.
        const float targets[kSmoothCount] = {m_cutoffLog, m_filterEnvAmount, m_levelGain,
                                             m_pan,       m_modWheel,        m_channelPressure};
        float distance = 0.0f;
        for (int i = 0; i < kSmoothCount; ++i) {
            distance += std::fabs(targets[i] - m_smoothed[i]);
            // Each block covers a tenth of what is left: a distance of 1 becomes 0.9, then 0.81.
            // The pace therefore depends on the block length. Once the summed distance is down to
            // 0.01, the values snap to their targets and the smoothing stops.
            m_smoothed[i] += (targets[i] - m_smoothed[i]) * 0.1f;
        }
        if (distance <= 0.01f) {
            std::copy(targets, targets + kSmoothCount, m_smoothed);
            m_smoothingActive = false;
        }
        ++m_changeCount;
    }
    // LFO 1 and 2 follow the patch's settings.
    if (m_patch) {
        // The last seen values are kept so that setParameter and a refresh of the voices happen
        // only when the patch has really changed something.
        for (int n = 0; n < 2; ++n) {
            const PatchLfo& source = m_patch->lfo(n);
            bool changed = false;
            for (int i = 0; i < ModulatorParams::kParameterCount; ++i) {
                const float v = source.parameter(i);
                if (v != m_patchLfoValues[n][i]) {
                    m_patchLfoValues[n][i] = v;
                    m_lfo[n].setParameter(i, v);
                    changed = true;
                }
            }
            if (changed)
                ++m_changeCount;
        }
    }
    const double beats = m_streamInfo ? m_streamInfo->position : 0.0;
    for (ModulatorParams& lfo : m_lfo)
        lfo.advancePhases(frames, beats);
}

// ---------------------------------------------------------------------------
// Events

bool T8Synth::handleEvent(const unsigned char* event, int, bool)
{
    // Returns whether the event was used. Masking with 0xF0 drops the channel, so notes from
    // different channels are treated alike.
    if (!event)
        return false;
    const int status = event[0] & 0xF0;
    switch (status) {
    case kEventStep: {
        SynthNoteEvent e;
        e.note = event[1] & 0x7F;
        e.velocity = event[2];
        std::int32_t i = 0;
        float f = 0.0f;
        // The fields are copied bytewise because the event need not be aligned. The record must
        // reach at least byte 31, as the last field read starts at 28. A gain that is not finite
        // becomes 0, which receiveNote then turns away.
        std::memcpy(&i, event + 4, 4);
        e.transposeSemitones = i;
        std::memcpy(&f, event + 8, 4);
        e.semitoneOffset = std::isfinite(f) ? f : 0.0f;
        std::memcpy(&f, event + 12, 4);
        e.gain = std::isfinite(f) ? f : 0.0f;
        e.oneShot = event[16] != 0;
        std::memcpy(&i, event + 28, 4);
        e.alternateOverride = i;
        // As in MIDI, a velocity of 0 means the key was let go.
        if (e.velocity == 0) {
            noteOff(e.note, -1, false);
            return true;
        }
        return receiveNote(e);
    }
    case 0x90:
        if (event[2] > 0) {
            SynthNoteEvent e;
            e.note = event[1] & 0x7F;
            e.velocity = event[2] & 0x7F;
            return receiveNote(e);
        }
        noteOff(event[1] & 0x7F, -1, false);
        return true;
    case 0x80:
        // 0x80 does not fit in a 7-bit MIDI data byte, so it serves as the mark for a fast
        // release.
        noteOff(event[1] & 0x7F, event[2], event[2] == 0x80);
        return true;
    case 0xB0:
        controlChange(event[1] & 0x7F, event[2] & 0x7F);
        return true;
    case 0xA0:
        // Pressure goes straight into the voices of that note. No change count is needed, since
        // updateSources reads it on each tick.
        for (T8Voice* v = voices(); v; v = v->nextInUser)
            if (synthVoice(v).note == (event[1] & 0x7F))
                synthVoice(v).polyPressure = float(event[2] & 0x7F) / 127.0f;
        return true;
    case 0xD0:
        m_channelPressure = float(event[1] & 0x7F) / 127.0f;
        markSmoothing();
        ++m_changeCount;
        return true;
    case kEventPitch: {
        float position = 0.0f, tuning = 0.0f;
        std::memcpy(&position, event + 4, 4);
        std::memcpy(&tuning, event + 8, 4);
        if (!std::isfinite(position))
            position = 0.0f;
        position = std::clamp(position, -1.0f, 1.0f);
        m_bendPosition = position;
        // The event carries separate ranges for up and down. A position of -0.5 with a down range
        // of 2 gives -1 semitone.
        m_bendSemitones = position * float(position > 0.0f ? event[1] : event[2]);
        m_tuningOffset = std::isfinite(tuning) ? tuning : 0.0f;
        recomputePitch();
        return true;
    }
    default: break;
    }
    return false;
}

bool T8Synth::receiveNote(SynthNoteEvent e)
{
    // Decides what a new key does: nothing, a legato move of the sounding voice, or a new voice
    // after making room. The result is true only if the note got past the mute, the note stack and
    // the zones.
    if (m_midiMute)
        return false;
    // The note is written in the layout that noteOff later decodes. It holds the gain before the
    // zone weights, because noteOff applies them itself when the note returns.
    PartEvent record{};
    record.bytes[0] = kEventStep;
    record.bytes[1] = std::uint8_t(e.note);
    record.bytes[2] = std::uint8_t(e.velocity);
    record.writeInt(4, e.transposeSemitones);
    record.writeFloat(8, e.semitoneOffset);
    record.writeFloat(12, e.gain);
    record.bytes[16] = e.oneShot ? 1 : 0;
    record.writeInt(28, e.alternateOverride);
    const bool sounds = m_noteStack.push(record);
    // In mono mode a refused push means that a key already held keeps its place. Polyphonic
    // playing ignores the answer but still needs the stack's count for glide and legato.
    if (!sounds && m_mono)
        return false;
    const float g = m_keyZone.fadeWeight(e.note + e.transposeSemitones) * m_velocityZone.fadeWeight(e.velocity) * e.gain;
    // Notes below a gain of 0.001, which is -60 dB, start no voice. The negated form also turns
    // away a gain that is not a number.
    if (!(g >= 0.001f))
        return false;
    // Mode 2 glides on each note, mode 1 only when another key is held. The count already includes
    // this note, so 1 means it is alone.
    const bool glide = m_glideMode == 2 || (m_glideMode == 1 && m_noteStack.count != 1);
    if (m_mono) {
        if (m_legato && m_noteStack.count != 1 && voices()) {
            // Legato moves the voice without restarting its envelopes. Voices in state 0 are
            // already fading out fast and are left alone.
            for (T8Voice* v = voices(); v; v = v->nextInUser)
                if (v->state > 0)
                    retarget(synthVoice(v), e.note + e.transposeSemitones, glide);
            return true;
        }
        for (T8Voice* v = voices(); v; v = v->nextInUser)
            releaseSynthVoice(v, true, 0);
    } else if (m_keyPoly > 0) {
        // New voices join at the head of the list, so the walk goes from newest to oldest. With a
        // limit of 2, the second voice found on this note is released, which makes room for the
        // new one.
        int seen = 0;
        for (T8Voice* v = voices(); v; v = v->nextInUser) {
            if (synthVoice(v).note == e.note && ++seen == m_keyPoly) {
                releaseSynthVoice(v, true, 0);
                break;
            }
        }
    }
    // The weighted gain is set only now, after the raw one has gone into the note stack.
    e.gain = g;
    startVoice(e, glide);
    return true;
}

void T8Synth::noteOff(int note, int releaseVelocity, bool fast)
{
    // Releases the voices of one key, or lets a pedal hold them. The stack also answers which held
    // note should sound next, and in mono mode that note takes over.
    const NoteStack::Entry* nextEntry = m_noteStack.release(note);
    SynthNoteEvent next;
    if (nextEntry) {
        next.note = nextEntry->bytes[1];
        // At least 1, because startSynthVoice maps velocities 1 to 127 onto 0 to 1 and a 0 would
        // fall below that range.
        next.velocity = std::max<int>(1, nextEntry->bytes[2]);
        std::memcpy(&next.transposeSemitones, nextEntry->bytes + 4, 4);
        std::memcpy(&next.semitoneOffset, nextEntry->bytes + 8, 4);
        std::memcpy(&next.gain, nextEntry->bytes + 12, 4);
        next.oneShot = nextEntry->bytes[16] != 0;
        std::memcpy(&next.alternateOverride, nextEntry->bytes + 28, 4);
        next.gain = m_keyZone.fadeWeight(next.note + next.transposeSemitones)
            * m_velocityZone.fadeWeight(next.velocity) * next.gain;
    }
    // A voice started during the walk is linked at the head of the list,
    // before the walk's position: the walk neither meets it nor skips one.
    for (T8Voice* voice = voices(); voice;) {
        T8Voice* following = voice->nextInUser;
        SynthVoice& v = synthVoice(voice);
        // States above 1 are voices still held by a key or pedal; 1 and 0 are already in release
        // and must not be released again here.
        if (v.note == note && voice->state > 1) {
            // One bit per note in 32-bit words: note 60 is bit 28 of word 1. Sostenuto is tested
            // before sustain, so a captured note outlasts the lifting of the sustain pedal.
            if (m_sostenutoDown && (m_sostenutoNotes[note >> 5] >> (note & 31) & 1u)) {
                voice->state = 3;
            } else if (m_sustainDown) {
                voice->state = 2;
            } else {
                bool releaseFast = fast;
                if (m_mono && nextEntry) {
                    if (m_legato) {
                        // The voice now belongs to the returning note and is held again, so the
                        // walk ends here instead of releasing it.
                        retarget(v, next.note + next.transposeSemitones, m_glideMode != 0);
                        break;
                    }
                    if (next.gain >= 0.001f)
                        startVoice(next, m_glideMode != 0);
                    // The old voice fades fast even if the next note was too quiet to start.
                    releaseFast = true;
                }
                releaseSynthVoice(voice, releaseFast, releaseVelocity);
            }
        }
        voice = following;
    }
}

void T8Synth::controlChange(int controller, int value)
{
    // Controllers that are not handled return early and leave the change count alone. The rest
    // fall through to the count at the end, so the voices refresh.
    const float c = float(value) / 127.0f;
    switch (controller) {
    case 1: m_modWheel = c; markSmoothing(); break;
    case 2: m_breath = c; break;
    case 3: m_wheel3 = c; break;
    case 4: m_foot = c; break;
    case 67: m_softPedal = c; break;
    case 11:
        m_expression = c;
        // Expression and level both act squared, so a half-way controller gives about a quarter of
        // the gain.
        m_levelGain = c * c * m_levelSquared;
        markSmoothing();
        break;
    case 64: {
        m_sustainValue = c;
        // The pedal switches between 63 and 64, since 63 / 127 = 0.496 and 64 / 127 = 0.504. Only
        // a change of side acts on voices, while m_sustainValue keeps the full position as a
        // modulation source.
        const bool down = c >= 0.5f;
        if (down != m_sustainDown) {
            m_sustainDown = down;
            if (!down)
                for (T8Voice* voice = voices(); voice;) {
                    T8Voice* following = voice->nextInUser;
                    if (voice->state == 2)
                        releaseSynthVoice(voice, false, -1);
                    voice = following;
                }
        }
        break;
    }
    case 66: {
        const bool down = c >= 0.5f;
        if (down != m_sostenutoDown) {
            m_sostenutoDown = down;
            if (!down) {
                std::fill(std::begin(m_sostenutoNotes), std::end(m_sostenutoNotes), 0u);
                for (T8Voice* voice = voices(); voice;) {
                    T8Voice* following = voice->nextInUser;
                    if (voice->state == 3) {
                        // A voice let go by sostenuto while sustain is still down passes to
                        // sustain, and is released when that pedal lifts.
                        if (m_sustainDown)
                            voice->state = 2;
                        else
                            releaseSynthVoice(voice, false, -1);
                    }
                    voice = following;
                }
            } else {
                // Only voices whose keys are down at this moment are captured. The marks go by
                // note number, and noteOff looks them up.
                for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
                    if (voice->state == 4) {
                        const int n = synthVoice(voice).note & 127;
                        m_sostenutoNotes[n >> 5] |= 1u << (n & 31);
                    }
            }
        }
        break;
    }
    case 120:
    case 123:
        for (T8Voice* voice = voices(); voice;) {
            T8Voice* following = voice->nextInUser;
            // 120 cuts the voices with a fast release, while 123 lets them go through their normal
            // one.
            releaseSynthVoice(voice, controller == 120, -1);
            voice = following;
        }
        break;
    case 121:
        m_expression = 1.0f;
        m_levelGain = m_levelSquared;
        m_modWheel = m_channelPressure = m_bendPosition = m_bendSemitones = 0.0f;
        markSmoothing();
        // Sent through this method rather than just clearing the flags, so that voices held by the
        // pedals are released.
        controlChange(64, 0);
        controlChange(66, 0);
        m_softPedal = 0.0f;
        recomputePitch();
        break;
    default: return;
    }
    ++m_changeCount;
}

// ---------------------------------------------------------------------------
// Voices

void T8Synth::freeAllVoices()
{
    // Ends voices at once, without a fade. Each must leave the list before it ends, because the
    // loop takes the new head every time and stops when there is none.
    while (T8Voice* voice = voices()) {
        removeFromUserList(voice);
        endVoice(voice);
    }
}

T8Voice* T8Synth::detachVoice(T8Voice* voice)
{
    // A voice that leaves by this path does not pass through endVoice, so its large state has to
    // go back to the store here.
    T8Voice* detached = T8VoiceUser::detachVoice(voice);
    if (detached) {
        SynthVoice& v = synthVoice(detached);
        if (v.big) {
            releaseVoiceState(v.big);
            v.big = nullptr;
            --m_stateStoreInUse;
        }
    }
    return detached;
}

void T8Synth::endVoice(T8Voice* voice)
{
    // The caller must have unlinked the voice already. The state goes back first, and the null
    // pointer prevents it from being returned twice.
    SynthVoice& v = synthVoice(voice);
    if (v.big) {
        releaseVoiceState(v.big);
        v.big = nullptr;
        --m_stateStoreInUse;
    }
    returnVoice(voice);
}

void T8Synth::freeVoice(T8Voice* voice, float* report)
{
    // A voice that belongs to another user is ignored. The optional report receives the level and
    // then the age, read before the release changes anything.
    if (!voice || voice->owner != this)
        return;
    if (report) {
        report[0] = voice->getLevel();
        report[1] = voice->getAge();
    }
    // The pool asks for the voice: a fast release that renders its fade.
    releaseSynthVoice(voice, true, 0);
}

T8Voice* T8Synth::startSynthVoice(const SynthNoteEvent& e, bool glide)
{
    // The large state is acquired before the voice, and given back if no voice is free, so a
    // failure leaves nothing behind. On success the voice is ready to render, and a subclass sets
    // up its own part afterwards.
    SynthVoiceState* big = acquireVoiceState();
    if (!big)
        return nullptr;
    T8Voice* voice = allocateVoice(0, nullptr);
    if (!voice) {
        releaseVoiceState(big);
        return nullptr;
    }
    ++m_stateStoreInUse;
    SynthVoice& v = voice->startState<SynthVoice>();
    v.big = big;
    voice->key = e.note;
    voice->level = T8Voice::kUnsetLevel;
    // The states count down as a voice lets go: 4 held by its key, 3 by sostenuto, 2 by sustain, 1
    // in normal release, 0 in fast release. The pedal and release code compares these numbers, so
    // their order matters.
    voice->state = 4;
    v.note = e.note;
    v.controlCountdown = 1;
    v.polyPressure = 0.0f;
    v.randomValue = randomBipolar();
    // An override of 1 gives 0, 2 gives 1, and 3 gives 0 again. Without one, the synth's own
    // counter alternates from note to note.
    if (e.alternateOverride > 0) {
        v.alternate = float((e.alternateOverride - 1) & 1);
    } else {
        ++m_noteCounter;
        v.alternate = float(m_noteCounter & 1);
    }
    v.legatoValue = m_noteStack.count == 1 ? 0.0f : 1.0f;
    v.releaseVelocity = 0.5f;
    v.velocity = float(e.velocity - 1) / 126.0f;
    const int key = e.note + e.transposeSemitones;
    // Measured from middle C as a log ratio: key 72 gives 12 * 0.05776 = 0.693, one octave.
    v.key = float(key - 60) * kLogSemitone;
    v.targetPitch = (float(key - 60) + e.semitoneOffset) * kLogSemitone * m_pitchKeytrack;
    // A glide begins at the previous note's target, even if that note had not arrived there. It
    // must be read before the next line replaces it.
    v.glidePitch = glide ? m_lastPitch : v.targetPitch;
    m_lastPitch = v.targetPitch;
    v.filterVelOffset = (v.velocity - 1.0f) * m_filterVelScale;
    v.noteGain = e.gain;

    v.filterEnvValue = big->filterEnv.start(m_filterEnv, v.velocity, v.key);
    v.ampEnvValue = big->ampEnv.start(m_ampEnv, v.velocity, v.key);
    v.ampOneShot = e.oneShot || m_oneShotAboveKey < key;
    big->ampEnv.oneShot = v.ampOneShot ? 1 : 0;
    const bool first = m_noteStack.count == 1;
    for (int i = 0; i < 4; ++i)
        startModulator(big->lfo[i], m_lfo[i], first);

    // These impossible version numbers make refreshVoice build the routes and copy all shared
    // values for the new voice.
    v.matrixVersionSeen = -1;
    big->routeCount = 0;
    std::fill(std::begin(big->routeOperation), std::end(big->routeOperation), -1);
    v.changeCountSeen = m_changeCount - 1;
    refreshVoice(v);

    // The first values and one run of the routes, for the delay and the
    // attack times.
    float* d = big->destinations;
    std::fill(d, d + SynthVoiceState::kDestinations, 0.0f);
    std::fill(big->filterEnv.stageTimeOffset, big->filterEnv.stageTimeOffset + 6, 0.0f);
    std::fill(big->ampEnv.stageTimeOffset, big->ampEnv.stageTimeOffset + 6, 0.0f);
    d[ModDestination::Amp] = 1.0f;
    d[ModDestination::Pitch] = m_pitchOffset + v.glidePitch;
    d[ModDestination::Pan] = m_smoothed[kSmoothPan] + 0.5f;
    // The delay row enters here, where routes can still change it. controlTick sets this
    // destination to 0, because the delay counts only at the start.
    d[ModDestination::Delay] = m_delayValue;
    updateSources(v);
    runModSlots(big->routes, big->routeCount);
    v.amp = m_smoothed[kSmoothLevel] * v.noteGain * d[ModDestination::Amp];

    const float a = d[ModDestination::Delay];
    if (a > 0.0f) {
        const float t = synth_table::types().envelopeTime.toPlain(std::min(a, 1.0f));
        const double samplesPerBeat = m_streamInfo ? m_streamInfo->samplesPerBeat : 22050.0;
        // With sync, t counts in units of two beats: 0.5 at 24000 samples per beat gives 24000
        // samples. Without sync, 0.5 seconds at 48000 samples per second gives the same number.
        v.delayRemaining = int(m_delaySync ? double(t) * 2.0 * samplesPerBeat : double(t) * m_sampleRate);
    } else {
        v.delayRemaining = 0;
    }
    // The envelopes were started before the routes had run, so an attack changed by modulation
    // needs a second start with the offset in place.
    if (d[ModDestination::FilterAttack] != 0.0f) {
        big->filterEnv.stageTimeOffset[1] = d[ModDestination::FilterAttack];
        v.filterEnvValue = big->filterEnv.start(m_filterEnv, v.velocity, v.key);
    }
    if (d[ModDestination::AmpAttack] != 0.0f) {
        big->ampEnv.stageTimeOffset[1] = d[ModDestination::AmpAttack];
        v.ampEnvValue = big->ampEnv.start(m_ampEnv, v.velocity, v.key);
        big->ampEnv.oneShot = v.ampOneShot ? 1 : 0;
    }
    // The first gains are set directly with no step, so the voice starts at its proper level
    // instead of ramping up from an old one. controlTick uses the same pan formula.
    const float pan = std::clamp(d[ModDestination::Pan], 0.0f, 1.0f);
    const float g = (1.0f - std::fabs(pan - 0.5f) * kPanLaw) * v.ampEnvValue * v.amp;
    v.gainRight = pan * g;
    v.gainLeft = g - v.gainRight;
    v.gainStepLeft = v.gainStepRight = 0.0f;
    // Left one behind, so the voice refreshes again in its first rendered block, which may come
    // much later if it has a delay.
    v.changeCountSeen = m_changeCount - 1;
    return voice;
}

void T8Synth::retarget(SynthVoice& v, int key, bool glide)
{
    // Moves a voice by the difference between the notes, so its other pitch offsets stay in place.
    // From 60 to 67 adds 7 * 0.05776 = 0.404. The envelopes go on running, and with glide
    // controlTick brings the pitch over step by step.
    const int d = key - v.note;
    v.note = key;
    v.key += kLogSemitone * float(d);
    v.targetPitch += kLogSemitone * m_pitchKeytrack * float(d);
    if (!glide)
        v.glidePitch = v.targetPitch;
    // state stays (or becomes) held
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        if (&synthVoice(voice) == &v)
            voice->state = 4;
}

void T8Synth::releaseSynthVoice(T8Voice* voice, bool fast, int releaseVelocity)
{
    // Only starts the release: the voice stays in the list, and process ends it once rendering
    // reports it finished. A voice without its large state is left alone.
    SynthVoice& v = synthVoice(voice);
    if (!v.big)
        return;
    if (fast) {
        voice->state = 0;
    } else {
        voice->state = 1;
        // Velocities 1 to 127 map onto 0 to 1. An unknown velocity of -1 gives -2 / 126, about
        // -0.016, and once the value is negative later releases leave it as it is.
        if (v.releaseVelocity >= 0.0f)
            v.releaseVelocity = releaseVelocity != 0 ? float(releaseVelocity - 1) / 126.0f : 0.0f;
    }
    v.released = true;
    SynthVoiceState& big = *v.big;
    if (big.filterEnv.stage < 4 && !big.filterEnv.oneShot)
        big.filterEnv.enterStage(4);
    if (fast) {
        // The fast stage comes after the normal release, so it can also cut short a voice already
        // in release. It ignores the one-shot flag, which holds off only an ordinary release.
        if (big.ampEnv.stage < 5)
            big.ampEnv.enterStage(5);
    } else if (!big.ampEnv.oneShot && big.ampEnv.stage < 4) {
        big.ampEnv.enterStage(4);
    }
    for (ModulatorState& lfo : big.lfo)
        lfo.release();
}

void T8Synth::refreshVoice(SynthVoice& v)
{
    // Copies the shared values into the voice, so that its control ticks work on a fixed set until
    // the next refresh. The routes are rebuilt only when the matrix has changed, since that costs
    // more.
    v.changeCountSeen = m_changeCount;
    if (v.matrixVersionSeen != m_matrix.changeCount)
        buildRoutes(v);
    v.glideCoeff = m_glideCoeff;
    v.pitchOffset = m_pitchOffset;
    v.cutoffLog = m_smoothed[kSmoothCutoff];
    v.resonance = m_resonance;
    v.levelGain = m_smoothed[kSmoothLevel];
    v.pan = m_smoothed[kSmoothPan];
    v.filterKeytrack = m_filterKeytrack;
    v.filterEnvAmount = m_smoothed[kSmoothFilterEnv];
    v.big->filterEnv.updateCoefficients();
    v.big->ampEnv.updateCoefficients();
}

const float* T8Synth::sourcePointer(SynthVoice& v, int source)
{
    // The pointers lead into the voice's own state, so routes are built per voice. An unknown
    // source reads a constant zero, which spares the routes a null test.
    SynthVoiceState& big = *v.big;
    switch (source) {
    // Routes read what earlier routes of the same tick wrote.
    case ModSource::BusA: return &big.destinations[ModDestination::BusA];
    case ModSource::BusB: return &big.destinations[ModDestination::BusB];
    case ModSource::Pitch: return &big.destinations[ModDestination::Pitch];
    default: break;
    }
    if (source <= ModSource::None || source >= ModSource::Count)
        return &kModSlotZero;
    return &big.sources[source];
}

float* T8Synth::destinationPointer(SynthVoice& v, int destination)
{
    // Writes to no destination, or to one the module does not know, land in the sink, so the
    // result is never null.
    if (destination <= ModDestination::None)
        return &v.big->sink;
    if (destination < ModDestination::Count)
        return &v.big->destinations[destination];
    float* module = moduleModDestination(v, destination);
    return module ? module : &v.big->sink;
}

void T8Synth::buildRoutes(SynthVoice& v)
{
    SynthVoiceState& big = *v.big;
    v.matrixVersionSeen = m_matrix.changeCount;
    int n = 0;
    // The patch's two routes come first.
    for (int r = 0; r < kPatchRoutes; ++r) {
        ModSlot& slot = big.routes[n];
        // These neutral values stand in when there is no patch state. The two slots are filled
        // either way, so matrix row r keeps its place at slot r + 2.
        int destination = 0, source = 0, modifier = 0, code = 0;
        float mix = 0.5f, depth = 0.0f;
        if (m_patchState) {
            source = r == 0 ? m_patchState->lfo1Sources[0] : m_patchState->lfo2Sources[0];
            modifier = r == 0 ? m_patchState->lfo1Sources[1] : m_patchState->lfo2Sources[1];
            destination = r == 0 ? m_patchState->lfo1Dest : m_patchState->lfo2Dest;
            code = r == 0 ? m_patchState->lfo1AmpCode : m_patchState->lfo2AmpCode;
            mix = r == 0 ? m_patchState->lfo1SourceMix : m_patchState->lfo2SourceMix;
            depth = r == 0 ? m_patchState->lfo1Depth : m_patchState->lfo2Depth;
        }
        const bool modifierIsSource = modifier > ModSource::None && modifier < ModSource::Count;
        configureModSlot(slot, sourcePointer(v, source), modifierIsSource ? sourcePointer(v, modifier) : nullptr,
                         mix, destination > 0 ? destinationPointer(v, destination) : &big.sink, depth, code, m_timing);
        big.routeOperation[n] = code;
        ++n;
    }
    for (int r = 0; r < m_matrix.usedRows && r < ModMatrix::kRows; ++r) {
        const ModMatrixRow& row = m_matrix.rows[r];
        // A module destination noted by applyBlockRow takes precedence over the one in the matrix
        // row.
        const int destination = m_moduleDestination[r] ? m_moduleDestination[r] : row.destination;
        const bool modifierIsSource = row.modifier > ModSource::None && row.modifier < ModSource::Count;
        // configureModSlot keeps a slot's memory when its function stays.
        configureModSlot(big.routes[n], sourcePointer(v, row.source),
                         modifierIsSource ? sourcePointer(v, row.modifier) : nullptr, row.amount,
                         destinationPointer(v, destination), row.depth, row.modifierCode, m_timing);
        big.routeOperation[n] = row.modifierCode;
        ++n;
    }
    big.routeCount = n;
}

void T8Synth::updateSources(SynthVoice& v)
{
    // Fills the values that the routes read. The LFO entries are missing on purpose of order:
    // controlTick writes them after the routes have run.
    SynthVoiceState& big = *v.big;
    float* s = big.sources;
    s[ModSource::FilterEnvelope] = v.filterEnvValue;
    s[ModSource::AmpEnvelope] = v.ampEnvValue;
    s[ModSource::PitchBend] = m_bendPosition;
    s[ModSource::Aftertouch] = m_smoothed[kSmoothPressure];
    s[ModSource::PolyPressure] = v.polyPressure;
    s[ModSource::ModWheel] = m_smoothed[kSmoothModWheel];
    s[ModSource::BreathController] = m_breath;
    s[ModSource::Wheel3] = m_wheel3;
    s[ModSource::FootController] = m_foot;
    s[ModSource::SustainPedal] = m_sustainValue;
    s[ModSource::SoftPedal] = m_softPedal;
    for (int k = 0; k < 6; ++k)
        s[ModSource::Knob1 + k] = m_patchState ? m_patchState->knobValues[k] : 0.0f;
    s[ModSource::Gate] = v.released ? 0.0f : 1.0f;
    s[ModSource::Legato] = v.legatoValue;
    s[ModSource::Velocity] = v.velocity;
    s[ModSource::OffVelocity] = v.releaseVelocity;
    s[ModSource::Key] = v.key;
    s[ModSource::Constant] = 1.0f;
    s[ModSource::Alternate] = v.alternate;
    s[ModSource::Random] = v.randomValue;
}

void T8Synth::controlTick(T8Voice* voice, SynthVoice& v)
{
    SynthVoiceState& big = *v.big;
    // One control step: advance envelopes and glide, set each destination to its base value, run
    // the routes, then read the results back. Setting the base values anew keeps the modulation of
    // the last tick from building up.
    v.ampEnvValue = big.ampEnv.advance();
    v.filterEnvValue = big.filterEnv.advance();
    v.glidePitch += (v.targetPitch - v.glidePitch) * v.glideCoeff;
    float* d = big.destinations;
    d[ModDestination::Pitch] = v.glidePitch + v.pitchOffset;
    // A sum of logs, so the velocity and envelope amounts multiply the cutoff frequency.
    d[ModDestination::Cutoff] = v.cutoffLog + v.filterVelOffset + v.filterEnvValue * v.filterEnvAmount;
    d[ModDestination::Amp] = 1.0f;
    d[ModDestination::Reso] = v.resonance;
    d[ModDestination::Pan] = v.pan + 0.5f;
    d[ModDestination::Delay] = 0.0f;
    for (int i = ModDestination::FilterAttack; i <= ModDestination::AmpRelease; ++i)
        d[i] = 0.0f;
    d[ModDestination::Lfo3Rate] = d[ModDestination::Lfo4Rate] = 0.0f;
    d[ModDestination::BusA] = d[ModDestination::BusB] = 0.0f;
    big.detune = 0.0f;
    updateSources(v);
    // Sources must be current and destinations reset before this call. The envelopes have already
    // advanced, so the stage offsets taken from it below act from the next tick on.
    runModSlots(big.routes, big.routeCount);
    // Time modulation of the stages: attack, hold, decay and release.
    big.filterEnv.stageTimeOffset[1] = d[ModDestination::FilterAttack];
    big.filterEnv.stageTimeOffset[2] = d[ModDestination::FilterHold];
    big.filterEnv.stageTimeOffset[3] = d[ModDestination::FilterDecay];
    big.filterEnv.stageTimeOffset[4] = d[ModDestination::FilterRelease];
    big.ampEnv.stageTimeOffset[1] = d[ModDestination::AmpAttack];
    big.ampEnv.stageTimeOffset[2] = d[ModDestination::AmpHold];
    big.ampEnv.stageTimeOffset[3] = d[ModDestination::AmpDecay];
    big.ampEnv.stageTimeOffset[4] = d[ModDestination::AmpRelease];

    const float pitch = d[ModDestination::Pitch];
    // With a key tracking of 1, a pitch one octave higher adds 0.693 and doubles the cutoff. The
    // result is in radians per sample.
    v.cutoff = std::exp(pitch * v.filterKeytrack + d[ModDestination::Cutoff]);
    v.pitch = std::exp(pitch + m_basePitch);
    // Modulation may silence the voice, but the clamp keeps it from turning the signal's sign.
    v.amp = v.levelGain * v.noteGain * std::max(0.0f, d[ModDestination::Amp]);
    v.resonance = std::clamp(d[ModDestination::Reso], 0.0f, 1.0f);
    const float pan = std::clamp(d[ModDestination::Pan], 0.0f, 1.0f);
    const float a = (1.0f - std::fabs(pan - 0.5f) * kPanLaw) * v.ampEnvValue * v.amp;
    const float right = pan * a;
    // The gains move in a straight line to the new values over one control block, which avoids
    // clicks. The renderer has to add the step once per sample for this to arrive.
    v.gainStepRight = (right - v.gainRight) * (1.0f / float(kControlBlock));
    v.gainStepLeft = (a - right - v.gainLeft) * (1.0f / float(kControlBlock));
    v.resonance = std::clamp(d[ModDestination::Reso], 0.0f, 1.0f);

    // The LFOs tick after the routes, so a route sees the value of the previous tick.
    big.sources[ModSource::Lfo1] = big.lfo[0].tick();
    big.sources[ModSource::Lfo2] = big.lfo[1].tick();
    const float rate3 = d[ModDestination::Lfo3Rate];
    const float rate4 = d[ModDestination::Lfo4Rate];
    // The rate offset is a log ratio: 0.693 doubles the speed. Zero skips the exp.
    big.sources[ModSource::Lfo3] = rate3 != 0.0f ? big.lfo[2].tick(std::exp(rate3)) : big.lfo[2].tick();
    big.sources[ModSource::Lfo4] = rate4 != 0.0f ? big.lfo[3].tick(std::exp(rate4)) : big.lfo[3].tick();
    (void)voice;
}

void T8Synth::tickAllVoices()
{
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser) {
        SynthVoice& v = synthVoice(voice);
        if (v.big)
            controlTick(voice, v);
    }
}

// ---------------------------------------------------------------------------
// Rendering

void T8Synth::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames <= 0)
        return;
    // The block step runs even with no voices, so smoothing and LFO phases keep time through
    // silence. The early returns leave the buffers and the flag untouched, so the flag still says
    // that nothing was written.
    beginBlock();
    blockStep(frames);
    if (!voices())
        return;
    float* left = buffers && buffers[0] ? buffers[0] + offset : nullptr;
    float* right = buffers && buffers[1] ? buffers[1] + offset : nullptr;
    if (!left || !right)
        return;
    // Cleared once before the loop, since the voices share the same buffers.
    if (flags && (*flags & kOutputsUninitialised)) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
    }
    if (flags)
        *flags &= ~kOutputsUninitialised;
    for (T8Voice* voice = voices(); voice;) {
        T8Voice* following = voice->nextInUser;
        SynthVoice& v = synthVoice(voice);
        bool alive = v.big != nullptr;
        if (alive) {
            // The whole block lies within the delay, so only the countdown moves. A fast release
            // ends such a voice at once, as there is nothing to fade.
            if (v.delayRemaining >= frames) {
                v.delayRemaining -= frames;
                // A voice released while it waits never sounds.
                alive = !(v.released && v.big->ampEnv.finished());
                if (v.released && voice->state == 0)
                    alive = false;
            } else {
                // The delay ends inside this block: with 100 samples left of 256, rendering starts
                // at sample 100 and covers 156.
                const int start = v.delayRemaining;
                v.delayRemaining = 0;
                if (v.changeCountSeen != m_changeCount)
                    refreshVoice(v);
                alive = renderVoice(voice, left + start, right + start, frames - start);
            }
        }
        // Adding the state makes a held voice report more than a releasing one with the same
        // gains.
        voice->level = float(voice->state) + std::fabs(v.gainLeft) + std::fabs(v.gainRight);
        voice->reportLevel = voice->level;
        if (!alive) {
            // Unlinked before it ends, as endVoice expects. The next voice was read at the top of
            // the loop, before this one goes back to the pool.
            removeFromUserList(voice);
            endVoice(voice);
        }
        voice = following;
    }
}

} // namespace Nox::T8
