/*
 * Runs each channel through ten parallel resonators and a low path, and sums them by weights that
 * follow the sliders. Preparing computes the fixed coefficients first, then the weight targets
 * that depend on them, and last snaps the weights to those targets. A slider change only moves
 * targets, in both banks alike; the weights catch up while audio is processed, or at once when the
 * tail has ended.
 */
#include "engine/fx-tone/GraphicEQ.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Nox::T8 {

namespace {

vxParameterTypeCutBoost bandGain("%+.1f", "dB", -12.0f, 12.0f);
vxParameterTypeCutBoost outputGain("%+.1f", "dB", -20.0f, 20.0f);

// Corrections of the two top bands by rate class (f0..f4): the resonators
// near the Nyquist frequency lean off their octave centres.
constexpr float kCorrection[6][5] = {
    {0.86f, 1.27f, 0.78f, 0.91f, 1.8f}, {0.86f, 1.27f, 0.78f, 0.91f, 1.8f}, {0.98f, 0.96f, 0.9f, 0.93f, 2.5f},
    {0.98f, 0.96f, 0.9f, 0.93f, 2.5f},  {1.0f, 1.0f, 1.0f, 0.93f, 2.5f},    {1.0f, 1.0f, 1.0f, 0.91f, 2.5f},
};
constexpr float kOutputNorm = 0.318f;
constexpr float kBandSpan = 3.7f;
// Twice the natural log of 10: a slider at either end gives an exponent of ±2.3025, a factor of 10
// or 0.1.
constexpr float kOutputSpan = 4.605f;
// Keeps the resonators off denormals in silence: they settle on a tiny constant instead of
// decaying without end.
constexpr float kFeed = 1e-11f;

} // namespace

const vxParameterInfo GraphicEQ::kTable[kParameterCount] = {
    {0, "Band31", 0, 0.5f, "31 Hz", &bandGain, nullptr, 0, nullptr},
    {1, "Band63", 0, 0.5f, "63 Hz", &bandGain, nullptr, 0, nullptr},
    {2, "Band125", 0, 0.5f, "125 Hz", &bandGain, nullptr, 0, nullptr},
    {3, "Band250", 0, 0.5f, "250 Hz", &bandGain, nullptr, 0, nullptr},
    {4, "Band500", 0, 0.5f, "500 Hz", &bandGain, nullptr, 0, nullptr},
    {5, "Band1k", 0, 0.5f, "1 kHz", &bandGain, nullptr, 0, nullptr},
    {6, "Band2k", 0, 0.5f, "2 kHz", &bandGain, nullptr, 0, nullptr},
    {7, "Band4k", 0, 0.5f, "4 kHz", &bandGain, nullptr, 0, nullptr},
    {8, "Band8k", 0, 0.5f, "8 kHz", &bandGain, nullptr, 0, nullptr},
    {9, "Band16k", 0, 0.5f, "16 kHz", &bandGain, nullptr, 0, nullptr},
    {kOutput, "Output", 0, 0.5f, "Output", &outputGain, nullptr, 0, nullptr},
};

int GraphicEqBank::rateRow(float fs)
{
    // Halves the rate down to its base class: 96000 becomes 48000 with j = 2, which gives row 3,
    // while 44100 stays in row 0. Stopping at j = 4 keeps still higher rates inside the six rows.
    float r = fs;
    int j = 0;
    while (r > 65000.0f && j < 4) {
        r *= 0.5f;
        j += 2;
    }
    return j + (r > 46000.0f ? 1 : 0);
}

void GraphicEqBank::setup(float fs)
{
    *this = GraphicEqBank{};
    // The centre of the lowest band in radians per sample; it doubles per band. The loop changes
    // w, so the low path and the glide take their coefficients from it beforehand.
    float w = 156.25f / fs;
    float a = w * 0.5f;
    kLow = 0.2f * w;
    // At 48 kHz this is about 0.013. A weight moves once in eleven samples, so its time constant
    // is about 845 samples, or 18 ms.
    kWeight = 4.0f * w;
    const float* f = kCorrection[rateRow(fs)];
    for (int k = 0; k < kBands; ++k) {
        // The corrections change the running values, so those of band 8 carry over into band 9: at
        // 44.1 kHz the last centre is scaled by 1.27 * 0.91, about 1.16.
        if (k == 8) {
            a *= f[0];
            w *= f[1];
        } else if (k == 9) {
            a *= f[2];
            w *= f[3];
        }
        // A centre past the Nyquist frequency would fold back into the
        // band (the top bands at 16 and 22.05 kHz); limited, its weight
        // fades out.
        const float centre = kTwoPi * belowNyquist(w / kTwoPi);
        // The poles lie at radius 1 - a, and c1 is chosen so that the response peaks at the centre
        // and not merely at the pole angle.
        c2[k] = -(1.0f - a) * (1.0f - a);
        c1[k] = 4.0f * std::cos(centre) * c2[k] / (c2[k] - 1.0f);
        // A narrower resonator peaks higher, and the width grows with the centre, so a weight that
        // also follows the centre levels the bands.
        norm[k] = (1.0f - 0.33f * centre) * centre * (k == 9 ? f[4] : 1.0f);
        a *= 2.0f;
        w *= 2.0f;
    }
    norm[kBands] = kOutputNorm;
}

