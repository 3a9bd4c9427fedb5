#pragma once
// "NonLinearReverb": the gated reverb (a dense burst that stops abruptly)
// and the reverse reverb (a swell). The stereo input goes into a stereo
// ring read twice: a pre-delayed tap feeds the reverb, a "dry delay" tap
// carries the dry signal, so the dry sound can sit behind a swell. The
// reverb is a chain of all-pass stages in one mono ring, followed for the
// gated shape by running-sum taps that hold the density flat and cut it
// off. A Time, Pre-Delay or Shape change mutes the wet path, rebuilds the
// geometry on the running memory and fades back in.
//
// Threads: construction and prepare on the side that builds the module
// (prepare sizes the rings); setData ('PTCC') from the non-audio side;
// setParameter and process on the audio thread.
#include "engine/fx-time/SmallReverb.h"

namespace Nox::T8 {

class NonLinearReverb : public SmallReverb
{
public:
    static constexpr int kParameterCount = 9;
    enum Index { kDryDelay, kPreDelay, kRevTime, kDiffusion, kLowCut, kHighCut, kWidth, kShape, kMix };
    static constexpr int kPositions = 18;
    static constexpr int kGatedPositions = 12;

    NonLinearReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~NonLinearReverb() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // The mono ring's length in samples at `rate`: 1.65 s, or the longest
    // geometry of either shape when that is longer.
    static int monoRingLength(float rate);

    // For tests and displays.
    bool reverse() const { return m_reverse; }
    bool gateFilled() const { return m_gateFilled; }
    bool dryDelayPending() const { return m_dryDelayPending; }
    int monoWrap() const { return m_monoWrap; }
    // Length of stage n (1..17) in samples: pn - p(n-1) on the ring.
    int stageLength(int n) const;
    int preDelay() const { return m_preDelay; }
    int dryDelay() const { return m_dryDelay; }
    float currentWidth() const { return m_width.current; }

private:
    void parameterChanged(int index, float previous) override;
    void takeFullyWet() override;
    void rebuild() override;
    void updateTail();
    int positionCount() const { return m_reverse ? kPositions : kGatedPositions; }
    template <bool Reverse>
    void render(float* out0, float* out1, int frames, int rd, int rp);

    bool m_reverse = false;
    DelayBuffer m_stereo;
    DelayBuffer m_mono;
    int m_stereoWrite = 1;
    int m_stereoWrap = 0;
    int m_preDelay = 0;
    int m_dryDelay = 0;
    int m_monoWrap = 0;
    int m_positions[kPositions] = {};
    int m_lowest = 0; // index into m_positions
    float m_lowCutState = 0.0f, m_lowCut = 0.0f;
    float m_highCutStates[2] = {};
    float m_highCut = 1.0f;
    float m_scale = 0.0f;
    bool m_dryDelayPending = false;
    bool m_gateFilled = true;
};

} // namespace Nox::T8
