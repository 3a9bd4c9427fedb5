// "Distortion", "TubeDrive", "Transient" and "DiodeClip" (oversampling on
// and off) on stereo noise at 48 kHz, blocks of 64 and 512 frames, with one
// parameter moved every block so their ramps and glides run all the time.
// The "cpu_per_audio_s" column is processor seconds per second of audio.
// The rows register themselves; the program's main is the library's.
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/vxDSP.h"
#include "engine/modules/EngineModules.h"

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

struct DriveRow
{
    const char* type;
    const char* label;
    std::vector<std::pair<int, float>> fixed; // index, normalised value
    std::vector<int> moving;
};

void renderDrive(benchmark::State& state, const DriveRow& row, int block)
{
    registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = kRate;
    info.maxBlockSize = block;
    vxDSP_Parent parent;
    PartEntry entry;
    createModule(entry, row.type, &parent, &info);
    vxDSP* module = entry.object;
    if (!module) {
        state.SkipWithError("the type builds no module");
        return;
    }
    for (const auto& [index, value] : row.fixed)
        module->setParameter(index, value);
    module->prepare(&info);
    std::vector<float> noise(size_t(kNoiseFrames + block + 7));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (float& v : noise)
        v = sample(random);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* pointers[2] = {left.data(), right.data()};
    long long frames = 0;
    long long blocks = 0;
    const auto count = static_cast<long long>(row.moving.size());
    for (auto _ : state) {
        module->setParameter(row.moving[size_t(blocks % count)], (blocks / count) % 2 ? 0.35f : 0.65f);
        const long long at = (frames + 97 * blocks) % kNoiseFrames;
        std::copy(noise.begin() + at, noise.begin() + at + block, left.begin());
        std::copy(noise.begin() + at + 7, noise.begin() + at + 7 + block, right.begin());
        unsigned flags = 2u;
        module->process(nullptr, pointers, block, &flags, 0);
        benchmark::DoNotOptimize(left[0]);
        frames += block;
        ++blocks;
    }
    module->release();
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
        for (int block : {64, 512}) {
            std::string name = std::string(row.type) + "/" + std::to_string(block) + "/every-block-moving";
            if (*row.label)
                name += std::string("/") + row.label;
            benchmark::RegisterBenchmark(name.c_str(), [row, block](benchmark::State& state) {
                renderDrive(state, row, block);
            });
        }
    }
    return true;
}();

} // namespace
