#pragma once
// "SurroundPan": rotates a 5.1 signal around the five main speakers and
// spreads it: a manual rotation plus an LFO rotation, an LRC mix that folds
// left and right into the centre, front, rear, front-to-rear and master
// divergence, a centre level that folds C into L and R, a swap of the rear
// outputs and an LFE send of left plus right.
//
// Threads: as SurroundPanner.
#include "engine/fx-tone/SurroundPanner.h"

namespace Nox::T8 {

class SurroundPan : public SurroundPanner
{
public:
    enum Parameter
    {
        kLRCmix, kFrontDivergence, kRearDivergence, kFrontRearDivergence, kCenter, kMasterDivergence, kRearOrder,
        kLFELevel, kRotate, kAuto, kSync, kRate,
        kParameterCount,
    };

    SurroundPan(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

protected:
    void computeGains(bool atOnce) override;
    void panningChanged(int index) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    float m_lrcMix = 1.0f;
    float m_frontDivergence = 1.0f;
    float m_rearDivergence = 1.0f;
    float m_frontRearDivergence = 1.0f;
    float m_masterDivergence = 1.0f;
};

} // namespace Nox::T8
