// FilterTapDelay: tap times at the defaults, tap gains and polarity, the
// modulation modes' depth and pitch, per-instance types, the feedback limit
// request, filter changes waiting for silence, and taps restarting.
#include "TimeEffectRig.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/FilterTapDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace fxtime;
using Nox::T8::FilterTapDelay;

namespace {

// Each tap owns kTapValues consecutive parameters, starting at kFirstTap. The tap counts from 0,
// although failure messages number taps from 1, and value is the offset within the tap, such as
// kTapFilter.
int tapIndex(int tap, int value)
{
    return FilterTapDelay::kFirstTap + FilterTapDelay::kTapValues * tap + value;
}

// Null if the rig was built with another module; the callers do not check.
FilterTapDelay* taps(TimeEffectRig& rig)
{
    return dynamic_cast<FilterTapDelay*>(rig.module);
}

// Value 0 selects no filter. A tap then returns an impulse as a single sample, which the tests of
// exact times and gains need.
void filtersOff(TimeEffectRig& rig)
{
    for (int tap = 0; tap < FilterTapDelay::kTaps; ++tap)
        rig.set(tapIndex(tap, FilterTapDelay::kTapFilter), 0.0f);
}

// Spreads the mode numbers evenly over 0 to 1, with the first mode at 0 and the last at 1. The
// casts keep the division from truncating to an integer.
float modeValue(int mode)
{
    return float(mode) / float(FilterTapDelay::kModModes - 1);
}

// Searches from up to but not including to, ignoring sign, and keeps the earliest of equal peaks.
// The range must lie inside the vector, as nothing clips it.
int peakAt(const std::vector<float>& x, int from, int to)
{
    int at = from;
    for (int i = from; i < to; ++i)
        if (std::fabs(x[size_t(i)]) > std::fabs(x[size_t(at)]))
            at = i;
    return at;
}

} // namespace

TEST(FilterTapDelayTaps, DefaultTapsSoundAtEighthsOfTwoBeats)
{
    TimeEffectRig rig("FilterTapDelay", 44100.0f, 120.0);
    FilterTapDelay* d = taps(rig);
    // Two beats at 120 beats per minute last one second, hence 44100 frames.
    EXPECT_FLOAT_EQ(d->masterDelay(), 44100.0f);
    EXPECT_EQ(d->feedbackDelay(), 44100) << "linked to the master delay";
    EXPECT_NEAR(d->dryGain(), 0.891f, 0.001f);
    EXPECT_NEAR(d->tapWet(), 2.2044f, 0.0001f);
    EXPECT_EQ(d->tapFilter(0), FilterTapDelay::kBandpass);

    rig.set(FilterTapDelay::kFeedback, 0.0f);
    filtersOff(rig);
    // A filter type changes only after its tap has faded out, so the settling time must pass
    // before the impulse for the taps to be unfiltered.
    rig.settle();
    const Signal out = rig.run(impulse(46000), 512);
    // One eighth of 44100 is 5512.5 frames and fractions are dropped: tap 3 lands at int(16537.5)
    // = 16537.
    const int expected[] = {5512, 11025, 16537, 22050, 27562, 33075, 38587, 44100};
    const float pans[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f};
    for (int tap = 0; tap < FilterTapDelay::kTaps; ++tap) {
        EXPECT_EQ(d->tapDelay(tap), expected[tap]);
        const int at = expected[tap];
        const Signal& o = out;
        // The search uses the side the tap is panned to, because a tap panned hard left leaves
        // nothing to find on the right.
        const int found = peakAt(pans[tap] < 0.5f ? o.left : o.right, at - 200, at + 200);
        EXPECT_EQ(found, at) << "tap " << tap + 1;
        // Left to right and back.
        const float l = o.left[size_t(at)], r = o.right[size_t(at)];
        // The right side's share of the sum equals the pan value, so a pan of 0.25 splits the
        // level 0.75 to 0.25. Taking a ratio keeps the wet gain out of the check.
        EXPECT_NEAR(r / (l + r), pans[tap], 0.01f) << "tap " << tap + 1;
    }
}

