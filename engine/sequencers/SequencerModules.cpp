#include "engine/sequencers/SequencerModules.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/sequencers/MasterGroove.h"
#include "engine/sequencers/MonoStepSequencer.h"

namespace Nox::T8 {

void registerSequencerModules()
{
    setModuleCreator("KillerMasterGroove", &createModuleOf<KillerMasterGroove>);
    setModuleCreator("MonoStepSequencer", &createModuleOf<MonoStepSequencer>);
}

} // namespace Nox::T8
