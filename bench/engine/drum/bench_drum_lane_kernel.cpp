// The layer voices' lane kernel alone: `lanes` mono lanes reading decoded
// 16-bit values at a typical pitch through the low-pass, one chunk per run,
// on each path this processor has. "frames" counts output samples of the
// whole lane set per second: the kernel's cost is per sample of the set,
// not per lane, while the lanes fit one run.
#include "engine/drum/DrumLanes.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

namespace drumlanes = Nox::T8::drumlanes;

constexpr int kRegion = 2 * (2 * drumlanes::kChunk + 1) + 2;

const char* pathName(drumlanes::Path path)
{
    switch (path) {
    case drumlanes::Path::Avx512: return "AVX-512";
    case drumlanes::Path::Avx2: return "AVX2";
    case drumlanes::Path::Baseline: return "baseline";
    default: return "reference";
    }
}

// `path` -1: the path the module's timing picks for that many lanes.
void laneKernel(benchmark::State& state)
{
    const int lanes = int(state.range(1));
    const bool modes = state.range(2) != 0;
    drumlanes::timePaths();
    const auto path = state.range(0) < 0 ? drumlanes::pathFor(lanes, modes) : drumlanes::Path(state.range(0));
    if (!drumlanes::available(path)) {
        state.SkipWithError("path not available here");
        return;
    }
    state.SetLabel(pathName(path));
    const drumlanes::Kernel run = drumlanes::kernel(path, lanes, modes, true);
    auto block = std::make_unique<drumlanes::LaneBlock>();
    drumlanes::LaneBlock& b = *block;
    std::vector<float> decoded(size_t(drumlanes::kLanes * kRegion + 8));
    for (size_t i = 0; i < decoded.size(); ++i)
        decoded[i] = std::round(12000.0f * std::sin(0.37f * float(i)) * std::sin(0.011f * float(i)));
    for (int l = 0; l < drumlanes::kLanes; ++l) {
        const bool used = l < lanes;
        auto& rates = b.rates[0];
        rates[drumlanes::kIncrement][l] = used ? 0.45f + 0.01f * float(l) : 0.0f;
        rates[drumlanes::kPre][l] = used ? 0.9f : 0.0f;
        rates[drumlanes::kFrequency][l] = 0.3f + 0.04f * float(l);
        rates[drumlanes::kDamping][l] = 0.6f;
        rates[drumlanes::kHighPass][l] = 1.0f;
        rates[drumlanes::kMode][l] = modes ? float(l % 4) : 0.0f;
        rates[drumlanes::kLeftStep][l] = rates[drumlanes::kRightStep][l] = 0.0f;
        b.left[l] = b.right[l] = 1e-5f;
        b.fade[l] = 1.0f;
        b.saturation[l] = 1e-12f;
    }
    for (auto _ : state) {
        for (int l = 0; l < drumlanes::kLanes; ++l) {
            b.index[l] = l * kRegion;
            b.fraction[l] = 0.0f;
            b.current[l] = decoded[size_t(l * kRegion)];
        }
        run(b, decoded.data(), 0, drumlanes::kChunk);
        benchmark::DoNotOptimize(b.out[drumlanes::kChunk - 1][0]);
    }
    state.counters["frames"] =
        benchmark::Counter(double(state.iterations()) * drumlanes::kChunk, benchmark::Counter::kIsRate);
}
BENCHMARK(laneKernel)
    ->ArgNames({"path", "lanes", "modes"})
    ->ArgsProduct({{int(drumlanes::Path::Reference), int(drumlanes::Path::Baseline), int(drumlanes::Path::Avx2),
                    int(drumlanes::Path::Avx512), -1},
                   {1, 2, 4, 8, 16},
                   {0, 1}});

// The timing of every path's kernels that picks them, as the first drum
// module's construction runs it where the table does not know the
// processor: start-up time.
void laneTiming(benchmark::State& state)
{
    drumlanes::Path fastest[2][drumlanes::kLanes];
    for (auto _ : state)
        benchmark::DoNotOptimize(drumlanes::measurePaths(fastest));
}
BENCHMARK(laneTiming)->Unit(benchmark::kMicrosecond);

// Finding the paths for this processor as the first drum module's
// construction does: the table's lookup where it knows the processor, else
// the timing above.
void laneChoice(benchmark::State& state)
{
    drumlanes::Path fastest[2][drumlanes::kLanes];
    const auto source = drumlanes::findPaths(drumlanes::thisProcessor(), fastest);
    state.SetLabel(source == drumlanes::PathSource::Table ? "table" : "timed");
    for (auto _ : state)
        benchmark::DoNotOptimize(drumlanes::findPaths(drumlanes::thisProcessor(), fastest));
}
BENCHMARK(laneChoice)->Unit(benchmark::kMicrosecond);

} // namespace
