#pragma once
// "Chorus": one mono delay line fed with both inputs, read by a left and a
// right voice whose delays follow one LFO with a settable phase offset
// between them; the voices feed back into the line. Its LFO state is
// readable as the data item 'lfo ' (an editor's indicator).
//
// Threads: construction and prepare on the side that builds the module (the
// memory is sized there); setParameter and process on the audio thread, no
// allocation, no lock; getData from any other thread.
#include "engine/fx-time/TimeFrame.h"

#include <atomic>

namespace Nox::T8 {

class Chorus : public TimeEffect
{
public:
    static constexpr int kParameterCount = 7;
    enum Index { kRate, kDepth, kPreDelay, kFeedback, kLfoWave, kLfoPhase, kMix };
    // Part of the feedback setting that reaches the line per unit.
    static constexpr float kFeedbackScale = 0.245f;

    Chorus(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~Chorus() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // 'lfo ': 4 bytes, 1.0 while the left voice's phase is above 1, else 0.0.
    const void* getData(int id, int* length) override;
    int tailFrames() const override;

    float feedbackTarget() const { return m_feedback.target; }
    float lfoIncrement() const { return m_increment; }

private:
    void parameterChanged(int index) override;
    float read(int write, float delay) const;

    DelayBuffer m_memory;
    int m_length = 0; // circular samples; 3 guard samples follow
    int m_write = 0;
    float m_increment = 0.0f; // phase units (0..2) per sample
    bool m_sine = true;
    bool m_changed = false;
    float m_yLeft = 0.0f;
    float m_yRight = 0.0f;
    Glide m_dry, m_wet, m_depth, m_preDelay, m_feedback, m_offset;
    // The glides step at this grid's blocks, whatever the host's.
    ControlGrid m_grid;
    bool m_gliding = false;
    float m_leftPhase = 0.0f;
    float m_phase = 0.0f;
    LfoIndicator m_indicator;
};

} // namespace Nox::T8
