// "SurroundTester": the channel sequence and its timing, the tone
// of each channel, the pause, and sounding over silence.
#include "ToneEffectRig.h"

#include "engine/core/EffectFrame.h"
#include "engine/fx-tone/SurroundTester.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Nox::T8;
using namespace fxtone;

namespace {

SurroundTester& testerOf(ToneRig& rig)
{
    auto* t = dynamic_cast<SurroundTester*>(rig.module);
    EXPECT_NE(t, nullptr);
    return *t;
}

TEST(SurroundTester, HasNoParameters)
{
    ToneRig rig("SurroundTester");
    EXPECT_EQ(rig.module->getParameterCount(true), 0);
    EXPECT_EQ(rig.module->getParameterInfo(0), nullptr);
}

// At 44.1 kHz the channel steps every 44,100 samples to the sample, inside
// a block where the second ends there; after channel 7 a second of silence,
// then L again. Blocks of 512 and of 1 give the same sequence.
TEST(SurroundTester, StepsThroughTheChannelsEverySecondToTheSample)
{
    for (int block : {512, 1}) {
        SCOPED_TRACE(block);
        ToneRig rig("SurroundTester", 44100.0f, block);
        SurroundTester& tester = testerOf(rig);
        const int frames = 10 * 44100 + 1000;
        Audio audio(frames);
        for (int at = 0; at < frames; at += block) {
            const int n = std::min(block, frames - at);
            const unsigned flags = rig.silent(audio, at, n);
            ASSERT_EQ(flags & (2u | kProcessNoOutput), 0u);
            ASSERT_EQ(flags & kProcessChannelMask, kProcessChannelMask) << "eight channels";
            const int last = at + n - 1;
            ASSERT_EQ(tester.state(), (last / 44100) % 9) << "sample " << last;
            ASSERT_EQ(tester.sampleCount(), last % 44100 + 1) << "sample " << last;
        }
        // Only the sounding channel carries the tone, over its whole second.
        for (int second = 0; second < 10; ++second)
            for (int c = 0; c < 8; ++c) {
                double energy = 0.0;
                for (int i = second * 44100; i < (second + 1) * 44100; ++i)
                    energy += double(audio.channel[c][size_t(i)]) * audio.channel[c][size_t(i)];
                if (c == second % 9)
                    EXPECT_NEAR(energy / 44100.0, 0.0081, 0.001) << "channel " << c << ", second " << second;
                else
                    EXPECT_EQ(energy, 0.0) << "channel " << c << ", second " << second;
            }
    }
}

// Channel n sounds at (n + 1) 250 Hz as 0.326 (p - p^3), peaking near
// 0.1255, on top of what the channel carries.
TEST(SurroundTester, ToneOfEachChannel)
{
    const float rate = 48000.0f;
    ToneRig rig("SurroundTester", rate, 480);
    for (int channel = 0; channel < 8; ++channel) {
        Audio second(48000, 0.25f);
        for (int at = 0; at < 48000; at += 480)
            rig.loud(second, at, 480);
        const std::vector<float>& x = second.channel[channel];
        // Zero crossings upwards over the channel's whole blocks.
        int crossings = 0;
        float peak = 0.0f;
        for (size_t i = 481; i < 47520; ++i) {
            const float v = x[i] - 0.25f, before = x[i - 1] - 0.25f;
            crossings += before < 0.0f && v >= 0.0f ? 1 : 0;
            peak = std::max(peak, std::fabs(v));
        }
        const float seconds = (47520.0f - 481.0f) / rate;
        EXPECT_NEAR(float(crossings) / seconds, 250.0f * float(channel + 1), 3.0f) << channel;
        EXPECT_NEAR(peak, 0.1255f, 2e-3f) << channel;
    }
}

// prepare starts the tone from the beginning, phase included, so a render
// after it repeats the first.
TEST(SurroundTester, PrepareStartsAgainFromTheFirstSample)
{
    ToneRig rig("SurroundTester", 48000.0f, 512);
    Audio first(3000);
    rig.run(first, {512});
    rig.prepare(48000.0f, 512);
    EXPECT_EQ(testerOf(rig).phase(), 0.0f);
    Audio again(3000);
    rig.run(again, {512});
    EXPECT_EQ(again.channel[0], first.channel[0]);
}

} // namespace
