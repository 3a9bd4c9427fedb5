// "SaturationFilter": the response table, the Bit Crush quantiser and the
// resampler's rate, the VCF's power floor, the fade around a change of type
// or model, silence after a prepare and the offset glide, the drive ramp,
// the output factor, changes in silence, the model count and the
// single-frame entry.
#include "ToneEffectRig.h"

#include "engine/core/Part.h"
#include "engine/fx-tone/SaturationFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

using SF = SaturationFilter;

SF& filterOf(ToneRig& rig)
{
    auto* f = dynamic_cast<SF*>(rig.module);
    EXPECT_NE(f, nullptr);
    return *f;
}

float choice(int index, int count)
{
    return float(index) / float(count - 1);
}

// A module set up before its prepare, so no change is pending.
std::unique_ptr<ToneRig> preparedWith(const std::vector<std::pair<int, float>>& settings, float rate = 48000.0f,
                                      int maxBlock = 4096)
{
    auto rig = std::make_unique<ToneRig>("SaturationFilter", rate, maxBlock, false);
    for (const auto& [index, value] : settings)
        rig->set(index, value);
    rig->prepare(rate, maxBlock);
    return rig;
}

TEST(SaturationFilter, EachResponseWeighsInputAndStagesAsItsNameSays)
{
    struct Row
    {
        const char* name;
        float w[5];
    };
    const Row rows[SF::kFilterModeCount] = {
        {"LP4", {0, 0, 0, 0, 1}},       {"LP3", {0, 0, 0, 1, 0}},       {"LP2", {0, 0, 1, 0, 0}},
        {"LP1", {0, 1, 0, 0, 0}},       {"BP2", {0, 1, -1, 0, 0}},      {"BP4", {0, 0, 2, -4, 2}},
        {"HP2_LP1", {0, 1, -2, 1, 0}},  {"HP3_LP1", {0, 1, -3, 3, -1}}, {"HP4", {1, -4, 6, -4, 1}},
        {"HP3", {1, -3, 3, -1, 0}},     {"HP2", {1, -2, 1, 0, 0}},      {"HP1", {1, -1, 0, 0, 0}},
        {"BR2", {1, -2, 2, 0, 0}},      {"BR4", {1, -3, 5, -4, 2}},     {"BR2_LP1", {0, 1, -2, 2, 0}},
        {"BR2_LP2", {0, 0, 1, -2, 2}},  {"HP1_BR2", {1, -3, 4, -2, 0}}, {"BP2_BR2", {0, 2, -6, 8, -4}},
        {"HP1_LP2", {0, 0, 1.5f, -1.5f, 0}}, {"HP1_LP3", {0, 0, 0, 2, -2}}, {"AP3", {1, -3, 6, -4, 0}},
        {"AP3_LP1", {0, 1, -3, 6, -4}}, {"HP1_AP3", {1, -4, 9, -10, 4}},
    };
    for (int vcf = 0; vcf < 2; ++vcf) {
        ToneRig rig("SaturationFilter");
        SF& f = filterOf(rig);
        rig.set(SF::kFilterType, float(vcf));
        for (int mode = 0; mode < SF::kFilterModeCount; ++mode) {
            rig.set(SF::kFilterAlgorithm, choice(mode, SF::kFilterModeCount));
            char text[vxParameterType::kTextSize] = {};
            rig.module->getParameterInfo(SF::kFilterAlgorithm)->type->getValueText(text, rig.module->getParameter(1));
            EXPECT_STREQ(text, rows[mode].name);
            Audio audio = noise(16);
            rig.loud(audio, 0, 16);
            for (int c = 0; c < 2; ++c) {
                const SF::Model& m = vcf ? static_cast<const SF::Model&>(f.vcf(c)) : f.dcf(c);
                for (int w = 0; w < 5; ++w)
                    EXPECT_EQ(m.weight[w], rows[mode].w[w]) << rows[mode].name << " weight " << w;
            }
        }
    }
}

