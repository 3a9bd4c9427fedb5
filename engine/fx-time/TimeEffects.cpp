#include "engine/fx-time/TimeEffects.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/fx-time/Delay.h"
#include "engine/fx-time/DynamicDelay.h"
#include "engine/fx-time/JasperDelay.h"

namespace Nox::T8 {

void registerTimeEffects()
{
    setModuleCreator("Delay", createModuleOf<Delay>);
    setModuleCreator("DynamicDelay", createModuleOf<DynamicDelay>);
    setModuleCreator("JasperDelay", createModuleOf<JasperDelay>);
}

} // namespace Nox::T8
