// The polyphonic arpeggiator at its busiest: six chords held, each over
// four octaves with every added degree, all six sub-arpeggiators running
// on "1/32 note" steps, in blocks of 64 and 512 at 48 kHz and 120 BPM;
// "cpu_per_audio_s" as in every module row, and "stretches_per_block" the
// pieces the targets are rendered in between due events.
#include "engine/core/ParameterTypes.h"
#include "engine/sequencers/PolyArp.h"
#include "tests/support/SequencerRig.h"

#include "RigBlocks.h"

#include <benchmark/benchmark.h>

namespace {

using Nox::T8::PolyArp;

void polyArpSixChords(benchmark::State& state)
{
    const int block = int(state.range(0));
    seqtest::Rig<PolyArp> rig(48000.0, 120.0);
    PolyArp& arp = *rig.seq;
    auto choose = [&](int index, int choice) {
        arp.setParameter(index, arp.getParameterInfo(index)->type->fromIndex(choice));
    };
    choose(PolyArp::kRate, 9);        // 1/32 note
    choose(PolyArp::kResetEvery, 12); // Never
    for (int index = PolyArp::kAdd2; index < PolyArp::kAddOctave1 + PolyArp::kOctaves; ++index)
        arp.setParameter(index, 1.0f);
    rig.flush();
    for (int key : {36, 41, 43, 48, 53, 55})
        rig.midi(0x90, key, 100);
    rig.flush();
    const std::int64_t before = arp.stretchesRendered();
    seqbench::runBlocks(state, rig, block);
    state.counters["stretches_per_block"] =
        benchmark::Counter(double(arp.stretchesRendered() - before), benchmark::Counter::kAvgIterations);
    int running = 0;
    for (int i = 0; i < PolyArp::kArps; ++i)
        running += arp.arp(i).running();
    if (running != PolyArp::kArps)
        state.SkipWithError("not every sub-arpeggiator ran");
}
BENCHMARK(polyArpSixChords)->Arg(64)->Arg(512);

} // namespace
