// The pitch track of a 10-second 44.1 kHz sample, in milliseconds: a sung
// line (harmonic tone with a slow glide) and silence, which takes the long
// detector on every entry.
#include "engine/content/PitchAnalysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kFrames = 10 * kRate;

std::vector<float> glidingTone()
{
    std::vector<float> x(static_cast<size_t>(kFrames));
    double phase = 0.0;
    for (int i = 0; i < kFrames; ++i) {
        const double hz = 110.0 * std::pow(2.0, 2.0 * double(i) / kFrames); // two octaves up
        phase += 2.0 * M_PI * hz / kRate;
        x[size_t(i)] = float(0.5 * std::sin(phase) + 0.25 * std::sin(2.0 * phase) + 0.1 * std::sin(3.0 * phase));
    }
    return x;
}

void analyse(benchmark::State& state, const std::vector<float>& x)
{
    for (auto _ : state) {
        Nox::T8::PitchAnalysis analysis(x.data(), kFrames, float(kRate));
        benchmark::DoNotOptimize(analysis.entries.data());
    }
}

void BM_PitchAnalysisTone(benchmark::State& state)
{
    analyse(state, glidingTone());
}

void BM_PitchAnalysisSilence(benchmark::State& state)
{
    analyse(state, std::vector<float>(static_cast<size_t>(kFrames), 0.0f));
}

} // namespace

BENCHMARK(BM_PitchAnalysisTone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PitchAnalysisSilence)->Unit(benchmark::kMillisecond);
