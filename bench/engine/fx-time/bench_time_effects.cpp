// The time effects in their most demanding settings, beside their rows in
// the module table: 48 kHz stereo noise, blocks of 64 and 512 frames, the
// transport running. The "cpu_per_audio_s" column is processor seconds per
// second of audio rendered.
#include "bench/BenchMain.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::ModuleRig;

constexpr float kRate = 48000.0f;
constexpr int kMaxBlock = 4096;
constexpr int kNoiseFrames = 48000;

struct SetUp
{
    const char* row;
    const char* type;
    std::vector<std::pair<int, float>> values;
};

const SetUp kSetUps[] = {
    // Phaser filter, "1/32 triplet" steps: a new step and its filter set
    // every 1.25 ms at 120 BPM.
    {"TranceGate-phaser-1/32T", "TranceGate", {{6, 1.0f}, {1, 1.0f}}},
    // Every probability at 100 %: every slice a scratch (the first test
    // that takes), with the gate and a repeat decided too.
    {"BeatCutter-all-100", "BeatCutter", {{1, 1.0f}, {3, 1.0f}, {5, 1.0f}, {9, 1.0f}, {12, 1.0f}}},
    // Freeze held, Sweep 100 %: frozen reads sweeping up every step.
    {"Stutter-freeze-sweep", "Stutter", {{7, 1.0f}, {5, 1.0f}}},
};

void render(benchmark::State& state, const SetUp& setUp, int block)
{
    ModuleRig rig(setUp.type, kRate, kMaxBlock);
    if (!rig.valid()) {
        state.SkipWithError("the type builds no module");
        return;
    }
    for (const auto& [index, value] : setUp.values)
        rig.module()->setParameter(index, value);
    rig.setTransport(true);
    std::vector<float> noise[2];
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (auto& channel : noise) {
        channel.resize(kNoiseFrames + kMaxBlock);
        for (float& v : channel)
            v = sample(random);
    }
    long long frames = 0;
    for (auto _ : state) {
        const long long at = rig.now() % kNoiseFrames;
        const float* in[2] = {noise[0].data() + at, noise[1].data() + at};
        rig.processBlock(in, 2, block);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        frames += block;
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    for (const SetUp& setUp : kSetUps) {
        for (int block : {64, 512}) {
            const std::string row = std::string(setUp.row) + "/" + std::to_string(block);
            benchmark::RegisterBenchmark(row.c_str(), [&setUp, block](benchmark::State& state) {
                render(state, setUp, block);
            });
        }
    }
    return benchsupport::runRegistered(argc, argv);
}
