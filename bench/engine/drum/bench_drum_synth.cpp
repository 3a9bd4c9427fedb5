// The drum synthesizer at 48 kHz stereo: "cpu_per_second" is processor
// seconds per second of audio rendered. Cases: one voice with the kick,
// nine-kick and both tone layers on; two such voices; and a hit replayed
// from the render cache (the nine-kick off, as a cached hit needs it). A
// new note releases the sounding hit, which fades at 0.99 a sample, so two
// voices sound together for about 900 frames: that case measures the 480
// frames after the second note. The noise, sample and ring layers are
// measured alone, and one voice with all ten layers on.
#include "support/ModuleRig.h"

#include "engine/core/Part.h"
#include "engine/core/PartEvent.h"
#include "engine/drum/DrumSynth.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;

constexpr float kRate = 48000.0f;
constexpr int kHitFrames = 24000; // half a second of every hit

enum Case { kOneVoice = 0, kTwoVoices = 1, kReplay = 2 };

void note(DrumSynth& synth, int n)
{
    unsigned char e[PartEvent::kSize] = {};
    e[0] = kEventStep;
    e[1] = std::uint8_t(n);
    e[2] = 100;
    const float gain = 1.0f;
    std::memcpy(e + 12, &gain, sizeof gain);
    synth.handleEvent(e, 0, true);
}

void render(DrumSynth& synth, std::vector<float>* out, int frames, int block)
{
    for (int done = 0; done < frames; done += block) {
        float* buffers[2] = {out[0].data(), out[1].data()};
        unsigned flags = kProcessNoOutput;
        synth.process(nullptr, buffers, std::min(block, frames - done), &flags, 0);
        benchmark::DoNotOptimize(out[0][0]);
    }
}

// The rig's synthesizer with its content loaded, or null (the run skipped).
DrumSynth* synthOf(testsupport::ModuleRig& rig, benchmark::State& state)
{
    auto* synth = dynamic_cast<DrumSynth*>(rig.module());
    if (!synth) {
        state.SkipWithError("no DrumSynth");
        return nullptr;
    }
    const std::string folder = ZOKA_DRUMSYNTH_CONTENT;
    synth->setData(DrumSynth::kDataContentFolder, folder.c_str(), int(folder.size()));
    return synth;
}

// Note 48 released and every voice stopped, rendered out before the next hit
// (or the nine-kick's glide would hold every later note off).
void silence(DrumSynth& synth, std::vector<float>* out, int block)
{
    const unsigned char off[3] = {0x80, 48, 0};
    const unsigned char stop[3] = {0xB0, 123, 0};
    synth.handleEvent(off, 0, true);
    synth.handleEvent(stop, 0, true);
    render(synth, out, 4800, block);
}

