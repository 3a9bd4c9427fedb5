// NonLinearReverb: the gated geometry and its cut-off burst, the gate that
// stays shut after a rebuild, the reverse swell (pinned by a golden
// response), its time floor, width and dry delay, the mono ring at every
// rate, the Shape step and 'PTCC'.
//
// The golden response: set ZOKA_PRINT_GOLDEN=1 in the environment and run
// ReverseSwell.ImpulseResponseMatchesItsGolden; it prints the table to
// paste over kReverseGolden below.
#include "ReverbMeasures.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/NonLinearReverb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace fxtime;
using Nox::T8::NonLinearReverb;

namespace {

// The cast gives null if the rig holds another module type. The tests use the result to read state
// the base interface does not offer, such as stageLength() and gateFilled().
NonLinearReverb* nonLinear(TimeEffectRig& rig)
{
    return dynamic_cast<NonLinearReverb*>(rig.module);
}

// A module prepared with these settings (index, value).
struct Setting
{
    int index;
    float value;
};
// Sets every value before the single prepare(), so the geometry can be read right afterwards
// without running a block. Values a test sets after this call take the live path instead.
void prepareWith(TimeEffectRig& rig, std::initializer_list<Setting> settings)
{
    for (const Setting& s : settings)
        rig.set(s.index, s.value);
    rig.module->prepare(&rig.info);
}

// RMS of the reverse impulse response (Time 50 %, Mix 100 %, 44.1 kHz) in
// windows of 50 ms over its first second, left then right.
constexpr int kGoldenWindows = 20;
// Indexed by side, then by window of 2205 frames. The loudest entry on both sides is window 4, 200
// to 250 ms after the impulse.
const double kReverseGolden[2][kGoldenWindows] = {
    {2.524041e-05, 3.661014e-04, 2.741530e-03, 9.366490e-03, 1.130354e-02, 5.163968e-03, 2.012964e-03,
     1.756627e-03, 1.276219e-03, 6.673774e-04, 2.655493e-04, 8.766451e-05, 2.583401e-05, 7.334274e-06,
     2.053156e-06, 6.069644e-07, 2.860509e-07, 1.626281e-07, 8.220505e-08, 3.660691e-08},
    {2.915383e-05, 4.229278e-04, 3.167335e-03, 1.081965e-02, 1.305337e-02, 5.983702e-03, 2.280715e-03,
     2.027585e-03, 1.471462e-03, 7.761110e-04, 3.079676e-04, 1.013854e-04, 2.983465e-05, 8.459581e-06,
     2.370186e-06, 7.022944e-07, 3.296856e-07, 1.862504e-07, 9.318751e-08, 4.049911e-08},
};

} // namespace

// Pins exact lengths at both ends of the Time range, each at a different sample rate, so a change
// in rounding or in the choice of table row shows up as a wrong integer.
TEST(GatedGeometry, StagesFollowTheTableAtTheShortestAndLongestTime)
{
    struct Row
    {
        float rate;
        float time;
        // Entry n - 1 holds stageLength(n), since the stages are asked for from 1. The last five
        // of the long row are written as products to keep their common multiplier visible: 2520 *
        // 13 = 32760.
        int stages[11];
    };
    const Row rows[] = {
        {44100.0f, 0.0f, {60, 89, 131, 194, 286, 422, 1512, 378, 252, 216, 168}},
        // 1000 ms at 48 kHz: g = 34368, row 2 times 13, k = 13 x 0.1.
        {48000.0f, 1.0f, {856, 1262, 1862, 2746, 4054, 5983, 2520 * 13, 504 * 13, 360 * 13, 315 * 13, 280 * 13}},
    };
    for (const Row& row : rows) {
        TimeEffectRig rig("NonLinearReverb", row.rate);
        prepareWith(rig, {{NonLinearReverb::kRevTime, row.time}});
        // Shape is left at its default here. If that were Reverse, the lengths would belong to the
        // other geometry, so the test stops at once.
        ASSERT_FALSE(nonLinear(rig)->reverse());
        for (int n = 1; n <= 11; ++n)
            EXPECT_EQ(nonLinear(rig)->stageLength(n), row.stages[n - 1]) << row.rate << " stage " << n;
    }
}

