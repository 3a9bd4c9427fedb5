// The monophonic piano roll at its heaviest: a full phrase of 64 notes on
// 1/16 steps over 16 beats, every other one gliding, humanized velocities,
// a phrase key held, in blocks of 64 and 512 at 48 kHz and 120 BPM;
// "cpu_per_audio_s" is processor seconds per second of audio, as in the
// module table.
#include "tests/support/SequencerRig.h"

#include "engine/sequencers/MonoPianoRoll.h"

#include "RigBlocks.h"

#include <benchmark/benchmark.h>

namespace {

using Rig = seqtest::Rig<Nox::T8::MonoPianoRoll>;

void monoPianoRollFullPhrase(benchmark::State& state)
{
    const int block = int(state.range(0));
    Rig rig(48000.0, 120.0);
    Nox::T8::PianoRollPhrase phrase;
    phrase.start = 0.0f;
    phrase.end = 16.0f;
    phrase.count = Nox::T8::PianoRollPhrase::kCapacity;
    for (int i = 0; i < phrase.count; ++i)
        phrase.notes[i] = {float(i) / 4.0f, 0.25f, (i * 5) % 40, 0.8f, 0u, 0.0f, 1.0f, 1.0f,
                           i % 2 ? std::uint32_t(Nox::T8::PianoRollNote::kGlide) : 0u};
    rig.seq->setData(Nox::T8::MonoPianoRoll::kPhrase1, &phrase, phrase.blobBytes());
    rig.seq->setParameter(Nox::T8::MonoPianoRoll::kHumanizeVelo, 0.5f);
    rig.flush();
    rig.midi(0x90, 36, 100);
    seqbench::runBlocks(state, rig, block);
}
BENCHMARK(monoPianoRollFullPhrase)->Arg(64)->Arg(512);

} // namespace
