#pragma once
// "ChannelRouter": rebuilds the six channels of a 5.1 bus (L, R, Ls, Rs, C,
// LFE) from a free choice of source channel per output, any of them or
// none, in place. The block's channel groups follow what was routed.
//
// Threads: prepare sizes the zero buffer (non-audio side); the rest on the
// audio thread.
#include "engine/core/Effect.h"
#include "engine/fx-tone/ToneFrame.h"

namespace Nox::T8 {

class ChannelRouter : public ToneEffect
{
public:
    enum Parameter
    {
        kOutL, kOutR, kOutLs, kOutRs, kOutC, kOutLFE,
        kParameterCount,
    };
    static constexpr int kChannels = 6;
    // Source 0 is "Off"; 1..6 are the input channels 0..5.
    static constexpr int kOff = 0;
    static const vxParameterInfo kTable[kParameterCount];

    ChannelRouter(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    bool prepare(vxStreamInfo* info) override;
    // It keeps no signal: a silent input ends its work at once.
    int tailFrames() const override { return 0; }

    int source(int output) const { return m_source[output]; }
    int zeroFrames() const { return m_zeros.length; }

protected:
    void parameterChanged(int index) override;
    int renderedChannels() const override { return kChannels; }
    void renderingFlags(unsigned* flags) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    int m_source[kChannels] = {};
    DelayBuffer m_zeros;
};

} // namespace Nox::T8
