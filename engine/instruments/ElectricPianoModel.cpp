#include "engine/instruments/ElectricPianoModel.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/FourCC.h"
#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"
#include "engine/core/Patch.h"
#include "engine/core/RelaxedValue.h"
#include "engine/fx-time/VintageTremolo.h"
#include "engine/instruments/VoicedInstrument.h"
#include "platform/os/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Nox::T8 {

using small_instruments::eventFloat;
using small_instruments::kLogSemitone;

namespace {

vxParameterAttack attackType;
vxParameterPUMix pickupMixType;
vxParameterTypeFloat heightType("%.1f", "mm", 0.0f, 5.0f);
vxParameterTypeFloat distanceType("%.1f", "mm", 0.1f, 10.0f);
vxParameterTypeSec decayType(nullptr, "s", 0.1f, 20.0f);
vxParameterTypeSec peakType(nullptr, "s", 0.003f, 0.05f);
vxParameterTypeSec releaseType(nullptr, "s", 0.1f, 5.0f);
vxParameterTypedB mixType("%+.1f", "dB", -100.0f, 6.0f);
vxParameterTypeSec bellDecayType(nullptr, "s", 0.1f, 7.0f);
vxParameterTypeInt bellTuneType("%d", "semi", 0, 60);
vxParameterTypeSec noiseDecayType(nullptr, "s", 0.1f, 3.0f);
vxParameterTypeExp noiseFreqType("%.0f", "Hz", 200.0f, 16000.0f);
vxParameterTypeInt noiseAttackType("%d", "ms", 1, 49);
vxParameterTypeExp tremoloRateType("%.2f", "Hz", 0.25f, 13.0f);
vxParameterTypeString tremoloModeType("Trem|Pan");
vxParameterTypeInt polyphonyType("%d", "Voices", 1, 47);

constexpr std::int32_t kSwitch = vxParameterInfo::kStepped;
constexpr std::int32_t kPolyFlags = vxParameterInfo::kStepped | vxParameterInfo::kNotAutomatable;
constexpr float kSilent = 1e-6f;
constexpr float kNoiseScale = 6.103702e-5f; // 2 / 32767

bool isOn(float v) { return vxTypes::onOff.isOn(v); }

// The tine's and the bell's wave over a phase of -1..1.
inline float shape(float x) { return x + x * x * x * (0.5f * x * x - 1.5f); }

} // namespace

void vxParameterAttack::getValueText(char* out, float x) const
{
    if (x > 0.5f)
        vxNumberText::printNumber(out, "%.0f%% Soft", (x - 0.5f) * 200.0f);
    else
        vxNumberText::printNumber(out, "%.0f%% Hard", 100.0f - 200.0f * x);
}

void vxParameterPUMix::getValueText(char* out, float x) const
{
    if (x < 0.02f)
        std::snprintf(out, kTextSize, "El-Static");
    else if (x < 0.5f)
        vxNumberText::printNumber(out, "%.0f%% El-Sta.", 100.0f - 200.0f * x);
    else if (x < 0.99f)
        vxNumberText::printNumber(out, "%.0f%% El-Mag.", (x - 0.5f) * 200.0f);
    else
        std::snprintf(out, kTextSize, "El-Magnetic");
}

float vxParameterAttack::parseText(const char* text, float x) const
{
    float n = 0.0f;
    if (!text || !vxNumberText::readFloat(text, n))
        return x;
    if (std::strstr(text, "Soft"))
        return std::clamp(0.5f + n / 200.0f, 0.0f, 1.0f);
    if (std::strstr(text, "Hard"))
        return std::clamp((100.0f - n) / 200.0f, 0.0f, 1.0f);
    return vxParameterTypeFloat::parseText(text, x);
}

float vxParameterPUMix::parseText(const char* text, float x) const
{
    if (!text)
        return x;
    if (std::strstr(text, "El-Static"))
        return 0.0f;
    if (std::strstr(text, "El-Magnetic"))
        return 1.0f;
    float n = 0.0f;
    if (!vxNumberText::readFloat(text, n))
        return x;
    if (std::strstr(text, "El-Sta"))
        return std::clamp((100.0f - n) / 200.0f, 0.0f, 1.0f);
    if (std::strstr(text, "El-Mag"))
        return std::clamp(0.5f + n / 200.0f, 0.0f, 1.0f);
    return vxParameterTypeFloat::parseText(text, x);
}

