/*
 * Pins down the numeric behaviour of several signal helpers: byte swapping, a bounded random
 * source, an impulse table with the ring it is added to, a two-band crossover and an interpolating
 * ring reader. Expected values are literal figures, closed formulas or a second route through the
 * same code, such as split() against lowPass(). The crossover keeps state between samples, so its
 * tests feed it whole signals and judge gain only after a settling stretch. Two local helpers
 * serve them: one collects low-band output, the other reduces a sine run to a single gain.
 */
#include "engine/core/DspHelpers.h"

#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

TEST(ByteSwap32, ReversesEachWordInPlace)
{
    // The count is in four-byte words, not bytes: 1 on eight bytes leaves the last four as they
    // were. Zero and negative counts must touch nothing.
    const struct
    {
        std::vector<std::uint8_t> before;
        int count;
        std::vector<std::uint8_t> after;
    } cases[] = {
        {{1, 2, 3, 4}, 1, {4, 3, 2, 1}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 2, {4, 3, 2, 1, 8, 7, 6, 5}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 1, {4, 3, 2, 1, 5, 6, 7, 8}},
        {{1, 2, 3, 4}, 0, {1, 2, 3, 4}},
        {{1, 2, 3, 4}, -1, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes = c.before;
        byteSwap32(bytes.data(), c.count);
        EXPECT_EQ(bytes, c.after) << "count " << c.count;
    }
}

TEST(GaussianRandom, StaysWithinZeroAndOneWithAHalfNormalShape)
{
    // The fixed seed makes the draws repeatable. With 40000 of them the standard error of a 0.74
    // share is sqrt(0.74 x 0.26 / 40000), about 0.0022, well inside the 0.01 allowed below.
    platform::seedRandom15(2024);
    constexpr int kDraws = 40000;
    int belowSigma = 0;
    double sum = 0;
    for (int i = 0; i < kDraws; ++i) {
        const float value = gaussianRandom();
        ASSERT_GE(value, 0.0f);
        ASSERT_LE(value, 1.0f);
        belowSigma += value < 0.6f;
        sum += value;
    }
    // |N(0,1)| x 0.6 kept when at most 1 (90.4 % of draws), else uniform:
    // P(value < 0.6) = 0.6827 + 0.0956 x 0.6, mean = 0.3594 + 0.0956 / 2.
    EXPECT_NEAR(double(belowSigma) / kDraws, 0.740, 0.01);
    EXPECT_NEAR(sum / kDraws, 0.407, 0.006);
}

TEST(BandLimitedImpulse, TableHoldsTheReferenceFigures)
{
    const float* table = bandLimitedImpulseTable();
    const double phase0[] = {0,      -0.0065, -0.0154, 0.0266,  -0.0433, 0.0620,  -0.0797, 0.0952,
                             0.9081, 0.0806,  -0.0738, 0.0594,  -0.0423, 0.0264,  -0.0157, -0.0063};
    const double phase32[] = {-0.0011, -0.0157, 0.0062, 0.0039,  -0.0272, 0.0741, -0.1769, 0.6324,
                              0.6166,  -0.1784, 0.0764, -0.0292, 0.0053,  0.0053, -0.0155, -0.0010};
    // The phases of one tap lie side by side, so successive taps of the same phase are
    // kImpulsePhases entries apart.
    for (int tap = 0; tap < kImpulseTaps; ++tap) {
        EXPECT_NEAR(table[kImpulsePhases * tap], phase0[tap], 1e-6) << "tap " << tap;
        EXPECT_NEAR(table[kImpulsePhases * tap + 32], phase32[tap], 1e-6) << "tap " << tap;
    }
    constexpr int kSize = kImpulseTaps * kImpulsePhases;
    for (int n = 0; n < kSize; ++n)
        ASSERT_FLOAT_EQ(table[n], table[kSize - 1 - n]) << "entry " << n;
    EXPECT_EQ(table[0], 0.0f);

    // Entries 511 and 512 mirror each other, so rounding may make either one the largest. Tap 8 of
    // phase 0 is entry 512, and 511 must show the same 0.9081.
    int largest = 0;
    for (int n = 1; n < kSize; ++n)
        largest = table[n] > table[largest] ? n : largest;
    EXPECT_TRUE(largest == 511 || largest == 512);
    EXPECT_NEAR(table[511], 0.9081, 1e-6);

    // The sum over one phase's taps is the total an impulse adds. Keeping it equal across phases
    // makes the level independent of where between two samples the impulse falls.
    for (int phase = 0; phase < kImpulsePhases; ++phase) {
        double sum = 0;
        for (int tap = 0; tap < kImpulseTaps; ++tap)
            sum += table[kImpulsePhases * tap + phase];
        EXPECT_NEAR(sum, 0.9751, 0.001) << "phase " << phase;
    }
    // The main lobe ends near entries 441 and 582.
    EXPECT_LT(table[438], 0.0f);
    EXPECT_GT(table[444], 0.0f);
    EXPECT_GT(table[579], 0.0f);
    EXPECT_LT(table[585], 0.0f);
}

TEST(BandLimitedImpulse, AddsTapsFromTheHeadAroundTheRing)
{
    const float* table = bandLimitedImpulseTable();
    for (int head : {0, 5, 12, 15}) {
        BandLimitedRing ring;
        ring.head = head;
        // Starting from ones instead of zeros shows that the impulse is added to what the ring
        // holds, not written over it.
        for (int i = 0; i < 16; ++i)
            ring.samples[i] = 1.0f;
        addBandLimitedImpulse(&ring, 0.0f, 2.0f);
        // At position 0 tap k reads the entry just before its phase 0.
        for (int tap = 0; tap < kImpulseTaps; ++tap) {
            // Tap 0 would need entry -1, before the table's start, so 0 is expected there. With
            // head 12, tap 4 lands on slot (12 + 4) % 16 = 0.
            const float entry = tap == 0 ? 0.0f : table[kImpulsePhases * tap - 1];
            EXPECT_FLOAT_EQ(ring.samples[(head + tap) % 16], 1.0f + 2.0f * entry) << "head " << head << " tap " << tap;
        }
    }
}

TEST(BandLimitedImpulse, EveryPositionAddsTheSameArea)
{
    for (float position : {0.0f, 0.1f, 0.25f, 0.5f, 0.77f, 0.999f, 1.0f}) {
        BandLimitedRing ring;
        // The sum below equals the added area only if a new ring starts at zero, so this relies on
        // that too.
        addBandLimitedImpulse(&ring, position, 1.0f);
        double sum = 0;
        for (float sample : ring.samples)
            sum += sample;
        EXPECT_NEAR(sum, 0.9751, 0.002) << "position " << position;
    }
}

namespace {

// Filter state carries over from call to call, so callers pass a freshly made crossover to get a
// comparable response.
std::vector<float> lowBand(AllpassCrossover& crossover, const std::vector<float>& input)
{
    std::vector<float> out;
    for (float x : input)
        out.push_back(crossover.lowPass(x));
    return out;
}

// Gain of the low band on a sine at the given fraction of Nyquist.
double sineGain(double prototypeA, double prototypeB, float crossoverFrequency, double sineFrequency)
{
    AllpassCrossover crossover(prototypeA, prototypeB);
    crossover.reset();
    crossover.setFrequency(crossoverFrequency);
    constexpr int kSettle = 4000;
    constexpr int kMeasure = 20000;
    double inPower = 0;
    double outPower = 0;
    for (int n = 0; n < kSettle + kMeasure; ++n) {
        // A sineFrequency of 1 advances the phase by pi per sample, which is Nyquist; 0.5 gives
        // four samples per period.
        const double x = std::sin(M_PI * sineFrequency * n);
        const double y = crossover.lowPass(static_cast<float>(x));
        // Skips the start-up transient. Both powers cover the same samples, so the sine's own
        // level cancels in the ratio.
        if (n >= kSettle) {
            inPower += x * x;
            outPower += y * y;
        }
    }
    return std::sqrt(outPower / inPower);
}

} // namespace

TEST(AllpassCrossover, PassesDcAndHalvesThePowerAtTheCrossover)
{
    const struct
    {
        double prototypeA;
        double prototypeB;
    } prototypes[] = {{0.1489, 0.6017}, {0.155, 0.6092}};
    for (const auto& p : prototypes) {
        for (float f : {0.05f, 0.25f, 0.5f, 0.8f}) {
            AllpassCrossover crossover(p.prototypeA, p.prototypeB);
            crossover.reset();
            crossover.setFrequency(f);
            float y = 0;
            // Only the last output counts, leaving even the lowest crossover, 0.05, time to settle
            // on a constant input.
            for (int n = 0; n < 20000; ++n)
                y = crossover.lowPass(1.0f);
            EXPECT_NEAR(y, 1.0f, 1e-5) << "f " << f;
            EXPECT_NEAR(sineGain(p.prototypeA, p.prototypeB, f, f), std::sqrt(0.5), 0.01) << "f " << f;
            EXPECT_NEAR(sineGain(p.prototypeA, p.prototypeB, f, f * 0.2), 1.0, 0.01) << "f " << f;
            // The cap keeps the test sine below Nyquist: for f = 0.8, 1.8 f would be 1.44, so 0.98
            // is used.
            EXPECT_LT(sineGain(p.prototypeA, p.prototypeB, f, std::min(0.98, f * 1.8)), 0.15) << "f " << f;
        }
    }
}

// The step that leaves both bands readable: its low band is lowPass's, bit
// for bit; the high band takes the rest at the crossover and nothing at DC.
TEST(AllpassCrossover, SplitLeavesBothBandsReadable)
{
    AllpassCrossover low, split;
    for (AllpassCrossover* c : {&low, &split}) {
        c->reset();
        c->setFrequency(0.1f);
    }
    for (int n = 0; n < 2000; ++n) {
        // The kick of 0.8 on every 50th sample adds wide-band content, so the comparison does not
        // rest on one steady sine.
        const float x = std::sin(0.37f * float(n)) + (n % 50 == 0 ? 0.8f : 0.0f);
        const float y = low.lowPass(x);
        split.split(double(x));
        // Exact equality is meant: the only step allowed between the two results is the final
        // rounding to float.
        ASSERT_EQ(y, static_cast<float>(split.lowBand())) << n;
        ASSERT_EQ(split.lowBand(), split.branchA() + split.branchC());
        ASSERT_EQ(split.highBand(), split.branchA() - split.branchC());
    }
    // DC: all low. Near Nyquist: all high, at the input's level.
    AllpassCrossover c;
    c.reset();
    c.setFrequency(0.1f);
    for (int n = 0; n < 4000; ++n)
        c.split(1.0);
    EXPECT_NEAR(c.lowBand(), 1.0, 1e-6);
    EXPECT_NEAR(c.highBand(), 0.0, 1e-6);
    double highPower = 0.0, lowPower = 0.0;
    for (int n = 0; n < 8000; ++n) {
        // The crossover still holds the state of the DC run, so the first 4000 samples are left
        // out to let it fade.
        c.split(std::cos(M_PI * 0.9 * n));
        if (n >= 4000) {
            highPower += c.highBand() * c.highBand();
            lowPower += c.lowBand() * c.lowBand();
        }
    }
    // The 4000 measured samples of a unit cosine carry a power of 4000 / 2 = 2000, so dividing by
    // that gives the gain directly.
    EXPECT_NEAR(std::sqrt(highPower / 2000.0), 1.0, 0.02);
    EXPECT_LT(std::sqrt(lowPower / 2000.0), 0.01);
}

TEST(AllpassCrossover, HalfBandImpulseFollowsThePrototype)
{
    // At half the Nyquist frequency the branches are (k + z^-2)/(1 + k z^-2)
    // and a delayed copy of the second, so the low band starts with
    // k_A/2, k_B/2, (1 - k_A^2)/2.
    for (const auto& k : {std::pair{0.1489, 0.6017}, std::pair{0.155, 0.6092}}) {
        // No frequency is set here: the test relies on a constructed and reset crossover sitting
        // at half the Nyquist frequency.
        AllpassCrossover crossover(k.first, k.second);
        crossover.reset();
        const std::vector<float> response = lowBand(crossover, {1.0f, 0.0f, 0.0f});
        EXPECT_NEAR(response[0], k.first / 2, 1e-6);
        EXPECT_NEAR(response[1], k.second / 2, 1e-6);
        // The delayed branch answers on odd samples only, so sample 2 comes from the first branch
        // alone: (1 - 0.1489^2) / 2 = 0.4889.
        EXPECT_NEAR(response[2], (1 - k.first * k.first) / 2, 1e-6);
    }
}

TEST(AllpassCrossover, FrequenciesOutsideTheRangeAreLimited)
{
    const std::vector<float> input = {1.0f, -0.5f, 0.25f, 0.8f, -1.0f, 0.0f, 0.3f};
    const struct
    {
        float asked;
        float limited;
    } cases[] = {{0.0f, 0.0004f}, {-3.0f, 0.0004f}, {1.0f, 0.999f}, {5.0f, 0.999f}, {NAN, 0.0004f}};
    // NaN must end at the lower limit. Had it reached the filter state, the comparison would fail,
    // since NaN never equals itself.
    for (const auto& c : cases) {
        AllpassCrossover asked;
        asked.setFrequency(c.asked);
        AllpassCrossover limited;
        limited.setFrequency(c.limited);
        EXPECT_EQ(lowBand(asked, input), lowBand(limited, input)) << "f " << c.asked;
    }
}

TEST(ReadInterpolated, SumsTheValuesAtPositionAndPositionPlusWidth)
{
    // A ramp ring of highest index 7 with its two guard samples: the sum is
    // exactly 2 x position + width while no wrap is involved.
    std::vector<float> ramp = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const struct
    {
        float position;
        float width;
        int base;
    } cases[] = {{2.5f, 0.0f, 0}, {0.5f, 0.5f, 0}, {0.75f, 0.5f, 0}, {1.25f, 1.0f, 2}, {3.9f, 0.3f, 1}, {0.0f, 1.0f, 6}};
    for (const auto& c : cases) {
        // Base 2, position 1.25 and width 1 read the ramp at 3.25 and 4.25, which gives 7.5 = 2 x
        // 3.25 + 1.
        const float expected = 2 * (c.base + c.position) + c.width;
        EXPECT_NEAR(readInterpolated(c.position, c.width, c.base, ramp.data(), 7), expected, 1e-5)
            << "position " << c.position << " width " << c.width;
    }
    // With highest index 3, position 2.5 lies between entries 2 and 3, so the last entry is used
    // without a wrap.
    EXPECT_FLOAT_EQ(readInterpolated(2.5f, 0.0f, 0, ramp.data(), 3), 5.0f);
}

TEST(ReadInterpolated, WrapsOnceAroundTheRing)
{
    // Highest index 4; the guards repeat the ring's start.
    const std::vector<float> ring = {10, 11, 12, 13, 14, 10, 11};
    // Width 0 reads the same spot twice, hence 20 from a value of 10. Index 4.5 below lies halfway
    // between 14 and the guard's 10, giving 12 twice.
    EXPECT_FLOAT_EQ(readInterpolated(2.0f, 0.0f, 3, ring.data(), 4), 20.0f); // index 5 wraps to 0
    // Index 4 is the highest: its neighbour is the first guard.
    EXPECT_FLOAT_EQ(readInterpolated(1.5f, 0.0f, 3, ring.data(), 4), 2 * 12.0f);
}
