// Both parametric equalisers with every band "In" and a parameter change
// every block, so the glides run all the time: 48 kHz, blocks of 64 and 512
// frames, stereo for "ParametricEQ" and six channels for
// "SurroundParametricEQ" (five filtered, the sixth passed). "AudioInput"
// adds eight host channels of noise to eight channels of the chain, in its
// patch; "Metronome" clicks at 300 BPM with the longest decay, so a click
// always sounds. The "cpu_per_audio_s" column is processor seconds per
// second of audio.
#include "bench/BenchMain.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/vxDSP.h"
#include "engine/fx-tone/ParametricEQBase.h"
#include "engine/modules/EngineModules.h"
#include "engine/fx-tone/Metronome.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;
using Eq = ParametricEQBase;

constexpr float kRate = 48000.0f;
constexpr int kNoiseFrames = 48000;

// Frequencies and gains of every band group and the output, moved in turn.
constexpr int kMoving[] = {Eq::kLowCutFreq, Eq::kLowFreq, Eq::kLowGain, Eq::kLowMidFreq, Eq::kLowMidGain,
                           Eq::kHighMidFreq, Eq::kHighMidGain, Eq::kHighFreq, Eq::kHighGain, Eq::kHighCutFreq,
                           Eq::kGain};

void renderEqualiser(benchmark::State& state, const char* type, int channels, int block)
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
    module->prepare(&info);
    for (int in : {Eq::kLowCutIn, Eq::kLowIn, Eq::kLowMidIn, Eq::kHighMidIn, Eq::kHighIn, Eq::kHighCutIn})
        module->setParameter(in, 1.0f);

    std::vector<float> noise(static_cast<size_t>(kNoiseFrames + block));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (float& v : noise)
        v = sample(random);
    std::vector<std::vector<float>> buffers(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(block)));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    const unsigned extent = withProcessChannels(0u, channels);

    long long frames = 0;
    long long blocks = 0;
    for (auto _ : state) {
        const int moving = kMoving[blocks % std::size(kMoving)];
        module->setParameter(moving, (blocks / std::size(kMoving)) % 2 ? 0.35f : 0.65f);
        const long long at = (frames + 97 * blocks) % kNoiseFrames;
        for (int c = 0; c < channels; ++c)
            std::copy(noise.begin() + at, noise.begin() + at + block, buffers[size_t(c)].begin());
        unsigned flags = 2u | extent;
        module->process(nullptr, pointers.data(), block, &flags, 0);
        benchmark::DoNotOptimize(buffers[0][0]);
        frames += block;
        ++blocks;
    }
    module->release();
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A utility in its patch, driven as its patch drives it: host input
// channels (none for the metronome) with the transport running.
void renderInPatch(benchmark::State& state, const char* type, int hostChannels, int block)
{
    testsupport::ModuleRig rig(type, kRate, block);
    if (!rig.valid()) {
        state.SkipWithError("the type builds no module");
        return;
    }
    rig.setTransport(true, 300.0);
    if (std::string(type) == "Metronome") {
        rig.module()->setParameter(Metronome::kOn, 1.0f);
        rig.module()->setParameter(Metronome::kDecay, 1.0f);
    }
    std::vector<std::vector<float>> input(size_t(hostChannels), std::vector<float>(size_t(kNoiseFrames + block)));
    std::mt19937 random(2);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (auto& channel : input)
        for (float& v : channel)
            v = sample(random);
    std::vector<const float*> pointers(static_cast<size_t>(hostChannels));

    long long frames = 0;
    for (auto _ : state) {
        const long long at = frames % kNoiseFrames;
        for (int c = 0; c < hostChannels; ++c)
            pointers[size_t(c)] = input[size_t(c)].data() + at;
        rig.processBlock(hostChannels > 0 ? pointers.data() : nullptr, hostChannels, block);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        frames += block;
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    struct Row
    {
        const char* type;
        int channels;
    };
    for (const Row& row : {Row{"ParametricEQ", 2}, Row{"SurroundParametricEQ", 6}}) {
        for (int block : {64, 512}) {
            const std::string name = std::string(row.type) + "/" + std::to_string(block) + "/every-band-moving";
            benchmark::RegisterBenchmark(name.c_str(), [row, block](benchmark::State& state) {
                renderEqualiser(state, row.type, row.channels, block);
            });
        }
    }
    struct PatchRow
    {
        const char* type;
        int hostChannels;
        const char* name;
    };
    for (const PatchRow& row : {PatchRow{"AudioInput", 8, "eight-host-channels"}, PatchRow{"Metronome", 0, "clicking-300-bpm"}}) {
        for (int block : {64, 512}) {
            const std::string name = std::string(row.type) + "/" + std::to_string(block) + "/" + row.name;
            benchmark::RegisterBenchmark(name.c_str(), [row, block](benchmark::State& state) {
                renderInPatch(state, row.type, row.hostChannels, block);
            });
        }
    }
    return benchsupport::runRegistered(argc, argv);
}
