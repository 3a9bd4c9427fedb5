#pragma once
// Our own extension of an editor view, queried on the IPlugView: its pixels
// as the editor draws them, for hosts and tools without a window system.
#include "platform/vst3/Base.h"

namespace Steinberg {

class INoxViewSnapshot : public FUnknown
{
public:
    // The size of the next snapshot in physical pixels.
    virtual tresult getSnapshotSize(int32* width, int32* height) = 0;
    // Fills width x height pixels, rows top to bottom, each pixel a 32-bit
    // 0xAARRGGBB value (not premultiplied); kResultFalse when the size is
    // not the one getSnapshotSize answered.
    virtual tresult copySnapshot(uint32* pixels, int32 width, int32 height) = 0;

    static constexpr Uid iid = makeUid(0x4E6F7856, 0x69657753, 0x6E617073, 0x686F7431);
};

} // namespace Steinberg
