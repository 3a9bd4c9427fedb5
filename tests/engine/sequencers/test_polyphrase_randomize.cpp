// The phrase generator: its tables, how it splits and measures a phrase,
// its picks, repeats and scale snap, and whole randomize runs.
#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "platform/os/Random.h"

#include "PolyPhraseTestPhrases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace Nox::T8;
namespace tables = poly_phrase_tables;

using polyphrasetest::makePhrase;
using polyphrasetest::note;

// Order-sensitive checksum of a table's entries.
struct Checksum
{
    // The sum starts at 0 and stays below 1,000,000,007 after each add, so the next multiplication
    // by 31 fits easily in 64 bits.
    std::int64_t value = 0;
    // The multiplication makes order count: adding 0 then 1 gives 7 and then 225, while 1 then 0
    // gives 8 and then 255. The 7 makes a leading zero count too, since without it an entry of 0
    // would leave a fresh sum at 0.
    void add(int v) { value = (value * 31 + v + 7) % 1000000007; }
};

// Returns the starts as a separate list, so a test can hold the state from before an in-place edit
// and compare it afterwards. Notes past count are not part of the phrase and are left out.
std::vector<float> starts(const PolyPhrase& p)
{
    std::vector<float> out;
    for (int i = 0; i < p.count; ++i)
        out.push_back(p.notes[i].start);
    return out;
}

// Pins the table contents by figures rather than by a second copy of the tables. An intended
// change to a table therefore needs new sums here, and new counts where entries were added or
// removed.
TEST(PolyPhraseRandomizeTables, AsTranscribed)
{
    Checksum scales;
    int classes = 0;
    // Negative entries are skipped in both the sum and the count, so these figures do not show
    // where in a row the skipped entries stand.
    for (const auto& row : tables::kScaleClasses)
        for (std::int8_t c : row)
            if (c >= 0) {
                scales.add(c);
                ++classes;
            }
    EXPECT_EQ(scales.value, 184662393);
    EXPECT_EQ(classes, 73);

    Checksum map;
    // Here negative values are data and go into the sum as well: an entry of -1 adds 6 after the
    // multiplication.
    for (const auto& row : tables::kScaleMap)
        for (std::int8_t v : row)
            map.add(v);
    EXPECT_EQ(map.value, 861420961);

    Checksum contours;
    for (const auto& row : tables::kContourOffsets)
        for (std::int8_t v : row)
            contours.add(v);
    EXPECT_EQ(contours.value, 290735812);

    Checksum rhythms;
    int notes = 0;
    // A row may hold fewer notes than it has room for; an entry whose first figure is negative is
    // no note and is left out.
    for (const auto& row : tables::kRhythmNotes)
        for (const auto& n : row)
            if (n[0] >= 0.0f) {
                // The figures are floats, so they are summed as rounded hundredths: 2.5 goes in as
                // 250. Rounding keeps a representation error from moving the sum, and a change
                // smaller than half a hundredth may go unseen.
                rhythms.add(int(std::lround(n[0] * 100.0f)));
                rhythms.add(int(std::lround(n[1] * 100.0f)));
                ++notes;
            }
    EXPECT_EQ(rhythms.value, 178836809);
    EXPECT_EQ(notes, 136);
}