const vxParameterInfo ElectricPianoModel::kTable[kParameterCount] = {
    {kPickupOn, "PickupOn", 0, 1.0f, "Pickup On", &vxTypes::onOff, "", kSwitch, nullptr},
    {kPickupType, "PickupType", 0, 0.0f, "Pickup Type", &pickupMixType, "Electromagnetic / electrostatic mix", 0,
     nullptr},
    {kPickupHeight, "PickupHeight", 0, 1.0f, "Pickup Height", &heightType, "Even/odd harmonics", 0, nullptr},
    {kPickupDistance, "PickupDistance", 0, 0.5f, "Pickup Distance", &distanceType, "Brightness", 0, nullptr},
    {kPickupKeytrack, "PickupKeytrack", 0, 0.5f, "Pickup Keytrack", &vxTypes::percent, "Brightness across keyboard",
     0, nullptr},
    {kVeloToLevel, "VeloToLevel", 0, 0.3f, "Velocity To Level", &vxTypes::percent, nullptr, 0, nullptr},
    {kVeloToCharacter, "VeloToCharacter", 0, 1.0f, "Velocity To Character", &vxTypes::percent, nullptr, 0, nullptr},
    {kDecay, "Decay", 0, 0.5f, "Decay", &decayType, "Decay time", 0, nullptr},
    {kDecayKeytrack, "DecayKeytrack", 0, 0.5f, "Decay Keytrack", &vxTypes::percent, "Decay time across keyboard", 0,
     nullptr},
    {kAttack, "Attack", 0, 0.5f, "Attack", &attackType, "Soft/Hard attack", 0, nullptr},
    {kAttackMode, "AttackMode", 0, 0.1f, "Peak Length", &peakType, "Peak Length", 0, nullptr},
    {kAttackVelo, "AttackVelo", 0, 0.0f, "Velocity To Attack", &vxTypes::percent, "Velocity to attacke", 0, nullptr},
    {kRelease, "Release", 0, 0.1f, "Release", &releaseType, "Length of release", 0, nullptr},
    {kBellOn, "BellOn", 0, 1.0f, "Bell On", &vxTypes::onOff, nullptr, kSwitch, nullptr},
    {kBellMix, "BellMix", 0, 0.0f, "Bell Mix", &mixType, nullptr, 0, nullptr},
    {kBellPUMix, "BellPUMix", 0, 0.0f, "Bell Dry/Pickup", &vxTypes::biPercent, nullptr, 0, nullptr},
    {kBellKeytrack, "BellKeytrack", 0, 0.5f, "Bell Keytracking", &vxTypes::biPercent, nullptr, 0, nullptr},
    {kBellDecay, "BellDecay", 0, 0.2f, "Bell Decay", &bellDecayType, nullptr, 0, nullptr},
    {kBellTune, "BellTune", 0, 0.5f, "Bell Tuning", &bellTuneType, nullptr, kSwitch, nullptr},
    {kBellKey2Tune, "BellKey2Tune", 0, 1.0f, "Bell Tune Keytracking", &vxTypes::percent, nullptr, 0, nullptr},
    {kNoiseOn, "NoiseOn", 0, 1.0f, "Noise On", &vxTypes::onOff, nullptr, kSwitch, nullptr},
    {kNoiseMix, "NoiseMix", 0, 0.0f, "Noise Mix", &mixType, nullptr, 0, nullptr},
    {kNoiseDecay, "NoiseDecay", 0, 0.5f, "Noise Decay", &noiseDecayType, nullptr, 0, nullptr},
    {kNoiseFreq, "NoiseFreq", 0, 0.8f, "Noise Frequency", &noiseFreqType, nullptr, 0, nullptr},
    {kNoiseRand, "NoiseRand", 0, 0.0f, "Noise Random", &vxTypes::percent, nullptr, 0, nullptr},
    {kNoiseFreqKeytrack, "NoiseFreqKeytrack", 0, 0.5f, "Noise Frequency Keytrack", &vxTypes::percent, nullptr, 0,
     nullptr},
    {kNoiseAttack, "NoiseAttack", 0, 1.0f, "Noise Attack", &noiseAttackType, nullptr, kSwitch, nullptr},
    {kTremoloOn, "TremoloOn", 0, 1.0f, "Tremolo On", &vxTypes::onOff, nullptr, kSwitch, nullptr},
    {kTremoloDepth, "TremoloDepth", 0, 0.0f, "Tremolo Depth", &vxTypes::percent, nullptr, 0, nullptr},
    {kTremoloSync, "TremoloSync", 0, 1.0f, "Tremolo Sync", &vxTypes::onOff, nullptr, kSwitch, nullptr},
    {kTremoloRate, "TremoloRate", 0, 0.78f, "Tremolo Rate", &tremoloRateType, nullptr, 0, nullptr},
    {kTremoloMode, "TremoloMode", 0, 1.0f, "Tremolo Mode", &tremoloModeType, nullptr, kSwitch, nullptr},
    {kPolyphony, "Polyphony", 0, 0.25f, "Polyphony", &polyphonyType, nullptr, kPolyFlags, nullptr},
};

