#pragma once
// "StereoPanTrim": a 2x2 matrix for a stereo pair. Each input has a level, a
// linear pan between the two outputs and a polarity switch per path; the
// four path gains ramp by the control step.
//
// Threads: everything on the audio thread.
#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class StereoPanTrim : public ToneEffect
{
public:
    enum Parameter
    {
        kLevelL, kPanL, kPhaseLL, kPhaseLR, kLevelR, kPanR, kPhaseRL, kPhaseRR,
        kParameterCount,
    };
    // Paths, input to output.
    enum Path
    {
        kLL, kLR, kRL, kRR,
        kPathCount,
    };
    static const vxParameterInfo kTable[kParameterCount];

    StereoPanTrim(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;

    // Working values, for checks on the audio thread.
    const Glide& gain(int path) const { return m_gains[path]; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 2; }
    bool workPending() const override { return m_pending; }
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    // Gains of the two paths of the input whose first parameter is `first`.
    void setInput(int first, Glide& toLeft, Glide& toRight);

    Glide m_gains[kPathCount];
    bool m_pending = false;
};

} // namespace Nox::T8
