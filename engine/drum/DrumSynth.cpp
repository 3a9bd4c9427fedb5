/*
 * Turns normalised parameter values into the settings the drum layers run on, and schedules sound
 * preset loads. setParameter is the centre: it cleans and stores a value, marks the render cache
 * dirty and passes the value to the layer or general control that owns its index. A macro knob
 * fans out into further parameter writes, which go through the patch when it accepts them.
 * Choosing an instrument or model only raises a flag; idle does the load later, with processing
 * held off. The constructor and prepare replay all parameters through the same path, because the
 * derived values depend on the sample rate.
 */
#include "engine/drum/DrumSynth.h"

#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/core/Instance.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Patch.h"
#include "engine/drum/DrumModulePatch.h"
#include "engine/drum/DrumSynthTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Nox::T8 {

namespace {

// exp(-328.98996 / rate): a level falls 60 dB in 21 ms.
constexpr double kFastFadeRate = 328.98996;

// Cuts text longer than kTextSize - 1 characters and always ends it with a zero, so out must have
// room for kTextSize bytes.
void copyText(char* out, const char* text)
{
    const size_t n = std::min(std::strlen(text), size_t(vxParameterType::kTextSize) - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Matches a prefix in any letter case, so "offline" counts too. The && chain stops at the first
// mismatch, which keeps it from reading past the zero of a short text.
bool startsWithOff(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    return (text[0] == 'O' || text[0] == 'o') && (text[1] == 'f' || text[1] == 'F') &&
           (text[2] == 'f' || text[2] == 'F');
}

} // namespace

// ---------------------------------------------------------------------------
// Exp and glide types

float DrumSynthExpType::parseText(const char* text, float x) const
{
    float v = 0.0f;
    if (!vxNumberText::readFloat(text, v))
        return x;
    // Written as !(v > m_min) so that a NaN also lands here. It also keeps the logarithm below
    // from going negative, and the m_k test avoids a division by zero.
    if (!(v > m_min) || m_k == 0.0f)
        return 0.0f;
    // Inverts v = m_min * exp(m_k * x). For a range of 1 to 2000, with m_k = ln 2000 or about 7.6,
    // a typed 100 gives 4.605 / 7.601, about 0.61.
    return std::clamp(std::log(v / m_min) / m_k, 0.0f, 1.0f);
}

void vxParameterTypeGlide::getValueText(char* out, float x) const
{
    if (x < kOffBelow)
        copyText(out, "Off");
    else
        vxParameterTypeExp::getValueText(out, x);
}

void vxParameterTypeGlide::getUnitText(char* out, float x) const
{
    if (x < kOffBelow)
        copyText(out, "");
    else
        vxParameterTypeExp::getUnitText(out, x);
}

float vxParameterTypeGlide::parseText(const char* text, float x) const
{
    if (!text)
        return x;
    if (startsWithOff(text))
        return 0.0f;
    // A typed time is a time: it must not read back as "Off".
    const float parsed = DrumSynthExpType::parseText(text, -1.0f);
    // A number that was read comes back between 0 and 1, so a negative result can only be the -1
    // passed in as the fallback, meaning the text held no number.
    if (parsed < 0.0f)
        return x;
    // A typed "1" parses to 0, which would show as "Off"; raised to 0.001 it is no longer below
    // kOffBelow and shows as a time.
    return std::max(parsed, kOffBelow);
}

// ---------------------------------------------------------------------------
// Construction and preparation

DrumSynth::DrumSynth(vxDSP_Parent* parent, vxStreamInfo* streamInfo)
    : vxDSP(parent, streamInfo)
{
    vxDSP_Parent* patch = DrumPatchLink::patchOf(parent);
    T8VoiceUser::init(DrumPatchLink::voiceStateOf(patch));
    setMaxVoices(kMaxVoices);
    DrumShapeTable::instance(); // built here, never first on the audio thread

    const vxParameterInfo* table = DrumSynthTable::records();
    // Each instrument gets its own copy of the Model record, differing only in its choice list, so
    // getParameterInfo can hand out a lasting pointer without touching the shared table.
    for (int i = 0; i < kInstruments; ++i) {
        m_modelRecords[i] = table[kModel];
        m_modelRecords[i].type = DrumSynthTable::modelType(i);
    }
    for (int x10 = 0; x10 < 2; ++x10) {
        m_toneFreqRecords[0][x10] = table[kToneFreq];
        m_toneFreqRecords[1][x10] = table[kTone2Freq];
        m_toneFreqRecords[0][x10].type = DrumSynthTable::toneFrequencyType(x10 != 0);
        m_toneFreqRecords[1][x10].type = DrumSynthTable::toneFrequencyType(x10 != 0);
    }
    setParameterTable(table, kPublicCount, kParameterCount);
    // The slots have no initialisers of their own, and the replay below runs applyMacro, which
    // reads their counts. Zero counts make those calls move nothing.
    std::memset(m_macros, 0, sizeof m_macros);
    m_nameCopy.assign(m_name.begin(), m_name.end());
    m_nameCopy.push_back('\0');

    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f)
        m_sampleRate = m_streamInfo->sampleRate;
    m_samplePeriod = 1.0f / m_sampleRate;
    // While this is set, writeParameter stays inside the module, so replaying the values does not
    // send writes to the parent.
    m_directWrites = true;
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    m_directWrites = false;
    m_changed = false;
    m_displayChanged = false;
    // Whatever selects a model before the first idle call restores a stored
    // part (a patch builds its parts that way): its macros stay where stored.
    m_loading.store(true, std::memory_order_release);
    notifyData(kDataPath);
}

DrumSynth::~DrumSynth()
{
    // Voices go first: their noise and sample layers hold bare pointers into the sample frames
    // released next.
    T8VoiceUser::freeAllVoices();
    releaseNoiseSamples();
}

bool DrumSynth::prepare(vxStreamInfo* info)
{
    vxDSP::prepare(info);
    T8VoiceUser::freeAllVoices();
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f)
        m_sampleRate = m_streamInfo->sampleRate;
    m_samplePeriod = 1.0f / m_sampleRate;
    m_fastFade = float(std::exp(-kFastFadeRate / double(m_sampleRate)));
    // Per-frame factors, like the fast fade. Over one second drive falls to about 0.45 of its
    // value and rumble to about 0.023, whatever the sample rate.
    m_kick.driveFall = float(std::exp(-0.8073704 / double(m_sampleRate)));
    m_kick.rumbleFall = float(std::exp(-3.7660515 / double(m_sampleRate)));
    // Every voice the module may hold, stopped ones still fading out, and
    // the one that finishes recordings (kept aside for good).
    stopPreRender();
    m_voiceStates.reserve(kVoiceStates + 1);
    m_preRenderState = m_voiceStates.acquire();
    // The render cache: ten seconds a channel, and a block of scratch.
    m_cacheCapacity = int(10.0f * m_sampleRate);
    for (auto& channel : m_cache)
        channel.reset(new float[size_t(m_cacheCapacity)]());
    // Never smaller than a pre-render slice, even for small host blocks or a null info: a block of
    // 64 still gives 256 frames, one of 1024 gives 1024. The buffer holds two channels of that
    // length.
    m_scratchFrames = std::max(info && info->maxBlockSize > 0 ? info->maxBlockSize : 0, kPreRenderFrames);
    m_scratch.reset(new float[size_t(m_scratchFrames) * 2]());
    // The cache was just replaced by zeroed buffers, so nothing recorded earlier may be replayed.
    m_dirty.store(true, std::memory_order_release);
    // Coefficients follow the rate: every parameter again.
    m_directWrites = true;
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));
    m_directWrites = false;
    // A restore that chose no new model has nothing left to protect.
    if (!m_reloadPending.load(std::memory_order_acquire))
        m_loading.store(false, std::memory_order_release);
    return true;
}

