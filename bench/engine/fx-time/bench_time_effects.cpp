// The time effects in their own set-ups, over noise in their patch: blocks
// of 64 and 512 frames. SpringReverb at 96 kHz, where its chirp runs at a
// sixth of the rate over the long table; NonLinearReverb Gated at Time
// 100 %, its longest gate. The "cpu_per_audio_s" column is processor
// seconds per second of audio.
#include "bench/BenchMain.h"
#include "engine/fx-time/NonLinearReverb.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;

constexpr int kNoiseSeconds = 1;

struct Setting
{
    int index;
    float value;
};

void renderEffect(benchmark::State& state, const char* type, float rate, int block, std::vector<Setting> settings)
{
    testsupport::ModuleRig rig(type, rate, block);
    if (!rig.valid()) {
        state.SkipWithError("the type builds no module");
        return;
    }
    for (const Setting& s : settings)
        rig.module()->setParameter(s.index, s.value);
    rig.module()->prepare(rig.module()->getStreamInfo());
    const int noiseFrames = int(rate) * kNoiseSeconds;
    std::vector<float> noise[2];
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (auto& channel : noise) {
        channel.resize(size_t(noiseFrames + block));
        for (float& v : channel)
            v = sample(random);
    }
    long long frames = 0;
    for (auto _ : state) {
        const long long at = frames % noiseFrames;
        const float* in[2] = {noise[0].data() + at, noise[1].data() + at};
        rig.processBlock(in, 2, block);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        frames += block;
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(rate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    for (int block : {64, 512}) {
        const std::string spring = "SpringReverb/96000/" + std::to_string(block);
        benchmark::RegisterBenchmark(spring.c_str(), [block](benchmark::State& state) {
            renderEffect(state, "SpringReverb", 96000.0f, block, {});
        });
        const std::string gated = "NonLinearReverb/gated-time-100/" + std::to_string(block);
        benchmark::RegisterBenchmark(gated.c_str(), [block](benchmark::State& state) {
            renderEffect(state, "NonLinearReverb", 48000.0f, block,
                         {{NonLinearReverb::kShape, 0.0f}, {NonLinearReverb::kRevTime, 1.0f}});
        });
    }
    return benchsupport::runRegistered(argc, argv);
}
