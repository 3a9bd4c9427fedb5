// TapeDelay: echo times at every rate, the heads' feedback sharing and the
// limit request, the mix law, head patterns, tempo, the record stage's
// bounds, wow, a stopped tape, and switches at one half.
#include "TimeEffectRig.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/TapeDelay.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

using namespace fxtime;
using Nox::T8::TapeDelay;

namespace {

// `tap` counts from zero, so the head called 4 in the messages is tap 3. One head's values lie
// side by side: its feedback is at kFirstTap + 3 * kTapValues + kTapFeedback.
int tapIndex(int tap, int value)
{
    return TapeDelay::kFirstTap + TapeDelay::kTapValues * tap + value;
}

// Null when the module has another type, so the result is only usable on a rig built as
// "TapeDelay".
TapeDelay* tape(TimeEffectRig& rig)
{
    return dynamic_cast<TapeDelay*>(rig.module);
}

// Largest magnitude in the half-open range [from, to), or 0 for an empty one. The index is not
// checked, so the caller keeps `to` within the signal.
float peak(const std::vector<float>& x, int from, int to)
{
    float p = 0.0f;
    for (int i = from; i < to; ++i)
        p = std::max(p, std::fabs(x[size_t(i)]));
    return p;
}

int peakAt(const std::vector<float>& x, int from, int to)
{
    // An empty range answers `from`, and the strict comparison below keeps the earliest of equal
    // peaks.
    int at = from;
    for (int i = from; i < to; ++i)
        if (std::fabs(x[size_t(i)]) > std::fabs(x[size_t(at)]))
            at = i;
    return at;
}

// A click after the fade of every glide, with the flutter noise seeded so
// runs compare.
Signal click(TimeEffectRig& rig, int frames, int block = 512)
{
    // The seed comes before the settling run, so settling and measurement draw the same noise in
    // each render. The tests that compare two renders sample for sample depend on this order.
    platform::seedRandom15(7);
    rig.settle(8192);
    return rig.run(impulse(frames), block);
}

} // namespace

TEST(TapeDelayEcho, DefaultClickReturnsAfterTheFullDelayAtEveryRate)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        TimeEffectRig rig("TapeDelay", rate);
        ASSERT_NE(rig.module, nullptr);
        TapeDelay* d = tape(rig);
        // The two bounds are a factor of two apart, so just one power-of-two division of each host
        // rate fits: 44100 and 48000 as they are, 96000 / 2 and 192000 / 4 both as 48000.
        EXPECT_LE(d->tapeRate(), 65000.0f);
        EXPECT_GT(d->tapeRate(), 32500.0f);
        for (int tap = 0; tap < 3; ++tap)
            EXPECT_EQ(d->tapGain(tap), 0.0f) << "head " << tap + 1 << " sounds at the defaults";
        EXPECT_GT(d->tapGain(3), 0.0f);
        EXPECT_FLOAT_EQ(d->tapFeedback(3), 0.35f);

        // 0.251 s is what the free-time law gives for a Time of 0.25: 0.001 + 3.999 * 0.0625. At
        // 44.1 kHz that is 11069 frames, with the echoes near 11069 and 22138 in a render of
        // 33207.
        const int echo = int(0.251f * rate);
        const Signal out = click(rig, 3 * echo);
        // The window starts half a delay in, past the dry click at frame 0, and ends half a delay
        // before the second echo.
        const int first = peakAt(out.left, echo / 2, echo * 3 / 2);
        EXPECT_NEAR(float(first) / rate, 0.251f, 0.001f) << rate << " Hz";
        // Measured from the echo found, not from the nominal time. Since `first` is below 1.5
        // delays, the end of this window stays within the three delays rendered.
        const int second = peakAt(out.left, first + echo / 2, first + echo * 3 / 2);
        EXPECT_NEAR(float(second - first) / rate, 0.251f, 0.001f) << rate << " Hz";
        // Each pass comes back weaker.
        EXPECT_LT(std::fabs(out.left[size_t(second)]), std::fabs(out.left[size_t(first)]));
        // A floor as well as a ceiling: without it, a mere noise peak in the second window could
        // pass as the weaker echo.
        EXPECT_GT(std::fabs(out.left[size_t(second)]), 0.01f);
    }
}

