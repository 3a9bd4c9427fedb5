// "SafetyLimiter": what passes untouched, that nothing leaves it above full
// scale whatever the block size and times, how the attack reaches ahead of
// a peak, and the envelope at rest.
#include "ToneEffectRig.h"

#include "engine/fx-tone/SafetyLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Nox::T8;
using namespace fxtone;

namespace {

SafetyLimiter& limiterOf(ToneRig& rig)
{
    auto* limiter = dynamic_cast<SafetyLimiter*>(rig.module);
    EXPECT_NE(limiter, nullptr);
    return *limiter;
}

// Stereo noise scaled so each channel's largest magnitude is exactly the one
// given.
Audio scaledNoise(int frames, float leftPeak, float rightPeak, unsigned seed)
{
    Audio a = noise(frames, seed);
    const float peaks[2] = {leftPeak, rightPeak};
    for (int c = 0; c < 2; ++c) {
        float most = 0.0f;
        for (float v : a.channel[c])
            most = std::max(most, std::fabs(v));
        for (float& v : a.channel[c])
            v *= peaks[c] / most;
    }
    return a;
}

// The left channel carries a margin of 0.01 in the envelope, the right none:
// below both limits the signal passes bit for bit, above either it does not.
TEST(SafetyLimiter, PassesBitForBitBelowTheLeftAndRightLimits)
{
    struct Case
    {
        float left, right;
        bool passes;
    };
    const Case cases[] = {
        {0.5f, 0.5f, true},
        {0.9899f, 0.9999f, true},
        {0.0f, 0.9999f, true},
        {0.9899f, 0.0f, true},
        {0.995f, 0.5f, false},
        {0.5f, 1.05f, false},
    };
    for (const Case& c : cases) {
        for (int block : {1, 64, 4096}) {
            ToneRig rig("SafetyLimiter");
            Audio audio = scaledNoise(20000, c.left, c.right, 3);
            const Audio in = audio;
            rig.run(audio, {block});
            const bool same = audio.channel[0] == in.channel[0] && audio.channel[1] == in.channel[1];
            EXPECT_EQ(same, c.passes) << "peaks " << c.left << " / " << c.right << ", blocks of " << block;
        }
    }
}

// Loud noise with peaks up to 8, every block size from 1 to 4,096, attack
// and release across their ranges: no output sample above 1.0.
TEST(SafetyLimiter, NoOutputSampleExceedsFullScale)
{
    const float times[] = {0.0f, 0.005f, 0.25f, 0.5f, 1.0f};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> loud(-8.0f, 8.0f);
    std::vector<float> source(16384);
    for (size_t i = 0; i < source.size(); ++i)
        // Bursts between quiet stretches, so the envelope releases and rises.
        source[i] = (i / 700) % 3 == 1 ? 0.3f * loud(random) : loud(random);

    ToneRig rig("SafetyLimiter", 48000.0f, 4096);
    for (int block = 1; block <= 4096; ++block) {
        const float attack = times[size_t(block) % 5];
        const float release = times[size_t(block / 5) % 5];
        rig.set(SafetyLimiter::kAttack, attack);
        rig.set(SafetyLimiter::kRelease, release);
        const int frames = std::max(2 * block, 1500);
        const int from = (block * 37) % 8000;
        Audio audio(frames);
        for (int i = 0; i < frames; ++i) {
            audio.channel[0][size_t(i)] = source[size_t(from + i)];
            audio.channel[1][size_t(i)] = source[size_t(from + i + 3)] * 0.9f;
        }
        rig.run(audio, {block});
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                ASSERT_LE(std::fabs(audio.channel[c][size_t(i)]), 1.0f)
                    << "channel " << c << " at " << i << ", blocks of " << block << ", attack " << attack
                    << ", release " << release;
    }
}

// A peak just under a larger one, with the shortest release: the released
// envelope would fall below the second peak's own level before it arrives.
TEST(SafetyLimiter, APeakJustUnderALargerOneStaysAtFullScale)
{
    ToneRig rig("SafetyLimiter");
    rig.set(SafetyLimiter::kAttack, 0.0f);
    rig.set(SafetyLimiter::kRelease, 0.0f);
    // On the right alone, which carries no margin.
    Audio audio(8);
    const float right[] = {0.1f, 8.0f, 7.9f, 7.5f, 0.2f, 0.1f, 0.1f, 0.1f};
    for (int i = 0; i < 8; ++i)
        audio.channel[1][size_t(i)] = right[i];
    rig.loud(audio, 0, 8);
    for (int i = 1; i < 4; ++i)
        EXPECT_LE(std::fabs(audio.channel[1][size_t(i)]), 1.0f) << "at " << i;
    EXPECT_EQ(audio.channel[1][2], 1.0f) << "the envelope at the second peak is its own level";
}

// Below 1 % of its range the attack holds nothing ahead of a peak: the
// samples before it pass; from 1 % on the envelope rises ahead of it.
TEST(SafetyLimiter, AnAttackBelowOnePercentLimitsEachSampleOnItsOwn)
{
    struct Case
    {
        float attack;
        bool ahead;
    };
    for (const Case& c : {Case{0.0f, false}, Case{0.0099f, false}, Case{0.2f, true}, Case{0.5f, true}}) {
        ToneRig rig("SafetyLimiter");
        rig.set(SafetyLimiter::kAttack, c.attack);
        Audio audio(2048, 0.5f);
        audio.channel[1][2000] = 4.0f;
        rig.loud(audio, 0, 2048);
        // On the right channel, which carries no margin.
        EXPECT_EQ(audio.channel[1][2000], 1.0f);
        EXPECT_EQ(audio.channel[1][1999] < 0.5f, c.ahead) << "attack " << c.attack;
        EXPECT_EQ(audio.channel[1][0], 0.5f) << "far ahead of the peak the signal passes";
    }
    ToneRig rig("SafetyLimiter");
    rig.set(SafetyLimiter::kAttack, 0.0099f);
    EXPECT_EQ(limiterOf(rig).attackDecay(), 0.0f);
    rig.set(SafetyLimiter::kAttack, 0.01f);
    EXPECT_GT(limiterOf(rig).attackDecay(), 0.0f);
}

// After loud input the envelope releases toward 0.99 and rests there: the
// limiter never amplifies, and a quiet signal passes again.
TEST(SafetyLimiter, TheEnvelopeRestsAt099AndNeverAmplifies)
{
    ToneRig rig("SafetyLimiter", 48000.0f, 512);
    rig.set(SafetyLimiter::kRelease, 0.3f);
    Audio loud = noise(4800, 2);
    for (int c = 0; c < 2; ++c)
        for (float& v : loud.channel[c])
            v *= 12.0f;
    const Audio in = loud;
    rig.run(loud, {512});
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < loud.frames(); ++i)
            ASSERT_LE(std::fabs(loud.channel[c][size_t(i)]), std::fabs(in.channel[c][size_t(i)])) << i;

