#pragma once
// "SpringReverb": a spring imitation. The mono input is pre-delayed and read
// at two points 38 ms apart, band-limited, taken down to a third of the
// rate (or less at high rates), convolved there with a fixed dispersive
// chirp, held and smoothed back to the full rate; a low cut that can also
// boost feeds four all-pass stages and a network of four delay lines. The
// outputs mix the spring with early taps of two lines. A Pre Delay change
// mutes the wet path and fades back in.
//
// Threads: construction and prepare on the side that builds the module
// (prepare sizes the rings); setData ('PTCC') from the non-audio side;
// setParameter and process on the audio thread.
#include "engine/core/DspHelpers.h"
#include "engine/fx-time/SmallReverb.h"

namespace Nox::T8 {

class SpringReverb : public SmallReverb
{
public:
    static constexpr int kParameterCount = 6;
    enum Index { kPreDelay, kRevTime, kLowCut, kDiffusion, kWidth, kMix };
    static constexpr int kHistory = 1000;

    SpringReverb(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~SpringReverb() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // For tests and displays.
    int rateFactor() const { return m_rateFactor; }
    int chirpLength() const { return m_chirpLength; }
    const float* chirpTable() const { return m_chirp; }
    int preDelay() const { return m_preDelay; }
    float lowCutMixTarget() const { return m_lowCutMix.target; }
    float lowCutCoefficientTarget() const { return m_lowCutCoefficient.target; }

private:
    void parameterChanged(int index, float previous) override;
    void takeFullyWet() override;
    // Spring's shape of the mix: m^2 up to a half, m / 2 above.
    float shapedMix(float m) const override { return m <= 0.5f ? m * m : 0.5f * m; }
    void rebuild() override;
    void updateTail();

    int m_ringWrite = 0;
    ReverbLines m_memory;
    int m_preDelay = 0;
    float m_lowCutState = 0.0f;
    float m_lineDamping = 1.0f;
    AllpassCrossover m_outputSmoother;
    float m_baseLength = 0.0f;
    float m_lineStates[4] = {};
    Glide m_decay, m_allpass1, m_allpass2, m_lowCutCoefficient, m_lowCutMix;
    float m_held = 0.0f;
    float m_history[kHistory] = {};
    const float* m_chirp = nullptr;
    AllpassCrossover m_inputLimiter;
    int m_rateCountdown = 1;
    int m_rateFactor = 3;
    int m_historyIndex = 1;
    int m_chirpLength = 0;
};

} // namespace Nox::T8
