#pragma once
// "VintageChorus": an analogue bucket-brigade chorus. A mono line fed
// through a chain of low-passes, one voice read with four-point
// interpolation and a gain that rides on the LFO, a smoothed and bent
// triangle LFO, a mix that turns into a width control above 50 %, a fixed
// 5 ms echo tap and a hidden Feedback (stored with the patch, no host
// parameter). Its LFO state is readable as the data item 'lfo '.
//
// Threads: construction and prepare on the side that builds the module (the
// memory is sized there); setParameter and process on the audio thread, no
// allocation, no lock; getData from any other thread.
#include "engine/fx-time/TimeFrame.h"

#include <atomic>

namespace Nox::T8 {

class VintageChorus : public TimeEffect
{
public:
    static constexpr int kParameterCount = 4;
    static constexpr int kPublicCount = 3;
    enum Index { kRate, kDepth, kMix, kFeedback };

    VintageChorus(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~VintageChorus() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // 'lfo ': 4 bytes, 1.0 while the triangle falls (phase above 1), else 0.0.
    const void* getData(int id, int* length) override;

    enum Gain { kLeftDry, kRightDry, kLeftWet, kRightWet, kEchoTap, kGainCount };

    // Working values, for tests.
    float inputCoefficient() const { return m_coefficient; }
    float feedbackTarget() const { return m_feedbackTarget; }
    float gainTarget(Gain gain) const { return m_gain[gain].target; }

private:

    void parameterChanged(int index) override;

    bool m_changed = false;
    DelayBuffer m_memory;
    int m_length = 0; // circular samples; 3 guard samples follow
    int m_write = 0;
    int m_echoOffset = 0;
    float m_phase = 0.0f; // 0..2
    float m_increment = 0.0f;
    float m_smoothed = 0.0f;
    float m_smoothing = 0.0f;
    float m_baseDelay = 0.0f;
    Glide m_gain[kGainCount];
    Glide m_feedback;
    Glide m_depth;
    float m_feedbackTarget = 0.0f;
    float m_coefficient = 0.0f;
    float m_s1 = 0.0f, m_s2 = 0.0f, m_s3 = 0.0f, m_s4 = 0.0f;
    LfoIndicator m_indicator;
};

} // namespace Nox::T8
