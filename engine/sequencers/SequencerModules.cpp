#include "engine/sequencers/SequencerModules.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/sequencers/MasterGroove.h"
#include "engine/sequencers/PolyPhraseSeq.h"

namespace Nox::T8 {

void registerSequencerModules()
{
    setModuleCreator("KillerMasterGroove", &createModuleOf<KillerMasterGroove>);
    setModuleCreator("PolyPhraseSeq", &createModuleOf<PolyPhraseSeq>);
}

} // namespace Nox::T8
