#include "engine/instruments/Instruments.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/instruments/Sampler.h"

namespace Nox::T8 {

void registerInstruments()
{
    setModuleCreator("Sampler", createModuleOf<Sampler>);
}

} // namespace Nox::T8
