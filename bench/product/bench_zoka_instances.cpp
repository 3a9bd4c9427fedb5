// Many drum machines in one process, as a host runs them.
//
// instanceLifetime: ten instances created and destroyed one after the other
// through the bundle's entry. The first pays what the process does once
// (Qt, shared tables and images, the content archive); the later ones show
// what each instance costs by itself. Counters in milliseconds, wall and
// process CPU time: bundle_open, first, later (mean of the nine).
//
// manyInstances/threads:N: 64 instances, each playing the "Default"
// preset's current pattern at 48 kHz in blocks of 64, split over N threads
// (instance i on thread i % N, each thread playing its instances in turn).
// instance_seconds_per_second is seconds of audio of one instance per wall
// second, all instances together; instances_per_core divides it by N, the
// number of instances one core keeps playing in real time.
#include "bench/product/BundleHome.h"
#include "tools/plughost/PatternPlayers.h"
#include "tools/plughost/PluginHost.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kLifetimes = 10;
constexpr int kInstances = 64;
// A quarter of a second of audio per instance and iteration.
constexpr int kBlocksPerIteration = 188;

struct Clocks
{
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    double cpu = processCpuSeconds();

    static double processCpuSeconds()
    {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    double wallMs() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    }
    double cpuMs() const { return 1000.0 * (processCpuSeconds() - cpu); }
};

// The bundle, opened once per process: the first instance's costs belong to
// whichever benchmark opens it first.
PluginModule* openedBundle(std::string& error, double* wallMs = nullptr, double* cpuMs = nullptr)
{
    static BundleHome home;
    static std::unique_ptr<PluginModule> module;
    static std::string openError;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!home.ok) {
            openError = "content could not be installed";
        } else {
            const Clocks clocks;
            module = std::make_unique<PluginModule>();
            if (!module->open(ZOKA_PRODUCT_BUNDLE, openError))
                module.reset();
            if (wallMs)
                *wallMs = clocks.wallMs();
            if (cpuMs)
                *cpuMs = clocks.cpuMs();
        }
    }
    error = openError;
    return module.get();
}

void instanceLifetime(benchmark::State& state)
{
    std::string error;
    double openWall = 0.0, openCpu = 0.0;
    PluginModule* module = openedBundle(error, &openWall, &openCpu);
    if (!module) {
        state.SkipWithError(error.c_str());
        return;
    }
    double firstWall = 0.0, firstCpu = 0.0, laterWall = 0.0, laterCpu = 0.0;
    for (auto _ : state) {
        for (int n = 0; n < kLifetimes; ++n) {
            const Clocks clocks;
            {
                PatternPlayer player(*module, kRate, kBlock);
                if (!player.start(error)) {
                    state.SkipWithError(error.c_str());
                    return;
                }
            }
            (n == 0 ? firstWall : laterWall) += clocks.wallMs();
            (n == 0 ? firstCpu : laterCpu) += clocks.cpuMs();
        }
    }
    state.counters["bundle_open_wall_ms"] = openWall;
    state.counters["bundle_open_cpu_ms"] = openCpu;
    state.counters["first_wall_ms"] = firstWall;
    state.counters["first_cpu_ms"] = firstCpu;
    state.counters["later_wall_ms"] = laterWall / (kLifetimes - 1);
    state.counters["later_cpu_ms"] = laterCpu / (kLifetimes - 1);
}

void manyInstances(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    std::string error;
    PluginModule* module = openedBundle(error);
    static std::vector<std::unique_ptr<PatternPlayer>> players;
    if (module && players.empty()) {
        for (int i = 0; i < kInstances && error.empty(); ++i) {
            players.push_back(std::make_unique<PatternPlayer>(*module, kRate, kBlock));
            if (!players.back()->start(error))
                players.clear();
        }
        // The instances end before the bundle's own process-wide lists,
        // which the first instance made and which exit would free first.
        std::atexit([] { players.clear(); });
    }
    if (players.empty()) {
        state.SkipWithError(error.empty() ? "no instance" : error.c_str());
        return;
    }
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        playOnThreads(players, threads, kBlocksPerIteration);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    const double audioSeconds = static_cast<double>(state.iterations()) * kInstances * kBlocksPerIteration * kBlock / kRate;
    state.counters["instance_seconds_per_second"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["instances_per_core"] = benchmark::Counter(audioSeconds / threads, benchmark::Counter::kIsRate);
}

} // namespace

// First: its first instance is the process's first.
BENCHMARK(instanceLifetime)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(manyInstances)->ArgName("threads")->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
