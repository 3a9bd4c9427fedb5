// The vowel and vocoding modules at 48 kHz stereo in blocks of 64 and 512
// frames: the talk box over noise, each vocoder engine with 24 bands (with
// the longest block, which in the digital engine holds a frame analysis)
// and the phoneme singer singing with two TestSynth targets.
// "cpu_per_audio_s" is processor seconds per second of audio.
#include "engine/core/Instance.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/instruments/Vocoder.h"
#include "engine/modules/EngineModules.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace {

using Nox::T8::Vocoder;

constexpr float kRate = 48000.0f;
constexpr int kMaxBlock = 512;

void perAudioSecond(benchmark::State& state, long long frames)
{
    // The inverted rate is time divided by audio seconds: 48000 frames rendered in 0.01 s give
    // 0.01.
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / double(kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Fills one longest block with noise within 0.25 either way. The seed picks the sequence, so equal
// seeds give equal channels.
std::vector<float> noise(unsigned seed)
{
    std::vector<float> x(kMaxBlock);
    std::mt19937 random(seed);
    for (float& v : x)
        v = float(int(random() % 2001) - 1000) * 2.5e-4f;
    return x;
}

// Feeds the same block of noise to an effect over and over. A mode of 0 or more selects a vocoder
// engine; a negative one leaves the module at its defaults.
void effect(benchmark::State& state, const char* type, int mode)
{
    const int block = int(state.range(0));
    testsupport::ModuleRig rig(type, kRate, kMaxBlock);
    vxDSP* module = rig.module();
    if (!module) {
        state.SkipWithError("no module");
        return;
    }
    // These parameter numbers belong to Vocoder and would set something unrelated on the talk box,
    // which therefore passes -1.
    if (mode >= 0) {
        module->setParameter(Vocoder::kMode, float(mode));
        module->setParameter(Vocoder::kBands, 1.0f);
    }
    // Different seeds keep left and right from being identical.
    const std::vector<float> left = noise(5), right = noise(6);
    const float* input[2] = {left.data(), right.data()};
    long long frames = 0;
    double longest = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        rig.processBlock(input, 2, block);
        // The average hides a block that does much more work than its neighbours, so the longest
        // is kept as well. It is wall-clock time, so an interruption by the system counts too, and
        // the clock reads themselves fall inside the timed loop.
        longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(rig.output(0)[0]);
        frames += block;
    }
    perAudioSecond(state, frames);
    if (mode >= 0)
        state.counters["longest_block_s"] = longest;
}

void talkBox(benchmark::State& state) { effect(state, "TalkBox", -1); }
void vocoderDigital(benchmark::State& state) { effect(state, "Vocoder", 0); }
void vocoderAnalog(benchmark::State& state) { effect(state, "Vocoder", 1); }

// Children="2" on the first part refers to the two TestSynth parts listed after it.
const char kSingerPatch[] = "<T8Patch Version=\"1.0\"><T8Part Type=\"VocalSynth\" Name=\"Singer\" Children=\"2\"/>"
                            "<T8Part Type=\"TestSynth\" Name=\"Noise\"/><T8Part Type=\"TestSynth\" Name=\"Voice\"/>"
                            "</T8Patch>";

// Runs a whole instance instead of a ModuleRig, because the singer needs its target parts beside
// it in a patch.
void singer(benchmark::State& state)
{
    const int block = int(state.range(0));
    // The module types are registered before createPatch, which has to find them by the names in
    // the XML.
    Nox::T8::registerEngineModules();
    vxStreamInfo info;
    info.sampleRate = kRate;
    info.maxBlockSize = kMaxBlock;
    info.outputChannels = 2;
    auto instance = std::make_unique<Nox::T8::T8Instance>(nullptr, &info);
    instance->prepare(&info);
    // The length leaves out the literal's terminating null.
    Nox::T8::T8Patch* patch = instance->createPatch(kSingerPatch, int(sizeof kSingerPatch - 1));
    if (!patch) {
        state.SkipWithError("no patch");
        return;
    }
    instance->replacePatch(patch);
    std::vector<float> left(kMaxBlock), right(kMaxBlock);
    float* buffers[2] = {left.data(), right.data()};
    const unsigned char on[3] = {0x90, 60, 100};
    // One note, key 60, is started before the timing and never released, so it is held through the
    // whole run.
    instance->receiveEvent(on, 0, true);
    long long frames = 0;
    for (auto _ : state) {
        // process takes the flags by address, so they are cleared for each block and nothing
        // carries over from the last.
        unsigned flags = 0;
        instance->process(nullptr, buffers, block, &flags, 0);
        benchmark::DoNotOptimize(left[0]);
        frames += block;
    }
    perAudioSecond(state, frames);
}

BENCHMARK(talkBox)->Name("TalkBox")->Arg(64)->Arg(512);
BENCHMARK(vocoderDigital)->Name("Vocoder/Digital/24bands")->Arg(64)->Arg(512);
BENCHMARK(vocoderAnalog)->Name("Vocoder/Analog/24bands")->Arg(64)->Arg(512);
BENCHMARK(singer)->Name("VocalSynth/2targets")->Arg(64)->Arg(512);

} // namespace
