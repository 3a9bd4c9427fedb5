#pragma once
// "SurroundDownmix": folds a 5.1 bus (L, R, Ls, Rs, C, LFE) towards stereo
// with user coefficients: a level per channel, a width for the front and
// for the rear pair, switches that mix the rear pair, the centre and the
// LFE into left and right, and an output gain. The channel groups it folds
// away are cleared, so the bus reads as narrower.
//
// Threads: everything on the audio thread.
#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class SurroundDownmix : public ToneEffect
{
public:
    enum Parameter
    {
        kLevelL, kLevelR, kWidthLR, kLevelLs, kLevelRs, kWidthLsRs, kDownmixLsRs, kLevelC, kDownmixC, kLevelLFE,
        kDownmixLFE, kOutput,
        kParameterCount,
    };
    // Ramped working values: the six channel gains in bus order, then the
    // two width factors.
    enum Value
    {
        kGainL, kGainR, kGainLs, kGainRs, kGainC, kGainLFE, kFrontWidth, kRearWidth,
        kValueCount,
    };
    static const vxParameterInfo kTable[kParameterCount];

    SurroundDownmix(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;

    const Glide& value(int which) const { return m_values[which]; }
    bool rearDownmix() const { return m_rear; }
    bool centreDownmix() const { return m_centre; }
    bool lfeDownmix() const { return m_lfe; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return 6; }
    bool workPending() const override { return m_pending; }
    void renderingFlags(unsigned* flags) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    void setChannelGain(int parameter, int value);

    Glide m_values[kValueCount];
    float m_output = 1.0f;
    bool m_rear = true;
    bool m_centre = true;
    bool m_lfe = true;
    bool m_pending = false;
};

} // namespace Nox::T8