TEST(GatedSound, AnImpulseGivesADenseBurstThatEnds)
{
    const float rate = 44100.0f;
    TimeEffectRig rig("NonLinearReverb", rate);
    // Mix at 100 % brings the dry gain to 0, so the peak measured below belongs to the burst and
    // not to the impulse itself.
    prepareWith(rig, {{NonLinearReverb::kRevTime, 0.0f}, {NonLinearReverb::kMix, 1.0f}});
    const Signal out = rig.run(impulse(int(0.5f * rate)), 512);
    const float burst = peakOf(out.left, 0, int(0.1f * rate));
    // Must hold before going on: the burst peak sets the threshold of the density count and is the
    // divisor in both level checks.
    ASSERT_GT(burst, 0.0f);
    // Dense: most samples of its first 50 ms sound.
    int sounding = 0;
    for (int i = 0; i < int(0.05f * rate); ++i)
        sounding += std::fabs(out.left[size_t(i)]) > 1e-3f * burst;
    // 2205 frames are looked at and more than 1102 of them must exceed a thousandth of the peak.
    EXPECT_GT(sounding, int(0.025f * rate));
    const int after = int(0.2f * rate);
    EXPECT_LT(dB(peakOf(out.left, after) / burst), -60.0);
    EXPECT_LT(dB(peakOf(out.right, after) / burst), -60.0);
}

// Changes Pre-Delay while noise is running, then follows three phases block by block: waiting for
// the rebuild, gate filling, gate filled. Only whole blocks of the middle phase are checked for
// silence.
TEST(GatedSound, AfterARebuildTheWetPathStaysSilentUntilTheGateIsFilled)
{
    const float rate = 44100.0f;
    TimeEffectRig rig("NonLinearReverb", rate);
    prepareWith(rig, {{NonLinearReverb::kMix, 1.0f}});
    NonLinearReverb* reverb = nonLinear(rig);
    const int block = 64;
    rig.run(noise(int(0.3f * rate), 0.3f), block);
    // Set without prepare(), so the rebuild has to happen while audio runs. The noise goes on
    // through it, so silence afterwards cannot come from a missing input.
    rig.set(NonLinearReverb::kPreDelay, 0.3f);
    const Signal in = noise(int(1.0f * rate), 0.3f, 9);
    // The rig processes in place, so the block loop works on a copy.
    Signal out = in;
    bool rebuilt = false;
    int filledAt = -1;
    for (int at = 0; at + block <= in.frames(); at += block) {
        rig.block(out.left.data() + at, out.right.data() + at, block, false);
        // Nothing pending and an unfilled gate mean the new geometry is in use. This block is not
        // checked itself: the state is read after it and does not tell where inside it the change
        // fell.
        if (!reverb->rebuildPending() && !reverb->gateFilled() && !rebuilt) {
            rebuilt = true;
            continue;
        }
        if (rebuilt && filledAt < 0) {
            // The gate filled somewhere inside this block, so its later frames may already sound
            // and it is left out of the silence check.
            if (reverb->gateFilled()) {
                filledAt = at;
                continue;
            }
            // Exactly zero, not just quiet: the gate has to be shut, and Mix 100 % leaves no dry
            // signal to allow for.
            EXPECT_EQ(peakOf(out.left, at, at + block), 0.0f) << at;
            EXPECT_EQ(peakOf(out.right, at, at + block), 0.0f) << at;
        }
    }
    // Without these two checks the loop could end without having tested a single block for
    // silence.
    ASSERT_TRUE(rebuilt);
    ASSERT_GE(filledAt, 0);
    EXPECT_GT(peakOf(out.left, filledAt + block), 0.0f);
}

