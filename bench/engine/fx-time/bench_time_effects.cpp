// The time effects in set-ups the module table does not cover, at 48 kHz
// over blocks of 64 and 512 frames with a noise input. The
// "cpu_per_audio_s" column is processor seconds per second of audio.
#include "engine/fx-time/GrainCloud.h"
#include "engine/fx-time/MultiTapSurround.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using namespace Nox::T8;

constexpr float kRate = 48000.0f;
constexpr int kNoiseFrames = 48000;
constexpr int kMaxBlock = 512;

template <class Effect>
void render(benchmark::State& state, int channels, void (*setUp)(Effect&))
{
    const int block = int(state.range(0));
    vxStreamInfo info;
    info.sampleRate = kRate;
    info.maxBlockSize = kMaxBlock;
    vxDSP_Parent parent;
    auto effect = std::make_unique<Effect>(&parent, &info);
    effect->prepare(&info);
    setUp(*effect);

    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> noise[5];
    for (auto& c : noise) {
        c.resize(kNoiseFrames + kMaxBlock);
        for (float& v : c)
            v = sample(random);
    }
    std::vector<float> work[5];
    for (auto& c : work)
        c.resize(size_t(block));
    long long frames = 0;
    for (auto _ : state) {
        const long long at = frames % kNoiseFrames;
        float* buffers[5];
        for (int c = 0; c < 5; ++c) {
            std::copy(noise[c].begin() + at, noise[c].begin() + at + block, work[c].begin());
            buffers[c] = work[c].data();
        }
        unsigned flags = channels > 2 ? kProcessFiveChannels : 0u;
        effect->process(nullptr, buffers, block, &flags, 0);
        benchmark::DoNotOptimize(work[0][0]);
        frames += block;
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void surroundFiveChannels(MultiTapSurround& effect)
{
    // Every tap half to the rear and a third of the front to the centre.
    effect.setParameter(MultiTapSurround::kCentreOutput, 0.33f);
    for (int t = 0; t < MultiTapEngine::kTaps; ++t)
        effect.setParameter(effect.tapIndex(t, MultiTapEngine::kTapRear), 0.5f);
}

void busyCloud(GrainCloud& effect)
{
    // 100 Hz, 800 %: all eight grains busy, each at its own random pitch.
    effect.setParameter(GrainCloud::kRate, 1.0f);
    effect.setParameter(GrainCloud::kLength, 1.0f);
    effect.setParameter(GrainCloud::kRandomPitch, 1.0f);
}

void multiTapSurround(benchmark::State& state)
{
    render<MultiTapSurround>(state, 5, surroundFiveChannels);
}

void grainCloud(benchmark::State& state)
{
    render<GrainCloud>(state, 2, busyCloud);
}

} // namespace

BENCHMARK(multiTapSurround)->Arg(64)->Arg(512);
BENCHMARK(grainCloud)->Arg(64)->Arg(512);

BENCHMARK_MAIN();
