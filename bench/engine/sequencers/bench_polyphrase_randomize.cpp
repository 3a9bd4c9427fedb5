// One randomize of the phrase generator at its heaviest: a full phrase of
// 1,024 notes (chords and lines) with every option on and the phrase
// amount at 1; reported in milliseconds per randomize.
#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "platform/os/Random.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void polyPhraseRandomizeFull(benchmark::State& state)
{
    using namespace Nox::T8;
    auto source = std::make_unique<PolyPhrase>();
    source->start = 0.0f;
    source->end = 16.0f;
    source->count = PolyPhrase::kCapacity;
    for (int i = 0; i < source->count; ++i) {
        // Groups of four notes every 1/16, in four voices.
        const int step = i / 4;
        source->notes[i] = {float(step) / 16.0f, 0.125f, (step * 5 + (i % 4) * 7) % 80, 0.8f, 0.5f, 1.0f, 1.0f, 0u};
    }
    PolyPhraseRandomize generator;
    for (int o = 0; o < PolyPhraseRandomize::kOptionCount; ++o)
        generator.setOption(o, true);
    generator.setAmounts(1.0f, 1.0f);
    auto work = std::make_unique<PolyPhrase>();
    platform::seedRandom15(1);
    for (auto _ : state) {
        *work = *source;
        generator.randomizePhrase(*work);
        benchmark::DoNotOptimize(work->count);
    }
}
BENCHMARK(polyPhraseRandomizeFull)->Unit(benchmark::kMillisecond);

} // namespace