// Bit Crush offsets the low-passed signal by -q, masks it (all bits kept)
// and adds q back: at drive 1 (q = 1.05e6) it lands on multiples of 0.125,
// at drive 0 it passes unchanged.
TEST(SaturationFilter, BitCrushQuantisesOnTheFloatSpacingAtItsOffset)
{
    SF::DcfModel model;
    model.saturationMode = SF::kBitCrush;
    model.setBandLimits();
    model.drive = 1.0f;
    model.updateCoefficients();
    EXPECT_EQ(model.offsetA, 1.05e6f);
    EXPECT_EQ(model.offsetB, -1.05e6f);
    struct Row
    {
        float lp;
        float quantised;
    };
    for (const Row& r : {Row{0.3f, 0.25f}, Row{0.32f, 0.375f}, Row{-0.3f, -0.25f}, Row{0.01f, 0.0f},
                         Row{1.2f, 1.25f}, Row{-0.49f, -0.5f}})
        EXPECT_EQ(model.quantised(r.lp), r.quantised) << r.lp;

    model.drive = 0.0f;
    model.updateCoefficients();
    for (float lp : {0.3f, 1e-5f, -0.123456f, 0.9999f})
        EXPECT_EQ(model.quantised(lp), lp) << lp;

    // Resample masks everything: only the offset is left.
    model.saturationMode = SF::kResample;
    model.setBandLimits();
    model.updateCoefficients();
    model.offsetA = -0.2f;
    EXPECT_EQ(model.quantised(0.7f), -0.2f);
}

// At drive 0 the resampler runs at min(1, 44000 / fs) a sample: every
// sample is held up to 44 kHz; at 44.1 kHz one in 441 repeats the one
// before, at 48 kHz one in 12.
TEST(SaturationFilter, ResampleAtDriveZeroHoldsEverySampleUpTo44kHz)
{
    struct Row
    {
        float rate;
        int fewest;
        int most;
    };
    for (const Row& r : {Row{32000.0f, 0, 0}, Row{44000.0f, 0, 0}, Row{44100.0f, 99, 101}, Row{48000.0f, 3990, 4010}}) {
        auto rig = preparedWith({{SF::kDistortionMode, choice(SF::kResample, SF::kSaturationCount)}}, r.rate);
        const int frames = int(r.rate);
        Audio audio = sine(frames + 1000, 997.0f, r.rate);
        rig->run(audio, {512});
        int repeats = 0;
        for (int i = 1001; i < frames + 1000; ++i)
            repeats += audio.channel[0][size_t(i)] == audio.channel[0][size_t(i - 1)];
        EXPECT_GE(repeats, r.fewest) << r.rate;
        EXPECT_LE(repeats, r.most) << r.rate;
    }
}

// The VCF tracks the power of its resonator over a floor of 1 while the
// smoothed cutoff is below 200 / fs (a "CutoffFrequency" near 96 Hz at any
// rate), else of 0.001.
TEST(SaturationFilter, TheVcfPowerFloorRisesForTheLowestCutoffs)
{
    struct Row
    {
        float rate;
        float hz;
        float floor;
    };
    for (const Row& r : {Row{48000.0f, 90.0f, 1.0f}, Row{48000.0f, 103.0f, 0.001f}, Row{96000.0f, 90.0f, 1.0f},
                         Row{96000.0f, 103.0f, 0.001f}, Row{44100.0f, 300.0f, 0.001f}}) {
        const float v = std::log(r.hz / 55.0f) / std::log(20000.0f / 55.0f);
        auto rig = preparedWith({{SF::kFilterType, 1.0f}, {SF::kCutoffFrequency, v}}, r.rate);
        Audio audio(int(r.rate) / 4);
        rig->run(audio, {512});
        const SF::VcfModel& model = filterOf(*rig).vcf(0);
        EXPECT_EQ(model.powerFloor, r.floor) << r.hz << " Hz at " << r.rate;
        EXPECT_NEAR(model.p, r.floor, 0.01f * r.floor) << r.hz << " Hz at " << r.rate;
    }
}

