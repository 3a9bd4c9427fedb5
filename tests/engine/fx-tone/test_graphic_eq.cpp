// "GraphicEQ": its target weights and how a cut band pulls its neighbours
// down, the correction rows of the sample rates, and the weights snapping
// in silence past the tail.
#include "GainSweep.h"
#include "ToneEffectRig.h"

#include "engine/fx-tone/GraphicEQ.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Nox::T8;
using namespace fxtone;

namespace {

const GraphicEQ& eqOf(ToneRig& rig)
{
    auto* eq = dynamic_cast<GraphicEQ*>(rig.module);
    EXPECT_NE(eq, nullptr);
    return *eq;
}

TEST(GraphicEQ, AtZeroDecibelsTheTargetsAreTheNormalisingFactors)
{
    ToneRig rig("GraphicEQ", 48000.0f);
    for (int c = 0; c < 2; ++c) {
        const GraphicEqBank& bank = eqOf(rig).bank(c);
        // n_k = (1 - 0.33 w) w with w doubling from 156.25 / fs (the top two
        // bands corrected).
        EXPECT_FLOAT_EQ(bank.norm[0], (1.0f - 0.33f * 156.25f / 48000.0f) * 156.25f / 48000.0f);
        for (int k = 0; k < GraphicEqBank::kBands; ++k) {
            EXPECT_FLOAT_EQ(bank.target[k], bank.norm[k]) << k;
            EXPECT_EQ(bank.weight[k], bank.target[k]) << k;
        }
        EXPECT_FLOAT_EQ(bank.target[GraphicEqBank::kBands], 0.318f);
        EXPECT_FLOAT_EQ(bank.gLow, -4.0f);
    }
}

// A band cut by 12 dB lowers the weights of both neighbours (and only
// theirs); boosted by 12 dB it leaves them alone.
TEST(GraphicEQ, ACutPullsItsNeighboursDownABoostLeavesThem)
{
    for (int band : {0, 5, 9}) {
        ToneRig rig("GraphicEQ");
        const GraphicEqBank& bank = eqOf(rig).bank(0);
        float before[GraphicEqBank::kSlots];
        std::copy(bank.target, bank.target + GraphicEqBank::kSlots, before);
        rig.set(band, 1.0f);
        EXPECT_GT(bank.target[band], before[band]);
        for (int k = 0; k < GraphicEqBank::kSlots; ++k) {
            if (k != band) {
                EXPECT_EQ(bank.target[k], before[k]) << "boost of " << band << ", slot " << k;
            }
        }
        rig.set(band, 0.0f);
        EXPECT_LT(bank.target[band], before[band]);
        for (int k = 0; k < GraphicEqBank::kBands; ++k) {
            if (std::abs(k - band) == 1) {
                EXPECT_LT(bank.target[k], before[k]) << "cut of " << band << ", neighbour " << k;
            } else if (k != band) {
                EXPECT_EQ(bank.target[k], before[k]) << "cut of " << band << ", slot " << k;
            }
        }
        EXPECT_EQ(bank.target[GraphicEqBank::kBands], before[GraphicEqBank::kBands]) << "the output has no neighbours";
    }
}

TEST(GraphicEQ, SampleRatesPickTheirCorrectionRows)
{
    struct Row
    {
        float rate;
        int row;
    };
    for (const Row& r : {Row{22050.0f, 0}, Row{44100.0f, 0}, Row{48000.0f, 1}, Row{88200.0f, 2}, Row{96000.0f, 3},
                         Row{176400.0f, 4}, Row{192000.0f, 5}, Row{384000.0f, 5}})
        EXPECT_EQ(GraphicEqBank::rateRow(r.rate), r.row) << r.rate;
    // The top band's factor carries the row's f4: 1.8 at 48 kHz, 2.5 at 96.
    for (const Row& r : {Row{48000.0f, 1}, Row{96000.0f, 3}}) {
        ToneRig rig("GraphicEQ", r.rate);
        const float w = 156.25f / r.rate * 512.0f * (r.row == 1 ? 1.27f * 0.91f : 0.96f * 0.93f);
        EXPECT_NEAR(eqOf(rig).bank(0).norm[9] / ((1.0f - 0.33f * w) * w), r.row == 1 ? 1.8f : 2.5f, 1e-4f) << r.rate;
    }
}

// Past the tail a change lands on the weights at once, in the frame's hook,
// and the buffers stay as they were.
TEST(GraphicEQ, AChangeInSilencePastTheTailSnapsTheWeightsWithoutProcessing)
{
    ToneRig rig("GraphicEQ", 48000.0f, 256);
    Audio audio = noise(256);
    rig.loud(audio, 0, 256);
    for (int n = 0; n < 200; ++n) {
        Audio quiet(256);
        if (rig.silent(quiet, 0, 256) & 2u)
            break;
    }
    for (int change = 0; change < 2; ++change) {
        rig.set(5, change ? 0.0f : 1.0f);
        const GraphicEqBank& bank = eqOf(rig).bank(1);
        EXPECT_NE(bank.weight[5], bank.target[5]);
        Audio stale(256, 7.0f);
        EXPECT_TRUE(rig.silent(stale, 0, 256) & 2u);
        for (int c = 0; c < kChannels; ++c)
            for (float v : stale.channel[c])
                ASSERT_EQ(v, 7.0f);
        for (int k = 0; k < GraphicEqBank::kSlots; ++k)
            EXPECT_EQ(bank.weight[k], bank.target[k]) << "change " << change << ", slot " << k;
    }
}

// At every setting, moved while it plays, the output stays within the
// largest gain of the design: +12 dB bands and +20 dB output.
TEST(GraphicEQ, EverySettingStaysWithinItsLargestGain)
{
    sweepWithinGain("GraphicEQ", 32.0);
}

} // namespace

namespace {

// A flat bank is flat at any rate: no boost anywhere up to the Nyquist
// frequency (the top bands' centres past it folded back as +4 to +10 dB at
// 16 and 22.05 kHz), within 3 dB up to a quarter of the rate or the top
// band, whichever is lower.
TEST(GraphicEQ, FlatBankStaysFlatAtAnyRate)
{
    for (float rate : {16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f})
        for (float fraction : {0.005f, 0.05f, 0.15f, 0.25f, 0.35f, 0.45f}) {
            const float hz = fraction * rate;
            fxtone::ToneRig rig("GraphicEQ", rate);
            fxtone::Audio audio = fxtone::sine(int(rate / 2), hz, rate, 0.25f);
            rig.run(audio, {512});
            const double gain = fxtone::decibels(fxtone::rms(audio.channel[0], int(rate / 4), int(rate / 2)) /
                                                 (0.25 / std::sqrt(2.0)));
            EXPECT_LT(gain, 1.0) << rate << " Hz rate, " << hz << " Hz";
            if (fraction <= 0.25f && hz <= 16000.0f) {
                EXPECT_GT(gain, -3.0) << rate << " Hz rate, " << hz << " Hz";
            }
        }
}

} // namespace
