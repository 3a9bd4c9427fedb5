/*
 * Runs the registration call of each module family in a fixed order, then picks out of the shared
 * registry the entries that can create a module.
 */
#include "engine/modules/EngineModules.h"

#include "engine/core/CoreModules.h"
#include "engine/drum/DrumModules.h"
#include "engine/fx-time/TimeEffects.h"
#include "engine/fx-tone/ToneEffects.h"
#include "engine/sequencers/SequencerModules.h"
#include "engine/instruments/Instruments.h"

namespace Nox::T8 {

bool registerEngineModules()
{
    registerCoreModules();
    registerDrumModules();
    registerTimeEffects();
    registerToneEffects();
    registerSequencerModules();
    registerInstruments();
    return true;
}

std::vector<const ModuleTypeEntry*> builtModuleTypes()
{
    registerEngineModules();
    std::vector<const ModuleTypeEntry*> built;
    for (const ModuleTypeEntry& type : moduleTypeRegistry()) {
        // An entry may be registered with no creator, and such a type is left out.
        if (type.creator)
            built.push_back(&type);
    }
    return built;
}

} // namespace Nox::T8
