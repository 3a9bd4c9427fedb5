// "StereoWidth": the three modes at known settings, the right channel's
// delay and the comb's least delay, the fade between modes, the records
// "Phase" mode shows, and the delay line's guard.
#include "ToneEffectRig.h"

#include "engine/core/ParameterTypes.h"
#include "engine/fx-tone/StereoWidth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

using W = StereoWidth;

StereoWidth& widthOf(ToneRig& rig)
{
    auto* w = dynamic_cast<StereoWidth*>(rig.module);
    EXPECT_NE(w, nullptr);
    return *w;
}

// "Adjust" at the defaults passes; at no width both sides carry the mid.
TEST(StereoWidth, AdjustPassesAtTheDefaultsAndNarrowsToTheMid)
{
    for (float width : {0.5f, 0.0f}) {
        ToneRig rig("StereoWidth", 48000.0f, 512, false);
        rig.set(W::kWidth, width);
        rig.prepare(48000.0f, 512);
        Audio in = noise(4096, 3);
        Audio out = in;
        rig.run(out, {512});
        for (size_t i = 0; i < 4096; ++i) {
            const float l = in.channel[0][i], r = in.channel[1][i];
            const float wantL = width > 0.0f ? l : 0.5f * (l + r);
            const float wantR = width > 0.0f ? r : 0.5f * (l + r);
            ASSERT_NEAR(out.channel[0][i], wantL, 1e-5f) << width << " at " << i;
            ASSERT_NEAR(out.channel[1][i], wantR, 1e-5f) << width << " at " << i;
        }
    }
}

// Delay 8 ms: floor(8 ms at the rate) samples on the right channel.
TEST(StereoWidth, DelayMovesTheRightChannel)
{
    for (const auto& [rate, samples] : {std::pair<float, int>{44100.0f, 352}, {48000.0f, 384}}) {
        ToneRig rig("StereoWidth", rate, 512, false);
        rig.set(W::kDelay, 1.0f);
        rig.prepare(rate, 512);
        EXPECT_EQ(widthOf(rig).delayTarget(), float(samples)) << rate;
        Audio in = noise(2048, 4);
        Audio out = in;
        rig.run(out, {512});
        for (size_t i = 0; i < 2048; ++i) {
            const float want = int(i) < samples ? 0.0f : in.channel[1][i - size_t(samples)];
            ASSERT_NEAR(out.channel[1][i], want, 1e-5f) << rate << " at " << i;
            ASSERT_NEAR(out.channel[0][i], in.channel[0][i], 1e-5f) << rate << " at " << i;
        }
    }
}

// "Comb" raises the normalised delay to at least 0.076: 2 samples at
// 44.1 kHz from any value below it; other modes keep 0.
TEST(StereoWidth, CombNeverRunsBelowItsLeastDelay)
{
    struct Case
    {
        float mode;
        float delay;
        float samples;
    };
    const Case cases[] = {
        {0.5f, 0.0f, 2.0f}, {0.5f, 0.07f, 2.0f}, {0.5f, 0.1f, 3.0f}, {0.0f, 0.0f, 0.0f}, {1.0f, 0.07f, 1.0f},
    };
    for (const Case& c : cases) {
        ToneRig rig("StereoWidth", 44100.0f, 512);
        rig.set(W::kMode, c.mode);
        rig.set(W::kDelay, c.delay);
        EXPECT_EQ(widthOf(rig).delayTarget(), c.samples) << c.mode << ", " << c.delay;
    }
}

// A mode change first fades both sides to 1 % of their level, then the new
// mode starts and fades back in.
TEST(StereoWidth, ModeChangeFadesOutAndBackIn)
{
    for (float next : {0.5f, 1.0f}) {
        ToneRig rig("StereoWidth", 48000.0f, 512);
        StereoWidth& width = widthOf(rig);
        const float level = width.output(0).target;
        rig.set(W::kMode, next);
        int switchedAt = -1;
        float before = level;
        for (int block = 0; block < 600; ++block) {
            Audio audio = noise(64, unsigned(block));
            const float startGain = width.output(0).current;
            rig.loud(audio, 0, 64);
            if (switchedAt < 0 && width.activeMode() != W::kAdjust) {
                switchedAt = block;
                EXPECT_LT(startGain, 0.01f * level + 1e-6f) << next;
                EXPECT_EQ(width.activeMode(), W::kAdjust + int(next * 2.0f));
            }
            if (switchedAt < 0) {
                EXPECT_LE(width.output(0).current, before) << "fading out, block " << block;
                before = width.output(0).current;
            }
        }
        EXPECT_GT(switchedAt, 0) << next;
        EXPECT_NEAR(width.output(0).current, level, 1e-4f) << "back in";
    }
}

