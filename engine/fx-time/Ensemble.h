#pragma once
// "Ensemble": one mono delay line read by three voices whose delays follow
// a slow parabolic LFO at three phases plus a faster shimmer; the voice sum
// feeds back into the line, and the first two voices are spread by Width.
// Read heads glide to their targets once per control tick and never let a
// delay grow by more than one sample per sample, so changes make no clicks.
//
// Threads: construction and prepare on the side that builds the module (the
// memory is sized there); setParameter and process on the audio thread, no
// allocation, no lock.
#include "engine/fx-time/TimeFrame.h"

namespace Nox::T8 {

class Ensemble : public TimeEffect
{
public:
    static constexpr int kParameterCount = 6;
    enum Index { kRate, kDepth, kDelay, kShimmer, kWidth, kMix };
    static constexpr int kVoices = 3;
    static constexpr int kTick = 64;
    static constexpr float kFeedback = 0.2f;

    Ensemble(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~Ensemble() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // A voice's delay behind the newest sample, in samples, as its head
    // stands now; for tests.
    float voiceDelay(int voice) const;

private:
    void parameterChanged(int index) override;
    void controlTick();

    DelayBuffer m_memory;
    int m_length = 0; // circular samples; 1 guard sample follows
    int m_countdown = 1;
    int m_write = 0;
    int m_read[kVoices] = {};
    float m_fraction[kVoices] = {};
    float m_step[kVoices] = {};
    float m_increment = 0.0f; // phase units per control tick
    float m_phase = 0.0f;     // -1..1
    bool m_changed = false;
    Glide m_dry, m_wet, m_width;
    // The glides step at this grid's blocks, whatever the host's.
    ControlGrid m_grid;
    bool m_gliding = false;
    float m_depth = 0.0f, m_delay = 0.0f, m_shimmer = 0.0f;                   // current
    float m_depthTarget = 0.0f, m_delayTarget = 0.0f, m_shimmerTarget = 0.0f; // targets
};

} // namespace Nox::T8
