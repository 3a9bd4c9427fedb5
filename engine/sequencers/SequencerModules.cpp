#include "engine/sequencers/SequencerModules.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/sequencers/MasterGroove.h"
#include "engine/sequencers/MonoStepSequencer.h"
#include "engine/sequencers/ChordDetection.h"
#include "engine/sequencers/SliceSequencer.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/PolyArp.h"
#include "engine/sequencers/MidiModuleTypes.h"

namespace Nox::T8 {

void registerSequencerModules()
{
    setModuleCreator("KillerMasterGroove", &createModuleOf<KillerMasterGroove>);
    setModuleCreator("MonoStepSequencer", &createModuleOf<MonoStepSequencer>);
    setModuleCreator("ChordDetection", &createModuleOf<ChordDetection>);
    setModuleCreator("SliceSequencer", &createModuleOf<SliceSequencer>);
    setModuleCreator("PolyPhraseSeq", &createModuleOf<PolyPhraseSeq>);
    setModuleCreator("PolyArp", &createModuleOf<PolyArp>);
    createMidiModuleTypes();
}

} // namespace Nox::T8
