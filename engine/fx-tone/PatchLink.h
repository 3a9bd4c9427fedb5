#pragma once
// The patch a tone effect stands in, found at creation by asking its parent
// for 'T8pp'; a module created elsewhere has none and works without the
// patch's services (host input, output buses, the patch's parent).
#include "engine/core/Patch.h"

namespace Nox::T8 {

// Null when the parent is not a patch.
T8Patch* patchAbove(vxDSP_Parent* parent);

} // namespace Nox::T8
