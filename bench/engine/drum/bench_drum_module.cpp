// The sampled drum module playing a one-bar pattern on ten loaded pads at
// 120 BPM, rendered block by block with every hit at its exact sample, with
// a few pad effects as a kit usually has them or (effects:0) the voices and
// the pads' mix alone, as the product's default kit plays. The
// "realtime" counter is seconds of audio rendered per second of processor
// time: the multiple of real time.
//
// voiceCost: eight voices held on looped samples of one layout through one
// filter mode, at 48 kHz in blocks of 512; "per_voice_sample" is processor
// seconds per voice per output sample.
#include "tests/engine/drum/DrumModuleRig.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace drum_test;

constexpr int kPadsInUse = 10;
constexpr int kSteps = 16;
constexpr float kPi = 3.14159265f;

// Which pads play on each sixteenth, one bit per pad.
constexpr unsigned kPattern[kSteps] = {
    0b0000000101, 0b0000000100, 0b0001000100, 0b0000000100, 0b0010001110, 0b0000000100, 0b0100000100, 0b1000000100,
    0b0000010101, 0b0000000100, 0b0001000101, 0b0000000100, 0b0010001110, 0b0100000100, 0b0000100100, 0b1000001000,
};

Wave drumTone(float hz, float decay, float noise)
{
    return [=](int f, int c) {
        const float t = float(f) / 44100.0f;
        const float hash = std::sin(float(f) * 12.9898f + float(c) * 78.233f) * 43758.5453f;
        const float white = 2.0f * (hash - std::floor(hash)) - 1.0f;
        return (0.7f * std::sin(2.0f * kPi * hz * t) + noise * white) * std::exp(-decay * t);
    };
}

void loadKit(Rig& rig, bool effects)
{
    struct Pad
    {
        int format;
        int channels;
        float seconds;
        float hz;
        float decay;
        float noise;
    } kit[kPadsInUse] = {
        {Sample::kFormat16, 1, 0.5f, 55.0f, 8.0f, 0.05f},      {Sample::kFormat24, 2, 0.4f, 190.0f, 12.0f, 0.5f},
        {Sample::kFormat16, 2, 0.15f, 8000.0f, 40.0f, 0.9f},   {Sample::kFormatFloat, 2, 0.6f, 7000.0f, 6.0f, 0.9f},
        {Sample::kFormat24, 1, 0.3f, 250.0f, 14.0f, 0.7f},     {Sample::kFormat16, 1, 0.7f, 120.0f, 5.0f, 0.1f},
        {Sample::kFormat16, 1, 0.7f, 90.0f, 5.0f, 0.1f},       {Sample::kFormatFloat, 1, 0.2f, 1500.0f, 25.0f, 0.3f},
        {Sample::kFormat24, 2, 1.2f, 5000.0f, 2.0f, 0.8f},     {Sample::kFormat16, 2, 0.3f, 800.0f, 15.0f, 0.2f},
    };
    for (int p = 0; p < kPadsInUse; ++p) {
        const Pad& k = kit[p];
        const int frames = int(k.seconds * 44100.0f);
        rig.module->setLayerSample(p, 0, makeSample(k.format, k.channels, frames, drumTone(k.hz, k.decay, k.noise)));
        rig.module->setLayerSample(p, 1, makeSample(k.format, k.channels, frames, drumTone(k.hz * 1.5f, k.decay, 0.0f)));
        rig.setPad(p, DrumModule::kPan, 0.3f + 0.04f * float(p));
        rig.setPad(p, DrumModule::kSend1, p % 3 == 0 ? 0.6f : 0.0f);
    }
    if (effects) {
        // A few pads with effects, as a kit usually has.
        rig.setPad(0, DrumModule::kFx1Alg, 1.0f / 12.0f);  // EQ
        rig.setPad(1, DrumModule::kFx1Alg, 5.0f / 12.0f);  // Comp
        rig.setPad(2, DrumModule::kFx1Alg, 3.0f / 12.0f);  // Filter
        rig.setPad(4, DrumModule::kFx2Alg, 10.0f / 12.0f); // Tube
    }
    rig.setPad(2, DrumModule::kGroup, 1.0f / 4.0f);   // closed and open hat choke each other
    rig.setPad(3, DrumModule::kGroup, 1.0f / 4.0f);
}

