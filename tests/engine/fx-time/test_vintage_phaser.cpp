// VintagePhaser: each model's sweep range and stage spread, the feedback
// each model runs at, blocks of any length, the right channel's offset in
// phase and in rate with the value text that follows it, and the path switch
// of a model change.
#include "PhaserMeasures.h"

#include "engine/core/ParameterTypes.h"
#include "engine/fx-time/VintagePhaser.h"

#include <cstring>

using namespace Nox::T8;
using namespace fxtime;

namespace {

VintagePhaser* vintage(TimeEffectRig& rig)
{
    return dynamic_cast<VintagePhaser*>(rig.module);
}

float modelValue(int model)
{
    return float(model) / 3.0f;
}

Signal noise(int frames)
{
    Signal s(frames);
    unsigned x = 5;
    for (int i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        s.left[size_t(i)] = s.right[size_t(i)] = float(int(x >> 9) - (1 << 22)) / float(1 << 23);
    }
    return s;
}

// The corner of a section coefficient a = e - 1: e = 2 pi f / rate.
double sectionCorner(double a, double rate)
{
    return (a + 1.0) * rate / (2.0 * kPi);
}

} // namespace

// The Model's stored default is 0.67, which selects Ninety, and a new
// instance plays that model.
TEST(VintagePhaser, DefaultModelIsNinetyAtItsStoredValue)
{
    TimeEffectRig rig("VintagePhaser");
    ASSERT_NE(vintage(rig), nullptr);
    const vxParameterInfo* info = rig.module->getParameterInfo(VintagePhaser::kModel);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->defaultValue, 0.67f);
    EXPECT_EQ(rig.module->getParameter(VintagePhaser::kModel), 0.67f);
    EXPECT_EQ(vintage(rig)->model(), VintagePhaser::kNinety);
}

// Over LFO cycles the first coefficient's corner spans 100 Hz x 100^lo to
// 100 Hz x 100^hi of the model's table at the Depth, and the second sits at
// the model's spread of it.
TEST(VintagePhaser, ModelsSweepTheirRangesWithTheirSpreads)
{
    struct Row
    {
        int model;
        float depth;
        double lo, hi, spread;
    };
    const Row rows[] = {
        {VintagePhaser::kVibe, 0.5f, 0.69 - 0.22, 0.69 + 0.1435 + 0.1148 * 0.25, 0.03},
        {VintagePhaser::kVibe, 1.0f, 0.25, 0.977, 0.03},
        {VintagePhaser::kStone, 0.5f, 0.17, 0.63, 1.0},
        {VintagePhaser::kStone, 1.0f, 0.0, 0.92, 1.0},
        {VintagePhaser::kNinety, 0.5f, 0.3, 0.71, 0.39},
        {VintagePhaser::kNinety, 1.0f, 0.1, 0.92, 0.39},
        {VintagePhaser::kTron, 0.5f, 0.49, 0.77 + 0.14 * 0.75, 0.0},
        {VintagePhaser::kTron, 1.0f, 0.21, 0.91, 0.0},
    };
    const float rate = 48000.0f;
    for (const Row& row : rows) {
        TimeEffectRig rig("VintagePhaser", rate);
        VintagePhaser* v = vintage(rig);
        rig.set(VintagePhaser::kModel, modelValue(row.model));
        rig.set(VintagePhaser::kDepth, row.depth);
        double low = 1e9, high = 0.0;
        rig.run(noise(int(rate) * 5 / 2), VintagePhaser::kControlBlock, [&](int at) {
            if (at < 2 * VintagePhaser::kControlBlock)
                return;
            const double first = sectionCorner(v->coefficient(0, 0), rate);
            low = std::min(low, first);
            high = std::max(high, first);
            if (row.spread > 0.0) {
                EXPECT_NEAR(sectionCorner(v->coefficient(0, 1), rate) / first, row.spread, 1e-3 * row.spread + 1e-4)
                    << row.model << " at " << at;
            }
        });
        SCOPED_TRACE(::testing::Message() << "model " << row.model << ", depth " << row.depth);
        EXPECT_NEAR(std::log(low / 100.0) / std::log(100.0), row.lo, 0.01);
        EXPECT_NEAR(std::log(high / 100.0) / std::log(100.0), row.hi, 0.01);
    }
}

