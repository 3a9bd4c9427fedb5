// Ensemble: three voices on one memory, their feedback and spread, the
// floor of their delay and the glide that never lets a delay jump.
#include "ChorusMeasures.h"

#include "engine/fx-time/Ensemble.h"

#include <algorithm>

using namespace Nox::T8;
using namespace fxtime;

namespace {

constexpr float kRate = 44100.0f;

Ensemble* ensemble(TimeEffectRig& rig)
{
    return dynamic_cast<Ensemble*>(rig.module);
}

} // namespace

TEST(Ensemble, DelayZeroAndDepthZeroReadOneSampleBack)
{
    TimeEffectRig rig("Ensemble", kRate);
    rig.set(Ensemble::kDepth, 0.0f);
    rig.set(Ensemble::kDelay, 0.0f);
    rig.set(Ensemble::kMix, 1.0f);
    rig.module->prepare(&rig.info);
    rig.settle(8192);
    for (int k = 0; k < Ensemble::kVoices; ++k)
        EXPECT_NEAR(ensemble(rig)->voiceDelay(k), 1.0, 0.01) << "voice " << k;

    // An impulse: the voices answer one sample later, at three times the
    // wet gain, then the feedback of 0.2 of their sum repeats it each sample
    // at 0.6 of the last.
    const Signal out = rig.run(impulse(16), 16);
    const float wet = 0.3f - 0.15f;
    EXPECT_NEAR(out.left[0], 0.0f, 1e-6f);
    EXPECT_NEAR(out.left[1], 6.0f * wet, 0.01f); // both inputs feed the line
    for (int i = 2; i < 6; ++i)
        EXPECT_NEAR(out.left[size_t(i)] / out.left[size_t(i - 1)], 0.6f, 0.01f) << i;
}

TEST(Ensemble, VoiceDelaysGrowByOneSamplePerSampleAtMost)
{
    TimeEffectRig rig("Ensemble", kRate, 120.0, 1);
    rig.set(Ensemble::kDepth, 0.0f);
    rig.set(Ensemble::kDelay, 0.0f);
    rig.module->prepare(&rig.info);
    float sample[2] = {};
    float last[Ensemble::kVoices];
    for (int k = 0; k < Ensemble::kVoices; ++k)
        last[k] = ensemble(rig)->voiceDelay(k);
    float longest = 0.0f;
    for (int n = 0; n < int(kRate); ++n) {
        if (n == 100) {
            // Everything to the top at once.
            rig.set(Ensemble::kDepth, 1.0f);
            rig.set(Ensemble::kDelay, 1.0f);
        }
        rig.block(&sample[0], &sample[1], 1, false);
        for (int k = 0; k < Ensemble::kVoices; ++k) {
            const float now = ensemble(rig)->voiceDelay(k);
            ASSERT_LE(now - last[k], 1.0f + 1e-3f) << "voice " << k << " at " << n;
            last[k] = now;
            longest = std::max(longest, now);
        }
    }
    // They got there: 21.6 ms of modulation plus 26.4 ms of delay at most.
    EXPECT_GT(longest, 0.024f * kRate);
    EXPECT_LT(longest, 0.05f * kRate);
}

TEST(Ensemble, WidthSpreadsTheFirstTwoVoices)
{
    const Signal in = noise(int(kRate));
    for (float width : {0.0f, 1.0f}) {
        TimeEffectRig rig("Ensemble", kRate);
        rig.set(Ensemble::kWidth, width);
        rig.module->prepare(&rig.info);
        Signal mono = in;
        mono.right = mono.left;
        const Signal out = rig.run(mono, 256);
        double difference = 0.0;
        for (int i = 0; i < out.frames(); ++i)
            difference = std::max(difference, double(std::fabs(out.left[size_t(i)] - out.right[size_t(i)])));
        if (width == 0.0f)
            EXPECT_EQ(difference, 0.0);
        else
            EXPECT_GT(difference, 0.05);
    }
}

TEST(Ensemble, MixZeroPassesTheInput)
{
    TimeEffectRig rig("Ensemble", kRate);
    rig.set(Ensemble::kMix, 0.0f);
    rig.module->prepare(&rig.info);
    const Signal in = noise(int(kRate));
    const Signal out = rig.run(in, 333);
    for (int i = 0; i < in.frames(); ++i) {
        ASSERT_NEAR(out.left[size_t(i)], in.left[size_t(i)], 1e-7f) << i;
        ASSERT_NEAR(out.right[size_t(i)], in.right[size_t(i)], 1e-7f) << i;
    }
}
