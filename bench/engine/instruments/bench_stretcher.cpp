// The Stretcher at 48 kHz stereo with its filter on: one voice in each
// stretch mode and eight Varispeed voices, in blocks of 64 and 512 frames.
// "cpu_per_audio_s" is processor seconds per second of audio. A last row
// times one segment decision.
#include "engine/content/BeatAnalysis.h"
#include "engine/content/PitchAnalysis.h"
#include "engine/content/Sample.h"
#include "engine/instruments/Stretcher.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Nox::T8::Sample;
using Nox::T8::Stretcher;

constexpr float kStretchRate = 48000.0f;

// Four seconds of a stereo chord, looped over its second half.
Sample* stereoChord()
{
    const int frames = 4 * 48000;
    // 192000 frames of two 4-byte floats take 1536000 bytes, the same figure as the frames * 8
    // given to Sample below.
    auto data = std::make_unique<std::uint8_t[]>(size_t(frames) * 2 * 4);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / 48000.0;
        const float l = float(0.3 * std::sin(2.0 * M_PI * 220.0 * t) + 0.2 * std::sin(2.0 * M_PI * 277.2 * t));
        const float r = float(0.3 * std::sin(2.0 * M_PI * 329.6 * t) + 0.2 * std::sin(2.0 * M_PI * 220.0 * t));
        std::memcpy(data.get() + 8 * size_t(i), &l, 4);
        std::memcpy(data.get() + 8 * size_t(i) + 4, &r, 4);
    }
    auto* sample = new Sample("bench-stretch", std::move(data), std::uint32_t(frames * 8));
    sample->format = Sample::kFormatFloat;
    sample->channels = 2;
    sample->frames = frames;
    sample->sampleRate = 48000.0f;
    sample->loopEnd = frames;
    // The loop is given by its end and length: 192000 less 96000 puts its start at frame 96000.
    sample->loopLength = frames / 2;
    return sample;
}

