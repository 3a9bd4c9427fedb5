// The chord sequencer at its busiest: a phrase of 12 strum steps a beat
// (every step a strum of the whole chord, spread by Chord Time) while the
// held chord changes on every beat, in blocks of 64 and 512 at 48 kHz and
// 120 BPM; "cpu_per_audio_s" is processor seconds per second of audio, as
// in the module table.
#include "tests/support/SequencerRig.h"

#include "engine/sequencers/ChordProcessor.h"

#include "RigBlocks.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using Nox::T8::ChordPhrase;
using Nox::T8::ChordProcessor;
using Rig = seqtest::Rig<ChordProcessor>;

constexpr int kSamplesPerBeat = 24000;
// Four chords in turn, three keys each.
constexpr int kChords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};

// The rig with a chord change on every beat, before the block that crosses it.
struct ChangingChords : Rig
{
    ChangingChords() : Rig(48000.0, 120.0) {}
    void runBlock(int block)
    {
        if (frames >= nextChange) {
            for (int k = 0; k < 3; ++k)
                midi(0x80, kChords[(chord + 3) % 4][k], 0);
            for (int k = 0; k < 3; ++k)
                midi(0x90, kChords[chord][k], 100);
            chord = (chord + 1) % 4;
            nextChange += kSamplesPerBeat;
        }
        Rig::runBlock(block);
        frames += block;
    }
    std::int64_t frames = 0;
    std::int64_t nextChange = 0;
    int chord = 0;
};

void chordProcessorStrums(benchmark::State& state)
{
    ChangingChords rig;
    ChordPhrase phrase;
    for (int i = 0; i < 48; ++i) {
        const auto code = static_cast<std::uint8_t>(14 + i % 9);
        const float t = float(i) / 12.0f;
        phrase.events[phrase.count++] = {0x90, code, 100, static_cast<std::uint8_t>(i % 3), t, 0};
        phrase.events[phrase.count++] = {0x80, code, 0, 0, t + 1.0f / 24.0f, 0};
    }
    rig.seq->setData(ChordProcessor::kPhrase1, &phrase, phrase.blobBytes());
    rig.seq->setParameter(ChordProcessor::kChordTime, 0.3f);
    rig.seq->setParameter(ChordProcessor::kHumanizeMode, 1.0f); // velocity and timing
    rig.flush();
    rig.midi(0x90, 36, 100);
    seqbench::runBlocks(state, rig, int(state.range(0)));
}
BENCHMARK(chordProcessorStrums)->Arg(64)->Arg(512);

} // namespace