void drumSynth(benchmark::State& state)
{
    const int which = int(state.range(0));
    const int block = int(state.range(1));
    testsupport::ModuleRig rig("DrumSynth", kRate, block);
    DrumSynth* synth = synthOf(rig, state);
    if (!synth)
        return;
    for (int layer = 0; layer < DrumSynth::kLayers; ++layer) {
        const bool on = layer == DrumSynth::kKick || layer == DrumSynth::kTone1 || layer == DrumSynth::kTone2 ||
                        (layer == DrumSynth::kNineKick && which != kReplay);
        synth->setParameter(DrumSynth::kOnSwitch[layer], on ? 1.0f : 0.0f);
    }
    const char* slow[] = {"KDecay", "MK9Decay", "MKtDecay", "MKt2Decay"};
    for (const char* key : slow)
        synth->setParameter(synth->findParameterIndex(key, 0), 1.0f);
    for (const char* key : {"MKtFM", "MKt2FM", "MKtDist", "MKt2Dist"})
        synth->setParameter(synth->findParameterIndex(key, 0), 0.3f);
    std::vector<float> out[2] = {std::vector<float>(size_t(block)), std::vector<float>(size_t(block))};
    const unsigned char off[3] = {0x80, 48, 0};

    if (which == kReplay) {
        // The first hit records; whatever follows replays it.
        note(*synth, 48);
        for (int i = 0; i < 2000 && synth->voiceCount() > 0; ++i)
            render(*synth, out, 4800, block);
        render(*synth, out, block, block);
        if (!synth->cacheValid()) {
            state.SkipWithError("the hit was not cached");
            return;
        }
    }
    const int frames = which == kTwoVoices ? 480 : kHitFrames;
    for (auto _ : state) {
        if (which == kTwoVoices) {
            state.PauseTiming();
            note(*synth, 48);
            render(*synth, out, 2 * block, block);
            synth->handleEvent(off, 0, true);
            state.ResumeTiming();
        }
        note(*synth, 48);
        render(*synth, out, frames, block);
        state.PauseTiming();
        silence(*synth, out, block);
        state.ResumeTiming();
    }
    state.counters["cpu_per_second"] = benchmark::Counter(double(state.iterations()) * frames / kRate,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(drumSynth)
    ->ArgNames({"case", "block"})
    ->Args({kOneVoice, 64})
    ->Args({kOneVoice, 512})
    ->Args({kTwoVoices, 64})
    ->Args({kTwoVoices, 512})
    ->Args({kReplay, 64})
    ->Args({kReplay, 512})
    ->Unit(benchmark::kMillisecond);

// One hit of a single layer, or of all ten (case -1), synthesised live: a
// Velo2 target keeps every hit out of the render cache.
void drumSynthLayer(benchmark::State& state)
{
    const int layer = int(state.range(0));
    const int block = int(state.range(1));
    testsupport::ModuleRig rig("DrumSynth", kRate, block);
    DrumSynth* synth = synthOf(rig, state);
    if (!synth)
        return;
    auto set = [&](const char* key, float value) { synth->setParameter(synth->findParameterIndex(key, 0), value); };
    for (int l = 0; l < DrumSynth::kLayers; ++l)
        synth->setParameter(DrumSynth::kOnSwitch[l], layer < 0 || l == layer ? 1.0f : 0.0f);
    set("Velo2Target", 1.0f / 8.0f);
    // Every layer sounds through the measured half second.
    for (const char* key : {"KDecay", "MK9Decay", "MKtDecay", "MKt2Decay", "MGnHold", "MGnDecay", "MGn2Hold",
                            "MGn2Decay", "MSm1Hold", "MSm1Decay", "MSm2Hold", "MSm2Decay", "MSm3Hold", "MSm3Decay",
                            "MSm1HoldDecay", "MSm2HoldDecay", "MSm3HoldDecay", "MRmLinDec", "MRmDec1", "MRmDec2",
                            "MRmDec3"})
        set(key, 1.0f);
    for (const char* key : {"MSm1ClipLPMode", "MSm2ClipLPMode", "MSm3ClipLPMode"})
        set(key, 0.0f); // "24": no linear fall
    for (const char* key : {"MKtFM", "MKt2FM", "MKtDist", "MKt2Dist", "MRmNoise"})
        set(key, 0.3f);
    set("MSm2Clip", 0.5f); // "Clip"
    set("MSm3Clip", 1.0f); // "Swing"
    set("MGn2Bandpass", 0.6f); // "CLAP MD"
    std::vector<float> out[2] = {std::vector<float>(size_t(block)), std::vector<float>(size_t(block))};
    for (auto _ : state) {
        note(*synth, 48);
        render(*synth, out, kHitFrames, block);
        state.PauseTiming();
        silence(*synth, out, block);
        state.ResumeTiming();
    }
    state.counters["cpu_per_second"] = benchmark::Counter(double(state.iterations()) * kHitFrames / kRate,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(drumSynthLayer)
    ->ArgNames({"layer", "block"})
    ->ArgsProduct({{DrumSynth::kNoise1, DrumSynth::kNoise2, DrumSynth::kSample1, DrumSynth::kSample2,
                    DrumSynth::kSample3, DrumSynth::kRing, -1},
                   {64, 512}})
    ->Unit(benchmark::kMillisecond);

} // namespace