// ---------------------------------------------------------------------------
// Module

ElectricPianoModel::ElectricPianoModel(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : vxDSP(parent, streamInfo)
{
    if (T8Patch* patch = patchAbove(parent))
        T8VoiceUser::init(patch->voiceState());
    if (streamInfo && streamInfo->sampleRate > 0.0f && std::isfinite(streamInfo->sampleRate))
        m_sampleRate = streamInfo->sampleRate;
    for (auto& buffer : m_noise)
        buffer.assign(size_t(kNoiseFrames) * kNoiseStreams, 0.0f);
    m_tremolo = std::make_unique<VintageTremolo>(this, streamInfo);
    setParameterTable(kTable, kParameterCount, kParameterCount);
    m_randomizer = std::make_unique<ElectricPianoRandomizer>(this);
    m_fade = std::exp(-400.0f / m_sampleRate);
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, kTable[i].defaultValue);
}

ElectricPianoModel::~ElectricPianoModel()
{
    freeAllVoices();
}

bool ElectricPianoModel::prepare(vxStreamInfo* info)
{
    m_tremolo->prepare(info);
    vxDSP::prepare(info);
    freeAllVoices();
    if (m_streamInfo && m_streamInfo->sampleRate > 0.0f && std::isfinite(m_streamInfo->sampleRate))
        m_sampleRate = m_streamInfo->sampleRate;
    m_fade = std::exp(-400.0f / m_sampleRate);
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, loadValue(i));
    return true;
}

const vxParameterInfo* ElectricPianoModel::getParameterInfo(int index)
{
    // The rate's record is the tremolo's own: its type follows the sync.
    if (index == kTremoloRate && m_tremolo)
        return m_tremolo->getParameterInfo(VintageTremolo::kRate);
    return vxDSP::getParameterInfo(index);
}

void ElectricPianoModel::transportChanged(int kind, float value)
{
    vxDSP::transportChanged(kind, value);
    m_tremolo->transportChanged(kind, value);
}

void ElectricPianoModel::updateBellGains()
{
    const float on = isOn(loadValue(kBellOn)) ? 1.0f : 0.0f;
    const float mix = loadValue(kBellMix);
    const float pu = loadValue(kBellPUMix);
    const float level = on * mix * mix;
    m_bellDryGain = level * (pu > 0.5f ? 2.5f - 5.0f * (pu - 0.5f) : 2.5f);
    m_bellPickupGain = level * (pu >= 0.5f ? 1.0f : 2.0f * pu);
}

