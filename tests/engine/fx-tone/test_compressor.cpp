// "Compressor": the ratio texts, the knee curves and the gain they give, the
// mode presets, the attack switch, the meter, the gain's recovery in
// silence and the side-chain tilt.
#include "DynamicsRig.h"

#include "engine/core/Observer.h"
#include "engine/fx-tone/Compressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

std::string textOf(ToneRig& rig, int index, float v)
{
    char text[vxParameterType::kTextSize] = {};
    rig.module->getParameterInfo(index)->type->getValueText(text, v);
    return text;
}

std::vector<float> curveOf(ToneRig& rig, int id)
{
    int length = 0;
    const auto* data = static_cast<const float*>(rig.module->getData(id, &length));
    EXPECT_EQ(length, 68);
    if (!data || length != 68)
        return {};
    return std::vector<float>(data, data + 17);
}

float meterOf(ToneRig& rig)
{
    return answerOf(rig, Compressor::kDataMeter, -1.0f);
}

// A square of `level` (linear peak) on both channels.
Audio square(int frames, float level, float hz = 2000.0f, float rate = 48000.0f)
{
    Audio a(frames);
    const int half = int(rate / hz / 2.0f);
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < frames; ++i)
            a.channel[c][size_t(i)] = (i / half) % 2 ? -level : level;
    return a;
}

TEST(Compressor, TableAndRatioTexts)
{
    ToneRig rig("Compressor");
    EXPECT_EQ(rig.module->getParameterCount(true), 12);
    EXPECT_EQ(rig.module->getParameterCount(false), 9);
    const char* keys[] = {"Mode", "Knee", "Threshold", "Ratio", "Attack", "Release",
                          "LowSens", "HighSens", "Output", "Punch", "Adapt", "AdaptRate"};
    for (int i = 0; i < 12; ++i)
        EXPECT_STREQ(rig.module->getParameterInfo(i)->key, keys[i]) << i;

    const struct
    {
        float v;
        const char* text;
    } shown[] = {{0.505f, "2.0:1"}, {0.0f, "1.0:1"}, {0.906f, "9.7:1"}, {0.91f, "10:1"}, {1.0f, "100:1"}};
    for (const auto& s : shown)
        EXPECT_EQ(textOf(rig, Compressor::kRatio, s.v), s.text) << s.v;

    const vxParameterType* ratio = rig.module->getParameterInfo(Compressor::kRatio)->type;
    const struct
    {
        const char* text;
        float v;
    } parsed[] = {{"4", 0.75f * 1.010101f}, {"2:1", 0.5f * 1.010101f}, {"0.5", 0.0f}, {"1", 0.0f},
                  {"100", 1.0f}, {"250", 1.0f}};
    for (const auto& p : parsed)
        EXPECT_NEAR(ratio->parseText(p.text, 0.3f), p.v, 1e-6f) << p.text;
    EXPECT_NEAR(ratio->parseText("x", 0.3f), 0.3f, 1e-6f) << "nothing typed keeps the value";
}