void GraphicEqBank::snapWeights()
{
    std::copy(target, target + kSlots, weight);
}

void GraphicEqBank::clearStates()
{
    x1 = x2 = lp = 0.0f;
    std::fill(y1, y1 + kBands, 0.0f);
    std::fill(y2, y2 + kBands, 0.0f);
}

void GraphicEqBank::setTarget(int slot, const float* values)
{
    // Only neighbours below the middle count, and of those the lower one. A band at 0.5 beside one
    // at 0 has m = -0.5 and s = 0.7, so its exponent is -0.35 * 3.7 and c about 0.27. The output
    // slot has no neighbours and follows its own slider alone.
    const float v = values[slot];
    float m = 0.5f;
    if (slot < kBands) {
        if (slot > 0)
            m = std::min(m, values[slot - 1]);
        if (slot + 1 < kBands)
            m = std::min(m, values[slot + 1]);
    }
    m -= 0.5f;
    const float s = v >= 0.5f ? 1.0f - 0.6f * v : 1.4f * v;
    const float c = std::exp((v + s * m - 0.5f) * (slot < kBands ? kBandSpan : kOutputSpan));
    target[slot] = c * norm[slot];
    // Boosting the lowest band leaves the low path at its full gain; only a cut reduces it. The
    // gain is applied ahead of the one-pole, which smooths its jumps.
    if (slot == 0)
        gLow = -4.0f * std::min(c, 1.0f);
}

void GraphicEqBank::process(const float* input, float* output, int frames)
{
    int glide = kBands;
    for (int i = 0; i < frames; ++i) {
        const float x = input[i];
        // Both differences need the old history, so they come before the shift. The two-sample one
        // vanishes at DC and at the Nyquist frequency; the one-sample one, for the last band,
        // vanishes only at DC and lets that band reach the top.
        const float d = x + kFeed - x2;
        const float top = x + kFeed - x1;
        x2 = x1;
        x1 = x;
        lp = lp + (x * gLow - lp) * kLow;
        float sum = lp;
        for (int k = 0; k < kBands; ++k) {
            const float y = c1[k] * y1[k] + c2[k] * y2[k] + (k == kBands - 1 ? top : d);
            y2[k] = y1[k];
            y1[k] = y;
            sum += weight[k] * y;
        }
        output[i] = sum * weight[kBands];
        // One weight per sample: the output first, then the bands from the highest down.
        weight[glide] += (target[glide] - weight[glide]) * kWeight;
        glide = glide > 0 ? glide - 1 : kBands;
    }
    // The low path gets no feed, so its decay is cut off here before it reaches denormals.
    if (lp * lp < 1e-8f)
        lp = 0.0f;
}

GraphicEQ::GraphicEQ(vxDSP_Parent* parent, vxStreamInfo* streamInfo) : ToneEffect(parent, streamInfo)
{
    setParameterTable(kTable, kParameterCount, kParameterCount);
    GraphicEQ::prepare(streamInfo);
}

bool GraphicEQ::prepare(vxStreamInfo* info)
{
    ToneEffect::prepare(info);
    for (GraphicEqBank& b : m_banks)
        b.setup(rate);
    deriveAll();
    for (GraphicEqBank& b : m_banks)
        b.snapWeights();
    m_settled = true;
    return true;
}

void GraphicEQ::parameterChanged(int index)
{
    float values[kParameterCount];
    for (int i = 0; i < kParameterCount; ++i)
        values[i] = loadValue(i);
    // A slider also affects the targets of its neighbours, so three slots are redone. The clamp
    // keeps them in range: index 0 redoes slots 0 to 2, index 10 slots 8 to 10.
    const int first = std::clamp(index - 1, 0, kParameterCount - 3);
    // A change after the weights were snapped in silence is snapped too.
    m_settled = false;
    for (GraphicEqBank& b : m_banks)
        for (int slot = first; slot < first + 3; ++slot)
            b.setTarget(slot, values);
}

void GraphicEQ::tailEnded(int)
{
    if (m_settled)
        return;
    // The low resonators still ring some 120 dB down when the tail ends;
    // the output is silent from here, so the next sound starts clean.
    for (GraphicEqBank& b : m_banks) {
        b.snapWeights();
        b.clearStates();
    }
    m_settled = true;
}

void GraphicEQ::renderBlock(float** buffers, int frames, int offset)
{
    m_settled = false;
    for (int c = 0; c < 2; ++c)
        m_banks[c].process(buffers[c] + offset, buffers[c] + offset, frames);
}

} // namespace Nox::T8
