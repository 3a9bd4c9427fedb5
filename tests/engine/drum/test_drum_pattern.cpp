/*
 * Checks drum patterns away from playback: the built-in step tables, the byte form patterns are
 * stored in, the chain that picks the next pattern, and the arithmetic for swing, velocity and due
 * times. The helpers build a pattern from a table, turn it into bytes and patch single fields, so
 * the storage cases can start from a valid form and spoil one thing at a time. Expected sizes are
 * worked out from the pattern's own steps, not taken from the serializer.
 */
#include "engine/drum/DrumPattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Nox::T8;

namespace {

// Clears before applying the table, so the steps land on a 16-step grid of default values and not
// on whatever the fresh object held.
DrumPattern factoryPattern(int index)
{
    DrumPattern p;
    clearDrumPattern(p, false);
    applyFactorySteps(index, p);
    return p;
}

// Walks the whole step array of each lane; the result is the number of step records the stored
// form should carry.
int differingSteps(const DrumPattern& p)
{
    int n = 0;
    for (const DrumLane& lane : p.lanes)
        for (const DrumStep& step : lane.steps)
            n += step != kDefaultDrumStep;
    return n;
}

void putFloat(std::vector<std::uint8_t>& blob, int at, float v)
{
    // The offset need not suit a float's alignment, so the bytes are copied. The caller must leave
    // four bytes there, as nothing is checked.
    std::memcpy(blob.data() + at, &v, 4);
}

void putInt(std::vector<std::uint8_t>& blob, int at, std::int32_t v)
{
    std::memcpy(blob.data() + at, &v, 4);
}

std::vector<std::uint8_t> blobOf(const DrumPattern& p)
{
    // The serializer is given no capacity, so the buffer starts at the largest size and is then
    // cut to the count it returns.
    std::vector<std::uint8_t> blob(kDrumPatternBlobMaxSize);
    blob.resize(static_cast<size_t>(serializeDrumPattern(p, blob.data())));
    return blob;
}

} // namespace

TEST(DrumFactoryPatterns, HoldTheTableDigits)
{
    struct Case
    {
        int pattern, lane;
        const char* digits;
    };
    const Case cases[] = {
        {0, 0, "3000300030003000"}, {0, 4, "3122312132233121"}, {0, 5, "0000000000000000"},
        {12, 2, "0123012330300000"}, {15, 3, "0000000000303123"}, {9, 6, "0000000000000000"},
    };
    for (const Case& c : cases) {
        const DrumLane& lane = factoryPattern(c.pattern).lanes[c.lane];
        bool any = false;
        for (int s = 0; s < kDrumStepCount; ++s) {
            // Digit 0 is an off step, which keeps the default level 2; digits 1 to 3 are on steps
            // at levels 0 to 2, so '1' is on at level 0.
            const int d = c.digits[s] - '0';
            SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " lane " << c.lane << " step " << s);
            EXPECT_EQ(lane.steps[s].isOn(), d > 0);
            EXPECT_EQ(lane.steps[s].level, d > 0 ? d - 1 : 2);
            any = any || d > 0;
        }
        EXPECT_EQ(lane.active, any ? 1 : 0);
        EXPECT_EQ(lane.stepCount, 16);
        EXPECT_FLOAT_EQ(lane.stepLength, 0.25f);
    }
}

TEST(DrumPatternStore, ClearingLanesFollowsTriplets)
{
    DrumPattern p = factoryPattern(4);
    clearDrumPattern(p, true);
    EXPECT_FLOAT_EQ(p.length, 4.0f);
    for (const DrumLane& lane : p.lanes) {
        // Triplets cut the lane to 12 steps, but the stored step length stays at 0.25.
        EXPECT_EQ(lane.stepCount, 12);
        EXPECT_FLOAT_EQ(lane.stepLength, 0.25f);
        EXPECT_EQ(lane.active, 0);
        for (const DrumStep& step : lane.steps)
            EXPECT_EQ(step, kDefaultDrumStep);
    }
}

