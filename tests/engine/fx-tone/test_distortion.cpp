// "Distortion": the dry path at Mix 0, one wet signal without Stereo, the
// top of the high cut, silence right after prepare whatever the Edge, and a
// tail that every change restarts.
#include "DriveTestRig.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-tone/Distortion.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Nox::T8;
using namespace fxtone;

namespace {

Distortion& distortionOf(ToneRig& rig)
{
    auto* d = dynamic_cast<Distortion*>(rig.module);
    EXPECT_NE(d, nullptr);
    return *d;
}

// Different signals on the two inputs.
Audio unequal(int frames)
{
    Audio a = noise(frames, 3);
    Audio s = sine(frames, 220.0f, 48000.0f, 0.8f);
    for (int i = 0; i < frames; ++i)
        a.channel[1][size_t(i)] = s.channel[1][size_t(i)];
    return a;
}

TEST(Distortion, MixZeroPassesTheDryInputBitForBit)
{
    const std::vector<std::vector<StoredValue>> cases = {
        {},
        {{Distortion::kStereo, 1.0f}},
        {{Distortion::kMode, 1.0f}, {Distortion::kBias, 1.0f}, {Distortion::kDrive, 1.0f}},
        {{Distortion::kMode, 0.5f}, {Distortion::kHighCut, 1.0f}, {Distortion::kPreShape, 0.0f}},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        std::vector<StoredValue> settings = cases[n];
        settings.push_back({Distortion::kMix, 0.0f});
        auto rig = preparedWith("Distortion", settings);
        Audio audio = unequal(20000);
        const Audio dry = audio;
        rig->run(audio, {333});
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ(audio.channel[c], dry.channel[c]) << "case " << n << ", channel " << c;
    }
}

// Without Stereo one wet signal feeds both sides; each side is mixed with
// its own dry input. The switch is on from one half.
TEST(Distortion, StereoOffMakesOneWetSignal)
{
    struct Case
    {
        float stereo, mix;
        bool same;
    };
    for (const Case& c : {Case{0.0f, 1.0f, true}, Case{0.49f, 1.0f, true}, Case{0.5f, 1.0f, false},
                          Case{1.0f, 1.0f, false}}) {
        auto rig = preparedWith(
            "Distortion", {{Distortion::kStereo, c.stereo}, {Distortion::kMix, c.mix}, {Distortion::kDrive, 0.8f}});
        Audio audio = unequal(24000);
        rig->run(audio, {512});
        float largest = 0.0f;
        for (int i = 0; i < 24000; ++i)
            largest = std::max(largest, std::fabs(audio.channel[0][size_t(i)] - audio.channel[1][size_t(i)]));
        if (c.same)
            EXPECT_LE(largest, 1e-6f) << "Stereo at " << c.stereo;
        else
            EXPECT_GT(largest, 0.01f) << "Stereo at " << c.stereo;
    }

    // Half wet: each side keeps its own dry half.
    auto rig = preparedWith("Distortion", {{Distortion::kMix, std::sqrt(0.5f)}});
    Audio audio = unequal(4096);
    const Audio dry = audio;
    rig->run(audio, {512});
    for (int i = 0; i < 4096; ++i) {
        const float wetLeft = 2.0f * audio.channel[0][size_t(i)] - dry.channel[0][size_t(i)];
        const float wetRight = 2.0f * audio.channel[1][size_t(i)] - dry.channel[1][size_t(i)];
        ASSERT_NEAR(wetLeft, wetRight, 1e-5f) << i;
    }
}

// Mode's value sets the post-shaper amount continuously, 220 at the top;
// only the value text snaps to the nearest choice.
TEST(Distortion, PostShaperAmountFollowsModeContinuously)
{
    ToneRig rig("Distortion");
    Distortion& d = distortionOf(rig);
    for (auto [v, amount] : {std::pair{0.0f, 0.0f}, {0.3f, 66.0f}, {0.5f, 110.0f}, {0.8f, 176.0f}, {1.0f, 220.0f}}) {
        rig.set(Distortion::kMode, v);
        EXPECT_NEAR(d.postShaper().target, amount, 1e-3f) << v;
    }
}

TEST(Distortion, HighCutTopQuarterOpensToOnePointFive)
{
    ToneRig rig("Distortion");
    Distortion& d = distortionOf(rig);
    const float rate = 48000.0f;
    struct Case
    {
        float v, coefficient;
    };
    auto plain = [&](float v) { return onePoleCoefficient(vxTypes::expHigh.toPlain(v) / rate); };
    for (const Case& c : {Case{0.0f, onePoleCoefficient(1000.0f / rate)}, Case{0.75f, plain(0.75f)},
                          Case{0.875f, plain(0.875f) + 0.5f * (1.5f - plain(0.875f))}, Case{1.0f, 1.5f}}) {
        rig.set(Distortion::kHighCut, c.v);
        EXPECT_NEAR(d.highCut().target, c.coefficient, 1e-5f) << c.v;
    }
}

// The clipper's previous values and the DC trackers start at the bias, so
// zeros right after prepare come out as zeros, whatever Edge and Mode.
TEST(Distortion, SilentRightAfterPrepareWithAnyEdge)
{
    for (float edge : {0.0f, 0.4f, 1.0f})
        for (float mode : {0.0f, 0.5f, 1.0f})
            for (bool stereo : {false, true}) {
                auto rig = preparedWith("Distortion", {{Distortion::kBias, edge},
                                         {Distortion::kMode, mode},
                                         {Distortion::kStereo, stereo ? 1.0f : 0.0f}});
                Audio audio(2048);
                rig->run(audio, {256});
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 2048; ++i)
                        ASSERT_NEAR(audio.channel[c][size_t(i)], 0.0f, 1e-6f)
                            << "Edge " << edge << ", Mode " << mode << ", Stereo " << stereo << ", channel " << c
                            << " at " << i;
            }
}

