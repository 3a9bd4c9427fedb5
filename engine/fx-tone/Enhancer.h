#pragma once
// "Enhancer": a stereo exciter that adds three things to the dry signal: a
// bass bump made from the sum of both channels (so the same on both), a
// resonant high emphasis per channel, and harmonics: the part of each
// channel above 750 Hz half-wave rectified, scaled and filtered to keep
// what lies above the high frequency. The dry signal always passes.
//
// Threads: everything on the audio thread.
#include "engine/core/DspHelpers.h"
#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class Enhancer : public ToneEffect
{
public:
    enum Parameter
    {
        kLowGain, kLowFreq, kHighGain, kHighFreq, kHarmonics, kHarmPhase, kOutput,
        kParameterCount,
    };
    static const vxParameterInfo kTable[kParameterCount];

    Enhancer(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;

    // Working values, for checks on the audio thread.
    const Glide& harmonics() const { return m_harm; }
    float lowCoefficient() const { return m_lowCoef; }
    float emphasisCoefficient() const { return m_hc; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // In silence past the tail the amounts land on their targets.
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void updateHighFrequency();

    // Rectifier and harmonic crossover of the left channel, then of the right.
    AllpassCrossover m_crossovers[4];
    int m_frequencyCount = 0;
    int m_frequencySeen = 0;
    bool m_dirty = false;

    float m_l1 = 0.0f, m_l2 = 0.0f;
    float m_lowCoef = 0.0f;
    float m_s1[2] = {}, m_s2[2] = {};
    float m_hc = 0.0f, m_k2 = 0.0f;
    float m_highFreqNorm = 0.0f;

    Glide m_lowAmount, m_highAmount, m_harm, m_output;
};

} // namespace Nox::T8