TEST(TapeDelayFeedback, HeadsShareTheLoopGainAndTheLimitRequestCapsIt)
{
    // A head's 0.5 means no feedback, 0 full negative and 1 full positive. The expected gain is
    // 0.7 * feedback * (2 * fbk - 1), divided among the heads that are not at 0.5: in the last row
    // two heads share 0.7, giving -0.35 and 0.35. `limited` holds each head's magnitude to 0.25
    // and keeps its sign; four heads at 0.175 pass unchanged, so the cap is per head and not on
    // the sum.
    struct Row
    {
        float feedback;
        float fbk[TapeDelay::kTaps];
        float expected[TapeDelay::kTaps];
        float limited[TapeDelay::kTaps];
    };
    const Row rows[] = {
        {0.5f, {0.5f, 0.5f, 0.5f, 1.0f}, {0, 0, 0, 0.35f}, {0, 0, 0, 0.25f}},
        {1.0f, {1.0f, 1.0f, 1.0f, 1.0f}, {0.175f, 0.175f, 0.175f, 0.175f}, {0.175f, 0.175f, 0.175f, 0.175f}},
        {1.0f, {0.5f, 0.5f, 0.5f, 1.0f}, {0, 0, 0, 0.7f}, {0, 0, 0, 0.25f}},
        {1.0f, {0.0f, 0.5f, 0.5f, 0.5f}, {-0.7f, 0, 0, 0}, {-0.25f, 0, 0, 0}},
        {1.0f, {0.0f, 1.0f, 0.5f, 0.5f}, {-0.35f, 0.35f, 0, 0}, {-0.25f, 0.25f, 0, 0}},
    };
    for (const Row& row : rows) {
        TimeEffectRig rig("TapeDelay");
        TapeDelay* d = tape(rig);
        rig.set(TapeDelay::kFeedback, row.feedback);
        float loop = 0.0f;
        // All four heads are set before one is read, because each gain depends on how many heads
        // take part. No head is switched on here, so heads that are off count in the sharing too.
        for (int tap = 0; tap < TapeDelay::kTaps; ++tap)
            rig.set(tapIndex(tap, TapeDelay::kTapFeedback), row.fbk[tap]);
        for (int tap = 0; tap < TapeDelay::kTaps; ++tap) {
            EXPECT_NEAR(d->tapFeedback(tap), row.expected[tap], 1e-6f) << "head " << tap + 1;
            // Magnitudes are added, since heads of opposite sign would otherwise cancel and hide a
            // large loop gain.
            loop += std::fabs(d->tapFeedback(tap));
        }
        EXPECT_LE(loop, 0.7f * row.feedback + 1e-6f);

        // The request carries no payload, so null with length 0 is accepted. Head 4 is above the
        // cap in the first and third rows, where a change made too early would show in the next
        // check.
        EXPECT_TRUE(rig.module->setData(nox::fourcc("T8zz"), nullptr, 0));
        // Taken up at the next block.
        EXPECT_NEAR(d->tapFeedback(TapeDelay::kTaps - 1), row.expected[TapeDelay::kTaps - 1], 1e-6f);
        // One silent block is enough to bring the request into force.
        Signal quiet(64);
        rig.block(quiet.left.data(), quiet.right.data(), 64, false);
        for (int tap = 0; tap < TapeDelay::kTaps; ++tap)
            EXPECT_NEAR(d->tapFeedback(tap), row.limited[tap], 1e-6f) << "head " << tap + 1 << " after the limit";
    }
}

