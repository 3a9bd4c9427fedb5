/*
 * Adds a shared bass bump, a high emphasis and rectified harmonics to each input sample, then
 * scales the sum by the output gain. parameterChanged stores targets and coefficients; renderBlock
 * starts the glides at the head of a block and recomputes the high filters when the two frequency
 * counters differ. The bass states serve both channels, while the crossovers and the other filter
 * states are kept per channel. prepare has to run before rendering, which the constructor sees to.
 */
#include "engine/fx-tone/Enhancer.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"

#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeFloat amount("%.1f", "dB", 0.0f, 12.0f);
vxParameterTypeExp lowFreq(nullptr, "Hz", 40.0f, 640.0f);
vxParameterTypeExp highFreq(nullptr, "Hz", 1000.0f, 10000.0f);
vxParameterTypeString phase("+|-");
vxParameterTypedB outputGain("%+.1f", "dB", -100.0f, 0.0f);

// The rectifier splits at 750 Hz: 1500 / fs of the Nyquist frequency.
constexpr float kRectifierSplit = 1500.0f;
constexpr float kFeed = 1e-8f;
constexpr float kRectifierFloor = 1e-8f;
// The bass states decay towards 0 once the bump is off: held off the
// denormal range.
constexpr float kStateFloor = 1e-20f;

} // namespace

const vxParameterInfo Enhancer::kTable[kParameterCount] = {
    {kLowGain, "LowGain", 0, 0.0f, "Low Gain", &amount, nullptr, 0, nullptr},
    {kLowFreq, "LowFreq", 0, 0.5f, "Low Freq", &lowFreq, nullptr, 0, nullptr},
    {kHighGain, "HighGain", 0, 0.0f, "High Gain", &amount, nullptr, 0, nullptr},
    {kHighFreq, "HighFreq", 0, 0.5f, "High Freq", &highFreq, nullptr, 0, nullptr},
    {kHarmonics, "Harmonics", 0, 0.0f, "Harmonics", &amount, nullptr, 0, nullptr},
    {kHarmPhase, "HarmPhase", 0, 0.0f, "Harm. Phase", &phase, nullptr, 0, nullptr},
    {kOutput, "Output", 0, 1.0f, "Output", &outputGain, nullptr, 0, nullptr},
};

Enhancer::Enhancer(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    Enhancer::prepare(streamInfo);
}

bool Enhancer::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    for (int c = 0; c < 2; ++c) {
        m_crossovers[2 * c].reset();
        m_crossovers[2 * c].setFrequency(kRectifierSplit * inverseRate);
        m_crossovers[2 * c + 1].reset();
        m_s1[c] = m_s2[c] = 0.0f;
    }
    m_l1 = m_l2 = 0.0f;
    // The snaps and the clearing of counters and flag below come after this, since
    // parameterChanged sets targets and marks both as changed.
    deriveAll();
    updateHighFrequency();
    for (Glide* g : {&m_lowAmount, &m_highAmount, &m_harm, &m_output})
        g->snap();
    m_frequencyCount = m_frequencySeen = 0;
    m_dirty = false;
    return true;
}

void Enhancer::updateHighFrequency()
{
    // setFrequency takes a fraction of the Nyquist frequency, hence the doubling: 4410 Hz at 44.1
    // kHz is stored as 0.1 and passed as 0.2.
    m_crossovers[1].setFrequency(2.0f * m_highFreqNorm);
    m_crossovers[3].setFrequency(2.0f * m_highFreqNorm);
    m_hc = onePoleCoefficient(m_highFreqNorm);
    m_k2 = 2.16f - 0.9f * m_hc * m_hc;
}

void Enhancer::parameterChanged(int index)
{
    const float v = loadValue(index);
    switch (index) {
    case kLowGain:
        // For equal channels and v = 1 a steady level x gives 2x * 2 * 0.85 = 3.4x of bass, or
        // 4.4x with the dry signal, about 12.9 dB.
        m_lowAmount.target = 2.0f * v * v;
        break;
    case kLowFreq:
        m_lowCoef = onePoleCoefficient(lowFreq.toPlain(v) * inverseRate);
        break;
    case kHighGain:
        m_highAmount.target = 0.75f * v * v;
        break;
    case kHighFreq:
        m_highFreqNorm = highFreq.toPlain(v) * inverseRate;
        ++m_frequencyCount;
        break;
    case kHarmonics:
    case kHarmPhase: {
        // "-" from one half up, where the switch shows it.
        const float sign = phase.toIndex(loadValue(kHarmPhase)) == 1 ? -2.0f : 2.0f;
        const float h = loadValue(kHarmonics);
        // Half way up gives 1 or -1, fully up 4 or -4.
        m_harm.target = 2.0f * h * h * sign;
        break;
    }
    case kOutput:
        m_output.target = v * v;
        break;
    default:
        return;
    }
    m_dirty = true;
}

void Enhancer::tailEnded(int)
{
    for (Glide* g : {&m_lowAmount, &m_highAmount, &m_harm, &m_output})
        g->snap();
    m_dirty = false;
}

void Enhancer::renderBlock(float** buffers, int frames, int offset)
{
    if (m_frequencyCount != m_frequencySeen) {
        m_frequencySeen = m_frequencyCount;
        updateHighFrequency();
    }
    if (m_dirty) {
        m_dirty = false;
        for (Glide* g : {&m_lowAmount, &m_highAmount, &m_harm, &m_output}) {
            g->beginBlock(controlStep);
            // Stays set while a glide has a step, so no block begins with an old nonzero one; once
            // all steps are 0 the loop is skipped.
            m_dirty = m_dirty || g->step != 0.0f;
        }
    }
    for (int i = offset; i < offset + frames; ++i) {
        const float lowAmount = m_lowAmount.next();
        const float highAmount = m_highAmount.next();
        const float harm = m_harm.next();
        const float output = m_output.next();
        const float in[2] = {buffers[0][i] + kFeed, buffers[1][i] + kFeed};
        m_l1 += ((in[0] + in[1]) * lowAmount - m_l1) * m_lowCoef;
        m_l2 += (m_l1 - m_l2) * m_lowCoef;
        const float bass = m_l2 - 0.15f * m_l1;
        for (int c = 0; c < 2; ++c) {
            const float x = in[c];
            AllpassCrossover& rectifier = m_crossovers[2 * c];
            AllpassCrossover& harmonic = m_crossovers[2 * c + 1];
            rectifier.split(double(x));
            float h = float(rectifier.highBand());
            // Tested before scaling, so a negative harm flips the harmonics' polarity but not
            // which half-wave passes. The other half becomes a tiny positive constant.
            h = h <= kRectifierFloor ? kRectifierFloor : h * harm;
            harmonic.split(double(h));
            const float harmonics = float(harmonic.highBand());
            // A state-variable filter: v is the high-pass part, and m_s2 must be fed from the m_s1
            // just updated.
            const float v = (m_k2 * x - m_s1[c]) * m_k2 - m_s2[c];
            m_s1[c] = m_hc * v + m_s1[c];
            m_s2[c] = m_hc * m_s1[c] + m_s2[c];
            const float emphasis = (v - m_s1[c]) * highAmount;
            buffers[c][i] = (emphasis + bass + x + harmonics) * output;
        }
    }
    // kFeed reaches these states multiplied by the low amount, so at an amount of 0 it cannot hold
    // them up.
    if (std::fabs(m_l1) < kStateFloor)
        m_l1 = 0.0f;
    if (std::fabs(m_l2) < kStateFloor)
        m_l2 = 0.0f;
}

} // namespace Nox::T8
