#include "engine/drum/DrumModules.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/drum/DrumModule.h"

namespace Nox::T8 {

void registerDrumModules()
{
    setModuleCreator("DrumModule", createModuleOf<DrumModule>);
}

} // namespace Nox::T8
