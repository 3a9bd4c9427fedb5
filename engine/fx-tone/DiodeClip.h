#pragma once
// "DiodeClip": a square-wave distortion. Each channel is high-passed; a
// sample-and-hold detector gives the polarity and an envelope follower the
// level; the product, a square wave following the input's level, is
// rendered at twice the rate through a band-limiting filter when
// Oversampling is on, then high- and low-passed and added to the dry
// signal (or alone, with Solo). Its tail is one second.
//
// Threads: construction and prepare size the scratch buffers; the rest
// runs on the audio thread.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/fx-time/kernels/Biquad.h"
#include "engine/fx-time/kernels/Lattice.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class DiodeClip : public ToneEffect
{
public:
    enum Parameter
    {
        kInHP, kEnvRate, kOutHP, kOutLP, kWide, kSolo, kOversampling, kLevel,
        kParameterCount,
    };
    static const vxParameterInfo kTable[kParameterCount];
    // Corner of the oversampling filter, as a fraction of the rate.
    static constexpr float kOversamplingCorner = 0.45f;

    DiodeClip(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    int tailFrames() const override { return int(rate); }

    // The sample-and-hold's held value of x: a fine quantiser whose
    // conversion stays inside the integer range for any x.
    static float quantise(float x);

    // Working values, for checks on the audio thread.
    float holdPeriod() const { return m_period; }
    int refreshInterval() const { return m_refreshInterval; }
    int scratchFrames() const { return m_scratch[0].size(); }
    const Glide& level() const { return m_level; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // Past the tail the envelopes rest; band glides and the level keep
    // where they were.
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void renderPiece(float** buffers, int frames, int offset);
    float frequencyOf(const vxParameterType& type, float v) const;

    DelayBuffer m_scratch[2];
    // Input high-pass A and B, output high-pass, output low-pass.
    EqBand m_inA, m_inB, m_outHP, m_outLP;
    TransientState m_antiAlias;
    float m_envelopeRate = 0.0f;
    float m_envelope[2] = {};
    float m_period = 1.0f;
    int m_refreshCountdown = 1;
    int m_refreshInterval = 1;
    float m_phase = 0.5f;
    float m_held[2] = {};
    float m_logPeriod = 0.0f; // ln(sr / 50000)
    float m_maxPeriod = 1.0f;
    float m_dc[2] = {};
    float m_dcRate = 0.0f;
    float m_previousDetector[2] = {};
    bool m_wide = false;
    bool m_oversampling = true;
    float m_dry = 1.0f;
    Glide m_level;
};

} // namespace Nox::T8
