/*
 * Ties a text name to a creator function for the time-based effects, so that a module can be made
 * from its name without the caller including the effect's header. Each entry pairs a string with
 * an instance of createModuleOf for one class, and that is why the headers of the effects are
 * included here. The code keeps no state of its own; what it hands over lives in the module
 * registry. A new effect needs both its include and its entry.
 */
#include "engine/fx-time/TimeEffects.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/fx-time/BeatCutter.h"
#include "engine/fx-time/Chorus.h"
#include "engine/fx-time/ConvolutionLeslie.h"
#include "engine/fx-time/Delay.h"
#include "engine/fx-time/DiffuserDelay.h"
#include "engine/fx-time/DiffusorDelayMKII.h"
#include "engine/fx-time/DynamicDelay.h"
#include "engine/fx-time/EconomyReverb.h"
#include "engine/fx-time/Ensemble.h"
#include "engine/fx-time/FilterTapDelay.h"
#include "engine/fx-time/FinalDelay.h"
#include "engine/fx-time/Flanger.h"
#include "engine/fx-time/FrequencyShifter.h"
#include "engine/fx-time/GrainCloud.h"
#include "engine/fx-time/HalfTime.h"
#include "engine/fx-time/JasperDelay.h"
#include "engine/fx-time/MultiChorus.h"
#include "engine/fx-time/MultiTapDelay.h"
#include "engine/fx-time/MultiTapSurround.h"
#include "engine/fx-time/NonLinearReverb.h"
#include "engine/fx-time/Phaser.h"
#include "engine/fx-time/RotarySpeaker.h"
#include "engine/fx-time/Slicer.h"
#include "engine/fx-time/SpringReverb.h"
#include "engine/fx-time/StereoReverb.h"
#include "engine/fx-time/Stutter.h"
#include "engine/fx-time/SurroundReverb.h"
#include "engine/fx-time/TapeDelay.h"
#include "engine/fx-time/TranceGate.h"
#include "engine/fx-time/VintageChorus.h"
#include "engine/fx-time/VintageFlanger.h"
#include "engine/fx-time/VintagePhaser.h"
#include "engine/fx-time/VintageTremolo.h"

namespace Nox::T8 {

// The creators are passed as functions and not called, so no effect is constructed while this
// runs. Each class has to be complete at this point for its template to be instantiated, which a
// forward declaration would not satisfy.
void registerTimeEffects()
{
    // The name is a plain string that the compiler cannot check against the class: a misspelt one
    // still builds, but registers the effect under the wrong name. Renaming a class therefore does
    // not rename its module.
    setModuleCreator("Delay", createModuleOf<Delay>);
    setModuleCreator("DynamicDelay", createModuleOf<DynamicDelay>);
    setModuleCreator("JasperDelay", createModuleOf<JasperDelay>);
    setModuleCreator("VintageTremolo", createModuleOf<VintageTremolo>);
    setModuleCreator("FinalDelay", createModuleOf<FinalDelay>);
    setModuleCreator("TranceGate", createModuleOf<TranceGate>);
    setModuleCreator("BeatCutter", createModuleOf<BeatCutter>);
    setModuleCreator("Slicer", createModuleOf<Slicer>);
    setModuleCreator("Stutter", createModuleOf<Stutter>);
    setModuleCreator("HalfTime", createModuleOf<HalfTime>);
    setModuleCreator("TapeDelay", createModuleOf<TapeDelay>);
    setModuleCreator("FilterTapDelay", createModuleOf<FilterTapDelay>);
    setModuleCreator("Chorus", createModuleOf<Chorus>);
    setModuleCreator("Ensemble", createModuleOf<Ensemble>);
    setModuleCreator("Flanger", createModuleOf<Flanger>);
    setModuleCreator("MultiChorus", createModuleOf<MultiChorus>);
    setModuleCreator("VintageChorus", createModuleOf<VintageChorus>);
    setModuleCreator("VintageFlanger", createModuleOf<VintageFlanger>);
    setModuleCreator("MultiTapDelay", createModuleOf<MultiTapDelay>);
    setModuleCreator("MultiTapSurround", createModuleOf<MultiTapSurround>);
    // Diffuser here and Diffusor in the next entry are two spellings for two separate classes, and
    // each string keeps the spelling of its class.
    setModuleCreator("DiffuserDelay", createModuleOf<DiffuserDelay>);
    setModuleCreator("DiffusorDelayMKII", createModuleOf<DiffusorDelayMKII>);
    setModuleCreator("GrainCloud", createModuleOf<GrainCloud>);
    setModuleCreator("StereoReverb", createModuleOf<StereoReverb>);
    setModuleCreator("SurroundReverb", createModuleOf<SurroundReverb>);
    setModuleCreator("EconomyReverb", createModuleOf<EconomyReverb>);
    setModuleCreator("SpringReverb", createModuleOf<SpringReverb>);
    setModuleCreator("NonLinearReverb", createModuleOf<NonLinearReverb>);
    setModuleCreator("Phaser", createModuleOf<Phaser>);
    setModuleCreator("FrequencyShifter", createModuleOf<FrequencyShifter>);
    setModuleCreator("VintagePhaser", createModuleOf<VintagePhaser>);
    setModuleCreator("RotarySpeaker", createModuleOf<RotarySpeaker>);
    setModuleCreator("ConvolutionLeslie", createModuleOf<ConvolutionLeslie>);
}

} // namespace Nox::T8