TEST(TapeDelayFeedback, ASwitchedOffHeadAddsNeitherSoundNorFeedback)
{
    auto render = [](float offHeadFeedback, float offHeadOn) {
        TimeEffectRig rig("TapeDelay");
        // Head 4 plays once, without feedback; head 1 is off.
        rig.set(tapIndex(3, TapeDelay::kTapFeedback), 0.5f);
        // 0.49 lies just under the switching point of one half, so the head is still off although
        // its value is not zero.
        rig.set(tapIndex(0, TapeDelay::kTapOn), offHeadOn);
        rig.set(tapIndex(0, TapeDelay::kTapFeedback), offHeadFeedback);
        return click(rig, 3 * 11069);
    };
    // The baseline has head 1 at 0.5, no feedback. The loop then gives it full negative and full
    // positive feedback, and the output must match to the last bit.
    const Signal plain = render(0.5f, 0.0f);
    for (float fbk : {0.0f, 1.0f}) {
        const Signal off = render(fbk, 0.49f);
        EXPECT_EQ(off.left, plain.left) << "an off head with feedback " << fbk;
        EXPECT_EQ(off.right, plain.right) << "an off head with feedback " << fbk;
    }
    // Only the one echo: nothing comes back a second time.
    EXPECT_GT(peak(plain.left, 10000, 12000), 0.05f);
    // A second echo would arrive near frame 22138, inside this range.
    EXPECT_LT(peak(plain.left, 21000, 3 * 11069), 1e-3f);
}

// Below one half the dry gain is 1 and the wet gain is the square of Mix: 0.25 gives 0.0625. From
// one half on, the wet gain stays at 0.5 and the dry falls as 2 * (1 - Mix), so 0.75 gives 0.5.
TEST(TapeDelayMix, DryHoldsToTheMiddleAndTheWetStepsThere)
{
    struct Row
    {
        float mix;
        float dry;
        float wet;
    };
    const Row rows[] = {
        {0.25f, 1.0f, 0.0625f}, {0.4999f, 1.0f, 4 * 0.25f * 0.4999f * 0.4999f}, {0.5f, 1.0f, 0.5f},
        {0.75f, 0.5f, 0.5f},  {1.0f, 0.0f, 0.5f},
    };
    float echoAtHalf = 0.0f, echoBelowHalf = 0.0f;
    for (const Row& row : rows) {
        TimeEffectRig rig("TapeDelay");
        // Without flutter the echo peaks of separate rigs can be compared as a ratio.
        rig.set(TapeDelay::kFlutter, 0.0f);
        rig.set(TapeDelay::kMix, row.mix);
        EXPECT_NEAR(tape(rig)->dryGain(), row.dry, 1e-6f) << row.mix;
        EXPECT_NEAR(tape(rig)->wetGain(), row.wet, 1e-6f) << row.mix;
        const Signal out = click(rig, 12000);
        // Frame 0 holds the dry click alone, as the first echo is still some 11000 frames away.
        EXPECT_NEAR(out.left[0], row.dry, 1e-4f) << "dry at Mix " << row.mix;
        const float echo = peak(out.left, 10000, 12000);
        if (row.mix == 0.5f)
            echoAtHalf = echo;
        if (row.mix == 0.4999f)
            echoBelowHalf = echo;
    }
    // The wet gain jumps from 0.2499 to 0.5 at the middle, so the echo doubles.
    EXPECT_NEAR(echoAtHalf / echoBelowHalf, 2.0f, 0.01f);
}

