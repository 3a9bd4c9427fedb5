// VintageChorus: its mix that turns into width, the input filter's fit to
// the rate, the hidden Feedback and the LFO indicator.
#include "ChorusMeasures.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/VintageChorus.h"

#include <cstring>

using namespace Nox::T8;
using namespace fxtime;

namespace {

// The rate of the tests that do not bring their own; the frame counts, the silent window and the
// LFO period below are worked out from it.
constexpr float kRate = 44100.0f;

// Null when the rig holds another module type. The tests dereference the result directly, so the
// rig must be built as "VintageChorus".
VintageChorus* vintage(TimeEffectRig& rig)
{
    return dynamic_cast<VintageChorus*>(rig.module);
}

} // namespace

TEST(VintageChorus, FullMixIsDryWithEchoLeftAndWetRight)
{
    for (float feedback : {0.0f, 0.5f, 1.0f}) {
        TimeEffectRig rig("VintageChorus", kRate);
        rig.set(VintageChorus::kFeedback, feedback);
        rig.set(VintageChorus::kMix, 1.0f);
        const float f = vintage(rig)->feedbackTarget();
        // The curve rises fast and then flattens: Feedback 0.5 gives 0.75 * 0.44 = 0.33, and 1.0
        // gives 0.44. The other gains follow from f: at 0.33 the echo tap is 0.165 and the right
        // wet gain 0.325 * 0.67 = 0.218.
        EXPECT_FLOAT_EQ(f, (2.0f * feedback - feedback * feedback) * 0.44f);
        EXPECT_FLOAT_EQ(vintage(rig)->gainTarget(VintageChorus::kLeftDry), 1.0f);
        EXPECT_FLOAT_EQ(vintage(rig)->gainTarget(VintageChorus::kLeftWet), 0.0f);
        EXPECT_FLOAT_EQ(vintage(rig)->gainTarget(VintageChorus::kEchoTap), 0.5f * f);
        EXPECT_FLOAT_EQ(vintage(rig)->gainTarget(VintageChorus::kRightWet), 0.325f * (1.0f - f));
        EXPECT_FLOAT_EQ(vintage(rig)->gainTarget(VintageChorus::kRightDry), 0.0f);

        // Prepared after the parameters are set, because the very first output sample is compared
        // with the full dry gain, which leaves no time for a glide.
        rig.module->prepare(&rig.info);
        // The window checked on the right is int(0.0017 * 44100) = 74 frames, just short of the
        // voice's delay of about 77.
        const Signal out = rig.run(impulse(4096), 512);
        // No dry on the right: nothing before the voice's delay of 1.75 ms.
        for (int i = 0; i < int(0.0017f * kRate); ++i)
            ASSERT_LT(std::fabs(out.right[size_t(i)]), 1e-6f) << i;
        EXPECT_NEAR(out.left[0], 1.0f, 1e-6f);
        // Without feedback the left side is the input alone.
        if (feedback == 0.0f) {
            for (int i = 1; i < out.frames(); ++i)
                ASSERT_LT(std::fabs(out.left[size_t(i)]), 1e-6f) << i;
        }
    }
}

TEST(VintageChorus, UpToHalfMixIsAMonoMix)
{
    for (float mix : {0.0f, 0.3f, 0.5f}) {
        TimeEffectRig rig("VintageChorus", kRate);
        rig.set(VintageChorus::kMix, mix);
        rig.module->prepare(&rig.info);
        const Signal in = noise(int(kRate) / 2);
        const Signal out = rig.run(in, 256);
        // The same voice on both sides at the same gains: only the dry
        // difference of the inputs stays between them.
        const float dry = 1.0f - 0.58f * mix;
        // Subtracting the channels cancels the voice, so its modulation needs no model here. What
        // remains is scaled by the dry gain, 0.71 at mix 0.5.
        for (int i = 0; i < in.frames(); ++i)
            ASSERT_NEAR(out.left[size_t(i)] - out.right[size_t(i)], (in.left[size_t(i)] - in.right[size_t(i)]) * dry,
                        1e-4f)
                << "mix " << mix << " at " << i;
    }
}

TEST(VintageChorus, InputFilterFitsTheRate)
{
    // The first row's formula also gives 0.637 at 48000 but would give 0.438 at 96000, so the last
    // row pins a different fit for that rate.
    const struct
    {
        float rate;
        float coefficient;
    } rows[] = {{44100.0f, 19051.0f / 44100.0f + 0.24f}, {48000.0f, 0.637f}, {96000.0f, 0.376f}};
    for (const auto& row : rows) {
        TimeEffectRig rig("VintageChorus", row.rate);
        EXPECT_NEAR(vintage(rig)->inputCoefficient(), row.coefficient, 1e-3f) << row.rate;
    }
}

TEST(VintageChorus, FeedbackIsStoredButNoHostParameter)
{
    TimeEffectRig rig("VintageChorus", kRate);
    EXPECT_EQ(rig.module->getParameterCount(false), 3);
    EXPECT_EQ(rig.module->getParameterCount(true), 4);
    const vxParameterInfo* record = rig.module->getParameterInfo(VintageChorus::kFeedback);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->key, "Feedback");
    rig.set(VintageChorus::kFeedback, 0.5f);
    EXPECT_EQ(rig.module->getParameter(VintageChorus::kFeedback), 0.5f);
    EXPECT_FLOAT_EQ(vintage(rig)->feedbackTarget(), 0.75f * 0.44f);
}

TEST(VintageChorus, LfoItemIsOneWhileTheTriangleFalls)
{
    TimeEffectRig rig("VintageChorus", kRate);
    int length = -1;
    // length starts at -1, so the 0 shows that it is written even when there is no item.
    EXPECT_EQ(rig.module->getData(nox::fourcc("lfo!"), &length), nullptr);
    EXPECT_EQ(length, 0);
    const int block = 64;
    const double period = kRate / 1.8; // the default 1.8 Hz
    Signal buffer(block);
    int mismatched = 0, ones = 0, blocks = 0;
    for (int at = block; at <= 3 * int(kRate); at += block, ++blocks) {
        rig.block(buffer.left.data(), buffer.right.data(), block, false);
        const void* item = rig.module->getData(nox::fourcc("lfo "), &length);
        ASSERT_EQ(length, 4);
        float value = -1.0f;
        std::memcpy(&value, item, 4);
        const double cycle = std::fmod(at / period, 1.0);
        ones += value == 1.0f;
        // The turns of the triangle are left out: 0.005 of the 24500-frame period is about 122
        // frames, or two blocks, on either side.
        if (std::fabs(cycle - 0.5) > 0.005 && cycle > 0.005 && cycle < 0.995)
            mismatched += value != (cycle > 0.5 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(mismatched, 0);
    // Three seconds are 5.4 cycles, so the falling halves make up 2.5 / 5.4 = 0.46 of the blocks,
    // which the tolerance allows for.
    EXPECT_NEAR(double(ones) / blocks, 0.5, 0.05);
}
