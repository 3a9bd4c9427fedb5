// The piano roll's randomizer: runs that start again from the phrase before
// them, lane variation by depth, template picks and their statistics, the
// result history, and a golden result.
#include "MonoPianoRollTestSupport.h"

#include "engine/sequencers/MonoPianoRoll.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace Nox::T8;
using namespace pianorolltest;
using A = MonoPianoRoll;

// Packs the action and its arguments into four 32-bit words for data id 78. The ASSERT leaves only
// this helper when the sequencer refuses the message; the calling test goes on and fails at its
// own checks.
void send(MonoPianoRoll& seq, int action, int k = 0, int v = 0, int flags = 0)
{
    const std::int32_t words[4] = {action, k, v, flags};
    ASSERT_TRUE(seq.setData(78, words, int(sizeof words)));
}

// Compares the whole phrase object byte by byte, so note slots past count have to match too, which
// is stricter than comparing the notes in use.
bool same(const PianoRollPhrase& a, const PianoRollPhrase& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Reads the history state from data id 92. As the tests below use it, bit 0 says an undo is
// possible and bit 1 a redo: 0 before the first press, 1 at the newest result, 2 at the oldest, 3
// in between. A null answer gives -1, which matches none of these.
int historyBits(MonoPianoRoll& seq)
{
    int length = 0;
    const void* answer = seq.getData(92, &length);
    EXPECT_EQ(length, 4);
    return answer ? *static_cast<const std::int32_t*>(answer) : -1;
}

// A part set up for the randomizer: which lanes vary, the depth, Reorder.
struct RandomizerRig
{
    // Every lane switch from just after Reorder up to Glide is cleared before the listed ones are
    // set, so the sequencer's default switches cannot leak into a test. This relies on those
    // parameters having consecutive indexes.
    RandomizerRig(bool reorder, float depth, std::vector<int> lanes)
    {
        rig.seq->setParameter(A::kRandParamReorder, reorder ? 1.0f : 0.0f);
        rig.seq->setParameter(A::kRandDepth, depth);
        for (int l = A::kRandParamReorder + 1; l <= A::kRandParamGlide; ++l)
            rig.seq->setParameter(l, 0.0f);
        for (int l : lanes)
            rig.seq->setParameter(l, 1.0f);
    }
    // Stores the phrase as the first one and flushes the rig, so that later reads and presses work
    // on the loaded notes.
    void load(const PianoRollPhrase& p)
    {
        ASSERT_TRUE(rig.seq->setData(A::kPhrase1, &p, p.blobBytes()));
        rig.flush();
    }
    // Returns a reference to the live phrase. A test that wants to compare before and after must
    // copy it first, because the next press changes what the reference shows.
    const PianoRollPhrase& phrase() const { return rig.seq->phrase(0); }
    Rig rig;
};

// Eight notes on the 1/8 grid with varied pitches and lanes.
PianoRollPhrase straightPhrase()
{
    // Each lane gets a ramp, so that a note which moved or took over another note's values shows
    // up: velocity runs from 0.3 to 0.86, pan from -0.6 to 0.45 and filter from 0.9 to 0.2.
    std::vector<PianoRollNote> notes;
    const int pitches[8] = {12, 15, 19, 12, 24, 22, 19, 15};
    for (int i = 0; i < 8; ++i) {
        // Starts are half a beat apart, so the last note runs from 3.5 to 3.75 and stays inside
        // the four-beat loop. Notes 0, 3 and 6 carry glide.
        PianoRollNote n = note(float(i) * 0.5f, 0.25f, pitches[i], 0.3f + 0.08f * float(i), i % 3 == 0 ? PianoRollNote::kGlide : 0u);
        n.pan = -0.6f + 0.15f * float(i);
        n.filter = 0.9f - 0.1f * float(i);
        n.decay = 0.5f;
        notes.push_back(n);
    }
    return makePhrase(notes, 0.0f, 4.0f);
}

TEST(MonoPianoRollRandomizer, TemplateStatisticsHoldTheirValues)
{
    Rig rig;
    const A::TemplateStatistics& s = rig.seq->templateStatistics();
    struct Row
    {
        int index;
        float first, second;
    };
    // Here the two values of a row are density and mean length of a rhythm template.
    for (const Row& r : {Row{0, 1.0f, 0.125f}, Row{1, 0.5f, 0.25f}, Row{9, 0.125f, 0.75f}, Row{13, 0.4375f, 0.125f}})
    {
        EXPECT_NEAR(s.density[r.index], r.first, 1e-5) << r.index;
        EXPECT_NEAR(s.meanLength[r.index], r.second, 1e-5) << r.index;
    }
    // Here they are movement and range of an interval template. The expected values are written to
    // four decimals, hence the wider tolerance of 1e-4.
    for (const Row& r : {Row{0, 1.0f, 0.8f}, Row{28, 0.0111f, 0.1333f}, Row{30, 0.0278f, 0.3333f}, Row{16, 0.0222f, 0.2667f}})
    {
        EXPECT_NEAR(s.movement[r.index], r.first, 1e-4) << r.index;
        EXPECT_NEAR(s.range[r.index], r.second, 1e-4) << r.index;
    }
    // The rows above check single templates; these loops go through the full tables and require
    // non-zero statistics.
    for (int i = 0; i < A::kRhythmTemplates; ++i)
        EXPECT_TRUE(s.density[i] > 0.0f && s.density[i] <= 1.0f && s.meanLength[i] > 0.0f) << i;
    for (int i = 0; i < A::kIntervalTemplates; ++i)
        EXPECT_TRUE(s.movement[i] > 0.0f && s.range[i] > 0.0f) << i;
}

TEST(MonoPianoRollRandomizer, EveryPressOfARunStartsFromThePhraseBeforeIt)
{
    RandomizerRig r(false, 0.0f, {A::kRandParamReorder + 1, A::kRandParamReorder + 2, A::kRandParamReorder + 4});
    r.load(straightPhrase());
    // A copy, since the presses that follow rewrite the phrase.
    const PianoRollPhrase before = r.phrase();
    EXPECT_EQ(historyBits(*r.rig.seq), 0);
    send(*r.rig.seq, A::kRandomize);
    send(*r.rig.seq, A::kRandomize);
    EXPECT_TRUE(same(r.phrase(), before)) << "depth 0 varies nothing";
    // The two presses changed no note, yet they were recorded: there is a result to go back to.
    EXPECT_EQ(historyBits(*r.rig.seq), 1);

    // At full depth a press varies; the next varies the original again.
    r.rig.seq->setParameter(A::kRandDepth, 1.0f);
    // Both presses get the same seed. If the second one started from the first one's result, the
    // same draws would meet different notes; equal phrases show that both started from the
    // original.
    platform::seedRandom15(7);
    send(*r.rig.seq, A::kRandomize);
    const PianoRollPhrase first = r.phrase();
    EXPECT_FALSE(same(first, before));
    platform::seedRandom15(7);
    send(*r.rig.seq, A::kRandomize);
    EXPECT_TRUE(same(r.phrase(), first));

    // An edit ends the run: the next press starts from the edited phrase.
    send(*r.rig.seq, A::kInsertNote, 60, 3);
    // Position 60 comes out at beat 15.0, a quarter beat per unit, and 3 is the pitch.
    const PianoRollPhrase edited = r.phrase();
    ASSERT_EQ(edited.count, 9); // past the loop end the phrase still takes it
    platform::seedRandom15(7);
    send(*r.rig.seq, A::kRandomize);
    // A press that still went back to the old phrase would give eight notes. Nine, with the last
    // one at its place past the loop end, show that the edited phrase was the source.
    EXPECT_EQ(r.phrase().count, 9);
    EXPECT_EQ(r.phrase().notes[8].start, 15.0f);
    EXPECT_EQ(r.phrase().notes[8].pitch, 3);
}

TEST(MonoPianoRollRandomizer, GlideFollowsTheDrawsAtDepthOneAndClearsAtDepthZero)
{
    RandomizerRig r(false, 0.0f, {A::kRandParamGlide});
    r.load(straightPhrase());
    send(*r.rig.seq, A::kRandomize);
    // Glide is redrawn and not varied from its old value, so at depth 0 the flags of notes 0, 3
    // and 6 are cleared, whereas the lanes in the test above keep their values at that depth.
    for (int i = 0; i < r.phrase().count; ++i)
        EXPECT_EQ(r.phrase().notes[i].flags & PianoRollNote::kGlide, 0u) << i;

    send(*r.rig.seq, A::kGestureEnd); // not an edit: the run goes on
    r.rig.seq->setParameter(A::kRandDepth, 1.0f);
    platform::seedRandom15(99);
    std::vector<bool> expected;
    // Repeats the randomizer's own mapping of a draw from 0..32767 onto -1..1. A draw of 16384 or
    // more ends above zero and sets glide, 16383 or less clears it. One draw is taken per note, in
    // note order, so an extra draw in the randomizer would shift this list.
    for (int i = 0; i < r.phrase().count; ++i)
        expected.push_back(float(platform::random15()) * 2.0f / 32767.0f - 1.0f > 0.0f);
    platform::seedRandom15(99);
    send(*r.rig.seq, A::kRandomize);
    int set = 0;
    for (int i = 0; i < r.phrase().count; ++i) {
        EXPECT_EQ((r.phrase().notes[i].flags & PianoRollNote::kGlide) != 0, expected[i]) << i;
        set += expected[i];
    }
    // With eight notes, this makes sure that the seed gives a mix; a row of equal flags would
    // prove little.
    EXPECT_GT(set, 0);
    EXPECT_LT(set, 8);
}

TEST(MonoPianoRollRandomizer, RhythmsFollowTheGridOfThePhrase)
{
    // Most notes on thirds of a beat, or all on the 1/8 grid.
    std::vector<PianoRollNote> thirds;
    // Nine notes from beat 0 to 8/3. Those with i = 0, 3 and 6 fall on whole beats, the other six
    // only on the grid of thirds.
    for (int i = 0; i < 9; ++i)
        thirds.push_back(note(float(i) / 3.0f, 0.25f, 12 + (i % 4) * 2));
    struct Case
    {
        const char* name;
        PianoRollPhrase phrase;
        double step;
    };
    // The step is the grid in beats which the new starts must keep to. The two grids meet only on
    // whole beats: 1/3 divided by 0.125 is 2.67 and would fail the second case.
    const Case cases[] = {{"thirds", makePhrase(thirds, 0, 4), 1.0 / 3.0}, {"eighths", straightPhrase(), 0.125}};
    for (const Case& c : cases)
        for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
            // A new rig for each seed keeps every press the first of its run. No lane varies, so
            // only Reorder acts.
            RandomizerRig r(true, 1.0f, {});
            r.load(c.phrase);
            platform::seedRandom15(seed);
            send(*r.rig.seq, A::kRandomize);
            const PianoRollPhrase& p = r.phrase();
            ASSERT_GT(p.count, 0);
            for (int i = 0; i < p.count; ++i) {
                // A start on the grid gives a whole number of steps: 0.75 is 6 steps of 0.125, but
                // 2.25 steps of a third. The tolerance takes up the rounding of thirds in float.
                const double steps = p.notes[i].start / c.step;
                EXPECT_NEAR(steps, std::round(steps), 1e-3) << c.name << " seed " << seed << " note " << i;
                EXPECT_LT(p.notes[i].start, 4.0f);
                EXPECT_GE(p.notes[i].pitch, 0);
                EXPECT_LE(p.notes[i].pitch, 79);
            }
        }
}

