#include "engine/instruments/Instruments.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/instruments/Sampler.h"
#include "engine/instruments/SuperAnalog.h"
#include "engine/instruments/VintageBassline.h"
#include "engine/instruments/BasslineMKII.h"

namespace Nox::T8 {

void registerInstruments()
{
    setModuleCreator("Sampler", createModuleOf<Sampler>);
    setModuleCreator("SuperAnalog", createModuleOf<SuperAnalog>);
    setModuleCreator("VintageBassline", createModuleOf<VintageBassline>);
    setModuleCreator("BasslineMKII", createModuleOf<BasslineMKII>);
}

} // namespace Nox::T8
