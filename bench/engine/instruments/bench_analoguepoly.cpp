// The analogue polysynth: 8 voices of quad oscillators with sync, ring,
// drive, doubling and full resonance, at 48 and 96 kHz in blocks of 64 and
// 512 frames ("cpu_per_audio_s" is processor seconds per second of audio),
// and the cost of one per-millisecond control update of one voice.
#include "engine/instruments/AnaloguePoly.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

namespace {

using Nox::T8::AnaloguePoly;
using Nox::T8::AnaloguePolyVoice;
using Nox::T8::T8Voice;

// Builds the rig, sets the sound and starts the notes in its constructor, so a row that declares
// one enters its timed loop with the notes already played. A failed cast leaves poly null, and
// callers must test it before using the patch.
struct HeavyPatch
{
    explicit HeavyPatch(float rate) : rig("AnaloguePoly", rate, 4096)
    {
        poly = dynamic_cast<AnaloguePoly*>(rig.module());
        if (!poly)
            return;
        const float values[][2] = {
            {AnaloguePoly::kPolyphony, 1.0f}, {AnaloguePoly::kDoubling, 1.0f}, {AnaloguePoly::kOsc1Quad, 1.0f},
            {AnaloguePoly::kOsc2Quad, 1.0f},  {AnaloguePoly::kOsc2Sync, 1.0f}, {AnaloguePoly::kMixRing, 0.7f},
            {AnaloguePoly::kMixDrive, 0.8f},  {AnaloguePoly::kReso, 1.0f},     {AnaloguePoly::kCutoff, 0.6f},
            {AnaloguePoly::kLfo1Depth, 0.3f}, {AnaloguePoly::kAmpShape, 0.7f}, {AnaloguePoly::kEnv2Sus, 1.0f},
        };
        for (const auto& v : values)
            poly->setParameter(int(v[0]), v[1]);
        rig.processBlock(nullptr, 0, 64);
        // Keys 48, 51, 54 up to 69: eight different notes, each at velocity 100.
        for (int i = 0; i < 8; ++i) {
            const unsigned char on[3] = {0x90, static_cast<unsigned char>(48 + 3 * i), 100};
            poly->handleEvent(on, 0, true);
        }
        // Runs one block after the note-ons here, outside the timing, so the loops don't measure
        // the first block of the notes.
        rig.processBlock(nullptr, 0, 512);
    }
    testsupport::ModuleRig rig;
    AnaloguePoly* poly = nullptr;
};

// Takes the sample rate from the first argument and the block size from the second.
void render(benchmark::State& state)
{
    const float rate = float(state.range(0));
    const int block = int(state.range(1));
    HeavyPatch p(rate);
    if (!p.poly) {
        state.SkipWithError("no AnaloguePoly");
        return;
    }
    long long frames = 0;
    for (auto _ : state) {
        p.rig.processBlock(nullptr, 0, block);
        benchmark::DoNotOptimize(p.rig.output(0)[0]);
        frames += block;
    }
    // Inverting the rate gives processor time divided by audio time: 1500 blocks of 64 frames at
    // 48000 are 2 s of audio, so 0.1 s of processor time reads 0.05.
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(rate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Repeats the update on the held voices with no audio rendered in between. The null test on poly
// must come first, as voices() is called through it.
void controlUpdate(benchmark::State& state)
{
    HeavyPatch p(48000.0f);
    if (!p.poly || !p.poly->voices()) {
        state.SkipWithError("no voice");
        return;
    }
    long long updates = 0;
    for (auto _ : state) {
        for (T8Voice* v = p.poly->voices(); v; v = v->nextInUser) {
            AnaloguePolyVoice::controlUpdate(AnaloguePoly::stateOf(v));
            ++updates;
        }
    }
    // One iteration walks the whole voice list, so the time is divided by updates, not iterations:
    // 8 voices in 4 µs read 0.5 µs.
    state.counters["s_per_voice_update"] =
        benchmark::Counter(double(updates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(render)->Name("AnaloguePoly/8voices/heavy")->Args({48000, 64})->Args({48000, 512})->Args({96000, 64})->Args({96000, 512});
BENCHMARK(controlUpdate)->Name("AnaloguePoly/control-update");