void DrumSynth::resetToDefaults()
{
    vxDSP::resetToDefaults();
    // Stays set until idle or prepare finds no reload pending. Until then an instrument change
    // does not force model 0, and addMacroTarget keeps the stored knob positions.
    m_loading.store(true, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Parameters

int DrumSynth::choiceOf(int index, float x) const
{
    // The cast is needed because getParameterInfo is not const. For Model the answer depends on
    // the current instrument, so the same x can give another index after an instrument change.
    const vxParameterInfo* r = const_cast<DrumSynth*>(this)->getParameterInfo(index);
    return r && r->type ? r->type->toIndex(x) : 0;
}

const vxParameterInfo* DrumSynth::getParameterInfo(int index)
{
    if (index == kModel)
        return &m_modelRecords[std::clamp(m_instrument.load(std::memory_order_acquire), 0, kInstruments - 1)];
    // Used as an array index without a clamp: setParameter stores only 0 or 1 here.
    if (index == kToneFreq)
        return &m_toneFreqRecords[0][m_toneRange[0].load(std::memory_order_acquire)];
    if (index == kTone2Freq)
        return &m_toneFreqRecords[1][m_toneRange[1].load(std::memory_order_acquire)];
    return vxDSP::getParameterInfo(index);
}

void DrumSynth::writeParameter(int index, float value)
{
    // The parent is offered the write first. The module applies it itself only if direct writes
    // are on, there is no parent, or the parent declines.
    if (!m_directWrites && m_dspParent && m_dspParent->setPartParameterOf(this, index, value))
        return;
    setParameter(index, value);
}

void DrumSynth::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, getParameterInfo(index));
    vxDSP::setParameter(index, value);
    m_dirty.store(true, std::memory_order_release);
    // The kick gets the absolute index, its own switch included. The other layers get the offset
    // from their switch, starting at 1, so both tones share one numbering: 46 becomes applyTone(0,
    // 2) and 111 becomes applyTone(1, 2).
    if (index >= kOnSwitch[kKick] && index < kOnSwitch[kTone1])
        applyKick(index, value);
    else if (index > kOnSwitch[kTone1] && index < kOnSwitch[kNoise1])
        applyTone(0, index - kOnSwitch[kTone1], value);
    else if (index > kOnSwitch[kTone2] && index < kOnSwitch[kNoise2])
        applyTone(1, index - kOnSwitch[kTone2], value);
    else if (index > kOnSwitch[kNoise1] && index < kOnSwitch[kTone2])
        applyNoise(0, index - kOnSwitch[kNoise1], value);
    else if (index > kOnSwitch[kNoise2] && index < kOnSwitch[kSample1])
        applyNoise(1, index - kOnSwitch[kNoise2], value);
    else if (index > kOnSwitch[kSample1] && index < kOnSwitch[kSample2])
        applySample(0, index - kOnSwitch[kSample1], value);
    else if (index > kOnSwitch[kSample2] && index < kOnSwitch[kSample3])
        applySample(1, index - kOnSwitch[kSample2], value);
    else if (index > kOnSwitch[kSample3] && index < kOnSwitch[kRing])
        applySample(2, index - kOnSwitch[kSample3], value);
    else if (index > kOnSwitch[kRing] && index < kOnSwitch[kNineKick])
        applyRing(index - kOnSwitch[kRing], value);
    else if (index > kOnSwitch[kNineKick])
        applyNineKick(index - kOnSwitch[kNineKick], value);
    if (index < kFirstLayerParameter) {
        applyGeneral(index, value);
    } else {
        // Apart from the kick's, the on-switches match none of the strict comparisons above, so
        // this loop is where they take effect.
        for (int layer = 0; layer < kLayers; ++layer)
            if (kOnSwitch[layer] == index)
                m_layerOn[layer] = switchedOn(value) ? 1 : 0;
        if (index == kToneFreqX10 || index == kTone2FreqX10) {
            const int tone = index == kToneFreqX10 ? 0 : 1;
            // The range must be stored before the frequency is applied again, since the
            // frequency's record is picked by it. The normalised value stays the same but now
            // converts in the new range. The nested call goes one level deep, as a frequency is
            // not itself a range switch.
            m_toneRange[tone].store(switchedOn(value) ? 1 : 0, std::memory_order_release);
            const int frequency = tone == 0 ? kToneFreq : kTone2Freq;
            setParameter(frequency, getParameter(frequency));
        }
    }
    // 0 means no pitch is shown; that index belongs to Instrument, which is no frequency.
    if (m_pitchParameter != 0 && index == m_pitchParameter)
        updatePitchDisplay();
}