// The features use the same scales as measure(), which is what lets a pick compare a line with a
// table row. For a rhythm they are density and half the mean length: two notes of 1 and 0.5 beats
// give 2 / 16 = 0.125 and 0.75 / 2 = 0.375. For a contour they are movement and range: 15 leaps of
// 12 give 180 / 180 = 1 and 12 / 15 = 0.8.
TEST(PolyPhraseRandomizeTables, FeaturesComeFromTheTables)
{
    PolyPhraseRandomize g;
    struct Row
    {
        bool rhythm;
        int index;
        float first;
        float second;
    };
    const Row rows[] = {
        {true, 0, 1.0f, 0.125f},          // 16 sixteenths
        {true, 8, 0.125f, 0.375f},        // 0/1 2.5/0.5
        {true, 7, 0.375f, 0.3f},          // six notes, mean length 0.6
        {false, 0, 1.0f, 0.8f},           // 15 leaps of an octave
        {false, 14, 1.0f / 180.0f, 1.0f / 15.0f},
        {false, 30, 5.0f / 180.0f, 5.0f / 15.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        const auto& f = r.rhythm ? g.rhythmFeatures(r.index) : g.contourFeatures(r.index);
        EXPECT_NEAR(f.first, r.first, 1e-6f);
        EXPECT_NEAR(f.second, r.second, 1e-6f);
    }
}

// Notes that start together are spread over layers, and what remains is divided into lines without
// overlaps. A chord of three gives two layers and one line, because one of its notes stays behind
// to form the line.
TEST(PolyPhraseRandomizeSteps, SplitIntoChordLayersAndLines)
{
    struct Case
    {
        const char* name;
        std::vector<PolyPhraseNote> notes;
        int layers;
        int lines;
        int rest;
    };
    std::vector<PolyPhraseNote> crowd;
    for (int i = 0; i < 40; ++i)
        crowd.push_back(note(0, 1, i));
    const Case cases[] = {
        {"one note", {note(1, 0.5f, 20)}, 0, 1, 0},
        {"a three-note chord", {note(0, 1, 10), note(0, 1, 14), note(0, 1, 17)}, 2, 1, 0},
        {"apart in time, no overlaps", {note(0, 1, 10), note(1.5f, 1, 5), note(3, 1, 12)}, 0, 1, 0},
        {"overlapping, apart in time", {note(0, 2, 10), note(1, 2, 5)}, 0, 2, 0},
        // 32 layers at most; the next notes make lines, the last ones stay.
        {"forty at once", crowd, 32, 8, 0},
    };
    PolyPhraseRandomize g;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = makePhrase(c.notes);
        std::vector<PolyPhrase> layers;
        std::vector<PolyPhrase> lines;
        auto rest = std::make_unique<PolyPhrase>();
        g.split(*p, layers, lines, *rest);
        EXPECT_EQ(int(layers.size()), c.layers);
        EXPECT_EQ(int(lines.size()), c.lines);
        EXPECT_EQ(rest->count, c.rest);
        // The three outputs together must hold as many notes as the input, so a note that is
        // dropped or handed out twice shows up in this total.
        int total = rest->count;
        for (const auto& l : layers)
            total += l.count;
        for (const auto& l : lines) {
            total += l.count;
            // The comparison is strict: a note that begins exactly where the one before it ends
            // may not share its line.
            for (int i = 1; i < l.count; ++i)
                EXPECT_GT(l.notes[i].start, l.notes[i - 1].start + l.notes[i - 1].length);
        }
        EXPECT_EQ(total, p->count);
    }

    // More than 32 lines: what is left over is kept.
    std::vector<PolyPhraseNote> stacked;
    // The starts alternate between 0 and 0.001 and the notes last four beats, so all forty overlap
    // and no two of them can share a line. The pitches differ, so no two notes are equal.
    for (int i = 0; i < 40; ++i)
        stacked.push_back(note(0.001f * float(i % 2), 4, i));
    const auto p = makePhrase(stacked);
    std::vector<PolyPhrase> layers;
    std::vector<PolyPhrase> lines;
    auto rest = std::make_unique<PolyPhrase>();
    g.split(*p, layers, lines, *rest);
    int total = rest->count;
    for (const auto& l : layers)
        total += l.count;
    for (const auto& l : lines)
        total += l.count;
    // How the forty notes divide is left open; the test asks for the limit on lines and for the
    // full total.
    EXPECT_LE(int(lines.size()), PolyPhraseRandomize::kMaxGroups);
    EXPECT_EQ(total, 40);
}

// With pitches 10, 22 and 16 the steps are 12 and 6: their mean of 9 over an octave gives a
// movement of 0.75, and the span of 12 over 15 gives a range of 0.8. A single note has no steps,
// and its movement counts as 1 with a range of 0.
TEST(PolyPhraseRandomizeSteps, MeasuresOfALine)
{
    PolyPhraseRandomize g;
    g.setLoop(0.0f, 8.0f);
    const auto one = makePhrase({note(1, 0.5f, 20)});
    const auto m1 = g.measure(*one);
    EXPECT_FLOAT_EQ(m1.movement, 1.0f);
    EXPECT_FLOAT_EQ(m1.halfMeanLength, 0.25f);
    EXPECT_FLOAT_EQ(m1.range, 0.0f);
    // Density is notes per beat of the loop, times a quarter. One note in eight beats gives
    // 0.03125, and four notes a beat would give 1.
    EXPECT_FLOAT_EQ(m1.density, 1.0f / 8.0f * 0.25f);
    const auto three = makePhrase({note(0, 1, 10), note(2, 1, 22), note(9, 1, 16)});
    const auto m3 = g.measure(*three);
    EXPECT_FLOAT_EQ(m3.movement, 18.0f / 2.0f / 12.0f);
    EXPECT_FLOAT_EQ(m3.range, 12.0f / 15.0f);
    EXPECT_FLOAT_EQ(m3.density, 2.0f / 8.0f * 0.25f); // the note after the loop end is not counted
}

