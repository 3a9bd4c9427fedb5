// The chord sequencer's rhythm generator, seeded: its lanes, its cleaning,
// its limits and the order of the rebuilt events.
#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/ChordSeqRandomize.h"
#include "platform/os/Random.h"

#include "ChordPhraseTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace Nox::T8;
using chordtest::makeChords;

bool sameLane(const ChordLane& a, const ChordLane& b)
{
    if (a.count != b.count)
        return false;
    for (int i = 0; i < a.count; ++i)
        if (a.chords[i].start != b.chords[i].start || a.chords[i].code != b.chords[i].code
            || a.chords[i].length != b.chords[i].length)
            return false;
    return true;
}

// Every note-on has a later note-off of its code; events ascend in time.
void expectWellFormed(const ChordPhrase& p, const char* what)
{
    ASSERT_LE(p.count, ChordPhrase::kCapacity) << what;
    for (int i = 1; i < p.count; ++i)
        ASSERT_LE(p.events[i - 1].time, p.events[i].time) << what << " event " << i;
    for (int i = 0; i < p.count; ++i) {
        const ChordEvent& e = p.events[i];
        EXPECT_TRUE(e.status == 0x90 || e.status == 0x80) << what;
        if (e.status != 0x90)
            continue;
        EXPECT_GE(e.velocity, 1) << what;
        EXPECT_LE(e.velocity, 127) << what;
        bool off = false;
        for (int j = i + 1; j < p.count && !off; ++j)
            off = p.events[j].status == 0x80 && p.events[j].code == e.code;
        EXPECT_TRUE(off) << what << " chord at " << e.time;
    }
}

TEST(ChordSeqRandomizeSteps, CodeGroupsAndALaneOfSixteenths)
{
    const int expected[24] = {3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 1, 1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, -1};
    for (int code = 0; code < 24; ++code)
        EXPECT_EQ(chordCodeGroup(code), expected[code]) << code;

    platform::seedRandom15(3);
    ChordLane lane;
    ChordSeqRandomize::generateLane(lane, {0.25f, 1, 0, 0.2499f}, 0, 100, 0);
    ASSERT_EQ(lane.count, 63);
    EXPECT_FLOAT_EQ(lane.chords[0].start, 0.0f);
    EXPECT_FLOAT_EQ(lane.chords[62].start, 15.5f);
    EXPECT_EQ(lane.chords[10].code, 8);
    EXPECT_EQ(lane.chords[10].velocity, 100) << "no deviation, no spread";
    // Divisor and phase thin the lane: with divisor 4 and phase 1 the first
    // chord waits three steps.
    ChordSeqRandomize::generateLane(lane, {0.25f, 4, 1, 0.2f}, 2, 100, 0);
    EXPECT_FLOAT_EQ(lane.chords[0].start, 0.75f);
    EXPECT_FLOAT_EQ(lane.chords[1].start, 1.75f);
    EXPECT_EQ(lane.chords[0].code, 12);
    // Velocities stay within 1 to 127 whatever the spread.
    for (const int mean : {1, 127}) {
        ChordSeqRandomize::generateLane(lane, {1.0f / 6.0f, 1, 0, 0.1f}, 3, mean, 126);
        EXPECT_EQ(lane.count, 95) << "a triplet lane";
        for (int i = 0; i < lane.count; ++i) {
            EXPECT_GE(lane.chords[i].velocity, 1);
            EXPECT_LE(lane.chords[i].velocity, 127);
            EXPECT_TRUE(lane.chords[i].code == 5 || lane.chords[i].code == 14);
        }
    }
}

