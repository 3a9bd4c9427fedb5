// The dynamics modules on a loud programme: bursts of stereo noise at
// about -6 dBFS, 0.1 s each, with 0.05 s of -60 dBFS noise between them,
// so detectors, gains and holds move all the time, and one parameter moved
// every block. 48 kHz, blocks of 64 and 512 frames; the "cpu_per_audio_s"
// column is processor seconds per second of audio.
#include "support/LooseModule.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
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

void renderDynamics(benchmark::State& state, const char* type, std::vector<int> moving, int block)
{
    testsupport::LooseModule loose(type, kRate, block, true);
    vxDSP* module = loose.module;
    if (!module) {
        state.SkipWithError("the type builds no module");
        return;
    }
    const std::vector<float> sources[2] = {programme(1), programme(2)};
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* pointers[2] = {left.data(), right.data()};
    long long frames = 0;
    long long blocks = 0;
    for (auto _ : state) {
        const int parameter = moving[size_t(blocks) % moving.size()];
        module->setParameter(parameter, (blocks / static_cast<long long>(moving.size())) % 2 ? 0.4f : 0.6f);
        const long long at = frames % kProgrammeFrames;
        std::copy(sources[0].begin() + at, sources[0].begin() + at + block, left.begin());
        std::copy(sources[1].begin() + at, sources[1].begin() + at + block, right.begin());
        unsigned flags = 2u;
        module->process(nullptr, pointers, block, &flags, 0);
        benchmark::DoNotOptimize(left[0]);
        frames += block;
        ++blocks;
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
    for (const DynamicsRow& row : rows) {
        for (int block : {64, 512}) {
            const std::string name = std::string(row.type) + "/" + std::to_string(block) + "/bursts-every-block-moving";
            benchmark::RegisterBenchmark(name.c_str(), [row, block](benchmark::State& state) {
                renderDynamics(state, row.type, row.moving, block);
            });
        }
    }
    return true;
}();

} // namespace
