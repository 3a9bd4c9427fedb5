// "DeEsser": the crossover and the switch, the all-pass sum under the
// threshold, Pressure, "Key Listen", the meter, silence past the tail and
// a prepare that forgets the last render.
#include "DynamicsRig.h"

#include "engine/fx-tone/DeEsser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Nox::T8;
using namespace fxtone;

namespace {

float meterOf(ToneRig& rig)
{
    return answerOf(rig, DeEsser::kDataMeter, -1.0f);
}

// Level in dB of a sine through a de-esser with `sets`, over its second half.
double gainDb(float hz, float level, std::initializer_list<std::pair<int, float>> sets)
{
    ToneRig rig("DeEsser", 48000.0f, 512, false);
    for (const auto& [index, value] : sets)
        rig.set(index, value);
    rig.prepare(48000.0f, 512);
    Audio a = sine(48000, hz, 48000.0f, level);
    rig.run(a, {512});
    return decibels(rms(a.channel[0], 24000, 48000) / rms(sine(48000, hz, 48000.0f, level).channel[0], 24000, 48000));
}

TEST(DeEsser, CrossoverAndSwitch)
{
    ToneRig rig("DeEsser");
    DeEsser& d = moduleOf<DeEsser>(rig);
    // The shown 4 kHz splits at 3 kHz: 4000 * 1.5 / fs of the Nyquist frequency.
    char text[vxParameterType::kTextSize] = {};
    rig.module->getParameterInfo(DeEsser::kFreq)->type->getDisplayText(text, 0.5f);
    EXPECT_STREQ(text, "4.00 kHz");
    EXPECT_FLOAT_EQ(d.crossover(), 4000.0f * 1.5f / 48000.0f);
    rig.set(DeEsser::kFreq, 1.0f);
    EXPECT_FLOAT_EQ(d.crossover(), 16000.0f * 1.5f / 48000.0f);
    // "Key Listen" from one half up.
    rig.set(DeEsser::kMode, 0.49f);
    EXPECT_EQ(d.mode(), DeEsser::kNormal);
    rig.set(DeEsser::kMode, 0.5f);
    EXPECT_EQ(d.mode(), DeEsser::kListen);
}

// Under the threshold the two bands sum to an all-pass of the input;
// Pressure raises the high band by its gain.
TEST(DeEsser, UnderTheThresholdAllPassAndPressure)
{
    for (float hz : {100.0f, 1000.0f, 2900.0f, 3100.0f, 6000.0f, 12000.0f, 20000.0f})
        EXPECT_NEAR(gainDb(hz, 0.01f, {{DeEsser::kThresh, 1.0f}}), 0.0, 0.1) << hz << " Hz";
    // Pressure 6 dB (e^(2.3026 * 0.3) = 2.0): the high band twice as loud,
    // the low band as it was.
    EXPECT_NEAR(gainDb(15000.0f, 0.01f, {{DeEsser::kThresh, 1.0f}, {DeEsser::kPressure, 0.3f}}), 6.02, 0.3);
    EXPECT_NEAR(gainDb(300.0f, 0.01f, {{DeEsser::kThresh, 1.0f}, {DeEsser::kPressure, 0.3f}}), 0.0, 0.1);
}

// Over the threshold the detector holds the high band at it; "Key Listen"
// outputs the high bands alone, without gain control.
TEST(DeEsser, ReductionAndKeyListen)
{
    // -30 dB threshold, a 10 kHz sine at -6 dBFS: its peaks at about -30.
    EXPECT_NEAR(gainDb(10000.0f, 0.5f, {}), -24.0, 1.0);
    EXPECT_NEAR(gainDb(300.0f, 0.5f, {}), 0.0, 0.1);
    EXPECT_NEAR(gainDb(10000.0f, 0.5f, {{DeEsser::kMode, 1.0f}}), 0.0, 0.3) << "no gain control when listening";
    EXPECT_LT(gainDb(300.0f, 0.5f, {{DeEsser::kMode, 1.0f}}), -30.0) << "only the high bands";
}

// Id 5: the lowest gain since the last request, repeated while nothing new
// came; past the tail the gain rests at 1 and processing stops.
TEST(DeEsser, MeterAndSilencePastTheTail)
{
    ToneRig rig("DeEsser", 48000.0f, 512);
    DeEsser& d = moduleOf<DeEsser>(rig);
    EXPECT_EQ(meterOf(rig), 1.0f);
    Audio a = sine(4800, 10000.0f, 48000.0f, 0.5f);
    rig.run(a, {512});
    const float lowest = meterOf(rig);
    EXPECT_LT(lowest, 0.2f);
    EXPECT_LE(lowest, d.gain());
    EXPECT_EQ(meterOf(rig), lowest) << "repeated";
    Audio quiet(512);
    int blocks = 0;
    while (!(rig.silent(quiet, 0, 512) & 2u))
        ASSERT_LT(++blocks, 100);
    EXPECT_EQ(d.gain(), 1.0f);
    EXPECT_EQ(meterOf(rig), 1.0f);
    Audio stale(512, 5.0f);
    EXPECT_TRUE(rig.silent(stale, 0, 512) & 2u);
    EXPECT_EQ(stale.channel[0][0], 5.0f);
}

// A prepared de-esser forgets its crossovers' states: a second render of
// the same input after prepare is the first one again.
TEST(DeEsser, PrepareForgetsTheLastRender)
{
    ToneRig rig("DeEsser", 48000.0f, 512);
    Audio first = noise(4800, 3);
    Audio second = first;
    rig.run(first, {512});
    rig.prepare(48000.0f, 512);
    rig.run(second, {512});
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(first.channel[c], second.channel[c]) << c;
}

} // namespace