// Silent blocks the module renders before it reports silence.
int renderedSilentBlocks(ToneRig& rig, int block)
{
    int rendered = 0;
    for (; rendered < 10000; ++rendered) {
        Audio quiet(block);
        const unsigned flags = rig.silent(quiet, 0, block);
        if (flags & 2u)
            break;
        for (float v : quiet.channel[0])
            EXPECT_TRUE(std::isfinite(v));
    }
    return rendered;
}

TEST(Distortion, EveryChangeRestartsTheTail)
{
    const int block = 256;
    const int tailBlocks = (9600 + block - 1) / block;
    auto rig = preparedWith("Distortion", {{Distortion::kDrive, 0.8f}});
    Audio audio = noise(4096);
    rig->run(audio, {block});
    EXPECT_EQ(renderedSilentBlocks(*rig, block), tailBlocks);

    // Past the tail a change is processed and heard out for a whole tail.
    for (const StoredValue& change : {StoredValue{Distortion::kMix, 0.5f}, StoredValue{Distortion::kStereo, 1.0f},
                                  StoredValue{Distortion::kDrive, 0.8f}}) {
        rig->set(change.index, change.value);
        const int rendered = renderedSilentBlocks(*rig, block);
        EXPECT_GE(rendered, tailBlocks) << "parameter " << change.index;
        EXPECT_LT(rendered, 4 * tailBlocks) << "parameter " << change.index;
    }

    // Within the tail a change starts it again.
    Audio again = noise(4096);
    rig->run(again, {block});
    for (int n = 0; n < tailBlocks / 2; ++n) {
        Audio quiet(block);
        rig->silent(quiet, 0, block);
    }
    rig->set(Distortion::kOutput, 0.9f);
    EXPECT_GE(renderedSilentBlocks(*rig, block), tailBlocks);
}

// Hard, Soft and Wrap fold the clipped wave more and more: on a loud sine
// the share of energy off the fundamental grows.
TEST(Distortion, ModesFoldTheClippedWave)
{
    double previous = -1.0;
    for (float mode : {0.0f, 0.5f, 1.0f}) {
        auto rig = preparedWith("Distortion",
                                {{Distortion::kMode, mode}, {Distortion::kDrive, 0.7f}, {Distortion::kHighCut, 1.0f}});
        Audio audio = sine(48000, 200.0f, 48000.0f, 0.5f);
        rig->run(audio, {512});
        // Correlation with the fundamental over whole cycles.
        double s = 0.0, c = 0.0, total = 0.0;
        for (int i = 24000; i < 48000; ++i) {
            const double x = audio.channel[0][size_t(i)];
            const double phase = 2.0 * M_PI * 200.0 * i / 48000.0;
            s += x * std::sin(phase);
            c += x * std::cos(phase);
            total += x * x;
        }
        const double fundamental = 2.0 * (s * s + c * c) / 24000.0;
        const double rest = total - fundamental;
        ASSERT_GT(total, 0.0);
        const double share = rest / total;
        EXPECT_GT(share, previous) << "Mode " << mode;
        previous = share;
    }
}

} // namespace
