// The time effects in set-ups the module table does not reach: 48 kHz
// stereo noise, blocks of 64 and 512 frames. The "cpu_per_audio_s" column
// is processor seconds per second of audio rendered. The program runs in
// the generated content folder, where ConvolutionLeslie finds its impulses.
#include "bench/BenchMain.h"
#include "support/ModuleRig.h"

#include "engine/fx-time/ConvolutionLeslie.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using testsupport::ModuleRig;

constexpr float kRate = 48000.0f;
constexpr int kMaxBlock = 512;
constexpr int kNoiseFrames = 48000;

struct Setup
{
    const char* name;
    const char* type;
    // Settings after creation; answers a note for the row's label.
    std::function<std::string(vxDSP*)> set;
};

void renderSetup(benchmark::State& state, const Setup& setup, int block)
{
    ModuleRig rig(setup.type, kRate, kMaxBlock);
    if (!rig.valid()) {
        state.SkipWithError("the type builds no module");
        return;
    }
    const std::string note = setup.set(rig.module());
    if (!note.empty())
        state.SetLabel(note);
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

int indexOf(vxDSP* module, const char* key)
{
    return module->findParameterIndex(key, 0);
}

const Setup kSetups[] = {
    {"RotarySpeaker/modelB", "RotarySpeaker",
     [](vxDSP* m) {
         m->setParameter(indexOf(m, "Model"), 1.0f);
         return std::string("lattice of 20 stages");
     }},
    {"ConvolutionLeslie/impulses", "ConvolutionLeslie",
     [](vxDSP* m) {
         const auto* leslie = dynamic_cast<const Nox::T8::ConvolutionLeslie*>(m);
         if (!leslie || !leslie->hasImpulses())
             return std::string("no impulse file: passes the input");
         return "impulse length " + std::to_string(leslie->impulseLength()) + ", " +
                std::to_string(leslie->impulseCount()) + " impulses";
     }},
};

} // namespace

int main(int argc, char** argv)
{
    std::error_code ignored;
    std::filesystem::current_path(ZOKA_CONTENT_FOLDER, ignored);
    for (const Setup& setup : kSetups) {
        for (int block : {64, 512}) {
            const std::string row = std::string(setup.name) + "/" + std::to_string(block);
            benchmark::RegisterBenchmark(row.c_str(),
                                         [&setup, block](benchmark::State& state) { renderSetup(state, setup, block); });
        }
    }
    return benchsupport::runRegistered(argc, argv);
}
