// The time effects' own set-ups beyond the module table: 48 kHz stereo noise
// through one module in a one-part patch, blocks of 64 and 512 frames. The
// "cpu_per_audio_s" column is processor seconds per second of audio.
//
// MultiChorus with six voices: Sine runs six heads over two memories side
// by side; Tri runs them in series (path B).
#include "support/ModuleRig.h"

#include "engine/fx-time/MultiChorus.h"

#include <benchmark/benchmark.h>

#include <random>
#include <utility>
#include <vector>

namespace {

using namespace Nox::T8;
using testsupport::ModuleRig;

constexpr float kRate = 48000.0f;
constexpr int kMaxBlock = 4096;
constexpr int kNoiseFrames = 48000;

void renderWith(benchmark::State& state, const char* type, const std::vector<std::pair<int, float>>& settings)
{
    const int block = int(state.range(0));
    ModuleRig rig(type, kRate, kMaxBlock);
    if (!rig.valid()) {
        state.SkipWithError("the type builds no module");
        return;
    }
    for (const auto& [index, value] : settings)
        rig.module()->setParameter(index, value);
    rig.prepareModule();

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

void multiChorusSixSine(benchmark::State& state)
{
    renderWith(state, "MultiChorus", {{MultiChorus::kVoices, 1.0f}, {MultiChorus::kLfoWave, 1.0f}});
}
BENCHMARK(multiChorusSixSine)->Arg(64)->Arg(512);

void multiChorusSixTri(benchmark::State& state)
{
    renderWith(state, "MultiChorus", {{MultiChorus::kVoices, 1.0f}, {MultiChorus::kLfoWave, 0.0f}});
}
BENCHMARK(multiChorusSixTri)->Arg(64)->Arg(512);

} // namespace
