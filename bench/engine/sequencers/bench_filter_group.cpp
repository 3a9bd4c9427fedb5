// The three note-shaping MIDI processors under a busy note stream: a note
// every 480 samples over four octaves with eight keys held, the mod wheel
// moving with each note and the sustain pedal pressed and lifted every
// quarter second, in blocks of 64 and 512 at 48 kHz and 120 BPM;
// "cpu_per_audio_s" as in every module row.
#include "engine/sequencers/Arpeggiator.h"
#include "engine/sequencers/FilterGroup.h"
#include "engine/sequencers/MidiModuleTypes.h"
#include "engine/sequencers/SustainResonance.h"
#include "tests/support/SequencerRig.h"

#include "RigBlocks.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

using Nox::T8::Arpeggiator;
using Nox::T8::FilterGroup;
using Nox::T8::SustainResonance;

constexpr int kNoteEvery = 480;
constexpr int kPedalEvery = 12000;
constexpr int kHeld = 8;

// The rig with the stream fed in before each block, as the patch hands
// events over; runBlocks drives it.
template <class Part>
struct BusyStream
{
    explicit BusyStream(seqtest::Rig<Part>& r) : rig(r), recorder(r.recorder) {}

    void runBlock(int block)
    {
        while (nextNote < frames + block) {
            rig.midi(0x90, keyOf(count), 40 + (count * 13) % 80);
            if (count >= kHeld)
                rig.midi(0x80, keyOf(count - kHeld), 0);
            rig.midi(0xB0, 1, (count * 29) % 128);
            ++count;
            nextNote += kNoteEvery;
        }
        if (nextPedal < frames + block) {
            pedal = !pedal;
            rig.midi(0xB0, 64, pedal ? 127 : 0);
            nextPedal += kPedalEvery;
        }
        rig.runBlock(block);
        frames += block;
    }
    static int keyOf(int n) { return 36 + (n * 7) % 48; }

    seqtest::Rig<Part>& rig;
    decltype(rig.recorder)& recorder;
    std::int64_t frames = 0;
    std::int64_t nextNote = 0;
    std::int64_t nextPedal = 0;
    int count = 0;
    bool pedal = false;
};

template <class Part>
void busyStream(benchmark::State& state, seqtest::Rig<Part>& rig)
{
    BusyStream<Part> stream(rig);
    seqbench::runBlocks(state, stream, int(state.range(0)));
}

// All three conditions at work: key with fades, velocity, the mod wheel.
void filterGroupBusyNotes(benchmark::State& state)
{
    seqtest::Rig<FilterGroup> rig(48000.0, 120.0);
    FilterGroup& group = *rig.seq;
    group.setParameter(FilterGroup::kFiltering, 1.0f);
    group.setParameter(1 + FilterGroup::kRangeLow, 40.0f / 127.0f);
    group.setParameter(1 + FilterGroup::kRangeHigh, 76.0f / 127.0f);
    group.setParameter(1 + FilterGroup::kFadeLow, 6.0f / 127.0f);
    group.setParameter(1 + FilterGroup::kFadeHigh, 6.0f / 127.0f);
    group.setParameter(8 + FilterGroup::kRangeLow, 30.0f / 127.0f);
    const int c = 15;
    group.setParameter(c + FilterGroup::kCondition, float(Nox::T8::FilterGroupTypes::kModWheel) / 15.0f);
    group.setParameter(c + FilterGroup::kRangeLow, 0.2f);
    group.setParameter(c + FilterGroup::kFadeLow, 0.3f);
    group.setParameter(c + FilterGroup::kActive, 1.0f);
    busyStream(state, rig);
}
BENCHMARK(filterGroupBusyNotes)->Arg(64)->Arg(512);

// "Up and Down" over four octaves on 1/32 steps.
void arpeggiatorBusyNotes(benchmark::State& state)
{
    seqtest::Rig<Arpeggiator> rig(48000.0, 120.0);
    Arpeggiator& arp = *rig.seq;
    auto choose = [&](int index, int choice) {
        arp.setParameter(index, arp.getParameterInfo(index)->type->fromIndex(choice));
    };
    choose(Arpeggiator::kRate, 9);
    choose(Arpeggiator::kMode, 1);
    choose(Arpeggiator::kOctaves, 3);
    busyStream(state, rig);
}
BENCHMARK(arpeggiatorBusyNotes)->Arg(64)->Arg(512);

void sustainResonanceBusyNotes(benchmark::State& state)
{
    seqtest::Rig<SustainResonance> rig(48000.0, 120.0);
    busyStream(state, rig);
}
BENCHMARK(sustainResonanceBusyNotes)->Arg(64)->Arg(512);

} // namespace
