#pragma once
// "VintageFlanger": a stereo flanger on one interleaved line swept by a
// triangle LFO through a smoothed delay, with a band-pass feedback path
// whose negative swing is floored by Headroom and a DC blocker in it. The
// feedback factor may exceed 1 (1.135 at full Feedback): the floor, not a
// decay, holds the loop then.
//
// Threads: construction and prepare on the side that builds the module (the
// memory is sized there); setParameter and process on the audio thread, no
// allocation, no lock; setData ('T8zz') from any other thread, served at
// the next block.
#include "engine/fx-time/TimeFrame.h"

#include <atomic>

namespace Nox::T8 {

class VintageFlanger : public TimeEffect
{
public:
    static constexpr int kParameterCount = 5;
    enum Index { kRate, kDepth, kFeedback, kHeadroom, kMix };
    // 'T8zz' lowers the feedback factor to this.
    static constexpr float kLimitedFeedback = 0.85f;

    VintageFlanger(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~VintageFlanger() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool setData(int id, const void* data, int length) override;
    int tailFrames() const override;

    // Working values, for tests (delays in samples).
    float feedbackFactor() const { return m_feedback; }
    float inputGainTarget() const { return m_inputGain.target; }
    float minimumDelay() const { return m_minimumDelay; }
    float sweepRange() const { return m_sweep; }
    float smoothedDelay() const { return m_smoothedDelay; }
    float lfoPhase() const { return m_phase; }
    float headroomFloor() const { return m_floor; }

private:
    void parameterChanged(int index) override;
    float delayTarget(float phase) const;

    float m_band = 0.0f, m_low = 0.0f;
    float m_filter = 0.0f;
    float m_dc = 0.0f;
    DelayBuffer m_memory;
    int m_length = 0; // floats, even; 2 guard floats follow
    int m_write = 1;
    float m_minimumDelay = 0.0f;
    float m_sweep = 0.0f;
    float m_smoothedDelay = 0.0f;
    Glide m_inputGain, m_mix;
    float m_increment = 0.0f; // cycles per sample
    float m_phase = 0.0f;     // 0..1
    float m_feedback = 0.0f;
    float m_floor = 0.0f;
    float m_slow = 0.0f;
    std::atomic<bool> m_limitRequest{false};
};

} // namespace Nox::T8
