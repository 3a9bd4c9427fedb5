// One randomize of the chord sequencer's phrase through its pattern model at
// its heaviest: a full phrase of 512 events (256 chords across all five
// arpeggio groups), every option on; the argument is the RandDepth value
// (0.5: the generated lanes blend into the phrase's, 1: they replace them).
// Each randomize of a series starts from the same phrase. Reported in
// milliseconds per randomize.
#include "tests/support/SequencerRig.h"

#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/ChordSeqPatternModel.h"
#include "platform/os/Random.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using Nox::T8::ChordPhrase;
using Nox::T8::ChordProcessor;

void chordSeqRandomizeFull(benchmark::State& state)
{
    seqtest::Rig<ChordProcessor> rig(48000.0, 120.0);
    ChordPhrase phrase;
    phrase.start = 0.0f;
    phrase.end = 16.0f;
    constexpr std::uint8_t kCodes[5] = {8, 10, 12, 5, 14};
    for (int i = 0; i < ChordPhrase::kCapacity / 2; ++i) {
        const std::uint8_t code = kCodes[i % 5];
        const float t = float(i) / 16.0f;
        phrase.events[phrase.count++] = {0x90, code, std::uint8_t(1 + i % 127), 0, t, 0};
        phrase.events[phrase.count++] = {0x80, code, 0, 0, t + 0.05f, 0};
    }
    Nox::T8::chord_phrase_edit::sortByTime(phrase, 0);
    rig.seq->setData(ChordProcessor::kPhrase1, &phrase, phrase.blobBytes());
    for (int p = ChordProcessor::kRandParamReorder; p <= ChordProcessor::kRandParamType; ++p)
        rig.seq->setParameter(p, 1.0f);
    rig.seq->setParameter(ChordProcessor::kRandDepth, float(state.range(0)) / 100.0f);
    Nox::T8::ChordSeqPatternModel& model = rig.seq->patternModel();
    platform::seedRandom15(1);
    for (auto _ : state) {
        model.randomize();
        benchmark::DoNotOptimize(rig.seq->phrase(0).count);
    }
}
BENCHMARK(chordSeqRandomizeFull)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
