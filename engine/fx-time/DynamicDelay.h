#pragma once
// "DynamicDelay": the stereo delay with an envelope follower on its input
// that lowers or raises the feedback and the wet level while the input is
// loud (see StereoDelay). 'PTCC' switches its sync off.
#include "engine/fx-time/StereoDelay.h"

namespace Nox::T8 {

class DynamicDelay : public StereoDelay
{
public:
    static constexpr int kParameterCount = 12;
    static constexpr int kSync = 1;

    DynamicDelay(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

    // 'PTCC': Sync off, as if written from outside (observers see it).
    bool setData(int id, const void* data, int length) override;
};

} // namespace Nox::T8
