#pragma once
// "StereoSurroundPan": places a stereo pair on the five main speakers of a
// 5.1 bus. Each input gets a front image on the L-C-R arc and a rear image
// on the Ls-Rs arc, set by input width, left-to-right and front-to-rear
// position, rotation (manual and by the LFO), centre level, divergence,
// rear order and an LFE send. Channels 2 to 5 pass and get the panned
// signal on top.
//
// Threads: as SurroundPanner.
#include "engine/fx-tone/SurroundPanner.h"

namespace Nox::T8 {

class StereoSurroundPan : public SurroundPanner
{
public:
    enum Parameter
    {
        kInputWidth, kLeftRight, kFrontRear, kCenter, kDivergence, kRearOrder, kLFELevel, kRotate, kAuto, kSync,
        kRate,
        kParameterCount,
    };
    static constexpr int kInputs = 2;

    StereoSurroundPan(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

protected:
    void computeGains(bool atOnce) override;
    void panningChanged(int index) override;
    void renderBlock(float** buffers, int frames, int offset) override;

private:
    float m_width = 50.0f;
    float m_leftRight = 0.0f;
    float m_frontRear = 0.0f;
    float m_divergence = 1.0f;
};

} // namespace Nox::T8