TEST(DrumPatternBlob, SizeFollowsTheStepsThatDifferAndRoundTrips)
{
    for (int n : {0, 3, 12, 15}) {
        DrumPattern p = factoryPattern(n);
        p.lanes[2].steps[9] = DrumStep{0, 1}; // off but not default: stored, comes back at level 2
        p.reserved = 77;
        const std::vector<std::uint8_t> blob = blobOf(p);
        // A header of 8 bytes, 14 for each of the ten lanes, and 8 for each step unlike the
        // default: three such steps give 8 + 140 + 24 = 172.
        EXPECT_EQ(static_cast<int>(blob.size()), 8 + 10 * 14 + 8 * differingSteps(p));

        DrumPattern back;
        ASSERT_TRUE(deserializeDrumPattern(blob.data(), static_cast<int>(blob.size()), back));
        p.lanes[2].steps[9].level = 2;
        p.reserved = 0;
        // Comparing raw bytes covers all fields at once, so the two values that are not kept are
        // first set to what they come back as.
        EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0) << "pattern " << n;
    }
}

TEST(DrumPatternBlob, AFullPatternFillsTheLargestForm)
{
    DrumPattern p;
    clearDrumPattern(p, false);
    for (DrumLane& lane : p.lanes)
        for (DrumStep& step : lane.steps)
            step = DrumStep{1, 0};
    std::vector<std::uint8_t> blob(kDrumPatternBlobMaxSize + 16, 0xEE);
    // All 160 steps differ from the default, so the size is 8 + 10 * 14 + 160 * 8.
    EXPECT_EQ(serializeDrumPattern(p, blob.data()), 1428);
    EXPECT_EQ(blob[1428], 0xEE);
}

TEST(DrumPatternBlob, MalformedFormsAreRefused)
{
    const DrumPattern source = factoryPattern(0);
    const std::vector<std::uint8_t> good = blobOf(source);
    struct Case
    {
        const char* name;
        void (*edit)(std::vector<std::uint8_t>&);
    };
    // Lane 0 starts at 8: step length, step count, active, mask.
    const Case cases[] = {
        {"empty", [](std::vector<std::uint8_t>& b) { b.clear(); }},
        {"header only", [](std::vector<std::uint8_t>& b) { b.resize(8); }},
        {"cut inside a lane header", [](std::vector<std::uint8_t>& b) { b.resize(15); }},
        {"cut before a mask", [](std::vector<std::uint8_t>& b) { b.resize(20); }},
        {"cut inside announced steps", [](std::vector<std::uint8_t>& b) { b.resize(b.size() - 1); }},
        {"mask announces more steps", [](std::vector<std::uint8_t>& b) { b[b.size() - 9] = 0xFF; }},
        {"length zero", [](std::vector<std::uint8_t>& b) { putFloat(b, 0, 0.0f); }},
        {"length negative", [](std::vector<std::uint8_t>& b) { putFloat(b, 0, -4.0f); }},
        {"length NaN", [](std::vector<std::uint8_t>& b) { putFloat(b, 0, std::numeric_limits<float>::quiet_NaN()); }},
        {"length infinite", [](std::vector<std::uint8_t>& b) { putFloat(b, 0, std::numeric_limits<float>::infinity()); }},
        {"length tiny", [](std::vector<std::uint8_t>& b) { putFloat(b, 0, 1e-30f); }},
        {"length huge", [](std::vector<std::uint8_t>& b) { putFloat(b, 0, 1e30f); }},
        {"step count zero", [](std::vector<std::uint8_t>& b) { putInt(b, 12, 0); }},
        {"step count negative", [](std::vector<std::uint8_t>& b) { putInt(b, 12, -16); }},
        {"step count above 16", [](std::vector<std::uint8_t>& b) { putInt(b, 12, 17); }},
        {"step length zero", [](std::vector<std::uint8_t>& b) { putFloat(b, 8, 0.0f); }},
        {"step length NaN", [](std::vector<std::uint8_t>& b) { putFloat(b, 8, std::numeric_limits<float>::quiet_NaN()); }},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> blob = good;
        c.edit(blob);
        // The target starts as another pattern than the source, so a refused form that had already
        // written some fields would show below.
        DrumPattern out = factoryPattern(7);
        const DrumPattern before = out;
        EXPECT_FALSE(deserializeDrumPattern(blob.empty() ? nullptr : blob.data(), static_cast<int>(blob.size()), out))
            << c.name;
        EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0) << c.name;
    }
    // Bytes after the last lane are not read.
    std::vector<std::uint8_t> longer = good;
    longer.resize(good.size() + 5, 0xFF);
    DrumPattern out;
    EXPECT_TRUE(deserializeDrumPattern(longer.data(), static_cast<int>(longer.size()), out));
}

