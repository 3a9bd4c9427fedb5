#include "engine/instruments/Instruments.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/instruments/Sampler.h"
#include "engine/instruments/SuperAnalog.h"
#include "engine/instruments/VintageBassline.h"

namespace Nox::T8 {

void registerInstruments()
{
    setModuleCreator("Sampler", createModuleOf<Sampler>);
    setModuleCreator("SuperAnalog", createModuleOf<SuperAnalog>);
    setModuleCreator("VintageBassline", createModuleOf<VintageBassline>);
}

} // namespace Nox::T8