TEST(FilterTapDelayTaps, GainAtTheCentreAndPolarity)
{
    TimeEffectRig rig("FilterTapDelay");
    FilterTapDelay* d = taps(rig);
    rig.set(FilterTapDelay::kMix, 1.0f);
    const int tap = 2; // centred
    EXPECT_FLOAT_EQ(d->tapGain(tap), 1.0f);
    rig.set(tapIndex(tap, FilterTapDelay::kTapPhase), 1.0f);
    EXPECT_FLOAT_EQ(d->tapGain(tap), -1.0f);
    rig.set(tapIndex(tap, FilterTapDelay::kTapPan), 0.0f);
    // The gain drops at the side to keep the power even: a centred tap puts 0.5 on each side, and
    // 0.5 * 0.5 twice is 0.5, the square of 0.7071.
    EXPECT_NEAR(d->tapGain(tap), -0.7071f, 1e-4f);
    // The switch turns at 0.5, so 0.49 still counts as off.
    rig.set(tapIndex(tap, FilterTapDelay::kTapOn), 0.49f);
    EXPECT_EQ(d->tapGain(tap), 0.0f);
    rig.set(tapIndex(tap, FilterTapDelay::kTapOn), 0.5f);
    EXPECT_NE(d->tapGain(tap), 0.0f);

    // Heard: half of the gain on each side at the centre, negated by "-".
    TimeEffectRig heard("FilterTapDelay");
    heard.set(FilterTapDelay::kMix, 1.0f);
    heard.set(FilterTapDelay::kFeedback, 0.0f);
    filtersOff(heard);
    for (int t = 0; t < FilterTapDelay::kTaps; ++t)
        heard.set(tapIndex(t, FilterTapDelay::kTapOn), t == tap ? 1.0f : 0.0f);
    heard.set(tapIndex(tap, FilterTapDelay::kTapPhase), 1.0f);
    heard.settle();
    // The impulse enters on the left only, yet a centred tap must answer equally on both sides.
    // 20000 frames are enough to reach the echo at 16537.
    const Signal out = heard.run(impulse(20000, true, false), 512);
    EXPECT_NEAR(out.left[16537], -0.5f, 0.01f);
    EXPECT_NEAR(out.right[16537], -0.5f, 0.01f);
}

TEST(FilterTapDelayModulation, DepthIsSymmetricAndZeroInTheMiddle)
{
    // A rate other than 44100 shows that the depth follows the sample rate: full depth is 48000
    // here.
    TimeEffectRig rig("FilterTapDelay", 48000.0f);
    FilterTapDelay* d = taps(rig);
    rig.set(FilterTapDelay::kModDepth, 0.5f);
    EXPECT_EQ(d->modulationDepth(), 0.0f);
    rig.set(FilterTapDelay::kModDepth, 0.0f);
    const float low = d->modulationDepth();
    rig.set(FilterTapDelay::kModDepth, 1.0f);
    // The reported depth is a magnitude and does not tell the two ends apart. Their direction
    // matters in pitch mode, where one end doubles the frequency and the other halves it.
    EXPECT_EQ(d->modulationDepth(), low);
    EXPECT_FLOAT_EQ(low, 48000.0f);
}

TEST(FilterTapDelayModulation, AModeAtZeroDepthLeavesTheEchoesAlone)
{
    // Mod Depth is not set here, so the test depends on its default being the middle position,
    // where the depth is zero.
    auto render = [](int mode) {
        TimeEffectRig rig("FilterTapDelay");
        rig.set(FilterTapDelay::kModMode, modeValue(mode));
        rig.settle();
        return rig.run(impulse(3 * 44100), 512);
    };
    // The strongest sample near each echo, sign included: the pitch
    // shifter's heads read half a window late on every pass.
    auto strongest = [](const std::vector<float>& x, int at) {
        // The window reaches 3500 frames past the echo to include the late heads, and stays short
        // of the next tap 5512 frames on.
        return x[size_t(peakAt(x, at - 100, at + 3500))];
    };
    const Signal off = render(FilterTapDelay::kModOff);
    for (int mode = FilterTapDelay::kModSine; mode <= FilterTapDelay::kModPitch; ++mode) {
        const Signal on = render(mode);
        // These are taps 1, 4 and 8, then tap 1 again after one trip through the feedback, which
        // shows whether an error builds up per pass.
        for (int at : {5512, 22050, 44100, 44100 + 5512}) {
            const float l = strongest(off.left, at), r = strongest(off.right, at);
            // The tolerance scales with the reference, so a side that is exactly silent with
            // modulation off must stay exactly silent.
            EXPECT_NEAR(strongest(on.left, at), l, 0.02f * std::fabs(l)) << "mode " << mode << " at " << at;
            EXPECT_NEAR(strongest(on.right, at), r, 0.02f * std::fabs(r)) << "mode " << mode << " at " << at;
        }
    }
}