TEST(TapeDelayData, HeadPatternFollowsTheStoredPresetAndChangesNoHead)
{
    TimeEffectRig rig("TapeDelay");
    const float expected[TapeDelay::kPresetCount][4] = {
        // head 1 delay, head 2 delay, head 4 pan, head 4 on
        {0.25f, 0.5f, 0.5f, 1.0f},
        {0.25f, 0.67f, 0.5f, 1.0f},
        {0.25f, 0.5f, 1.0f, 1.0f},
        {0.37f, 0.41f, 0.1f, 1.0f},
        {0.362f, 0.69f, 0.1f, 0.0f},
    };
    // Snapshot of the head parameters, which fill the indices from kFirstTap up to kPreset.
    // Choosing a preset changes the pattern data but must leave these alone.
    std::vector<float> heads;
    for (int i = TapeDelay::kFirstTap; i < TapeDelay::kPreset; ++i)
        heads.push_back(rig.module->getParameter(i));
    for (int preset = 0; preset < TapeDelay::kPresetCount; ++preset) {
        // The extra 0.1 keeps the value off the exact quarters: preset 1 gives 0.35, and 0.35 * 4
        // = 1.4 still means 1. The last value, 1.1, is past the top of the range and must select
        // the last preset.
        rig.set(TapeDelay::kPreset, float(preset) / 4.0f + 0.1f);
        int length = -1;
        const auto* pattern = static_cast<const float*>(rig.module->getData(TapeDelay::kHeadPatternId, &length));
        ASSERT_NE(pattern, nullptr);
        // Four heads of five floats at four bytes each, hence the offsets 5 for head 2 and 15 for
        // head 4 below.
        EXPECT_EQ(length, 80);
        EXPECT_EQ(pattern[TapeDelay::kTapDelay], expected[preset][0]) << "preset " << preset;
        EXPECT_EQ(pattern[5 + TapeDelay::kTapDelay], expected[preset][1]) << "preset " << preset;
        EXPECT_EQ(pattern[15 + TapeDelay::kTapPan], expected[preset][2]) << "preset " << preset;
        EXPECT_EQ(pattern[15 + TapeDelay::kTapOn], expected[preset][3]) << "preset " << preset;
        for (int i = TapeDelay::kFirstTap; i < TapeDelay::kPreset; ++i)
            EXPECT_EQ(rig.module->getParameter(i), heads[size_t(i - TapeDelay::kFirstTap)]);
    }
    // Starting from -1 shows that an unknown id writes a length of 0 and does not just leave the
    // variable alone.
    int length = -1;
    EXPECT_EQ(rig.module->getData(34, &length), nullptr);
    EXPECT_EQ(length, 0);
    // Stored, not a host parameter.
    EXPECT_EQ(rig.module->getParameterCount(false), TapeDelay::kPublicCount);
    EXPECT_EQ(rig.module->getParameterCount(true), TapeDelay::kParameterCount);
}

TEST(TapeDelayTime, SyncedTimeFollowsOnlyATempoChange)
{
    // At 120 BPM a beat is 22050 frames, so two beats are 44100. mainDelay() reads three frames
    // under the nominal time and head 4 two frames under.
    TimeEffectRig rig("TapeDelay", 44100.0f, 120.0);
    TapeDelay* d = tape(rig);
    rig.set(TapeDelay::kSync, 0.5f); // on at one half
    rig.set(TapeDelay::kTime, 9.0f / 16.0f); // "2": two beats
    EXPECT_FLOAT_EQ(d->mainDelay(), 44100.0f - 3.0f);
    EXPECT_FLOAT_EQ(d->tapDelay(3), 44100.0f - 2.0f);
    EXPECT_EQ(rig.module->getParameterInfo(TapeDelay::kTime)->type, &Nox::T8::delayNoteChoices());

    double slower = 60.0;
    rig.info.setTempo(&slower);
    // These flags do not include the tempo bit 0x20, so the delay must stay at the old tempo
    // although the new one can already be read. With 0x20, two beats at 60 BPM give 88200 frames.
    rig.module->transportChanged(0x04 | 0x08, 0.0f);
    EXPECT_FLOAT_EQ(d->mainDelay(), 44100.0f - 3.0f) << "re-derived without the tempo flag";
    rig.module->transportChanged(0x20, 0.0f);
    EXPECT_FLOAT_EQ(d->mainDelay(), 88200.0f - 3.0f);
    // "8/4" at 60 BPM is eight seconds: halved until shorter than the tape.
    rig.set(TapeDelay::kTime, 1.0f);
    // 8 beats are 352800 frames, halved to 176400 and again to 88200, so 176400 does not count as
    // shorter than the tape.
    EXPECT_FLOAT_EQ(d->mainDelay(), 88200.0f - 3.0f);

    rig.set(TapeDelay::kSync, 0.49f);
    rig.set(TapeDelay::kTime, 0.25f);
    // Free time follows a squared law from 1 ms to 4 s: 0.25 gives 0.2509 s, about 11066 frames.
    // The 3 undoes the offset in mainDelay().
    EXPECT_NEAR(d->mainDelay() + 3.0f, (0.001f + 3.999f * 0.0625f) * 44100.0f, 0.01f);
    EXPECT_NE(rig.module->getParameterInfo(TapeDelay::kTime)->type, &Nox::T8::delayNoteChoices());
}