// At Ratio 1 the curve is the blend of the table's curves itself: at
// Knee j/3.999 it is curve j; Knee 1 leaves curve 3 a weight of 0.001.
TEST(Compressor, KneeCurvesAreTheTablesValues)
{
    const float expected[5][17] = {
        {-18, -15.5f, -13.1f, -11.1f, -9, -7.3f, -5.6f, -4.2f, -3, -2, -1.3f, -0.7f, -0.4f, -0.2f, 0, 0, 0},
        {-18, -15, -12, -9, -6.3f, -4.2f, -2.7f, -1.4f, -0.6f, -0.2f, 0, 0, 0, 0, 0, 0, 0},
        {-18, -15, -12, -9, -6, -3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {-18, -15, -12, -9, -6, -3, 0, 2.2f, 3.2f, 3, 2.1f, 1.2f, 0.7f, 0.3f, 0.2f, 0, 0},
        {-18, -15, -12, -9, -6, -3, 0, 1.8f, 2.5f, 2.5f, 2.2f, 2.8f, 4.1f, 6.3f, 9, 12, 15},
    };
    ToneRig rig("Compressor");
    rig.set(Compressor::kRatio, 1.0f);
    for (int j = 0; j < 5; ++j) {
        rig.set(Compressor::kKnee, float(j) / 3.999f);
        const std::vector<float> curve = curveOf(rig, Compressor::kDataCurve);
        ASSERT_EQ(curve.size(), 17u);
        EXPECT_EQ(curveOf(rig, Compressor::kDataCurveCode), curve);
        for (int i = 0; i < 17; ++i) {
            const float blended = j < 4 ? expected[j][i] : expected[4][i] - 0.001f * (expected[4][i] - expected[3][i]);
            EXPECT_NEAR(curve[size_t(i)], blended, 2e-4f) << "curve " << j << " point " << i;
        }
    }
    int length = 7;
    EXPECT_EQ(rig.module->getData(nox::fourcc("what"), &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(Compressor, StaticCurve)
{
    ToneRig rig("Compressor");
    Compressor& comp = moduleOf<Compressor>(rig);
    // At or below 18 dB under the threshold the gain is exactly 1, and so
    // is every gain with Ratio 0, at any Knee.
    for (float m : {0.0f, 1e-6f, 1.0f, 2.0f})
        EXPECT_EQ(comp.gainAt(m), 1.0f) << m;
    rig.set(Compressor::kRatio, 0.0f);
    for (float knee : {0.0f, 0.2f, 0.5f, 0.77f, 1.0f}) {
        rig.set(Compressor::kKnee, knee);
        for (int i = 0; i < Compressor::kGainEntries; ++i)
            EXPECT_EQ(comp.gainTable(i), 1.0f) << "knee " << knee << " entry " << i;
        for (float m : {3.0f, 1e3f, 1e9f, 1e30f})
            EXPECT_EQ(comp.gainAt(m), 1.0f) << m;
    }

    // Knee 0.5 with Ratio 1 is the hard knee, curve 2: k = 1.9995 leaves
    // curve 1 a weight of 0.0005.
    rig.set(Compressor::kRatio, 1.0f);
    rig.set(Compressor::kKnee, 0.5f);
    const std::vector<float> hard = curveOf(rig, Compressor::kDataCurve);
    ASSERT_EQ(hard.size(), 17u);
    for (int i = 0; i < 17; ++i)
        EXPECT_NEAR(hard[size_t(i)], std::min(-18.0f + 3.0f * float(i), 0.0f), 0.0014f) << i;
    // A level 12 dB over the threshold (2000 = 2 * 10^(30/10)) is brought
    // down to it: a gain of a quarter, within the table's interpolation.
    EXPECT_NEAR(decibels(comp.gainAt(2000.0f)), -12.0, 0.2);

    // Knee 1 rises again above the threshold.
    rig.set(Compressor::kKnee, 1.0f);
    const std::vector<float> rising = curveOf(rig, Compressor::kDataCurve);
    ASSERT_EQ(rising.size(), 17u);
    EXPECT_GT(rising[16], rising[6] + 10.0f);
    // The output level of m (m = 2 is 18 dB under the threshold).
    auto outputDb = [&](float m) { return 10.0 * std::log10(m / 2.0) - 18.0 + decibels(comp.gainAt(m)); };
    EXPECT_GT(outputDb(2e6f), outputDb(2e3f) + 10.0);
}

// The gain index comes from the level's exponent: levels no finite
// detector reaches, or none at all, stay inside the 32 entries.
TEST(Compressor, LevelsOutsideTheTableStayInIt)
{
    ToneRig rig("Compressor");
    Compressor& comp = moduleOf<Compressor>(rig);
    rig.set(Compressor::kRatio, 1.0f);
    rig.set(Compressor::kKnee, 0.0f);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(comp.gainAt(std::numeric_limits<float>::quiet_NaN()), 1.0f);
    EXPECT_EQ(comp.gainAt(inf), comp.gainTable(31));
    for (float m : {1e10f, 1e20f, std::numeric_limits<float>::max()}) {
        const float g = comp.gainAt(m);
        EXPECT_TRUE(std::isfinite(g) && g > 0.0f && g <= comp.gainTable(30)) << m;
    }

    // Through the module: huge and non-finite input, then ordinary input
    // is compressed again, with and without the tilt equaliser.
    for (float lowSens : {0.5f, 0.8f}) {
        for (float bad : {1e30f, inf, std::numeric_limits<float>::quiet_NaN()}) {
            ToneRig loud("Compressor", 48000.0f, 512);
            loud.set(Compressor::kRatio, 1.0f);
            loud.set(Compressor::kLowSens, lowSens);
            Audio a = noise(512);
            a.channel[0][100] = bad;
            loud.loud(a, 0, 512);
            EXPECT_GE(moduleOf<Compressor>(loud).gain(), 0.0f) << bad;
            EXPECT_LE(moduleOf<Compressor>(loud).gain(), 1.0f) << bad;
            Audio b = square(48000, 0.4f);
            loud.run(b, {512});
            EXPECT_LT(moduleOf<Compressor>(loud).gain(), 0.5f) << bad << ", low sens " << lowSens;
            for (float v : b.channel[0])
                ASSERT_TRUE(std::isfinite(v)) << bad;
        }
    }
}

class Announced : public vxObserver
{
public:
    void notify(nox::INode*, int kind, int id, float value, const void*, int) override
    {
        if (kind == 1)
            heard.push_back({id, value});
    }
    bool wantsImmediate() override { return true; }
    std::vector<std::pair<int, float>> heard;
    float last(int id) const
    {
        float v = -1.0f;
        for (const auto& [i, value] : heard)
            if (i == id)
                v = value;
        return v;
    }
};

// Choosing a mode sets Punch and Adapt and announces both; prepare does it
// again from the stored mode.
TEST(Compressor, ModesSetAndAnnouncePunchAndAdapt)
{
    const struct
    {
        float mode;
        float punch;
        float adapt;
    } modes[] = {{0.0f, 0.0f, 0.75f}, {0.5f, 0.4f, 0.0f}, {1.0f, 0.1f, 0.25f}};
    for (const auto& m : modes) {
        ToneRig rig("Compressor");
        Announced observer;
        rig.module->getOrCreateObserverChain()->addObserver(&observer);
        rig.set(Compressor::kMode, m.mode);
        EXPECT_EQ(rig.module->getParameter(Compressor::kPunch), m.punch) << m.mode;
        EXPECT_EQ(rig.module->getParameter(Compressor::kAdapt), m.adapt) << m.mode;
        EXPECT_EQ(observer.last(Compressor::kPunch), m.punch) << m.mode;
        EXPECT_EQ(observer.last(Compressor::kAdapt), m.adapt) << m.mode;

        rig.set(Compressor::kPunch, 0.9f);
        rig.set(Compressor::kAdapt, 0.6f);
        observer.heard.clear();
        rig.prepare(48000.0f, 512);
        EXPECT_EQ(rig.module->getParameter(Compressor::kPunch), m.punch) << m.mode;
        EXPECT_EQ(observer.last(Compressor::kPunch), m.punch) << m.mode;
        EXPECT_EQ(observer.last(Compressor::kAdapt), m.adapt) << m.mode;
        rig.module->getObserverChain()->removeObserver(&observer);
    }
}

TEST(Compressor, AttackBelowOnePercentIsInstant)
{
    ToneRig rig("Compressor");
    Compressor& comp = moduleOf<Compressor>(rig);
    rig.set(Compressor::kAttack, 0.0099f);
    EXPECT_EQ(comp.attackCoefficient(), 1.0f);
    rig.set(Compressor::kMode, 0.0f);
    rig.set(Compressor::kRatio, 1.0f);
    Audio a = square(64, 0.5f);
    rig.loud(a, 0, 64);
    // Peak detection at the default threshold: m = 0.25 * 2 e^(0.95 * 9.2103395).
    const float m = 0.25f * 2.0f * std::exp(0.95f * 9.2103395f);
    EXPECT_FLOAT_EQ(a.channel[0][0] / 0.5f, comp.gainAt(m))
        << "the first sample already takes the curve's gain";
    rig.set(Compressor::kAttack, 0.01f);
    EXPECT_LT(comp.attackCoefficient(), 1.0f);
    EXPECT_NEAR(comp.attackCoefficient(), 1.0f - std::exp(-std::exp(11.9f) / 48000.0f), 1e-6f);
}

// 'metr': the lowest gain since the last request, repeated while nothing
// new came; past the tail the gain recovers block by block as
// 1 - (1 - release)^n (1 - g) and the meter follows it.
TEST(Compressor, MeterAndRecoveryInSilence)
{
    ToneRig rig("Compressor", 48000.0f, 512);
    Compressor& comp = moduleOf<Compressor>(rig);
    EXPECT_EQ(meterOf(rig), 1.0f) << "after prepare";
    rig.set(Compressor::kRatio, 1.0f);
    rig.set(Compressor::kThreshold, 0.25f);
    Audio a = square(4800, 0.4f);
    rig.run(a, {480});
    const float g = comp.gain();
    EXPECT_LT(g, 0.3f);
    EXPECT_NEAR(meterOf(rig), g, 0.02f) << "the lowest gain of the stretch";
    EXPECT_NEAR(meterOf(rig), g, 0.02f) << "repeated without new audio";

    // Silent blocks: the tail (0.2 s) runs with the detector falling, then
    // each silent block recovers the gain in closed form.
    Audio quiet(512);
    while (!(rig.silent(quiet, 0, 512) & 2u)) {
    }
    float before = comp.gain();
    ASSERT_LT(before, 0.99f);
    for (int n = 0; n < 4; ++n) {
        rig.silent(quiet, 0, 512);
        const float expected = 1.0f - std::pow(1.0f - comp.releaseCoefficient(), 512.0f) * (1.0f - before);
        EXPECT_NEAR(comp.gain(), expected, 1e-6f) << n;
        EXPECT_EQ(meterOf(rig), comp.gain()) << n;
        before = comp.gain();
    }
    // Close enough to 1, it is 1.
    for (int n = 0; n < 400 && comp.gain() < 1.0f; ++n)
        rig.silent(quiet, 0, 512);
    EXPECT_EQ(comp.gain(), 1.0f);
}

// The tilt equaliser changes what the detector hears, never the audio: a
// low sine is compressed harder with Low Sens up.
TEST(Compressor, SideChainTiltChangesOnlyTheDetector)
{
    auto reduction = [](float lowSens) {
        ToneRig rig("Compressor");
        rig.set(Compressor::kRatio, 1.0f);
        rig.set(Compressor::kLowSens, lowSens);
        Audio a = sine(24000, 60.0f, 48000.0f, 0.3f);
        rig.run(a, {512});
        return moduleOf<Compressor>(rig).gain();
    };
    EXPECT_LT(reduction(1.0f), 0.5f * reduction(0.5f));
    EXPECT_GT(reduction(0.0f), reduction(0.5f));
}

} // namespace
