#include "engine/fx-tone/ToneEffects.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/fx-tone/ParametricEQ.h"
#include "engine/fx-tone/SurroundParametricEQ.h"

namespace Nox::T8 {

void registerToneEffects()
{
    setModuleCreator("ParametricEQ", createModuleOf<ParametricEQ>);
    setModuleCreator("SurroundParametricEQ", createModuleOf<SurroundParametricEQ>);
}

} // namespace Nox::T8