void ElectricPianoModel::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, getParameterInfo(index));
    storeValue(index, value);
    notifyParameterChanged(index, value);
    const float v = value;
    const float sr = m_sampleRate;
    switch (index) {
    case kPickupOn: m_pickupOn = isOn(v) ? 1.0f : 0.0f; break;
    case kPickupType: m_pickupType = v; break;
    case kAttackMode: m_peakCoefficient = std::exp(-44.0f * std::exp(2.3f - 2.3f * v) / sr); break;
    case kRelease: m_releaseFactor = std::exp(-std::exp(6.0f - 6.0f * v) / sr); break;
    case kBellOn:
    case kBellMix:
    case kBellPUMix: updateBellGains(); break;
    case kBellKeytrack: m_bellKeytrack = 2.0f * v - 1.0f; break;
    case kBellDecay: m_bellDecay = std::exp(-0.75f * std::exp(6.0f - 6.0f * v) / sr); break;
    case kBellTune: m_bellTune = bellTuneType.toIndex(v); break;
    case kNoiseOn:
    case kNoiseMix: {
        const float mix = loadValue(kNoiseMix);
        m_noiseGain = 3.0f * mix * mix * (isOn(loadValue(kNoiseOn)) ? 1.0f : 0.0f);
        break;
    }
    case kNoiseDecay: m_noiseDecay = std::exp(-std::exp(5.0f - 5.0f * v) / sr); break;
    case kTremoloOn:
    case kTremoloDepth:
        m_tremolo->setParameter(VintageTremolo::kDepth,
                                (isOn(loadValue(kTremoloOn)) ? 1.0f : 0.0f) * loadValue(kTremoloDepth));
        break;
    case kTremoloSync:
        // The tremolo takes its sync only above one half: it gets 0 or 1.
        m_tremolo->setParameter(VintageTremolo::kSync, isOn(v) ? 1.0f : 0.0f);
        m_tremolo->setParameter(VintageTremolo::kRate, loadValue(kTremoloRate));
        break;
    case kTremoloRate: m_tremolo->setParameter(VintageTremolo::kRate, v); break;
    case kTremoloMode: m_tremolo->setParameter(VintageTremolo::kMode, v); break;
    case kPolyphony: {
        const int voices = polyphonyType.toIndex(v);
        setMaxVoices(voices);
        if (voices != m_polyphony)
            m_polyphonyChanged = true;
        m_polyphony = voices;
        break;
    }
    default: break;
    }
    ++m_changeCount;
    if (m_randomizer)
        m_randomizer->parameterSet(index, value);
}

const void* ElectricPianoModel::getData(int id, int* length)
{
    int ignored = 0;
    if (!length)
        length = &ignored;
    if (id == nox::fourcc("CADi")) {
        *length = int(sizeof m_displayDescription);
        return m_displayDescription;
    }
    if (id == nox::fourcc("CADs")) {
        m_meterFrame = std::int32_t(loadRelaxed(m_shownMeter) * 16.0f + 0.5f);
        *length = 4;
        return &m_meterFrame;
    }
    if (id == nox::fourcc("rand")) {
        *length = kRandomizerBytes;
        return m_randomizer.get();
    }
    *length = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Events

bool ElectricPianoModel::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    const int kind = event[0];
    const int status = kind & 0xF0;
    const int key = int(event[1]) + kKeyOffset;
    const bool keyInRange = key >= 0 && key <= 127;
    const bool noteOn = kind == kEventStep || kind == kEventNoteOnExtended || status == 0x90;
    if (noteOn && event[2] > 0) {
        float pan = 0.5f, decayScale = 1.0f, distanceScale = 1.0f;
        if (kind == kEventNoteOnExtended) {
            if (eventFloat(event, 44) < 0.0f)
                return false;
            pan = std::clamp(eventFloat(event, 32), 0.0f, 1.0f);
            decayScale = std::clamp(eventFloat(event, 40), 0.0f, 4.0f);
            distanceScale = std::clamp(eventFloat(event, 36), 0.0f, 4.0f);
        }
        if (keyInRange)
            startVoice(key, event[2] & 0x7F, pan, decayScale, distanceScale);
        return true;
    }
    if (noteOn || status == 0x80) {
        if (keyInRange)
            for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
                if (voice->state > 0 && stateOf(voice).key == key)
                    stateOf(voice).decay = m_releaseFactor;
        return true;
    }
    switch (kind) {
    case 0x20:
        if (keyInRange) {
            const float tuning = std::exp(std::clamp(eventFloat(event, 4), -128.0f, 128.0f) * kLogSemitone);
            for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
                if (stateOf(voice).key == key)
                    stateOf(voice).tuning = tuning;
        }
        return true;
    case kEventPitch: {
        const float position = eventFloat(event, 4);
        const float semitones = float(position > 0.0f ? event[1] : event[2]) * position + eventFloat(event, 8);
        m_pitchFactor = std::exp(std::clamp(semitones, -128.0f, 128.0f) * kLogSemitone);
        return true;
    }
    default: break;
    }
    if (status == 0xB0) {
        if (event[1] == 123)
            releaseAll();
        return true;
    }
    return false;
}

