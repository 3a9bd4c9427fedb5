// The groove every sequencer shifts its notes by.
#include "engine/sequencers/SequencerGroove.h"

#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Nox::T8::SequencerGroove;

// Turns a mode number into the parameter value between 0 and 1. Seven is the last mode's number,
// so the divisor has to change when modes are added.
float modeValue(int mode)
{
    return float(mode) / 7.0f;
}

TEST(SequencerGrooveShapes, OffsetsOfTheModes)
{
    // A swing delays every second step by a third of its length: for thirty-seconds, 0.125 / 3 =
    // 0.041667. Between steps the offset is interpolated, so 0.0625 gets half of that, and the
    // depth scales the result.
    struct Case
    {
        int mode;
        double depth, at, expected;
    } cases[] = {
        {SequencerGroove::kSwing32, 1.0, 0.125, 0.041667},
        {SequencerGroove::kSwing32, 1.0, 0.0625, 0.020833},
        {SequencerGroove::kSwing32, 1.0, 0.25, 0.0},
        {SequencerGroove::kSwing16, 1.0, 0.25, 0.083333},
        {SequencerGroove::kSwing16, 0.5, 0.25, 0.041667},
        {SequencerGroove::kSwing8, 1.0, 0.5, 0.166667},
        {SequencerGroove::kSwing4, 1.0, 1.0, 0.333333},
        {SequencerGroove::kSwing4, 1.0, 2.0, 0.0},
        {SequencerGroove::kLaidBack, 1.0, 0.125, 0.07},  // half way from 0.08 to 0.06
        {SequencerGroove::kAhead, 1.0, 0.25, 0.07},
        {SequencerGroove::kAhead, 1.0, 4.0, 0.08},         // the next bar starts the curve again
        {SequencerGroove::kLaidBack, 1.0, -0.25, 0.04},  // before the loop start: the bar's last step
        {SequencerGroove::kMaster, 1.0, 0.25, 0.0},      // no master groove
    };
    for (const Case& c : cases) {
        SequencerGroove g;
        g.setMode(c.mode);
        g.setDepth(float(c.depth));
        EXPECT_NEAR(g.noteOffset(c.at, nullptr), c.expected, 1e-6) << "mode " << c.mode << " at " << c.at;
    }
}

TEST(SequencerGrooveShapes, DepthZeroMovesNothingInAnyMode)
{
    // The master groove has no zero entry, so any share of it that gets past the depth shows up in
    // the exact comparison.
    const float master[16] = {0.1f, 0.2f, 0.3f, 0.1f, 0.1f, 0.2f, 0.3f, 0.1f,
                              0.1f, 0.2f, 0.3f, 0.1f, 0.1f, 0.2f, 0.3f, 0.1f};
    for (int mode = 0; mode < SequencerGroove::kModeCount; ++mode) {
        SequencerGroove g;
        g.setModeValue(modeValue(mode));
        g.setDepth(0.0f);
        for (double x : {0.0, 0.125, 0.25, 0.6, 1.5, 3.75})
            EXPECT_EQ(g.noteOffset(x, master), 0.0) << mode << " " << x;
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(g.table(master)[i], 0.0f) << mode;
    }
}

TEST(SequencerGrooveTable, LaidBackAtFullDepth)
{
    SequencerGroove g;
    g.setMode(SequencerGroove::kLaidBack);
    g.setDepth(1.0f);
    const float expected[8] = {0.08f, 0.06f, 0.03f, 0.05f, 0.06f, 0.04f, 0.0f, 0.04f};
    const float* table = g.table(nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(table[i], expected[i % 8], 1e-6) << i;
}

TEST(SequencerGrooveTable, MasterGrooveAndItsAbsence)
{
    float master[16];
    for (int i = 0; i < 16; ++i)
        master[i] = 0.01f * i;
    SequencerGroove g;
    g.setMode(SequencerGroove::kMaster);
    g.setDepth(0.5f);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(g.table(master)[i], 0.005f * i, 1e-7) << i;
    // Steps are 0.25 beats apart, so 0.375 lies half way between step 1 with 0.01 and step 2 with
    // 0.02. Half depth turns 0.015 into 0.0075.
    EXPECT_NEAR(g.noteOffset(0.375, master), 0.5 * 0.015, 1e-7) << "between two steps";
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(g.table(nullptr)[i], 0.0f) << i;
}

TEST(SequencerGrooveTable, BarLengthsFoldIntoTwoToSevenBeats)
{
    // Lengths above seven beats are halved and those below two doubled until they fit: 16 becomes
    // 8 and then 4, and 0.5 becomes 1 and then 2. Lengths from 2 to 7 stay as they are.
    struct Case
    {
        double bar, folded;
    } cases[] = {{8.0, 4.0}, {1.0, 2.0}, {3.0, 3.0}, {6.0, 6.0}, {4.0, 4.0}, {16.0, 4.0}, {0.5, 2.0}, {7.0, 7.0}};
    for (const Case& c : cases) {
        SequencerGroove g;
        g.setBarLength(c.bar);
        EXPECT_EQ(g.barLength(), c.folded) << c.bar;
    }
    // A 6/8 bar: the curve modes repeat their 16 steps every 3 beats.
    SequencerGroove g;
    g.setMode(SequencerGroove::kLaidBack);
    g.setBarLength(3.0);
    // In a 4-beat bar, 3.25 would be step 13 with another offset than step 1, so equality shows
    // that the curve starts again at beat 3.
    EXPECT_EQ(g.offsetAt(3.25, nullptr), g.offsetAt(0.25, nullptr));
    SequencerGroove bad;
    bad.setBarLength(std::nan(""));
    EXPECT_EQ(bad.barLength(), 4.0) << "a bar length that is no number keeps the last one";
}

TEST(SequencerGrooveTable, NewGrooveMarksTheTableDirtyAndItStaysSo)
{
    SequencerGroove g;
    EXPECT_FALSE(g.dirty());
    g.markDirty();
    float master[16] = {};
    master[1] = 0.1f;
    // No mode or depth is set here, so a new groove passes the master values on unchanged.
    EXPECT_NEAR(g.table(master)[1], 0.1f, 1e-7);
    EXPECT_TRUE(g.dirty());
    master[1] = 0.2f;
    EXPECT_NEAR(g.table(master)[1], 0.2f, 1e-7) << "each request recomputes";
}

TEST(SequencerGrooveRandom, DrawsFromTheEnginesGenerator)
{
    SequencerGroove g;
    g.setMode(SequencerGroove::kRandom);
    g.setDepth(1.0f);
    // Two numbers are drawn for reference and the generator is seeded again. Each offsetAt call
    // must then use exactly one draw, in the same order. The factor is 0.05 / 32767, so the
    // largest 15-bit number gives the upper limit of 0.05 beats.
    platform::seedRandom15(77);
    const int a = platform::random15();
    const int b = platform::random15();
    platform::seedRandom15(77);
    EXPECT_NEAR(g.offsetAt(0.0, nullptr), a * 1.5259255e-6, 1e-9);
    EXPECT_NEAR(g.offsetAt(0.0, nullptr), b * 1.5259255e-6, 1e-9);
    for (int i = 0; i < 200; ++i) {
        const float v = g.offsetAt(0.0, nullptr);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 0.05f);
    }
}

} // namespace
