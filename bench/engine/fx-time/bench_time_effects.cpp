// The time effects in their own set-ups: "SurroundReverb" on five channels
// of noise at 48 kHz, blocks of 64 and 512 frames, with its defaults and
// with the "Booth" reflections on. The "cpu_per_audio_s" column is
// processor seconds per second of audio.
#include "bench/BenchMain.h"
#include "engine/core/EffectFrame.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/vxDSP.h"
#include "engine/fx-time/SurroundReverb.h"
#include "engine/modules/EngineModules.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;

constexpr float kRate = 48000.0f;
constexpr int kNoiseFrames = 48000;

void renderSurroundReverb(benchmark::State& state, int block, bool reflections)
{
    registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = kRate;
    info.maxBlockSize = block;
    vxDSP_Parent parent;
    PartEntry entry;
    createModule(entry, "SurroundReverb", &parent, &info);
    vxDSP* module = entry.object;
    if (!module) {
        state.SkipWithError("the type builds no module");
        return;
    }
    if (reflections)
        module->setParameter(ReverbEffect::kERType, 1.0f / 15.0f);
    module->prepare(&info);

    std::vector<float> noise(static_cast<size_t>(kNoiseFrames + block + 8 * kSurroundChannels));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (float& v : noise)
        v = sample(random);
    std::vector<std::vector<float>> buffers(kSurroundChannels, std::vector<float>(static_cast<size_t>(block)));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    const unsigned extent = withProcessChannels(0u, kSurroundChannels);

    long long frames = 0;
    for (auto _ : state) {
        const long long at = frames % kNoiseFrames;
        for (int c = 0; c < kSurroundChannels; ++c)
            std::copy(noise.begin() + at + 7 * c, noise.begin() + at + 7 * c + block, buffers[size_t(c)].begin());
        unsigned flags = 2u | extent;
        module->process(nullptr, pointers.data(), block, &flags, 0);
        benchmark::DoNotOptimize(buffers[0][0]);
        frames += block;
    }
    module->release();
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    for (int block : {64, 512}) {
        for (const bool reflections : {false, true}) {
            const std::string name =
                "SurroundReverb/" + std::to_string(block) + (reflections ? "/five-channels-booth" : "/five-channels");
            benchmark::RegisterBenchmark(name.c_str(), [block, reflections](benchmark::State& state) {
                renderSurroundReverb(state, block, reflections);
            });
        }
    }
    return benchsupport::runRegistered(argc, argv);
}
