#pragma once
// "FinalDelay": a stereo delay with a coloured echo path (damping low-pass,
// resonant peak, limiter). With Ratio at the centre it is a crossed
// ping-pong delay; away from the centre a two-time delay whose feedback is
// the longer side's echo, mono into both channels.
//
// Threads: prepare sizes the ring (non-audio side, allocates; without stream
// information it only clears). setParameter, transportChanged, handleEvent
// and process run on the audio thread and allocate nothing. setData (clear
// request) and getParameterInfo may come from any thread.
#include "engine/fx-time/TimeFrame.h"
#include "engine/fx-time/kernels/Biquad.h"

namespace Nox::T8 {

class FinalDelay : public RingDelay
{
public:
    static constexpr int kParameterCount = 10;
    enum Index { kRatio, kSync, kTime, kFeedback, kDamp, kReso, kResoFreq, kLowCut, kWidth, kMix };
    // setData id that empties the memory at the next block.
    static constexpr int kClearRequest = 11;

    FinalDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~FinalDelay() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // Control change 120 on channel 1 empties the memory at the next block.
    bool handleEvent(const unsigned char* event, int bus, bool live) override;
    // How long the echoes may go on after the input fell silent: the
    // silent-input countdown (4 s) plus as many echo periods as the loop
    // gain needs to fall 120 dB (bounded: Feedback 100 % rings on).
    int tailFrames() const override;

    // For tests and displays: the echo times in frames (left, right) and the
    // output balance of the two-time mode.
    int leftOffset() const { return m_ring.targetOffset[0]; }
    int rightOffset() const { return m_ring.targetOffset[1]; }
    float leftGain() const { return m_leftGain; }
    float rightGain() const { return m_rightGain; }
    float feedbackScale() const { return m_compensation; }

private:
    enum Smoothed { kWet, kDry, kFeedbackGain, kWidthCross, kSmoothed };

    void parameterChanged(int index) override;
    void applyTime();
    void applyGains();
    void designResonance(bool clearState);

    PeakingBiquad m_resonance[2];
    float m_feedback = 0.0f;
    Glide m_glide[kSmoothed];
    float m_lowCutState[2] = {};
    float m_lowCutCoefficient = 0.0f;
    float m_dampState[2] = {};
    float m_dampCoefficient = 1.0f;
    bool m_ratioActive = false;
    float m_compensation = 1.0f;
    LoopLimiter m_limiter;
    float m_leftGain = 1.0f;
    float m_rightGain = 1.0f;
    float m_resonanceFrequency = 1000.0f;
    float m_resonanceGain = 1.0f;
    int m_tail = 0;
};

} // namespace Nox::T8