// A new saturation type, or the other model, fades the stereo output out in
// 10 ms, switches at the next block and fades in again in 10 ms, or 100 ms
// into "Bit Crush".
TEST(SaturationFilter, AChangeOfTypeOrModelFadesOutSwitchesAndFadesIn)
{
    struct Row
    {
        int index;
        float value;
        int fadeInFrames;
        bool vcf;
    };
    for (const Row& r : {Row{SF::kDistortionMode, choice(SF::kDistort, SF::kSaturationCount), 480, false},
                         Row{SF::kDistortionMode, choice(SF::kBitCrush, SF::kSaturationCount), 4800, false},
                         Row{SF::kFilterType, 1.0f, 480, true}}) {
        auto rig = preparedWith({});
        SF& f = filterOf(*rig);
        const int activeBefore = f.activeType();
        rig->set(r.index, r.value);
        Audio audio = noise(8000);
        int at = 0;
        for (; at < audio.frames() && f.fadeGain() > 0.0f; ++at) {
            rig->loud(audio, at, 1);
            if (at == 0) {
                EXPECT_EQ(f.vcfInUse(), r.vcf) << "the model changes at the next block";
            }
            if (f.fadeGain() > 0.0f) {
                EXPECT_TRUE(f.activeType() == activeBefore || f.activeType() == -1);
            }
        }
        EXPECT_NEAR(at, 480, 1) << r.index << " " << r.value << ": frames to fade out";
        const int out = at;
        for (; at < audio.frames() && f.fadeGain() < 1.0f; ++at)
            rig->loud(audio, at, 1);
        EXPECT_NEAR(at - out, r.fadeInFrames + 1, 2) << r.index << " " << r.value << ": frames to fade in";
        EXPECT_EQ(f.activeType(), r.index == SF::kDistortionMode ? choiceIndex(r.value, 6) : activeBefore);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(f.dcf(c).saturationMode, f.activeType());
    }
}

// A drive change ramps over the control step (1500 frames at 48 kHz), and
// the model's coefficients follow every sample.
TEST(SaturationFilter, DriveRampsAndTheCoefficientsFollowEverySample)
{
    auto rig = preparedWith({{SF::kDistortionMode, choice(SF::kHardClip, SF::kSaturationCount)}}, 48000.0f, 512);
    SF& f = filterOf(*rig);
    rig->set(SF::kDistortionGain, 1.0f);
    Audio audio = noise(48000);
    std::vector<float> seen;
    for (int at = 0; at < 1500; ++at) {
        rig->loud(audio, at, 1);
        seen.push_back(f.dcf(0).preGain);
    }
    // One block of 512 moves a full ramp's 512 / 1500.
    auto other = preparedWith({{SF::kDistortionMode, choice(SF::kHardClip, SF::kSaturationCount)}}, 48000.0f, 512);
    SF& g = filterOf(*other);
    other->set(SF::kDistortionGain, 1.0f);
    Audio same = noise(512);
    other->loud(same, 0, 512);
    const float d = 512.0f / 1500.0f;
    EXPECT_NEAR(g.drive().current, d, 1e-4f);
    EXPECT_NEAR(g.dcf(0).drive, d, 1e-4f);
    EXPECT_NEAR(g.dcf(1).preGain, 500.0f * d * d * d * d, 1e-2f);
    EXPECT_NEAR(g.dcf(0).cleanMix, 4.0f - 4.0f * d, 1e-4f);
    // Block by block the coefficient rose every sample.
    for (size_t i = 1; i < seen.size(); ++i)
        ASSERT_GT(seen[i], seen[i - 1]) << i;
    EXPECT_GT(f.drive().current, 0.6f);
}

// The output factor is the normalised "OutputGain" itself: 0.708 (shown as
// -6 dB) multiplies by 0.708.
TEST(SaturationFilter, TheOutputFactorIsTheNormalisedValue)
{
    Audio reference = noise(4096, 3);
    preparedWith({})->run(reference, {256});
    for (float v : {0.708f, 0.5f, 0.1f, 0.0f}) {
        Audio audio = noise(4096, 3);
        preparedWith({{SF::kOutputGain, v}})->run(audio, {256});
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.frames(); ++i)
                ASSERT_NEAR(audio.channel[c][size_t(i)], v * reference.channel[c][size_t(i)], 1e-6f)
                    << v << ", channel " << c << " at " << i;
    }
}

