// The effect frame beside the effect base: shared formulas, the choice rule,
// the silence-and-tail rule, the glide, per-instance records, the synced-rate
// list and the channel-group bits.
#include "engine/core/EffectFrame.h"

#include "engine/core/ParameterTypes.h"
#include "engine/core/Part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace Nox::T8;

namespace {

TEST(EffectFormulas, OnePoleFollowsItsPolynomial)
{
    // b = f / rate; ((b^2 - b) 17.7 + 2 pi) b: the delays' fixed 20 Hz low cut.
    EXPECT_NEAR(onePoleCoefficient(20.0f / 44100.0f), 0.0028459f, 1e-7f);
    // Small cut-offs approach 2 pi b, the exact one-pole of exp().
    const float b = 100.0f / 48000.0f;
    EXPECT_NEAR(onePoleCoefficient(b), 1.0f - std::exp(-kTwoPi * b), 1e-4f);
}


// A one-pole run at Nyquist (x alternating +1, -1) over many samples: its
// peak output. A coefficient above 1 lifts it, above 2 it diverges.
float onePolePeakAtNyquist(float coefficient)
{
    float s = 0.0f, peak = 0.0f;
    for (int i = 0; i < 4000; ++i) {
        const float x = (i & 1) ? -1.0f : 1.0f;
        s += (x - s) * coefficient;
        peak = std::max(peak, std::fabs(s));
    }
    return peak;
}

class OnePoleCutOff : public ::testing::TestWithParam<float>
{
};

// Corners a table gives in Hz at the lowest rates (20 kHz at 16 and 22.05
// kHz), past the rate itself, and values a derivation can bring.
TEST_P(OnePoleCutOff, NeverLiftsTheTopNorDiverges)
{
    const float c = onePoleCoefficient(GetParam());
    ASSERT_TRUE(std::isfinite(c));
    EXPECT_GE(c, 0.0f);
    EXPECT_LT(c, 1.0f);
    EXPECT_LT(onePolePeakAtNyquist(c), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(BeyondNyquist, OnePoleCutOff,
                         ::testing::Values(0.45f, 0.49f, 0.5f, 9500.0f / 16000.0f, 20000.0f / 32000.0f,
                                           20000.0f / 22050.0f, 20000.0f / 16000.0f, 3.0f, -0.1f,
                                           std::numeric_limits<float>::infinity(),
                                           std::numeric_limits<float>::quiet_NaN()));

TEST(EffectFormulas, OnePoleIsContinuousUpToItsLimit)
{
    // Below the limit nothing changes; at and above it the coefficient holds.
    EXPECT_FLOAT_EQ(onePoleCoefficient(0.4f), ((0.16f - 0.4f) * 17.7f + kTwoPi) * 0.4f);
    EXPECT_FLOAT_EQ(onePoleCoefficient(0.6f), onePoleCoefficient(kHighestFrequencyFraction));
}
TEST(EffectFormulas, StateVariableCoefficientAndPrewarp)
{
    const float w = 0.3f;
    const float c = 1.0f - std::cos(w);
    // Without damping the coefficient is sqrt(2 (1 - cos w)) = 2 sin(w / 2).
    EXPECT_NEAR(stateVariableCoefficient(c, 0.0f), 2.0f * std::sin(w / 2.0f), 1e-6f);
    EXPECT_FLOAT_EQ(stateVariableCoefficient(c, 0.2f), std::sqrt(0.04f + 2.0f * c) - 0.2f);

    struct Row
    {
        float w, expected;
    };
    for (const Row& r : {Row{0.1f, 0.1f - 0.0416f * 0.001f}, Row{2.4f, 2.4f - 0.0416f * 2.4f * 2.4f * 2.4f},
                         Row{2.5f, 2.5f - 0.65f}, Row{3.0f, 2.35f}})
        EXPECT_FLOAT_EQ(prewarpFrequency(r.w), r.expected) << r.w;
}

TEST(EffectFormulas, LfoRateCurveIsTheTypesCurve)
{
    // 0.1 to 20 Hz gives 0.1, 1 and 20 at the ends and the middle.
    const vxParameterTypeLfoRate type("%.2f", "Hz", 0.1f, 20.0f);
    EXPECT_NEAR(type.toPlain(0.0f), 0.1f, 1e-5f);
    EXPECT_FLOAT_EQ(type.toPlain(0.5f), 1.0f);
    EXPECT_NEAR(type.toPlain(1.0f), 20.0f, 1e-4f);
    for (float x : {0.0f, 0.2f, 0.5f, 0.7f, 1.0f})
        EXPECT_EQ(type.toPlain(x), lfoRateCurve(x - 0.5f, 2.0f * (1.0f - 0.1f), 8.0f * (20.0f + 0.1f - 2.0f)));
}

TEST(EffectFrame, ChoiceRulePicksTheNearestEntryAHalfGoingUp)
{
    struct Row
    {
        float v;
        int count;
        int index;
    };
    const Row rows[] = {
        {0.5f, 17, 8},   {0.97f, 17, 16}, {0.0f, 17, 0},  {1.0f, 17, 16}, {0.3532f, 17, 6},
        {0.44f, 20, 8},  {1.0f, 20, 19},  {0.25f, 3, 1},  {0.24f, 3, 0},  {0.75f, 3, 2},
        {-3.0f, 17, 0},  {7.0f, 17, 16},  {0.5f, 1, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(choiceIndex(r.v, r.count), r.index) << r.v << " on " << r.count;
    EXPECT_EQ(choiceIndex(std::numeric_limits<float>::quiet_NaN(), 17), 0);
}

TEST(EffectFrame, SaneNormalisedClampsAndGivesNaNTheDefault)
{
    EXPECT_EQ(saneNormalised(0.3f, 0.5f), 0.3f);
    EXPECT_EQ(saneNormalised(-0.2f, 0.5f), 0.0f);
    EXPECT_EQ(saneNormalised(3.0f, 0.5f), 1.0f);
    EXPECT_EQ(saneNormalised(std::numeric_limits<float>::infinity(), 0.5f), 1.0f);
    EXPECT_EQ(saneNormalised(std::numeric_limits<float>::quiet_NaN(), 0.25f), 0.25f);
}

TEST(EffectFrame, RateNoteListMatchesItsTable)
{
    int count = 0;
    const char* const* names = rateNoteChoices().getChoices(&count);
    ASSERT_EQ(count, kRateNoteCount);
    EXPECT_STREQ(names[0], "8/4");
    EXPECT_STREQ(names[9], "4");
    EXPECT_STREQ(names[15], "16");
    EXPECT_EQ(RateNoteCycles[1], 1.0f / 6.0f);
    EXPECT_EQ(RateNoteCycles[4], 1.0f / 3.0f);
    EXPECT_EQ(RateNoteCycles[7], 2.0f / 3.0f);
    EXPECT_EQ(RateNoteCycles[13], 8.0f / 3.0f);
    EXPECT_EQ(RateNoteCycles[9], 1.0f); // "4": one cycle per beat
}

TEST(EffectFrame, FiveChannelsAreTheFourAndFiveBitsTogether)
{
    EXPECT_EQ(kProcessFiveChannels, 0x100000u | 0x200000u);
    EXPECT_EQ(processChannelCount(kProcessFiveChannels), 5);
    EXPECT_EQ(processChannelCount(kProcessFiveChannels | kProcessNoInput), 5);
}

// The engine marks an extent with one bit, effects with every group bit up
// to it; both forms read as the same extent and carry the same groups.
TEST(EffectFrame, ChannelGroupsReadTheEnginesAndTheCumulativeFormAlike)
{
    struct Row
    {
        int channels;
        unsigned engine;     // withProcessChannels
        unsigned cumulative; // channelGroupBits
    };
    const Row rows[] = {
        {2, 0u, 0u},
        {4, 0x100000u, 0x100000u},
        {5, 0x200000u, 0x300000u},
        {6, 0x400000u, 0x700000u},
        {8, 0x800000u, 0xF00000u},
    };
    const unsigned groups[] = {kProcessChannels4, kProcessChannels5, kProcessChannels6, kProcessChannels8};
    const int groupChannels[] = {4, 5, 6, 8};
    for (const Row& r : rows) {
        const unsigned engine = withProcessChannels(kProcessNoInput, r.channels);
        EXPECT_EQ(engine & kProcessChannelMask, r.engine) << r.channels;
        EXPECT_EQ(channelGroupBits(r.channels), r.cumulative) << r.channels;
        for (unsigned form : {engine, r.cumulative | kProcessNoInput}) {
            EXPECT_EQ(processChannelCount(form), r.channels) << std::hex << form;
            for (int g = 0; g < 4; ++g)
                EXPECT_EQ(channelGroupCarries(form, groups[g]), groupChannels[g] <= r.channels)
                    << std::hex << form << " group " << groupChannels[g];
        }
    }
    // Adding keeps what is there; setting clears the groups above.
    EXPECT_EQ(addChannelGroups(kProcessChannels6 | 2u, 5), kProcessChannels6 | kProcessFiveChannels | 2u);
    EXPECT_EQ(processChannelCount(addChannelGroups(kProcessChannels6, 5)), 6);
    EXPECT_EQ(withChannelGroups(0xF00000u | kProcessNoInput, 2), unsigned(kProcessNoInput));
    EXPECT_EQ(withChannelGroups(kProcessChannels8, 5), kProcessFiveChannels);
}

TEST(EffectSilenceRule, CountsDownOnSilentInputAndReloadsOnInput)
{
    int countdown = 0;
    // Input present: reloaded, rendered.
    EXPECT_TRUE(EffectSilence::tailRunning(0u, 64, countdown, 200));
    EXPECT_EQ(countdown, 200);
    // Silent input: runs down while above 0, then the block is not rendered.
    int rendered = 0;
    while (EffectSilence::tailRunning(kProcessNoInput, 64, countdown, 200))
        ++rendered;
    EXPECT_EQ(rendered, 4); // 200, 136, 72, 8 were above 0
    EXPECT_LE(countdown, 0);
    EXPECT_FALSE(EffectSilence::tailRunning(kProcessNoInput, 64, countdown, 200));

    unsigned flags = kProcessNoInput | kProcessNoOutput;
    EffectSilence::goneSilent(&flags);
    EXPECT_EQ(flags, kProcessNoInput | 2u | kProcessNoOutput);
    EffectSilence::rendered(&flags);
    EXPECT_EQ(flags, unsigned(kProcessNoInput));
}

TEST(EffectSilenceRule, ZeroesOnlyBuffersNobodyRenderedAndRescansAtOneMillionth)
{
    struct Row
    {
        unsigned flags;
        bool zeroed;
    };
    for (const Row& r : {Row{kProcessNoInput | kProcessNoOutput, true}, Row{kProcessNoInput, false},
                         Row{kProcessNoOutput, false}, Row{0u, false}}) {
        std::vector<float> a(8, 0.5f), b(8, 0.5f);
        float* buffers[2] = {a.data(), b.data()};
        EffectSilence::clearUnrendered(buffers, 2, 4, 2, r.flags);
        EXPECT_EQ(a[1], 0.5f);
        EXPECT_EQ(a[2], r.zeroed ? 0.0f : 0.5f) << r.flags;
        EXPECT_EQ(b[5], r.zeroed ? 0.0f : 0.5f) << r.flags;
        EXPECT_EQ(b[6], 0.5f);
    }

    std::vector<float> quiet(16, 1e-6f), loud(16, 0.0f);
    loud[9] = -1.1e-6f;
    float* buffers[2] = {quiet.data(), loud.data()};
    int countdown = -5;
    EffectSilence::rescanTail(buffers, 2, 8, 0, kProcessNoInput, countdown, 300);
    EXPECT_EQ(countdown, -5) << "1e-6 is not above 1e-6, and sample 9 is outside the block";
    EffectSilence::rescanTail(buffers, 2, 8, 4, 0u, countdown, 300);
    EXPECT_EQ(countdown, -5) << "a block with input is not rescanned";
    EffectSilence::rescanTail(buffers, 2, 8, 4, kProcessNoInput, countdown, 300);
    EXPECT_EQ(countdown, 300);
}

TEST(EffectGlide, MovesAFractionPerBlockAndSnapsBelowOneMillionth)
{
    Glide g;
    g.current = 0.0f;
    g.target = 1.0f;
    const float controlStep = 32.0f / 48000.0f;
    g.beginBlock(controlStep);
    EXPECT_FLOAT_EQ(g.step, controlStep);
    for (int i = 0; i < 64; ++i)
        g.next();
    EXPECT_NEAR(g.current, 64.0f * controlStep, 1e-6f);
    int blocks = 0;
    while (g.step != 0.0f || g.current != g.target) {
        g.beginBlock(controlStep);
        for (int i = 0; i < 64; ++i)
            g.next();
        ASSERT_LT(++blocks, 100000);
    }
    EXPECT_EQ(g.current, 1.0f);
}

// The control grid's blocks start and end on the same frames however the
// calls cut the frames: per frame (due) and in pieces (next), which never
// cross a block's end.
TEST(EffectControlGrid, BlocksFallOnTheSameFramesWhateverTheCalls)
{
    const int total = 1000;
    const struct
    {
        const char* what;
        int grid;
        std::vector<int> calls; // repeated until `total` frames
    } cases[] = {
        {"calls of 1", 64, {1}},
        {"calls of 7", 64, {7}},
        {"calls of 64", 64, {64}},
        {"calls of 4096", 64, {4096}},
        {"mixed calls", 64, {3, 61, 200, 1, 64, 65}},
        {"a grid of 5", 5, {7, 3, 1}},
    };
    for (const auto& c : cases) {
        std::vector<int> begins, ends, due;
        ControlGrid pieces, frames;
        pieces.reset(c.grid);
        frames.reset(c.grid);
        for (int at = 0, call = 0; at < total; ++call) {
            const int length = std::min(c.calls[size_t(call) % c.calls.size()], total - at);
            for (int done = 0; done < length;) {
                const ControlGrid::Piece piece = pieces.next(length - done);
                ASSERT_GT(piece.frames, 0) << c.what;
                if (piece.begins)
                    begins.push_back(at + done);
                done += piece.frames;
                if (piece.ends)
                    ends.push_back(at + done);
            }
            for (int i = 0; i < length; ++i)
                if (frames.due())
                    due.push_back(at + i);
            at += length;
        }
        std::vector<int> starts, finishes;
        for (int f = 0; f < total; f += c.grid) {
            starts.push_back(f);
            if (f + c.grid <= total)
                finishes.push_back(f + c.grid);
        }
        EXPECT_EQ(begins, starts) << c.what;
        EXPECT_EQ(due, starts) << c.what;
        EXPECT_EQ(ends, finishes) << c.what;
    }
}

TEST(EffectRecordsTest, EachInstanceRewritesOnlyItsOwnCopy)
{
    static vxParameterTypeOnOff other;
    static const vxParameterInfo table[2] = {
        {0, "A", 0, 0.5f, "A", &vxTypes::percent, nullptr, 0, nullptr},
        {1, "B", 0, 1.0f, "B", &vxTypes::onOff, nullptr, 0, nullptr},
    };
    EffectRecords first(table, 2);
    EffectRecords second(table, 2);
    EXPECT_EQ(first.withType(0, &other)->type, &other);
    first.setDefault(1, 0.0f);
    EXPECT_EQ(second.table()[0].type, &vxTypes::percent);
    EXPECT_EQ(second.table()[1].defaultValue, 1.0f);
    EXPECT_EQ(table[0].type, &vxTypes::percent);
    EXPECT_EQ(table[1].defaultValue, 1.0f);
    EXPECT_EQ(first.table()[1].defaultValue, 0.0f);
    EXPECT_EQ(first.record(2), nullptr);
    EXPECT_EQ(first.withType(-1, &other), nullptr);
}

// A switched record is never rewritten: each type has its own copy, which
// becomes the record of its index and keeps the rest of the record.
TEST(EffectRecordsTest, ARecordHandedOutIsNeverRewritten)
{
    static vxParameterTypeOnOff other;
    static const vxParameterInfo table[2] = {
        {0, "A", 0, 0.5f, "A", &vxTypes::percent, nullptr, 0, nullptr},
        {1, "B", 0, 1.0f, "B", &vxTypes::onOff, nullptr, 0, nullptr},
    };
    EffectRecords records(table, 2);
    const vxParameterInfo* base = records.record(0);
    const vxParameterInfo* switched = records.withType(0, &other);
    EXPECT_EQ(switched->type, &other);
    EXPECT_EQ(records.record(0), switched);
    EXPECT_EQ(base->type, &vxTypes::percent) << "the record handed out before keeps its type";
    EXPECT_STREQ(switched->key, "A");
    EXPECT_EQ(switched->defaultValue, 0.5f);
    EXPECT_EQ(records.withType(0, &vxTypes::percent), base);
    EXPECT_EQ(records.record(0), base);
    EXPECT_EQ(records.withType(0, &other), switched) << "the copy of a type is made once";
    EXPECT_EQ(records.table()[0].type, &vxTypes::percent);
    // A default set later reaches both copies.
    records.setDefault(0, 0.25f);
    EXPECT_EQ(base->defaultValue, 0.25f);
    EXPECT_EQ(switched->defaultValue, 0.25f);
    // Construction side: the copy itself takes a type.
    records.setBaseType(1, &other);
    EXPECT_EQ(records.record(1)->type, &other);
    EXPECT_EQ(table[1].type, &vxTypes::onOff);
}

// The audio thread switches a type without pause while another thread
// reads the record: under the thread sanitizer, no write meets a read.
TEST(EffectRecordsTest, AReaderOnAnotherThreadAlwaysHoldsAWholeRecord)
{
    static vxParameterTypeOnOff other;
    static const vxParameterInfo table[1] = {{0, "Rate", 0, 0.5f, "Rate", &vxTypes::percent, nullptr, 0, nullptr}};
    EffectRecords records(table, 1);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    std::thread reader([&] {
        char text[64];
        while (!stop.load()) {
            const vxParameterInfo* r = records.record(0);
            if (std::string(r->key) != "Rate" || (r->type != &other && r->type != &vxTypes::percent))
                broken.fetch_add(1);
            r->type->getValueText(text, r->defaultValue);
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < 20000 || reads.load() < 1000; ++i)
        records.withType(0, i % 2 ? static_cast<vxParameterType*>(&other) : &vxTypes::percent);
    stop.store(true);
    reader.join();
    EXPECT_EQ(broken.load(), 0);
}

} // namespace
