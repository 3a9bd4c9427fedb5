#pragma once
// "MultiTapSurround": the five-tap delay of MultiTapDelay for five channels
// (front left, front right, rear left, rear right, centre). Each tap sends a
// Rear share of its power to channels 2 and 3, and "Center Output" moves a
// share of each tap's front power to channel 4. The taps are written into
// all five channels, also when the input is stereo, and the block then
// carries five live channels.
//
// Threads: as MultiTapDelay.
#include "engine/fx-time/MultiTapDelay.h"

namespace Nox::T8 {

class MultiTapSurround : public MultiTapEngine
{
public:
    static constexpr int kPublicCount = 34;
    static constexpr int kTotalCount = 35;
    enum Index { kCentreOutput = 7, kMix = 8, kTap1 = 9, kPreset = 34 };
    static constexpr int kPresetCount = 6;

    MultiTapSurround(vxDSP_Parent* parent, vxStreamInfo* streamInfo);
};

} // namespace Nox::T8
