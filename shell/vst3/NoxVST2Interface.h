#pragma once
// What the VST 2 wrapper asks of the processor beyond the VST 3 interfaces:
// a capability query and vendor-specific calls. The wrapper holds the
// processor as a whole, so this is a plain base, not a queried interface.
// Host UI thread.
#include "platform/vst2/AEffect.h"

namespace Steinberg {
namespace Vst {

class NoxVST2Interface
{
public:
    // The capability text the processor recognises and the number it and
    // the vendor host request answer with.
    static constexpr const char* kVendorCapability = "noxtoneProcessorHandshake";
    static constexpr VstInt32 kHostRequest = 0x4E786F48;      // 'NxoH'
    static constexpr VstInt32 kHostRequestLower = 0x6E786F68; // 'nxoh'
    static constexpr VstIntPtr kHandshake = 0x4E6F7854;      // 'NoxT'

    virtual ~NoxVST2Interface() = default;
    virtual VstInt32 canDo(const char* text) = 0;
    virtual VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) = 0;
    virtual void reservedVst2() {}
};

} // namespace Vst
} // namespace Steinberg