void ElectricPianoModel::releaseAll()
{
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        if (voice->state > 0)
            stateOf(voice).decay = m_releaseFactor;
}

void ElectricPianoModel::startVoice(int n, int velocity, float pan, float decayScale, float distanceScale)
{
    T8Voice* voice = allocateVoice(0, nullptr);
    if (!voice)
        return;
    ElectricPianoVoice& v = voice->startState<ElectricPianoVoice>();
    voice->key = n;
    v.key = n;
    const float sr = m_sampleRate;
    const float h = float(n - 69);

    v.tineIncrement = std::exp(h * kLogSemitone) * 880.0f / sr;
    v.tinePhase = 0.5f;
    v.tuning = 1.0f;
    v.pitch = v.pitchTarget = m_pitchFactor;
    v.pitchStep = std::min(200.0f / sr, 1.0f);

    const float key2Tune = loadValue(kBellKey2Tune);
    v.bellIncrement = std::exp((key2Tune * h + float(m_bellTune)) * kLogSemitone) * 880.0f / sr;
    v.bellPhase = 0.0f;
    v.bellAmplitude = 1.0f;
    v.bellDecay = m_bellDecay;
    const float r = m_bellKeytrack;
    float u;
    if (r >= 0.0f)
        u = 1.0f - r * float(n - 24) * (n <= 24 ? 0.004854369f : 0.019417476f);
    else
        u = 1.0f + float(70 - n) * r * (n >= 70 ? 0.007142857f : 0.028571429f);
    u = std::max(u, 0.0f);
    if (u < 1.0f)
        u *= u;
    v.bellDry = u * m_bellDryGain;
    v.bellPickup = u * m_bellPickupGain;
    v.bellActive = v.bellDry > 0.01f || v.bellPickup > 0.01f;

    const float x = float(velocity) * 0.0048664f;
    const float b = x * (x + 1.0f);
    const float attack = (1.0f - loadValue(kAttack)) * (1.0f - (1.0f - b) * loadValue(kAttackVelo));
    if (attack >= 0.5f) {
        v.hard = true;
        v.peak = (attack - 0.5f) * 8.0f + 1.0f;
        v.peakCoefficient = m_peakCoefficient;
        v.ramp = 1.0f;
    } else {
        v.hard = false;
        const float a = (0.5f - attack) * 2.0f;
        v.rampStep = 1.0f / (a * a * a * a * sr * 0.2f + 1.0f);
        v.ramp = v.rampStep;
    }
    const float noiseAttack = loadValue(kNoiseAttack);
    v.noiseRampStep = 1.0f / (noiseAttack * noiseAttack * noiseAttack * noiseAttack * sr * 0.1f + 1.0f);
    v.noiseRamp = v.noiseRampStep;

    const float toLevel = loadValue(kVeloToLevel), toCharacter = loadValue(kVeloToCharacter);
    const float f = toLevel * b + (1.0f - toLevel);
    const float e = toCharacter * b + (1.0f - toCharacter) * 0.5f;
    const float ratio = e > 0.0f ? f / e : 0.0f;
    v.leftGain = ratio * pan;
    v.rightGain = ratio * (1.0f - pan);
    v.amplitude = v.startAmplitude = e * e;
    v.levelFactor = f;

    const float bigH = std::exp(5.5f - 5.5f * decayScale * loadValue(kDecay));
    const float bigI = std::exp(-0.3f * bigH / sr);
    const float bigJ = std::exp(loadValue(kDecayKeytrack) * 0.05f * float(n - 60));
    v.decay = std::max(1.0f - bigJ * (1.0f - bigI), 0.0f);

    const float height = loadValue(kPickupHeight);
    const float distance = loadValue(kPickupDistance);
    v.m = 0.07f * height * height;
    v.m2 = 0.7f * v.m;
    float nn = 1.0f - (1.0f - distance) * distanceScale;
    nn = 0.1f * nn * nn * nn + 0.002f;
    v.o = std::exp(float(n - 48) * loadValue(kPickupKeytrack) * 0.15f) * nn;
    // The pickups divide by these: they stay away from 0 whatever the scale.
    v.o = std::max(v.o, 1e-4f);
    v.o2 = 0.25f * v.o;
    const float p2 = m_pickupOn * m_pickupOn;
    v.magneticGain = p2 * v.o * m_pickupType;
    v.staticGain = p2 * (0.2f * v.o + 0.002f) * (1.0f - m_pickupType);
    v.staticState = 0.0f;
    v.magneticState = -1.0f / (0.0049f * height * height * height * height + v.o);

    v.noiseActive = m_noiseGain > 0.01f;
    if (v.noiseActive) {
        v.noiseGain = m_noiseGain;
        const float c = std::exp(loadValue(kNoiseFreqKeytrack) * kLogSemitone * h + loadValue(kNoiseFreq) * 3.3f)
            * 880.0f / sr;
        // Above 1 the one-pole low-pass would ring and grow.
        v.noiseCoefficient = std::min(c, 1.0f);
        v.noiseEnvelope = 1.0f;
        v.noiseDecay = m_noiseDecay;
        const float amount = loadValue(kNoiseRand);
        v.randomAmount = amount;
        v.randomFactor = float(platform::random15()) * amount / 32767.0f + 1.0f - amount;
        v.randomStep = 20.0f / sr;
    }
    v.fade = m_fade;
    voice->level = v.amplitude;
}

