/*
 * Adds a test tone to whatever the two output channels already hold. A parameter change stores its
 * value and recomputes either the phase step or the gain target; process then advances a phase by
 * that step, shapes it with wave and slides the gain towards its target sample by sample, so
 * switching on or off fades rather than clicks. The switch-off request in setData just sets an
 * atomic flag, which the next block turns into an ordinary parameter change on the audio thread.
 */
#include "engine/instruments/TuningReference.h"

#include "engine/core/EffectFrame.h"
#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"
#include "engine/instruments/VoicedInstrument.h"

#include <cmath>

namespace Nox::T8 {

using namespace small_instruments;

namespace {

vxParameterTypeInt referenceSteps("%d", "Hz", 400, 80);
vxParameterTypeNote noteSteps(nullptr, 0, 127);

constexpr float kLevelScale = 1.3f;
constexpr float kSilentGain = 1e-8f;
// Increments between which the cubic shape fades into the sine.
constexpr float kFadeStart = 0.02f;
constexpr float kFadeEnd = 0.12f;
constexpr float kSinePeak = 0.385f;
constexpr float kPi = 3.14159265f;

} // namespace

const vxParameterInfo TuningReference::kTable[kParameterCount] = {
    {kReference, "Reference", 0, 0.5f, "Reference", &referenceSteps, nullptr, 0, nullptr},
    {kNote, "Note", 0, 0.5433f, "Note", &noteSteps, nullptr, 0, nullptr},
    {kLevel, "Level", 0, 0.5f, "Level", &vxTypes::dB0, nullptr, 0, nullptr},
    {kOn, "On", 0, 0.0f, "Tone", &vxTypes::onOff, nullptr, 0, nullptr},
};

TuningReference::TuningReference(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : T8Effect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    TuningReference::prepare(streamInfo);
}

bool TuningReference::prepare(vxStreamInfo* info)
{
    T8Effect::prepare(info);
    for (int i = 0; i < kParameterCount; ++i)
        setParameter(i, loadValue(i));
    // Starting from zero gain makes a tone that is already on fade in after prepare.
    m_phase = 0.0f;
    m_gain = 0.0f;
    return true;
}

void TuningReference::applyPitch()
{
    const float reference = float(referenceSteps.toIndex(loadValue(kReference)));
    const int note = noteSteps.toIndex(loadValue(kNote));
    // The factor 2 is needed because a cycle spans two phase units: wave takes sin(pi p), whose
    // period is 2. Note 69 makes the exponent zero and gives the reference itself.
    m_increment = 2.0f * reference * std::exp(float(note - 69) * kLogSemitone) * inverseRate;
}

void TuningReference::applyGain()
{
    const float level = loadValue(kLevel);
    m_gainTarget = vxTypes::onOff.isOn(loadValue(kOn)) ? kLevelScale * level * level : 0.0f;
}

void TuningReference::setParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = saneNormalised(value, &kTable[index]);
    // Stored first, because applyPitch and applyGain read their values back with loadValue.
    storeValue(index, value);
    notifyParameterChanged(index, value);
    if (index == kReference || index == kNote)
        applyPitch();
    else
        applyGain();
}

bool TuningReference::setData(int id, const void* data, int length)
{
    if (id != nox::fourcc("T8zz"))
        return T8Effect::setData(id, data, length);
    m_switchOff.store(true, std::memory_order_release);
    return true;
}

void TuningReference::takeSwitchOff()
{
    if (m_switchOff.exchange(false, std::memory_order_acq_rel))
        setParameter(kOn, 0.0f);
}

float TuningReference::sineShare(float increment)
{
    if (increment < kFadeStart)
        return 0.0f;
    // An increment of 0.07, halfway through the fade, gives b = 0.5 and a share of 0.75.
    const float b = increment > kFadeEnd ? 1.0f : (increment - kFadeStart) * 10.0f;
    return b * (2.0f - b);
}

float TuningReference::wave(float p, float share)
{
    const float cubic = cubicWave(p);
    return share > 0.0f ? share * (kSinePeak * std::sin(kPi * p) - cubic) + cubic : cubic;
}

void TuningReference::process(void*, float** buffers, int frames, unsigned* flags, int offset)
{
    if (!flags)
        return;
    takeSwitchOff();
    // Testing the sum keeps a tone that was switched off rendering until its gain has faded too.
    if (m_gainTarget + m_gain < kSilentGain || frames <= 0 || !buffers || !buffers[0] || !buffers[1]) {
        if (!(*flags & kProcessNoInput))
            EffectSilence::rendered(flags);
        return;
    }
    EffectSilence::clearUnrendered(buffers, 2, frames, offset, *flags);
    float* left = buffers[0] + offset;
    float* right = buffers[1] + offset;
    const float increment = m_increment;
    const float share = sineShare(increment);
    for (int i = 0; i < frames; ++i) {
        m_phase = foldPhase(m_phase + increment);
        const float out = wave(m_phase, share) * m_gain;
        m_gain += (m_gainTarget - m_gain) * controlStep;
        left[i] += out;
        right[i] += out;
    }
    // The exponential approach does not land on zero by itself, so the inaudible tail is cut here.
    if (m_gainTarget == 0.0f && m_gain < kSilentGain)
        m_gain = 0.0f;
    EffectSilence::rendered(flags);
}

} // namespace Nox::T8