TEST(TapeDelayRecord, StageStaysBetweenTheCurveEndsHoweverHot)
{
    // -0.7 and 1.3 are the ends of the curve. Inputs beyond them, infinities included, must give
    // the end values.
    const float low = TapeDelay::recordCurve(-0.7f);
    const float high = TapeDelay::recordCurve(1.3f);
    EXPECT_NEAR(low, -0.695f, 0.001f);
    EXPECT_NEAR(high, 1.851f, 0.001f);
    for (float x : {-1e30f, -1e6f, -3.0f, -0.7f, 0.0f, 0.3f, 1.3f, 5.0f, 1e6f, 1e30f,
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        const float r = TapeDelay::recordCurve(x);
        EXPECT_GE(r, low) << x;
        EXPECT_LE(r, high) << x;
    }
    EXPECT_NEAR(TapeDelay::recordCurve(0.0f), 0.0f, 1e-5f);

    // Full input gain and feedback with a loud input: the echoes stay bounded.
    TimeEffectRig rig("TapeDelay");
    rig.set(TapeDelay::kInput, 1.0f);
    rig.set(TapeDelay::kFeedback, 1.0f);
    Signal loud(4 * 44100);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    for (int i = 0; i < loud.frames(); ++i)
        loud.left[size_t(i)] = loud.right[size_t(i)] = u(random);
    const Signal out = rig.run(loud, 512);
    for (int i = 0; i < out.frames(); ++i) {
        ASSERT_TRUE(std::isfinite(out.left[size_t(i)]));
        // Subtracting the input leaves the echoes, because the dry gain is 1 up to the middle of
        // Mix. Noise of up to 100 must come back below 4.
        ASSERT_LT(std::fabs(out.left[size_t(i)] - loud.left[size_t(i)]), 4.0f);
    }
}

TEST(TapeDelayWow, RateInTheMiddleCoversTheRangeInTwoSeconds)
{
    TimeEffectRig rig("TapeDelay", 48000.0f);
    TapeDelay* d = tape(rig);
    rig.set(TapeDelay::kWow, 1.0f);
    rig.set(TapeDelay::kWowRate, 0.0f);
    // Increment times rate is the phase travelled per second. The geometric middle of 0.1 and 20
    // would be about 1.41, so the 1.0 at one half is a point of its own in the law.
    EXPECT_NEAR(d->wowIncrement() * 48000.0f, 0.1f, 1e-4f);
    rig.set(TapeDelay::kWowRate, 1.0f);
    EXPECT_NEAR(d->wowIncrement() * 48000.0f, 20.0f, 1e-3f);
    rig.set(TapeDelay::kWowRate, 0.5f);
    EXPECT_NEAR(d->wowIncrement() * 48000.0f, 1.0f, 1e-6f);

    float lowest = 0.0f, highest = 0.0f;
    Signal quiet(64);
    // The phase runs from -1 to 1, a range of 2, so at 1 per second it returns to its start after
    // two seconds. Each block moves it by 64 / 48000, about 0.0013, fine enough to see it come
    // within 0.01 of both ends.
    for (int n = 0; n < 2 * 48000 / 64; ++n) {
        rig.block(quiet.left.data(), quiet.right.data(), 64, false);
        lowest = std::min(lowest, d->wowPhase());
        highest = std::max(highest, d->wowPhase());
        if (n == 48000 / 64 - 1) {
            // The magnitude is taken because the phase may already have wrapped from 1 to -1 here.
            EXPECT_NEAR(std::fabs(d->wowPhase()), 1.0f, 0.01f) << "one second: half the range";
        }
    }
    EXPECT_LT(lowest, -0.99f);
    EXPECT_GT(highest, 0.99f);
    EXPECT_NEAR(d->wowPhase(), 0.0f, 0.01f);
}

TEST(TapeDelaySpeed, AStoppedTapeKeepsProcessingAndItsOutputDecays)
{
    TimeEffectRig rig("TapeDelay");
    Signal loud(44100);
    std::mt19937 random(2);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (int i = 0; i < loud.frames(); ++i)
        loud.left[size_t(i)] = loud.right[size_t(i)] = u(random);
    // Loads the tape with a second of noise first, so there is something left to decay once the
    // speed drops to 0.
    rig.run(loud, 512);
    rig.set(TapeDelay::kSpeed, 0.0f);
    int rendered = 0;
    const int frames = 10 * 44100;
    const Signal out = rig.runSilent(frames, 512, &rendered);
    // The block count rounded up: 441000 frames in blocks of 512 make 862, the last one short.
    // Each must be rendered, even when almost nothing is heard.
    EXPECT_EQ(rendered, (frames + 511) / 512) << "a stopped tape reported silence";
    EXPECT_LT(peak(out.left, frames - 44100, frames), 1e-5f);
    EXPECT_LT(peak(out.right, frames - 44100, frames), 1e-5f);
}

TEST(TapeDelayBlocks, BlockSizeDoesNotChangeTheOutput)
{
    auto render = [](int block) {
        TimeEffectRig rig("TapeDelay");
        // With all heads on and full wow, moving read positions cross the block edges, where state
        // lost between blocks would show.
        for (int tap = 0; tap < TapeDelay::kTaps; ++tap)
            rig.set(tapIndex(tap, TapeDelay::kTapOn), 1.0f);
        rig.set(TapeDelay::kWow, 1.0f);
        return click(rig, 30000, block);
    };
    const Signal whole = render(512);
    // 37 does not divide 30000, so that render also ends in a short block of 30 frames.
    for (int block : {1, 37, 64}) {
        const Signal split = render(block);
        EXPECT_EQ(split.left, whole.left) << block;
        EXPECT_EQ(split.right, whole.right) << block;
    }
}

TEST(TapeDelayParameters, SwitchesAtOneHalfAndOutOfRangeValues)
{
    TimeEffectRig rig("TapeDelay");
    TapeDelay* d = tape(rig);
    rig.set(tapIndex(0, TapeDelay::kTapOn), 0.5f);
    EXPECT_GT(d->tapGain(0), 0.0f);
    char text[vxParameterType::kTextSize] = {};
    // The displayed text must switch at the same value as the sound does.
    rig.module->getParameterInfo(tapIndex(0, TapeDelay::kTapOn))->type->getValueText(text, 0.5f);
    EXPECT_STRNE(text, "0");
    rig.set(tapIndex(0, TapeDelay::kTapOn), 0.4999f);
    EXPECT_EQ(d->tapGain(0), 0.0f);

    // NaN must not get through: Feedback stays at the 0.5 it had from the start, and the head gain
    // with it. Finite and infinite values outside the range are clamped to its ends instead.
    rig.set(TapeDelay::kFeedback, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(rig.module->getParameter(TapeDelay::kFeedback), 0.5f);
    EXPECT_FLOAT_EQ(d->tapFeedback(3), 0.35f);
    rig.set(TapeDelay::kFeedback, 7.0f);
    EXPECT_EQ(rig.module->getParameter(TapeDelay::kFeedback), 1.0f);
    rig.set(TapeDelay::kTime, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(rig.module->getParameter(TapeDelay::kTime), 0.0f);
    // The shortest time still leaves every head inside the tape.
    EXPECT_GE(d->mainDelay(), 0.0f);
    const Signal out = rig.run(impulse(4096), 256);
    for (float x : out.left)
        ASSERT_TRUE(std::isfinite(x));
}