TEST(ReverseSwell, ImpulseResponseMatchesItsGolden)
{
    const float rate = 44100.0f;
    TimeEffectRig rig("NonLinearReverb", rate);
    // Time and Width stay at their defaults, so changing either default moves the response away
    // from the golden table.
    prepareWith(rig, {{NonLinearReverb::kShape, 1.0f}, {NonLinearReverb::kMix, 1.0f}});
    ASSERT_TRUE(nonLinear(rig)->reverse());
    const int window = int(0.05f * rate);
    const Signal out = rig.run(impulse(kGoldenWindows * window), 512);
    // Printed with 7 digits, compared to 1 in 1000.
    double measured[2][kGoldenWindows];
    for (int w = 0; w < kGoldenWindows; ++w) {
        measured[0][w] = rmsOf(out.left, w * window, (w + 1) * window);
        measured[1][w] = rmsOf(out.right, w * window, (w + 1) * window);
    }
    // Only the presence of the variable counts; even a value of 0 turns printing on. The rows come
    // out as C++ initialisers.
    if (std::getenv("ZOKA_PRINT_GOLDEN")) {
        for (auto& side : measured) {
            std::printf("    {");
            for (int w = 0; w < kGoldenWindows; ++w)
                std::printf("%s%.6e", w ? ", " : "", side[w]);
            std::printf("},\n");
        }
    }
    // The tolerance is relative to each window. A fixed one taken from the loudest, 1.1e-5, would
    // be larger than the whole last window at 3.7e-8 and would check nothing there.
    for (int c = 0; c < 2; ++c)
        for (int w = 0; w < kGoldenWindows; ++w)
            EXPECT_NEAR(measured[c][w], kReverseGolden[c][w], 1e-3 * kReverseGolden[c][w])
                << "side " << c << " window " << w;
    // A swell: it builds up to its loudest well after the impulse.
    const int loudest = int(std::max_element(measured[0], measured[0] + kGoldenWindows) - measured[0]);
    EXPECT_GE(loudest, 2);
    EXPECT_GT(measured[0][loudest], 2.0 * measured[0][0]);
}

TEST(ReverseSwell, TimesBelowFourPercentPlayAsFourPercent)
{
    // Builds a fresh rig for each Time, so no lengths carry over from the value before.
    auto stages = [](float time) {
        TimeEffectRig rig("NonLinearReverb", 44100.0f);
        prepareWith(rig, {{NonLinearReverb::kShape, 1.0f}, {NonLinearReverb::kRevTime, time}});
        std::vector<int> lengths;
        for (int n = 1; n < NonLinearReverb::kPositions; ++n)
            lengths.push_back(nonLinear(rig)->stageLength(n));
        return lengths;
    };
    const std::vector<int> floor = stages(0.04f);
    EXPECT_EQ(stages(0.0f), floor);
    EXPECT_EQ(stages(0.02f), floor);
    // The floor must not reach up to 5 %. By the formula below, 4 % gives 479 x 0.003675 = 1.76, a
    // first stage of 1, while 5 % gives 2.75, a stage of 2.
    EXPECT_NE(stages(0.05f), floor);
    // k = 0.04^2 x 44100 / 19200: the first stage is int(479 k).
    EXPECT_EQ(floor[0], int(479.0f * 0.04f * 0.04f * 44100.0f * 5.2083335e-05f));
}

