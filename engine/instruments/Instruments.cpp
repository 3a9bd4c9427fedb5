#include "engine/instruments/Instruments.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/instruments/Sampler.h"
#include "engine/instruments/TestSynth.h"
#include "engine/instruments/FMSynth.h"

namespace Nox::T8 {

void registerInstruments()
{
    setModuleCreator("Sampler", createModuleOf<Sampler>);
    setModuleCreator("TestSynth", createModuleOf<TestSynth>);
    setModuleCreator("FMSynth", createModuleOf<FMSynth>);
}

} // namespace Nox::T8
