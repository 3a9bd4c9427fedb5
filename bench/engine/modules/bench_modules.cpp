// One table over every built module type: 48 kHz stereo, blocks of 64 and
// 512 frames, with silence and with a busy input (noise on an effect's
// inputs; a chord struck every tenth of a second, with the transport
// running, for instruments and MIDI processors). The "cpu_per_audio_s"
// column is processor seconds per second of audio rendered. Modules that
// cross-fade on a change get rows more with one parameter moving every
// block, so the cross-fade path runs all the time.
#include "bench/BenchMain.h"
#include "support/ModulePrimers.h"
#include "support/ModuleRig.h"

#include "engine/core/ModuleRegistry.h"
#include "engine/modules/EngineModules.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using testsupport::ModuleRig;

constexpr float kRate = 48000.0f;
constexpr int kMaxBlock = 4096;
constexpr int kNoiseFrames = 48000;
constexpr long long kChordEvery = 4800;
constexpr unsigned char kChord[] = {48, 50, 52, 55, 57, 60, 63};

// Type, and the parameter set to another value before every block.
struct MovingRow
{
    const char* type;
    int parameter;
};
const MovingRow kMovingRows[] = {
    {"Delay", 2},        // Time
    {"DynamicDelay", 2}, // Time
    {"JasperDelay", 2},  // Time
    {"FinalDelay", 2},   // Time
    {"MultiTapDelay", 9}, // Tap1Delay
    {"StereoReverb", 2}, // Room Size
};

void renderModule(benchmark::State& state, const std::string& type, int block, bool busy, int moving = -1)
{
    ModuleRig rig(type, kRate, kMaxBlock);
    if (!rig.valid()) {
        state.SkipWithError("the type builds no module");
        return;
    }
    testsupport::primeModule(type, rig.module());
    rig.setTransport(true);

    std::vector<float> noise[2];
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (auto& channel : noise) {
        channel.resize(kNoiseFrames + kMaxBlock);
        for (float& v : channel)
            v = sample(random);
    }
    const bool audioIn = busy && rig.takesAudio();
    const bool notesIn = busy && !rig.takesAudio();

    long long frames = 0;
    for (auto _ : state) {
        if (notesIn && rig.now() % kChordEvery < block) {
            rig.clearMidi();
            for (unsigned char key : kChord) {
                rig.queueMidi(rig.now(), 0x80, key, 0);
                rig.queueMidi(rig.now(), 0x90, key, 100);
            }
        }
        if (moving >= 0)
            rig.module()->setParameter(moving, (rig.now() / block) % 2 ? 0.3f : 0.35f);
        const long long at = rig.now() % kNoiseFrames;
        const float* in[2] = {noise[0].data() + at, noise[1].data() + at};
        rig.processBlock(audioIn ? in : nullptr, audioIn ? 2 : 0, block);
        rig.clearSent();
        benchmark::DoNotOptimize(rig.output(0)[0]);
        frames += block;
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    for (const Nox::T8::ModuleTypeEntry* type : Nox::T8::builtModuleTypes()) {
        const std::string name = type->typeName;
        for (int block : {64, 512}) {
            for (bool busy : {false, true}) {
                const std::string row = name + "/" + std::to_string(block) + "/" + (busy ? "busy" : "silence");
                benchmark::RegisterBenchmark(row.c_str(), [name, block, busy](benchmark::State& state) {
                    renderModule(state, name, block, busy);
                });
            }
        }
    }
    for (const MovingRow& moving : kMovingRows) {
        const std::string name = moving.type;
        const int parameter = moving.parameter;
        for (int block : {64, 512}) {
            const std::string row = name + "/" + std::to_string(block) + "/busy-moving-" + std::to_string(parameter);
            benchmark::RegisterBenchmark(row.c_str(), [name, block, parameter](benchmark::State& state) {
                renderModule(state, name, block, true, parameter);
            });
        }
    }
    return benchsupport::runRegistered(argc, argv);
}
