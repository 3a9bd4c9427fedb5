// The time effects in their heaviest settings, 48 kHz stereo noise in blocks
// of 64 and 512 frames. The "cpu_per_audio_s" column is processor seconds
// per second of audio rendered.
#include "bench/BenchMain.h"
#include "engine/core/EffectFrame.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Part.h"
#include "engine/core/StreamInfo.h"
#include "engine/core/vxDSP.h"
#include "engine/modules/EngineModules.h"
#include "support/ModuleRig.h"

#include "engine/fx-time/BeatCutter.h"
#include "engine/fx-time/ConvolutionLeslie.h"
#include "engine/fx-time/FilterTapDelay.h"
#include "engine/fx-time/GrainCloud.h"
#include "engine/fx-time/HalfTime.h"
#include "engine/fx-time/MultiChorus.h"
#include "engine/fx-time/MultiTapSurround.h"
#include "engine/fx-time/NonLinearReverb.h"
#include "engine/fx-time/Stutter.h"
#include "engine/fx-time/SurroundReverb.h"
#include "engine/fx-time/TapeDelay.h"
#include "engine/fx-time/TranceGate.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::ModuleRig;

constexpr float kRate = 48000.0f;
constexpr int kMaxBlock = 4096;
constexpr int kNoiseFrames = 48000;

using Setup = std::function<void(vxDSP*)>;

// Noise in -0.5..0.5, `channels` channels of `frames` each, the same on
// every run.
std::vector<std::vector<float>> noiseChannels(int channels, size_t frames)
{
    std::mt19937 random(1);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<std::vector<float>> noise(static_cast<size_t>(channels), std::vector<float>(frames));
    for (auto& channel : noise)
        for (float& v : channel)
            v = sample(random);
    return noise;
}