TEST(ChordSeqRandomizeSteps, CleaningKeepsTheFirstOfEachCode)
{
    ChordLane lane;
    lane.append({1.0f, 0.5f, 8, 90, 0, 0});
    lane.append({1.0f, 0.5f, 8, 40, 0, 0});  // same start: goes
    lane.append({1.25f, 0.5f, 8, 40, 0, 0}); // inside the first: goes
    lane.append({1.25f, 0.5f, 10, 40, 0, 0}); // another code: stays
    lane.append({1.5f, 0.5f, 8, 40, 0, 0});  // after the first ends: stays
    ChordSeqRandomize::clean(lane);
    ASSERT_EQ(lane.count, 3);
    EXPECT_EQ(lane.chords[0].velocity, 90);
    EXPECT_EQ(lane.chords[1].code, 10);
    EXPECT_FLOAT_EQ(lane.chords[2].start, 1.5f);
}

TEST(ChordSeqRandomizeSteps, RegroupingJudgesTheFeelAndBoundsTheLanes)
{
    ChordSeqRandomize gen;
    EXPECT_GE(gen.regroup(*makeChords({{0.0f, 0.3f, 8}, {1.0f / 3.0f, 0.3f, 8}, {2.0f / 3.0f, 0.3f, 8}})), 1)
        << "thirds of a beat are triplets";
    EXPECT_LT(gen.regroup(*makeChords({{0.0f, 0.2f, 8}, {0.25f, 0.2f, 8}, {0.5f, 0.2f, 8}, {1.75f, 0.2f, 8}})), 1);

    // A chord without its note-off reaches the loop end; codes above 22 and
    // code 0 are left out.
    const int feel = gen.regroup(*makeChords({{1.0f, 0.0f, 10}, {2.0f, 1.0f, 30}, {3.0f, 1.0f, 0}}, 0.0f, 4.0f));
    (void)feel;
    ASSERT_EQ(gen.groupLane(1).count, 1);
    EXPECT_FLOAT_EQ(gen.groupLane(1).chords[0].length, 3.0f);
    int total = 0;
    for (int i = 0; i < ChordSeqRandomize::kGroupLanes; ++i)
        total += gen.groupLane(i).count;
    EXPECT_EQ(total, 1);

    // 256 chords of one group: the lane holds its first 150.
    std::vector<chordtest::Chord> many;
    for (int i = 0; i < 256; ++i)
        many.push_back({float(i) / 16.0f, 0.05f, 12});
    gen.regroup(*makeChords(many));
    ASSERT_EQ(gen.groupLane(2).count, ChordLane::kCapacity);
    EXPECT_FLOAT_EQ(gen.groupLane(2).chords[149].start, 149.0f / 16.0f);
}

TEST(ChordSeqRandomizeSteps, RebuiltNoteOffsCarryTheirFlagsAndThePhraseStaysWithin512Events)
{
    ChordSeqRandomize gen;
    auto p = makeChords({{0.0f, 1.0f, 8, 100, ChordPhrase::kMuted}, {1.0f, 1.0f, 10}}, 0.0f, 4.0f);
    gen.regroup(*p);
    gen.setRangeEnd(4.0f);
    gen.rebuild(*p);
    ASSERT_EQ(p->count, 4);
    EXPECT_EQ(p->events[0].status, 0x90);
    EXPECT_EQ(p->events[1].status, 0x80);
    EXPECT_EQ(p->events[1].flags, ChordPhrase::kMuted) << "a muted chord stays muted";
    EXPECT_EQ(p->events[3].flags, 0u);

    // Five full lanes are 750 chords: the earliest 256 are kept.
    for (int l = 0; l < ChordSeqRandomize::kGroupLanes; ++l) {
        ChordLane& lane = gen.groupLane(l);
        lane.count = 0;
        for (int i = 0; i < ChordLane::kCapacity; ++i)
            lane.append({float(i) * 0.1f + float(l) * 0.01f, 0.05f, 8 + 2 * l, 100, 0, 0});
    }
    gen.setRangeEnd(16.0f);
    gen.rebuild(*p);
    ASSERT_EQ(p->count, ChordPhrase::kCapacity);
    expectWellFormed(*p, "full lanes");
    float latest = 0.0f;
    for (int i = 0; i < p->count; ++i)
        if (p->events[i].status == 0x90)
            latest = std::max(latest, p->events[i].time);
    EXPECT_LT(latest, 5.2f) << "the latest chords were dropped";
}

