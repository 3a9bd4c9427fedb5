// DiffuserDelay and DiffusorDelayMKII: tap times and spread, the diffuser's
// stages, halving into the memory, the fade-clear-fade on a change, echoes
// that ring on through silent input, and the second model's free time,
// balance, width, low cut and per-instance Delay text.
#include "TimeEffectRig.h"

#include "engine/fx-time/DiffuserDelay.h"
#include "engine/fx-time/DiffusorDelayMKII.h"

#include <gtest/gtest.h>

using namespace fxtime;
using Nox::T8::DiffuserDelay;
using Nox::T8::DiffuserEngine;
using Nox::T8::DiffusorDelayMKII;

namespace {

DiffuserEngine* engine(TimeEffectRig& rig)
{
    return dynamic_cast<DiffuserEngine*>(rig.module);
}

int firstAbove(const std::vector<float>& x, float level, int from = 1)
{
    for (int i = from; i < int(x.size()); ++i)
        if (std::fabs(x[size_t(i)]) > level)
            return i;
    return -1;
}

float peak(const std::vector<float>& x, int from, int to)
{
    float p = 0.0f;
    for (int i = from; i < to; ++i)
        p = std::max(p, std::fabs(x[size_t(i)]));
    return p;
}

// Where an echo arrives: its sharp front, the largest step from one sample
// to the next (after `from`); the diffuser smears what follows.
int echoStart(const std::vector<float>& x, int from = 1)
{
    int at = from + 1;
    for (int i = from + 1; i < int(x.size()); ++i)
        if (std::fabs(x[size_t(i)] - x[size_t(i - 1)]) > std::fabs(x[size_t(at)] - x[size_t(at - 1)]))
            at = i;
    return at;
}

} // namespace

TEST(DiffuserDelayTimes, DefaultsStartTheLongTapOnOutputZeroAndTheShortOnOutputOne)
{
    TimeEffectRig rig("DiffuserDelay");
    ASSERT_NE(rig.module, nullptr);
    const Signal out = rig.run(impulse(9000), 512);
    // 1/16D at 120 BPM is 8268.75 frames; Diffusion 40 % spreads the taps by
    // int(0.16 * 44100 * 0.04) = 282. The echo arrives at the tap time; the
    // stages' feed-forward, written into older memory, runs ahead of it by
    // the diffuser's span.
    EXPECT_EQ(echoStart(out.left), 8550);
    EXPECT_EQ(echoStart(out.right), 7986);
    int stages[4];
    engine(rig)->stageOffsets(stages);
    EXPECT_EQ(firstAbove(out.left, 1e-4f), 8550 - stages[3]);
    // The echo is smeared: it goes on well past its first sample.
    EXPECT_GT(peak(out.left, 8700, 9000), 1e-3f);
}

TEST(DiffuserDelayTimes, DiffusionZeroGivesEqualTapsAndOneSampleStages)
{
    TimeEffectRig rig("DiffuserDelay");
    rig.set(DiffuserDelay::kDiffusion, 0.0f);
    rig.settle(4096);
    EXPECT_EQ(engine(rig)->longTarget(), 8268);
    EXPECT_EQ(engine(rig)->shortTarget(), 8268);
    int stages[4];
    engine(rig)->stageOffsets(stages);
    EXPECT_EQ(stages[0], 1);
    EXPECT_EQ(stages[1], 2);
    EXPECT_EQ(stages[2], 3);
    EXPECT_EQ(stages[3], 4);
}

TEST(DiffuserDelayTimes, WholeNotesAtSlowTemposHalveUntilOneAndAHalfFit)
{
    for (double tempo : {120.0, 60.0, 30.0}) {
        TimeEffectRig rig("DiffuserDelay", 44100.0f, tempo);
        rig.set(DiffuserDelay::kDiffusion, 0.0f);
        rig.set(DiffuserDelay::kDelay, 1.0f); // "4/4"
        const int d = engine(rig)->longTarget();
        EXPECT_EQ(d, 44100) << tempo;
        EXPECT_LE(1.5 * d, engine(rig)->memoryLength() - 1);
    }
}

TEST(DiffuserDelayChanges, ADelayChangeFadesToDryClearsAndFadesTheNewEchoesIn)
{
    TimeEffectRig rig("DiffuserDelay");
    rig.set(DiffuserDelay::kFeedback, 0.9f);
    const int changeAt = 40 * 512;
    Signal in = impulse(changeAt + 30000);
    in.left[size_t(changeAt + 2048)] = in.right[size_t(changeAt + 2048)] = 1.0f;
    const Signal out = rig.run(in, 512, [&](int at) {
        if (at == changeAt)
            rig.set(DiffuserDelay::kDelay, 0.3f); // "1/8T": 7350 frames
    });
    EXPECT_GT(peak(out.left, changeAt - 2000, changeAt), 1e-3f); // ringing
    // About 1/32 s later the output is the dry input and the echoes are gone.
    EXPECT_LT(peak(out.left, changeAt + 1400, changeAt + 2048), 1e-6f);
    EXPECT_LT(peak(out.left, changeAt + 2049, changeAt + 2048 + 5000), 1e-6f);
    // The new impulse echoes at the new time.
    const int echo = echoStart(out.left, changeAt + 2049);
    EXPECT_EQ(echo, changeAt + 2048 + engine(rig)->longTarget());
    EXPECT_EQ(engine(rig)->longTarget(), 7350 + 282);
}

