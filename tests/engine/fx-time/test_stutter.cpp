// Stutter: the first step of every interval and its repeats, interval
// lengths and their limit, the pitch sweep and its run-out, the freeze and
// its decay, and On.
#include "TimeEffectRig.h"

#include "engine/fx-time/Stutter.h"

#include <cmath>

using namespace Nox::T8;
using fxtime::Signal;
using fxtime::TimeEffectRig;

namespace {

Signal tones(int frames, std::initializer_list<float> hz, float rate = 44100.0f)
{
    Signal s(frames);
    for (int i = 0; i < frames; ++i) {
        float v = 0.0f;
        for (float f : hz)
            v += 0.3f * std::sin(2.0f * float(M_PI) * f * float(i) / rate);
        s.left[size_t(i)] = s.right[size_t(i)] = v;
    }
    return s;
}

// Noise without its highs: a half-sample read offset barely changes it,
// while any two stretches of it are unrelated.
Signal noise(int frames)
{
    Signal s(frames);
    unsigned state = 3;
    float low = 0.0f, lower = 0.0f;
    for (int i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        low += (float(int(state >> 16) - 32768) / 32768.0f - low) * 0.5f;
        lower += (low - lower) * 0.5f;
        s.left[size_t(i)] = s.right[size_t(i)] = 2.0f * lower;
    }
    return s;
}

double correlation(const std::vector<float>& a, int from, const std::vector<float>& b, int otherFrom, int n)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 0; i < n; ++i) {
        const double x = a[size_t(from + i)], y = b[size_t(otherFrom + i)];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return ab / std::sqrt(aa * bb + 1e-30);
}

double rms(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += double(x[size_t(i)]) * x[size_t(i)];
    return std::sqrt(sum / std::max(1, to - from));
}

double frequency(const std::vector<float>& x, int from, int to)
{
    int first = -1, last = -1, count = 0;
    for (int i = from + 1; i < to; ++i)
        if (x[size_t(i - 1)] < 0.0f && x[size_t(i)] >= 0.0f) {
            if (first < 0)
                first = i;
            last = i;
            ++count;
        }
    return count > 1 ? (count - 1) * 44100.0 / double(last - first) : 0.0;
}

float stepsValue(int index) { return float(index) / 18.0f; }

} // namespace

TEST(Stutter, DefaultsRepeatTheFirstSixteenthStepFourTimes)
{
    // At 48 kHz the sixteenth's steps are whole frames (1,200); at 44.1 kHz
    // the interval is 5,512.5 frames (checked with the other lengths).
    TimeEffectRig rig("Stutter", 48000.0f);
    ASSERT_NE(rig.module, nullptr);
    const Signal in = noise(8 * 6000);
    const Signal out = rig.run(in, 512);
    for (int k = 1; k < 7; ++k) {
        const int start = k * 6000;
        // The first step plays the live input.
        EXPECT_GT(correlation(out.left, start + 200, in.left, start + 200, 900), 0.95) << "interval " << k;
        for (int s = 1; s < 5; ++s) {
            const int at = start + s * 1200;
            EXPECT_GT(correlation(out.left, at + 200, in.left, start + 200, 900), 0.95)
                << "interval " << k << ", repeat " << s;
            EXPECT_LT(std::fabs(correlation(out.left, at + 200, in.left, at + 200, 900)), 0.4)
                << "interval " << k << ", repeat " << s;
        }
    }
}

TEST(Stutter, TwoStepsRepeatTheFirstHalf)
{
    // At 48 kHz a sixteenth is 6,000 frames: both halves read whole frames
    // back, so after the cross-fades they differ only by the wet low cut.
    TimeEffectRig rig("Stutter", 48000.0f);
    rig.set(Stutter::kNumSteps, stepsValue(0)); // "2"
    const Signal in = tones(8 * 6000, {1000.0f, 1510.0f}, 48000.0f);
    const Signal out = rig.run(in, 256);
    for (int k = 2; k < 7; ++k) {
        const int first = k * 6000, second = first + 3000;
        float worst = 0.0f;
        for (int i = 250; i < 2950; ++i)
            worst = std::max(worst, std::fabs(out.left[size_t(second + i)] - out.left[size_t(first + i)]));
        EXPECT_LT(worst, 2e-3f) << "interval " << k;
    }
}