TEST(ChordSeqRandomizeSteps, TheExchangeSortOrdersEqualTimesItsOwnWay)
{
    // Times 1, 0, 1, 0 as events a, b, c, d: b, d, c, a (not a stable sort's b, d, a, c).
    ChordPhrase p;
    const float times[4] = {1.0f, 0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 4; ++i)
        p.events[i] = {0x90, std::uint8_t(i), 100, 0, times[i], 0};
    p.count = 4;
    ChordSeqRandomize::sortEvents(p);
    const int order[4] = {1, 3, 2, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.events[i].code, order[i]) << i;
}

TEST(ChordSeqRandomizeRuns, WholeRandomizes)
{
    // An empty phrase: purely generated lanes, cut at its loop end.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        platform::seedRandom15(seed);
        ChordSeqRandomize gen;
        ChordPhrase p;
        p.start = 0.0f;
        p.end = 8.0f;
        gen.randomizeChords(p);
        EXPECT_GT(p.count, 0) << seed;
        expectWellFormed(p, "empty phrase");
        for (int i = 0; i < ChordSeqRandomize::kGroupLanes; ++i)
            EXPECT_TRUE(sameLane(gen.groupLane(i), gen.generatedLane(i))) << seed << " lane " << i;
        for (int i = 0; i < p.count; ++i) {
            if (p.events[i].status == 0x90) {
                EXPECT_LT(p.events[i].time, 8.0f) << seed;
            }
        }
    }
    // Amount 1: the generated lanes replace what the phrase held.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        platform::seedRandom15(seed);
        ChordSeqRandomize gen;
        gen.setDepth(0.9f);
        EXPECT_FLOAT_EQ(gen.amount(), 1.0f);
        auto p = makeChords({{0.0f, 1.0f, 8, 1}, {2.0f, 1.0f, 10, 127}, {3.0f, 0.5f, 14, 64}});
        gen.randomizeChords(*p);
        expectWellFormed(*p, "amount 1");
        for (int i = 0; i < ChordSeqRandomize::kGroupLanes; ++i)
            EXPECT_TRUE(sameLane(gen.groupLane(i), gen.generatedLane(i))) << seed << " lane " << i;
    }
    // Thirds of a beat draw triplet steps: every generated start is on the
    // sixth-of-a-beat grid.
    platform::seedRandom15(7);
    ChordSeqRandomize gen;
    gen.setDepth(0.9f);
    auto thirds = makeChords({{0.0f, 0.3f, 8}, {1.0f / 3.0f, 0.3f, 10}, {2.0f / 3.0f, 0.3f, 12}, {4.0f / 3.0f, 0.3f, 8}});
    gen.randomizeChords(*thirds);
    EXPECT_TRUE(gen.triplet());
    for (int l = 0; l < ChordSeqRandomize::kGeneratedLanes; ++l)
        for (int i = 0; i < gen.generatedLane(l).count; ++i) {
            const double t = gen.generatedLane(l).chords[i].start * 6.0;
            EXPECT_NEAR(t, std::round(t), 1e-3) << "lane " << l;
        }
    // Amount 0.1 on a full phrase stays within the store and keeps chords well formed.
    for (unsigned seed = 1; seed <= 10; ++seed) {
        platform::seedRandom15(seed);
        ChordSeqRandomize low;
        std::vector<chordtest::Chord> many;
        for (int i = 0; i < 256; ++i)
            many.push_back({float(i) / 16.0f, 0.05f, 8 + (i % 5) * 2, 1 + i % 127});
        auto full = makeChords(many);
        ASSERT_EQ(full->count, 512);
        low.randomizeChords(*full);
        expectWellFormed(*full, "full phrase");
    }
}

} // namespace
