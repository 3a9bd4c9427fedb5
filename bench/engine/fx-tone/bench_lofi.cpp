// The lo-fi effects on stereo noise at 48 kHz, blocks of 64 and 512 frames:
// "Vinyl" with its noise at the top and the drive up (so the rumble, the
// crackle and the pops run as well as the colour filter), and "Decimator"
// in plain and in anti-alias mode, its deep LFO moving the hold ratio all
// the time. The "cpu_per_audio_s" column is processor seconds per second of
// audio. Registered from here into bench_engine_fx_tone.
#include "engine/fx-tone/Decimator.h"
#include "engine/fx-tone/Vinyl.h"
#include "platform/os/Random.h"
#include "support/LooseModule.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Nox::T8;

constexpr float kRate = 48000.0f;
constexpr int kNoiseFrames = 48000;

using Settings = std::vector<std::pair<int, float>>;

void renderLofi(benchmark::State& state, const char* type, const Settings& settings, int block)
{
    testsupport::LooseModule rig(type, kRate, block, false);
    vxDSP* module = rig.module;
    if (!module) {
        state.SkipWithError("the type builds no module");
        return;
    }
    for (const auto& [index, value] : settings)
        module->setParameter(index, value);
    module->prepare(&rig.info);
    platform::seedRandom15(1);

    std::vector<float> noise(static_cast<size_t>(kNoiseFrames + block));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (float& v : noise)
        v = sample(random);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* buffers[2] = {left.data(), right.data()};

    long long frames = 0;
    for (auto _ : state) {
        const long long at = frames % kNoiseFrames;
        std::copy(noise.begin() + at, noise.begin() + at + block, left.begin());
        std::copy(noise.begin() + at + 1, noise.begin() + at + 1 + block, right.begin());
        unsigned flags = 2u;
        module->process(nullptr, buffers, block, &flags, 0);
        benchmark::DoNotOptimize(left[0]);
        frames += block;
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Row
{
    const char* name;
    const char* type;
    Settings settings;
};

const int kRegistered = [] {
    // A deep LFO at 5 Hz over a hold of about 10 samples.
    const Settings moving = {{Decimator::kSampleRate, 0.5f}, {Decimator::kLfoDepth, 1.0f},
                             {Decimator::kLfoRate, 0.7f}, {Decimator::kBitDepth, 0.6f}};
    Settings antiAlias = moving;
    antiAlias.push_back({Decimator::kAntiAlias, 1.0f});
    const Row rows[] = {
        {"Vinyl/noise_drive", "Vinyl", {{Vinyl::kNoise, 1.0f}, {Vinyl::kDrive, 0.8f}, {Vinyl::kPops, 1.0f}}},
        {"Decimator/plain_lfo", "Decimator", moving},
        {"Decimator/anti_alias_lfo", "Decimator", antiAlias},
    };
    for (const Row& row : rows)
        for (int block : {64, 512}) {
            const std::string name = std::string(row.name) + "/block:" + std::to_string(block);
            benchmark::RegisterBenchmark(name.c_str(), [row, block](benchmark::State& state) {
                renderLofi(state, row.type, row.settings, block);
            });
        }
    return 0;
}();

} // namespace
