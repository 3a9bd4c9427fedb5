#pragma once
// What processor and edit controller of one instance share: the host
// context their initialize calls received.
#include "platform/vst3/Base.h"

namespace Steinberg {
namespace Vst {

class NoxVstContextBase
{
public:
    FUnknown* sharedContext() const { return m_sharedContext; }

protected:
    FUnknown* m_sharedContext = nullptr;
};

} // namespace Vst
} // namespace Steinberg