void drumPattern(benchmark::State& state)
{
    const float rate = float(state.range(0));
    const int block = int(state.range(1));
    Rig rig(rate, block);
    loadKit(rig, state.range(2) != 0);

    const int step = int(rate * 60.0f / 120.0f / 4.0f); // a sixteenth at 120 BPM
    const int bar = step * kSteps;
    std::vector<Event> events;
    for (int s = 0; s < kSteps; ++s)
        for (int p = 0; p < kPadsInUse; ++p)
            if (kPattern[s] & (1u << p))
                events.push_back(noteOn(s * step, 48 + p, 70 + 5 * p));

    for (auto _ : state) {
        size_t next = 0;
        for (int start = 0; start < bar; start += block) {
            const int n = std::min(block, bar - start);
            rig.patch.buses.beginBlock(nullptr, rig.pointers.data(), n, 0);
            unsigned flags = noxPlugin::IDSPInterface::kOutputsUninitialised;
            int position = 0;
            while (position < n) {
                while (next < events.size() && events[next].at <= start + position)
                    rig.module->handleEvent(events[next++].bytes.data(), 0, true);
                const int until = next < events.size() ? std::min(n, events[next].at - start) : n;
                rig.module->process(nullptr, rig.pointers.data(), until - position, &flags, position);
                position = until;
            }
            benchmark::DoNotOptimize(rig.host[0][0]);
        }
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] =
        benchmark::Counter(double(state.iterations()) * double(bar) / rate, benchmark::Counter::kIsRate);
    state.counters["voices"] = double(rig.module->voiceCount());
}
BENCHMARK(drumPattern)
    ->ArgNames({"rate", "block", "effects"})
    ->Args({44100, 64, 1})
    ->Args({44100, 512, 1})
    ->Args({48000, 32, 1})
    ->Args({48000, 64, 1})
    ->Args({48000, 512, 1})
    ->Args({48000, 512, 0})
    ->Unit(benchmark::kMillisecond);

constexpr int kLayouts[][2] = {{Sample::kFormat16, 1}, {Sample::kFormat16, 2},    {Sample::kFormat24, 1},
                               {Sample::kFormat24, 2}, {Sample::kFormatFloat, 1}, {Sample::kFormatFloat, 2}};

// range(0): layout (16-bit mono, stereo, 24-bit mono, stereo, float mono,
// stereo); range(1): filter mode 0 LP, 1 BP, 2 HP, 3 EQ, 4 filter off.
void voiceCost(benchmark::State& state)
{
    constexpr int kVoices = 8;
    constexpr int kBlock = 512;
    constexpr int kFrames = 44100;
    const int format = kLayouts[state.range(0)][0];
    const int channels = kLayouts[state.range(0)][1];
    const int mode = int(state.range(1));
    Rig rig(48000.0f, kBlock);
    for (int p = 0; p < kVoices; ++p) {
        Sample* sample = makeSample(format, channels, kFrames, drumTone(100.0f + 150.0f * float(p), 0.5f, 0.3f));
        sample->loopEnd = kFrames;
        sample->loopLength = kFrames / 2;
        rig.module->setLayerSample(p, 0, sample);
        rig.setPad(p, DrumModule::kHold, 1.0f);
        rig.setPad(p, DrumModule::kPan, 0.2f + 0.08f * float(p));
        if (mode == 4)
            rig.setLayer(p, 0, DrumModule::kFilterOn, 0.0f);
        else
            rig.setLayer(p, 0, DrumModule::kFilterMode, float(mode) / 3.0f);
        rig.setPad(p, DrumModule::kPadCutoff, 0.7f);
        rig.setPad(p, DrumModule::kReso, 0.4f);
    }
    auto trigger = [&] {
        for (int p = 0; p < kVoices; ++p)
            rig.module->handleEvent(noteOn(0, 48 + p, 100).bytes.data(), 0, true);
    };
    trigger();
    double voiceSamples = 0.0;
    int blocks = 0;
    for (auto _ : state) {
        // Held voices last 32 seconds: new hits well before that.
        if (++blocks % 2000 == 0)
            trigger();
        rig.patch.buses.beginBlock(nullptr, rig.pointers.data(), kBlock, 0);
        unsigned flags = noxPlugin::IDSPInterface::kOutputsUninitialised;
        rig.module->process(nullptr, rig.pointers.data(), kBlock, &flags, 0);
        voiceSamples += double(rig.module->voiceCount()) * kBlock;
        benchmark::DoNotOptimize(rig.host[0][0]);
    }
    state.counters["per_voice_sample"] =
        benchmark::Counter(voiceSamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = double(rig.module->voiceCount());
}
BENCHMARK(voiceCost)
    ->ArgNames({"layout", "filter"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