TEST(PolyPhraseRandomizeSteps, ASmallPhraseAmountPicksNearMatches)
{
    PolyPhraseRandomize g;
    const PolyPhraseRandomize::LineMeasures m{0.3f, 0.2f, 0.4f, 0.3f};
    std::vector<std::pair<float, int>> rhythm;
    // Ranks the rhythms by squared distance in length and density, apart from the generator's own
    // ranking, so the picks are checked against a second calculation.
    for (int i = 0; i < tables::kRhythms; ++i) {
        const float a = m.halfMeanLength - g.rhythmFeatures(i).second;
        const float b = m.density - g.rhythmFeatures(i).first;
        rhythm.push_back({a * a + b * b, i});
    }
    // Pairs sort by distance first and by index second, so equal distances still give a fixed
    // order.
    std::sort(rhythm.begin(), rhythm.end());
    platform::seedRandom15(5);
    for (int k = 0; k < 300; ++k) {
        // The factor is about 1 / 32767, so a 15-bit draw becomes 0 to 1 and then 0 to 0.1. Within
        // that reach the pick has to be one of the three nearest rhythms.
        const float x = float(platform::random15()) * 3.0518509e-5f * 0.1f;
        const int r = g.pickRhythm(m, x);
        EXPECT_TRUE(r == rhythm[0].second || r == rhythm[1].second || r == rhythm[2].second) << r;
    }
    EXPECT_EQ(g.pickContour(m, 0.0f), g.pickContour(m, 0.0f));

    // The scale-map column is 0 or 1: detected scale 2 snaps to scale 2
    // (column 0) below x = 1/14 and to scale 3, which holds the fourth, up to 0.1.
    struct Row
    {
        float x;
        int pitch;
    };
    // 1/14 is about 0.0714, so 0.07 and 0.0715 lie on either side of the switch. Pitch 17 is the
    // fourth above root 0: scale 2 moves it to the third at 16, and scale 3 leaves it.
    const Row rows[] = {{0.0f, 16}, {0.07f, 16}, {0.0715f, 17}, {0.0999f, 17}};
    for (const Row& r : rows) {
        auto p = makePhrase({note(0, 1, 17)});
        g.snapToScale(*p, 2, 0, r.x);
        EXPECT_EQ(p->notes[0].pitch, r.pitch) << r.x;
    }
}

TEST(PolyPhraseRandomizeSteps, RepeatsFillSixteenBeats)
{
    // The second note runs from 0.5 to 1.25, past the one-beat repeat point, so it has to be cut
    // to 0.5 or it would sound into the next repeat.
    const auto oneBeat = makePhrase({note(0, 0.25f, 1), note(0.5f, 0.75f, 2)});
    auto filled = std::make_unique<PolyPhrase>(*oneBeat);
    PolyPhraseRandomize::fillSixteenBeats(*filled, 0.9f);
    ASSERT_EQ(filled->count, 32);
    for (int i = 0; i < 32; ++i) {
        // Two notes make one repeat, so the integer i / 2 is the beat: note 5 starts at 2 + 0.5 =
        // 2.5.
        EXPECT_FLOAT_EQ(filled->notes[i].start, float(i / 2) + (i % 2 ? 0.5f : 0.0f));
        EXPECT_FLOAT_EQ(filled->notes[i].length, i % 2 ? 0.5f : 0.25f); // cut at each repeat point
    }

    // A two-beat pattern with d = 0.7 repeats from beat 2 on.
    auto two = makePhrase({note(0, 1, 1), note(1.5f, 0.5f, 2)});
    PolyPhraseRandomize::fillSixteenBeats(*two, 0.7f);
    EXPECT_EQ(two->count, 16);
    // Eight repeats of two beats fill the sixteen, and the last one starts at 14, which puts its
    // second note at 15.5.
    EXPECT_FLOAT_EQ(two->notes[15].start, 15.5f);

    // Notes all at or after the repeat point: nothing changes.
    auto late = makePhrase({note(4, 1, 1), note(6, 3, 2)});
    const auto before = starts(*late);
    PolyPhraseRandomize::repeatFrom(*late, 4.0f);
    EXPECT_EQ(starts(*late), before);
    // The note from 6 to 9 keeps its length, so a call that finds nothing to repeat does not
    // shorten notes either.
    EXPECT_FLOAT_EQ(late->notes[1].length, 3.0f);
}

