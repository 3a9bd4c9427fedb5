// The character filters over stereo noise at 48 kHz, blocks of 64 and 512
// frames: "VintageFilter" with the envelope and the LFO moving its cutoff,
// and "SaturationFilter" in "DCF" and "VCF" with the drive changed every
// block, so the model coefficients are derived every sample. The
// "cpu_per_audio_s" column is processor seconds per second of audio.
#include "bench/engine/fx-tone/ToneBench.h"
#include "engine/fx-tone/SaturationFilter.h"
#include "engine/fx-tone/VintageFilter.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Nox::T8;
using namespace tonebench;

// `fixed` before prepare; `moving`, when not negative, alternates between
// two values every block.
void renderFilter(benchmark::State& state, const char* type, const Settings& fixed, int moving, int block)
{
    const auto rig = makeModule(state, type, block, false, fixed);
    if (!rig)
        return;
    vxDSP* module = rig->module;
    const std::vector<float> source = noise(1, block);
    Channels buffers(2, block);
    run(state, module, buffers, block, 0u, [&](long long frames, long long blocks) {
        if (moving >= 0)
            module->setParameter(moving, blocks % 2 ? 0.35f : 0.65f);
        const long long at = (frames + 97 * blocks) % kNoiseFrames;
        buffers.fillStereo(source, at, 7);
    });
}

struct Row
{
    const char* type;
    const char* name;
    Settings fixed;
    int moving;
};

[[maybe_unused]] const bool registered = [] {
    using VF = VintageFilter;
    using SF = SaturationFilter;
    const std::vector<Row> rows = {
        {"VintageFilter", "envelope-and-lfo-moving",
         {{VF::kResonance, 0.7f}, {VF::kEnvDepth, 0.9f}, {VF::kLfoDepth, 0.7f}, {VF::kLfoRate, 0.8f}}, -1},
        {"SaturationFilter", "dcf-drive-every-block", {{SF::kFilterType, 0.0f}, {SF::kResonanceFactor, 0.5f}},
         SF::kDistortionGain},
        {"SaturationFilter", "vcf-drive-every-block", {{SF::kFilterType, 1.0f}, {SF::kResonanceFactor, 0.5f}},
         SF::kDistortionGain},
    };
    for (const Row& row : rows)
        registerBlocks(row.type, row.name, [row](benchmark::State& state, int block) {
            renderFilter(state, row.type, row.fixed, row.moving, block);
        });
    return true;
}();

} // namespace
