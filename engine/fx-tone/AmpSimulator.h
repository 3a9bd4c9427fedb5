#pragma once
// "AmpSimulator": a guitar amplifier and speaker cabinet. Three saturating
// gain stages with bias and DC tracking, a short feedback path, a
// bass/mid/treble tone stack, and a cabinet section (resonant low cut, mid
// bell and shelf, two comb reflections, resonant high cut). The cabinet
// model writes the twelve hidden records that shape the cabinet section.
// "Mono" runs the sum of both inputs through one chain; "Stereo" runs each
// input through its own chain, the right one in a lighter form.
//
// Threads: construction and prepare (which sizes the rings) on the side
// that builds the module; setParameter and process on the audio thread.
// setData ('T8zz') may come from any thread: it only raises a request that
// the next rendered block takes.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/ToneFrame.h"

#include <atomic>

namespace Nox::T8 {

class AmpSimulator : public ToneEffect
{
public:
    enum Parameter
    {
        kDrive, kSoftClip, kTopBoost, kBias, kFeedback, kBass, kMid, kMidFreq, kTreble, kOutput, kCabModel, kStereo,
        kLowF, kLowQ, kMidF, kMidQ, kMidG, kMidShelf, kComb1, kComb2, kCombMix, kHighF, kHighQ, kTrim,
        kParameterCount,
    };
    static constexpr int kPublicCount = kLowF;
    static constexpr int kCabinetValues = kParameterCount - kLowF;
    static constexpr int kCabinetCount = 11;
    static const vxParameterInfo kTable[kParameterCount];
    // Normalised values of records kLowF..kTrim, one row per cabinet model.
    static const float kCabinets[kCabinetCount][kCabinetValues];

    AmpSimulator(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    // 'T8zz' silences the feedback path until Feedback is set again or the
    // module is prepared; any thread.
    bool setData(int id, const void* data, int length) override;

    // Working values, for checks on the audio thread.
    const Glide& driveGain() const { return m_gain; }
    const Glide& thirdStageLevel() const { return m_level3; }
    const Glide& outputGain() const { return m_output; }
    float compensation() const { return m_compensation; }
    bool limiting() const { return m_limiting; }
    float feedbackGain() const { return m_feedbackGain; }
    int combDelay(int which) const { return m_combDelay[which]; }
    int feedbackWhole() const { return m_feedbackWhole; }
    float feedbackFraction() const { return m_feedbackFraction; }
    bool stereo() const { return m_stereo; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    bool workPending() const override { return m_pending; }
    void renderBlock(float** buffers, int frames, int offset) override;
    // Bad samples become ±2 at the first stage.
    bool limitsInput() const override { return true; }

private:
    struct Chain
    {
        float previousD = 0.0f, previousJ = 0.0f, previousM = 0.0f;
        float c1 = 0.0f, c2 = 0.0f, c3 = 0.0f;
        float h = 0.0f, l = 0.0f;
        float band5 = 0.0f, low5 = 0.0f;
        float bass = 0.0f;
        float bandM = 0.0f, lowM = 0.0f;
        float bandT = 0.0f, lowT = 0.0f;
        float bandC = 0.0f, lowC = 0.0f;
        float bandH = 0.0f, lowH = 0.0f, previousY = 0.0f;
        float bandL = 0.0f, lowL = 0.0f;

        void reset();
        void flushTiny();
    };

    // c(f): the one-pole coefficient of f Hz.
    float onePole(float hz) const;
    // k(f, q): the resonator coefficient of f Hz with damping q.
    float resonator(float hz, float q) const;
    void applyDrive();
    void applyOutput();
    void applyCombs();
    void applyCabinet();
    void updateCompensation();

    // Stage 1 and its 5500 Hz band; the chains differ in their DC trackers.
    void firstStage(Chain& chain, float x, float fb, float bias, float rate, float held);
    // The tone stack and the cabinet, shared by both chains.
    float toneAndCabinet(Chain& chain, DelayBuffer& comb, float x);
    float leftChain(float x, float fb, float bias);
    float rightChain(float x, float fb, float bias);

    Chain m_chains[2];
    DelayBuffer m_combs[2]; // per chain; the write position runs downwards
    DelayBuffer m_feedbackRing; // one guard float after the ring
    int m_feedbackWhole = 1;
    float m_feedbackFraction = 0.0f;
    float m_feedbackGain = 0.0f;
    std::atomic<bool> m_feedbackMuteRequest{false};

    Glide m_gain, m_boost, m_level3, m_cubic3, m_output;
    float m_compensation = 256.0f;
    float m_stageCoefficient = 0.0f;
    bool m_limiting = false;
    float m_biasTarget = 0.1f;
    float m_bias = 0.1f;

    float m_bassGain = -1.0f, m_bassCoefficient = 0.0f;
    float m_midGain = 0.0f, m_midCoefficient = 0.0f;
    float m_trebleCoefficient = 0.0f;
    float m_lowCutCoefficient = 0.0f, m_lowCutDamping = 1.0f;
    float m_cabMidCoefficient = 0.0f, m_cabMidDamping = 1.0f;
    float m_bellGain = 0.0f, m_shelfGain = 0.0f;
    int m_combDelay[2] = {1, 1};
    float m_combGain = 0.0f;
    float m_highCutCoefficient = 0.0f, m_highCutDamping = 1.0f;
    float m_c30 = 0.0f, m_c60 = 0.0f, m_c5500 = 0.0f;

    bool m_stereo = false;
    bool m_pending = false;
};

} // namespace Nox::T8