TEST(DiffuserDelaySilence, EchoesRingOnThroughSilentInput)
{
    for (const char* type : {"DiffuserDelay", "DiffusorDelayMKII"}) {
        TimeEffectRig rig(type);
        rig.set(DiffuserDelay::kMix, 1.0f);
        rig.run(impulse(512), 512);
        int blocks = 0;
        const Signal tail = rig.runSilent(3 * 44100, 512, &blocks);
        // Well past the fifth of a second, the echoes still sound ...
        EXPECT_GT(peak(tail.left, 44100, 2 * 44100), 1e-4f) << type;
        // ... and once they have faded the module stops.
        const Signal later = rig.runSilent(40 * 44100, 512);
        EXPECT_EQ(peak(later.left, 39 * 44100, 40 * 44100), 0.0f) << type;
        EXPECT_LE(rig.module ? dynamic_cast<Nox::T8::T8Effect*>(rig.module)->tailFrames() : 0, 40 * 44100) << type;
    }
}

TEST(DiffusorDelayMKII, PanPutsTheEchoesOnOneSide)
{
    struct Case
    {
        float pan;
        bool left, right;
    };
    for (const Case& c : {Case{0.0f, true, false}, Case{1.0f, false, true}, Case{0.5f, true, true}}) {
        TimeEffectRig rig("DiffusorDelayMKII");
        rig.set(DiffusorDelayMKII::kPan, c.pan);
        rig.set(DiffusorDelayMKII::kMix, 1.0f);
        const Signal out = rig.run(impulse(20000), 512);
        EXPECT_EQ(peak(out.left, 1, 20000) > 1e-3f, c.left) << c.pan;
        EXPECT_EQ(peak(out.right, 1, 20000) > 1e-3f, c.right) << c.pan;
    }
}

TEST(DiffusorDelayMKII, FreeTimeRunsFromOneMillisecondToOneSecond)
{
    TimeEffectRig rig("DiffusorDelayMKII");
    TimeEffectRig synced("DiffusorDelayMKII");
    rig.set(DiffusorDelayMKII::kDiffusion, 0.0f);
    rig.set(DiffusorDelayMKII::kSync, 0.0f);
    rig.set(DiffusorDelayMKII::kDelay, 0.0f);
    EXPECT_EQ(engine(rig)->longTarget(), 44);
    rig.set(DiffusorDelayMKII::kDelay, 1.0f);
    EXPECT_EQ(engine(rig)->longTarget(), 44100);
    char text[64] = {};
    rig.module->getParameterInfo(DiffusorDelayMKII::kDelay)->type->getValueText(text, 1.0f);
    EXPECT_STREQ(text, "1000");
    synced.module->getParameterInfo(DiffusorDelayMKII::kDelay)->type->getValueText(text, 1.0f);
    EXPECT_STREQ(text, "4/4");
    rig.module->getParameterInfo(DiffusorDelayMKII::kDelay)->type->getValueText(text, 0.0f);
    EXPECT_STREQ(text, "1");
    // Sync at 0.5 counts as on.
    rig.set(DiffusorDelayMKII::kSync, 0.5f);
    rig.module->getParameterInfo(DiffusorDelayMKII::kDelay)->type->getValueText(text, 1.0f);
    EXPECT_STREQ(text, "4/4");
}

TEST(DiffusorDelayMKII, WidthZeroGivesBothOutputsTheMean)
{
    TimeEffectRig rig("DiffusorDelayMKII");
    rig.set(DiffusorDelayMKII::kWidth, 0.0f);
    rig.set(DiffusorDelayMKII::kMix, 1.0f);
    const Signal out = rig.run(impulse(20000), 512);
    EXPECT_GT(peak(out.left, 1, 20000), 1e-3f);
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(out.left[size_t(i)], out.right[size_t(i)]) << i;
}

TEST(DiffusorDelayMKII, LowCutActsOnTheEchoesOnly)
{
    const int frames = 3 * 44100;
    Signal in(frames);
    for (int i = 0; i < frames; ++i)
        in.left[size_t(i)] = in.right[size_t(i)] = 0.5f * std::sin(2.0f * 3.14159265f * 100.0f * float(i) / 44100.0f);
    const float dry = 1.0f - 0.16f;
    float echo[2] = {};
    for (int cut : {0, 1}) {
        TimeEffectRig rig("DiffusorDelayMKII");
        rig.set(DiffusorDelayMKII::kLowCut, float(cut));
        const Signal out = rig.run(in, 512);
        // Less the dry input, what is left is the echoes.
        for (int i = 2 * 44100; i < frames; ++i)
            echo[cut] = std::max(echo[cut], std::fabs(out.left[size_t(i)] - dry * in.left[size_t(i)]));
    }
    EXPECT_GT(echo[0], 0.1f);
    EXPECT_LT(echo[1], 0.25f * echo[0]);
}