// Vibe and Ninety feed back 0.6 F - 0.1 (-0.1 at Feedback 0), Stone F, all
// negative down to -0.9; Tron feeds back positively, up to 0.8. Each starts
// there from the prepare on.
TEST(VintagePhaser, FeedbackOfEachModel)
{
    struct Row
    {
        int model;
        float feedback;
        float loop;
    };
    const Row rows[] = {
        {VintagePhaser::kVibe, 0.0f, -0.1f},   {VintagePhaser::kNinety, 0.0f, -0.1f},
        {VintagePhaser::kStone, 0.0f, 0.0f},   {VintagePhaser::kTron, 0.0f, 0.0f},
        {VintagePhaser::kVibe, 1.0f, -0.64f},  {VintagePhaser::kNinety, 1.0f, -0.64f},
        {VintagePhaser::kStone, 1.0f, -0.9f},  {VintagePhaser::kTron, 1.0f, 0.8f},
        {VintagePhaser::kStone, 0.5f, -0.675f}, {VintagePhaser::kTron, 0.5f, 0.3f},
    };
    for (const Row& row : rows) {
        TimeEffectRig rig("VintagePhaser");
        rig.set(VintagePhaser::kModel, modelValue(row.model));
        rig.set(VintagePhaser::kFeedback, row.feedback);
        rig.module->prepare(&rig.info);
        const auto loop = [&] {
            return row.model == VintagePhaser::kTron ? vintage(rig)->tronFeedback() : vintage(rig)->feedback();
        };
        EXPECT_NEAR(loop(), row.loop, 1e-5f) << row.model << " " << row.feedback << ", after the prepare";
        const Signal out = rig.run(noise(44100), 512);
        EXPECT_NEAR(loop(), row.loop, 1e-5f) << row.model << " " << row.feedback;
        EXPECT_LT(rms(out.left, 0, 44100), 2.0) << row.model << " " << row.feedback;
    }
}

// The sweep and the loop run sample by sample from the prepare on: every
// model sounds the same in blocks of any length.
TEST(VintagePhaser, BlocksOfAnyLengthSoundAlike)
{
    for (int model = 0; model < 4; ++model) {
        std::vector<Signal> outs;
        for (int block : {1, 64, 500}) {
            TimeEffectRig rig("VintagePhaser");
            rig.set(VintagePhaser::kModel, modelValue(model));
            rig.set(VintagePhaser::kFeedback, 0.7f);
            rig.module->prepare(&rig.info);
            outs.push_back(rig.run(noise(22050), block));
        }
        for (size_t k = 1; k < outs.size(); ++k)
            for (size_t i = 0; i < outs[0].left.size(); ++i) {
                ASSERT_NEAR(outs[k].left[i], outs[0].left[i], 1e-4f) << "model " << model << ", run " << k << " at " << i;
                ASSERT_NEAR(outs[k].right[i], outs[0].right[i], 1e-4f) << "model " << model << ", run " << k << " at " << i;
            }
    }
}

