#pragma once
// "EconomyReverb": the lightweight stereo reverb. The input, summed to
// mono and band-limited, is smeared by six all-pass stages and pre-delayed
// in one ring, then feeds four damped delay lines mixed by a fixed
// orthogonal matrix; the left output takes taps of line four, the right
// taps of line three. A Size or Pre-Delay change mutes the wet path,
// rebuilds the geometry on the running memory and fades back in.
//
// Threads: construction and prepare on the side that builds the module
// (prepare sizes the rings); setParameter and process on the audio thread.
#include "engine/fx-time/SmallReverb.h"

namespace Nox::T8 {

class EconomyReverb : public SmallReverb
{
public:
    static constexpr int kParameterCount = 8;
    enum Index { kPreDelay, kRevTime, kLowCut, kHighCut, kDamping, kSize, kWidth, kMix };
    static constexpr int kStages = 8; // write, six all-pass stages, pre-delay tap

    EconomyReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~EconomyReverb() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // For tests and displays.
    float loopGain() const { return m_decay; }
    float baseLength() const { return m_baseLength; }
    int lineLength() const { return m_memory.lineLength; }
    int muteCountdown() const { return m_muteCountdown; }
    // Position of stage `n` (0 write, 1..6 all-pass, 7 pre-delay tap)
    // counted back from the write position.
    int stageDistance(int n) const;

private:
    void parameterChanged(int index, float previous) override;
    void rebuild() override;
    void updateTail();

    ReverbLines m_memory;
    int m_positions[kStages] = {};
    int m_lowest = 0; // index into m_positions
    float m_lowCutState = 0.0f, m_lowCut = 0.0f;
    float m_highCutState = 0.0f, m_highCut = 1.0f;
    float m_damping = 1.0f;
    float m_allpassA = 0.0f, m_allpassB = 0.0f;
    float m_baseLength = 0.0f;
    float m_decay = 0.0f;
    float m_dampingStates[4] = {};
};

} // namespace Nox::T8