void ElectricPianoModel::freeVoice(T8Voice* voice, float* report)
{
    if (!voice)
        return;
    if (report) {
        report[0] = voice->getLevel();
        report[1] = voice->getAge();
    }
    if (voice->owner == this) {
        voice->state = 0;
        stateOf(voice).fade = m_fade;
    }
}

void ElectricPianoModel::endVoice(T8Voice* voice)
{
    if (removeFromUserList(voice))
        returnVoice(voice);
}

// ---------------------------------------------------------------------------
// Rendering

bool ElectricPianoModel::renderFade(ElectricPianoVoice& v, float* left, float* right, int frames)
{
    float l = v.lastLeft, r = v.lastRight;
    for (int i = 0; i < frames; ++i) {
        l *= v.fade;
        r *= v.fade;
        left[i] += l;
        right[i] += r;
    }
    v.lastLeft = l;
    v.lastRight = r;
    return std::fabs(l) >= kSilent || std::fabs(r) >= kSilent;
}

bool ElectricPianoModel::renderVoice(T8Voice* voice, float* left, float* right, int frames, int stream)
{
    ElectricPianoVoice& v = stateOf(voice);
    if (voice->state == 0)
        return renderFade(v, left, right, frames);

    const float key2Tune = loadValue(kBellKey2Tune);
    v.pitchTarget = m_pitchFactor * v.tuning;
    if (std::fabs(v.pitchTarget - v.pitch) < 1e-5f)
        v.pitch = v.pitchTarget;
    if (v.bellActive && ((1.0f - v.pitchTarget) * key2Tune + 1.0f) * v.bellIncrement > 1.0f)
        v.bellActive = false;

    const float* noiseP = m_noise[0].data() + stream;
    const float* noiseQ = m_noise[1].data() + stream;
    float a = v.amplitude, g = v.bellAmplitude, d = 1.0f;
    for (int i = 0; i < frames; ++i) {
        v.pitch += (v.pitchTarget - v.pitch) * v.pitchStep;
        float bell = 0.0f;
        if (v.bellActive) {
            v.bellPhase += ((1.0f - v.pitch) * key2Tune + 1.0f) * v.bellIncrement;
            if (v.bellPhase > 1.0f)
                v.bellPhase -= 2.0f;
            bell = shape(v.bellPhase) * a * g;
        }
        v.tinePhase = small_instruments::foldPhase(v.tinePhase + v.pitch * v.tineIncrement);

        float p = 0.0f, q = 0.0f;
        if (v.noiseActive) {
            v.randomPhase += v.randomStep;
            if (v.randomPhase > 1.0f) {
                v.randomPhase -= 1.0f;
                v.randomFactor = float(platform::random15()) * v.randomAmount / 32767.0f + 1.0f - v.randomAmount;
            }
            v.noiseLow1 += (noiseP[i * kNoiseStreams] - v.noiseLow1) * v.noiseCoefficient;
            v.noiseLow2 += (noiseQ[i * kNoiseStreams] - v.noiseLow2) * v.noiseCoefficient;
            p = v.noiseLow1;
            q = v.noiseLow2;
        }

        const float into = bell * v.bellPickup;
        const float displacement = shape(v.tinePhase) * a + into;
        a *= v.decay;
        g *= v.bellDecay;
        const float noiseEnvelope = v.noiseEnvelope;
        const float noiseRamp = v.noiseRamp;
        if (v.noiseActive) {
            v.noiseEnvelope *= v.noiseDecay;
            v.noiseCoefficient *= v.noiseDecay;
            if (v.noiseRamp < 1.0f)
                v.noiseRamp = std::min(v.noiseRamp + v.noiseRampStep, 1.0f);
        }

        float weightLow = 0.2f, weightHigh = 0.8f;
        if (v.hard) {
            if (v.peak > 1.0f)
                v.peak = std::max(v.peak * v.peakCoefficient, 1.0f);
            d = v.peak;
        } else {
            d = v.ramp;
            weightLow *= d;
            weightHigh *= d;
            if (v.ramp < 1.0f)
                v.ramp = std::min(v.ramp + v.rampStep, 1.0f);
        }

        const float quarter = v.tinePhase > 0.5f ? v.tinePhase - 1.5f : v.tinePhase + 0.5f;
        const float velocity = shape(quarter) * a + into;

        const float xs = displacement + v.m2;
        const float y1 = velocity / (xs * xs + v.o2) - v.staticState;
        v.staticState += 0.01f * y1;
        const float xm = velocity + v.m;
        const float y2 = -1.0f / (xm * xm + v.o) - v.magneticState;
        v.magneticState += 0.01f * y2;

        const float s = (y2 * v.magneticGain + y1 * v.staticGain + bell * v.bellDry) * d;
        float l = s, r = s;
        if (v.noiseActive) {
            const float w = a * noiseEnvelope * noiseRamp * v.noiseGain * v.randomFactor;
            l += weightLow * q * w + weightHigh * p * w;
            r += weightHigh * q * w + weightLow * p * w;
        }
        l *= v.leftGain;
        r *= v.rightGain;
        left[i] += l;
        right[i] += r;
        v.lastLeft = l;
        v.lastRight = r;
    }
    v.amplitude = a;
    v.bellAmplitude = g;

    const float o = 1.0f - (a / v.startAmplitude) * (d * v.levelFactor);
    m_meter = std::max(m_meter, 1.0f - o * o);
    voice->level = a;
    voice->reportLevel = a;
    if (v.noiseActive && v.noiseEnvelope < kSilent)
        v.noiseActive = false;
    if (v.bellActive && v.bellAmplitude < kSilent)
        v.bellActive = false;
    return a > kSilent;
}