// The row's counter: CPU seconds per second of audio, for `frames` rendered
// at `rate`.
void reportAudioSeconds(benchmark::State& state, long long frames, float rate)
{
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(rate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Two channels of a second of noise through the rig in blocks of `block`,
// reporting CPU seconds per second of audio.
void renderStereoNoise(benchmark::State& state, ModuleRig& rig, int block, float rate = kRate)
{
    const int noiseFrames = int(rate);
    const auto noise = noiseChannels(2, size_t(noiseFrames + std::max(block, kMaxBlock)));
    long long frames = 0;
    for (auto _ : state) {
        const long long at = rig.now() % noiseFrames;
        const float* in[2] = {noise[0].data() + at, noise[1].data() + at};
        rig.processBlock(in, 2, block);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        frames += block;
    }
    reportAudioSeconds(state, frames, rate);
}

void renderEffect(benchmark::State& state, const std::string& type, const Setup& setup)
{
    const int block = int(state.range(0));
    ModuleRig rig(type, kRate, kMaxBlock);
    if (!rig.valid()) {
        state.SkipWithError("the type builds no module");
        return;
    }
    setup(rig.module());
    // Settings some modules take only in prepare (MultiChorus's voices).
    rig.prepareModule();
    rig.setTransport(true);
    renderStereoNoise(state, rig, block);
}

// All four heads on, wow and flutter at full depth.
void tapeDelayFullHeads(benchmark::State& state)
{
    using Nox::T8::TapeDelay;
    renderEffect(state, "TapeDelay", [](vxDSP* m) {
        for (int tap = 0; tap < TapeDelay::kTaps; ++tap)
            m->setParameter(TapeDelay::kFirstTap + TapeDelay::kTapValues * tap + TapeDelay::kTapOn, 1.0f);
        m->setParameter(TapeDelay::kWow, 1.0f);
        m->setParameter(TapeDelay::kFlutter, 1.0f);
    });
}
BENCHMARK(tapeDelayFullHeads)->ArgName("block")->Arg(64)->Arg(512);

// Pitch mode, all eight taps on with their filters (one of each kind), and
// the cut-off LFO sweeping.
void filterTapDelayPitchFiltered(benchmark::State& state)
{
    using Nox::T8::FilterTapDelay;
    renderEffect(state, "FilterTapDelay", [](vxDSP* m) {
        m->setParameter(FilterTapDelay::kModMode, 1.0f); // Pitch
        m->setParameter(FilterTapDelay::kModDepth, 0.75f);
        m->setParameter(FilterTapDelay::kModRate, 0.3f);
        m->setParameter(FilterTapDelay::kCutoffDepth, 0.8f);
        for (int tap = 0; tap < FilterTapDelay::kTaps; ++tap) {
            const int base = FilterTapDelay::kFirstTap + FilterTapDelay::kTapValues * tap;
            m->setParameter(base + FilterTapDelay::kTapOn, 1.0f);
            m->setParameter(base + FilterTapDelay::kTapFilter, float(1 + tap % 3) / 3.0f);
        }
    });
}
BENCHMARK(filterTapDelayPitchFiltered)->ArgName("block")->Arg(64)->Arg(512);

// Phaser filter at "1/32 triplet": a new step and its filter set every
// 1.25 ms at 120 BPM.
void tranceGatePhaserFast(benchmark::State& state)
{
    using Nox::T8::TranceGate;
    renderEffect(state, "TranceGate", [](vxDSP* m) {
        m->setParameter(TranceGate::kFilterMode, 1.0f); // Phaser
        m->setParameter(TranceGate::kRate, 1.0f);       // 1/32 triplet
    });
}
BENCHMARK(tranceGatePhaserFast)->ArgName("block")->Arg(64)->Arg(512);

// Every probability at 100 %.
void beatCutterAllActions(benchmark::State& state)
{
    using Nox::T8::BeatCutter;
    renderEffect(state, "BeatCutter", [](vxDSP* m) {
        for (int p : {BeatCutter::kRepeat, BeatCutter::kReorder, BeatCutter::kGate, BeatCutter::kScratch,
                      BeatCutter::kFreeze})
            m->setParameter(p, 1.0f);
    });
}
BENCHMARK(beatCutterAllActions)->ArgName("block")->Arg(64)->Arg(512);

// Freeze held and Sweep at 100 %: frozen reads sweeping up every step.
void stutterFrozenSweep(benchmark::State& state)
{
    using Nox::T8::Stutter;
    renderEffect(state, "Stutter", [](vxDSP* m) {
        m->setParameter(Stutter::kFreeze, 1.0f);
        m->setParameter(Stutter::kSweep, 1.0f);
    });
}
BENCHMARK(stutterFrozenSweep)->ArgName("block")->Arg(64)->Arg(512);

// Six voices: Sine runs six heads over two memories side by side; Tri runs
// them in series (path B).
void multiChorusSixVoices(benchmark::State& state, float wave)
{
    using Nox::T8::MultiChorus;
    renderEffect(state, "MultiChorus", [wave](vxDSP* m) {
        m->setParameter(MultiChorus::kVoices, 1.0f);
        m->setParameter(MultiChorus::kLfoWave, wave);
    });
}
void multiChorusSixSine(benchmark::State& state) { multiChorusSixVoices(state, 1.0f); }
void multiChorusSixTri(benchmark::State& state) { multiChorusSixVoices(state, 0.0f); }
BENCHMARK(multiChorusSixSine)->ArgName("block")->Arg(64)->Arg(512);
BENCHMARK(multiChorusSixTri)->ArgName("block")->Arg(64)->Arg(512);

// Effects driven directly, as a patch drives them: five channels for the
// surround taps.
using namespace Nox::T8;
constexpr int kDirectMaxBlock = 512;

template <class Effect>
void renderDirect(benchmark::State& state, int channels, void (*setUp)(Effect&))
{
    const int block = int(state.range(0));
    vxStreamInfo info;
    info.sampleRate = kRate;
    info.maxBlockSize = kDirectMaxBlock;
    vxDSP_Parent parent;
    auto effect = std::make_unique<Effect>(&parent, &info);
    effect->prepare(&info);
    setUp(*effect);

    const auto noise = noiseChannels(5, kNoiseFrames + kDirectMaxBlock);
    std::vector<float> work[5];
    for (auto& c : work)
        c.resize(size_t(block));
    long long frames = 0;
    for (auto _ : state) {
        const long long at = frames % kNoiseFrames;
        float* buffers[5];
        for (int c = 0; c < 5; ++c) {
            std::copy(noise[c].begin() + at, noise[c].begin() + at + block, work[c].begin());
            buffers[c] = work[c].data();
        }
        unsigned flags = channels > 2 ? kProcessFiveChannels : 0u;
        effect->process(nullptr, buffers, block, &flags, 0);
        benchmark::DoNotOptimize(work[0][0]);
        frames += block;
    }
    reportAudioSeconds(state, frames, kRate);
}

void surroundFiveChannels(MultiTapSurround& effect)
{
    // Every tap half to the rear and a third of the front to the centre.
    effect.setParameter(MultiTapSurround::kCentreOutput, 0.33f);
    for (int t = 0; t < MultiTapEngine::kTaps; ++t)
        effect.setParameter(effect.tapIndex(t, MultiTapEngine::kTapRear), 0.5f);
}

void busyCloud(GrainCloud& effect)
{
    // 100 Hz, 800 %: all eight grains busy, each at its own random pitch.
    effect.setParameter(GrainCloud::kRate, 1.0f);
    effect.setParameter(GrainCloud::kLength, 1.0f);
    effect.setParameter(GrainCloud::kRandomPitch, 1.0f);
}

void multiTapSurround(benchmark::State& state)
{
    renderDirect<MultiTapSurround>(state, 5, surroundFiveChannels);
}

void grainCloud(benchmark::State& state)
{
    renderDirect<GrainCloud>(state, 2, busyCloud);
}

BENCHMARK(multiTapSurround)->ArgName("block")->Arg(64)->Arg(512);
BENCHMARK(grainCloud)->ArgName("block")->Arg(64)->Arg(512);

// The surround reverb on five channels of noise, with its defaults and with
// the "Booth" reflections on.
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

    const std::vector<float> noise = noiseChannels(1, size_t(kNoiseFrames + block + 8 * kSurroundChannels))[0];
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
    reportAudioSeconds(state, frames, kRate);
}

// A module at a rate of its own, set before its prepare: the spring reverb
// at 96 kHz, where its chirp runs at a sixth of the rate over the long
// table; the non-linear reverb gated at Time 100 %, its longest gate.
void renderAtRate(benchmark::State& state, const char* type, float rate, int block,
                  const std::vector<std::pair<int, float>>& settings)
{
    testsupport::ModuleRig rig(type, rate, block);
    if (!rig.valid()) {
        state.SkipWithError("the type builds no module");
        return;
    }
    for (const auto& [index, value] : settings)
        rig.module()->setParameter(index, value);
    rig.module()->prepare(rig.module()->getStreamInfo());
    renderStereoNoise(state, rig, block, rate);
}

// Set-ups that need more than values: a model, an impulse file.
struct LabelledSetup
{
    const char* name;
    const char* type;
    // Settings after creation; answers a note for the row's label.
    std::function<std::string(vxDSP*)> set;
};

void renderSetup(benchmark::State& state, const LabelledSetup& setup, int block)
{
    ModuleRig rig(setup.type, kRate, kMaxBlock);
    if (!rig.valid()) {
        state.SkipWithError("the type builds no module");
        return;
    }
    const std::string note = setup.set(rig.module());
    if (!note.empty())
        state.SetLabel(note);
    renderStereoNoise(state, rig, block);
}

int indexOf(vxDSP* module, const char* key)
{
    return module->findParameterIndex(key, 0);
}

const LabelledSetup kSetups[] = {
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

// Both band filters on: the slowed signal, the part above and the part
// below each run through their filters. Also at a block of 8,192 frames,
// the stream's maximum set to it, which runs in pieces of 4,096.
void halfTimeBand(benchmark::State& state)
{
    const int block = int(state.range(0));
    ModuleRig rig("HalfTime", kRate, std::max(block, kMaxBlock));
    if (!rig.valid()) {
        state.SkipWithError("the type builds no module");
        return;
    }
    using Nox::T8::HalfTime;
    rig.module()->setParameter(HalfTime::kOn, 1.0f);
    rig.module()->setParameter(HalfTime::kHpf, 0.3f);
    rig.module()->setParameter(HalfTime::kLpf, 0.7f);
    rig.prepareModule();
    rig.setTransport(true);
    renderStereoNoise(state, rig, block);
}
BENCHMARK(halfTimeBand)->ArgName("block")->Arg(64)->Arg(512)->Arg(8192);

} // namespace

int main(int argc, char** argv)
{
    // ConvolutionLeslie finds its impulses in the generated content folder.
    std::error_code ignored;
    std::filesystem::current_path(ZOKA_CONTENT_FOLDER, ignored);
    for (const LabelledSetup& setup : kSetups) {
        for (int block : {64, 512}) {
            const std::string row = std::string(setup.name) + "/" + std::to_string(block);
            benchmark::RegisterBenchmark(row.c_str(),
                                         [&setup, block](benchmark::State& state) { renderSetup(state, setup, block); });
        }
    }
    for (int block : {64, 512}) {
        for (const bool reflections : {false, true}) {
            const std::string name =
                "SurroundReverb/" + std::to_string(block) + (reflections ? "/five-channels-booth" : "/five-channels");
            benchmark::RegisterBenchmark(name.c_str(), [block, reflections](benchmark::State& state) {
                renderSurroundReverb(state, block, reflections);
            });
        }
    }
    for (int block : {64, 512}) {
        const std::string spring = "SpringReverb/96000/" + std::to_string(block);
        benchmark::RegisterBenchmark(spring.c_str(), [block](benchmark::State& state) {
            renderAtRate(state, "SpringReverb", 96000.0f, block, {});
        });
        const std::string gated = "NonLinearReverb/gated-time-100/" + std::to_string(block);
        benchmark::RegisterBenchmark(gated.c_str(), [block](benchmark::State& state) {
            renderAtRate(state, "NonLinearReverb", 48000.0f, block,
                         {{NonLinearReverb::kShape, 0.0f}, {NonLinearReverb::kRevTime, 1.0f}});
        });
    }
    return benchsupport::runRegistered(argc, argv);
}
