// The phrase, drum and sliced-loop players at their busiest, in blocks of
// 64 and 512 at 48 kHz and 120 BPM: a phrase of sixty-fourth notes played
// on four held keys, all twelve drum phrases of sixteenths at once, and a
// full variation of 92 slices with swing and quantize; "cpu_per_audio_s"
// as in every module row.
#include "tests/engine/sequencers/SmfTestSupport.h"
#include "tests/support/SequencerRig.h"

#include "engine/sequencers/DrumPlayer.h"
#include "engine/sequencers/PhrasePlayer.h"
#include "engine/sequencers/RexPlayer.h"

#include "RigBlocks.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Nox::T8;

smf_test::Bytes denseFile(double step, int note)
{
    std::vector<smf_test::TimedNote> notes;
    for (double t = 0.0; t < 4.0 - step / 2; t += step)
        notes.push_back({t, step / 2, note, 100});
    return smf_test::noteFile(notes);
}

void phrasePlayerBlocks(benchmark::State& state)
{
    seqtest::Rig<PhrasePlayer> rig(48000.0, 120.0);
    const auto bytes = denseFile(0.0625, 60);
    rig.seq->setData(PhrasePlayer::kFirstPhrase, bytes.data(), int(bytes.size()));
    rig.seq->setParameter(PhrasePlayer::kSwingDepth, 0.5f);
    rig.flush();
    for (const int key : {36, 40, 43, 47})
        rig.midi(0x90, key, 100);
    seqbench::runBlocks(state, rig, int(state.range(0)));
}
BENCHMARK(phrasePlayerBlocks)->Arg(64)->Arg(512);

void drumPlayerBlocks(benchmark::State& state)
{
    seqtest::Rig<DrumPlayer> rig(48000.0, 120.0);
    for (int i = 0; i < DrumPlayer::kPhrases; ++i) {
        const auto bytes = denseFile(0.25, 36 + i);
        rig.seq->setData(DrumPlayer::kFirstPhrase + i, bytes.data(), int(bytes.size()));
    }
    rig.seq->setParameter(DrumPlayer::kSwingDepth, 0.5f);
    rig.flush();
    for (int key = 36; key < 48; ++key)
        rig.midi(0x90, key, 100);
    seqbench::runBlocks(state, rig, int(state.range(0)));
}
BENCHMARK(drumPlayerBlocks)->Arg(64)->Arg(512);

void rexPlayerBlocks(benchmark::State& state)
{
    seqtest::Rig<RexPlayer> rig(48000.0, 120.0);
    RexVariation v;
    v.eventCount = RexVariation::kMaxEvents;
    v.length = 8.0f;
    for (int i = 0; i < v.eventCount; ++i) {
        v.events[i].note = std::uint8_t(RexPlayer::kFirstSliceNote + i);
        v.events[i].sliceIndex = i;
        v.events[i].position = 8.0f * float(i) / float(v.eventCount);
    }
    rig.seq->setData(RexPlayer::kFirstVariation, &v, int(sizeof v));
    rig.seq->setParameter(RexPlayer::kSwingDepth, 0.5f);
    rig.seq->setParameter(RexPlayer::kHQDepth, 0.5f);
    rig.flush();
    rig.midi(0x90, 60, 100);
    seqbench::runBlocks(state, rig, int(state.range(0)));
}
BENCHMARK(rexPlayerBlocks)->Arg(64)->Arg(512);

} // namespace