void ElectricPianoModel::renderPiece(float* left, float* right, int frames)
{
    int noiseVoices = 0;
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        if (voice->state > 0 && stateOf(voice).noiseActive)
            ++noiseVoices;
    noiseVoices = std::min(noiseVoices, kNoiseStreams);
    for (int s = 0; s < noiseVoices; ++s)
        for (auto& buffer : m_noise)
            for (int i = 0; i < frames; ++i)
                buffer[size_t(i * kNoiseStreams + s)] = float(platform::random15()) * kNoiseScale - 1.0f;

    int stream = 0;
    for (T8Voice* voice = voices(); voice;) {
        T8Voice* following = voice->nextInUser;
        const bool noisy = voice->state > 0 && stateOf(voice).noiseActive;
        if (!renderVoice(voice, left, right, frames, stream))
            endVoice(voice);
        // Noise voices share the filled streams in turn.
        if (noisy && noiseVoices > 0)
            stream = (stream + 1) % noiseVoices;
        voice = following;
    }
}

void ElectricPianoModel::process(void* context, float** buffers, int frames, unsigned* flags, int offset)
{
    if (frames <= 0 || !buffers || !buffers[0] || !buffers[1])
        return;
    if (m_polyphonyChanged) {
        m_polyphonyChanged = false;
        freeAllVoices();
    }
    m_meter = 0.0f;
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    if (voices()) {
        if (flags && (*flags & kProcessNoOutput)) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
        }
        if (flags)
            *flags &= ~2u;
        for (int done = 0; done < frames;) {
            const int n = std::min(frames - done, kNoiseFrames);
            renderPiece(left + done, right + done, n);
            done += n;
        }
        if (voices() && flags)
            *flags &= ~(1u | unsigned(kProcessNoOutput));
    }
    storeRelaxed(m_shownMeter, m_meter);
    m_tremolo->process(context, buffers, frames, flags, offset);
}

