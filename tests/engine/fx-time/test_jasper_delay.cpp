// JasperDelay: ping-pong echo times, feedback law, free time, mix, control
// change 120, the clear request, its tail, and passing input before any
// prepare.
#include "TimeEffectRig.h"

#include "engine/core/ParameterTypes.h"

#include <gtest/gtest.h>

#include <random>

using namespace fxtime;

namespace {

// These values are the parameter indices passed to rig.set and getParameterInfo, so their order
// has to match the module's own parameter order.
enum JasperIndex { kMode, kSync, kTime, kFeedback, kLowCut, kHighCut, kMix };

// The fixed seed gives every call the same sequence, so a failure repeats. Left and right take
// alternate draws and therefore differ, which lets a swapped or summed channel show up.
Signal noise(int frames)
{
    Signal s(frames);
    std::mt19937 random(8);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (int i = 0; i < frames; ++i) {
        s.left[size_t(i)] = u(random);
        s.right[size_t(i)] = u(random);
    }
    return s;
}

struct EchoRun
{
    // left and right hold sample positions in out, not levels; read the level back with
    // out.left[position].
    Signal out;
    std::vector<int> left, right;
};

// Settles the rig before the impulse goes in, so set all parameters before calling this.
EchoRun echoRun(TimeEffectRig& rig, int frames, float threshold = 0.01f)
{
    rig.settle();
    EchoRun r{rig.run(impulse(frames), 512), {}, {}};
    r.left = echoes(r.out.left, threshold);
    r.right = echoes(r.out.right, threshold);
    return r;
}

TEST(JasperDelayEcho, PingPongsRightThenLeftAtHalfTheTime)
{
    // Defaults but Mix 100 %: "8D", 1.5 beats, echoes 0.75 beat apart.
    TimeEffectRig rig("JasperDelay");
    ASSERT_NE(rig.module, nullptr);
    rig.set(kMix, 1.0f);
    // At 120 BPM, 1.5 beats last 0.75 s, which is 33075 samples at 44.1 kHz. Half of that is
    // 16537.5, and the expected position drops the fraction: 16537.
    const EchoRun r = echoRun(rig, 4 * 33075 + 100, 0.005f);
    // The size checks must be ASSERTs, because the lines below index both lists.
    ASSERT_GE(r.right.size(), 2u);
    ASSERT_GE(r.left.size(), 2u);
    EXPECT_EQ(r.right[0], 16537);
    EXPECT_EQ(r.left[0], 33075);
    EXPECT_EQ(r.right[1], 33075 + 16537);
    EXPECT_EQ(r.left[1], 2 * 33075);
    EXPECT_LT(std::fabs(r.out.left[0]), 1e-9f) << "no dry signal at Mix 100 %";
}

TEST(JasperDelayEcho, HalfFeedbackRepeatsAtItsLaw)
{
    // (1 - 0.5^2) x 0.98 = 0.735, less the default low cut's loss. The high
    // cut is opened so each echo stays one sample high.
    TimeEffectRig rig("JasperDelay");
    rig.set(kMix, 1.0f);
    rig.set(kFeedback, 0.5f);
    rig.set(kHighCut, 1.0f);
    const EchoRun r = echoRun(rig, 4 * 33075 + 100);
    // Three echoes give at least two ratios, so the law is tested on a repeat of a repeat as well.
    ASSERT_GE(r.left.size(), 3u);
    // Neighbouring left echoes lie one full trip round the loop apart, so their ratio is the loop
    // gain and the level of the first echo cancels out.
    for (size_t k = 0; k + 1 < r.left.size(); ++k)
        EXPECT_NEAR(r.out.left[size_t(r.left[k + 1])] / r.out.left[size_t(r.left[k])], 0.733f, 0.002f) << k;
}

TEST(JasperDelayEcho, FreeFullTimeEchoesEveryTwoSecondsWithoutHalving)
{
    TimeEffectRig rig("JasperDelay");
    rig.set(kMix, 1.0f);
    rig.set(kSync, 0.0f);
    rig.set(kTime, 1.0f);
    // The last echo checked falls at 176400 + 88200 = 264600, and the run of 264700 frames ends
    // just 100 later. A shorter run would lose it.
    const EchoRun r = echoRun(rig, 3 * 88200 + 100, 0.005f);
    ASSERT_FALSE(r.right.empty());
    ASSERT_FALSE(r.left.empty());
    EXPECT_EQ(r.right[0], 88200);
    EXPECT_EQ(r.left[0], 176400);
    ASSERT_GE(r.right.size(), 2u);
    EXPECT_EQ(r.right[1], 176400 + 88200);
}

TEST(JasperDelayMix, ZeroPassesTheInputUnchanged)
{
    for (float pingPong : {1.0f, 0.0f}) {
        TimeEffectRig rig("JasperDelay");
        rig.set(kMode, pingPong);
        // High feedback keeps plenty of delayed signal in the loop, so any leak into the output at
        // Mix 0 would break the exact comparison.
        rig.set(kFeedback, 0.9f);
        const Signal in = noise(60000);
        const Signal out = rig.run(in, 256, [&](int at) {
            // The callback compares for equality, so the position has to be a block start: 30208
            // is 118 x 256. With another block size the time change might never happen.
            if (at == 30208)
                rig.set(kTime, 0.8f);
        });
        EXPECT_EQ(out.left, in.left) << "ping-pong " << pingPong;
        EXPECT_EQ(out.right, in.right) << "ping-pong " << pingPong;
    }
}

TEST(JasperDelayMix, BeforeAnyPrepareTheInputPasses)
{
    TimeEffectRig rig("JasperDelay", 44100.0f, 120.0, 512, false);
    ASSERT_NE(rig.module, nullptr);
    rig.set(kMix, 1.0f);
    Signal in = noise(512);
    Signal out = in;
    // The block is processed in place, which is why out starts as a copy of in.
    const unsigned flags = rig.block(out.left.data(), out.right.data(), 512, false);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
    EXPECT_EQ(flags & Nox::T8::kProcessNoOutput, 0u);
    // The buffers hold 0.5 although the call declares the input silent, so the result has to come
    // from the flag and not from the samples.
    std::vector<float> stale(512, 0.5f), staleRight(512, 0.5f);
    EXPECT_NE(rig.block(stale.data(), staleRight.data(), 512, true) & 2u, 0u) << "silent input stays silent";
}

TEST(JasperDelayTail, CoversTheLongestDelayItReads)
{
    // Free 4 s: the first echo arrives 2 s after the input stopped, well
    // after the base tail of 0.2 s; it still sounds.
    TimeEffectRig rig("JasperDelay");
    rig.set(kMix, 1.0f);
    rig.set(kSync, 0.0f);
    rig.set(kTime, 1.0f);
    rig.settle();
    rig.run(impulse(512), 512);
    const Signal out = rig.runSilent(3 * 88200, 512);
    const std::vector<int> right = echoes(out.right, 0.005f, 0);
    const std::vector<int> left = echoes(out.left, 0.005f, 0);
    ASSERT_FALSE(right.empty());
    ASSERT_FALSE(left.empty());
    // Positions count from the start of the silent run, which begins 512 frames after the impulse;
    // adding 512 gives the true delay.
    EXPECT_EQ(right.front() + 512, 88200);
    EXPECT_EQ(left.front() + 512, 176400);
}

TEST(JasperDelayControl, ControlChange120OnChannelOneStopsASilentTail)
{
    struct Row
    {
        unsigned char status;
        bool stops;
    };
    // 0xB0 is a control change on channel 1, 0xB1 the same on channel 2, and 0x90 a note-on on
    // channel 1. Only the first may stop the tail.
    for (const Row& row : {Row{0xB0, true}, Row{0xB1, false}, Row{0x90, false}}) {
        TimeEffectRig rig("JasperDelay");
        rig.set(kSync, 0.0f);
        rig.set(kTime, 1.0f); // the next echo is 2 s away
        rig.settle();
        rig.run(noise(512), 512);
        int rendered = 0;
        rig.runSilent(512, 512, &rendered);
        EXPECT_EQ(rendered, 1) << "the tail runs";
        const unsigned char event[3] = {row.status, 120, 0};
        // The event is reported as handled in every row, even where it has no effect on the tail.
        EXPECT_TRUE(rig.module->handleEvent(event, 0, true));
        std::vector<float> left(512, 0.0f), right(512, 0.0f);
        const unsigned flags = rig.block(left.data(), right.data(), 512, true);
        EXPECT_EQ((flags & 2u) != 0, row.stops) << int(row.status);
    }
}

TEST(JasperDelayControl, ControlChange120KeepsTheMemoryAndClearsTheFilters)
{
    // The high cut's state holds the impulse; cleared, the next block starts
    // from silence. The echo in the memory still comes.
    TimeEffectRig cleared("JasperDelay"), kept("JasperDelay");
    Signal out[2];
    for (TimeEffectRig* rig : {&cleared, &kept}) {
        rig->set(kMix, 1.0f);
        rig->set(kSync, 0.0f);
        // At 44.1 kHz, 1.4 ms is about 62 samples, just inside the first block of 64.
        rig->set(kTime, 0.01f); // 1.4 ms: the echo rings through the filters at once
        rig->settle();
    }
    const unsigned char allSoundOff[3] = {0xB0, 120, 0};
    for (int k = 0; k < 2; ++k) {
        TimeEffectRig& rig = k == 0 ? cleared : kept;
        out[k] = rig.run(impulse(30000), 64, [&](int at) {
            if (k == 0 && at == 64)
                rig.module->handleEvent(allSoundOff, 0, true);
        });
    }
    // The event arrives before the second block, so frame 64 is the first sample where the two
    // runs can differ.
    EXPECT_NE(out[0].left[64], out[1].left[64]);
    EXPECT_NE(out[0].right[64], out[1].right[64]);
    TimeEffectRig echo("JasperDelay");
    echo.set(kMix, 1.0f);
    echo.settle();
    const Signal after = echo.run(impulse(20000), 512, [&](int at) {
        if (at == 1024)
            echo.module->handleEvent(allSoundOff, 0, true);
    });
    // The event at 1024 falls between the impulse and its echo. The next right echo would come at
    // 49612, past the end of the run, so exactly one is expected.
    EXPECT_EQ(echoes(after.right, 0.005f), std::vector<int>{16537});
}

TEST(JasperDelayControl, DataEightEmptiesTheMemoryAtTheNextBlock)
{
    TimeEffectRig rig("JasperDelay");
    rig.set(kMix, 1.0f);
    rig.settle();
    Signal in = impulse(20000);
    Signal out = rig.run(in, 512, [&](int at) {
        if (at == 1024) {
            EXPECT_TRUE(rig.module->setData(8, nullptr, 0));
        }
    });
    // Only the right channel is checked, since the first left echo would fall at 33075, beyond
    // these 20000 frames. The threshold is lower than in the echo tests, to catch a faint remnant
    // too.
    EXPECT_TRUE(echoes(out.right, 0.001f).empty());
    EXPECT_FALSE(rig.module->setData(11, nullptr, 0));
}

TEST(JasperDelayRecords, TimeFollowsThisInstancesSync)
{
    TimeEffectRig synced("JasperDelay"), free("JasperDelay");
    free.set(kSync, 0.0f);
    char value[vxParameterType::kTextSize] = {};
    free.module->getParameterInfo(kTime)->type->getDisplayText(value, 0.6f);
    EXPECT_STREQ(value, "720 ms");
    synced.module->getParameterInfo(kTime)->type->getDisplayText(value, 0.44f);
    EXPECT_STREQ(value, "8D ");
    // Asking the free instance again after the synced one shows that the text does not depend on
    // which instance was asked last.
    free.module->getParameterInfo(kTime)->type->getDisplayText(value, 0.6f);
    EXPECT_STREQ(value, "720 ms");
}

} // namespace

