#pragma once
// "VintagePhaser": four models of analogue phasers ("Vibe", "Stone",
// "Ninety", "Tron") with their own sweep ranges, stage spreads, curve shapes
// and feedback paths. The right channel's LFO is offset from the left's in
// phase, or runs at its own rate (25 to 400 % of the left's). LFO and
// section coefficients run once per control block of 64 samples; the
// coefficients ramp across it.
//
// Threads: construction and prepare on the side that builds the module;
// setParameter and process on the audio thread (one expf per side per
// control block); getParameterInfo on any. No allocation, no lock.
#include "engine/fx-time/TimeFrame.h"

namespace Nox::T8 {

class VintagePhaser : public TimeEffect
{
public:
    static constexpr int kParameterCount = 7;
    enum Index { kRate, kDepth, kFeedback, kOffset, kOffsetType, kModel, kMix };
    enum Model { kVibe, kStone, kNinety, kTron };
    static constexpr int kSections = 6;
    static constexpr int kControlBlock = 64;

    VintagePhaser(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
    ~VintagePhaser() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    int tailFrames() const override;

    // For tests and displays.
    int model() const { return m_model; }
    float coefficient(int channel, int which) const
    {
        const Side& s = m_side[channel & 1];
        return which == 0 ? s.first : s.second;
    }
    float lfoIncrement() const { return m_increment; }
    float rightIncrement() const { return m_rightIncrement; }
    float feedback() const { return m_feedback.current; }
    float tronFeedback() const { return m_tronFeedback.current; }
    float sectionState(int channel, int section) const { return m_side[channel & 1].state[section % kSections]; }
    float lowCutState(int channel) const { return m_side[channel & 1].lowCut; }

private:
    struct Side
    {
        float first = 0.0f, firstStep = 0.0f;
        float second = 0.0f, secondStep = 0.0f;
        float feedbackSignal = 0.0f;
        float lowCut = 0.0f;
        float state[kSections] = {};
    };

    void parameterChanged(int index) override;
    float shape(float p) const;
    void controlTick();
    void aimSide(Side& side, float phase);
    float feedbackGoal() const;

    int m_model = kNinety;
    float m_mix = 0.5f;
    float m_feedbackValue = 0.0f; // F
    float m_tronValue = 0.0f;     // T
    int m_countdown = 1;
    Glide m_wet, m_dry;
    float m_increment = 0.0f; // phase per control block
    Glide m_feedback, m_tronFeedback;
    float m_centreTerm = 0.0f; // B
    float m_depthTerm = 0.0f;  // K
    float m_range = 0.0f;      // R
    float m_spread = 1.0f;     // g: second coefficient over first
    float m_phase = 0.0f;
    float m_offsetTarget = 2.0f;
    float m_offset = 2.0f;
    Side m_side[2];
    float m_lowCutCoefficient = 0.0f;
    bool m_rateMode = false;
    float m_rightPhase = 0.0f;
    float m_rightIncrement = 0.0f;
};

} // namespace Nox::T8
