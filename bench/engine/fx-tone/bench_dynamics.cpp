// The dynamics modules on a loud programme: bursts of stereo noise at
// about -6 dBFS, 0.1 s each, with 0.05 s of -60 dBFS noise between them,
// so detectors, gains and holds move all the time, and one parameter moved
// every block. 48 kHz, blocks of 64 and 512 frames; the "cpu_per_audio_s"
// column is processor seconds per second of audio.
#include "bench/engine/fx-tone/ToneBench.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using namespace tonebench;

constexpr int kProgrammeFrames = 48000;
constexpr int kBurst = 4800;
constexpr int kGap = 2400;

std::vector<float> programme(unsigned seed)
{
    std::vector<float> x(static_cast<size_t>(kProgrammeFrames + 512));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (size_t i = 0; i < x.size(); ++i) {
        const bool loud = int(i) % (kBurst + kGap) < kBurst;
        x[i] = sample(random) * (loud ? 0.5f : 0.001f);
    }
    return x;
}

void renderDynamics(benchmark::State& state, const char* type, const std::vector<int>& moving, int block)
{
    const auto rig = makeModule(state, type, block, false);
    if (!rig)
        return;
    vxDSP* module = rig->module;
    const std::vector<float> sources[2] = {programme(1), programme(2)};
    Channels buffers(2, block);
    run(state, module, buffers, block, 0u, [&](long long frames, long long blocks) {
        moveInTurn(module, moving, blocks, 0.4f, 0.6f);
        const long long at = frames % kProgrammeFrames;
        buffers.fill(0, sources[0], at);
        buffers.fill(1, sources[1], at);
    });
}

struct DynamicsRow
{
    const char* type;
    // Moved in turn, one per block: thresholds, ratios or ranges, times and
    // the output (the compressor's mode, which resets Punch and Adapt, too).
    std::vector<int> moving;
};

const bool kRegistered = [] {
    const DynamicsRow rows[] = {
        {"Compressor", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"Dyn3Compressor", {0, 1, 2, 3, 4, 5}},
        {"Gate", {0, 1, 2, 3, 4, 5, 6}},
        {"DeEsser", {1, 2, 3}},
    };
    for (const DynamicsRow& row : rows)
        registerBlocks(row.type, "bursts-every-block-moving", [row](benchmark::State& state, int block) {
            renderDynamics(state, row.type, row.moving, block);
        });
    return true;
}();

} // namespace
