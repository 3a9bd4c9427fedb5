// Both parametric equalisers with every band "In" and a parameter change
// every block, so the glides run all the time: 48 kHz, blocks of 64 and 512
// frames, stereo for "ParametricEQ" and six channels for
// "SurroundParametricEQ" (five filtered, the sixth passed). "AudioInput"
// adds eight host channels of noise to eight channels of the chain, in its
// patch; "Metronome" clicks at 300 BPM with the longest decay, so a click
// always sounds. "AudioRecorder" records with the overview at 320 points
// per bar, and loops in "Play". "ThreeBandEQ", "GraphicEQ", "KillEQ" and
// "Enhancer" run on stereo noise with one parameter moved every block, so
// their ramps run all the time. The "cpu_per_audio_s" column is processor
// seconds per second of audio.
#include "bench/BenchMain.h"
#include "bench/engine/fx-tone/ToneBench.h"
#include "engine/core/Part.h"
#include "engine/core/vxDSP.h"
#include "engine/fx-tone/AudioRecorder.h"
#include "engine/fx-tone/ParametricEQBase.h"
#include "engine/fx-tone/Metronome.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;
using namespace tonebench;
using Eq = ParametricEQBase;

// Frequencies and gains of every band group and the output, moved in turn.
const std::vector<int> kMoving = {Eq::kLowCutFreq, Eq::kLowFreq, Eq::kLowGain, Eq::kLowMidFreq, Eq::kLowMidGain,
                                  Eq::kHighMidFreq, Eq::kHighMidGain, Eq::kHighFreq, Eq::kHighGain, Eq::kHighCutFreq,
                                  Eq::kGain};

void renderEqualiser(benchmark::State& state, const char* type, int channels, int block)
{
    const auto rig = makeModule(state, type, block, false);
    if (!rig)
        return;
    vxDSP* module = rig->module;
    for (int in : {Eq::kLowCutIn, Eq::kLowIn, Eq::kLowMidIn, Eq::kHighMidIn, Eq::kHighIn, Eq::kHighCutIn})
        module->setParameter(in, 1.0f);

    const std::vector<float> source = noise(1, block);
    Channels buffers(channels, block);
    run(state, module, buffers, block, withProcessChannels(0u, channels), [&](long long frames, long long blocks) {
        moveInTurn(module, kMoving, blocks, 0.35f, 0.65f);
        const long long at = (frames + 97 * blocks) % kNoiseFrames;
        for (int c = 0; c < channels; ++c)
            buffers.fill(c, source, at);
    });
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
    reportCpuPerAudioSecond(state, frames);
}

// The recorder over noise with the transport running: recording draws the
// overview at its finest, playing loops four bars.
void renderRecorder(benchmark::State& state, int block, bool playing)
{
    const auto rig = makeModule(state, "AudioRecorder", block, true);
    if (!rig)
        return;
    vxDSP* module = rig->module;
    const std::int32_t finest = AudioRecorder::kMaxOverviewPoints;
    module->setData(AudioRecorder::kDataOverviewSize, &finest, sizeof finest);

    const std::vector<float> source = noise(1, block);
    Channels buffers(2, block);
    long long frames = 0;
    auto feed = [&](long long count) {
        for (long long done = 0; done < count; done += block) {
            const long long at = frames % kNoiseFrames;
            buffers.fillStereo(source, at, 0);
            processBlock(module, buffers, block);
            rig->info.advance(block);
            frames += block;
        }
    };
    if (playing) {
        // Four bars recorded, then the loop.
        module->setParameter(AudioRecorder::kBars, 1.0f);
        feed(5 * 96000);
        module->setParameter(AudioRecorder::kMode, 1.0f);
        feed(96000);
    }
    const long long start = frames;
    for (auto _ : state) {
        feed(block);
        benchmark::DoNotOptimize(buffers[0][0]);
    }
    reportCpuPerAudioSecond(state, frames - start);
}

// A light equaliser or the enhancer over stereo noise with one of its
// parameters moved every block, so its ramps run all the time.
void renderMoving(benchmark::State& state, const char* type, const std::vector<int>& moving, int block)
{
    const auto rig = makeModule(state, type, block, false);
    if (!rig)
        return;
    vxDSP* module = rig->module;
    const std::vector<float> source = noise(1, block);
    Channels buffers(2, block);
    run(state, module, buffers, block, 0u, [&](long long frames, long long blocks) {
        moveInTurn(module, moving, blocks, 0.35f, 0.65f);
        const long long at = (frames + 97 * blocks) % kNoiseFrames;
        buffers.fillStereo(source, at, 7);
    });
}

} // namespace

int main(int argc, char** argv)
{
    struct Row
    {
        const char* type;
        int channels;
    };
    for (const Row& row : {Row{"ParametricEQ", 2}, Row{"SurroundParametricEQ", 6}})
        registerBlocks(row.type, "every-band-moving", [row](benchmark::State& state, int block) {
            renderEqualiser(state, row.type, row.channels, block);
        });
    struct PatchRow
    {
        const char* type;
        int hostChannels;
        const char* name;
    };
    for (const PatchRow& row : {PatchRow{"AudioInput", 8, "eight-host-channels"}, PatchRow{"Metronome", 0, "clicking-300-bpm"}})
        registerBlocks(row.type, row.name, [row](benchmark::State& state, int block) {
            renderInPatch(state, row.type, row.hostChannels, block);
        });
    for (int block : {64, 512}) {
        for (const bool playing : {false, true}) {
            const std::string name =
                "AudioRecorder/" + std::to_string(block) + (playing ? "/looping" : "/recording-overview-320");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [block, playing](benchmark::State& state) { renderRecorder(state, block, playing); });
        }
    }
    // Gains, frequencies and the output in turn; the graphic equaliser's
    // sliders.
    struct MovingRow
    {
        const char* type;
        std::vector<int> moving;
    };
    const MovingRow movingRows[] = {
        {"ThreeBandEQ", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"GraphicEQ", {0, 2, 4, 5, 7, 9, 10}},
        {"KillEQ", {3, 4, 5, 6, 7, 8, 9}},
        {"Enhancer", {0, 1, 2, 3, 4, 6}},
    };
    for (const MovingRow& row : movingRows)
        registerBlocks(row.type, "every-block-moving", [row](benchmark::State& state, int block) {
            renderMoving(state, row.type, row.moving, block);
        });
    return benchsupport::runRegistered(argc, argv);
}
