/*
 * Registers the module types, then installs the creator for the one built here, T8Part.
 */
#include "engine/core/CoreModules.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"

namespace Nox::T8 {

void registerCoreModules()
{
    registerModuleTypes();
    setModuleCreator("T8Part", createModuleOf<T8Part>);
}

} // namespace Nox::T8
