// EconomyReverb: the loop gain and its decay times, the geometry that Size
// sets and its rebuild on the running memory, the gains of Mix and Width,
// and stopping after its tail.
#include "ReverbMeasures.h"

#include "engine/core/ParameterTypes.h"
#include "engine/fx-time/EconomyReverb.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fxtime;
using Nox::T8::EconomyReverb;

namespace {

// Frame counts in these tests follow from this rate: 0.2 s is 8820 frames and half a second is
// 22050.
constexpr float kRate = 44100.0f;

// Returns null when the rig holds a module of another type. The tests dereference the result
// unchecked, so pass only rigs built with "EconomyReverb".
EconomyReverb* economy(TimeEffectRig& rig)
{
    return dynamic_cast<EconomyReverb*>(rig.module);
}

// Wet only, on a module prepared with these settings.
std::vector<float> impulseResponse(float time, float size, int frames)
{
    // The settings go in before prepare, so the impulse meets a module already built for them.
    // Setting Size on a running module starts a mute and a rebuild instead, which would cut into
    // the response being measured.
    TimeEffectRig rig("EconomyReverb", kRate);
    rig.set(EconomyReverb::kRevTime, time);
    rig.set(EconomyReverb::kSize, size);
    rig.set(EconomyReverb::kMix, 1.0f);
    rig.module->prepare(&rig.info);
    return rig.run(impulse(frames), 512).left;
}

} // namespace

TEST(EconomyReverbDecay, TimeZeroHasNoLoopGainAndDiesWithinTheDiffuser)
{
    TimeEffectRig rig("EconomyReverb", kRate);
    rig.set(EconomyReverb::kRevTime, 0.0f);
    EXPECT_EQ(economy(rig)->loopGain(), 0.0f);
    const std::vector<float> none = impulseResponse(0.0f, 1.0f, int(2.0f * kRate));
    // The control case: with some loop gain the same diffuser still rings at 0.8 s, so the silence
    // of the first response comes from the missing feedback and not from the measurement.
    const std::vector<float> some = impulseResponse(0.5f, 1.0f, int(2.0f * kRate));
    // The diffuser and one pass through the lines fit in 0.6 s; after that
    // only the all-pass stages' own rings remain.
    const int late = int(0.8f * kRate);
    EXPECT_LT(dB(peakOf(none, late) / peakOf(none)), -100.0);
    EXPECT_GT(dB(peakOf(some, late) / peakOf(some)), -40.0);
}

TEST(EconomyReverbDecay, DecayTimeFollowsTimeWithinAFactorOfTwoOfItsText)
{
    struct Row
    {
        float value;
        double seconds;
        const char* shown;
    };
    // The texts are the seconds rounded to one decimal, so 2.88 must show as "2.9".
    const Row rows[] = {{0.25f, 1.09, "1.1"}, {0.5f, 2.88, "2.9"}, {0.75f, 5.84, "5.8"}};
    TimeEffectRig rig("EconomyReverb", kRate);
    const vxParameterInfo* record = rig.module->getParameterInfo(EconomyReverb::kRevTime);
    double previous = 0.0;
    for (const Row& row : rows) {
        char text[vxParameterType::kTextSize] = {};
        record->type->getValueText(text, row.value);
        EXPECT_STREQ(text, row.shown);
        // Fourteen seconds outlast the longest decay the test accepts, which is twice 5.84 s or
        // 11.68 s.
        const double measured = decaySeconds(impulseResponse(row.value, 1.0f, int(14.0f * kRate)), kRate);
        EXPECT_GT(measured, row.seconds / 2.0) << row.value;
        EXPECT_LT(measured, row.seconds * 2.0) << row.value;
        // The accepted ranges of neighbouring rows overlap: 0.545 to 2.18 s for the first, 1.44 to
        // 5.76 s for the second. This check adds that a higher Time must decay longer than the one
        // before.
        EXPECT_GT(measured, previous) << row.value;
        previous = measured;
    }
}