// In Rate mode the right LFO runs at 25 to 400 % of the left's, 100 % at the
// middle, and Offset reads in percent; in Phase mode in degrees. Each
// instance shows its own mode.
TEST(VintagePhaser, OffsetInRateModeSetsTheRightRate)
{
    TimeEffectRig rateMode("VintagePhaser");
    TimeEffectRig phaseMode("VintagePhaser");
    VintagePhaser* v = vintage(rateMode);
    rateMode.set(VintagePhaser::kOffsetType, 1.0f);
    const std::pair<float, float> rows[] = {{0.0f, 0.25f}, {0.5f, 1.0f}, {1.0f, 4.0f}};
    for (const auto& [offset, share] : rows) {
        rateMode.set(VintagePhaser::kOffset, offset);
        EXPECT_NEAR(v->rightIncrement() / v->lfoIncrement(), share, 1e-4f * share) << offset;
    }
    char unit[vxParameterType::kTextSize] = {}, text[vxParameterType::kTextSize] = {};
    const vxParameterInfo* rateRecord = rateMode.module->getParameterInfo(VintagePhaser::kOffset);
    const vxParameterInfo* phaseRecord = phaseMode.module->getParameterInfo(VintagePhaser::kOffset);
    rateRecord->type->getUnitText(unit, 0.5f);
    rateRecord->type->getValueText(text, 0.5f);
    EXPECT_STREQ(unit, "%");
    EXPECT_STREQ(text, "100");
    phaseRecord->type->getUnitText(unit, 0.75f);
    phaseRecord->type->getValueText(text, 0.75f);
    EXPECT_STREQ(unit, "deg");
    EXPECT_STREQ(text, "+90");
    // Half counts as Rate mode.
    phaseMode.set(VintagePhaser::kOffsetType, 0.5f);
    EXPECT_EQ(phaseMode.module->getParameterInfo(VintagePhaser::kOffset)->type, rateRecord->type);

    // Free of the left phase: the right side keeps its own phase while the
    // left one is offset 90 degrees in Phase mode.
    rateMode.set(VintagePhaser::kOffset, 0.5f);
    rateMode.module->prepare(&rateMode.info);
    rateMode.set(VintagePhaser::kOffset, 0.75f); // 1.41 x the left rate
    double gap = 0.0;
    rateMode.run(noise(44100), 64, [&](int) { gap = std::max(gap, double(std::fabs(v->coefficient(0, 0) - v->coefficient(1, 0)))); });
    EXPECT_GT(gap, 0.01);
}

// Tron to Ninety: the next block runs the four-section path, and the
// sections and low cut it leaves idle are at rest.
TEST(VintagePhaser, ModelChangeSwitchesThePathAtTheNextBlock)
{
    TimeEffectRig rig("VintagePhaser");
    VintagePhaser* v = vintage(rig);
    rig.set(VintagePhaser::kModel, modelValue(VintagePhaser::kTron));
    rig.set(VintagePhaser::kFeedback, 1.0f);
    rig.run(noise(8192), 512);
    EXPECT_NE(v->sectionState(0, 5), 0.0f);
    EXPECT_NE(v->lowCutState(0), 0.0f);
    rig.set(VintagePhaser::kModel, modelValue(VintagePhaser::kNinety));
    rig.run(noise(512), 512);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(v->sectionState(ch, 4), 0.0f);
        EXPECT_EQ(v->sectionState(ch, 5), 0.0f);
        EXPECT_EQ(v->lowCutState(ch), 0.0f);
        EXPECT_NE(v->sectionState(ch, 3), 0.0f);
    }
    EXPECT_FLOAT_EQ(v->tronFeedback(), 0.8f);
}

// The declared tail covers the ringing of every model at its strongest
// feedback and lowest sweep.
TEST(VintagePhaser, TailCoversTheRinging)
{
    for (float rate : {44100.0f, 96000.0f}) {
        for (int model = 0; model < 4; ++model) {
            for (float feedback : {0.0f, 1.0f}) {
                TimeEffectRig rig("VintagePhaser", rate);
                rig.set(VintagePhaser::kModel, modelValue(model));
                rig.set(VintagePhaser::kFeedback, feedback);
                rig.set(VintagePhaser::kDepth, 1.0f);
                rig.run(noise(int(rate)), 512);
                const int tail = vintage(rig)->tailFrames();
                const Signal after = rig.runSilent(tail + 8192, 512);
                const auto loud = std::find_if(after.left.begin() + tail + 512, after.left.end(),
                                               [](float x) { return std::fabs(x) > 1e-5f; });
                EXPECT_TRUE(loud == after.left.end()) << rate << " Hz, model " << model << ", feedback " << feedback
                                                      << ": sound at " << (loud - after.left.begin()) << " of tail "
                                                      << tail;
            }
        }
    }
}
