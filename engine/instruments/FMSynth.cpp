/*
 * Plays notes as voices in which two modulators bend one carrier's phase step, sample by sample.
 * setParameter keeps derived ratios and depths and raises a change counter; renderVoice works out
 * a voice's steps and amounts again only when the counter differs from the one it last saw.
 * startNote leaves those fields to the first renderVoice call. A note-off only sets the amplitude
 * falling, and renderVoice returns false once it is inaudible.
 */
#include "engine/instruments/FMSynth.h"

#include "engine/core/ParameterTypes.h"
#include "engine/core/PartEvent.h"

#include <cmath>

namespace Nox::T8 {

using namespace small_instruments;

namespace {

vxParameterTypeInt ratioSteps("%d", nullptr, 0, 32);

// At kReleaseDecay, 0.99 per sample, a voice released at amplitude 1 falls below this after about
// 1375 samples.
constexpr float kAudibleAmplitude = 1e-6f;
// Velocity squared to amplitude: 1.0 at velocity 127.
constexpr float kVelocitySquaredScale = 6.200012e-5f;

} // namespace

const vxParameterInfo FMSynth::kTable[kParameterCount] = {
    {kM1Ratio, "M1Ratio", 0, 0.05f, "Mod1 Ratio", &ratioSteps, "Modulator 1 coarse tune", 0, nullptr},
    {kM1Fine, "M1Fine", 0, 0.0f, "Mod1 Fine", &vxTypes::percent, "Modulator 1 fine tune", 0, nullptr},
    {kM1Depth, "M1Depth", 0, 0.2f, "Mod1 Depth", &vxTypes::percent, "Modulator 1 level", 0, nullptr},
    {kM1VelSens, "M1VelSens", 0, 0.5f, "Mod1 Vel Sens", &vxTypes::percent, "Modulator 1 velocity to level", 0, nullptr},
    {kM2Ratio, "M2Ratio", 0, 0.5f, "Mod2 Ratio", &ratioSteps, "Modulator 2 coarse tune", 0, nullptr},
    {kM2Fine, "M2Fine", 0, 0.0f, "Mod2 Fine", &vxTypes::percent, "Modulator 2 fine tune", 0, nullptr},
    {kM2Depth, "M2Depth", 0, 0.5f, "Mod2 Depth", &vxTypes::percent, "Modulator 2 level", 0, nullptr},
    {kM2VelSens, "M2VelSens", 0, 0.5f, "Mod2 Vel Sens", &vxTypes::percent, "Modulator 2 velocity to level", 0, nullptr},
};

FMSynth::FMSynth(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : VoicedInstrument(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, kTable[i].defaultValue);
}

float FMSynth::ratioOf(int coarseIndex, int fineIndex) const
{
    const float fine = loadValue(fineIndex);
    return float(ratioSteps.toIndex(loadValue(coarseIndex))) + fine * fine;
}

void FMSynth::setParameter(int index, float value)
{
    // The store has to come before the switch, because ratioOf reads both halves of a ratio back
    // from the stored values.
    if (!storeParameter(index, value))
        return;
    switch (index) {
    case kM1Ratio:
    case kM1Fine: m_ratio1 = ratioOf(kM1Ratio, kM1Fine); break;
    case kM1Depth: m_depth1 = value * value; break;
    case kM2Ratio:
    case kM2Fine: m_ratio2 = ratioOf(kM2Ratio, kM2Fine); break;
    case kM2Depth: m_depth2 = value * value; break;
    default: break;
    }
    ++m_changeCount;
}

bool FMSynth::handleEvent(const unsigned char* event, int, bool)
{
    if (!event)
        return false;
    const unsigned char first = event[0];
    if (first == kEventStep || first == kEventNoteOnExtended || (first & 0xF0) == 0x90) {
        if (event[2] > 0)
            startNote(event[1] & 0x7F, event[2] & 0x7F);
        else
            releaseKey(event[1] & 0x7F);
        return true;
    }
    if ((first & 0xF0) == 0x80) {
        releaseKey(event[1] & 0x7F);
        return true;
    }
    return false;
}

void FMSynth::startNote(int key, int velocity)
{
    T8Voice* voice = allocateVoice(0, nullptr);
    if (!voice)
        return;
    FMSynthVoice& v = voice->startState<FMSynthVoice>();
    voice->key = key;
    // One behind the counter, so the first renderVoice call sees a change and fills in the
    // modulator steps and amounts.
    v.seenChange = m_changeCount - 1;
    // Phases span 2 per cycle, so a step is twice the frequency over the rate: key 69 gives 880 /
    // rate, which is 440 Hz.
    v.carrierStep = std::exp(float(key - 69) * kLogSemitone) * 880.0f / sampleRate();
    const float keyScale = std::exp(float(key - 60) * kLogSemitone);
    const float v2 = float(velocity * velocity);
    // Runs from -0.5 at velocity 1 to about 0.5 at 127. With sensitivity 0 the scale stays at 0.5
    // for any velocity; with 1 it spans about 0 to 1.
    const float vs = (v2 - 1.0f) * 6.2e-5f - 0.5f;
    v.mod1Scale = (vs * loadValue(kM1VelSens) + 0.5f) * keyScale;
    v.mod2Scale = (vs * loadValue(kM2VelSens) + 0.5f) * keyScale;
    v.amplitude = v.mod2Env = v2 * kVelocitySquaredScale;
    v.amplitudeDecay = 1.0f;
    v.mod2EnvDecay = kMod2EnvDecay;
    voice->level = float(voice->state) + v.amplitude;
}

// Reaches every voice with this key, so repeated notes on one key are released together.
void FMSynth::releaseKey(int key)
{
    for (T8Voice* voice = voices(); voice; voice = voice->nextInUser)
        if (voice->key == key)
            stateOf(voice).amplitudeDecay = kReleaseDecay;
}

bool FMSynth::renderVoice(T8Voice* voice, float* left, float* right, int frames)
{
    FMSynthVoice& v = stateOf(voice);
    if (v.seenChange != m_changeCount) {
        v.seenChange = m_changeCount;
        v.mod1Step = v.carrierStep * m_ratio1;
        // A ratio of 0 stops the modulator; left at its last phase, its wave could add a constant
        // to the carrier's step and detune the note.
        if (m_ratio1 == 0.0f)
            v.mod1Phase = 0.0f;
        v.mod1Amount = m_depth1 * v.mod1Scale;
        v.mod2Step = v.carrierStep * m_ratio2;
        if (m_ratio2 == 0.0f)
            v.mod2Phase = 0.0f;
        v.mod2Amount = m_depth2 * v.mod2Scale;
    }
    for (int i = 0; i < frames; ++i) {
        // High keys at high ratios step by more than a cycle: fold, not wrap once.
        v.mod1Phase = foldPhase(v.mod1Phase + v.mod1Step);
        v.mod2Phase = foldPhase(v.mod2Phase + v.mod2Step);
        v.carrierPhase = foldPhase(v.carrierPhase + v.carrierStep + cubicWave(v.mod1Phase) * v.mod1Amount
                                   + cubicWave(v.mod2Phase) * v.mod2Env * v.mod2Amount);
        v.mod2Env *= v.mod2EnvDecay;
        const float out = carrierWave(v.carrierPhase) * v.amplitude;
        v.amplitude *= v.amplitudeDecay;
        left[i] += out;
        right[i] += out;
    }
    // Ends the decay before the envelope sinks into denormals, which can be slow to compute with.
    if (v.mod2Env < 1e-15f)
        v.mod2Env = 0.0f;
    voice->level = float(voice->state) + v.amplitude;
    voice->reportLevel = voice->level;
    return v.amplitude > kAudibleAmplitude;
}

} // namespace Nox::T8
