// The guitar tones on stereo noise at 48 kHz, blocks of 64 and 512 frames:
// "AmpSimulator" at full drive in "Mono" and "Stereo", "FuzzWah" with fuzz
// and wah on, swept by its LFO and by its envelope follower. The
// "cpu_per_audio_s" column is processor seconds per second of audio. The
// rows register themselves; the program's main is bench_tone_effects.cpp's.
#include "bench/engine/fx-tone/ToneBench.h"
#include "engine/fx-tone/AmpSimulator.h"
#include "engine/fx-tone/FuzzWah.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Nox::T8;
using namespace tonebench;

void renderGuitar(benchmark::State& state, const char* type, const Settings& settings, int block)
{
    const auto rig = makeModule(state, type, block, true, settings);
    if (!rig)
        return;
    const std::vector<float> source = noise(3, block);
    Channels buffers(2, block);
    run(state, rig->module, buffers, block, 0u, [&](long long frames, long long) {
        const long long at = frames % kNoiseFrames;
        buffers.fillStereo(source, at, 7);
    });
}

const bool kRegistered = [] {
    struct Row
    {
        const char* type;
        const char* name;
        Settings settings;
    };
    const Row rows[] = {
        {"AmpSimulator", "mono-full-drive", {{AmpSimulator::kDrive, 1.0f}, {AmpSimulator::kSoftClip, 0.5f}}},
        {"AmpSimulator",
         "stereo-full-drive",
         {{AmpSimulator::kDrive, 1.0f}, {AmpSimulator::kSoftClip, 0.5f}, {AmpSimulator::kStereo, 1.0f}}},
        {"FuzzWah", "fuzz-wah-lfo", {{FuzzWah::kFuzz, 1.0f}, {FuzzWah::kWah, 1.0f}, {FuzzWah::kModDepth, 1.0f}}},
        {"FuzzWah",
         "fuzz-wah-env",
         {{FuzzWah::kFuzz, 1.0f}, {FuzzWah::kWah, 1.0f}, {FuzzWah::kModDepth, 1.0f}, {FuzzWah::kModMode, 1.0f}}},
    };
    for (const Row& row : rows)
        registerBlocks(row.type, row.name, [row](benchmark::State& state, int block) {
            renderGuitar(state, row.type, row.settings, block);
        });
    return true;
}();

} // namespace
