#pragma once
// "SafetyLimiter": keeps a stereo signal at or below full scale without
// delaying it. A backward pass over each block builds a peak envelope that
// rises ahead of every peak (as far as the block reaches), and a forward
// pass releases it toward 0.99 and divides the signal by it wherever it
// stands above 1. The released envelope never falls below the backward
// envelope of the same sample, so no output sample exceeds 1.
//
// Threads: everything on the audio thread; the block buffer is sized in
// prepare.
#include "engine/core/Effect.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class SafetyLimiter : public ToneEffect
{
public:
    enum Parameter
    {
        kAttack, kRelease,
        kParameterCount,
    };
    static const vxParameterInfo kTable[kParameterCount];

    SafetyLimiter(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;

    // Working values, for checks.
    float attackDecay() const { return m_decay; }
    float releaseCoefficient() const { return m_release; }
    float envelope() const { return m_state; }
    int blockCapacity() const { return m_block.length; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    void tailEnded(int frames) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void limit(float* left, float* right, int frames);

    DelayBuffer m_block;
    float m_state = 0.0f;
    float m_decay = 0.0f;
    float m_release = 0.0f;
};

} // namespace Nox::T8