// Past the tail a pending change is still rendered (over zeroed buffers)
// until it is taken up, a fade included; with nothing pending the module
// stays silent.
TEST(SaturationFilter, AChangePastTheTailIsRenderedUntilTakenUp)
{
    auto rig = preparedWith({}, 48000.0f, 256);
    SF& f = filterOf(*rig);
    Audio audio = noise(256);
    rig->loud(audio, 0, 256);
    Audio quiet(256);
    while (!(rig->silent(quiet, 0, 256) & 2u)) {
    }
    struct Row
    {
        int index;
        float value;
    };
    for (const Row& r : {Row{SF::kDistortionGain, 1.0f}, Row{SF::kDistortionMode, 0.0f}, Row{SF::kOutputGain, 0.5f}}) {
        rig->set(r.index, r.value);
        int rendered = 0;
        for (;; ++rendered) {
            ASSERT_LT(rendered, 100);
            Audio buffers(256, 7.0f);
            if (rig->silent(buffers, 0, 256) & 2u)
                break;
            for (float v : buffers.channel[0])
                ASSERT_LT(std::fabs(v), 0.01f) << "rendered over zeroed buffers";
        }
        EXPECT_GE(rendered, 1) << r.index;
        EXPECT_EQ(f.drive().current, f.drive().target);
        EXPECT_EQ(f.output().current, f.output().target);
        EXPECT_EQ(f.fadeGain(), 1.0f);
        EXPECT_EQ(f.activeType(), choiceIndex(rig->module->getParameter(SF::kDistortionMode), 6));
    }
}

// After a prepare each type starts on its offset: a silent input gives
// silence, without a drift towards the offset or a click from the shaper,
// in either model.
TEST(SaturationFilter, AfterAPrepareSilenceGivesSilence)
{
    for (int vcf = 0; vcf < 2; ++vcf) {
        for (int type = 0; type < SF::kSaturationCount; ++type) {
            auto rig = preparedWith({{SF::kFilterType, float(vcf)},
                                     {SF::kDistortionMode, choice(type, SF::kSaturationCount)}});
            Audio zeros(48000);
            rig->run(zeros, {256});
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < zeros.frames(); ++i)
                    ASSERT_LE(std::fabs(zeros.channel[c][size_t(i)]), 1e-6f)
                        << (vcf ? "VCF" : "DCF") << ", type " << type << ", channel " << c << " at " << i;
        }
    }
}

// A change of type glides the offset to the new one over a second or more,
// which the shaper sounds without input: silence flagged after the music
// gives what plain zeros give.
TEST(SaturationFilter, AnOffsetGlideSoundsOnThroughFlaggedSilence)
{
    const auto render = [](bool flagged) {
        auto rig = preparedWith({}, 48000.0f, 256);
        Audio audio = noise(4 * 48000);
        std::fill(audio.channel[0].begin() + 9600, audio.channel[0].end(), 0.0f);
        std::fill(audio.channel[1].begin() + 9600, audio.channel[1].end(), 0.0f);
        for (int at = 0; at < audio.frames(); at += 256) {
            if (at == 4800)
                rig->set(SF::kDistortionMode, choice(SF::kHardClip, SF::kSaturationCount));
            if (flagged && at >= 9600)
                rig->silent(audio, at, 256);
            else
                rig->loud(audio, at, 256);
        }
        return audio;
    };
    const Audio zeros = render(false);
    const Audio stopped = render(true);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < zeros.frames(); ++i)
            ASSERT_NEAR(stopped.channel[c][size_t(i)], zeros.channel[c][size_t(i)], 1e-5f) << c << " at " << i;
}

// prepare derives the cutoff again at the new rate (a 1 kHz cutoff set at
// 44.1 kHz is 1 kHz at 96 kHz too) and starts the models' smoothing over.
TEST(SaturationFilter, PrepareDerivesTheCutoffAtTheNewRate)
{
    const float v = std::log(1000.0f / 55.0f) / std::log(20000.0f / 55.0f);
    auto rig = preparedWith({{SF::kCutoffFrequency, v}}, 44100.0f);
    SF& f = filterOf(*rig);
    Audio audio = noise(4096);
    rig->run(audio, {512});
    EXPECT_NE(f.dcf(0).smoothedCutoff, 0.01f);
    rig->prepare(96000.0f, 4096);
    const float expected = 1.95f * std::pow(std::pow(1000.0f / 96000.0f, 3.0f), 0.33f);
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(f.dcf(c).cutoff, expected, 1e-3f * expected) << c;
        EXPECT_NEAR(f.vcf(c).cutoff, expected, 1e-3f * expected) << c;
        EXPECT_EQ(f.dcf(c).smoothedCutoff, 0.01f);
        EXPECT_EQ(f.dcf(c).offsetA, 0.0f);
        EXPECT_EQ(f.dcf(c).resamplePhase, 0.0f);
    }
}

