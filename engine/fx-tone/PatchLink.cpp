/*
 * Finds the patch behind a parent through the parent's data request.
 */
#include "engine/fx-tone/PatchLink.h"

#include "engine/core/FourCC.h"

namespace Nox::T8 {

T8Patch* patchAbove(vxDSP_Parent* parent)
{
    if (!parent)
        return nullptr;
    int length = 0;
    const void* answer = parent->getData(nox::fourcc("T8pp"), &length);
    if (!answer || length < int(sizeof(void*)))
        return nullptr;
    // The reply itself is the object's address and must point at its vxDSP_Parent base.
    return dynamic_cast<T8Patch*>(static_cast<vxDSP_Parent*>(const_cast<void*>(answer)));
}

} // namespace Nox::T8
