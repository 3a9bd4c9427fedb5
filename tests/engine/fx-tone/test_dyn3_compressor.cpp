// "Dyn3Compressor": the threshold and ratio texts, the log table's ends,
// the gain law's pieces, the glide of changes, the envelope's times, the
// meters and recovery from a non-finite input.
#include "DynamicsRig.h"

#include "engine/fx-tone/Dyn3Compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace Nox::T8;
using namespace fxtone;

namespace {

float answer(ToneRig& rig, int id)
{
    return answerOf(rig, id, std::numeric_limits<float>::quiet_NaN());
}

TEST(Dyn3Compressor, ThresholdAndRatioTexts)
{
    ToneRig rig("Dyn3Compressor");
    EXPECT_EQ(rig.module->getParameterCount(true), 6);
    EXPECT_EQ(rig.module->getParameterCount(false), 6);
    const vxParameterType* threshold = rig.module->getParameterInfo(Dyn3Compressor::kThreshold)->type;
    char text[vxParameterType::kTextSize] = {};
    const struct
    {
        float v;
        const char* text;
    } shown[] = {{0.0f, "0.0"}, {0.5f, "-30.0"}, {0.8f, "-48.0"}, {1.0f, "-60.0"}};
    for (const auto& s : shown) {
        threshold->getValueText(text, s.v);
        EXPECT_STREQ(text, s.text) << s.v;
    }
    const struct
    {
        const char* text;
        float v;
    } parsed[] = {{"-30.0", 0.5f}, {"-30", 0.5f}, {"-60", 1.0f}, {"0", 0.0f}, {"12", 0.0f}, {"-90", 1.0f},
                  {"-15", 0.25f}};
    for (const auto& p : parsed)
        EXPECT_NEAR(threshold->parseText(p.text, 0.3f), p.v, 1e-6f) << p.text;

    const vxParameterType* ratio = rig.module->getParameterInfo(Dyn3Compressor::kRatio)->type;
    const struct
    {
        float v;
        const char* text;
    } ratios[] = {{0.0f, "1.0:1"}, {0.75f, "3.9:1"}, {0.95f, "16.8:1"}, {1.0f, "100.0:1"}};
    for (const auto& r : ratios) {
        ratio->getValueText(text, r.v);
        EXPECT_STREQ(text, r.text) << r.v;
    }
}

TEST(Dyn3Compressor, LogTableEnds)
{
    // An envelope of exactly 0 reads entry 0, never minus infinity; NaN
    // reads it too.
    EXPECT_EQ(Dyn3Compressor::logLevel(0.0f), -10.0f);
    EXPECT_EQ(Dyn3Compressor::logLevel(std::numeric_limits<float>::quiet_NaN()), -10.0f);
    EXPECT_NEAR(Dyn3Compressor::logLevel(0.5f), -1.0f, 1e-3f);
    EXPECT_NEAR(Dyn3Compressor::logLevel(0.125f), -3.0f, 1e-3f);
    EXPECT_NEAR(Dyn3Compressor::logLevel(1.0f), 0.0f, 1e-3f);
    // Above 1 the last step goes on in a straight line rather than stopping.
    const float one = Dyn3Compressor::logLevel(1.0f);
    const float two = Dyn3Compressor::logLevel(2.0f);
    const float three = Dyn3Compressor::logLevel(3.0f);
    EXPECT_GT(two, one + 1.0f);
    EXPECT_NEAR(three - two, two - one, 1e-3f);
    EXPECT_TRUE(std::isfinite(Dyn3Compressor::logLevel(1e30f)));
    Dyn3Compressor::logLevel(std::numeric_limits<float>::infinity());
}

// With the smoothed law at its targets (after prepare): below the knee no
// change; with Knee 0 every level at or over the threshold takes the slope
// 1/R - 1; a knee joins the two without a step.
TEST(Dyn3Compressor, GainLawPieces)
{
    const struct
    {
        float ratio;
        float knee;
    } laws[] = {{1.0f, 0.0f}, {0.75f, 0.0f}, {0.5f, 0.0f}, {0.75f, 0.5f}, {1.0f, 1.0f}};
    for (const auto& law : laws) {
        ToneRig rig("Dyn3Compressor", 48000.0f, 512, false);
        rig.set(Dyn3Compressor::kRatio, law.ratio);
        rig.set(Dyn3Compressor::kKnee, law.knee);
        rig.prepare(48000.0f, 512);
        Dyn3Compressor& comp = moduleOf<Dyn3Compressor>(rig);
        const float r = 1.0f / (1.0f - 0.99f * law.ratio);
        const float slope = 1.0f / r - 1.0f;
        const float k = 4.982892f * law.knee;
        for (float x : {-5.0f, -0.5f, -0.001f})
            EXPECT_NEAR(comp.gainChange(x), 0.0f, 1e-6f) << "below, " << law.ratio << "/" << law.knee;
        for (float over : {0.0f, 0.25f, 1.0f, 4.0f}) {
            // Over the threshold, which lies half a knee over the lower end.
            EXPECT_NEAR(comp.gainChange(k + over), slope * (over + 0.5f * k), 1e-5f)
                << "above, " << law.ratio << "/" << law.knee << " at " << over;
        }
        if (k > 0.0f) {
            EXPECT_NEAR(comp.gainChange(k - 1e-4f), comp.gainChange(k), 1e-3f) << "top of the knee";
            EXPECT_NEAR(comp.gainChange(1e-4f), 0.0f, 1e-3f) << "foot of the knee";
            EXPECT_NEAR(comp.gainChange(0.5f * k), slope * 0.25f * k * 0.5f, 1e-5f) << "middle";
        }
    }
}

// A change reaches the smoothed law at the next 8-sample tick and moves it
// by 265/sr of the distance per tick.
TEST(Dyn3Compressor, ChangesGlideEveryEightSamples)
{
    ToneRig rig("Dyn3Compressor", 48000.0f, 512);
    Dyn3Compressor& comp = moduleOf<Dyn3Compressor>(rig);
    EXPECT_FLOAT_EQ(comp.glideFactor(), 265.0f / 48000.0f);
    Audio a = noise(1);
    rig.loud(a, 0, 1); // the first tick
    const float start = comp.smoothed().coefficients[7];
    rig.set(Dyn3Compressor::kRatio, 1.0f);
    const float target = comp.target().coefficients[7];
    ASSERT_NE(start, target);
    Audio b = noise(8);
    float expected = start;
    for (int n = 0; n < 8; ++n) {
        rig.loud(b, n, 1);
        if (n == 7)
            expected -= (expected - target) * comp.glideFactor();
        EXPECT_FLOAT_EQ(comp.smoothed().coefficients[7], expected) << "sample " << n;
    }
    Audio c = noise(48000);
    rig.run(c, {512});
    EXPECT_NEAR(comp.smoothed().coefficients[7], target, 1e-3f * std::fabs(target));
}

// Attack: 90 % of a rise in the attack time; release: down to 10 % in the
// release time.
TEST(Dyn3Compressor, EnvelopeTimes)
{
    const float rate = 48000.0f;
    for (float seconds : {0.001f, 0.01f, 0.1f}) {
        ToneRig rig("Dyn3Compressor", rate, 4096);
        Dyn3Compressor& comp = moduleOf<Dyn3Compressor>(rig);
        rig.set(Dyn3Compressor::kAttack, std::log(seconds / 0.00001f) / std::log(0.3f / 0.00001f));
        rig.set(Dyn3Compressor::kRelease, std::log(seconds / 0.005f) / std::log(4.0f / 0.005f));
        if (seconds < 0.005f)
            rig.set(Dyn3Compressor::kRelease, 0.0f);
        // Settle at rest, then a step to 1.
        Audio rest{int(rate)};
        rig.run(rest, {512});
        ASSERT_LT(comp.envelope(), 1e-6f);
        int rise = 0;
        Audio one(1, 1.0f);
        while (comp.envelope() < 0.9f && rise < 100000) {
            rig.loud(one, 0, 1);
            one.channel[0][0] = one.channel[1][0] = 1.0f;
            ++rise;
        }
        EXPECT_NEAR(rise / (seconds * rate), 1.0, 0.05) << seconds << " s attack";
        if (seconds < 0.005f)
            continue;
        Audio hold(int(rate), 1.0f);
        rig.run(hold, {512});
        const float top = comp.envelope();
        int fall = 0;
        Audio zero(1);
        while (comp.envelope() > 0.1f * top && fall < 1000000) {
            zero.channel[0][0] = zero.channel[1][0] = 0.0f;
            rig.loud(zero, 0, 1);
            ++fall;
        }
        EXPECT_NEAR(fall / (seconds * rate), 1.0, 0.05) << seconds << " s release";
    }
}

// 'omtl'/'omtr' halve the held peak at each read; 'rmtl' remembers the
// reduction minimum and moves it a tenth toward 1; 'rmtr' repeats;
// 'metr' answers -0.15 times the minimum, which restarts at 1.
TEST(Dyn3Compressor, Meters)
{
    ToneRig rig("Dyn3Compressor", 48000.0f, 512);
    for (int id : {Dyn3Compressor::kDataReduction, Dyn3Compressor::kDataReductionAgain})
        EXPECT_EQ(answer(rig, id), 0.0f) << "nothing reduced after prepare";
    Audio a = sine(4800, 1000.0f, 48000.0f, 0.5f);
    for (int i = 0; i < a.frames(); ++i)
        a.channel[1][size_t(i)] *= 0.25f;
    Audio in = a;
    rig.run(a, {480});
    float peak[2] = {};
    for (int c = 0; c < 2; ++c)
        for (float v : a.channel[c])
            peak[c] = std::max(peak[c], std::fabs(v));
    const int ids[2] = {Dyn3Compressor::kDataOutputLeft, Dyn3Compressor::kDataOutputRight};
    for (int c = 0; c < 2; ++c) {
        const float first = answer(rig, ids[c]);
        EXPECT_NEAR(first, 1.0f + std::max(-100.0f, 20.0f * std::log10(0.2f * peak[c])) / 100.0f, 1e-5f) << c;
        EXPECT_NEAR(answer(rig, ids[c]) - first, -0.060206f, 1e-5f) << "halved, channel " << c;
    }

    const float lowest = answer(rig, Dyn3Compressor::kDataReduction);
    EXPECT_GT(lowest, 0.05f) << "reduced";
    EXPECT_EQ(answer(rig, Dyn3Compressor::kDataReductionAgain), lowest);
    // The minimum 1 - lowest moved a tenth of the way to 1.
    const float moved = answer(rig, Dyn3Compressor::kDataReduction);
    EXPECT_NEAR(moved, 0.9f * lowest, 1e-6f);

    const float minimum = 0.9f * (0.9f * (1.0f - lowest) + 0.1f) + 0.1f;
    EXPECT_NEAR(answer(rig, Dyn3Compressor::kDataMeter), -0.15f * minimum, 1e-6f);
    // Restarted at 1: nothing new reads -0.15, and the audio lowers it again.
    EXPECT_EQ(answer(rig, Dyn3Compressor::kDataMeter), -0.15f);
    rig.run(in, {480});
    EXPECT_NEAR(answer(rig, Dyn3Compressor::kDataMeter), -0.15f * (1.0f - lowest), 0.01f);
}

// One non-finite input sample leaves no lasting trace: the envelope starts
// again and the output is finite from the next block on.
TEST(Dyn3Compressor, RecoversFromANonFiniteInput)
{
    for (float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        ToneRig rig("Dyn3Compressor", 48000.0f, 512);
        Audio a = noise(512);
        a.channel[0][100] = bad;
        rig.loud(a, 0, 512);
        Audio b = noise(4096, 3);
        rig.run(b, {512});
        for (int c = 0; c < 2; ++c)
            for (float v : b.channel[c])
                ASSERT_TRUE(std::isfinite(v)) << bad;
    }
}

} // namespace
