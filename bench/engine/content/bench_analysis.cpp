// Analyses a sample gets on first use: the waveform overview of a 60-second
// stereo sample and the beat analysis (mono mix included) of a 10-second
// stereo drum loop, both at 44.1 kHz, in milliseconds per sample.
#include "engine/content/BeatAnalysis.h"
#include "engine/content/WaveformOverview.h"
#include "tests/engine/content/SynthSamples.h"

#include <benchmark/benchmark.h>

namespace {

using namespace Nox::T8;

constexpr float kRate = 44100.0f;

void overviewOf60Seconds(benchmark::State& state)
{
    const int format = int(state.range(0));
    synth::Noise noise;
    std::vector<float> values(size_t(60 * kRate) * 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = 0.5f * noise.next() * float(1 + (i / 88200) % 3) / 3.0f;
    auto sample = synth::makeSample(values, 2, kRate, format);
    for (auto _ : state) {
        WaveformOverview overview(sample.get(), nullptr);
        benchmark::DoNotOptimize(overview.entries.data());
    }
}

void beatAnalysisOf10SecondLoop(benchmark::State& state)
{
    std::vector<synth::Hit> hits;
    const std::vector<float> bars = synth::drumLoop(120, kRate, hits);
    std::vector<float> mono;
    while (mono.size() < size_t(10 * kRate))
        mono.insert(mono.end(), bars.begin(), bars.end());
    mono.resize(size_t(10 * kRate));
    auto sample = synth::makeSample(synth::spread(mono, 2), 2, kRate, 16);
    for (auto _ : state) {
        const auto monoData = BeatAnalysis::mixToMonoFloat(*sample);
        BeatAnalysis analysis(monoData.get(), sample.get(), nullptr);
        benchmark::DoNotOptimize(analysis.tempo);
    }
}

} // namespace

BENCHMARK(overviewOf60Seconds)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(beatAnalysisOf10SecondLoop)->Unit(benchmark::kMillisecond);
