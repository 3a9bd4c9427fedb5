// "Arpeggiator": held keys played one at a time at a tempo-synced rate, in
// seven orders over several octaves, with latch, and a pass-through while off.
#include "MidiProcessorRig.h"

#include "engine/core/FourCC.h"
#include "engine/sequencers/Arpeggiator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

using namespace Nox::T8;
using seqtest::PartRowRig;
using seqtest::Received;

namespace {

using Rig = PartRowRig<Arpeggiator>;

// 120 BPM at 44.1 kHz: a 1/16 step is 5512.5 samples.
constexpr int kHalfStep = 2757;

// Maps a mode index 0 to 6 onto the 0 to 1 range of a parameter, so mode 3 becomes 0.5 and the
// last of the seven orders 1.0.
float modeValue(int mode) { return float(mode) / 6.0f; }
// One octave is 0.0 and four are 1.0, so two octaves become 1/3.
float octavesValue(int octaves) { return float(octaves - 1) / 3.0f; }

// Keys of the note-ons that reached target 0, in order of arrival and with repeats kept. Only kind
// 0x10 counts, so the note-offs and the controllers sent at a start drop out.
std::vector<int> playedNotes(Rig& rig)
{
    std::vector<int> out;
    for (const Received& r : rig.at(0))
        if (r.kind() == 0x10)
            out.push_back(r.key());
    return out;
}

// Cuts the list to at most n keys but never pads it, so a comparison with n expected keys also
// fails when too few were played.
std::vector<int> firstNotes(Rig& rig, size_t n)
{
    auto notes = playedNotes(rig);
    if (notes.size() > n)
        notes.resize(n);
    return notes;
}

// Notes start and end on alternate half-steps of 2756.25 samples. Both the fraction carried from
// one to the next and the independence from the block size are checked on the same run.
TEST(Arpeggiator, HalfStepsCarryTheirRoundingAndBlockSizeChangesNothing)
{
    std::vector<std::vector<std::pair<std::int64_t, int>>> logs;
    for (const int block : {1, 64, 512}) {
        Rig rig;
        rig.note(60, 100);
        rig.note(64, 90);
        // kHalfStep is the 2756.25 samples rounded up, so a run of n times kHalfStep reaches at
        // least the n-th half-step.
        rig.run(40 * kHalfStep, block);
        std::vector<std::pair<std::int64_t, int>> log;
        // Sample, kind and key go into one comparable pair. Velocity is left out.
        for (const Received& r : rig.at(0))
            log.push_back({r.sample, r.kind() << 8 | r.key()});
        logs.push_back(log);
    }
    EXPECT_EQ(logs[0], logs[1]);
    EXPECT_EQ(logs[0], logs[2]);

    std::vector<std::int64_t> times;
    for (const auto& [sample, what] : logs[0])
        if ((what >> 8) == 0x10 || (what >> 8) == 0x80)
            times.push_back(sample);
    ASSERT_GT(times.size(), 12u);
    EXPECT_EQ(times[0], 0);
    // The exact edges lie at 2756.25, 5512.5, 8268.75 and 11025. Rounded to 2756, 5513, 8269 and
    // 11025 they are 2756, 2757, 2756 and 2756 apart, and the cycle then repeats without drift.
    const std::int64_t pattern[] = {2756, 2757, 2756, 2756};
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], pattern[(i - 1) % 4]) << "half-step " << i;
    EXPECT_EQ(logs[0][0].second, 0xB0 << 8 | 64) << "a start lifts the targets' pedal";
    EXPECT_EQ(logs[0][1].second, 0xB0 << 8 | 123) << "and ends their notes";
}

