#include "engine/sequencers/SequencerModules.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/sequencers/MasterGroove.h"
#include "engine/sequencers/SliceSequencer.h"

namespace Nox::T8 {

void registerSequencerModules()
{
    setModuleCreator("KillerMasterGroove", &createModuleOf<KillerMasterGroove>);
    setModuleCreator("SliceSequencer", &createModuleOf<SliceSequencer>);
}

} // namespace Nox::T8
