#pragma once
// "DiffuserDelay" and the engine it shares with "DiffusorDelayMKII": a
// stereo echo whose repeats are smeared by four all-pass stages that live in
// the delay memory itself. The input, summed to mono with the feedback,
// passes a damping low-pass into the diffuser; two taps, a long one and a
// short one spread apart by Diffusion, read it back for the two outputs. A
// change of time or diffusion fades the output to the dry input, clears
// the memory and fades the new echoes in.
//
// Threads: construction and prepare on the side that builds the module
// (prepare sizes the memory). setParameter, transportChanged and process
// run on the audio thread and allocate nothing; getParameterInfo may come
// from any thread.
#include "engine/core/Effect.h"
#include "engine/core/EffectFrame.h"

namespace Nox::T8 {

// Where a model's records sit; -1 for those it lacks.
struct DiffuserLayout
{
    int count;
    int sync;
    int delay;
    int feedback;
    int damp;
    int lowCut;
    int pan;
    int width;
    int diffusion;
};

class DiffuserEngine : public T8Effect
{
public:
    static constexpr int kMix = 0;

    ~DiffuserEngine() override;

    bool prepare(vxStreamInfo* info) override;
    void setParameter(int index, float value) override;
    // The Delay record as this instance's Sync last chose it.
    const vxParameterInfo* getParameterInfo(int index) override { return m_records.record(index); }
    void transportChanged(int kind, float value) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // The fifth of a second the silence protocol runs on, plus as many
    // echo periods as the feedback needs to fall 120 dB, plus one for the
    // diffuser's smear.
    int tailFrames() const override;

    // For tests and displays: tap times in frames and the diffuser's span.
    int longTarget() const { return m_longTarget; }
    int shortTarget() const { return m_shortTarget; }
    int memoryLength() const { return m_length; }
    // The diffuser's stage offsets from the write position, at the active
    // settings.
    void stageOffsets(int offsets[4]) const;

protected:
    DiffuserEngine(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table,
                   const DiffuserLayout& layout);

    EffectRecords m_records;

private:
    void derive(int index);
    void deriveDelay();
    bool secondModel() const { return m_layout.sync >= 0; }
    // The Delay record's type for the current Sync (second model).
    virtual void delayTypeChanged(bool) {}

    DiffuserLayout m_layout;
    DelayBuffer m_memory; // length + 100 floats
    int m_length = 9;
    int m_write = 0;
    int m_longTarget = 0;
    int m_shortTarget = 0;
    float m_feedback = 0.0f;
    float m_dampCoefficient = 1.0f;
    float m_damping = 0.0f;
    float m_mix = 0.0f;
    float m_lowState[2] = {};
    float m_lowCoefficient = 0.0f;
    float m_diffusion = 0.0f;
    float m_diffusionTarget = 0.0f;
    int m_long = 0;
    int m_short = 0;
    float m_fadeStep = 0.0f;
    int m_changes = 0;
    int m_applied = 0;
    bool m_fadingOut = false;
    bool m_fadingIn = false;
    float m_fade = 0.0f;
    bool m_synced = true;
    float m_width = 1.0f;
    float m_gain[2] = {1.0f, 1.0f};
    int m_tail = 0;
};

class DiffuserDelay : public DiffuserEngine
{
public:
    static constexpr int kParameterCount = 5;
    enum Index { kMix, kDelay, kFeedback, kDamp, kDiffusion };

    DiffuserDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
};

} // namespace Nox::T8
