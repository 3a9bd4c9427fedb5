// The polyphonic phrase sequencer at its heaviest: a full phrase of 1,024
// notes on 1/64 steps over 16 beats, note repeat on, a trigger key held,
// in blocks of 64 and 512 at 48 kHz and 120 BPM; "cpu_per_audio_s" is
// processor seconds per second of audio, as in the module table.
#include "tests/support/SequencerRig.h"

#include "engine/sequencers/PolyPhraseSeq.h"

#include "RigBlocks.h"

#include <benchmark/benchmark.h>

namespace {

using Rig = seqtest::Rig<Nox::T8::PolyPhraseSeq>;

void polyPhraseFullPhrase(benchmark::State& state)
{
    const int block = int(state.range(0));
    Rig rig(48000.0, 120.0);
    Nox::T8::PolyPhrase phrase;
    phrase.start = 0.0f;
    phrase.end = 16.0f;
    phrase.count = Nox::T8::PolyPhrase::kCapacity;
    for (int i = 0; i < phrase.count; ++i)
        phrase.notes[i] = {float(i) / 64.0f, 1.0f / 64.0f, i % 80, 0.8f, 0.5f, 1.0f, 1.0f, 0u};
    rig.seq->setData(Nox::T8::PolyPhraseSeq::kPhrase1, &phrase, phrase.blobBytes());
    rig.seq->setParameter(Nox::T8::PolyPhraseSeq::kNoteRepeat, 1.0f / 8.0f); // 1/32
    rig.flush();
    rig.midi(0x90, 36, 100);
    seqbench::runBlocks(state, rig, block);
}
BENCHMARK(polyPhraseFullPhrase)->Arg(64)->Arg(512);

} // namespace
