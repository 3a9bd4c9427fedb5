#include "engine/fx-tone/ToneEffects.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/fx-tone/AudioInput.h"
#include "engine/fx-tone/Metronome.h"
#include "engine/fx-tone/AudioRecorder.h"
#include "engine/fx-tone/Oscilloscope.h"
#include "engine/fx-tone/ParametricEQ.h"
#include "engine/fx-tone/SurroundParametricEQ.h"
#include "engine/fx-tone/ThreeBandEQ.h"
#include "engine/fx-tone/GraphicEQ.h"
#include "engine/fx-tone/KillEQ.h"
#include "engine/fx-tone/Enhancer.h"
#include "engine/fx-tone/Compressor.h"
#include "engine/fx-tone/Dyn3Compressor.h"
#include "engine/fx-tone/Gate.h"
#include "engine/fx-tone/DeEsser.h"

#include <array>
#include <iterator>

namespace Nox::T8 {

namespace {

struct Built
{
    const char* name;
    ModuleCreator creator;
};

const Built kBuilt[] = {
    {"ParametricEQ", createModuleOf<ParametricEQ>},
    {"SurroundParametricEQ", createModuleOf<SurroundParametricEQ>},
    // Host input
    {"AudioInput", createModuleOf<AudioInput>},
    // Click
    {"Metronome", createModuleOf<Metronome>},
    // Patch utilities: the loop recorder and the scope.
    {"AudioRecorder", createModuleOf<AudioRecorder>},
    {"Oscilloscope", createModuleOf<Oscilloscope>},
    // Light equalisers and the exciter.
    {"ThreeBandEQ", createModuleOf<ThreeBandEQ>},
    {"GraphicEQ", createModuleOf<GraphicEQ>},
    {"KillEQ", createModuleOf<KillEQ>},
    {"Enhancer", createModuleOf<Enhancer>},
    // Dynamics.
    {"Compressor", createModuleOf<Compressor>},
    {"Dyn3Compressor", createModuleOf<Dyn3Compressor>},
    {"Gate", createModuleOf<Gate>},
    {"DeEsser", createModuleOf<DeEsser>},
};

} // namespace

void registerToneEffects()
{
    for (const Built& type : kBuilt)
        setModuleCreator(type.name, type.creator);
}

const char* const* toneEffectTypes()
{
    static const auto names = [] {
        std::array<const char*, std::size(kBuilt) + 1> list{};
        for (size_t i = 0; i < std::size(kBuilt); ++i)
            list[i] = kBuilt[i].name;
        return list;
    }();
    return names.data();
}

} // namespace Nox::T8