void DrumSynth::applyGeneral(int index, float x)
{
    switch (index) {
    case kInstrument: {
        const int instrument = std::clamp(DrumSynthTable::instrumentType()->toIndex(x), 0, kInstruments - 1);
        const int previous = m_instrument.exchange(instrument, std::memory_order_acq_rel);
        if (instrument != previous && !m_loading.load(std::memory_order_acquire)) {
            // Model 0 of the new list, loaded even when the index stays 0.
            m_model = 0;
            m_reloadPending.store(true, std::memory_order_release);
            // m_model is already 0, so the Model case finds no change when this write arrives.
            // That is why the reload flag is raised by hand above.
            vxDSP::setParameter(kModel, 0.0f);
            writeParameter(kModel, 0.0f);
        }
        m_changed = true;
        break;
    }
    case kModel: {
        // Read against the current instrument's list, so a restore must set Instrument before
        // Model. Replaying by rising index does that.
        const int model = choiceOf(kModel, x);
        if (model != m_model) {
            m_model = model;
            m_reloadPending.store(true, std::memory_order_release);
        }
        break;
    }
    // A square law: 0.5 gives a gain of 0.5, 0.7 gives 0.98 and 1 gives 2.
    case kVolume: m_volumeGain = 2.0f * x * x; break;
    case kVelo: m_velocitySensitivity = x; break;
    case kVelo2: m_velo2Depth = 2.0f * x - 1.0f; break;
    case kVelo2Target: {
        const int target = std::clamp(choiceOf(kVelo2Target, x), 0, kMacros);
        if (target != m_velo2Target) {
            // Undo a velocity offset the old target may have left.
            for (int m = 0; m < kMacros; ++m)
                applyMacro(m, getParameter(kMacro1 + m));
            m_velo2Target = target;
        }
        break;
    }
    case kOneshot: m_oneshot = switchedOn(x); break;
    case kGlideTime: {
        m_glideOff = x < vxParameterTypeGlide::kOffBelow;
        // The rate falls exponentially with x, from about 3498 per second at 0 to about 2.2 at 1.
        // At 44100 Hz the per-frame coefficient then runs from about 0.076 down to 0.00005.
        const double r = std::exp(8.16 - 0.8 * double(x) * 9.21);
        m_glideCoefficient = float(1.0 - std::exp(-r / double(m_sampleRate)));
        break;
    }
    default:
        if (index >= kMacro1 && index < kMacro1 + kMacros)
            applyMacro(index - kMacro1, x);
        break;
    }
}

