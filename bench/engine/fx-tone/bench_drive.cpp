// "Distortion", "TubeDrive", "Transient" and "DiodeClip" (oversampling on
// and off) on stereo noise at 48 kHz, blocks of 64 and 512 frames, with one
// parameter moved every block so their ramps and glides run all the time.
// The "cpu_per_audio_s" column is processor seconds per second of audio.
// The rows register themselves; the program's main is the library's.
#include "bench/engine/fx-tone/ToneBench.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace tonebench;

struct DriveRow
{
    const char* type;
    const char* label;
    Settings fixed; // index, normalised value
    std::vector<int> moving;
};

void renderDrive(benchmark::State& state, const DriveRow& row, int block)
{
    const auto rig = makeModule(state, row.type, block, false, row.fixed);
    if (!rig)
        return;
    vxDSP* module = rig->module;
    const std::vector<float> source = noise(1, block);
    Channels buffers(2, block);
    run(state, module, buffers, block, 0u, [&](long long frames, long long blocks) {
        moveInTurn(module, row.moving, blocks, 0.35f, 0.65f);
        const long long at = (frames + 97 * blocks) % kNoiseFrames;
        buffers.fillStereo(source, at, 7);
    });
}

const bool kRegistered = [] {
    // Stereo on for the distortion, so both chains run.
    const DriveRow rows[] = {
        {"Distortion", "stereo", {{7, 1.0f}}, {0, 1, 2, 3, 4, 5, 6, 8}},
        {"TubeDrive", "", {}, {0, 1, 2, 3}},
        {"Transient", "", {}, {0, 1, 2, 3, 8}},
        {"DiodeClip", "oversampling", {{6, 1.0f}}, {0, 1, 2, 3, 7}},
        {"DiodeClip", "no-oversampling", {{6, 0.0f}}, {0, 1, 2, 3, 7}},
    };
    for (const DriveRow& row : rows) {
        std::string label = "every-block-moving";
        if (*row.label)
            label += std::string("/") + row.label;
        registerBlocks(row.type, label, [row](benchmark::State& state, int block) { renderDrive(state, row, block); });
    }
    return true;
}();

} // namespace
