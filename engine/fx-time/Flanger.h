#pragma once
// "Flanger": a stereo flanger on one interleaved memory, with an LFO that
// morphs from triangle to a sine-like curve, a left/right phase offset, a
// saturating feedback path with a low cut, an invert switch, tempo sync
// locked to the host's bar grid, and a momentary Trigger that restarts the
// sweep with the mix held at 50 %.
//
// Threads: construction and prepare on the side that builds the module (the
// memory is sized there); setParameter, transportChanged and process on the
// audio thread, no allocation, no lock; setData ('T8zz') from any other
// thread, served at the next block.
#include "engine/fx-time/TimeFrame.h"

#include <atomic>

namespace Nox::T8 {

class Flanger : public TimeEffect
{
public:
    static constexpr int kParameterCount = 11;
    enum Index { kTrigger, kSync, kRate, kDepth, kPreDelay, kFeedback, kInvert, kLowCut, kLfoWave, kLfoPhase, kMix };
    // Feedback settings span -4.05..4.05; 'T8zz' limits them to +-3.
    static constexpr float kFeedbackRange = 8.1f;
    static constexpr float kLimitedFeedback = 3.0f;

    Flanger(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~Flanger() override;

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    bool setData(int id, const void* data, int length) override;
    int tailFrames() const override;

    // Working values, for tests.
    float feedbackTarget() const { return m_feedback.target; }
    float wetTarget() const { return m_wet.target; }
    float dryTarget() const { return m_dry.target; }
    float lfoPhase() const { return m_phase; }
    float lfoIncrement() const { return m_increment; }
    float syncedFactor() const { return m_syncedFactor; }
    bool armed() const { return m_armed; }
    float triggerEnvelope() const { return m_envelope; }

private:
    void parameterChanged(int index) override;
    void updateMix(float m);
    double barPhase() const;
    float shape(float p) const;
    float read(int index, float delay) const;

    bool m_changed = false;
    float m_syncedFactor = 0.0f; // twice the note's cycles per beat
    DelayBuffer m_memory;
    int m_length = 0; // floats, even; left at even index
    int m_write = 0;
    Glide m_wet, m_dry, m_preDelay, m_depth, m_feedback, m_offset, m_wave;
    float m_increment = 0.0f; // phase units (-1..1 is a cycle) per sample
    float m_phase = 0.0f;
    float m_yLeft = 0.0f, m_yRight = 0.0f;
    float m_lowLeft = 0.0f, m_lowRight = 0.0f;
    float m_lowCut = 0.0f;
    bool m_triggerMode = false;
    bool m_armed = false;
    float m_envelope = 0.0f;
    std::atomic<bool> m_limitRequest{false};
};

} // namespace Nox::T8
