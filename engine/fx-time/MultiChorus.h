#pragma once
// "MultiChorus": a stereo chorus of three, four or six voices. Each channel
// has its own delay memory read by gliding heads; a two-pole low cut keeps
// the bass out of the voices and passes it dry; Width folds the voices
// towards mono. Six voices on the triangle (path B) cascade the memories:
// the right one is fed with two voices of the left and read by four heads.
//
// Threads: construction and prepare on the side that builds the module (the
// memories are sized there); setParameter and process on the audio thread,
// no allocation, no lock.
#include "engine/fx-time/TimeFrame.h"

namespace Nox::T8 {

class MultiChorus : public TimeEffect
{
public:
    static constexpr int kParameterCount = 8;
    enum Index { kRate, kDepth, kPreDelay, kWidth, kLowCut, kVoices, kLfoWave, kMix };
    static constexpr int kHeads = 6;
    static constexpr int kTick = 32;
    static constexpr int kGuard = 4;

    MultiChorus(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~MultiChorus() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;

    // For tests: the voice table's values, the memories' last index, the
    // furthest any head has read since prepare (memory index), and whether
    // path B runs.
    float voicePhaseOffset() const { return m_phaseOffset; }
    float thirdPairGain() const { return m_thirdGain; }
    float dryTarget() const { return m_dry.target; }
    float wetTarget() const { return m_wet.target; }
    float lowCutTarget() const { return m_lowCutTarget; }
    float preDelayTarget() const { return m_preDelayTarget; }
    int lastIndex() const { return m_last; }
    int furthestRead() const { return m_furthestRead; }
    bool cascaded() const { return !m_sine && m_mode == 2; }

private:
    void parameterChanged(int index) override;
    void applyVoices();
    void controlTick(bool cascade);
    void moveHead(int h);
    float readHead(const float* buf, int h);

    int m_mode = 1;        // 0, 1, 2: 3, 4, 6 voices
    int m_appliedMode = 1;
    int m_countdown = 1;
    float m_smoothing = 0.0f;
    bool m_changed = false;
    float m_depthTarget = 0.0f, m_preDelayTarget = 0.0f, m_lowCutTarget = 0.0f;
    float m_depth = 0.0f, m_preDelay = 0.0f, m_lowCut = 0.0f;
    Glide m_width, m_dry, m_wet, m_fade;
    // The glides step at this grid's blocks, whatever the host's.
    ControlGrid m_grid;
    bool m_gliding = false;
    bool m_sine = true;
    bool m_appliedSine = true;
    float m_phase = 0.0f;     // -1..1
    float m_increment = 0.0f; // per control tick
    float m_phaseOffset = 1.0f;
    float m_thirdGain = 1.0f;
    float m_lowLeft2 = 0.0f, m_lowLeft1 = 0.0f, m_lowRight2 = 0.0f, m_lowRight1 = 0.0f;
    float m_emphasisLeft = 0.0f, m_emphasisRight = 0.0f;
    DelayBuffer m_left, m_right;
    int m_last = 0; // last circular index; N + 1 samples, then the guard
    int m_write = 0;
    int m_head[kHeads] = {};
    float m_fraction[kHeads] = {};
    float m_step[kHeads] = {};
    int m_furthestRead = 0;
};

} // namespace Nox::T8