// ---------------------------------------------------------------------------
// Macros

void DrumSynth::applyMacro(int m, float x)
{
    if (m < 0 || m >= kMacros)
        return;
    const MacroSlot& slot = m_macros[m];
    const int count = std::clamp(int(slot.count), 0, MacroSlot::kTargets);
    for (int k = 0; k < count; ++k) {
        const int target = slot.target[k];
        // Only what addMacroTarget let in.
        if (!macroMayAim(target))
            continue;
        const float s = slot.start[k];
        const float e = slot.end[k];
        float value = 0.0f;
        // With start 0.2, end 0.8 and x = 0.25: curve 0 (straight) gives 0.35, curve 1 (done by
        // half way) 0.5, curve 2 (starts at half way) 0.2, and curve 3 (fast, then easing) 0.4625.
        // An unknown curve writes 0.
        switch (slot.curve[k]) {
        case 0: value = s + (e - s) * x; break;
        case 1: value = x <= 0.5f ? s + (e - s) * 2.0f * x : e; break;
        case 2: value = x < 0.5f ? s : s + (e - s) * (2.0f * x - 1.0f); break;
        case 3: value = s + (e - s) * (1.0f - (1.0f - x) * (1.0f - x)); break;
        default: value = 0.0f; break;
        }
        writeParameter(target, std::clamp(value, 0.0f, 1.0f));
    }
    m_changed = true;
}

