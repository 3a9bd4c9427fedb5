// The detuned-saw synthesizer with 16 voices at its default detune, and each
// bass line playing a sixteenth-note line at 120 beats per minute with
// accents and glides, at 48 kHz stereo in blocks of 64 and 512 frames.
// "cpu_per_audio_s" is processor seconds per second of audio.
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr float kRate = 48000.0f;
constexpr int kPatchMaxPoly = 39;
constexpr long long kSixteenth = 6000; // frames at 120 beats per minute

void note(vxDSP* module, unsigned char status, int key, int velocity)
{
    const unsigned char e[3] = {status, static_cast<unsigned char>(key), static_cast<unsigned char>(velocity)};
    module->handleEvent(e, 0, true);
}

void counters(benchmark::State& state, long long frames)
{
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void superAnalog(benchmark::State& state, int block)
{
    testsupport::ModuleRig rig("SuperAnalog", kRate, 4096);
    if (!rig.valid()) {
        state.SkipWithError("no SuperAnalog");
        return;
    }
    rig.patch()->setParameter(kPatchMaxPoly, 1.0f);
    rig.processBlock(nullptr, 0, 64);
    for (int i = 0; i < 16; ++i)
        note(rig.module(), 0x90, 36 + 3 * i, 100);
    rig.processBlock(nullptr, 0, 512);
    long long frames = 0;
    for (auto _ : state) {
        rig.processBlock(nullptr, 0, block);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        frames += block;
    }
    counters(state, frames);
}

// One bar: key, velocity (101 and up accents), and whether the step glides
// from the one before (it starts before that one ends).
struct Step
{
    int key;
    int velocity;
    bool glide;
};
constexpr Step kLine[16] = {{36, 110, false}, {36, 80, false}, {48, 90, true},  {36, 80, false},
                            {39, 120, false}, {41, 80, true},  {43, 90, false}, {36, 127, false},
                            {36, 80, false},  {46, 90, true},  {48, 110, true}, {36, 80, false},
                            {34, 100, false}, {36, 120, true}, {39, 80, false}, {43, 90, true}};

void bassLine(benchmark::State& state, const char* type, int block)
{
    testsupport::ModuleRig rig(type, kRate, 4096);
    if (!rig.valid()) {
        state.SkipWithError("no module");
        return;
    }
    vxDSP* module = rig.module();
    long long frames = 0, nextStep = 0;
    int step = 0, held = -1;
    for (auto _ : state) {
        while (nextStep < frames + block) {
            const Step& s = kLine[step];
            if (s.glide) {
                note(module, 0x90, s.key, s.velocity);
                if (held >= 0 && held != s.key)
                    note(module, 0x80, held, 64);
            } else {
                if (held >= 0)
                    note(module, 0x80, held, 64);
                note(module, 0x90, s.key, s.velocity);
            }
            held = s.key;
            step = (step + 1) % 16;
            nextStep += kSixteenth;
        }
        rig.processBlock(nullptr, 0, block);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        frames += block;
    }
    counters(state, frames);
}

} // namespace

BENCHMARK_CAPTURE(superAnalog, voices16_block64, 64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(superAnalog, voices16_block512, 512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bassLine, VintageBassline_block64, "VintageBassline", 64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bassLine, VintageBassline_block512, "VintageBassline", 512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bassLine, BasslineMKII_block64, "BasslineMKII", 64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bassLine, BasslineMKII_block512, "BasslineMKII", 512)->Unit(benchmark::kMicrosecond);
