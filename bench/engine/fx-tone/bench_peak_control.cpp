// The safety limiter and the maximizer on loud stereo noise (peaks up to 4,
// so both limit all the time; the maximizer with its 2.45 ms look-ahead and
// in the short mode), and the pumper triggering on "Auto" at "1/16": 48 kHz,
// blocks of 64 and 512 frames. The "cpu_per_audio_s" column is processor
// seconds per second of audio.
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/vxDSP.h"
#include "engine/fx-tone/Maximizer.h"
#include "engine/fx-tone/Pumper.h"
#include "engine/modules/EngineModules.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;

constexpr float kRate = 48000.0f;
constexpr int kNoiseFrames = 48000;

struct Setting
{
    int index;
    float value;
};

void renderLoud(benchmark::State& state, const char* type, std::vector<Setting> settings, bool setUpLatency, int block)
{
    registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = kRate;
    info.maxBlockSize = block;
    const double tempo = 120.0;
    info.setTempo(&tempo);
    vxDSP_Parent parent;
    PartEntry entry;
    createModule(entry, type, &parent, &info);
    vxDSP* module = entry.object;
    if (!module) {
        state.SkipWithError("the type builds no module");
        return;
    }
    module->prepare(&info);
    for (const Setting& s : settings)
        module->setParameter(s.index, s.value);
    if (setUpLatency)
        module->setData(Maximizer::kDataLatencySetUp, nullptr, 0);

    std::vector<float> noise(static_cast<size_t>(kNoiseFrames + block + 7));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-4.0f, 4.0f);
    for (float& v : noise)
        v = sample(random);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* pointers[2] = {left.data(), right.data()};
    long long frames = 0;
    for (auto _ : state) {
        const long long at = frames % kNoiseFrames;
        std::copy(noise.begin() + at, noise.begin() + at + block, left.begin());
        std::copy(noise.begin() + at + 7, noise.begin() + at + 7 + block, right.begin());
        unsigned flags = 2u;
        module->process(nullptr, pointers, block, &flags, 0);
        benchmark::DoNotOptimize(left[0]);
        frames += block;
    }
    module->release();
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Row
{
    const char* type;
    const char* name;
    std::vector<Setting> settings;
    bool setUpLatency;
};

const bool kRegistered = [] {
    const Row rows[] = {
        {"SafetyLimiter", "loud-noise", {}, false},
        {"Maximizer", "loud-noise-2.45ms", {}, true},
        {"Maximizer", "loud-noise-short", {}, false},
        {"Pumper", "auto-1-16", {{Pumper::kSpeed, 0.7f}}, false},
    };
    for (const Row& row : rows) {
        for (int block : {64, 512}) {
            const std::string name = std::string(row.type) + "/" + std::to_string(block) + "/" + row.name;
            benchmark::RegisterBenchmark(name.c_str(), [row, block](benchmark::State& state) {
                renderLoud(state, row.type, row.settings, row.setUpLatency, block);
            });
        }
    }
    return true;
}();

} // namespace