TEST(EconomyReverbGeometry, SizeSetsTheBaseLengthAndTheDiffuserStages)
{
    for (float size : {0.0f, 0.5f, 1.0f}) {
        TimeEffectRig rig("EconomyReverb", kRate);
        rig.set(EconomyReverb::kSize, size);
        rig.module->prepare(&rig.info);
        EconomyReverb* reverb = economy(rig);
        // 0.2 s at 44100 Hz gives 8820 frames. This length stays the same for every Size; only the
        // base length inside it moves.
        const int line = int(0.2f * kRate);
        ASSERT_EQ(reverb->lineLength(), line);
        // At Size 0.5 the curve gives 0.75 * 0.54 + 0.45 = 0.855, so the base length is about
        // 7541.1 frames. It runs from 0.45 to 0.99 of the line and flattens towards Size 1.
        const float expected = ((2.0f * size - size * size) * 0.54f + 0.45f) * float(line);
        EXPECT_FLOAT_EQ(reverb->baseLength(), expected) << size;
        if (size == 0.0f) {
            EXPECT_NEAR(reverb->baseLength(), 0.45f * float(line), 1e-3f);
        }
        if (size == 1.0f) {
            EXPECT_NEAR(reverb->baseLength(), 0.99f * float(line), 1e-3f);
        }
        // The first all-pass stage sits 0.1706 q behind the write position,
        // the pre-delay tap one sample behind the last (Pre-Delay 0).
        const float q = expected * 0.181f;
        // At Size 0.5, q is about 1364.9 and the first stage sits int(232.86) = 232 frames back.
        EXPECT_EQ(reverb->stageDistance(1), int(0.1706f * q)) << size;
        // Each stage length is cut to whole frames before adding. At Size 0.5 that is 232 + 352 +
        // 456 + 582 + 997 + 1364 = 3983, whereas cutting the total once would give 3987.
        int sum = 0;
        for (float f : {0.1706f, 0.2586f, 0.3344f, 0.4271f, 0.7309f, 1.0f})
            sum += int(f * q);
        EXPECT_EQ(reverb->stageDistance(6), sum) << size;
        EXPECT_EQ(reverb->stageDistance(7), sum + 1) << size;
    }
}