// Sets the module up, installs the sample, starts the transport, then plays the notes; the timed
// loop only renders. The looped sample keeps the voices supplied for as long as the benchmark
// library chooses to run.
void renderStretcher(benchmark::State& state, int mode, int voices, int block)
{
    testsupport::ModuleRig rig("Stretcher", kStretchRate, 4096);
    auto* stretcher = dynamic_cast<Stretcher*>(rig.module());
    if (!stretcher) {
        state.SkipWithError("no Stretcher");
        return;
    }
    // The mode is set as a fraction of the range, so modes 0 to 4 map to 0 to 1 in quarters: mode
    // 2 becomes 0.5.
    stretcher->setParameter(Stretcher::kMode, float(mode) / 4.0f);
    stretcher->setParameter(Stretcher::kLoopMode, 1.0f);
    stretcher->setParameter(Stretcher::kFiltOn, 1.0f);
    stretcher->setParameter(Stretcher::kCutoff, 0.7f);
    stretcher->setParameter(Stretcher::kReso, 0.5f);
    stretcher->installSample(stereoChord());
    rig.setTransport(true, 97.0);
    rig.processBlock(nullptr, 0, 64);
    for (int i = 0; i < voices; ++i) {
        // Keys climb in whole tones from 55, so eight voices end at 69 and each plays at its own
        // pitch.
        const unsigned char on[3] = {0x90, static_cast<unsigned char>(55 + 2 * i), 100};
        stretcher->handleEvent(on, 0, true);
    }
    // Keeps the start of the notes out of the timed blocks.
    rig.processBlock(nullptr, 0, 512);
    long long frames = 0;
    for (auto _ : state) {
        rig.processBlock(nullptr, 0, block);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        frames += block;
    }
    state.counters["cpu_per_audio_s"] = benchmark::Counter(double(frames) / double(kStretchRate),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void StretcherPolyphonic(benchmark::State& s) { renderStretcher(s, Stretcher::kPolyphonic, 1, int(s.range(0))); }
void StretcherMonophonic(benchmark::State& s) { renderStretcher(s, Stretcher::kMonophonic, 1, int(s.range(0))); }
void StretcherVocoder(benchmark::State& s) { renderStretcher(s, Stretcher::kVocoder, 1, int(s.range(0))); }
void StretcherCyclic(benchmark::State& s) { renderStretcher(s, Stretcher::kCyclic, 1, int(s.range(0))); }
void StretcherVarispeed(benchmark::State& s) { renderStretcher(s, Stretcher::kVarispeed, 1, int(s.range(0))); }
void StretcherVarispeed8(benchmark::State& s) { renderStretcher(s, Stretcher::kVarispeed, 8, int(s.range(0))); }

// One segment decision of a Polyphonic voice on a sample with an onset
// every 5 ms, the play position moving on by about a grain each time.
void StretcherSegmentDecision(benchmark::State& state)
{
    testsupport::ModuleRig rig("Stretcher", kStretchRate, 512);
    auto* stretcher = dynamic_cast<Stretcher*>(rig.module());
    if (!stretcher) {
        state.SkipWithError("no Stretcher");
        return;
    }
    stretcher->setParameter(Stretcher::kMode, 0.0f);
    // The analyses are made by hand and attached before the sample is installed, so the onset
    // spacing and pitch data are known and the same in each run.
    Sample* sample = stereoChord();
    auto* beats = new Nox::T8::BeatAnalysis(sample);
    const int spacing = 240;
    beats->onsetCount = sample->frames / spacing;
    // One entry more than the count marks the end: 192000 / 240 gives 800 onsets, and entry 800
    // lies at frame 192000. The min keeps that last entry inside the sample if the spacing no
    // longer divides it evenly.
    beats->onsets.resize(size_t(beats->onsetCount) + 1);
    for (int i = 0; i <= beats->onsetCount; ++i)
        beats->onsets[size_t(i)].start = std::min(i * spacing, sample->frames);
    sample->addMetadata(beats);
    // One pitch entry per 256 frames, with two to spare: 750 + 2 = 752.
    std::vector<Nox::T8::PitchAnalysis::Entry> entries(size_t(sample->frames / 256 + 2));
    // The first value cycles through 218 to 224 and the second turns negative at each fifth entry,
    // starting with entry 0, so decisions meet varied data instead of one constant pitch.
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i] = {218.0f + float(i % 7), i % 5 ? 0.9f : -0.2f};
    sample->addMetadata(new Nox::T8::PitchAnalysis(entries));
    stretcher->installSample(sample);
    rig.setTransport(true, 97.0);
    rig.processBlock(nullptr, 0, 64);
    const unsigned char on[3] = {0x90, 60, 100};
    stretcher->handleEvent(on, 0, true);
    rig.processBlock(nullptr, 0, 64);
    // The mode asked for is not taken on trust: had the voice started in another mode, the loop
    // would time a different decision under this name.
    if (stretcher->newestVoiceMode() != Stretcher::kPolyphonic) {
        state.SkipWithError("the voice fell back from Polyphonic");
        return;
    }
    double position = 0.0;
    // Stops 4096 frames short of the sample's end, at 187904.
    const double end = double(sample->frames) - 4096.0;
    for (auto _ : state) {
        stretcher->decideNextSegment(position);
        position += 1733.0;
        // Subtracting end instead of going back to 0 shifts each pass: step 109 reaches 188897 and
        // wraps to 993, so the next pass asks about new positions. No audio is rendered in this
        // loop.
        if (position >= end)
            position -= end;
    }
}

// Takes no Arg because the block size plays no part here; the result is the plain time per
// iteration.
BENCHMARK(StretcherSegmentDecision);
BENCHMARK(StretcherPolyphonic)->Arg(64)->Arg(512);
BENCHMARK(StretcherMonophonic)->Arg(64)->Arg(512);
BENCHMARK(StretcherVocoder)->Arg(64)->Arg(512);
BENCHMARK(StretcherCyclic)->Arg(64)->Arg(512);
BENCHMARK(StretcherVarispeed)->Arg(64)->Arg(512);
BENCHMARK(StretcherVarispeed8)->Arg(64)->Arg(512);

} // namespace
