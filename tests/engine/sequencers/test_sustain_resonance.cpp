// "SustainResonance": the pedal plays the held keys, decayed by how long
// they have been held; lifting it ends every note of the targets.
#include "MidiProcessorRig.h"

#include "engine/sequencers/SustainResonance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace Nox::T8;
using seqtest::floatAt;
using seqtest::PartRowRig;

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 4096;

void holdFor(PartRowRig<SustainResonance>& rig, double seconds)
{
    // Rounds to whole samples, so 30 s is 1,323,000 of them, run in blocks of at most 4096.
    rig.run(std::int64_t(std::llround(seconds * kRate)), kBlock);
}

// Each case strikes one key at velocity 100, holds it and presses the pedal. For 30 s the velocity
// is 100 - 30 = 70, while the level time is 2.5 + 27.5 * 0.25 = 9.375 s, giving a gain of about
// exp(-0.114 * 9.375) = 0.34. After 100 s the velocity reaches 0 and the key isn't played.
// Keytrack scales the held time around key 60, before either decay is applied.
TEST(SustainResonance, PedalDownPlaysEachHeldKeyDecayedByItsHeldTime)
{
    // Defaults: velocity falls by 1 a second, level by exp(-2.17) nepers a
    // second, slowing to a quarter after 2.5 s.
    const double levelRate = std::exp(9.22 * 0.5 - 6.78);
    auto gainAfter = [&](double t) {
        const double slowed = t > 2.5 ? 2.5 + (t - 2.5) * 0.25 : t;
        return float(std::exp(-levelRate * slowed));
    };
    const struct
    {
        const char* what;
        int key;
        double seconds;
        float keytrack;
        int velocity; // 0: skipped
        float gain;
    } cases[] = {
        {"held 30 s", 60, 30.0, 0.5f, 70, gainAfter(30.0)},
        {"held 1 s, before the slow delay", 60, 1.0, 0.5f, 99, gainAfter(1.0)},
        {"held 100 s", 60, 100.0, 0.5f, 0, 0.0f},
        {"an octave up at full keytrack counts double", 72, 10.0, 1.0f, 80, gainAfter(20.0)},
        // Full keytrack is a shade under an octave's doubling: 5.001 s, truncated down.
        {"an octave down at full keytrack counts half", 48, 10.0, 1.0f, 94, gainAfter(5.0)},
        {"no keytrack", 72, 10.0, 0.0f, 90, gainAfter(10.0)},
    };
    for (const auto& c : cases) {
        // A new rig for each case keeps keys held in one from sounding in the next.
        PartRowRig<SustainResonance> rig(1, kRate);
        rig.part->setParameter(SustainResonance::kTimeKeytrack, c.keytrack);
        rig.note(c.key, 100);
        holdFor(rig, c.seconds);
        rig.midi(0xB0, 64, 127);
        const auto& got = rig.at(0);
        // The played key comes first and the pedal last, so a skipped key leaves one event. This
        // has to be an assertion, as the lines below index into the list.
        ASSERT_EQ(got.size(), c.velocity ? 2u : 1u) << c.what;
        if (c.velocity) {
            EXPECT_EQ(got[0].kind(), 0x10) << c.what;
            EXPECT_EQ(got[0].key(), c.key) << c.what;
            EXPECT_EQ(got[0].velocity(), c.velocity) << c.what;
            EXPECT_NEAR(floatAt(got[0], 12), c.gain, 2e-4f) << c.what;
        }
        EXPECT_EQ(got.back().kind(), 0xB0) << c.what << ": the pedal passes on";
    }
}

TEST(SustainResonance, TheStrikingEventsFieldsAndGainCarryOver)
{
    PartRowRig<SustainResonance> rig(1, kRate);
    PartEvent e = seqtest::engineNote(64, 90, -3, 0.25f);
    e.writeFloat(12, 0.5f);
    rig.send(e);
    rig.midi(0xB0, 64, 127);
    const auto& got = rig.at(0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].velocity(), 90);
    EXPECT_EQ(seqtest::intAt(got[0], 4), -3);
    EXPECT_FLOAT_EQ(floatAt(got[0], 8), 0.25f);
    EXPECT_FLOAT_EQ(floatAt(got[0], 12), 0.5f);
}

