#pragma once
// "SaturationFilter": a stereo multi-mode filter with a saturation stage
// after it. Each channel runs one of two models, "DCF" (a linear one-pole
// cascade with a clipped feedback) or "VCF" (a clipped resonator in front of
// a bilinear ladder); both mix their input and four stage outputs into 23
// responses and share the saturation stage (six types) and a sample-and-hold
// resampler. Drive and output are ramped; a new saturation type (or model)
// fades the output out, switches, and fades it in again.
//
// Threads: construction and prepare on the side that builds the module;
// setParameter, process and the single-frame entry on the audio thread.
// Nothing here allocates after construction.
#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/ToneFrame.h"

#include <cstdint>

namespace Nox::T8 {

class SaturationFilter : public ToneEffect
{
public:
    enum Parameter
    {
        kFilterType, kFilterAlgorithm, kDistortionMode, kDistortionGain, kCutoffFrequency, kResonanceFactor,
        kOutputGain,
        kParameterCount,
    };
    enum Saturation
    {
        kResample, kBitCrush, kRectify, kHardClip, kDistort, kOverdrive,
        kSaturationCount,
    };
    static constexpr int kFilterModeCount = 23;
    static constexpr int kModels = 2;
    static const vxParameterInfo kTable[kParameterCount];
    // Input and stage 1..4 weights of each response.
    static const float kStageWeights[kFilterModeCount][5];

    // A first-order section on the bilinear-warped pole.
    struct FirstOrder
    {
        float b0 = 0.0f, k = 0.0f, xPrev = 0.0f, y = 0.0f;

        void setHighPass(float hz, float inverseRate, bool limited);
        void setLowPass(float hz, float inverseRate);
        float highPass(float x)
        {
            y = b0 * (x - xPrev) + k * y;
            xPrev = x;
            return y;
        }
        float lowPass(float x)
        {
            y = b0 * (x + xPrev) + k * y;
            xPrev = x;
            return y;
        }
        void clear() { xPrev = y = 0.0f; }
    };

    // What both models share: the requested and applied modes, the stage
    // weights, the saturation coefficients, the saturation stage and the
    // resampler. Fields are plain: the module sets them directly.
    class Model
    {
    public:
        int appliedFilterMode = -1, filterMode = 0;
        int appliedSaturationMode = -1, saturationMode = 0;
        float cutoff = 0.0f, drive = 0.0f;
        float sampleRate = 44100.0f, inverseRate = 1.0f / 44100.0f;
        float res1 = 0.0f, res2 = 0.0f;
        float baseGain;
        float inputGain = 0.0f, cleanMix = 0.0f, preGain = 0.0f;
        float offsetTargetA = 0.0f, offsetTargetB = 0.0f;
        float wetWeight = 0.0f, heldWeight = 0.0f, rectify = 0.0f;
        float dcOffset = kStartOffset;
        float offsetA = 0.0f, offsetB = 0.0f;
        bool smoothing = false;
        float resamplePhase = 0.0f, resampleRate = 0.0f, held = 0.0f;
        float smoothedCutoff = kStartCutoff;
        float weight[5] = {};
        FirstOrder lowPass, shaper;
        std::uint32_t bitMask = 0;

        // z = lp * preGain + offsetB, masked, + offsetA: with Bit Crush the
        // two offsets are -q and q, so lp comes back on the float spacing
        // at q. Kept out of line so the sum is never folded away.
        float quantised(float lp) const;

    protected:
        static constexpr float kStartOffset = 1e-10f;
        static constexpr float kStartCutoff = 0.01f;

        explicit Model(float base);
        // A changed saturation type or response is applied; true when the
        // saturation type changed.
        bool applyModes();
        // The saturation coefficients of the applied type and the drive,
        // from the input gain G.
        void deriveSaturation(float G);
        // Offset glide and cutoff smoothing; answers the smoothed cutoff.
        float front();
        float saturationStage(float in, float clean, float scale);
        // The states a prepare starts from: band states cleared, the
        // offsets, cutoff smoothing and resampler as constructed.
        void restart();
        // The first type applied after a prepare has no sound to glide
        // from: the offsets start on their targets and the shaper on the
        // value it holds over silence, so nothing drifts or clicks.
        void settleAtRest();
        float mix(float in, const float* stages) const
        {
            return weight[0] * in + weight[1] * stages[0] + weight[2] * stages[1] + weight[3] * stages[2] +
                   weight[4] * stages[3];
        }
    };

    class DcfModel : public Model
    {
    public:
        DcfModel();
        void updateSampleRate();
        void setBandLimits();
        void updateCoefficients();
        float processSample(float x);
        void clearStates();

        float s[4] = {};
        // High-pass of stage 4 into the feedback.
        FirstOrder feedback;
    };

    class VcfModel : public Model
    {
    public:
        VcfModel();
        void setPostHighPass();
        void setBandLimits();
        void updateCoefficients();
        float processSample(float x);
        // The single-frame step: no post high-pass, no mask, no rectifier,
        // no resampler.
        float processSampleAlt(float x);
        void clearStates();

        float powerFloor = 0.001f;
        float powerThreshold = 200.0f / 44100.0f;
        float r = 0.0f, t = 0.0f, p = 0.0f;
        float ePrev = 0.0f;
        float s[4] = {};
        FirstOrder post;

    private:
        float ladder(float x);
    };

    SaturationFilter(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    // The single-frame entry: one frame of every channel through the VCF
    // models, without output gain or fade.
    void blockHook(float** in, float** out) override { processFrame(in, out); }
    void processFrame(float** in, float** out);

    // Working values, for checks on the audio thread.
    const DcfModel& dcf(int channel) const { return m_dcf[channel]; }
    const VcfModel& vcf(int channel) const { return m_vcf[channel]; }
    const Glide& drive() const { return m_drive; }
    const Glide& output() const { return m_output; }
    float fadeGain() const { return m_fadeGain; }
    int activeType() const { return m_activeType; }
    bool vcfInUse() const { return m_isVcf; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return kModels; }
    void tailEnded(int frames) override;
    // A change not yet taken up, a fade under way, or an offset glide after
    // a change of type (the shaper sounds it without input).
    bool workPending() const override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    enum Fade
    {
        kSteady, kFadingOut, kFadedOut,
    };

    void updateModels(int index);
    void beginRamps();
    template <class M> void renderWith(M* models, float** buffers, int frames, int offset);

    DcfModel m_dcf[kModels];
    VcfModel m_vcf[kModels];

    bool m_dirty = false;
    bool m_ramping = false;
    Glide m_output;
    Glide m_drive;
    bool m_isVcf = false, m_wasVcf = false;
    int m_filterMode = 0;
    int m_saturationMode = kOverdrive;
    float m_cutoffCubed = 1.0f;
    float m_resonance = 0.1f;

    int m_activeType = kOverdrive, m_requestedType = kOverdrive;
    int m_fade = kSteady;
    float m_fadeGain = 1.0f, m_fadeIncrement = 0.0f;
    float m_fadeStep = 0.0f, m_slowFadeStep = 0.0f;
};

} // namespace Nox::T8
