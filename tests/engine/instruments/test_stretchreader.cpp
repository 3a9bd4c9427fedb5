// The two-head stretch reader on samples made here: the single-tap and
// crossfading paths, ends and loops in both directions, speeds, the
// crossfade shapes, every layout alike, and taps kept in range whatever the
// owner writes.
#include "engine/content/SynthSamples.h"
#include "engine/instruments/StretchReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using Nox::T8::Sample;
using Nox::T8::StretchReader;

namespace {

// Interleaved frames that rise by 0.001 per frame, the channels after the first negated. Because
// the value grows linearly, an output sample shows which position was read: 0.01075 on the first
// channel is frame 10.75.
std::vector<float> rampValues(int frames, int channels)
{
    std::vector<float> v;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v.push_back(0.001f * float(i) * (c == 0 ? 1.0f : -1.0f));
    return v;
}

// A reader set up the way a voice starts one: all taps at frame, forward,
// main gains 1, no crossfade, the amplitude-complementary shape.
StretchReader readerAt(const Sample& sample, int frame)
{
    StretchReader r;
    r.data = sample.data();
    r.format = sample.format;
    r.channels = sample.channels;
    r.dataFrames = sample.frames;
    r.endFrame = sample.frames;
    // Tap positions are indices into the interleaved samples, not frames: frame 5 of a stereo
    // sample is index 10. The steps below use the same unit, so one frame forward is +channels.
    r.posA = r.posA2 = r.posB = r.posB2 = frame * sample.channels;
    r.stepA = r.stepB = sample.channels;
    const float s = StretchReader::baseScale(sample.format);
    r.scale = s;
    // As a cubic in the phase x from -0.5 to 0.5 this gives 0 at one end and 0.5 + 0.75 - 0.25 = 1
    // at the other. With c2 at 0, the weights at x and -x add up to 2 * c0, the plain scale. The
    // scale is folded into the coefficients, so it has to be known first.
    r.c0 = 0.5f * s;
    r.c1 = 1.5f * s;
    r.c2 = 0.0f;
    r.c3 = -2.0f * s;
    return r;
}

// Replaces the shape readerAt chose and takes the scale from the reader, so it must run after
// readerAt. The curve goes from 0 at -0.5 to 0.7071 + 0.5 - 0.2071 = 1 at 0.5, and at 0 both heads
// weigh 0.7071, whose squares add up to 1.
void useConstantPower(StretchReader& r)
{
    const float s = r.scale;
    r.c0 = 0.7071f * s;
    r.c1 = 1.0f * s;
    r.c2 = -0.8284f * s;
    r.c3 = 0.0f;
}

} // namespace

TEST(StretchReader, RateZeroPlaysOnlyTheOutgoingMainTapAtScaleTimesGain)
{
    auto sample = synth::makeSample(rampValues(200, 1), 1, 48000.0f);
    StretchReader r = readerAt(*sample, 10);
    r.gainA = 0.5f;
    r.posB = 150; // never heard without a crossfade
    // The largest expected value is about 0.015, so a frame left at 9 fails the comparison below.
    std::vector<float> out(20, 9.0f);
    ASSERT_EQ(r.render(out.data(), nullptr, 20, 1.0f), 20);
    EXPECT_FALSE(r.done);
    // Each output averages reads half a frame apart: the ramp at i + 0.75.
    for (int i = 0; i < 20; ++i)
        EXPECT_NEAR(out[size_t(i)], 0.5f * 0.001f * (10.0f + float(i) + 0.75f), 1e-6f) << i;
}