// ---------------------------------------------------------------------------
// Randomizer

ElectricPianoRandomizer::ElectricPianoRandomizer(ElectricPianoModel* module) : ValueRandomizer(module)
{
    m_groups.push_back({"Pickup/Model", 0, 1});
    m_groups.push_back({"Shape", 1, 1});
    m_groups.push_back({"Bell", 2, 1});
    m_groups.push_back({"Noise", 3, 1});
    m_groups.push_back({"Tremolo", 4, 1});
}

ElectricPianoRandomizer::~ElectricPianoRandomizer() = default;

void ElectricPianoRandomizer::randomize()
{
    using P = ElectricPianoModel;
    takeBase();
    const float strength = float(platform::random15()) / float(platform::kRandomMax);
    const float octaveChoice = float(platform::random15()) / float(platform::kRandomMax);
    for (int i = 0; i < kRandomized; ++i) {
        const int group = i <= P::kVeloToCharacter ? 0
            : i <= P::kRelease                     ? 1
            : i <= P::kBellKey2Tune                ? 2
            : i <= P::kNoiseAttack                 ? 3
                                                   : 4;
        if (!m_groups[size_t(group)].enabled)
            continue;
        const float r = float(platform::random15()) / float(platform::kRandomMax);
        float x = (0.8f - strength * 0.8f) * m_values[i] + (strength * 0.8f + 0.2f) * r;
        switch (i) {
        case P::kTremoloSync:
        case P::kTremoloMode: x = x > 0.5f ? 1.0f : 0.0f; break;
        case P::kBellTune:
            if (octaveChoice > 0.7f)
                x = float(int(5.0f * x + 0.5f)) * 12.0f / 60.0f;
            break;
        case P::kBellKey2Tune:
            if (octaveChoice > 0.7f)
                x = 1.0f;
            break;
        case P::kBellOn:
        case P::kNoiseOn:
        case P::kTremoloOn: x = 1.0f; break;
        case P::kPickupOn: x = x > 0.93f ? 0.0f : 1.0f; break;
        case P::kNoiseMix:
        case P::kNoiseDecay:
        case P::kNoiseAttack:
            if (x > 0.5f)
                x *= x;
            break;
        default: break;
        }
        m_values[i] = std::clamp(x, 0.0f, 1.0f);
    }
    setAllAndReport();
    keepResult();
}

} // namespace Nox::T8
