// The shared sequencer base: a small sequencer playing sixteen grooved
// notes a bar through the double-trigger guard, in blocks of 64 and 512 at
// 48 kHz and 120 BPM; "cpu_per_audio_s" is processor seconds per second of
// audio, as in every module row. Then the groove's per-note offset in each
// mode.
#include "tests/support/SequencerRig.h"
#include "tests/support/TestSequencer.h"

#include "RigBlocks.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using Rig = seqtest::Rig<seqtest::TestSequencer>;

void sequencerBlocks(benchmark::State& state)
{
    const int block = int(state.range(0));
    Rig rig(48000.0, 120.0);
    std::vector<seqtest::TestSequencer::Note> notes;
    for (int i = 0; i < 16; ++i)
        notes.push_back({i * 0.25, 48 + i});
    rig.seq->setNotes(notes, 4.0);
    rig.seq->setParameter(seqtest::TestSequencer::kGrooveMode, 2.0f / 7.0f);
    rig.hostStart();
    seqbench::runBlocks(state, rig, block);
}
BENCHMARK(sequencerBlocks)->Arg(64)->Arg(512);

void grooveOffset(benchmark::State& state)
{
    Nox::T8::SequencerGroove groove;
    groove.setMode(int(state.range(0)));
    groove.setDepth(1.0f);
    float master[16] = {};
    double x = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(groove.noteOffset(x, master));
        x += 0.0625;
    }
}
BENCHMARK(grooveOffset)->DenseRange(0, 7);

} // namespace