// In "Phase" the band records show frequencies; a band above 0.99 shows
// "Off" and uses the coefficient -0.999. Other modes show percentages.
TEST(StereoWidth, PhaseModeShowsBandFrequenciesAndOff)
{
    ToneRig rig("StereoWidth");
    ToneRig other("StereoWidth");
    for (int band : {W::kLow, W::kMid, W::kHigh})
        EXPECT_EQ(rig.module->getParameterInfo(band)->type, &vxTypes::floatPercent200) << band;
    rig.set(W::kMode, 1.0f);
    char text[vxParameterType::kTextSize], unit[vxParameterType::kTextSize];
    const vxParameterType* low = rig.module->getParameterInfo(W::kLow)->type;
    EXPECT_FLOAT_EQ(low->toPlain(0.0f), 63.0f);
    EXPECT_NEAR(low->toPlain(1.0f), 16000.0f, 0.1f);
    low->getUnitText(unit, 1.0f);
    EXPECT_EQ(std::string(unit), "kHz");
    for (int band : {W::kMid, W::kHigh}) {
        const vxParameterType* t = rig.module->getParameterInfo(band)->type;
        EXPECT_NE(dynamic_cast<const vxParameterTypeWidthAllpass*>(t), nullptr) << band;
        t->getValueText(text, 0.995f);
        t->getUnitText(unit, 0.995f);
        EXPECT_EQ(std::string(text), "");
        EXPECT_EQ(std::string(unit), "Off");
        t->getValueText(text, 0.5f);
        t->getUnitText(unit, 0.5f);
        EXPECT_EQ(std::string(text) + " " + unit, "1.00 kHz");
    }
    EXPECT_EQ(other.module->getParameterInfo(W::kMid)->type, &vxTypes::floatPercent200) << "one instance only";
    rig.set(W::kHigh, 0.995f);
    EXPECT_EQ(widthOf(rig).coefficient(0, W::kHighBand).target, W::kOffCoefficient);
    EXPECT_EQ(widthOf(rig).coefficient(1, W::kHighBand).target, W::kOffCoefficient);
    rig.set(W::kHigh, 0.99f);
    EXPECT_GT(widthOf(rig).coefficient(0, W::kHighBand).target, -0.999f);
}

// "Phase" passes every frequency at its level: all-pass chains, both sides
// at unity at the defaults (2 x input, output gain 0.5).
TEST(StereoWidth, PhaseKeepsTheLevel)
{
    ToneRig rig("StereoWidth", 48000.0f, 512, false);
    rig.set(W::kMode, 1.0f);
    rig.set(W::kWidth, 1.0f);
    rig.prepare(48000.0f, 512);
    for (float hz : {100.0f, 1000.0f, 8000.0f}) {
        Audio in = sine(24000, hz, 48000.0f);
        Audio out = in;
        rig.run(out, {512});
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(rms(out.channel[c], 12000, 24000) / rms(in.channel[c], 12000, 24000), 1.0, 0.01)
                << hz << " Hz, channel " << c;
    }
}

// The write index runs downwards and the guard after the line always
// repeats element 0.
TEST(StereoWidth, GuardRepeatsTheLineStart)
{
    ToneRig rig("StereoWidth", 48000.0f, 512, false);
    rig.set(W::kDelay, 0.7f);
    rig.prepare(48000.0f, 512);
    StereoWidth& width = widthOf(rig);
    const DelayBuffer& line = width.line();
    EXPECT_EQ(line.length, 480);
    EXPECT_EQ(line.guard, 1);
    Audio audio = noise(2000, 5);
    int at = 0;
    int write = width.writeIndex();
    for (int n : {1, 7, 100, 333, 13, 480, 479, 2, 1}) {
        rig.loud(audio, at, n);
        at += n;
        write = ((write - n) % 480 + 480) % 480;
        EXPECT_EQ(width.writeIndex(), write);
        EXPECT_EQ(line.data[480], line.data[0]) << "after " << at;
    }
    EXPECT_NE(line.data[0], 0.0f);
}

} // namespace
