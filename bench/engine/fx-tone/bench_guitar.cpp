// The guitar tones on stereo noise at 48 kHz, blocks of 64 and 512 frames:
// "AmpSimulator" at full drive in "Mono" and "Stereo", "FuzzWah" with fuzz
// and wah on, swept by its LFO and by its envelope follower. The
// "cpu_per_audio_s" column is processor seconds per second of audio. The
// rows register themselves; the program's main is bench_tone_effects.cpp's.
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/vxDSP.h"
#include "engine/fx-tone/AmpSimulator.h"
#include "engine/fx-tone/FuzzWah.h"
#include "engine/modules/EngineModules.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Nox::T8;

constexpr float kGuitarRate = 48000.0f;
constexpr int kGuitarNoiseFrames = 48000;

using Settings = std::vector<std::pair<int, float>>;

void renderGuitar(benchmark::State& state, const char* type, const Settings& settings, int block)
{
    registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = kGuitarRate;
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
    for (const auto& [index, value] : settings)
        module->setParameter(index, value);
    module->prepare(&info);
    std::vector<float> noise(static_cast<size_t>(kGuitarNoiseFrames + block + 7));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (float& v : noise)
        v = sample(random);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* pointers[2] = {left.data(), right.data()};
    long long frames = 0;
    for (auto _ : state) {
        const long long at = frames % kGuitarNoiseFrames;
        std::copy(noise.begin() + at, noise.begin() + at + block, left.begin());
        std::copy(noise.begin() + at + 7, noise.begin() + at + 7 + block, right.begin());
        unsigned flags = 2u;
        module->process(nullptr, pointers, block, &flags, 0);
        benchmark::DoNotOptimize(left[0]);
        frames += block;
    }
    module->release();
    state.counters["cpu_per_audio_s"] = benchmark::Counter(double(frames) / double(kGuitarRate),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
    for (const Row& row : rows) {
        for (int block : {64, 512}) {
            const std::string name = std::string(row.type) + "/" + std::to_string(block) + "/" + row.name;
            benchmark::RegisterBenchmark(name.c_str(), [row, block](benchmark::State& state) {
                renderGuitar(state, row.type, row.settings, block);
            });
        }
    }
    return true;
}();

} // namespace
