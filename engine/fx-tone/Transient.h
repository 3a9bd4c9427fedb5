#pragma once
// "Transient": a transient shaper. Each channel's band above the high-pass
// corner feeds one peak detector; a fast follower rising above a slower one
// marks an attack, whose factor scales only that band; a fast follower
// falling below a slower one marks the decay, whose factor scales the whole
// signal. An output gain and an optional hard limit at +-1 follow. Its
// tail is one second.
//
// Threads: everything on the audio thread.
#include "engine/fx-time/kernels/Lattice.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class Transient : public ToneEffect
{
public:
    enum Parameter
    {
        kAttack, kAttackLength, kSustain, kOutput, kLimit,
        kPublicCount,
        kFastEnv = kPublicCount, kSlowEnv, kSmooth, kHPFilterCutoff, kCurve,
        kParameterCount,
    };
    static const vxParameterInfo kTable[kParameterCount];

    Transient(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    int tailFrames() const override { return int(rate); }

    // Working values, for checks on the audio thread.
    const TransientState& bandSplit() const { return m_split; }
    bool limiting() const { return m_limit; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // Past the tail the level followers rest; the attack followers keep
    // where they were.
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    float followerCoefficient(float v) const;
    float reduced(float ratio) const { return ratio > 2.0f ? 2.0f + (ratio - 2.0f) * m_curve : ratio; }

    TransientState m_split;
    float m_attack = 0.0f;
    bool m_attackNegative = false;
    float m_sustain = 0.0f;
    bool m_sustainNegative = false;
    float m_outputTarget = 1.0f;
    float m_output = 1.0f;
    bool m_limit = true;
    float m_attackA = 0.0f, m_attackB = 0.0f;
    float m_fastCoefficient = 1.0f, m_slowCoefficient = 1.0f, m_smoothCoefficient = 1.0f;
    float m_curve = 0.0f;
    float m_level = 1.0f;
    // Attack followers, then the fast and the slow level followers.
    float m_a1 = 0.0f, m_a2 = 0.0f, m_fast = 0.0f, m_slow = 0.0f;
};

} // namespace Nox::T8
