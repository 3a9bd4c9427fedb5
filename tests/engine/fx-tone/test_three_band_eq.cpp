// "ThreeBandEQ": its Q type, the ramp of its eight coefficients, the damping
// laws of boost and cut, the mid section going idle, the output range and
// the data an editor asks for (the sketch, the band marks, the point count),
// also while the audio thread runs.
#include "GainSweep.h"
#include "ToneEffectRig.h"

#include "engine/fx-tone/ThreeBandEQ.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

using namespace Nox::T8;
using namespace fxtone;

namespace {

using Eq = ThreeBandEQ;

Eq& eqOf(ToneRig& rig)
{
    auto* eq = dynamic_cast<Eq*>(rig.module);
    EXPECT_NE(eq, nullptr);
    return *eq;
}

std::string textOf(vxParameterType* type, float v)
{
    char text[vxParameterType::kTextSize] = {};
    type->getValueText(text, v);
    return text;
}

TEST(ThreeBandEQ, QTypeShowsAndParsesTheMidQ)
{
    ToneRig rig("ThreeBandEQ");
    vxParameterType* q = rig.module->getParameterInfo(Eq::kMidQ)->type;
    EXPECT_EQ(textOf(q, 0.0f), "0.50");
    EXPECT_EQ(textOf(q, 0.5f), "0.95");
    EXPECT_EQ(textOf(q, 1.0f), "10.00");
    struct Parse
    {
        const char* text;
        float value;
    };
    for (const Parse& p : {Parse{"0.3", 0.0f}, Parse{"0.5", 0.0f}, Parse{"1", 1.0f / 1.9f}, Parse{"2", 1.5f / 1.9f},
                           Parse{"10", 1.0f}, Parse{"25", 1.0f}})
        EXPECT_NEAR(q->parseText(p.text, 0.3f), p.value, 1e-6f) << p.text;
    EXPECT_EQ(q->parseText("none", 0.3f), 0.3f) << "nothing typed keeps the value";
    // What is shown parses back to itself.
    for (float v : {0.1f, 0.5f, 0.77f})
        EXPECT_EQ(textOf(q, q->parseText(textOf(q, v).c_str(), 0.0f)), textOf(q, v));
}

// A change of every group moves all eight coefficients by the same share of
// their way each sample: after n samples, n control steps of the distance.
TEST(ThreeBandEQ, EveryCoefficientRampsLinearlyByTheControlStep)
{
    ToneRig rig("ThreeBandEQ", 48000.0f, 512);
    Eq& eq = eqOf(rig);
    float start[Eq::kCoefficientCount];
    for (int k = 0; k < Eq::kCoefficientCount; ++k)
        start[k] = eq.coefficient(k).current;
    for (int i = 0; i < Eq::kParameterCount; ++i)
        rig.set(i, i == Eq::kMidGain ? 0.8f : 0.7f);
    const float step = eq.getControlStep();
    for (int n : {1, 100}) {
        Audio audio = noise(n);
        float before[Eq::kCoefficientCount];
        for (int k = 0; k < Eq::kCoefficientCount; ++k)
            before[k] = eq.coefficient(k).current;
        rig.loud(audio, 0, n);
        for (int k = 0; k < Eq::kCoefficientCount; ++k) {
            const Glide& g = eq.coefficient(k);
            ASSERT_NE(g.target, start[k]) << "coefficient " << k << " has a new target";
            const float expected = before[k] + float(n) * (g.target - before[k]) * step;
            EXPECT_NEAR(g.current, expected, 1e-5f * std::max(1.0f, std::fabs(g.target))) << "coefficient " << k;
        }
    }
    EXPECT_TRUE(eq.dirty()) << "still ramping";
    Audio audio = noise(48000);
    rig.run(audio, {512});
    for (int k = 0; k < Eq::kCoefficientCount; ++k)
        EXPECT_EQ(eq.coefficient(k).current, eq.coefficient(k).target) << "coefficient " << k;
    EXPECT_FALSE(eq.dirty());
}

TEST(ThreeBandEQ, ACutHasTwiceTheDampingOfABoostAtTheSameQ)
{
    ToneRig rig("ThreeBandEQ");
    Eq& eq = eqOf(rig);
    for (float q : {0.0f, 0.3f, 0.5f, 0.9f}) {
        rig.set(Eq::kMidQ, q);
        rig.set(Eq::kMidGain, 0.8f);
        const float boost = eq.coefficient(Eq::kDMid).target;
        rig.set(Eq::kMidGain, 0.2f);
        const float cut = eq.coefficient(Eq::kDMid).target;
        EXPECT_NEAR(boost, 1.75f - 1.7f * q, 1e-6f);
        EXPECT_NEAR(cut, 2.0f * boost, 1e-6f) << "Q " << q;
    }
}

// The mid states run while the mid gain is off 0 dB and through its ramp
// back, and are cleared by the first block after the ramp has ended.
TEST(ThreeBandEQ, TheMidGainBackAtZeroClearsTheMidStatesOnceTheRampHasEnded)
{
    ToneRig rig("ThreeBandEQ", 48000.0f, 256);
    Eq& eq = eqOf(rig);
    rig.set(Eq::kMidGain, 0.9f);
    Audio audio = noise(48000);
    rig.run(audio, {256});
    EXPECT_NE(eq.midState(0), 0.0f);
    rig.set(Eq::kMidGain, 0.5f);
    int blocks = 0;
    for (; eq.dirty(); ++blocks) {
        ASSERT_LT(blocks, 1000);
        Audio more = noise(256, unsigned(blocks + 2));
        rig.loud(more, 0, 256);
        if (eq.dirty()) {
            EXPECT_NE(eq.midState(0), 0.0f) << "cleared during the ramp, block " << blocks;
        }
    }
    EXPECT_GT(blocks, 1);
    Audio last = noise(256, 99);
    rig.loud(last, 0, 256);
    EXPECT_EQ(eq.midState(0), 0.0f);
    EXPECT_EQ(eq.midState(1), 0.0f);
}

TEST(ThreeBandEQ, OutputSpansATenthToTenTimes)
{
    ToneRig rig("ThreeBandEQ");
    Eq& eq = eqOf(rig);
    struct Row
    {
        float value;
        float gain;
    };
    for (const Row& r : {Row{0.0f, 0.1f}, Row{0.5f, 1.0f}, Row{1.0f, 10.0f}}) {
        rig.set(Eq::kOutput, r.value);
        EXPECT_NEAR(eq.coefficient(Eq::kOutGain).target, r.gain, r.gain * 1e-4f) << r.value;
    }
    // And the level follows once the ramp has ended.
    rig.set(Eq::kOutput, 1.0f);
    Audio audio = sine(48000, 1000.0f, 48000.0f, 0.01f);
    const Audio dry = audio;
    rig.run(audio, {512});
    EXPECT_NEAR(decibels(rms(audio.channel[0], 24000, 48000) / rms(dry.channel[0], 24000, 48000)), 20.0, 0.01);
}

const void* dataOf(vxDSP* module, int id, int& length)
{
    length = -1;
    return module->getData(id, &length);
}

TEST(ThreeBandEQ, BandMarksAndTheSketchFollowTheCount)
{
    ToneRig rig("ThreeBandEQ");
    int length = 0;
    const auto* marks = static_cast<const std::int32_t*>(dataOf(rig.module, Eq::kDataBandMarks, length));
    ASSERT_NE(marks, nullptr);
    ASSERT_EQ(length, 24);
    EXPECT_EQ(std::vector<std::int32_t>(marks, marks + 6), (std::vector<std::int32_t>{0, 289, 51, 494, 341, 511}));

    // At 0 dB the sketch is flat at 0, a hair of mid gain included.
    for (float mid : {0.5f, 0.5015f}) {
        rig.set(Eq::kMidGain, mid);
        const auto* curve = static_cast<const float*>(dataOf(rig.module, Eq::kDataCurve, length));
        ASSERT_NE(curve, nullptr);
        ASSERT_EQ(length, 511 * 4);
        for (int i = 0; i < 511; ++i)
            ASSERT_EQ(curve[i], 0.0f) << i;
    }
    // On 101 points: a mid boost at the lowest frequency peaks with its
    // gain at point 10 and falls off evenly to both sides.
    const std::int32_t count = 101;
    ASSERT_TRUE(rig.module->setData(Eq::kDataCurvePoints, &count, 4));
    rig.set(Eq::kMidGain, 1.0f);
    rig.set(Eq::kMidFreq, 0.0f);
    rig.set(Eq::kMidQ, 1.0f);
    const auto* curve = static_cast<const float*>(dataOf(rig.module, Eq::kDataCurve, length));
    ASSERT_EQ(length, 100 * 4);
    EXPECT_FLOAT_EQ(curve[10], 15.0f);
    for (int k = 1; k <= 10; ++k) {
        EXPECT_FLOAT_EQ(curve[10 - k], curve[10 + k]) << k;
        EXPECT_LT(curve[10 + k], curve[10 + k - 1]) << k;
    }
    // A low shelf at its highest mark (66): twice its level (+7.5 dB) on
    // the points below its steps, its level at the mark, falling to 0 above.
    rig.set(Eq::kMidGain, 0.5f);
    rig.set(Eq::kLowGain, 1.0f);
    rig.set(Eq::kLowFreq, 1.0f);
    curve = static_cast<const float*>(dataOf(rig.module, Eq::kDataCurve, length));
    for (int i = 0; i < 30; ++i)
        EXPECT_FLOAT_EQ(curve[i], 15.0f) << i;
    EXPECT_FLOAT_EQ(curve[66], 7.5f);
    EXPECT_NEAR(curve[67], 0.97f * 0.97f * 7.5f, 1e-5f);
    for (int i = 67; i < 99; ++i)
        EXPECT_LT(curve[i + 1], curve[i]) << i;
    EXPECT_LT(curve[99], 0.1f);
    marks = static_cast<const std::int32_t*>(dataOf(rig.module, Eq::kDataBandMarks, length));
    EXPECT_EQ(marks[5], 100);
    EXPECT_EQ(marks[1], 57);
}

// Counts outside 2..512, other lengths and no data are refused and the
// count stays; the count reads back as four bytes; other ids answer nothing.
TEST(ThreeBandEQ, ThePointCountTakesTwoTo512Only)
{
    ToneRig rig("ThreeBandEQ");
    auto count = [&] {
        int length = 0;
        const void* p = dataOf(rig.module, Eq::kDataCurvePoints, length);
        EXPECT_EQ(length, 4);
        std::int32_t c = 0;
        if (p)
            std::memcpy(&c, p, 4);
        return c;
    };
    EXPECT_EQ(count(), 512);
    for (std::int32_t good : {2, 300, 512}) {
        EXPECT_TRUE(rig.module->setData(Eq::kDataCurvePoints, &good, 4));
        EXPECT_EQ(count(), good);
    }
    for (std::int32_t bad : {1, 0, -7, 513, 1 << 30, INT32_MIN}) {
        EXPECT_FALSE(rig.module->setData(Eq::kDataCurvePoints, &bad, 4)) << bad;
        EXPECT_EQ(count(), 512) << bad;
    }
    const std::int64_t wide = 100;
    EXPECT_FALSE(rig.module->setData(Eq::kDataCurvePoints, &wide, 8));
    EXPECT_FALSE(rig.module->setData(Eq::kDataCurvePoints, &wide, 2));
    EXPECT_FALSE(rig.module->setData(Eq::kDataCurvePoints, nullptr, 4));
    const std::int32_t ok = 100;
    EXPECT_FALSE(rig.module->setData(Eq::kDataCurve, &ok, 4));
    EXPECT_EQ(count(), 512);
    for (int id : {0, 8, 12, -1}) {
        int length = 0;
        EXPECT_EQ(dataOf(rig.module, id, length), nullptr) << id;
        EXPECT_EQ(length, 0) << id;
    }
}

// An editor asks for the sketch and the marks and changes the count while
// the audio thread sets values and processes: every answer has the length
// of a count the editor set, and every sketch point is a finite level.
TEST(ThreeBandEQ, AnEditorReadsItsDataWhileTheAudioThreadRuns)
{
    ToneRig rig("ThreeBandEQ", 48000.0f, 256);
    std::atomic<bool> done{false};
    std::atomic<int> problems{0};
    std::thread editor([&] {
        for (int n = 0; n < 400 || !done.load(); ++n) {
            const std::int32_t count = n % 2 ? 64 : 512;
            rig.module->setData(Eq::kDataCurvePoints, &count, 4);
            int length = 0;
            const auto* curve = static_cast<const float*>(rig.module->getData(Eq::kDataCurve, &length));
            if (!curve || (length != 63 * 4 && length != 511 * 4))
                ++problems;
            for (int i = 0; curve && i < length / 4; ++i)
                if (!std::isfinite(curve[i]) || std::fabs(curve[i]) > 60.0f)
                    ++problems;
            const auto* marks = static_cast<const std::int32_t*>(rig.module->getData(Eq::kDataBandMarks, &length));
            if (!marks || length != 24 || (marks[5] != 63 && marks[5] != 511))
                ++problems;
            if (n > 100000)
                break;
        }
    });
    for (int b = 0; b < 300; ++b) {
        rig.set(b % Eq::kParameterCount, float(b % 11) / 10.0f);
        Audio audio = noise(256, unsigned(b));
        rig.loud(audio, 0, 256);
    }
    done = true;
    editor.join();
    EXPECT_EQ(problems.load(), 0);
}

// At every setting, moved while it plays, the output stays within the
// largest gain of the design: three +15 dB bands and +20 dB output.
TEST(ThreeBandEQ, EverySettingStaysWithinItsLargestGain)
{
    sweepWithinGain("ThreeBandEQ", 50.0);
}

} // namespace
