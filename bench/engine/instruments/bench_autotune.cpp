// AutoTune on a sung-like input (a 196 Hz tone with vibrato, harmonics and
// breath noise) at 44.1 and 96 kHz in blocks of 64 and 512 frames, in the
// voice ranges "Very Low" and "Very High". "cpu_per_audio_s" is processor
// seconds per second of audio. The SearchBlock rows time only the blocks
// that start a grain, and so hold a period search: their time is the mean of
// such blocks, "longest_block_us" the longest seen (processor time of the
// thread), the worst case a host's deadline has to allow.
#include "engine/instruments/AutoTune.h"
#include "support/ModuleRig.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <random>
#include <vector>

namespace {

using Nox::T8::AutoTune;

constexpr int kMaxBlock = 512;

// Processor time of this thread, so that a preempted block does not count.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::vector<float> sungLine(float rate, int frames)
{
    std::vector<float> x(static_cast<size_t>(frames));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> breath(-0.01f, 0.01f);
    double phase = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double hz = 196.0 * std::pow(2.0, 0.4 / 12.0 * std::sin(2.0 * M_PI * 5.5 * t));
        phase += hz / rate;
        double v = 0.0;
        for (int k = 1; k <= 6; ++k)
            v += std::sin(2.0 * M_PI * k * phase) / (k * k);
        x[size_t(i)] = float(0.3 * v) + breath(random);
    }
    return x;
}

void autoTune(benchmark::State& state, float rate, float range, bool searchBlocks)
{
    const int block = int(state.range(0));
    testsupport::ModuleRig rig("AutoTune", rate, kMaxBlock);
    auto* module = dynamic_cast<AutoTune*>(rig.module());
    if (!module) {
        state.SkipWithError("no module");
        return;
    }
    module->setParameter(AutoTune::kRange, range);
    module->setParameter(AutoTune::kScale, 0.0f);
    module->setParameter(AutoTune::kRetuneTime, 0.2f);
    const std::vector<float> line = sungLine(rate, 2 * int(rate));
    const int length = int(line.size()) / block * block;
    int at = 0;
    auto next = [&] {
        const float* input[2] = {line.data() + at, line.data() + at};
        rig.processBlock(input, 2, block);
        benchmark::DoNotOptimize(rig.output(0)[0]);
        at = (at + block) % length;
    };
    // A second of the line first: the voice is voiced and the window settled.
    while (at + block <= int(rate))
        next();
    long long frames = 0;
    double longest = 0.0;
    for (auto _ : state) {
        double seconds = 0.0;
        for (;;) {
            const long long hops = module->voice().hopCount();
            const double start = threadSeconds();
            next();
            seconds = threadSeconds() - start;
            frames += block;
            if (!searchBlocks || module->voice().hopCount() != hops)
                break;
        }
        longest = std::max(longest, seconds);
        if (searchBlocks)
            state.SetIterationTime(seconds);
    }
    if (!searchBlocks)
        state.counters["cpu_per_audio_s"] = benchmark::Counter(
            double(frames) / double(rate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["longest_block_us"] = longest * 1e6;
}

void veryLow44(benchmark::State& state) { autoTune(state, 44100.0f, 0.0f, false); }
void veryHigh44(benchmark::State& state) { autoTune(state, 44100.0f, 1.0f, false); }
void veryLow96(benchmark::State& state) { autoTune(state, 96000.0f, 0.0f, false); }
void veryHigh96(benchmark::State& state) { autoTune(state, 96000.0f, 1.0f, false); }
void searchVeryLow44(benchmark::State& state) { autoTune(state, 44100.0f, 0.0f, true); }
void searchVeryHigh44(benchmark::State& state) { autoTune(state, 44100.0f, 1.0f, true); }
void searchVeryLow96(benchmark::State& state) { autoTune(state, 96000.0f, 0.0f, true); }
void searchVeryHigh96(benchmark::State& state) { autoTune(state, 96000.0f, 1.0f, true); }

BENCHMARK(veryLow44)->Name("AutoTune/44k/VeryLow")->Arg(64)->Arg(512);
BENCHMARK(veryHigh44)->Name("AutoTune/44k/VeryHigh")->Arg(64)->Arg(512);
BENCHMARK(veryLow96)->Name("AutoTune/96k/VeryLow")->Arg(64)->Arg(512);
BENCHMARK(veryHigh96)->Name("AutoTune/96k/VeryHigh")->Arg(64)->Arg(512);
BENCHMARK(searchVeryLow44)->Name("AutoTune/SearchBlock/44k/VeryLow")->Arg(64)->Arg(512)->UseManualTime();
BENCHMARK(searchVeryHigh44)->Name("AutoTune/SearchBlock/44k/VeryHigh")->Arg(64)->Arg(512)->UseManualTime();
BENCHMARK(searchVeryLow96)->Name("AutoTune/SearchBlock/96k/VeryLow")->Arg(64)->Arg(512)->UseManualTime();
BENCHMARK(searchVeryHigh96)->Name("AutoTune/SearchBlock/96k/VeryHigh")->Arg(64)->Arg(512)->UseManualTime();

} // namespace
