// Output buses per block: clear and bind, modules mixing into the main bus
// and two auxiliary buses (centre and LFE included), fold-down at the end.
#include "engine/core/StreamManager.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using Nox::T8::T8StreamManager;

constexpr int kSources = 8;

void busBlock(benchmark::State& state)
{
    const int frames = int(state.range(0));
    const int mainChannels = int(state.range(1));
    const int outputs = mainChannels + 4;

    T8StreamManager sm;
    sm.configure(frames, mainChannels, outputs);
    sm.setAuxOutput(mainChannels, true); // auxiliary bus 1 on its own pair
    std::vector<std::vector<float>> host(size_t(outputs), std::vector<float>(size_t(frames), 0.0f));
    std::vector<float*> hostPointers;
    for (auto& c : host)
        hostPointers.push_back(c.data());
    std::vector<float> source(size_t(frames), 0.0f);
    for (int i = 0; i < frames; ++i)
        source[size_t(i)] = float(i % 64) / 64.0f - 0.5f;

    for (auto _ : state) {
        const int n = sm.beginBlock(nullptr, hostPointers.data(), frames, 0);
        for (int s = 0; s < kSources; ++s) {
            // Half the sources on the main bus, the rest on auxiliary buses 1 and 2.
            float** roles = sm.getBusBuffers(s < kSources / 2 ? 0 : 1 + s % 2, n);
            Nox::T8::mixAdd(roles[T8StreamManager::FrontLeft], source.data(), n, 0.5f);
            Nox::T8::mixAdd(roles[T8StreamManager::FrontRight], source.data(), n, 0.4f);
            Nox::T8::mixAdd(roles[T8StreamManager::Centre], source.data(), n, 0.3f);
            Nox::T8::mixAdd(roles[T8StreamManager::Lfe], source.data(), n, 0.2f);
        }
        sm.foldSurround(n, 0);
        benchmark::DoNotOptimize(hostPointers[0][0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(busBlock)
    ->ArgNames({"frames", "channels"})
    ->Args({64, 2})
    ->Args({512, 2})
    ->Args({512, 4})
    ->Args({512, 6})
    ->Args({4096, 2});

void mixAddBlock(benchmark::State& state)
{
    const int frames = int(state.range(0));
    std::vector<float> dst(size_t(frames), 0.0f);
    std::vector<float> src(size_t(frames), 0.25f);
    for (auto _ : state) {
        Nox::T8::mixAdd(dst.data(), src.data(), frames, 0.5f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(mixAddBlock)->Arg(15)->Arg(64)->Arg(512);

} // namespace
