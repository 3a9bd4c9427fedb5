#include "engine/drum/DrumModules.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/drum/DrumModule.h"
#include "engine/drum/DrumSequencer.h"

namespace Nox::T8 {

void registerDrumModules()
{
    setModuleCreator("DrumModule", createModuleOf<DrumModule>);
    registerDrumSequencer();
}

} // namespace Nox::T8