TEST(ReverseSwell, DryDelayPutsTheDrySignalBehindTheSwell)
{
    const float rate = 44100.0f;
    TimeEffectRig rig("NonLinearReverb", rate);
    prepareWith(rig, {{NonLinearReverb::kShape, 1.0f}, {NonLinearReverb::kDryDelay, 1.0f}});
    // dryDelay() counts two positions per frame: 1.5 s is 66150 frames at 44.1 kHz, hence 132300.
    // The output below is indexed in frames, so dryAt has no factor of 2.
    EXPECT_EQ(nonLinear(rig)->dryDelay(), 2 * int(1.5f * rate));
    const Signal out = rig.run(impulse(int(2.0f * rate), true, true, 0.5f), 512);
    const int dryAt = int(1.5f * rate);
    // The dry impulse, at its gain for Mix 50 %, 1.5 s late.
    EXPECT_NEAR(out.left[size_t(dryAt)], 0.5f * 0.75f, 0.01f);
    // Finds the largest magnitude, ending 10 frames short of the dry impulse so that the impulse
    // cannot be taken for the swell.
    const int swellPeak = int(std::max_element(out.left.begin(), out.left.begin() + dryAt - 10,
                                               [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                              out.left.begin());
    EXPECT_GT(swellPeak, int(0.05f * rate));
    EXPECT_LT(swellPeak, dryAt);
    // No undelayed copy of the dry impulse may remain at frame 0.
    EXPECT_LT(std::fabs(out.left[0]), 1e-3f);
}

TEST(ReverseSwell, WidthGlidesToAThirdAtFullAndToNoneAtZero)
{
    struct Row
    {
        float width;
        float glidesTo;
    };
    for (const Row& row : {Row{1.0f, 0.33f}, Row{0.0f, 0.0f}}) {
        TimeEffectRig rig("NonLinearReverb", 44100.0f);
        prepareWith(rig, {{NonLinearReverb::kShape, 1.0f}, {NonLinearReverb::kWidth, row.width},
                          {NonLinearReverb::kMix, 1.0f}});
        // The width is read only after half a second of audio, because it moves towards its target
        // as blocks run.
        const Signal out = rig.run(impulse(int(0.5f * 44100.0f)), 256);
        EXPECT_NEAR(nonLinear(rig)->currentWidth(), row.glidesTo, 1e-4f) << row.width;
        if (row.width == 0.0f) {
            // Both sides carry the first chain's output, the right louder.
            for (int i = 0; i < out.frames(); i += 97)
                EXPECT_NEAR(out.right[size_t(i)], 1.155f * out.left[size_t(i)], 1e-6f) << i;
        }
    }
}

// The stage lengths added up give the distance the chain spans in the ring. It must stay below the
// wrap, or the oldest reads would meet newer data. The 48 kHz lengths in the first test add up to
// 68490, against a required ring of about 79200.
TEST(NonLinearReverbRing, TheMonoRingHoldsTheLongestGeometryAtEveryRate)
{
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
        for (float shape : {0.0f, 1.0f}) {
            TimeEffectRig rig("NonLinearReverb", rate);
            prepareWith(rig, {{NonLinearReverb::kShape, shape}, {NonLinearReverb::kRevTime, 1.0f}});
            NonLinearReverb* reverb = nonLinear(rig);
            int span = 0;
            // The two shapes use different numbers of positions, so the sum has to stop at the
            // count of the shape under test.
            for (int n = 1; n < (shape > 0.5f ? NonLinearReverb::kPositions : NonLinearReverb::kGatedPositions); ++n)
                span += reverb->stageLength(n);
            EXPECT_LT(span, reverb->monoWrap()) << rate << " shape " << shape;
            EXPECT_GE(reverb->monoWrap(), int(1.65f * rate)) << rate;
        }
    }
    // 96 kHz, Gated, Time 100 %: about 177,080 positions.
    EXPECT_GT(NonLinearReverb::monoRingLength(96000.0f), 177000);
    for (float rate : {88200.0f, 96000.0f}) {
        TimeEffectRig rig("NonLinearReverb", rate);
        prepareWith(rig, {{NonLinearReverb::kRevTime, 1.0f}, {NonLinearReverb::kMix, 1.0f}});
        const Signal out = rig.run(noise(int(4.0f * rate), 0.3f), 512);
        float largest = 0.0f;
        for (int i = 0; i < out.frames(); ++i) {
            // Checked on each sample because std::max(largest, NaN) returns largest, so the bounds
            // below would never notice a NaN.
            ASSERT_TRUE(std::isfinite(out.left[size_t(i)]) && std::isfinite(out.right[size_t(i)])) << rate << " " << i;
            largest = std::max(largest, std::fabs(out.left[size_t(i)]));
        }
        EXPECT_GT(largest, 0.0f) << rate;
        EXPECT_LT(largest, 10.0f) << rate;
    }
}

TEST(NonLinearReverbShape, AHalfIsReverseAsItsTextShows)
{
    struct Row
    {
        float value;
        bool reverse;
        const char* shown;
    };
    // nextafter gives the largest float below 0.5, which pins the switch point exactly: 0.5 itself
    // already counts as Reverse, for the sound and for the text alike.
    for (const Row& row : {Row{0.0f, false, "Gated"}, Row{std::nextafter(0.5f, 0.0f), false, "Gated"},
                           Row{0.5f, true, "Reverse"}, Row{1.0f, true, "Reverse"}}) {
        TimeEffectRig rig("NonLinearReverb", 44100.0f);
        prepareWith(rig, {{NonLinearReverb::kShape, row.value}});
        EXPECT_EQ(nonLinear(rig)->reverse(), row.reverse) << row.value;
        char text[vxParameterType::kTextSize] = {};
        rig.module->getParameterInfo(NonLinearReverb::kShape)->type->getValueText(text, row.value);
        EXPECT_STREQ(text, row.shown) << row.value;
    }
}

TEST(NonLinearReverbData, PtccMakesThisInstanceFullyWetAtTheNextBlock)
{
    TimeEffectRig rig("NonLinearReverb", 44100.0f);
    // A second instance shows that the new default of Mix belongs to the one module that got the
    // data and is not shared.
    TimeEffectRig other("NonLinearReverb", 44100.0f);
    rig.set(NonLinearReverb::kWidth, 1.0f);
    // The tag alone is the command: it is accepted with no data and a size of 0.
    EXPECT_TRUE(rig.module->setData(int(nox::fourcc("PTCC")), nullptr, 0));
    EXPECT_EQ(rig.module->getParameter(NonLinearReverb::kMix), 1.0f);
    EXPECT_EQ(rig.module->getParameterInfo(NonLinearReverb::kMix)->defaultValue, 1.0f);
    EXPECT_EQ(other.module->getParameterInfo(NonLinearReverb::kMix)->defaultValue, 0.5f);
    float left[64] = {}, right[64] = {};
    // The targets are read after one block has run, which is when the new Mix has to be in effect.
    rig.block(left, right, 64, false);
    EXPECT_FLOAT_EQ(nonLinear(rig)->wetTarget(), 0.1f - 0.04f);
    EXPECT_FLOAT_EQ(nonLinear(rig)->dryTarget(), 0.0f);
}

TEST(GatedSound, RunningSumsLeaveNothingBehindAfterAMinuteOfNoise)
{
    // The gate's sums run without decay; what rounding leaves in them must
    // not keep the module sounding once its input stops.
    const float rate = 44100.0f;
    TimeEffectRig rig("NonLinearReverb", rate);
    prepareWith(rig, {{NonLinearReverb::kRevTime, 1.0f}});
    rig.run(noise(int(60.0f * rate), 0.5f), 512);
    // Feeds up to 12 s of silence and looks for the point from which the output stays under 1e-6.
    // A negative silentFrom fails the test, and the limit is the declared tail plus one block of
    // 512.
    const Stop stop = stopAfterInput(rig, int(12.0f * rate), 512, 1e-6f);
    ASSERT_GE(stop.silentFrom, 0);
    EXPECT_LE(stop.silentFrom, nonLinear(rig)->tailFrames() + 512);
}