TEST(PatternChain, OrderOfJoiningDecidesTheNextPattern)
{
    PatternChain chain;
    EXPECT_EQ(chain.count(), 0);
    // An empty chain hands back the pattern it was asked about.
    EXPECT_EQ(chain.next(5), 5);
    chain.add(2);
    chain.add(8);
    chain.add(2); // moves to the end
    EXPECT_LT(chain.order[8], chain.order[2]);
    EXPECT_EQ(chain.count(), 2);

    chain.clear();
    for (int p : {0, 2, 1})
        chain.add(p);
    EXPECT_EQ(chain.next(0), 2);
    EXPECT_EQ(chain.next(2), 1);
    EXPECT_EQ(chain.next(1), 0);
    EXPECT_EQ(chain.next(9), 0); // not chained: the first
    // The list comes out by pattern number, not by order of joining.
    EXPECT_EQ(chain.fillList(), 3);
    EXPECT_EQ(std::vector<int>(chain.list, chain.list + 3), (std::vector<int>{0, 1, 2}));

    chain.remove(2);
    EXPECT_EQ(chain.next(0), 1);
    chain.clear();
    EXPECT_EQ(chain.nextOrder, 0);
    chain.add(99); // outside the chain's patterns: ignored
    EXPECT_EQ(chain.count(), 0);
}

TEST(DrumSequencerArithmetic, SwingVelocityAndDueTimes)
{
    struct SwingCase
    {
        double t, groove, delay;
    };
    // The delay depends on the place within a half beat: it climbs to a third of a quarter beat at
    // 0.25 and falls back to zero at 0.5, scaled by groove. At 0.75 with groove 0.5 the place is
    // 0.25, giving 0.0833333 * 0.5.
    const SwingCase swing[] = {
        {0.0, 1.0, 0.0},          {0.25, 1.0, 0.0833333},   {0.5, 1.0, 0.0},
        {0.125, 1.0, 0.0416666},  {0.75, 0.5, 0.04166662},  {1.0 / 3.0, 1.0, 0.0555555},
        {2.0 / 3.0, 1.0, 0.0555555}, {0.25, 0.0, 0.0},
    };
    for (const SwingCase& c : swing)
        EXPECT_NEAR(drumSwingDelay(c.t, c.groove), c.delay, 1e-6) << c.t << " " << c.groove;

    struct VelocityCase
    {
        int level;
        double dynamics;
        int velocity;
    };
    // Dynamics lowers the softer levels: level 0 loses up to 126 and level 1 up to 63, cut to
    // whole numbers. Level 1 at 0.5 loses 31.5, counted as 31, which leaves 96.
    const VelocityCase velocity[] = {
        {0, 1.0, 1}, {1, 1.0, 64}, {2, 1.0, 127}, {0, 0.0, 127}, {1, 0.0, 127}, {0, 0.5, 64}, {1, 0.5, 96},
    };
    for (const VelocityCase& c : velocity)
        EXPECT_EQ(drumStepVelocity(c.level, c.dynamics), c.velocity) << c.level << " " << c.dynamics;

    struct DueCase
    {
        double t, swing, position, samplesPerBeat;
        std::int32_t due;
    };
    // The due time is (t + swing - position) * samples per beat, so a step already passed gets a
    // negative value: -220.5 becomes -220.
    const DueCase due[] = {
        {0.25, 0.0, 0.0, 22050.0, 5512},       // rounded toward zero
        {0.75, 0.0, 0.1, 22050.0, 14332},
        {0.25, 0.0, 0.0, 11025.0, 2756},       // double speed
        {1.0 / 3.0, 0.0, 0.0, 24000.0, 8000},  // a third of a beat is a whole sample count
        {0.0, 0.0, 0.01, 22050.0, -220},
        {4.0, 0.0, -1e9, 22050.0, 1000000000}, // kept inside 32-bit offsets
    };
    for (const DueCase& c : due)
        EXPECT_EQ(drumStepDueTime(c.t, c.swing, c.position, c.samplesPerBeat), c.due) << c.t << " " << c.position;
}
