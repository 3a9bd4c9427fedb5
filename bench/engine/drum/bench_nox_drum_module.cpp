// The second sampled drum module with all sixteen pads sounding, both
// layers on looped samples of one layout (16-bit or float), held, at 48 kHz
// in blocks of 64 and 512. "cpu_per_audio_s" is processor seconds per
// second of stereo audio rendered.
//
// noxSixteenLoops: every pad's layer A a slice loop of sixteen slices over
// four beats, all sixteen running at 180 bpm (a slice every 4000 samples on
// every pad), at 48 kHz in blocks of 64 and 512.
#include "tests/engine/drum/DrumModuleRig.h"

#include "engine/drum/NOXDrumModule.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace drum_test;
using Nox::T8::NOXDrumModule;
using NoxModule = PatchedModule<NOXDrumModule>;

// One block of `block` samples rendered.
void render(NoxModule& rig, int block)
{
    rig.patch.buses.beginBlock(nullptr, rig.pointers.data(), block, 0);
    unsigned flags = noxPlugin::IDSPInterface::kOutputsUninitialised;
    rig.module->process(nullptr, rig.pointers.data(), block, &flags, 0);
    benchmark::DoNotOptimize(rig.host[0][0]);
}

// Processor seconds per second of the `frames` rendered, and the voices
// sounding at the end.
void report(benchmark::State& state, const NoxModule& rig, long long frames, float rate)
{
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / rate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = double(rig.module->voiceCount());
}

// A note on every pad.
void hitEveryPad(NOXDrumModule& module)
{
    for (int p = 0; p < NOXDrumModule::kPads; ++p) {
        const unsigned char on[3] = {0x90, std::uint8_t(48 + p), 100};
        module.handleEvent(on, 0, true);
    }
}

void noxSixteenPads(benchmark::State& state)
{
    constexpr float kRate = 48000.0f;
    constexpr int kFrames = 44100;
    const int format = state.range(0) == 0 ? Sample::kFormat16 : Sample::kFormatFloat;
    const int block = int(state.range(1));
    NoxModule rig(kRate, block);
    auto& module = rig.module;
    for (int p = 0; p < NOXDrumModule::kPads; ++p) {
        for (int l = 0; l < 2; ++l) {
            const float hz = 80.0f + 60.0f * float(p) + 40.0f * float(l);
            Sample* sample = makeSample(format, l + 1, kFrames, [hz](int f, int c) {
                return 0.3f * std::sin(6.2831853f * hz * float(f) / 44100.0f + float(c));
            });
            sample->loopEnd = kFrames;
            sample->loopLength = kFrames / 2;
            module->setLayerSample(p, l, sample);
        }
        module->setParameter(NOXDrumModule::padParameterIndex(p, NOXDrumModule::kHold), 1.0f);
        module->setParameter(NOXDrumModule::padParameterIndex(p, NOXDrumModule::kPan), 0.2f + 0.04f * float(p));
        module->setParameter(NOXDrumModule::padParameterIndex(p, NOXDrumModule::kReso), 0.4f);
    }
    render(rig, block); // the samples reach the audio side
    hitEveryPad(*module);
    long long frames = 0;
    for (auto _ : state) {
        // Held voices last 32 seconds: new hits well before that.
        if (frames % (48000 * 10) < block && frames > 0)
            hitEveryPad(*module);
        render(rig, block);
        frames += block;
    }
    report(state, rig, frames, kRate);
}
BENCHMARK(noxSixteenPads)
    ->ArgNames({"float", "block"})
    ->ArgsProduct({{0, 1}, {64, 512}})
    ->Unit(benchmark::kMicrosecond);

void noxSixteenLoops(benchmark::State& state)
{
    constexpr float kRate = 48000.0f;
    constexpr double kTempo = 180.0;
    constexpr int kSlices = 16;
    constexpr int kBeats = 4;
    constexpr int kFrames = int(kRate * 60.0 / kTempo) * kBeats;
    constexpr int kSliceFrames = kFrames / kSlices;
    const int block = int(state.range(0));
    NoxModule rig(kRate, block);
    auto& module = rig.module;
    const double tempo = kTempo;
    rig.patch.stream.setTempo(&tempo);
    rig.patch.stream.playing = 1;
    module->transportChanged(4, 0.0f);
    for (int p = 0; p < NOXDrumModule::kPads; ++p) {
        // Each slice a decaying tone of its own.
        Sample* sample = makeSample(Sample::kFormat16, 2, kFrames, [p](int f, int c) {
            const int slice = f / kSliceFrames;
            const float t = float(f % kSliceFrames) / kRate;
            const float hz = 60.0f + 25.0f * float(p) + 90.0f * float(slice);
            return 0.4f * std::sin(6.2831853f * hz * t + float(c)) * std::exp(-12.0f * t);
        });
        sample->sampleRate = kRate;
        sample->sliceCount = kSlices;
        sample->slices.resize(kSlices + 1);
        for (int i = 0; i <= kSlices; ++i)
            sample->slices[size_t(i)] = {i * kSliceFrames, float(kBeats) * float(i) / float(kSlices)};
        module->setLayerSample(p, 0, sample);
        module->setParameter(NOXDrumModule::padParameterIndex(p, NOXDrumModule::kLoopPlayMode), 0.0f); // Note On
        module->setParameter(NOXDrumModule::padParameterIndex(p, NOXDrumModule::kPan), 0.2f + 0.04f * float(p));
        module->setParameter(NOXDrumModule::padParameterIndex(p, NOXDrumModule::kQuantize), 0.5f);
    }
    module->setParameter(NOXDrumModule::kSwing, 0.3f);
    render(rig, block); // the samples reach the audio side
    // Every pad held: its loop runs for as long as the benchmark does.
    hitEveryPad(*module);
    long long frames = 0;
    for (auto _ : state) {
        render(rig, block);
        frames += block;
    }
    report(state, rig, frames, kRate);
}
BENCHMARK(noxSixteenLoops)->ArgName("block")->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond);

} // namespace
