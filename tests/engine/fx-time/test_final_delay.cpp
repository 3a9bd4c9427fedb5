// FinalDelay: crossed ping-pong and two-time echo times, free time, the
// resonant echo path and its compensation, mix, clearing the memory, and the
// limiter holding a loop gain of one.
#include "TimeEffectRig.h"

#include "engine/fx-time/FinalDelay.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>

using namespace fxtime;
using Nox::T8::FinalDelay;

namespace {

// Parameter indices in the module's own order. Nothing ties this list to the module, so a change
// to its parameters must be repeated here.
enum { kRatio, kSync, kTime, kFeedback, kDamp, kReso, kResoFreq, kLowCut, kWidth, kMix };

FinalDelay* finalDelay(TimeEffectRig& rig)
{
    return dynamic_cast<FinalDelay*>(rig.module);
}

// The fixed seed gives the same signal on every call. Left and right take alternate numbers from
// one generator, so the channels differ.
Signal noise(int frames, float level, unsigned seed = 3)
{
    Signal s(frames);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-level, level);
    for (int i = 0; i < frames; ++i) {
        s.left[size_t(i)] = u(random);
        s.right[size_t(i)] = u(random);
    }
    return s;
}

// The largest magnitude from from up to but not including to; an empty range gives 0.
float peak(const std::vector<float>& x, int from, int to)
{
    float p = 0.0f;
    for (int i = from; i < to; ++i)
        p = std::max(p, std::fabs(x[size_t(i)]));
    return p;
}

} // namespace

TEST(FinalDelayEcho, CentreRatioPingPongsFromTheLeftInputRightThenLeft)
{
    TimeEffectRig rig("FinalDelay");
    ASSERT_NE(rig.module, nullptr);
    rig.settle(); // past the fade-in after prepare
    // Five echo times are 82685 frames, enough for the fourth echo at 66146.
    const Signal out = rig.run(impulse(5 * 16537, true, false), 512);
    const std::vector<int> right = echoes(out.right, 0.01f);
    const std::vector<int> left = echoes(out.left, 0.01f);
    ASSERT_GE(right.size(), 2u);
    ASSERT_GE(left.size(), 2u);
    // The right-hand pass takes 16536 frames and the left-hand one 16537, so a full round trip is
    // 33073 and the second right echo falls at 49609.
    EXPECT_EQ(right[0], 16536);
    EXPECT_EQ(left[0], 16536 + 16537);
    EXPECT_EQ(right[1], 2 * 16536 + 16537);
    EXPECT_EQ(left[1], 2 * 16536 + 2 * 16537);
    // Each repeat is the last one times the feedback (damped a little).
    EXPECT_NEAR(out.left[size_t(left[0])] / out.right[size_t(right[0])], 0.4f, 0.06f);
}

TEST(FinalDelayEcho, RatioAwayFromTheCentreGivesTwoTimesAndMonoFeedback)
{
    TimeEffectRig rig("FinalDelay");
    rig.set(kRatio, 0.3f);
    FinalDelay* d = finalDelay(rig);
    // The offsets count two per frame, so halving them gives frames. The left one truncates, while
    // the added 1 rounds an odd right one up.
    const int dL = d->leftOffset() / 2;
    const int dR = (d->rightOffset() + 1) / 2;
    EXPECT_NEAR(float(dL) / float(dR), 0.803f, 0.001f);
    EXPECT_EQ(dR, 16537);
    const float c = float(d->leftOffset()) / float(d->rightOffset());
    EXPECT_EQ(d->leftGain(), 1.0f);
    // With c near 0.803 and a feedback of 0.4 the right gain is 1 - 0.245 * 0.5 * 0.6, about
    // 0.926. Only the side with the longer time is lowered.
    EXPECT_FLOAT_EQ(d->rightGain(), 1.0f - (1.0f / c - 1.0f) * 0.5f * (1.0f - 0.4f));

    rig.settle();
    const Signal out = rig.run(impulse(3 * 16537), 512);
    const std::vector<int> left = echoes(out.left, 0.01f);
    const std::vector<int> right = echoes(out.right, 0.01f);
    ASSERT_GE(left.size(), 2u);
    ASSERT_GE(right.size(), 2u);
    EXPECT_EQ(left[0], dL);
    EXPECT_EQ(right[0], dR);
    // The right (longer) echo feeds both channels.
    EXPECT_EQ(left[1], dR + dL);
    EXPECT_EQ(right[1], 2 * dR);
}

TEST(FinalDelayEcho, FreeTimeShowsAndPlaysHalfTheSquaredLaw)
{
    TimeEffectRig rig("FinalDelay");
    rig.set(kSync, 0.0f);
    rig.set(kTime, 0.44f);
    const vxParameterInfo* info = rig.module->getParameterInfo(kTime);
    char text[64] = {};
    info->type->getValueText(text, 0.44f);
    EXPECT_STREQ(text, "388");
    // 0.44 squared is 0.1936, so the law gives 775.2 ms and half of it is 387.6 ms, shown as
    // "388".
    const float ms = ((4000.0f - 1.0f) * 0.44f * 0.44f + 1.0f) * 0.5f;
    EXPECT_NEAR(ms, 387.6f, 0.05f);
    rig.settle();
    const Signal out = rig.run(impulse(20000), 512);
    const std::vector<int> left = echoes(out.left, 0.01f);
    ASSERT_FALSE(left.empty());
    // 387.6 ms at 44.1 frames per millisecond is 17093 once the fraction is dropped.
    EXPECT_EQ(left[0], int(ms * 44.1f)); // the right input's echo, dR frames back
    // Synced, the same value is the note "8D".
    rig.set(kSync, 1.0f);
    // The info is fetched again because switching Sync changes how the same value is written.
    rig.module->getParameterInfo(kTime)->type->getValueText(text, 0.44f);
    EXPECT_STREQ(text, "8D");
}

