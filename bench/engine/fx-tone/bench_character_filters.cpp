// The character filters over stereo noise at 48 kHz, blocks of 64 and 512
// frames: "VintageFilter" with the envelope and the LFO moving its cutoff,
// and "SaturationFilter" in "DCF" and "VCF" with the drive changed every
// block, so the model coefficients are derived every sample. The
// "cpu_per_audio_s" column is processor seconds per second of audio.
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/vxDSP.h"
#include "engine/fx-tone/SaturationFilter.h"
#include "engine/fx-tone/VintageFilter.h"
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

struct Setting
{
    int index;
    float value;
};

// `fixed` before prepare; `moving`, when not negative, alternates between
// two values every block.
void renderFilter(benchmark::State& state, const char* type, const std::vector<Setting>& fixed, int moving, int block)
{
    registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = kRate;
    info.maxBlockSize = block;
    vxDSP_Parent parent;
    PartEntry entry;
    createModule(entry, type, &parent, &info);
    vxDSP* module = entry.object;
    if (!module) {
        state.SkipWithError("the type builds no module");
        return;
    }
    for (const Setting& s : fixed)
        module->setParameter(s.index, s.value);
    module->prepare(&info);
    std::vector<float> noise(static_cast<size_t>(kNoiseFrames + block + 7));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (float& v : noise)
        v = sample(random);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* pointers[2] = {left.data(), right.data()};
    long long frames = 0;
    long long blocks = 0;
    for (auto _ : state) {
        if (moving >= 0)
            module->setParameter(moving, blocks % 2 ? 0.35f : 0.65f);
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

struct Row
{
    const char* type;
    const char* name;
    std::vector<Setting> fixed;
    int moving;
};

[[maybe_unused]] const bool registered = [] {
    using VF = VintageFilter;
    using SF = SaturationFilter;
    const std::vector<Row> rows = {
        {"VintageFilter", "envelope-and-lfo-moving",
         {{VF::kResonance, 0.7f}, {VF::kEnvDepth, 0.9f}, {VF::kLfoDepth, 0.7f}, {VF::kLfoRate, 0.8f}}, -1},
        {"SaturationFilter", "dcf-drive-every-block", {{SF::kFilterType, 0.0f}, {SF::kResonanceFactor, 0.5f}},
         SF::kDistortionGain},
        {"SaturationFilter", "vcf-drive-every-block", {{SF::kFilterType, 1.0f}, {SF::kResonanceFactor, 0.5f}},
         SF::kDistortionGain},
    };
    for (const Row& row : rows) {
        for (int block : {64, 512}) {
            const std::string name = std::string(row.type) + "/" + std::to_string(block) + "/" + row.name;
            benchmark::RegisterBenchmark(name.c_str(), [row, block](benchmark::State& state) {
                renderFilter(state, row.type, row.fixed, row.moving, block);
            });
        }
    }
    return true;
}();

} // namespace