// A click half a second into a render that starts silent: its first echo
// is as loud as the echo of a later click (the fade-in after prepare has
// reached full level), with Sync on and off.
TEST(JasperDelayTail, FirstEchoAfterASilentStartIsAsLoudAsALaterOne)
{
    for (float sync : {0.0f, 1.0f}) {
        TimeEffectRig rig("JasperDelay");
        rig.set(kSync, sync);
        // Without feedback each click gives a single echo, so the peaks compare one echo with one
        // echo.
        rig.set(kFeedback, 0.0f);
        rig.set(kMix, 1.0f);
        // 22016 is 43 whole blocks of 512, just under half a second.
        rig.runSilent(22016, 512);
        const Signal first = rig.run(impulse(3 * 44100), 512);
        rig.runSilent(44100, 512);
        const Signal later = rig.run(impulse(3 * 44100), 512);
        float a = 0.0f, b = 0.0f;
        // Frame 0 is left out because the click itself enters there.
        for (int i = 1; i < first.frames(); ++i) {
            a = std::max({a, std::fabs(first.left[size_t(i)]), std::fabs(first.right[size_t(i)])});
            b = std::max({b, std::fabs(later.left[size_t(i)]), std::fabs(later.right[size_t(i)])});
        }
        // This also guards the ratio below, which would mean nothing if the later echo were
        // missing and b close to zero.
        EXPECT_GT(b, 0.4f) << "Sync " << sync;
        EXPECT_NEAR(a / b, 1.0f, 0.01f) << "Sync " << sync << ": " << a << " against " << b;
    }
}