TEST(PolyPhraseRandomizeSteps, SnappedPitchesStayInTheStore)
{
    PolyPhraseRandomize g;
    // Stored pitch 90, class 4 above root 2, goes up 3 to the fifth of scale
    // 1, over 91 down an octave to 81, and on into the store at 69.
    auto high = makePhrase({note(0, 1, 90), note(1, 1, -7), note(2, 1, 2)});
    g.snapToScale(*high, 1, 2, 0.0f);
    EXPECT_EQ(high->notes[0].pitch, 69);
    // Class 3 cannot go down to the root below 0: up to the fifth, then an octave into the store.
    EXPECT_EQ(high->notes[1].pitch, 9);
    // Pitch 2 is the root itself, so it is already in the scale and in the store and must come
    // through untouched.
    EXPECT_EQ(high->notes[2].pitch, 2);
}

TEST(PolyPhraseRandomizeSteps, ABlendWithNothingInReachKeepsA)
{
    PolyPhraseRandomize g;
    g.setLoop(0.0f, 16.0f);
    const auto a = makePhrase({note(0, 1, 10), note(5, 1, 12)}, 0.0f, 16.0f);
    // The second phrase has no notes at all, so even a full blend amount of 1 finds nothing to
    // take from it and the result must be the first phrase, not an empty one.
    const auto empty = makePhrase({}, 0.0f, 4.0f);
    auto out = std::make_unique<PolyPhrase>();
    platform::seedRandom15(1);
    g.blend(*out, *a, *empty, 1.0f);
    ASSERT_EQ(out->count, 2);
    EXPECT_EQ(out->notes[0].pitch, 10);
    EXPECT_EQ(out->notes[1].pitch, 12);
}

TEST(PolyPhraseRandomizeRuns, ValueOptionsChangeOnlyTheirValues)
{
    const auto source = makePhrase({note(0, 1, 10, 0.5f), note(1, 1, 14, 0.2f), note(2, 0.5f, 17, 0.9f)});
    struct Case
    {
        int option;
        float valueAmount;
        bool changes;
    };
    const Case cases[] = {
        {PolyPhraseRandomize::kLevel, 0.5f, true},
        {PolyPhraseRandomize::kCutoff, 0.5f, true},
        {PolyPhraseRandomize::kDecay, 0.5f, true},
        {PolyPhraseRandomize::kPan, 0.5f, true},
        {PolyPhraseRandomize::kLevel, 0.0f, false},
        {PolyPhraseRandomize::kPan, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        PolyPhraseRandomize g;
        // The phrase option is switched off while its amount is 1 below, so the unchanged starts,
        // lengths and pitches show that the switch decides and not the amount.
        g.setOption(PolyPhraseRandomize::kPhrase, false);
        g.setOption(c.option, true);
        g.setAmounts(1.0f, c.valueAmount);
        auto p = std::make_unique<PolyPhrase>(*source);
        platform::seedRandom15(9);
        g.randomizePhrase(*p);
        ASSERT_EQ(p->count, source->count);
        bool changed = false;
        for (int i = 0; i < p->count; ++i) {
            const PolyPhraseNote& a = source->notes[i];
            const PolyPhraseNote& b = p->notes[i];
            EXPECT_EQ(b.start, a.start);
            EXPECT_EQ(b.length, a.length);
            EXPECT_EQ(b.pitch, a.pitch);
            // The rows stand in the order of the option numbers, row v belonging to option v + 1.
            // The test below relies on this to tell the one value that may change from the three
            // that may not.
            const float values[4][2] = {
                {a.velocity, b.velocity}, {a.lane2, b.lane2}, {a.lane3, b.lane3}, {a.lane1, b.lane1}};
            for (int v = 0; v < 4; ++v) {
                if (v + 1 == c.option)
                    changed = changed || std::fabs(values[v][0] - values[v][1]) > 1e-6f;
                else
                    EXPECT_EQ(values[v][0], values[v][1]);
                EXPECT_GE(values[v][1], 0.0f);
                EXPECT_LE(values[v][1], 1.0f);
            }
        }
        // Changes are gathered over the whole phrase, since a draw may leave a single note where
        // it was. With a value amount of 0 nothing may move.
        EXPECT_EQ(changed, c.changes);
    }
}

TEST(PolyPhraseRandomizeRuns, EveryPhraseEndsInTheStore)
{
    std::vector<std::vector<PolyPhraseNote>> phrases;
    phrases.push_back({note(1, 0.5f, 20)});
    phrases.push_back({note(0, 1, 0), note(0, 1, 4), note(0, 1, 79), note(2, 2, 40), note(3, 0.25f, 78)});
    std::vector<PolyPhraseNote> crowd;
    for (int i = 0; i < 40; ++i)
        crowd.push_back(note(0.5f, 1, i * 2));
    phrases.push_back(crowd);
    std::vector<PolyPhraseNote> full;
    // A phrase at capacity: the last start is 1023 / 64, just under beat 16, and with a length of
    // 0.25 the last notes reach past it. The generator has to cut them and may not grow the
    // phrase.
    for (int i = 0; i < PolyPhrase::kCapacity; ++i)
        full.push_back(note(float(i) / 64.0f, 0.25f, (i * 7) % 80));
    phrases.push_back(full);
    for (float amount : {0.1f, 0.5f, 1.0f})
        for (size_t k = 0; k < phrases.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "phrase " << k << " amount " << amount);
            PolyPhraseRandomize g;
            for (int o = 0; o < PolyPhraseRandomize::kOptionCount; ++o)
                g.setOption(o, true);
            g.setAmounts(amount, 1.0f);
            auto p = makePhrase(phrases[k], 0.0f, 16.0f);
            // The seed depends on the phrase alone, so the three amounts begin from the same draws
            // for a given phrase.
            platform::seedRandom15(unsigned(17 + k));
            g.randomizePhrase(*p);
            EXPECT_GT(p->count, 0);
            EXPECT_LE(p->count, PolyPhrase::kCapacity);
            for (int i = 0; i < p->count; ++i) {
                const PolyPhraseNote& n = p->notes[i];
                EXPECT_GE(n.pitch, 0);
                EXPECT_LE(n.pitch, 79);
                EXPECT_GE(n.start, 0.0f);
                // The small allowance covers float rounding when a start and a length are added; a
                // note may otherwise end no later than beat 16.
                EXPECT_LE(n.start + n.length, 16.0f + 1e-4f);
                if (i > 0) {
                    EXPECT_GE(n.start, p->notes[i - 1].start);
                }
            }
        }
}

