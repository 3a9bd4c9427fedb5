// Slicer: silent steps of a pattern, the dry path at Mix 0, reversed steps
// and their carried reversal, a boundary found late in a step, and the
// rings' reach after the host slows down.
#include "TimeEffectRig.h"

#include "engine/fx-time/Slicer.h"

#include <cmath>

using namespace Nox::T8;
using fxtime::Signal;
using fxtime::TimeEffectRig;

namespace {

float patternValue(int index) { return float(index) / 19.0f; }
float lengthValue(int index) { return float(index) / 10.0f; }
enum { kABCDot = 3, kADotsC = 6, kAllBack = 16 };
enum { k1_16 = 4, k1_2 = 10 };

Signal noise(int frames)
{
    Signal s(frames);
    unsigned state = 7;
    for (int i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        s.left[size_t(i)] = s.right[size_t(i)] = float(int(state >> 16) - 32768) / 65536.0f;
    }
    return s;
}

Signal ramp(int frames, float slope)
{
    Signal s(frames);
    for (int i = 0; i < frames; ++i)
        s.left[size_t(i)] = s.right[size_t(i)] = float(i) * slope;
    return s;
}

double meanSquare(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += double(x[size_t(i)]) * x[size_t(i)];
    return sum / std::max(1, to - from);
}

} // namespace

TEST(Slicer, ABCDotSilencesTheLastQuarterOfEveryBeat)
{
    TimeEffectRig rig("Slicer");
    ASSERT_NE(rig.module, nullptr);
    rig.set(Slicer::kPattern, patternValue(kABCDot));
    rig.set(Slicer::kStepLength, lengthValue(k1_16));
    const int beat = 22050, fade = 177;
    const Signal out = rig.run(noise(8 * beat), 512);
    for (int b = 1; b < 8; ++b) {
        EXPECT_GT(meanSquare(out.left, b * beat + fade, b * beat + 3 * beat / 4 - fade), 1e-3) << "beat " << b;
        EXPECT_LT(meanSquare(out.left, b * beat + 3 * beat / 4 + fade, (b + 1) * beat - 2), 1e-12) << "beat " << b;
    }
}

TEST(Slicer, MixZeroGivesTheInput)
{
    TimeEffectRig rig("Slicer");
    rig.set(Slicer::kPattern, patternValue(kABCDot));
    rig.set(Slicer::kMix, 0.0f);
    rig.settle(44100);
    const Signal in = noise(44100);
    const Signal out = rig.run(in, 512);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
}

TEST(Slicer, ReversedStepsCarryTheirReversalExceptAtStepZero)
{
    // A rising ramp played backwards falls; it jumps up again only where the
    // reversal starts over, once per interval.
    TimeEffectRig rig("Slicer");
    rig.set(Slicer::kPattern, patternValue(kAllBack));
    rig.set(Slicer::kStepLength, lengthValue(k1_16));
    const int beat = 22050;
    const Signal out = rig.run(ramp(7 * beat, 1e-5f), 512);
    for (int b = 1; b < 6; ++b) {
        int rises = 0;
        for (int i = b * beat + 400; i < (b + 1) * beat + 400; ++i)
            rises += out.left[size_t(i)] > out.left[size_t(i - 1)] + 1e-4f;
        EXPECT_GE(rises, 1) << "beat " << b;
        EXPECT_LE(rises, 200) << "beat " << b; // one cross-fade into the live input
        // Falling in the middle of every step, at the input's speed.
        for (int s = 1; s < 8; ++s) {
            const size_t at = size_t(b * beat + s * beat / 8 + beat / 16);
            EXPECT_NEAR(out.left[at] - out.left[at + 100], 100 * 1e-5f, 2e-5f) << "beat " << b << " step " << s;
        }
    }
}

TEST(Slicer, ABoundaryFoundLateInAStepStartsTheNextOneEarly)
{
    // "A...C..." sounds only on steps 0, 4, 8 and 12 of two intervals.
    // Starting 60 % into step 3, step 4 starts at once and lasts 1.4 steps.
    const double start = (3.0 + 0.6) / 8.0; // beats, at "1/16"
    const double tempo = 120.0;
    TimeEffectRig rig("Slicer", 44100.0f, tempo, 512, false);
    rig.info.setPosition(&start);
    rig.module->prepare(&rig.info);
    rig.set(Slicer::kPattern, patternValue(kADotsC));
    rig.set(Slicer::kStepLength, lengthValue(k1_16));
    const double step = 22050.0 / 8.0;
    const Signal out = rig.run(noise(int(4 * step)), 64);
    EXPECT_GT(meanSquare(out.left, 200, int(1.3 * step)), 1e-3);
    EXPECT_LT(meanSquare(out.left, int(1.4 * step) + 200, int(2.3 * step)), 1e-12);
}

TEST(Slicer, ReversedLongIntervalsStillPlayAfterTheHostSlowsDown)
{
    // Prepared at 120 BPM, played at 60 BPM with 8-beat intervals: the
    // reversal reaches two intervals, 16 s back at the end.
    TimeEffectRig rig("Slicer");
    rig.set(Slicer::kPattern, patternValue(kAllBack));
    rig.set(Slicer::kStepLength, lengthValue(k1_2));
    rig.setTempo(60.0);
    const int beat = 44100;
    const Signal in = ramp(16 * beat, 1e-6f);
    const Signal out = rig.run(in, 512);
    // Late in the second interval the ramp plays backwards, not through.
    const size_t at = size_t(15 * beat);
    EXPECT_LT(out.left[at + 1000], out.left[at]);
    EXPECT_GT(std::fabs(out.left[at] - in.left[at]), 0.1f);
}