TEST(FilterTapDelayModulation, PitchModeShiftsAnOctaveAtEitherEnd)
{
    // A sine through one unfiltered tap; Mod Rate 0 holds the shifter at
    // its end speed.
    for (const auto& [depth, ratio] : {std::pair{1.0f, 2.0f}, std::pair{0.0f, 0.5f}, std::pair{0.5f, 1.0f}}) {
        TimeEffectRig rig("FilterTapDelay");
        rig.set(FilterTapDelay::kFeedback, 0.0f);
        rig.set(FilterTapDelay::kMix, 1.0f);
        filtersOff(rig);
        // Only tap 1 stays on, since several delayed copies of the sine would add up and disturb
        // the crossing count.
        for (int t = 1; t < FilterTapDelay::kTaps; ++t)
            rig.set(tapIndex(t, FilterTapDelay::kTapOn), 0.0f);
        rig.set(FilterTapDelay::kModMode, modeValue(FilterTapDelay::kModPitch));
        rig.set(FilterTapDelay::kModRate, 0.0f);
        rig.set(FilterTapDelay::kModDepth, depth);
        const int frames = 44100;
        Signal in(frames);
        const float f = 441.0f;
        for (int i = 0; i < frames; ++i)
            in.left[size_t(i)] = in.right[size_t(i)] = 0.25f * std::sin(Nox::T8::kTwoPi * f * float(i) / 44100.0f);
        const Signal out = rig.run(in, 512);
        // Zero crossings over the last quarter second of the tap's output.
        int crossings = 0;
        // Starting this late skips the tap's delay and the shifter's start. The first index is far
        // above 0, so reading i - 1 is in range.
        for (int i = frames - 11025; i < frames; ++i)
            if ((out.left[size_t(i - 1)] < 0.0f) != (out.left[size_t(i)] < 0.0f))
                ++crossings;
        // Two crossings make one cycle and the stretch lasts 0.25 s: an octave up from 441 Hz
        // gives about 441 crossings, or 882 Hz.
        const float measured = float(crossings) / 2.0f / 0.25f;
        EXPECT_NEAR(measured / f, ratio, 0.05f) << "Mod Depth " << depth;
    }
}

TEST(FilterTapDelayTypes, TextsFollowSyncAndModeInEachInstance)
{
    TimeEffectRig a("FilterTapDelay"), b("FilterTapDelay");
    char text[vxParameterType::kTextSize] = {};
    // The parameter info is fetched on each call because the text depends on the current mode and
    // sync. The result is copied into a string, as the next call overwrites the shared buffer.
    auto shown = [&](TimeEffectRig& rig, int index) {
        rig.module->getParameterInfo(index)->type->getValueText(text, rig.module->getParameter(index));
        return std::string(text);
    };
    a.set(FilterTapDelay::kModMode, modeValue(FilterTapDelay::kModPitch));
    a.set(FilterTapDelay::kModDepth, 1.0f);
    b.set(FilterTapDelay::kModDepth, 1.0f);
    // The same stored value 1.0 reads as twelve semitones in the pitch mode of a and as a
    // percentage in b, whose mode is untouched.
    EXPECT_EQ(shown(a, FilterTapDelay::kModDepth), "+12.00");
    EXPECT_EQ(shown(b, FilterTapDelay::kModDepth), "+100");
    b.set(FilterTapDelay::kSync, 0.0f);
    EXPECT_EQ(shown(a, FilterTapDelay::kMasterDelay), "2");
    EXPECT_EQ(shown(a, FilterTapDelay::kFeedbackDelay), "Linked");
    EXPECT_NE(shown(b, FilterTapDelay::kMasterDelay), "2");
    EXPECT_EQ(shown(b, FilterTapDelay::kFeedbackDelay), "Linked");
    b.set(FilterTapDelay::kFeedbackDelay, 0.5f);
    EXPECT_NE(shown(b, FilterTapDelay::kFeedbackDelay), "Linked");
    // Half of 4.38203 in the exponent gives a factor of about 8.944, so the delay is 0.447 s or
    // about 19722 frames.
    EXPECT_NEAR(float(taps(b)->feedbackDelay()), 0.05f * std::exp(4.38203f * 0.5f) * 44100.0f, 1.0f);
    // Checked again after all changes to b, so that a type shared between instances would show up.
    EXPECT_EQ(shown(a, FilterTapDelay::kMasterDelay), "2");
}