// A fixed phrase and seed give a fixed result. When a change to the
// generator is meant to change its results, run this test with
// ZOKA_PRINT_GOLDEN=1 set: it prints the new figures to paste below.
TEST(PolyPhraseRandomizeRuns, GoldenResult)
{
    PolyPhraseRandomize g;
    for (int o = 0; o < PolyPhraseRandomize::kOptionCount; ++o)
        g.setOption(o, true);
    g.setAmounts(0.5f, 0.5f);
    auto p = makePhrase({note(0, 0.5f, 24, 0.8f), note(0, 0.5f, 28, 0.6f), note(1, 0.5f, 31), note(2, 1, 26, 0.9f),
                         note(3, 0.25f, 24), note(3.5f, 0.5f, 19, 0.5f), note(4, 2, 36), note(6, 1, 33)},
                        0.0f, 8.0f);
    platform::seedRandom15(2024);
    g.randomizePhrase(*p);
    Checksum sum;
    sum.add(p->count);
    for (int i = 0; i < p->count; ++i) {
        const PolyPhraseNote& n = p->notes[i];
        // Times and values go in as rounded thousandths, so float noise below that does not change
        // the sum. Order matters too, which makes a reordering of the notes visible.
        sum.add(int(std::lround(n.start * 1000.0f)));
        sum.add(int(std::lround(n.length * 1000.0f)));
        sum.add(n.pitch);
        sum.add(int(std::lround(n.velocity * 1000.0f)));
        sum.add(int(std::lround(n.lane1 * 1000.0f)));
    }
    if (std::getenv("ZOKA_PRINT_GOLDEN"))
        std::printf("golden: count %d checksum %lld\n", p->count, static_cast<long long>(sum.value));
    EXPECT_EQ(p->count, 10);
    EXPECT_EQ(sum.value, 607821710);

    // Draws come from the engine's generator: the C library's is not used.
    auto q = makePhrase({note(0, 0.5f, 24, 0.8f), note(0, 0.5f, 28, 0.6f), note(1, 0.5f, 31), note(2, 1, 26, 0.9f),
                         note(3, 0.25f, 24), note(3.5f, 0.5f, 19, 0.5f), note(4, 2, 36), note(6, 1, 33)},
                        0.0f, 8.0f);
    platform::seedRandom15(2024);
    // The same engine seed is set first and the C library's generator is then disturbed. If a draw
    // came from there, the second run would be likely to part from the first.
    std::srand(77);
    (void)std::rand();
    g.randomizePhrase(*q);
    ASSERT_EQ(q->count, p->count);
    for (int i = 0; i < p->count; ++i) {
        EXPECT_EQ(q->notes[i].pitch, p->notes[i].pitch);
        EXPECT_EQ(q->notes[i].start, p->notes[i].start);
    }
}

} // namespace