TEST(MonoPianoRollRandomizer, UndoAndRedoStepThroughTheLastTenResults)
{
    RandomizerRig r(true, 0.8f, {A::kRandParamReorder + 1});
    r.load(straightPhrase());
    std::vector<PianoRollPhrase> results;
    platform::seedRandom15(5);
    // Twelve presses against a history of ten: results 0 and 1 drop out, 2 to 11 remain.
    for (int i = 0; i < 12; ++i) {
        send(*r.rig.seq, A::kRandomize);
        results.push_back(r.phrase());
    }
    EXPECT_EQ(historyBits(*r.rig.seq), 1);
    // The phrase shows result 11, so one step back is result 10 and nine steps back is result 2,
    // the oldest kept.
    for (int back = 1; back <= 9; ++back) {
        send(*r.rig.seq, A::kRandomizeUndo);
        EXPECT_TRUE(same(r.phrase(), results[size_t(11 - back)])) << back;
    }
    EXPECT_EQ(historyBits(*r.rig.seq), 2);
    send(*r.rig.seq, A::kRandomizeUndo);
    EXPECT_TRUE(same(r.phrase(), results[2])) << "the oldest of ten stays";
    send(*r.rig.seq, A::kRandomizeRedo);
    EXPECT_TRUE(same(r.phrase(), results[3]));
    EXPECT_EQ(historyBits(*r.rig.seq), 3);
}