TEST(SustainResonance, PedalTrafficAndKeysWhileUpOrDown)
{
    PartRowRig<SustainResonance> rig(1, kRate);
    rig.midi(0xB0, 64, 127);
    ASSERT_EQ(rig.at(0).size(), 1u) << "pedal down with nothing held: only the pedal";
    rig.clear();
    rig.midi(0xB0, 64, 0);
    ASSERT_EQ(rig.at(0).size(), 2u);
    EXPECT_EQ(rig.at(0)[0].key(), 123) << "pedal up always ends the targets' notes first";
    EXPECT_EQ(rig.at(0)[1].key(), 64);

    rig.clear();
    rig.note(60, 100);
    rig.note(67, 100);
    EXPECT_TRUE(rig.at(0).empty()) << "keys struck with the pedal up are remembered, not sounded";
    // Lifting the pedal ends the sounding notes but doesn't forget the keys, so the second press
    // must play both again. The 10 at the end of each pass counts as up; without it the next 100
    // would be no new press.
    for (int press = 0; press < 2; ++press) {
        rig.clear();
        rig.midi(0xB0, 64, 100);
        ASSERT_EQ(rig.at(0).size(), 3u) << "press " << press << " re-triggers every held key";
        EXPECT_EQ(rig.at(0)[0].key(), 60);
        EXPECT_EQ(rig.at(0)[1].key(), 67);
        rig.midi(0xB0, 64, 10);
    }
    rig.clear();
    rig.midi(0xB0, 64, 127);
    rig.clear();
    rig.note(72, 100);
    ASSERT_EQ(rig.at(0).size(), 1u) << "with the pedal down new notes pass";
    rig.midi(0xB0, 64, 127);
    // The two events are the passed note and the pedal itself. A real press would have replayed
    // 60, 67 and 72 as well, making five.
    EXPECT_EQ(rig.at(0).size(), 2u) << "a repeated pedal value is no press";
}

// Note ends are told by their status nibble whatever the channel; a raw
// note-on with a velocity strikes the key.
TEST(SustainResonance, NoteEndsAndRawNoteOnsOnAnyChannel)
{
    const struct
    {
        const char* what;
        std::vector<std::vector<int>> events;
        // The keys a later pedal press must play, in the order they were struck and not by pitch:
        // 64 comes after 67.
        std::vector<int> sounding;
    } cases[] = {
        {"note-off, channel 1", {{0x80, 60, 0}}, {67}},
        {"note-off, channel 9", {{0x88, 60, 0}}, {67}},
        {"note-on velocity 0, channel 16", {{0x9F, 60, 0}}, {67}},
        {"raw note-on, channel 2", {{0x91, 64, 80}}, {60, 67, 64}},
        {"controller 120 clears", {{0xB0, 120, 0}}, {}},
        {"controller 123 clears", {{0xB3, 123, 0}}, {}},
    };
    for (const auto& c : cases) {
        PartRowRig<SustainResonance> rig(1, kRate);
        rig.note(60, 100);
        rig.note(67, 100);
        for (const auto& e : c.events)
            rig.midi(e[0], e[1], e[2]);
        // With the pedal up, note events are absorbed, while controllers go on to the targets even
        // when they also clear the held keys.
        const bool passes = (c.events[0][0] & 0xF0) == 0xB0;
        EXPECT_EQ(rig.at(0).size(), passes ? 1u : 0u) << c.what;
        rig.clear();
        rig.midi(0xB0, 64, 127);
        std::vector<int> got;
        for (const auto& r : rig.at(0))
            if (r.kind() == 0x10)
                got.push_back(r.key());
        EXPECT_EQ(got, c.sounding) << c.what;
    }
}

TEST(SustainResonance, TheSampleCounterWrapsWithoutDisturbingHeldTimes)
{
    PartRowRig<SustainResonance> rig(1, kRate);
    // The counter wraps 1001 samples after the strike and ends at 1,321,999. The difference modulo
    // 2^32 is still 1,323,000 samples, or 30 s, so the velocity must be the same 70 as without a
    // wrap.
    rig.part->setSampleCounter(0xFFFFFFFFu - 1000u);
    rig.note(60, 100);
    holdFor(rig, 30.0);
    ASSERT_LT(rig.part->sampleCounter(), 0x80000000u) << "the counter has wrapped";
    rig.midi(0xB0, 64, 127);
    ASSERT_EQ(rig.at(0).size(), 2u);
    EXPECT_EQ(rig.at(0)[0].velocity(), 70);
}

} // namespace
