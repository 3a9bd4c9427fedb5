#pragma once
// "DiffusorDelayMKII": the diffusing delay of DiffuserDelay with a free time
// besides the synced one (1 to 1000 ms), a low cut on the echoes, a balance
// and a stereo width. The Delay record shows the note list or milliseconds
// as this instance's Sync says.
//
// Threads: as DiffuserDelay.
#include "engine/fx-time/DiffuserDelay.h"

namespace Nox::T8 {

class DiffusorDelayMKII : public DiffuserEngine
{
public:
    static constexpr int kParameterCount = 9;
    enum Index { kMix, kSync, kDelay, kFeedback, kDamp, kLowCut, kPan, kWidth, kDiffusion };

    DiffusorDelayMKII(vxDSP_Parent* parent, vxStreamInfo* streamInfo);

private:
    void delayTypeChanged(bool synced) override;
};

} // namespace Nox::T8
