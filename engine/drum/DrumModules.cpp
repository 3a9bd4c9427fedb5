/*
 * Ties each drum module's type name to the function that creates it; the sequencer is registered
 * through a function of its own.
 */
#include "engine/drum/DrumModules.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/drum/DrumModule.h"
#include "engine/drum/DrumSequencer.h"
#include "engine/drum/NOXDrumModule.h"
#include "engine/drum/DrumSynth.h"

namespace Nox::T8 {

void registerDrumModules()
{
    setModuleCreator("DrumModule", createModuleOf<DrumModule>);
    setModuleCreator("NOXDrumModule", createModuleOf<NOXDrumModule>);
    registerDrumSequencer();
    setModuleCreator("DrumSynth", createModuleOf<DrumSynth>);
}

} // namespace Nox::T8
