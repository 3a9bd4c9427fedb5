// The mono step sequencer at its busiest: all eight lanes active at 1/32
// steps, every step on, half the note lanes playing six-note chords, with
// groove and humanize, in blocks of 64 and 512 at 48 kHz and 120 BPM;
// "cpu_per_audio_s" as in every module row.
#include "engine/sequencers/MonoStepSequencer.h"
#include "tests/support/SequencerRig.h"

#include "RigBlocks.h"

#include <benchmark/benchmark.h>

namespace {

using Nox::T8::MonoStepSequencer;

void monoStepBusy(benchmark::State& state)
{
    const int block = int(state.range(0));
    seqtest::Rig<MonoStepSequencer> rig(48000.0, 120.0);
    Nox::T8::MonoStepPattern p;
    for (int n = 0; n < 8; ++n) {
        Nox::T8::MonoStepLane& lane = p.lanes[n];
        lane.active = 1;
        lane.type = n < 6 ? 0 : 1;
        lane.rate = 0;
        lane.pingPong = n % 2;
        lane.start = n;
        lane.end = 64 - n;
        for (int s = 0; s < 64; ++s) {
            lane.steps[s].flags = 1;
            lane.steps[s].chord = n % 2 ? (s % 26) + 1 : 0;
            lane.steps[s].semitones = s % 12;
        }
    }
    rig.seq->setData(26, &p, int(sizeof p));
    rig.seq->setParameter(MonoStepSequencer::kGrooveDepth, 0.5f);
    rig.seq->setParameter(MonoStepSequencer::kHumanizeDepth, 0.3f);
    rig.flush();
    rig.midi(0x90, 36, 100);
    seqbench::runBlocks(state, rig, block);
}
BENCHMARK(monoStepBusy)->Arg(64)->Arg(512);

} // namespace
