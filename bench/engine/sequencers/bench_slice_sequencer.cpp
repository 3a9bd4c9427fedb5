// The slice sequencer at its densest: a full variation of 208 hits over
// four beats (one every 0.019 beats, reversed hits among them, quantized
// and grooved), started by key 36, in blocks of 64 and 512 at 48 kHz and
// 120 BPM; "cpu_per_audio_s" as in every module row.
#include "tests/support/SequencerRig.h"

#include "engine/sequencers/SliceSequencer.h"

#include "RigBlocks.h"

#include <benchmark/benchmark.h>

namespace {

using Rig = seqtest::Rig<Nox::T8::SliceSequencer>;
using Nox::T8::SliceEvent;
using Nox::T8::SliceSequencer;
using Nox::T8::SliceVariation;

void sliceSequencerBlocks(benchmark::State& state)
{
    const int block = int(state.range(0));
    Rig rig(48000.0, 120.0);
    SliceVariation v;
    SliceSequencer::initVariation(v);
    v.eventCount = SliceVariation::kCapacity;
    for (int i = 0; i < v.eventCount; ++i) {
        v.events[i] = SliceSequencer::defaultEvent();
        v.events[i].position = 4.0f * float(i) / float(v.eventCount);
        v.events[i].slice = i % 64;
        v.events[i].flags = i % 5 == 0 ? SliceEvent::kReversed : 0u;
    }
    rig.seq->setData(SliceSequencer::kVariation1, &v, 8 + 48 * v.eventCount);
    rig.seq->setParameter(SliceSequencer::kHQDepth, 0.5f);
    rig.seq->setParameter(SliceSequencer::kGrooveMode, 2.0f / 7.0f);
    rig.flush();
    rig.midi(0x90, 36, 100);
    seqbench::runBlocks(state, rig, block);
}
BENCHMARK(sliceSequencerBlocks)->Arg(64)->Arg(512);

} // namespace