// Each case holds its keys before the first block, so the order of pressing matters only to Play
// Order. In the octave chord case every step lifts the lowest key by 12: 60 64, then 64 72, then
// 72 76. In the last case 120 + 12 = 132 is past the MIDI range and comes back down to 120.
TEST(Arpeggiator, EachModePlaysTheHeldKeysInItsOrder)
{
    const struct
    {
        const char* what;
        int mode;
        int octaves;
        std::vector<int> held;
        std::vector<int> expected;
    } cases[] = {
        {"Up, two octaves", Arpeggiator::kUp, 2, {60, 64, 67}, {60, 64, 67, 72, 76, 79, 60, 64, 67}},
        {"Up sorts by pitch", Arpeggiator::kUp, 1, {67, 60, 64}, {60, 64, 67, 60}},
        {"Down, two octaves", Arpeggiator::kDown, 2, {60, 64, 67}, {79, 76, 72, 67, 64, 60, 79}},
        {"Up and Down", Arpeggiator::kUpAndDown, 1, {60, 64, 67}, {60, 64, 67, 64, 60, 64, 67}},
        {"Up and Down, one key", Arpeggiator::kUpAndDown, 1, {60}, {60, 60, 60}},
        {"Up then Down", Arpeggiator::kUpThenDown, 1, {60, 64, 67}, {60, 64, 67, 67, 64, 60, 60, 64, 67}},
        {"Play Order", Arpeggiator::kPlayOrder, 1, {67, 60, 64}, {67, 60, 64, 67}},
        {"Chord", Arpeggiator::kChord, 1, {64, 60}, {60, 64, 60, 64}},
        {"Chord inverts over octaves", Arpeggiator::kChord, 2, {60, 64}, {60, 64, 72, 64, 72, 76}},
        {"pushed above 127: octaves lower", Arpeggiator::kUp, 2, {100, 120}, {100, 120, 112, 120}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.part->setParameter(Arpeggiator::kMode, modeValue(c.mode));
        rig.part->setParameter(Arpeggiator::kOctaves, octavesValue(c.octaves));
        for (const int key : c.held)
            rig.note(key, 100);
        // One note takes two half-steps. The 100 samples less end the run just before the next
        // step: nine notes give 49,526 samples, while a tenth would start at about 49,613. Chords
        // play several notes a step, so firstNotes() trims their surplus.
        rig.run(std::int64_t(2 * c.expected.size()) * kHalfStep - 100, 256);
        EXPECT_EQ(firstNotes(rig, c.expected.size()), c.expected) << c.what;
        for (const Received& r : rig.at(0)) {
            if (r.kind() == 0x10) {
                EXPECT_EQ(r.velocity(), 100) << c.what;
            }
        }
    }
}

// Sixty half-steps give about 30 draws. The sets are compared for equality, so besides nothing
// foreign turning up, both keys must appear in both octaves.
TEST(Arpeggiator, RandomStaysWithinTheHeldKeysAndOctaves)
{
    Rig rig;
    rig.part->setParameter(Arpeggiator::kMode, modeValue(Arpeggiator::kRandom));
    rig.part->setParameter(Arpeggiator::kOctaves, octavesValue(2));
    rig.note(60, 100);
    rig.note(67, 100);
    rig.run(60 * kHalfStep, 512);
    const auto notes = playedNotes(rig);
    ASSERT_GE(notes.size(), 25u);
    const std::set<int> allowed = {60, 67, 72, 79};
    EXPECT_EQ(std::set<int>(notes.begin(), notes.end()), allowed);

    // With every key gone nothing more is played.
    rig.midi(0xB0, 123, 0);
    // The log still holds the random notes from before the all-notes-off, so it is emptied before
    // the silence is checked.
    rig.clear();
    rig.run(20 * kHalfStep, 512);
    EXPECT_TRUE(playedNotes(rig).empty());
}

// Covers the ways a key can end, without latch and with it. Latch has two sources, the parameter
// and the sustain pedal, and both must behave alike.
TEST(Arpeggiator, KeyEndsStopItAndLatchKeepsItRunning)
{
    {
        Rig rig;
        rig.note(60, 100);
        rig.run(3 * kHalfStep, 64);
        // Status 0x83 is a note-off on channel 4. The key was not pressed through that channel, so
        // the match has to go by key number alone.
        rig.midi(0x83, 60, 0);
        rig.clear();
        rig.run(10 * kHalfStep, 64);
        EXPECT_TRUE(playedNotes(rig).empty()) << "a note-off on channel 4 ends the arpeggio";
        EXPECT_EQ(rig.part->notes().count, 0);
    }
    for (const bool pedal : {false, true}) {
        Rig rig;
        if (pedal)
            rig.midi(0xB0, 64, 127);
        else
            rig.part->setParameter(Arpeggiator::kLatch, 0.5f);
        EXPECT_TRUE(rig.at(0).empty()) << "the pedal is taken while on";
        rig.note(60, 100);
        rig.note(64, 100);
        // Both keys are up before the first block runs, so whatever plays afterwards comes from
        // the latch. The second release is a note-on with velocity 0 on channel 13, which MIDI
        // treats as a note-off.
        rig.midi(0x80, 60, 0);
        rig.midi(0x9C, 64, 0);
        rig.run(8 * kHalfStep, 64);
        EXPECT_EQ(firstNotes(rig, 4), (std::vector<int>{60, 64, 60, 64})) << "latched by pedal " << pedal;
        // No latched key is physically down any more, so this press starts a new list instead of
        // adding a third key to the old one.
        rig.note(67, 100);
        rig.clear();
        rig.run(8 * kHalfStep, 64);
        EXPECT_EQ(firstNotes(rig, 3), (std::vector<int>{67, 67, 67})) << "a new key replaces the latched ones";
        rig.midi(0x80, 67, 0);
        if (pedal)
            rig.midi(0xB0, 64, 0);
        else
            rig.part->setParameter(Arpeggiator::kLatch, 0.0f);
        // One full step lets the note that is sounding finish before the log is cleared.
        rig.run(2 * kHalfStep, 64);
        rig.clear();
        rig.run(8 * kHalfStep, 64);
        EXPECT_TRUE(playedNotes(rig).empty()) << "latch off drops the released keys, by pedal " << pedal;
    }
}

TEST(Arpeggiator, TheListHoldsSixteenKeys)
{
    Rig rig;
    // Keys 40 to 56 are seventeen, one more than the list takes.
    for (int key = 40; key <= 56; ++key)
        rig.note(key, 100);
    EXPECT_EQ(rig.part->notes().count, 16);
    // Thirty-four half-steps are seventeen steps: sixteen for the keys 40 to 55 and one more to
    // show the wrap back to 40.
    rig.run(34 * kHalfStep, 512);
    auto notes = firstNotes(rig, 17);
    ASSERT_EQ(notes.size(), 17u);
    EXPECT_EQ(notes[15], 55);
    EXPECT_EQ(notes[16], 40) << "key 56 was never taken";
}

// A raw note-on is a note-on only: it arpeggiates rather than ending itself.
TEST(Arpeggiator, RawNoteOnsArpeggiate)
{
    Rig rig;
    rig.midi(0x95, 60, 100);
    rig.midi(0x90, 64, 90);
    rig.run(8 * kHalfStep, 64);
    EXPECT_EQ(firstNotes(rig, 4), (std::vector<int>{60, 64, 60, 64}));
    // Entries 0 and 1 are the two controllers sent at a start, so the first note-on is entry 2.
    EXPECT_EQ(rig.at(0)[2].velocity(), 100);
}

// Follows one held chord through on, off and on again. The key list must stay up to date in every
// state, because both switches take their notes from it.
TEST(Arpeggiator, OffPassesEventsAndSwitchingOffSoundsTheHeldChord)
{
    Rig rig;
    rig.note(60, 100);
    rig.note(64, 90);
    // A quarter of a step, so the first note is still sounding when the arpeggiator is switched
    // off.
    rig.run(kHalfStep / 2, 64);
    ASSERT_EQ(playedNotes(rig), (std::vector<int>{60}));
    rig.clear();
    // The switch turns at 0.5: 0.49 is off, and 0.5 further down is on again.
    rig.part->setParameter(Arpeggiator::kActive, 0.49f);
    rig.run(64, 64);
    const auto& got = rig.at(0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind(), 0x80) << "the sounding note ends";
    EXPECT_EQ(got[0].key(), 60);
    EXPECT_EQ(got[1].kind(), 0x10);
    EXPECT_EQ(got[1].key(), 60);
    EXPECT_EQ(got[2].key(), 64);
    EXPECT_EQ(got[2].velocity(), 90);

    rig.clear();
    rig.run(10 * kHalfStep, 512);
    EXPECT_TRUE(rig.at(0).empty()) << "no arpeggio while off";
    // A note-off, the pedal, a note-on and a volume controller. The list goes from 60 64 to 64 67,
    // which keeps its count at 2.
    rig.midi(0x81, 60, 0);
    rig.midi(0xB0, 64, 127);
    rig.note(67, 80);
    rig.midi(0xB0, 7, 100);
    ASSERT_EQ(rig.at(0).size(), 4u) << "everything passes while off";
    EXPECT_EQ(rig.part->notes().count, 2) << "the list still follows the keys";

    // On again with keys held: it starts.
    rig.part->setParameter(Arpeggiator::kActive, 0.5f);
    rig.clear();
    rig.run(kHalfStep, 64);
    EXPECT_EQ(playedNotes(rig), (std::vector<int>{64}));
}

// The editor polls both values through getData(), each as four raw bytes. A step of -1 means that
// nothing is running.
TEST(Arpeggiator, StepCounterAndStepLightAnswerTheEditor)
{
    Rig rig;
    auto step = [&] {
        int length = 0;
        const void* p = rig.part->getData(Arpeggiator::kDataStep, &length);
        EXPECT_EQ(length, 4);
        std::int32_t v = 0;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    auto light = [&] {
        int length = 0;
        const void* p = rig.part->getData(nox::fourcc("stld"), &length);
        EXPECT_EQ(length, 4);
        float v = 0;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    EXPECT_EQ(step(), -1);
    EXPECT_FLOAT_EQ(light(), 0.0f);
    int length = 7;
    EXPECT_EQ(rig.part->getData(nox::fourcc("abcd"), &length), nullptr);

    rig.note(60, 100);
    rig.run(1, 1);
    EXPECT_EQ(step(), 0);
    EXPECT_FLOAT_EQ(light(), 1.0f);
    // From step 0 this runs seventeen steps on, and 17 modulo 16 is 1.
    rig.run(2 * 17 * kHalfStep, 512);
    EXPECT_EQ(step(), 1) << "the counter wraps at 16";

    rig.midi(0x80, 60, 0);
    rig.run(2 * kHalfStep, 512);
    EXPECT_EQ(step(), -1);
    // With the arpeggio stopped, each read of the light lowers it by 0.3 and the floor is zero, so
    // the last read gives 0.0 and not -0.2. An extra call to light() here would shift the whole
    // row.
    const float fading[] = {0.7f, 0.4f, 0.1f, 0.0f};
    for (const float expected : fading)
        EXPECT_NEAR(light(), expected, 1e-6f);
}

// The half-step is measured from the first note-on to its note-off. 11025 samples make the step a
// quarter note, 2756 a 1/16 and 1378 a 1/32. NaN ends up at the 1/16 step, and 7.0 acts like 1.0.
TEST(Arpeggiator, SettingsTakeTheirStepsAndRateSetsTheStepLength)
{
    const struct
    {
        float rate;
        int halfStep; // first interval
    } rates[] = {{0.0f, 11025}, {0.67f, 2756}, {1.0f, 1378}, {std::nanf(""), 2756}, {7.0f, 1378}};
    for (const auto& c : rates) {
        Rig rig;
        rig.part->setParameter(Arpeggiator::kRate, c.rate);
        rig.note(60, 100);
        // Long enough for the slowest rate, whose first note-off comes only at sample 11025.
        rig.run(3 * 11025, 256);
        std::vector<std::int64_t> times;
        for (const Received& r : rig.at(0))
            if (r.kind() == 0x10 || r.kind() == 0x80)
                times.push_back(r.sample);
        ASSERT_GE(times.size(), 2u) << c.rate;
        EXPECT_EQ(times[1] - times[0], c.halfStep) << c.rate;
    }
}

} // namespace