TEST(MonoPianoRollRandomizer, PicksCrossesAndRepeatsStayInsideTheirLimits)
{
    RandomizerRig r(true, 1.0f, {});
    const PianoRollPhrase e = straightPhrase();
    platform::seedRandom15(3);
    // Factors far past 1 must still end on a valid template index, because the index is used to
    // read the tables.
    for (float x : {0.0f, 0.5f, 1.0f, 3.0f, 1e6f}) {
        const int rhythm = r.rig.seq->pickRhythmTemplate(e, x);
        const int interval = r.rig.seq->pickIntervalTemplate(e, x);
        EXPECT_TRUE(rhythm >= 0 && rhythm < A::kRhythmTemplates) << x;
        EXPECT_TRUE(interval >= 0 && interval < A::kIntervalTemplates) << x;
    }
    // An empty second phrase gives the first one's notes.
    const PianoRollPhrase crossed = r.rig.seq->crossPhrases(e, PianoRollPhrase{}, 1.0f);
    // Fatal on purpose: the loop below reads as many notes from the result as the source has.
    ASSERT_EQ(crossed.count, e.count);
    for (int i = 0; i < e.count; ++i)
        EXPECT_EQ(std::memcmp(&crossed.notes[i], &e.notes[i], sizeof e.notes[i]), 0) << i;
    // Repeating 40 notes stops at 64.
    std::vector<PianoRollNote> many;
    for (int i = 0; i < 40; ++i)
        many.push_back(note(float(i) * 0.125f, 0.125f, 1));
    PianoRollPhrase c = makePhrase(many);
    // Notes 0 to 39 stay and the copies start at beat 8. Only 24 of them fit into 64 slots, so the
    // last is a copy of note 23, at 8 + 23 * 0.125 = 10.875.
    r.rig.seq->repeatPhraseStart(c, 8.0f);
    EXPECT_EQ(c.count, 64);
    EXPECT_EQ(c.notes[63].start, 8.0f + 23 * 0.125f);
    // Fitting onto a high phrase keeps every pitch a key.
    PianoRollPhrase high = makePhrase({note(0, 1, 78), note(1, 1, 79), note(2, 1, 75)});
    PianoRollPhrase made = r.rig.seq->buildTemplatePhrase(high, 0, 18);
    fitPitchesToPhrase(high, made);
    for (int i = 0; i < made.count; ++i)
        EXPECT_TRUE(made.notes[i].pitch >= 0 && made.notes[i].pitch <= 79) << made.notes[i].pitch;
    PianoRollPhrase low = makePhrase({note(0, 1, 0)});
    made = r.rig.seq->buildTemplatePhrase(low, 0, 31);
    fitPitchesToPhrase(low, made);
    for (int i = 0; i < made.count; ++i)
        EXPECT_TRUE(made.notes[i].pitch >= 0 && made.notes[i].pitch <= 79) << made.notes[i].pitch;
}

