#pragma once
// "Delay": the engine's basic stereo delay (see StereoDelay).
#include "engine/fx-time/StereoDelay.h"

namespace Nox::T8 {

class Delay : public StereoDelay
{
public:
    static constexpr int kParameterCount = 9;

    Delay(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
};

} // namespace Nox::T8
