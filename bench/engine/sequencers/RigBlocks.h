#pragma once
// The timing loop the sequencer rows share: the rig run in blocks of
// `block` frames for as long as the benchmark asks, with "cpu_per_audio_s"
// as processor seconds per second of audio at 48 kHz.
#include <benchmark/benchmark.h>

#include <cstdint>

namespace seqbench {

template <class Rig>
void runBlocks(benchmark::State& state, Rig& rig, int block)
{
    std::int64_t frames = 0;
    for (auto _ : state) {
        rig.runBlock(block);
        frames += block;
        // Keeps the recorder from growing without end over a long run.
        if (rig.recorder.events.size() > 4096)
            rig.recorder.events.clear();
    }
    state.counters["cpu_per_audio_s"] =
        benchmark::Counter(double(frames) / 48000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace seqbench