// A fixed phrase and seed give this result. After a deliberate change of the
// randomizer, regenerate it: run this test with
// ZOKA_PRINT_RANDOMIZER_GOLDEN=1 in the environment and paste the printed
// rows over kGolden.
struct GoldenNote
{
    // The field order is the order in which the golden test prints its rows, so printed rows can
    // be pasted as they are.
    float start, length;
    int pitch;
    float velocity, pan, filter, decay;
    unsigned flags;
};
// Nine significant digits are enough to bring a float back exactly.
const GoldenNote kGolden[] = {
    {0.00000000f, 0.250000000f, 12, 1.00000000f, 0.224076048f, 1.00000000f, 0.543580413f, 2u},
    {0.500000000f, 0.500000000f, 24, 1.00000000f, 0.146101221f, 0.916235864f, 0.600747705f, 2u},
    {1.00000000f, 0.250000000f, 12, 0.441807330f, 0.608822942f, 0.761055350f, 0.803695798f, 0u},
    {2.50000000f, 0.500000000f, 24, 0.752552867f, 0.165071532f, 1.00000000f, 0.633219421f, 2u},
    {3.25000000f, 0.250000000f, 12, 0.567079723f, 0.692437470f, 0.862871170f, 1.00000000f, 0u},
    {3.75000000f, 0.250000000f, 19, 1.00000000f, 0.322943807f, 1.00000000f, 0.977632999f, 0u},
};