TEST(FinalDelayEcho, ResonancePeaksTwelveDecibelsAndScalesTheFeedback)
{
    TimeEffectRig rig("FinalDelay");
    rig.set(kReso, 1.0f);
    // Without feedback the output holds a single echo, so its level is the gain of the resonant
    // path alone.
    rig.set(kFeedback, 0.0f);
    rig.set(kMix, 1.0f);
    EXPECT_NEAR(finalDelay(rig)->feedbackScale(), std::pow(4.0f, -0.75f), 1e-5f);
    EXPECT_NEAR(finalDelay(rig)->feedbackScale(), 0.354f, 0.001f);
    rig.settle();
    // A tone at the resonance frequency (default 1 kHz) comes back 4 times
    // as loud; one two octaves off does not.
    for (float hz : {1000.0f, 4000.0f}) {
        Signal in(3 * 16537);
        for (int i = 0; i < in.frames(); ++i)
            in.left[size_t(i)] = in.right[size_t(i)] = 0.2f * std::sin(2.0f * 3.14159265f * hz * float(i) / 44100.0f);
        const Signal out = rig.run(in, 512);
        // The last third is steady. The rig is used for both tones, so the start of the second run
        // still carries the echo of the first and must be left out.
        const float echo = peak(out.left, 2 * 16537, 3 * 16537);
        if (hz == 1000.0f)
            EXPECT_NEAR(echo, 0.8f, 0.03f);
        else
            EXPECT_LT(echo, 0.4f);
    }
}

TEST(FinalDelayMix, ZeroIsDryAndFullIsEchoOnly)
{
    const Signal in = noise(30000, 0.5f);
    TimeEffectRig dry("FinalDelay");
    dry.set(kMix, 0.0f);
    dry.settle();
    const Signal a = dry.run(in, 512);
    // Exact equality: at Mix 0 not even a rounding error may reach the signal.
    EXPECT_EQ(a.left, in.left);
    EXPECT_EQ(a.right, in.right);

    TimeEffectRig wet("FinalDelay");
    wet.set(kMix, 1.0f);
    wet.settle();
    const Signal b = wet.run(in, 512);
    // Nothing may sound before the first echo at 16536, so any leak of the dry signal shows here.
    EXPECT_LT(peak(b.left, 0, 16536), 1e-6f);
    EXPECT_GT(peak(b.left, 20000, 30000), 0.05f);
}

TEST(FinalDelayClear, DataElevenAndControlChange120OnChannelOneEmptyTheMemory)
{
    enum Way { kData, kChannel1, kChannel2 };
    // The message on channel 2 is the control: its echo must survive, which proves that the other
    // two cases lose theirs through the request.
    for (Way way : {kData, kChannel1, kChannel2}) {
        TimeEffectRig rig("FinalDelay");
        rig.set(kMix, 1.0f);
        rig.settle();
        Signal in = impulse(3 * 16537);
        bool sent = false;
        const Signal out = rig.run(in, 512, [&](int at) {
            // Clears once, at the first block from 4096 on: after the impulse has entered the
            // memory and before its echo at 16536.
            if (at < 4096 || sent)
                return;
            sent = true;
            if (way == kData) {
                EXPECT_TRUE(rig.module->setData(FinalDelay::kClearRequest, nullptr, 0));
            } else {
                // 0xB0 is a control change on channel 1 and 0xB1 one on channel 2; controller 120
                // is All Sound Off in MIDI.
                const unsigned char cc[3] = {static_cast<unsigned char>(way == kChannel1 ? 0xB0 : 0xB1), 120, 0};
                // The event is reported as handled on both channels, so the return value does not
                // tell whether the memory was cleared.
                EXPECT_TRUE(rig.module->handleEvent(cc, 0, true));
            }
        });
        // The window surrounds the right channel's first echo at frame 16536.
        const float echo = peak(out.right, 16000, 17000);
        if (way == kChannel2)
            EXPECT_GT(echo, 0.5f);
        else
            EXPECT_LT(echo, 1e-6f) << way;
    }
    TimeEffectRig rig("FinalDelay");
    EXPECT_FALSE(rig.module->setData(8, nullptr, 0));
}

TEST(FinalDelayLimiter, LoopGainOfOneWithResonanceDoesNotGrow)
{
    TimeEffectRig rig("FinalDelay");
    rig.set(kFeedback, 1.0f);
    rig.set(kReso, 1.0f);
    rig.settle();
    const int second = 44100;
    // A minute of full-level noise gives a loop that gains even slightly per pass time to build
    // up.
    const Signal in = noise(60 * second, 1.0f);
    const Signal out = rig.run(in, 512);
    const float early = std::max(peak(out.left, 0, 10 * second), peak(out.right, 0, 10 * second));
    const float late = std::max(peak(out.left, 50 * second, 60 * second), peak(out.right, 50 * second, 60 * second));
    // Comparing the last ten seconds with the first catches slow growth, with a quarter allowed
    // for the randomness of noise peaks. The fixed limit below also catches a loop that was
    // already too loud early on.
    EXPECT_LT(late, early * 1.25f);
    EXPECT_LT(late, 4.0f);
    // It rings on by design once the input stops.
    const Signal tail = rig.run(Signal(10 * second), 512);
    EXPECT_GT(peak(tail.left, 9 * second, 10 * second), 0.01f);
}
