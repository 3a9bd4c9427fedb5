#pragma once
// "Phaser": 2, 4, 6 or 8 first-order all-pass stages per channel swept by
// an LFO of morphing shape around a centre frequency, with regenerating
// feedback through a low cut, a left/right phase offset and sync to the
// host's bar grid. The LFO and the stage coefficients run once per control
// block of about 0.36 ms; the coefficients ramp across it.
//
// Threads: construction and prepare on the side that builds the module;
// setParameter, transportChanged and process on the audio thread (one expf
// per channel per control block). No allocation, no lock.
#include "engine/fx-time/TimeFrame.h"

namespace Nox::T8 {

class Phaser : public TimeEffect
{
public:
    static constexpr int kParameterCount = 10;
    enum Index { kSync, kRate, kDepth, kFeedback, kLowCut, kCentre, kPoles, kLfoWave, kOffset, kMix };
    static constexpr int kMaxStages = 8;

    Phaser(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~Phaser() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    int tailFrames() const override;

    // For tests and displays: the control block, the LFO phase (-1..1), the
    // stage coefficient a channel has reached, the feedback target, the pole
    // count in use and a channel's stage states.
    int controlBlock() const { return m_block; }
    float lfoPhase() const { return m_phase; }
    float coefficient(int channel) const { return m_channel[channel & 1].coefficient; }
    float feedbackTarget() const { return m_feedback.target; }
    int poles() const { return 2 * (m_polesIndex + 1); }
    float stageState(int channel, int stage) const
    {
        const Channel& c = m_channel[channel & 1];
        return stage < kMaxStages ? c.in[stage] + c.out[stage] : 0.0f;
    }

private:
    struct Channel
    {
        float coefficient = 0.0f;
        float step = 0.0f;
        float feedbackSignal = 0.0f;
        float lowCut = 0.0f;
        float in[kMaxStages] = {};
        float out[kMaxStages] = {};
    };

    void parameterChanged(int index) override;
    void applyFeedback();
    void applyRate();
    float shape(float p) const;
    float barPhase() const;
    void controlTick(float increment);
    void clearIdleStages();
    void resetChannels();

    int m_polesIndex = 2;
    float m_syncedFactor = 0.0f; // f2: half-cycles per beat
    float m_syncOffset = 0.0f;   // S
    float m_inverseBlock = 1.0f;
    int m_countdown = 1;
    int m_block = 16;
    Glide m_wet, m_dry, m_mix, m_feedback;
    float m_increment = 0.0f; // phase per control block
    float m_centreTerm = 0.0f; // B
    float m_depthTerm = 0.0f;  // K
    float m_phase = 0.0f;
    float m_wave = 0.0f;
    float m_offsetTarget = 2.0f;
    float m_offset = 2.0f;
    float m_lowCutCoefficient = 0.0f;
    Channel m_channel[2];
};

} // namespace Nox::T8
