#include "engine/fx-time/TimeEffects.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/fx-time/ConvolutionLeslie.h"
#include "engine/fx-time/Delay.h"
#include "engine/fx-time/DynamicDelay.h"
#include "engine/fx-time/FinalDelay.h"
#include "engine/fx-time/FrequencyShifter.h"
#include "engine/fx-time/JasperDelay.h"
#include "engine/fx-time/Phaser.h"
#include "engine/fx-time/RotarySpeaker.h"
#include "engine/fx-time/VintagePhaser.h"
#include "engine/fx-time/VintageTremolo.h"

namespace Nox::T8 {

void registerTimeEffects()
{
    setModuleCreator("Delay", createModuleOf<Delay>);
    setModuleCreator("DynamicDelay", createModuleOf<DynamicDelay>);
    setModuleCreator("JasperDelay", createModuleOf<JasperDelay>);
    setModuleCreator("VintageTremolo", createModuleOf<VintageTremolo>);
    setModuleCreator("FinalDelay", createModuleOf<FinalDelay>);
    setModuleCreator("Phaser", createModuleOf<Phaser>);
    setModuleCreator("FrequencyShifter", createModuleOf<FrequencyShifter>);
    setModuleCreator("VintagePhaser", createModuleOf<VintagePhaser>);
    setModuleCreator("RotarySpeaker", createModuleOf<RotarySpeaker>);
    setModuleCreator("ConvolutionLeslie", createModuleOf<ConvolutionLeslie>);
}

} // namespace Nox::T8
