// GrainCloud: triggers and probability, grain length and pitch, the pitch
// quantiser, feedback and high-cut laws, mix, stopping after 16 s of
// silence, and the two Sync switches.
#include "TimeEffectRig.h"

#include "engine/fx-time/GrainCloud.h"

#include <gtest/gtest.h>

#include <set>

using namespace fxtime;
using Nox::T8::GrainCloud;

namespace {

GrainCloud* cloud(TimeEffectRig& rig)
{
    return dynamic_cast<GrainCloud*>(rig.module);
}

Signal sine(int frames, float hz, float level)
{
    Signal s(frames);
    for (int i = 0; i < frames; ++i)
        s.left[size_t(i)] = s.right[size_t(i)] = level * std::sin(2.0f * 3.14159265f * hz * float(i) / 44100.0f);
    return s;
}

// Magnitude of one frequency over a stretch (Goertzel).
float magnitude(const std::vector<float>& x, int from, int to, float hz)
{
    const double w = 2.0 * 3.141592653589793 * hz / 44100.0;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (int i = from; i < to; ++i) {
        const double s = x[size_t(i)] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return float(std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2) / double(to - from));
}

// Rate as a normalised value of the 1..100 Hz exponential law.
float rateValue(float hz)
{
    return std::log(hz) / std::log(100.0f);
}

} // namespace

TEST(GrainCloudTriggers, ProbabilityAllStartsOnEveryFreeSlotAndNoneStartsNothing)
{
    for (float probability : {0.0f, 1.0f}) {
        TimeEffectRig rig("GrainCloud");
        rig.set(GrainCloud::kRate, rateValue(100.0f));
        rig.set(GrainCloud::kLength, 0.2f); // 0.32 periods: every slot is free again
        rig.set(GrainCloud::kProbability, probability);
        rig.run(sine(44100, 300.0f, 0.5f), 512);
        if (probability == 0.0f)
            EXPECT_EQ(cloud(rig)->grainsStarted(), 0);
        else
            EXPECT_NEAR(cloud(rig)->grainsStarted(), 100, 1);
    }
}

TEST(GrainCloudTriggers, LengthZeroGivesTwoSampleGrains)
{
    TimeEffectRig rig("GrainCloud");
    rig.set(GrainCloud::kLength, 0.0f);
    rig.set(GrainCloud::kRate, 0.0f); // 1 Hz
    float l = 0.5f, r = 0.5f;
    int alive = 0;
    for (int i = 0; i < 44100; ++i) {
        l = r = 0.5f;
        rig.block(&l, &r, 1, false);
        alive += cloud(rig)->liveGrains();
    }
    EXPECT_EQ(cloud(rig)->grainsStarted(), 1);
    // Alive after the sample it started in; ended after the next.
    EXPECT_EQ(alive, 1);
}

TEST(GrainCloudPitch, ForwardGrainsShiftASineByThePitch)
{
    struct Case
    {
        float pitch;
        float expect;
    };
    for (const Case& c : {Case{0.5f, 1000.0f}, Case{1.0f, 2000.0f}, Case{0.0f, 500.0f}}) {
        TimeEffectRig rig("GrainCloud");
        rig.set(GrainCloud::kPitch, c.pitch);
        rig.set(GrainCloud::kHighCut, 0.8f);
        const Signal out = rig.run(sine(3 * 44100, 1000.0f, 0.5f), 512);
        const int from = 44100, to = 3 * 44100;
        float best = 0.0f, bestHz = 0.0f;
        for (float hz : {500.0f, 1000.0f, 2000.0f}) {
            const float m = magnitude(out.left, from, to, hz);
            if (m > best) {
                best = m;
                bestHz = hz;
            }
        }
        EXPECT_EQ(bestHz, c.expect) << c.pitch;
        EXPECT_GT(best, 0.05f) << c.pitch;
    }
}

TEST(GrainCloudPitch, OctavesWithFullRandomPitchGiveOnlyOctaves)
{
    TimeEffectRig rig("GrainCloud");
    rig.set(GrainCloud::kRate, 1.0f);
    rig.set(GrainCloud::kLength, 0.1f);
    rig.set(GrainCloud::kRandomPitch, 1.0f);
    rig.set(GrainCloud::kPitchQuantize, 1.0f); // "Octaves"
    std::set<float> seen;
    Signal s(64);
    for (int block = 0; block < 2000; ++block) {
        rig.block(s.left.data(), s.right.data(), 64, false);
        if (cloud(rig)->grainsStarted() > 0)
            seen.insert(cloud(rig)->lastPitch());
    }
    EXPECT_EQ(seen, (std::set<float>{-12.0f, 0.0f, 12.0f}));
}

TEST(GrainCloudLaws, FeedbackHighCutAndMix)
{
    TimeEffectRig rig("GrainCloud");
    rig.set(GrainCloud::kFeedback, 1.0f);
    rig.set(GrainCloud::kLength, 0.5f); // 200 %
    EXPECT_FLOAT_EQ(cloud(rig)->feedbackCoefficient(), -0.99f);
    rig.set(GrainCloud::kLength, 1.0f); // 800 %
    EXPECT_FLOAT_EQ(cloud(rig)->feedbackCoefficient(), -1.98f / 8.0f);
    EXPECT_FLOAT_EQ(cloud(rig)->highCutCoefficient(), 1.33f);
    // Mix 100 % (the default): no dry signal, even with no grain sounding.
    rig.set(GrainCloud::kProbability, 0.0f);
    const Signal out = rig.run(sine(4096, 300.0f, 0.5f), 512);
    float loudest = 0.0f;
    for (float v : out.left)
        loudest = std::max(loudest, std::fabs(v));
    EXPECT_LT(loudest, 1e-6f);
}

