#include "engine/core/CoreModules.h"

#include "engine/core/ModuleRegistry.h"

namespace Nox::T8 {

void registerCoreModules()
{
    registerModuleTypes();
}

} // namespace Nox::T8