TEST(EconomyReverbGeometry, ASizeChangeOfAtMostATenthOfAPercentChangesNothing)
{
    const Signal in = noise(20000, 0.3f);
    // Neither rig sets Size at the start, so the test relies on the default lying within a tenth
    // of a percent of the 0.999 set below.
    TimeEffectRig still("EconomyReverb", kRate);
    TimeEffectRig nudged("EconomyReverb", kRate);
    const Signal a = still.run(in, 256);
    const Signal b = nudged.run(in, 256, [&](int at) {
        // 5120 is 20 blocks of 256. With a block length that does not divide it, this equality
        // would not match and the nudge would never be made.
        if (at == 5120)
            nudged.set(EconomyReverb::kSize, 0.999f);
    });
    EXPECT_FALSE(economy(nudged)->rebuildPending());
    EXPECT_EQ(economy(nudged)->muteCountdown(), 0);
    // The comparison is exact, so even a short mute or a one-frame shift in the geometry would
    // fail it.
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST(EconomyReverbGeometry, AChangeMutesRebuildsBelowOnePercentAndReturnsWithoutAClick)
{
    struct Row
    {
        int index;
        float value;
        double muteSeconds;
    };
    // Size is expected back after 0.5 s or 22050 frames, Pre-Delay after 0.2 s or 8820 frames.
    for (const Row& row : {Row{EconomyReverb::kSize, 0.4f, 0.5}, Row{EconomyReverb::kPreDelay, 0.5f, 0.2}}) {
        TimeEffectRig rig("EconomyReverb", kRate);
        // With no dry signal the output is the wet path alone, so the mute and any click show
        // directly.
        rig.set(EconomyReverb::kMix, 1.0f);
        rig.module->prepare(&rig.info);
        EconomyReverb* reverb = economy(rig);
        const int block = 64;
        // Loud for half a second, then silent: the tail runs on through the
        // change.
        const Signal in = noise(int(0.5f * kRate), 0.3f);
        rig.run(in, block);
        const float before = reverb->baseLength();
        rig.set(row.index, row.value);
        // Setting the parameter only requests the rebuild. The work happens later, inside a block,
        // once the wet gain has dropped.
        ASSERT_TRUE(reverb->rebuildPending());
        // 53120 frames, about 1.2 s, hold the longer mute of 22050 frames and the 4410 frames
        // checked after it.
        const int total = 64 * 830;
        Signal out(total);
        int rebuiltAt = -1, returnsAt = -1;
        float wetAtRebuild = 1.0f;
        for (int at = 0; at < total; at += block) {
            // Both values are read before the block runs, so a rebuild inside the block is paired
            // with the wet gain the block started from.
            const bool pending = reverb->rebuildPending();
            const float wet = reverb->currentWet();
            rig.block(out.left.data() + at, out.right.data() + at, block, true);
            if (pending && !reverb->rebuildPending()) {
                rebuiltAt = at;
                wetAtRebuild = wet;
            }
            // The return is the first block, from the rebuild on, over which the wet gain rises.
            // Its position is known only to a block, hence the tolerance of two blocks below.
            if (returnsAt < 0 && rebuiltAt >= 0 && reverb->currentWet() > wet)
                returnsAt = at;
        }
        ASSERT_GE(rebuiltAt, 0);
        EXPECT_LT(wetAtRebuild, 0.01f);
        if (row.index == EconomyReverb::kSize) {
            EXPECT_NE(reverb->baseLength(), before);
        }
        EXPECT_NEAR(returnsAt, row.muteSeconds * kRate, 2 * block) << row.index;
        // The memory was kept: the tail comes back with the wet path.
        EXPECT_GT(peakOf(out.left, returnsAt, returnsAt + int(0.1f * kRate)), 1e-3f);
        // No step from the rebuild on is larger than those of the same tail
        // left unchanged.
        TimeEffectRig unchanged("EconomyReverb", kRate);
        // The reference gets the same input and block length but no parameter change, so its steps
        // are those natural to this tail. A click from the rebuild or the fade-in would exceed
        // them.
        unchanged.set(EconomyReverb::kMix, 1.0f);
        unchanged.module->prepare(&unchanged.info);
        unchanged.run(in, block);
        const Signal reference = unchanged.runSilent(total, block);
        EXPECT_LE(largestStep(out.left, rebuiltAt, total), largestStep(reference.left, rebuiltAt, total));
        EXPECT_LE(largestStep(out.right, rebuiltAt, total), largestStep(reference.right, rebuiltAt, total));
    }
}

TEST(EconomyReverbGains, MixAndWidthSetDryWetAndWidthTargets)
{
    struct Row
    {
        float mix, width;
        float dry, wet, widthTarget;
    };
    // The rows agree with a dry gain of 1 - Mix * Mix and a wet gain of 0.37 - 0.1 * Width times
    // the smaller of Mix and 2 * Mix * Mix. For Mix 0.25 and Width 0.5 that is 0.32 * 0.125 =
    // 0.04. The width target is half of 1 - Width.
    const Row rows[] = {
        {0.0f, 0.5f, 1.0f, 0.0f, 0.25f},
        {1.0f, 0.0f, 0.0f, 0.37f, 0.5f},
        {1.0f, 1.0f, 0.0f, 0.27f, 0.0f},
        {0.25f, 0.5f, 1.0f - 0.0625f, 0.32f * 2.0f * 0.0625f, 0.25f},
        {0.75f, 0.5f, 1.0f - 0.5625f, 0.32f * 0.75f, 0.25f},
    };
    for (const Row& row : rows) {
        TimeEffectRig rig("EconomyReverb", kRate);
        rig.set(EconomyReverb::kWidth, row.width);
        rig.set(EconomyReverb::kMix, row.mix);
        EXPECT_FLOAT_EQ(economy(rig)->dryTarget(), row.dry) << row.mix << " " << row.width;
        EXPECT_NEAR(economy(rig)->wetTarget(), row.wet, 1e-6f) << row.mix << " " << row.width;
        EXPECT_FLOAT_EQ(economy(rig)->widthTarget(), row.widthTarget) << row.width;
    }
    // Mix 0 passes the input unchanged.
    TimeEffectRig dry("EconomyReverb", kRate);
    dry.set(EconomyReverb::kMix, 0.0f);
    // Preparing after the Mix setting starts the run at its target gains; a glide from the default
    // Mix would break the exact comparison below.
    dry.module->prepare(&dry.info);
    const Signal in = noise(8192, 0.4f);
    const Signal out = dry.run(in, 512);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
}

TEST(EconomyReverbGains, WidthZeroGivesBothSidesOneSignalAndFullWidthTwo)
{
    for (float width : {0.0f, 1.0f}) {
        TimeEffectRig rig("EconomyReverb", kRate);
        rig.set(EconomyReverb::kWidth, width);
        rig.set(EconomyReverb::kMix, 1.0f);
        rig.module->prepare(&rig.info);
        const Signal out = rig.run(noise(int(0.5f * kRate), 0.3f), 512);
        // The largest gap between the sides is judged against the left peak, so the limits do not
        // depend on how loud the reverb is.
        double difference = 0.0;
        for (int i = 0; i < out.frames(); ++i)
            difference = std::max(difference, double(std::fabs(out.left[size_t(i)] - out.right[size_t(i)])));
        if (width == 0.0f) {
            EXPECT_LT(difference, 1e-6 * peakOf(out.left)) << width;
        } else {
            EXPECT_GT(difference, 0.1 * peakOf(out.left)) << width;
        }
    }
}

TEST(EconomyReverbSilence, StopsHalfASecondAfterItsOutputFallsBelowTheFloor)
{
    TimeEffectRig rig("EconomyReverb", kRate);
    // A short Time lets the tail end well inside the eight seconds allowed below.
    rig.set(EconomyReverb::kRevTime, 0.2f);
    rig.run(impulse(512), 512);
    const int block = 256;
    const Stop stop = stopAfterInput(rig, int(8.0f * kRate), block);
    // Both positions must have been found before their distance means anything.
    ASSERT_GE(stop.lastLoud, 0);
    ASSERT_GE(stop.silentFrom, 0);
    // Half a second is 22050 frames; two blocks of 256 are allowed because stopping is seen at
    // block granularity.
    EXPECT_NEAR(stop.silentFrom - stop.lastLoud, 0.5f * kRate, 2 * block);
    // The reported tail must cover the actual stop, since a host may cease calling the module
    // after that many frames. The 512 added are the frames of the impulse run.
    EXPECT_LE(stop.silentFrom, economy(rig)->tailFrames() + 512);
}