TEST(Stutter, IntervalsStayWithinASecondAndLongSyncedOnesEndOnTheGrid)
{
    struct Case
    {
        const char* what;
        float sync, interval;
        double tempo;
        float frames;
    };
    for (const Case& c : {Case{"1000 ms free", 0.0f, 1.0f, 120.0, 44100.0f},
                          Case{"1/4 at 30 BPM", 1.0f, 1.0f, 30.0, 44100.0f},
                          Case{"1/4 at 120 BPM", 1.0f, 1.0f, 120.0, 22050.0f},
                          Case{"1/16 at 120 BPM", 1.0f, 0.5f, 120.0, 5512.5f}}) {
        TimeEffectRig rig("Stutter", 44100.0f, c.tempo);
        rig.set(Stutter::kSync, c.sync);
        rig.set(Stutter::kIntervalLength, c.interval);
        rig.run(Signal(3 * 44100), 512);
        EXPECT_NEAR(dynamic_cast<Stutter*>(rig.module)->intervalFrames(), c.frames, 1.0f) << c.what;
    }
    // A quarter started off the grid ends on it.
    const double late = 0.3;
    TimeEffectRig rig("Stutter", 44100.0f, 120.0, 512, false);
    rig.info.setPosition(&late);
    rig.module->prepare(&rig.info);
    rig.set(Stutter::kIntervalLength, 1.0f);
    float l[1] = {}, r[1] = {};
    rig.block(l, r, 1, false);
    EXPECT_NEAR(dynamic_cast<Stutter*>(rig.module)->intervalFrames(), 0.7 * 22050.0, 1.0);
}

TEST(Stutter, SweepRaisesEachRepeatByFiveSemitonesAndFallingRepeatsRunOut)
{
    TimeEffectRig up("Stutter");
    up.set(Stutter::kSync, 0.0f);
    up.set(Stutter::kIntervalLength, 1.0f); // 1000 ms
    up.set(Stutter::kNumSteps, stepsValue(2)); // "4"
    up.set(Stutter::kSweep, 1.0f);
    const Signal in = tones(3 * 44100, {400.0f});
    const Signal out = up.run(in, 512);
    const double ratio = std::pow(2.0, 5.0 / 12.0) - 1.0;
    for (int s = 1; s < 3; ++s) {
        const int at = 44100 + s * 11025;
        EXPECT_NEAR(frequency(out.left, at + 500, at + 5000), 400.0 * (1.0 + s * ratio), 6.0) << "repeat " << s;
    }

    TimeEffectRig down("Stutter");
    down.set(Stutter::kSync, 0.0f);
    down.set(Stutter::kIntervalLength, 1.0f);
    down.set(Stutter::kNumSteps, stepsValue(6)); // "8": steps of 5,512.5 frames
    down.set(Stutter::kSweep, 0.0f);             // -5 semitones a repeat
    const Signal fell = down.run(in, 512);
    // The fourth repeat reaches a speed offset of -1: silent.
    EXPECT_GT(rms(fell.left, 44100 + 5513 + 500, 44100 + 2 * 5512), 0.05);
    EXPECT_LT(rms(fell.left, 44100 + 4 * 5513 + 500, 44100 + 5 * 5512), 1e-4);
}

TEST(Stutter, FreezeRepeatsTheCapturedIntervalAndFallsFortyDecibelsOverItsDecay)
{
    TimeEffectRig rig("Stutter");
    rig.set(Stutter::kSync, 0.0f);
    rig.set(Stutter::kIntervalLength, std::sqrt(90.0f / 990.0f)); // 100 ms
    rig.set(Stutter::kNumSteps, stepsValue(0));                    // "2"
    rig.set(Stutter::kDecay, float(std::log(20.0) / std::log(2000.0))); // 1 s
    rig.set(Stutter::kFreezeVol, 2.0f / 3.0f);                           // 0 dB
    const Signal sound = tones(44100, {300.0f});
    rig.run(sound, 512);
    rig.set(Stutter::kFreeze, 1.0f);
    // The input stops; the frozen repeats go on and fade.
    const Signal out = rig.run(Signal(3 * 44100), 512);
    const double early = rms(out.left, 8820, 13230), later = rms(out.left, 8820 + 44100, 13230 + 44100);
    EXPECT_GT(early, 0.05);
    EXPECT_NEAR(20.0 * std::log10(later / early), -40.0, 3.0);

    // Released: the next interval plays the (silent) input again.
    rig.set(Stutter::kFreeze, 0.0f);
    const Signal after = rig.run(Signal(22050), 512);
    EXPECT_LT(rms(after.left, 11025, 22050), 1e-5);
}

TEST(Stutter, OffGivesTheDryInput)
{
    TimeEffectRig rig("Stutter");
    rig.set(Stutter::kOn, 0.5f); // on: one half counts as on
    rig.set(Stutter::kOn, 0.0f);
    rig.settle(44100);
    const Signal in = noise(22050);
    const Signal out = rig.run(in, 512);
    for (int i = 0; i < in.frames(); ++i)
        ASSERT_NEAR(out.left[size_t(i)], in.left[size_t(i)], 1e-6f) << "frame " << i;
}
