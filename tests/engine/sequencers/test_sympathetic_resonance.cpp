// "SympatheticResonance": a note played over held ones sends resonance
// notes on the held keys whose harmonics it meets.
#include "MidiProcessorRig.h"

#include "engine/sequencers/SympatheticResonance.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Nox::T8;
using seqtest::floatAt;
using seqtest::intAt;
using seqtest::PartRowRig;

namespace {

// Holds notes on a SympatheticResonance part, plays another over them and compares what the part
// sends with a table. Each resonance is reduced to the held key, its offset and its level, which
// depend on the interval, played key minus held key, and on the range the held key lies in.
// Further tests check which messages end a hold and read the level of an interval straight from
// the part. Held keys live in the part and outlast rig.clear(), so a fresh start needs a new rig.
struct Resonance
{
    int key;
    int offset;
    float level;
    bool operator==(const Resonance& o) const { return key == o.key && offset == o.offset && level == o.level; }
};

// Reads each event sent as an engine note, kind 0x10, with the offset as an integer at byte 4 and
// the level as a float at byte 12. A wrong kind is reported but still decoded.
std::vector<Resonance> resonances(PartRowRig<SympatheticResonance>& rig)
{
    std::vector<Resonance> out;
    for (const auto& r : rig.at(0)) {
        EXPECT_EQ(r.kind(), 0x10);
        out.push_back({r.key(), intAt(r, 4), floatAt(r, 12)});
    }
    return out;
}

TEST(SympatheticResonance, APlayedNoteRingsTheHeldKeysItsHarmonicsMeet)
{
    // The interval is played minus held: 53 - 60 = -7 gives offset 12 and level 0.3249, while 79 -
    // 60 = 19 gives offset 19 and level 0.6724.
    const struct
    {
        const char* what;
        std::vector<int> held;
        int played;
        std::vector<Resonance> expected;
    } cases[] = {
        {"an octave below", {60}, 48, {{60, 0, 1.0f}}},
        {"two octaves below", {60}, 36, {{60, 0, 0.49f}}},
        {"a fifth below", {60}, 53, {{60, 12, 0.3249f}}},
        {"a fourth below", {60}, 55, {{60, 19, 0.1681f}}},
        {"an octave above", {60}, 72, {{60, 12, 1.0f}}},
        {"a twelfth above", {60}, 79, {{60, 19, 0.6724f}}},
        {"no harmonic in common", {60}, 61, {}},
        {"low keys ring only for notes below", {20}, 32, {}},
        {"high keys: only octaves", {85}, 80, {}},
        {"high keys: an octave", {85}, 73, {{85, 0, 1.0f}}},
        {"keys of 91 and above never ring", {91, 100, 127}, 79, {}},
        {"held order", {67, 72, 60}, 48, {{67, 0, 0.6724f}, {72, 0, 0.49f}, {60, 0, 1.0f}}},
    };
    for (const auto& c : cases) {
        PartRowRig<SympatheticResonance> rig;
        rig.note(c.held[0], 100);
        EXPECT_TRUE(rig.at(0).empty()) << c.what << ": a note with nothing held sends nothing at all";
        // Later held notes may ring the earlier ones, as 60 does under 72, so their output is not
        // checked and is cleared before the played note.
        for (size_t i = 1; i < c.held.size(); ++i)
            rig.note(c.held[i], 100);
        rig.clear();
        rig.note(c.played, 77);
        const auto got = resonances(rig);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].key, c.expected[i].key) << c.what;
            EXPECT_EQ(got[i].offset, c.expected[i].offset) << c.what;
            EXPECT_FLOAT_EQ(got[i].level, c.expected[i].level) << c.what;
            // The velocity is the played note's 77, not the 100 of the held key.
            EXPECT_EQ(rig.at(0)[i].velocity(), 77);
        }
    }
}

TEST(SympatheticResonance, NoteEndsReleaseAndModeMessagesClear)
{
    PartRowRig<SympatheticResonance> rig;
    rig.note(60, 100);
    rig.midi(0x80, 60, 0);
    rig.note(48, 100);
    ASSERT_EQ(rig.at(0).size(), 1u) << "the note-off passes; 60 no longer rings";
    EXPECT_EQ(rig.at(0)[0].kind(), 0x80);

    for (const int controller : {120, 123}) {
        PartRowRig<SympatheticResonance> cleared;
        cleared.note(60, 100);
        cleared.midi(0xB0, controller, 0);
        cleared.note(48, 100);
        ASSERT_EQ(cleared.at(0).size(), 1u) << controller;
        EXPECT_EQ(cleared.at(0)[0].kind(), 0xB0);
    }

    PartRowRig<SympatheticResonance> velocityZero;
    velocityZero.note(60, 100);
    velocityZero.midi(0x90, 60, 0);
    // Controller 1 passes without clearing anything. The two events expected are the velocity 0
    // note-on and this controller; a resonance from 48 would make a third.
    velocityZero.midi(0xB0, 1, 5);
    velocityZero.note(48, 100);
    EXPECT_EQ(velocityZero.at(0).size(), 2u) << "a note-on of velocity 0 ends the note and passes";
}

TEST(SympatheticResonance, DefaultLevelsAreTheSquaresOfTheStoredValues)
{
    PartRowRig<SympatheticResonance> rig;
    const struct
    {
        int interval;
        float level;
    } cases[] = {{-24, 0.49f}, {-19, 0.6724f}, {-12, 1.0f}, {-7, 0.3249f}, {-5, 0.1681f}, {0, 0.0f},
                 {5, 0.1681f}, {7, 0.3249f}, {12, 1.0f}, {19, 0.6724f}, {3, 0.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(rig.part->level(c.interval), c.level) << c.interval;
    rig.part->setParameter(SympatheticResonance::kDummy, 1.0f);
    EXPECT_FLOAT_EQ(rig.part->level(0), 0.0f) << "Dummy is stored, not used";
    // Index 2 is the stored value behind interval -12: 0.5 squared gives 0.25.
    rig.part->setParameter(2, 0.5f);
    EXPECT_FLOAT_EQ(rig.part->level(-12), 0.25f);
}

} // namespace