bool DrumSynth::macroMayAim(int parameter)
{
    if (parameter < 0 || parameter >= kParameterCount)
        return false;
    // A macro re-applied by its own target would write that target again
    // and never end: Velo2Target re-applies every macro when it changes, a
    // macro moves the macros it names, and a new instrument or model loads
    // a sound preset whose macros are applied again.
    const bool cycles = parameter == kInstrument || parameter == kModel || parameter == kVelo2Target ||
                        (parameter >= kMacro1 && parameter < kMacro1 + kMacros);
    return !cycles;
}

// Appends one target to a macro; a bad macro number, a forbidden parameter or a full slot is
// ignored silently. Only the first target names the knob.
void DrumSynth::addMacroTarget(int m, int parameter, float start, float end, int curve, float defaultPosition,
                               const char* name)
{
    if (m < 0 || m >= kMacros || !macroMayAim(parameter))
        return;
    MacroSlot& slot = m_macros[m];
    if (slot.count >= MacroSlot::kTargets)
        return;
    const int k = slot.count;
    slot.target[k] = parameter;
    slot.start[k] = start;
    slot.end[k] = end;
    slot.curve[k] = curve;
    slot.count = k + 1;
    if (k == 0) {
        // The field holds 31 characters and a zero; longer names are cut.
        const size_t n = strnlen(name, MacroSlot::kNameSize - 1);
        std::memcpy(slot.name, name, n);
        slot.name[n] = '\0';
    }
    const int index = kMacro1 + m;
    // Writing the knob applies the macro with the new target included. Outside a restore each call
    // sets its own default position, so the last target added decides where the knob ends up.
    writeParameter(index, m_loading.load(std::memory_order_acquire) ? getParameter(index)
                                                                     : std::clamp(defaultPosition, 0.0f, 1.0f));
}

// ---------------------------------------------------------------------------
// Idle

T8Instance* DrumSynth::instanceOf() const
{
    // Either cast may give null, for instance when the parent is no T8Patch; idle then loads
    // without holding processing off.
    auto* patch = dynamic_cast<T8Patch*>(DrumPatchLink::patchOf(m_dspParent));
    return patch ? dynamic_cast<T8Instance*>(patch->getDSPParent()) : nullptr;
}

void DrumSynth::idle()
{
    // The flag is cleared before the notice goes out, so a change made meanwhile raises it again
    // and is reported by the next call.
    if (m_displayChanged.exchange(false, std::memory_order_acq_rel))
        notifyData(kDataPitchDisplay);
    // Without a content folder there is nothing to load yet: the load waits
    // for the folder rather than being used up.
    if (!m_contentFolder.empty() && m_reloadPending.exchange(false, std::memory_order_acq_rel)) {
        // A whole-state change: processing holds off while it lands.
        T8Instance* instance = instanceOf();
        if (instance)
            instance->beginExclusive();
        // m_loading is still as the restore left it, and is cleared only afterwards, so macros
        // added during this load can keep their restored positions.
        loadSoundPreset();
        if (instance)
            instance->endExclusive();
    }
    // After a preset load, and after a restore that chose no new model.
    if (!m_reloadPending.load(std::memory_order_acquire))
        m_loading.store(false, std::memory_order_release);
    // Runs after the exclusive section, so background rendering does not hold processing off.
    preRender();
    vxDSP::idle();
}

void DrumSynth::notifyData(int id)
{
    if (auto* chain = getObserverChain())
        chain->notify(this, kNoticeKind, id, 0.0f, nullptr, 0);
}

// ---------------------------------------------------------------------------
// Names

const char* DrumSynth::instrumentName(int instrument)
{
    // Starts at 0 so that a type without a list, or an index outside it, yields an empty text
    // rather than a null pointer.
    int count = 0;
    const char* const* names = DrumSynthTable::instrumentType()->getChoices(&count);
    return names && instrument >= 0 && instrument < count ? names[instrument] : "";
}

const char* DrumSynth::modelName(int instrument, int model)
{
    int count = 0;
    const char* const* names = DrumSynthTable::modelType(instrument)->getChoices(&count);
    return names && model >= 0 && model < count ? names[model] : "";
}

} // namespace Nox::T8