// Two models of each kind whatever the stream's channels: the channels
// above the second pass untouched.
TEST(SaturationFilter, RendersTwoChannelsWhateverTheStreamCarries)
{
    ToneRig rig("SaturationFilter", 48000.0f, 512, false);
    rig.info.inputChannels = 6;
    rig.prepare(48000.0f, 512);
    Audio audio = noise(512), dry = audio;
    rig.loud(audio, 0, 512, withProcessChannels(0u, 6));
    for (int c = 0; c < 2; ++c)
        EXPECT_NE(audio.channel[c], dry.channel[c]) << c;
    for (int c = 2; c < 6; ++c)
        EXPECT_EQ(audio.channel[c], dry.channel[c]) << c;
}

// The single-frame entry runs the VCF models whatever the model switch
// says, without output gain or fade.
TEST(SaturationFilter, TheSingleFrameEntryAlwaysRunsTheVcfWithoutOutputGain)
{
    // The entry sets its models up when a change is pending: here the
    // output, which it then ignores.
    auto dcf = preparedWith({{SF::kFilterType, 0.0f}});
    auto vcf = preparedWith({{SF::kFilterType, 1.0f}});
    dcf->set(SF::kOutputGain, 0.0f);
    vcf->set(SF::kOutputGain, 0.9f);
    Audio in = sine(2000, 440.0f, 48000.0f);
    float loudest = 0.0f;
    for (int i = 0; i < in.frames(); ++i) {
        float a[2], b[2];
        float* inputs[2] = {&in.channel[0][size_t(i)], &in.channel[1][size_t(i)]};
        float* outA[2] = {&a[0], &a[1]};
        float* outB[2] = {&b[0], &b[1]};
        dcf->module->blockHook(inputs, outA);
        vcf->module->blockHook(inputs, outB);
        ASSERT_EQ(a[0], b[0]) << i;
        ASSERT_EQ(a[1], b[1]) << i;
        ASSERT_TRUE(std::isfinite(a[0]));
        loudest = std::max(loudest, std::fabs(a[0]));
    }
    EXPECT_GT(loudest, 1e-3f);
}

// Over the silent tail the stages decay towards 0 (the DCF's clipper
// rounds the smallest inputs away), in long blocks too: no output sample
// and no state is ever denormal, in either model.
TEST(SaturationFilter, TheTailNeverTurnsDenormal)
{
    struct Row
    {
        float rate;
        int block;
        float vcf;
    };
    for (const Row& r : {Row{96000.0f, 512, 0.0f}, Row{44100.0f, 4096, 0.0f}, Row{96000.0f, 4096, 1.0f},
                         Row{44100.0f, 512, 1.0f}}) {
        auto rig = preparedWith({{SF::kFilterType, r.vcf}}, r.rate, r.block);
        SF& f = filterOf(*rig);
        Audio audio = noise(int(r.rate));
        rig->run(audio, {r.block});
        const auto denormal = [](float v) { return v != 0.0f && std::fabs(v) < 1.1754944e-38f; };
        for (int n = 0; n < 100; ++n) {
            Audio quiet(r.block);
            if (rig->silent(quiet, 0, r.block) & 2u)
                break;
            for (int c = 0; c < 2; ++c) {
                for (float v : quiet.channel[c])
                    ASSERT_FALSE(denormal(v)) << r.rate << ", block " << n;
                const SF::DcfModel& m = f.dcf(c);
                for (float v : {m.s[0], m.s[1], m.s[2], m.s[3], m.lowPass.y, m.shaper.y, f.vcf(c).lowPass.y,
                                f.vcf(c).shaper.y, f.vcf(c).post.y})
                    ASSERT_FALSE(denormal(v)) << r.rate << ", block " << n;
            }
        }
    }
}

} // namespace
