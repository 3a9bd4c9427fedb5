/*
 * Ties the type name of each tone effect to the function that creates it, in a single table.
 * Registration walks the table and hands every pair to the module registry, while the name list
 * for callers is derived from the same rows. The two therefore cannot disagree: a new effect needs
 * its header and one row here, and nothing else in these functions changes.
 */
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
#include "engine/fx-tone/Vinyl.h"
#include "engine/fx-tone/Decimator.h"
#include "engine/fx-tone/Distortion.h"
#include "engine/fx-tone/TubeDrive.h"
#include "engine/fx-tone/Transient.h"
#include "engine/fx-tone/DiodeClip.h"
#include "engine/fx-tone/VintageFilter.h"
#include "engine/fx-tone/SaturationFilter.h"
#include "engine/fx-tone/SafetyLimiter.h"
#include "engine/fx-tone/Maximizer.h"
#include "engine/fx-tone/Pumper.h"
#include "engine/fx-tone/AmpSimulator.h"
#include "engine/fx-tone/FuzzWah.h"
#include "engine/fx-tone/SurroundPan.h"
#include "engine/fx-tone/StereoSurroundPan.h"
#include "engine/fx-tone/SurroundDownmix.h"
#include "engine/fx-tone/ChannelRouter.h"
#include "engine/fx-tone/SurroundTester.h"
#include "engine/fx-tone/StereoPanTrim.h"
#include "engine/fx-tone/StereoWidth.h"
#include "engine/fx-tone/Compressor.h"
#include "engine/fx-tone/Dyn3Compressor.h"
#include "engine/fx-tone/Gate.h"
#include "engine/fx-tone/DeEsser.h"

#include <array>
#include <iterator>

namespace Nox::T8 {

namespace {

// One row of the table. The name is the key under which the creator is registered, so changing it
// changes what the registry is asked for.
struct Built
{
    const char* name;
    ModuleCreator creator;
};

// Row order is also the order of the names in toneEffectTypes and of the registry calls.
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
    // Lo-fi.
    {"Vinyl", createModuleOf<Vinyl>},
    {"Decimator", createModuleOf<Decimator>},
    // Drive and transients.
    {"Distortion", createModuleOf<Distortion>},
    {"TubeDrive", createModuleOf<TubeDrive>},
    {"Transient", createModuleOf<Transient>},
    {"DiodeClip", createModuleOf<DiodeClip>},
    // Character filters.
    {"VintageFilter", createModuleOf<VintageFilter>},
    {"SaturationFilter", createModuleOf<SaturationFilter>},
    // Peak control and pumping.
    {"SafetyLimiter", createModuleOf<SafetyLimiter>},
    {"Maximizer", createModuleOf<Maximizer>},
    {"Pumper", createModuleOf<Pumper>},
    // Guitar tones.
    {"AmpSimulator", createModuleOf<AmpSimulator>},
    {"FuzzWah", createModuleOf<FuzzWah>},
    // Surround and stereo utilities.
    {"SurroundPan", createModuleOf<SurroundPan>},
    {"StereoSurroundPan", createModuleOf<StereoSurroundPan>},
    {"SurroundDownmix", createModuleOf<SurroundDownmix>},
    {"ChannelRouter", createModuleOf<ChannelRouter>},
    {"SurroundTester", createModuleOf<SurroundTester>},
    {"StereoPanTrim", createModuleOf<StereoPanTrim>},
    {"StereoWidth", createModuleOf<StereoWidth>},
    // Dynamics.
    {"Compressor", createModuleOf<Compressor>},
    {"Dyn3Compressor", createModuleOf<Dyn3Compressor>},
    {"Gate", createModuleOf<Gate>},
    {"DeEsser", createModuleOf<DeEsser>},
};

} // namespace

void registerToneEffects()
{
    // Only creators are handed over here; no effect is constructed by this loop.
    for (const Built& type : kBuilt)
        setModuleCreator(type.name, type.creator);
}

const char* const* toneEffectTypes()
{
    // Built on the first call and kept for the rest of the program, so the returned pointer stays
    // valid and later calls cost nothing. The language makes this first initialisation happen once
    // even if several threads call together.
    static const auto names = [] {
        // The extra element is the terminator: the braces set all entries to null and the loop
        // fills all but the last, so 34 rows give 35 entries. Without it a caller walking the list
        // would run off its end.
        std::array<const char*, std::size(kBuilt) + 1> list{};
        for (size_t i = 0; i < std::size(kBuilt); ++i)
            list[i] = kBuilt[i].name;
        return list;
    }();
    return names.data();
}

} // namespace Nox::T8
