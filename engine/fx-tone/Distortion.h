#pragma once
// "Distortion": a pre-emphasis filter drives an anti-aliased hard clipper
// (WaveshaperStage), whose output a polynomial may fold ("Soft", "Wrap");
// a DC tracker takes out what an asymmetric bias leaves, a one-pole high
// cut smooths the result, and it is mixed with the dry signal. Without
// Stereo both channels share one wet signal made from their mean.
//
// Threads: everything on the audio thread.
#include "engine/core/EffectFrame.h"
#include "engine/fx-time/kernels/WaveshaperStage.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class Distortion : public ToneEffect
{
public:
    enum Parameter
    {
        kMode, kPreShape, kDrive, kHeadroom, kBias, kHighCut, kOutput, kStereo, kMix,
        kParameterCount,
    };
    static const vxParameterInfo kTable[kParameterCount];
    static constexpr float kThreshold = 0.25f;

    Distortion(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;

    // Working values, for checks on the audio thread.
    const Glide& mix() const { return m_mix; }
    const Glide& highCut() const { return m_highCut; }
    const Glide& postShaper() const { return m_post; }
    const Glide& bias() const { return m_bias; }
    bool stereo() const { return m_stereo; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    // A change not yet ramped in is processed in silence too.
    bool workPending() const override { return m_dirty; }
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    struct Channel
    {
        float s1 = 0.0f, s2 = 0.0f; // pre-emphasis
        float slew = 0.0f;
        float previousDriven = 0.0f;
        WaveshaperStage stage;
        float dc = 0.0f;
        float wet = 0.0f; // high-cut state

        void clearFilters();
    };

    float postShape(float y, float amount) const;
    float channelStep(Channel& c, float input, float drive, float preShape, float bias, float post, bool shaping,
                      float output, float highCut);

    Channel m_channels[2];
    // Mix, pre-shape, bias, drive, post-shaper, output, high cut.
    Glide m_mix, m_preShape, m_bias, m_drive, m_post, m_output, m_highCut;
    bool m_dirty = false;
    bool m_resetPending = false;
    bool m_stereo = false;
    float m_k600 = 0.0f;
    float m_slewRate = 0.0f;  // 300 / sr
    float m_slewScale = 0.0f; // sr * 0.00013
    float m_dcRate = 0.0f;    // 100 / sr
};

} // namespace Nox::T8