TEST(MonoPianoRollRandomizer, AFixedPhraseAndSeedGiveTheGoldenResult)
{
    // The lanes are given as plain parameter indexes, so renumbering the parameters changes which
    // lanes this turns on, and with them the golden result.
    RandomizerRig r(true, 0.7f, {22, 23, 24, 25, 26});
    r.load(straightPhrase());
    platform::seedRandom15(2024);
    send(*r.rig.seq, A::kRandomize);
    const PianoRollPhrase& p = r.phrase();
    // Printing comes before the first assertion, so the new rows appear even when the note count
    // no longer matches the table.
    if (std::getenv("ZOKA_PRINT_RANDOMIZER_GOLDEN")) {
        for (int i = 0; i < p.count; ++i) {
            const PianoRollNote& n = p.notes[i];
            // The # flag keeps the decimal point and trailing zeros. Without it a zero would print
            // as 0f, which is not a valid float literal.
            std::printf("    {%#.9gf, %#.9gf, %d, %#.9gf, %#.9gf, %#.9gf, %#.9gf, %uu},\n", n.start, n.length, n.pitch, n.velocity, n.pan,
                        n.filter, n.decay, n.flags);
        }
    }
    // Fatal on mismatch, because the loop indexes kGolden by the phrase's note count.
    ASSERT_EQ(p.count, int(sizeof kGolden / sizeof kGolden[0]));
    EXPECT_EQ(p.start, 0.0f);
    EXPECT_EQ(p.end, 4.0f);
    for (int i = 0; i < p.count; ++i) {
        const PianoRollNote& n = p.notes[i];
        const GoldenNote& g = kGolden[i];
        EXPECT_FLOAT_EQ(n.start, g.start) << i;
        EXPECT_FLOAT_EQ(n.length, g.length) << i;
        EXPECT_EQ(n.pitch, g.pitch) << i;
        EXPECT_FLOAT_EQ(n.velocity, g.velocity) << i;
        EXPECT_FLOAT_EQ(n.pan, g.pan) << i;
        EXPECT_FLOAT_EQ(n.filter, g.filter) << i;
        EXPECT_FLOAT_EQ(n.decay, g.decay) << i;
        EXPECT_EQ(n.flags, g.flags) << i;
    }
}

} // namespace