TEST(GrainCloudSilence, SixteenSecondsOfSilenceClearTheGrainsAndStop)
{
    TimeEffectRig rig("GrainCloud");
    rig.run(sine(44100, 300.0f, 0.5f), 512);
    EXPECT_GT(cloud(rig)->liveGrains(), 0);
    int blocks = 0;
    rig.runSilent(20 * 44100, 512, &blocks);
    EXPECT_EQ(cloud(rig)->liveGrains(), 0);
    // Grains read their stretch for a few seconds at most; 16 s later it
    // stops.
    EXPECT_LT(blocks, 20 * 44100 / 512);
    float l[512] = {}, r[512] = {};
    EXPECT_TRUE(rig.block(l, r, 512, true) & 2u);
}

TEST(GrainCloudSync, RateSyncRoundsToPowersOfTwoPerBeatAndFollowsTheTempo)
{
    TimeEffectRig rig("GrainCloud");
    rig.set(GrainCloud::kRate, rateValue(10.0f));
    EXPECT_NEAR(cloud(rig)->triggerRateHz(), 10.0f, 1e-3f);
    rig.set(GrainCloud::kRateSync, 0.5f); // counts as on
    // 10 Hz at 120 BPM is 5 a beat: 4 a beat, 8 Hz.
    EXPECT_NEAR(cloud(rig)->triggerRateHz(), 8.0f, 1e-3f);
    // At 100 BPM it is 6 a beat: 8 a beat, 13.33 Hz.
    rig.setTempo(100.0);
    EXPECT_NEAR(cloud(rig)->triggerRateHz(), 8.0f * 100.0f / 60.0f, 1e-3f);
    // The limits: half a trigger and 32 triggers a beat.
    rig.set(GrainCloud::kRate, 0.0f);
    EXPECT_NEAR(cloud(rig)->triggerRateHz(), 0.5f * 100.0f / 60.0f, 1e-3f);
    rig.set(GrainCloud::kRate, 1.0f);
    EXPECT_NEAR(cloud(rig)->triggerRateHz(), 32.0f * 100.0f / 60.0f, 1e-3f);
    // The text stays in Hz.
    char unit[64] = {};
    rig.module->getParameterInfo(GrainCloud::kRate)->type->getUnitText(unit, 1.0f);
    EXPECT_STREQ(unit, "Hz");
}

TEST(GrainCloudSync, DelaySyncRoundsTheDelaysToSixteenths)
{
    TimeEffectRig rig("GrainCloud");
    const float v = std::sqrt(360.0f / 4000.0f); // 360 ms
    rig.set(GrainCloud::kDelay, v);
    rig.set(GrainCloud::kFeedbackDelay, v);
    rig.set(GrainCloud::kRandomDelay, std::sqrt(100.0f / 2000.0f)); // 100 ms
    EXPECT_NEAR(cloud(rig)->delayFrames(), 0.36f * 44100.0f + 1.0f, 0.01f);
    rig.set(GrainCloud::kDelaySync, 1.0f);
    // A sixteenth at 120 BPM is 5512.5 frames: 360 ms is nearest three.
    EXPECT_NEAR(cloud(rig)->delayFrames(), 3.0f * 5512.5f + 1.0f, 0.01f);
    EXPECT_EQ(cloud(rig)->feedbackDelayFloats(), 2 * int(3.0f * 5512.5f + 1.0f));
    EXPECT_NEAR(cloud(rig)->randomDelayFrames(), 5512.5f, 0.01f);
    EXPECT_NEAR(cloud(rig)->alternatingDelayFrames(), 0.0f, 0.01f);
    rig.setTempo(60.0);
    EXPECT_NEAR(cloud(rig)->delayFrames(), 11025.0f + 1.0f, 0.01f);
}

TEST(GrainCloudTexts, RateHasTheExponentialTypesThreeDigits)
{
    TimeEffectRig rig("GrainCloud");
    const vxParameterType* type = rig.module->getParameterInfo(GrainCloud::kRate)->type;
    const std::pair<float, const char*> rows[] = {{0.0f, "1.00"}, {0.5f, "10.0"}, {1.0f, "100"}};
    for (const auto& [v, text] : rows) {
        char out[64] = {};
        type->getValueText(out, v);
        EXPECT_STREQ(out, text) << v;
    }
}

// Feedback near 100 % at the defaults, then Rate raised while the long
// grains of the slow rate still sound: more grains overlap than the
// feedback allows for, and the loop must not grow.
TEST(GrainCloudFeedback, RaisingTheRateWhileGrainsSoundNeverGrowsTheLoop)
{
    for (float rate : {44100.0f, 96000.0f}) {
        TimeEffectRig rig("GrainCloud", rate, 120.0, 512);
        rig.set(GrainCloud::kFeedback, 0.99f);
        Signal in{int(rate)};
        for (int i = 0; i < int(0.05f * rate); ++i)
            in.left[size_t(i)] = in.right[size_t(i)] = std::sin(float(i) * 0.05f);
        const Signal out = rig.run(in, 512, [&](int at) {
            if (at >= int(0.25f * rate))
                rig.set(GrainCloud::kRate, 1.0f);
        });
        // Finite, bounded, and what rings after the change dies down.
        float window[10] = {};
        for (int i = 0; i < out.frames(); ++i) {
            ASSERT_TRUE(std::isfinite(out.left[size_t(i)]) && std::isfinite(out.right[size_t(i)])) << rate << " " << i;
            float& w = window[10 * i / out.frames()];
            w = std::max({w, std::fabs(out.left[size_t(i)]), std::fabs(out.right[size_t(i)])});
        }
        EXPECT_LT(*std::max_element(window, window + 10), 8.0f) << rate;
        EXPECT_LT(window[9], 0.1f * window[2]) << rate;
    }
}
