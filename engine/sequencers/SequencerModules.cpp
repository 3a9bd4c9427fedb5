#include "engine/sequencers/SequencerModules.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/sequencers/MasterGroove.h"

namespace Nox::T8 {

void registerSequencerModules()
{
    setModuleCreator("KillerMasterGroove", &createModuleOf<KillerMasterGroove>);
}

} // namespace Nox::T8