TEST(StretchReader, EndsAndLoopsInBothDirections)
{
    auto stereo = synth::makeSample(rampValues(10, 2), 2, 48000.0f);
    struct Case {
        const char* name;
        int startFrame;
        int step;        // +1 forward, -1 reverse
        int loopLength;  // frames
        int count;
        int written;
        bool done;
        int tapFrameAfter; // -1: not checked
    };
    const Case cases[] = {
        // the head reaches frame 9 in its fourth output frame
        {"forward one-shot", 5, 1, 0, 8, 3, true, -1},
        {"forward loop continues from endFrame - 1 - L", 8, 1, 4, 1, 1, false, 5},
        {"reverse one-shot", 3, -1, 0, 8, 2, true, -1},
        {"reverse loop continues at L", 1, -1, 4, 1, 1, false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StretchReader r = readerAt(*stereo, c.startFrame);
        // Steps count interleaved samples, so a stereo frame is 2 and reverse is -2. Both heads
        // get the same direction.
        r.stepA = r.stepB = 2 * c.step;
        r.loopLength = c.loopLength;
        float left[8] = {}, right[8] = {};
        EXPECT_EQ(r.render(left, right, c.count, 1.0f), c.written);
        EXPECT_EQ(r.done, c.done);
        if (c.tapFrameAfter >= 0) {
            EXPECT_EQ(r.posA, c.tapFrameAfter * 2);
        }
        // the second channel stays the mirror of the first
        for (int i = 0; i < c.written; ++i)
            EXPECT_FLOAT_EQ(right[i], -left[i]);
    }
}

// With checkEnd set, a tap on the last frame ends the call before anything is written, even if it
// belongs to the head that is not heard. With checkEnd cleared, the resting incoming head is left
// out of the decision and the outgoing head alone carries the four frames.
TEST(StretchReader, ATapAlreadyAtItsEndEndsPlaybackOnlyWhenChecked)
{
    auto sample = synth::makeSample(rampValues(16, 1), 1, 48000.0f);
    float out[4] = {};
    StretchReader checked = readerAt(*sample, 2);
    checked.posB = 15; // the incoming head sits on the last frame
    EXPECT_EQ(checked.render(out, nullptr, 4, 1.0f), 0);
    EXPECT_TRUE(checked.done);
    EXPECT_EQ(checked.render(out, nullptr, 4, 1.0f), 0) << "done stays set";

    StretchReader unchecked = readerAt(*sample, 2);
    unchecked.posB = 15;
    unchecked.checkEnd = false;
    EXPECT_EQ(unchecked.render(out, nullptr, 4, 1.0f), 4) << "an unread tap does not end a single-tap call";
    EXPECT_FALSE(unchecked.done);
}

TEST(StretchReader, SpeedAdvancesEveryTapBySpeedFramesPerOutputFrame)
{
    auto sample = synth::makeSample(rampValues(400, 1), 1, 48000.0f);
    for (float speed : {0.5f, 1.0f, 1.5f, 2.0f, 3.0f}) {
        SCOPED_TRACE(speed);
        StretchReader r = readerAt(*sample, 4);
        // Forty frames at this rate move the phase by only 0.004, so no segment end swaps the
        // heads midway. At speed 3 a head gets to frame 124, far from the end of the 400 frames.
        r.rate = 1.0e-4f; // crossfading, so both heads move
        std::vector<float> out(40);
        ASSERT_EQ(r.render(out.data(), nullptr, 40, speed), 40);
        EXPECT_NEAR(r.headFrame(r.posA, r.fracA), 4.0 + 40.0 * speed, 1e-4);
        EXPECT_NEAR(r.headFrame(r.posB, r.fracB), 4.0 + 40.0 * speed, 1e-4);
    }
}

TEST(StretchReader, SegmentEndsSwapTheHeadsAndALowPhaseIsRaised)
{
    auto sample = synth::makeSample(rampValues(100, 1), 1, 48000.0f);
    StretchReader r = readerAt(*sample, 0);
    r.posB = 40;
    r.gainB = 0.75f;
    r.rate = 0.25f;
    float out[16] = {};
    // phase -0.5 + 0.25 per frame reaches 0.5 at the fourth frame, unwritten
    EXPECT_EQ(r.render(out, nullptr, 16, 1.0f), 3);
    EXPECT_FALSE(r.done);
    // The incoming head became the outgoing one: it started at 40 and moved by the three written
    // frames, not by the fourth that ended the segment. Its gain came along with it.
    EXPECT_EQ(r.posA, 43);
    EXPECT_EQ(r.gainA, 0.75f);
    // The phase is left one step before the start of a segment, since each frame adds the rate
    // before it is used: the next call begins with -0.75 + 0.25 = -0.5.
    EXPECT_NEAR(r.phase, -0.75f, 1e-6f);

    // A phase far below the segment would otherwise need about 400 frames at this rate to reach
    // its start. It is raised so that the first step lands on -0.5.
    r.phase = -100.0f;
    r.posB = 10;
    EXPECT_EQ(r.render(out, nullptr, 1, 1.0f), 1);
    EXPECT_NEAR(r.phase, -0.5f, 1e-6f) << "the first frame plays at -0.5 at the earliest";
}

TEST(StretchReader, CrossfadeShapesKeepLevelOrPower)
{
    // A constant signal on both heads: the complementary cubic keeps its
    // level through a whole segment; the constant-power pair keeps the sum
    // of the squared weights near 1.
    auto ones = synth::makeSample(std::vector<float>(2000, 1.0f), 1, 48000.0f);
    StretchReader level = readerAt(*ones, 0);
    // The heads start 1000 frames apart and move about 100 each, so neither comes near the end of
    // the data and the whole segment is heard.
    level.posB = 1000;
    level.rate = 0.01f;
    std::vector<float> out(200);
    const int n = level.render(out.data(), nullptr, 200, 1.0f);
    ASSERT_GE(n, 98); // one segment: 1 / 0.01 frames, the last unwritten
    // The range allows for rounding as 0.01 is added up about a hundred times, which may move the
    // end of the segment by a frame.
    ASSERT_LE(n, 100);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(out[size_t(i)], 1.0f, 1e-5f) << i;

    // On a signal of constant 1 the output is the sum of the two weighted gains, so setting one
    // gain to 0 leaves the bare weight curve of the other head. The result is cut to the frames
    // actually written.
    auto weights = [&](float gainA, float gainB) {
        StretchReader r = readerAt(*ones, 0);
        useConstantPower(r);
        r.posB = 1000;
        r.rate = 0.01f;
        r.gainA = gainA;
        r.gainB = gainB;
        std::vector<float> w(200);
        w.resize(size_t(r.render(w.data(), nullptr, 200, 1.0f)));
        return w;
    };
    const std::vector<float> outgoing = weights(1.0f, 0.0f);
    const std::vector<float> incoming = weights(0.0f, 1.0f);
    ASSERT_EQ(outgoing.size(), incoming.size());
    for (size_t i = 0; i < outgoing.size(); ++i) {
        const float power = outgoing[i] * outgoing[i] + incoming[i] * incoming[i];
        // The curve only approximates equal power: at phase 0.25 the weights are 0.905 and 0.405,
        // whose squares add up to 0.984. The tolerance has to cover that dip.
        EXPECT_NEAR(power, 1.0f, 0.05f) << i;
    }
    EXPECT_NEAR(outgoing.front(), 1.0f, 0.03f);
    EXPECT_NEAR(incoming.back(), 1.0f, 0.03f);
}

TEST(StretchReader, EveryLayoutReadsAlike)
{
    std::vector<float> tone;
    for (int i = 0; i < 1000; ++i)
        tone.push_back(0.8f * std::sin(0.05f * float(i)));
    std::vector<std::vector<float>> outputs;
    for (int format : {16, 24, 32}) {
        auto sample = synth::makeSample(tone, 1, 48000.0f, format);
        StretchReader r = readerAt(*sample, 0);
        // Secondary taps with gains of their own bring all four taps into the mix, so a layout
        // that reads any one of them differently shows up in the output.
        r.posB = r.posB2 = 200;
        r.posA2 = 30;
        r.gainA2 = 0.25f;
        r.gainB2 = 0.5f;
        r.rate = 0.005f;
        std::vector<float> out(300);
        std::vector<float> all;
        // A segment lasts about 200 frames at this rate and render returns at its end, so 300
        // frames take more than one call. The guard stops the loop if calls return nothing.
        for (int guard = 0; guard < 10 && !r.done && all.size() < 300; ++guard) {
            const int n = r.render(out.data(), nullptr, 300 - int(all.size()), 1.3f);
            all.insert(all.end(), out.begin(), out.begin() + n);
            // The incoming taps get a new place after each call, the same for every format, so the
            // three runs stay comparable.
            r.posB = r.posB2 = 100 + 20 * guard;
        }
        ASSERT_EQ(all.size(), 300u) << format;
        outputs.push_back(all);
    }
    for (size_t i = 0; i < outputs[0].size(); ++i) {
        // The 32-bit run is the reference. One 16-bit step is about 3e-5, so 2e-4 leaves room for
        // rounding in several taps, while 24-bit steps are far finer and allow a tighter limit.
        EXPECT_NEAR(outputs[0][i], outputs[2][i], 2e-4f) << "16-bit " << i;
        EXPECT_NEAR(outputs[1][i], outputs[2][i], 1e-5f) << "24-bit " << i;
    }
}

TEST(StretchReader, TapsStayInRangeWhateverTheOwnerWrites)
{
    auto stereo = synth::makeSample(rampValues(64, 2), 2, 48000.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        // A plain function pointer, which only lambdas without captures convert to. That is why
        // the not-finite values are passed in as arguments.
        void (*spoil)(StretchReader&, float, float);
        float speed;
    };
    // The sample has frames 0 to 63, so index 126 starts the last frame and 129 lies past the
    // data. Index 33 is the second channel of frame 16. A reverse loop of 64 would continue at
    // frame 64, one past the last.
    const Case cases[] = {
        {"negative taps", [](StretchReader& r, float, float) { r.posA = -7; r.posB2 = -1000; r.gainB2 = 1.0f; }, 1.0f},
        {"taps past the data", [](StretchReader& r, float, float) { r.posA = 1 << 30; r.posB = 129; r.rate = 0.1f; r.checkEnd = false; }, 1.0f},
        {"odd index on stereo", [](StretchReader& r, float, float) { r.posA = 33; r.loopLength = 8; }, 1.0f},
        {"range beyond the data", [](StretchReader& r, float, float) { r.endFrame = 1 << 20; r.loopLength = 1 << 22; }, 2.0f},
        {"range of one frame", [](StretchReader& r, float, float) { r.endFrame = 1; r.loopLength = 1; }, 1.0f},
        {"loop as long as the range", [](StretchReader& r, float, float) { r.loopLength = 64; r.stepA = -5; }, 1.0f},
        {"fractions and phase not finite", [](StretchReader& r, float n, float i) { r.fracA = n; r.fracB = i; r.phase = n; r.rate = i; }, 1.0f},
        {"speed not finite", [](StretchReader& r, float, float) { r.loopLength = 10; }, nan},
        {"huge speed", [](StretchReader& r, float, float) { r.loopLength = 10; r.rate = 0.001f; }, 1.0e9f},
        {"three channels claimed", [](StretchReader& r, float, float) { r.channels = 3; r.stepA = 3; }, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StretchReader r = readerAt(*stereo, 20);
        c.spoil(r, nan, inf);
        std::vector<float> left(256, 0.0f), right(256, 0.0f);
        int total = 0;
        // A call may return fewer frames than asked, so the rest is requested again behind what is
        // already written. The limit of 50 calls ends a case that neither finishes nor fills the
        // buffers.
        for (int call = 0; call < 50 && !r.done && total < 256; ++call) {
            const int n = r.render(left.data() + total, right.data() + total, 256 - total, c.speed);
            ASSERT_GE(n, 0);
            total += n;
            // The limit comes from the reader's fields as they stand after the call: the first
            // channel of the last frame, (64 - 1) * 2 = 126 for the whole sample and 0 for a range
            // of one frame.
            const std::int32_t last = (r.endFrame - 1) * r.channels;
            for (std::int32_t pos : {r.posA, r.posA2, r.posB, r.posB2}) {
                EXPECT_GE(pos, 0);
                EXPECT_LE(pos, std::max(last, 0));
            }
        }
        // A fraction or phase that is not a number would spread through the interpolation into the
        // output, so the written frames are checked as well as the positions.
        for (int i = 0; i < total; ++i)
            ASSERT_TRUE(std::isfinite(left[size_t(i)]) && std::isfinite(right[size_t(i)])) << i;
    }
}
