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
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/vxDSP.h"
#include "engine/fx-tone/AudioRecorder.h"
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

// The recorder over noise with the transport running: recording draws the
// overview at its finest, playing loops four bars.
void renderRecorder(benchmark::State& state, int block, bool playing)
{
    registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = kRate;
    info.maxBlockSize = block;
    const double tempo = 120.0;
    info.setTempo(&tempo);
    vxDSP_Parent parent;
    PartEntry entry;
    createModule(entry, "AudioRecorder", &parent, &info);
    vxDSP* module = entry.object;
    if (!module) {
        state.SkipWithError("the type builds no module");
        return;
    }
    module->prepare(&info);
    const std::int32_t finest = AudioRecorder::kMaxOverviewPoints;
    module->setData(AudioRecorder::kDataOverviewSize, &finest, sizeof finest);

    std::vector<float> noise(static_cast<size_t>(kNoiseFrames + block));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (float& v : noise)
        v = sample(random);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* pointers[2] = {left.data(), right.data()};
    long long frames = 0;
    auto run = [&](long long count) {
        for (long long done = 0; done < count; done += block) {
            const long long at = frames % kNoiseFrames;
            std::copy(noise.begin() + at, noise.begin() + at + block, left.begin());
            std::copy(noise.begin() + at, noise.begin() + at + block, right.begin());
            unsigned flags = 2u;
            module->process(nullptr, pointers, block, &flags, 0);
            info.advance(block);
            frames += block;
        }
    };
    if (playing) {
        // Four bars recorded, then the loop.
        module->setParameter(AudioRecorder::kBars, 1.0f);
        run(5 * 96000);
        module->setParameter(AudioRecorder::kMode, 1.0f);
        run(96000);
    }
    const long long start = frames;
    for (auto _ : state) {
        run(block);
        benchmark::DoNotOptimize(left[0]);
    }
    module->release();
    state.counters["cpu_per_audio_s"] = benchmark::Counter(double(frames - start) / double(kRate),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A light equaliser or the enhancer over stereo noise with one of its
// parameters moved every block, so its ramps run all the time.
void renderMoving(benchmark::State& state, const char* type, std::vector<int> moving, int block)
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
    std::vector<float> noise(static_cast<size_t>(kNoiseFrames + block));
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    for (float& v : noise)
        v = sample(random);
    std::vector<float> left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    float* pointers[2] = {left.data(), right.data()};
    long long frames = 0;
    long long blocks = 0;
    for (auto _ : state) {
        const int parameter = moving[size_t(blocks) % moving.size()];
        module->setParameter(parameter, (blocks / static_cast<long long>(moving.size())) % 2 ? 0.35f : 0.65f);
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
    for (const MovingRow& row : movingRows) {
        for (int block : {64, 512}) {
            const std::string name = std::string(row.type) + "/" + std::to_string(block) + "/every-block-moving";
            benchmark::RegisterBenchmark(name.c_str(), [row, block](benchmark::State& state) {
                renderMoving(state, row.type, row.moving, block);
            });
        }
    }
    return benchsupport::runRegistered(argc, argv);
}
