#pragma once
// The stereo delay that Delay and DynamicDelay share: modes Mono, Stereo and
// Cross, a free or synced time with a left/right ratio, feedback, width, low
// and high cut in the echo path and a dry/wet mix; DynamicDelay adds an
// envelope follower that moves the feedback and the wet level.
//
// Threads: prepare sizes the ring (non-audio side, allocates; without stream
// information it only clears). setParameter, transportChanged and process
// run on the audio thread and allocate nothing. getParameterInfo may run on
// any thread; it rewrites only this instance's record of Time.
#include "engine/fx-time/TimeFrame.h"

namespace Nox::T8 {

// The choices of the stereo delays' Mode: Mono, Stereo, Cross.
vxParameterTypeString& stereoDelayModes();

class StereoDelay : public RingDelay
{
public:
    ~StereoDelay() override;

    bool prepare(vxStreamInfo* info) override;
    void process(void* context, float** buffers, int frames, unsigned* flags, int offset) override;
    // How long the echoes may go on after the input fell silent: the
    // silent-input countdown (the memory's 4 s) plus as many echo periods as
    // the stronger feedback needs to fall 120 dB.
    int tailFrames() const override;

protected:
    static constexpr int kNone = -1;
    // Where each role sits in a module's table.
    struct Layout
    {
        int mode, sync, time, feedback, ratio, width, lowCut, highCut, mix;
        int envFbk = kNone, envMix = kNone, envRate = kNone;
    };

    StereoDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo, const vxParameterInfo* table, int count,
                const Layout& layout);

    // Turns the stored value of `index` into working values; counts a change.
    void parameterChanged(int index) override;
    bool dynamic() const { return m_layout.envFbk != kNone; }

private:
    void applyTime();
    void applyFeedback();
    template <bool Dynamic>
    void render(float* left, float* right, int frames, bool crossFading);

    Layout m_layout;

    int m_mode = 0;
    EchoGlide m_glide;
    EchoCuts m_cuts;
    float m_crossFeed = 0.0f;

    // DynamicDelay's envelope follower.
    float m_follower = 0.0f;
    float m_envelope = 0.0f;
    float m_envelopeCoefficient = 0.0f;
    float m_feedbackOffset = 1.0f, m_feedbackScale = 0.0f;
    float m_mixOffset = 1.0f, m_mixScale = 0.0f;
};

} // namespace Nox::T8