    Audio quiet = noise(96000, 3);
    rig.run(quiet, {512});
    EXPECT_NEAR(limiterOf(rig).envelope(), 0.99f, 1e-4f);
    Audio after = noise(4800, 4);
    const Audio before = after;
    rig.run(after, {512});
    EXPECT_EQ(after.channel[0], before.channel[0]);
    EXPECT_EQ(after.channel[1], before.channel[1]);
}

// The block buffer follows the prepared maximum; a longer block is cut by
// the frame and limited like the same signal in blocks of that maximum.
TEST(SafetyLimiter, TheBlockBufferIsSizedInPrepare)
{
    ToneRig rig("SafetyLimiter", 48000.0f, 64);
    EXPECT_EQ(limiterOf(rig).blockCapacity(), 64);
    rig.prepare(48000.0f, 2048);
    EXPECT_EQ(limiterOf(rig).blockCapacity(), 2048);
    rig.prepare(48000.0f, 64);

    ToneRig reference("SafetyLimiter", 48000.0f, 64);
    Audio a = noise(3000, 5), b = noise(3000, 5);
    for (Audio* x : {&a, &b})
        for (int c = 0; c < 2; ++c)
            for (float& v : x->channel[c])
                v *= 6.0f;
    rig.run(a, {3000});
    reference.run(b, {64});
    EXPECT_EQ(a.channel[0], b.channel[0]);
    EXPECT_EQ(a.channel[1], b.channel[1]);
}

} // namespace