TEST(FilterTapDelayFeedback, LimitRequestTakesEffectAtTheNextBlock)
{
    TimeEffectRig rig("FilterTapDelay");
    FilterTapDelay* d = taps(rig);
    rig.set(FilterTapDelay::kFeedback, 1.0f);
    // The call accepts the request but leaves the gain at 1.0; processing one block then brings it
    // down to 0.9.
    EXPECT_TRUE(rig.module->setData(nox::fourcc("T8zz"), nullptr, 0));
    EXPECT_EQ(d->feedbackGain(), 1.0f);
    Signal quiet(64);
    rig.block(quiet.left.data(), quiet.right.data(), 64, false);
    EXPECT_FLOAT_EQ(d->feedbackGain(), 0.9f);
    // An unknown identifier must be refused, not silently accepted.
    EXPECT_FALSE(rig.module->setData(12345, nullptr, 0));
}

TEST(FilterTapDelayFilters, TypeChangesWaitForSilenceAndTapsRestartFromSilence)
{
    TimeEffectRig rig("FilterTapDelay");
    FilterTapDelay* d = taps(rig);
    rig.settle(4096);
    const Signal loud = [] {
        Signal s(512);
        for (int i = 0; i < 512; ++i)
            s.left[size_t(i)] = s.right[size_t(i)] = (i % 7) * 0.1f - 0.3f;
        return s;
    }();
    // Loud input goes on through the type change, so the tap has to fade itself out and cannot
    // wait for a pause in the signal.
    rig.run(loud, 512);
    rig.set(tapIndex(0, FilterTapDelay::kTapFilter), 1.0f / 3.0f); // Lowpass
    rig.run(loud, 512);
    EXPECT_EQ(d->tapFilter(0), FilterTapDelay::kBandpass) << "switched while sounding";
    // Faded out over a few blocks, then switched.
    for (int n = 0; n < 40; ++n)
        rig.run(loud, 512);
    EXPECT_EQ(d->tapFilter(0), FilterTapDelay::kLowpass);

    // A tap switched off, then on again, fades in from silence.
    filtersOff(rig);
    rig.set(FilterTapDelay::kMix, 1.0f); // no dry
    rig.set(FilterTapDelay::kFeedback, 0.0f);
    for (int t = 1; t < FilterTapDelay::kTaps; ++t)
        rig.set(tapIndex(t, FilterTapDelay::kTapOn), 0.0f);
    Signal sine(44100);
    for (int i = 0; i < sine.frames(); ++i)
        sine.left[size_t(i)] = sine.right[size_t(i)] = 0.25f * std::sin(0.05f * float(i));
    const Signal steady = rig.run(sine, 512);
    // The window near the end holds over 30 periods of the sine, each about 126 frames, so its
    // peak is a fair measure of the settled level.
    const float level = std::fabs(steady.left[size_t(peakAt(steady.left, 40000, 44100))]);
    ASSERT_GT(level, 0.1f);
    rig.set(tapIndex(0, FilterTapDelay::kTapOn), 0.0f);
    const Signal gone = rig.run(sine, 512);
    EXPECT_LT(std::fabs(gone.left[size_t(peakAt(gone.left, 40000, 44100))]), 1e-6f);
    rig.set(tapIndex(0, FilterTapDelay::kTapOn), 1.0f);
    // Short blocks, and a look at the first 16 frames only, catch the start of the fade. The delay
    // already holds the sine of the previous run, so a tap without a fade would be loud at once.
    const Signal back = rig.run(sine, 64);
    EXPECT_LT(std::fabs(back.left[size_t(peakAt(back.left, 0, 16))]), 0.05f * level) << "came back at full gain";
    EXPECT_NEAR(std::fabs(back.left[size_t(peakAt(back.left, 40000, 44100))]), level, 0.01f * level);
}

TEST(FilterTapDelayTypes, TapFilterDefaultIsTheStoredNumberOfBandpass)
{
    TimeEffectRig rig("FilterTapDelay");
    char text[vxParameterType::kTextSize] = {};
    for (int tap = 0; tap < 8; ++tap) {
        const vxParameterInfo* record = rig.module->getParameterInfo(tapIndex(tap, FilterTapDelay::kTapFilter));
        // Stored patches and presets hold 0.67.
        EXPECT_EQ(record->defaultValue, 0.67f) << tap;
        record->type->getValueText(text, record->defaultValue);
        EXPECT_STREQ(text, "Bandpass") << tap;
    }
}
