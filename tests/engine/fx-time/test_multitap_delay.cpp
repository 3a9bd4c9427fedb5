// MultiTapDelay and MultiTapSurround: tap times and pans, the feedback loop,
// the master delay's floor and halving, mix laws, click-free changes, the
// fade-in after prepare, presets and data items, per-instance value texts,
// and the surround module's rear and centre shares.
#include "TimeEffectRig.h"

#include "engine/fx-time/MultiTapSurround.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fxtime;
using Nox::T8::MultiTapDelay;
using Nox::T8::MultiTapEngine;

namespace {

// Parameter indices in the module's order. Mix is 7, so the taps start at 8.
enum { kSync, kDelay, kFeedback, kFrom, kTo, kLowCut, kHighCut, kMix };
// Taps count from 0 here, while the comments and texts count from 1: tap 3 is t = 2, with On at 16
// and Pan at 19. Four parameters a tap put the last one, tap 5's Pan, at 27.
int tapOn(int t) { return 8 + 4 * t; }
int tapDelay(int t) { return 9 + 4 * t; }
int tapLevel(int t) { return 10 + 4 * t; }
int tapPan(int t) { return 11 + 4 * t; }

MultiTapEngine* engine(TimeEffectRig& rig)
{
    return dynamic_cast<MultiTapEngine*>(rig.module);
}

// An item counts as present when it is non-null and four bytes long. The length starts at -1 so
// that a call which leaves it unwritten cannot pass.
bool hasItem(vxDSP* module, int id)
{
    int length = -1;
    const void* data = module->getData(id, &length);
    return data != nullptr && length == 4;
}

Signal sine(int frames, float hz, float level)
{
    Signal s(frames);
    for (int i = 0; i < frames; ++i)
        s.left[size_t(i)] = s.right[size_t(i)] = level * std::sin(2.0f * 3.14159265f * hz * float(i) / 44100.0f);
    return s;
}

// Largest magnitude in frames from up to but not including to; the caller keeps both inside the
// signal.
float peak(const std::vector<float>& x, int from, int to)
{
    float p = 0.0f;
    for (int i = from; i < to; ++i)
        p = std::max(p, std::fabs(x[size_t(i)]));
    return p;
}

std::string text(vxDSP* module, int index, float v, bool unit = false)
{
    // The info comes from the module handed in, which is what lets the texts of two instances be
    // told apart. The zeroed buffer reads as an empty text if nothing is written.
    const vxParameterInfo* info = module->getParameterInfo(index);
    char out[64] = {};
    if (unit)
        info->type->getUnitText(out, v);
    else
        info->type->getValueText(out, v);
    return out;
}

} // namespace

TEST(MultiTapDelayTaps, DefaultsPlaceFivePannedTapsAndALoopFromTapFive)
{
    TimeEffectRig rig("MultiTapDelay");
    ASSERT_NE(rig.module, nullptr);
    // Without this the first echoes would still be lowered by the wet fade-in that follows
    // prepare.
    rig.settle();
    // The length leaves room for one repeat only: tap 1 returns at 44100 + 11025 = 55125, and tap
    // 2 would return at 60637, past the end.
    const Signal out = rig.run(impulse(60000), 512);
    // The taps sit at 0.25, 0.375, 0.625, 0.75 and 1 of 44100 frames, with halves cut off: 0.375
    // gives 16537.5, so 16537. The threshold is far below the weakest echo expected, the repeat at
    // about 0.2.
    const std::vector<int> left = echoes(out.left, 0.01f);
    const std::vector<int> right = echoes(out.right, 0.01f);
    // Taps 1, 2, 5 centred, tap 3 hard left, tap 4 hard right; then the
    // loop repeats tap 1 a full Delay (tap 5's time) later.
    EXPECT_EQ(left, (std::vector<int>{11025, 16537, 27562, 44100, 55125}));
    EXPECT_EQ(right, (std::vector<int>{11025, 16537, 33075, 44100, 55125}));
    // Mix 25 %: wet (2m - m^2) 0.6675, at the centre 0.70711 a side; the
    // impulse is on both inputs, so the mono feed is 2.
    const float wet = (0.5f - 0.0625f) * 0.6675f;
    // About 0.413 for a centred tap, against 0.584 for one panned hard to a side.
    EXPECT_NEAR(out.left[11025], 2.0f * wet * 0.70711f, 2e-3f);
    EXPECT_NEAR(out.left[27562], 2.0f * wet, 2e-3f);
    EXPECT_NEAR(out.right[27562], 0.0f, 1e-6f);
    EXPECT_NEAR(out.right[33075], 2.0f * wet, 2e-3f);
    // The loop's repeat: Feedback 50 % is 0.495.
    EXPECT_NEAR(out.left[55125] / out.left[11025], 0.495f, 0.01f);
    // From is tap 5, whose delay is the whole master delay, and To is the input, at 0.
    EXPECT_EQ(engine(rig)->fromTarget(), 44100);
    EXPECT_EQ(engine(rig)->toTarget(), 0);
}

TEST(MultiTapDelayTime, DelayZeroFloorsAndASlowTempoHalves)
{
    struct Case
    {
        float sync;
        float delay;
        double tempo;
        float frames;
        bool fits;
    };
    // At 0 both laws act as if Delay were 0.01: synced, a hundredth of four beats of 22050 frames
    // is 882 frames; free, 4 x^2 seconds is 0.4 ms or 17.64 frames. At 20 BPM one halving still
    // leaves 6 s, so it takes a second to reach 3 s, while the free 4 s stays whole. Item 31 is
    // there only when nothing was halved.
    const Case cases[] = {
        {1.0f, 0.0f, 120.0, 0.01f * 22050.0f * 4.0f, true},
        {0.0f, 0.0f, 120.0, 0.0001f * 4.0f * 44100.0f, true},
        {0.5f, 1.0f, 120.0, 88200.0f, true},      // 0.5 counts as on
        {1.0f, 1.0f, 50.0, 52920.0f * 2.0f, false}, // 4 beats at 50 BPM: 4.8 s, halved once
        {1.0f, 1.0f, 20.0, 132300.0f * 4.0f / 4.0f, false}, // 12 s, halved twice
        {0.0f, 1.0f, 20.0, 176400.0f, true},      // free times never halve
    };
    for (const Case& c : cases) {
        TimeEffectRig rig("MultiTapDelay", 44100.0f, c.tempo);
        rig.set(kSync, c.sync);
        rig.set(kDelay, c.delay);
        EXPECT_NEAR(engine(rig)->masterDelayFrames(), c.frames, 0.01f) << c.sync << " " << c.delay << " " << c.tempo;
        EXPECT_EQ(hasItem(rig.module, 31), c.fits) << c.tempo;
    }
    // Back at a faster tempo the item returns with the next transport call.
    TimeEffectRig rig("MultiTapDelay", 44100.0f, 50.0);
    rig.set(kDelay, 1.0f);
    EXPECT_FALSE(hasItem(rig.module, 31));
    // No parameter is touched here, so the tempo change alone has to work out the delay again:
    // four beats at 120 BPM are 88200 frames.
    rig.setTempo(120.0);
    EXPECT_TRUE(hasItem(rig.module, 31));
    EXPECT_FLOAT_EQ(engine(rig)->masterDelayFrames(), 88200.0f);
}

TEST(MultiTapDelayTime, ItemThirtyTellsFromBehindTo)
{
    struct Case
    {
        float from, to;
        bool present;
    };
    // From: Tap 1..5 at 0, 0.25 .. 1; To: Input, Tap 1..5 at 0, 0.2 .. 1.
    const Case cases[] = {{1.0f, 0.0f, true}, {1.0f, 1.0f, false}, {0.0f, 1.0f, false}, {0.5f, 0.2f, true}};
    for (const Case& c : cases) {
        TimeEffectRig rig("MultiTapDelay");
        rig.set(kFrom, c.from);
        rig.set(kTo, c.to);
        EXPECT_EQ(hasItem(rig.module, 30), c.present) << c.from << " " << c.to;
    }
}

TEST(MultiTapDelayMix, ZeroIsTheInputAndFullIsTheTapsAtTheirLevel)
{
    Signal in = sine(30000, 300.0f, 0.5f);
    TimeEffectRig dry("MultiTapDelay");
    dry.set(kMix, 0.0f);
    dry.settle();
    const Signal a = dry.run(in, 512);
    // Compared exactly, so at Mix 0 the input has to pass without any rounding.
    EXPECT_EQ(a.left, in.left);
    EXPECT_EQ(a.right, in.right);

    TimeEffectRig wet("MultiTapDelay");
    wet.set(kMix, 1.0f);
    wet.set(kFeedback, 0.0f);
    wet.set(tapLevel(0), 0.5f);
    wet.settle();
    // The impulse is on one input only, so the mono feed is 1, not 2. The run ends before tap 2 at
    // 16537, which leaves tap 1 alone in it.
    const Signal b = wet.run(impulse(12000, true, false), 512);
    EXPECT_LT(std::fabs(b.left[0]), 1e-9f); // no dry
    // Level acts as its square: 0.5 gives 0.25, so each side gets about 0.118.
    EXPECT_NEAR(b.left[11025], 0.6675f * 0.25f * 0.70711f, 1e-4f);
    EXPECT_NEAR(b.right[11025], 0.6675f * 0.25f * 0.70711f, 1e-4f);
}

TEST(MultiTapDelayChanges, CrossFadeWithoutClicksWithinAThirtySecondOfASecond)
{
    struct Case
    {
        const char* what;
        int index;
        float value;
    };
    const Case cases[] = {
        {"tap 3 off", tapOn(2), 0.0f},  {"tap 3 moved", tapDelay(2), 0.5f}, {"tap 3 panned", tapPan(2), 1.0f},
        {"From moved", kFrom, 0.5f},    {"To moved", kTo, 0.2f},            {"Delay moved", kDelay, 0.3f},
    };
    // A multiple of the block length, so that the callback meets this frame exactly; otherwise the
    // change would never be made.
    const int changeAt = 60 * 512;
    for (const Case& c : cases) {
        TimeEffectRig rig("MultiTapDelay");
        // All wet, since the unchanged dry sine would raise the peak and with it the bound.
        rig.set(kMix, 1.0f);
        rig.settle();
        const Signal in = sine(changeAt + 20000, 441.0f, 0.3f);
        const Signal out = rig.run(in, 512, [&](int at) {
            if (at == changeAt)
                rig.set(c.index, c.value);
        });
        // A sum of 441 Hz sines moves at most its peak times 2 pi f / rate
        // per sample; a jump between read positions would not.
        for (const std::vector<float>* x : {&out.left, &out.right}) {
            // The factor 2 pi f / rate is about 0.063. The peak is taken on both sides of the
            // change, so the louder of the old and new sums sets the bound; the 1.3 leaves room
            // for the fade itself.
            const float bound = peak(*x, changeAt - 8000, changeAt + 8000) * 2.0f * 3.14159265f * 441.0f / 44100.0f;
            EXPECT_LT(largestStep(*x, changeAt - 2000, changeAt + 4000), bound * 1.3f) << c.what;
        }
    }
    // Switched off, the tap is gone 1/32 s (1378 frames) after the change.
    TimeEffectRig rig("MultiTapDelay");
    rig.set(kMix, 1.0f);
    rig.set(kFeedback, 0.0f);
    // Tap 3 is left on alone and Feedback is off, so whatever is heard on the left comes from the
    // tap being switched off.
    for (int t : {0, 1, 3, 4})
        rig.set(tapOn(t), 0.0f);
    rig.settle();
    const Signal in = sine(changeAt + 4000, 441.0f, 0.3f);
    const Signal out = rig.run(in, 512, [&](int at) {
        if (at == changeAt)
            rig.set(tapOn(2), 0.0f);
    });
    // Shortly after the change the tap must still sound, which rules out a plain cut. From 1380 on
    // the output must be exactly 0, so the fade has to end at zero and not merely come near it.
    EXPECT_GT(peak(out.left, changeAt + 200, changeAt + 400), 0.05f);
    EXPECT_EQ(peak(out.left, changeAt + 1380, changeAt + 4000), 0.0f);
}

TEST(MultiTapDelayPrepare, WetFadesInWithinAFewBlocksAndDryIsThereAtOnce)
{
    TimeEffectRig rig("MultiTapDelay");
    rig.set(kFeedback, 0.0f);
    // Run without settling first, as the fade-in itself is what is measured. The dry gain is 1 -
    // m^2, 0.9375 at the default Mix.
    const Signal first = rig.run(impulse(12000), 512);
    EXPECT_FLOAT_EQ(first.left[0], 1.0f - 0.0625f);
    const float early = first.left[11025];
    // Twenty blocks later the wet path is all there.
    const Signal later = rig.run(impulse(12000), 512);
    const float settled = later.left[11025];
    EXPECT_LT(early, 0.05f * settled);
    EXPECT_NEAR(settled, 2.0f * (0.5f - 0.0625f) * 0.6675f * 0.70711f, 2e-3f);
}

TEST(MultiTapDelayPresets, ItemTwentyEightIsTheChosenRecordAndChangesNoTap)
{
    TimeEffectRig rig("MultiTapDelay");
    std::vector<int> before;
    for (int t = 0; t < 5; ++t)
        before.push_back(engine(rig)->tapTargetDelay(t));
    rig.set(MultiTapDelay::kPreset, 2.0f / 16.0f); // "Ping Pong"
    int length = 0;
    const float* record = static_cast<const float*>(rig.module->getData(28, &length));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(length, 80);
    // Five taps of on, delay, level and pan, 20 floats or 80 bytes: tap 1 at half the delay on the
    // left, tap 2 at the full delay on the right, the others off.
    const float pingPong[20] = {1, 0.5f, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f};
    EXPECT_EQ(std::memcmp(record, pingPong, sizeof pingPong), 0);
    for (int t = 0; t < 5; ++t) {
        // Applying the record would show: tap 1 would move from 11025 to 22050, and taps 3 to 5
        // would switch off.
        EXPECT_EQ(engine(rig)->tapTargetDelay(t), before[size_t(t)]);
        EXPECT_EQ(rig.module->getParameter(tapOn(t)), 1.0f);
    }
    EXPECT_EQ(rig.module->getData(29, &length), nullptr);
    // The length still held 80 from the record before, so 0 proves that the call wrote it.
    EXPECT_EQ(length, 0);
}

TEST(MultiTapDelayTexts, EachInstanceShowsItsOwnSyncAndDelay)
{
    TimeEffectRig synced("MultiTapDelay");
    TimeEffectRig free("MultiTapDelay");
    free.set(kSync, 0.0f);
    free.set(kDelay, 0.5f);
    // Both instances stay alive and are asked in turn, twice. If they shared their Sync and Delay,
    // one would show the other's text.
    for (int round = 0; round < 2; ++round) {
        // Synced, half of four beats is 8 sixteenths; free, 4 x 0.5^2 is 1 s.
        EXPECT_EQ(text(synced.module, kDelay, 0.5f), "8.00");
        EXPECT_EQ(text(synced.module, kDelay, 0.5f, true), "/16th");
        EXPECT_EQ(text(free.module, kDelay, 0.5f), "1.00");
        EXPECT_EQ(text(free.module, kDelay, 0.5f, true), "s");
        // Tap 1 at 0.25 of the master: 2 sixteenths, or 4 x^2 v = 250 ms.
        EXPECT_EQ(text(synced.module, tapDelay(0), 0.25f), "2.00");
        EXPECT_EQ(text(free.module, tapDelay(0), 0.25f), "250");
        EXPECT_EQ(text(free.module, tapDelay(0), 0.25f, true), "ms");
    }
    // Reading a text back gives the value; a number above the range is ms.
    const vxParameterInfo* info = free.module->getParameterInfo(kDelay);
    // The inverse of 4 x^2: 1 s gives the root of 1/4, 0.5. 250 is beyond the 4 s range, so it is
    // read as 0.25 s and gives 0.25. A negative number ends at 0, not at the second argument.
    EXPECT_NEAR(info->type->parseText("1.00", 0.0f), 0.5f, 1e-6f);
    EXPECT_NEAR(info->type->parseText("250", 0.0f), 0.25f, 1e-6f);
    EXPECT_EQ(info->type->parseText("-3", 0.7f), 0.0f);
}

TEST(MultiTapDelayValues, OutOfRangeIsClampedAndNaNTakesTheDefault)
{
    TimeEffectRig rig("MultiTapDelay");
    rig.set(kDelay, std::nanf(""));
    EXPECT_EQ(rig.module->getParameter(kDelay), 0.5f);
    EXPECT_FLOAT_EQ(engine(rig)->masterDelayFrames(), 44100.0f);
    rig.set(kDelay, 3.0f);
    EXPECT_EQ(rig.module->getParameter(kDelay), 1.0f);
    rig.set(tapOn(0), 0.5f); // counts as on
    rig.set(kMix, 1.0f);
    rig.set(kFeedback, 0.0f);
    rig.settle();
    // Delay is now at its top, 88200 frames, so tap 1 falls at 22050. At about 0.47 it clears the
    // limit, and tap 2 at 33075 is past the end of the run.
    const Signal out = rig.run(impulse(30000, true, false), 512);
    EXPECT_GT(std::fabs(out.left[22050]), 0.3f);
}

// ---------------------------------------------------------------------------

namespace {

enum { kSurroundCentre = 7, kSurroundMix = 8 };
// Centre takes index 7 and pushes Mix to 8, so the taps start at 9 with five fields each, Rear
// being the one added.
int surroundTap(int t, int field) { return 9 + 5 * t + field; }

// Five handed channels (or fewer: null pointers), stereo input.
struct SurroundRun
{
    std::vector<float> channel[5];
    // The flags of the last block only.
    unsigned flags = 0;
};

// The channels serve as input and output in place. Channels not handed stay null and their vectors
// stay zero. Calls on one rig continue its state, although the frame position starts at 0 again.
SurroundRun runSurround(testsupport::LooseModule& rig, int frames, int handed, bool impulseAtStart)
{
    SurroundRun r;
    for (auto& c : r.channel)
        c.assign(size_t(frames), 0.0f);
    if (impulseAtStart)
        r.channel[0][0] = 1.0f;
    for (int at = 0; at < frames; at += 512) {
        float* buffers[5] = {};
        for (int c = 0; c < handed; ++c)
            buffers[c] = r.channel[c].data();
        // Cleared for each block, so a flag seen afterwards was set by the last block itself.
        unsigned flags = 0;
        rig.module->process(nullptr, buffers, std::min(512, frames - at), &flags, at);
        r.flags = flags;
    }
    return r;
}

} // namespace

TEST(MultiTapSurround, StereoInputStillFillsTheRearAndMarksFiveChannels)
{
    testsupport::LooseModule rig("MultiTapSurround", 44100.0f, 512, true);
    ASSERT_NE(rig.module, nullptr);
    rig.set(kSurroundMix, 1.0f);
    rig.set(kFeedback, 0.0f);
    rig.set(surroundTap(0, MultiTapEngine::kTapRear), 0.5f);
    runSurround(rig, 88200, 5, false); // past the fade-in
    const SurroundRun r = runSurround(rig, 12000, 5, true);
    EXPECT_EQ(r.flags & Nox::T8::kProcessFiveChannels, Nox::T8::kProcessFiveChannels);
    // Rear 0.5 splits the tap evenly, so a centred tap gives all four corners the same, about
    // 0.236.
    const float g = 0.6675f * 0.70711f * 0.5f;
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(r.channel[c][11025], g, 1e-3f) << c;
    EXPECT_EQ(r.channel[4][11025], 0.0f);
    // Only the channels handed are written.
    const SurroundRun two = runSurround(rig, 12000, 2, true);
    EXPECT_NEAR(two.channel[0][11025], g, 1e-3f);
    // This vector was never handed over, so it has to be as silent as it was filled.
    EXPECT_EQ(peak(two.channel[2], 0, 12000), 0.0f);
}

TEST(MultiTapSurround, CentreOutputMovesFrontPowerToChannelFour)
{
    for (float centre : {0.0f, 0.5f, 1.0f}) {
        testsupport::LooseModule rig("MultiTapSurround", 44100.0f, 512, true);
        rig.set(kSurroundMix, 1.0f);
        rig.set(kFeedback, 0.0f);
        rig.set(kSurroundCentre, centre);
        rig.set(surroundTap(0, MultiTapEngine::kTapPan), 0.2f);
        rig.set(surroundTap(0, MultiTapEngine::kTapRear), 0.25f);
        runSurround(rig, 88200, 5, false);
        const SurroundRun r = runSurround(rig, 12000, 5, true);
        // The pan law adds a bulge to the straight line: at 0.5 it lifts 0.5 to 0.7071 a side. At
        // 0.2 the bulge is 0.1326, which makes left about 0.622 and right 0.222.
        const float pan = 0.2f, c = (pan - pan * pan) * 0.82843f, g = 0.6675f;
        const float left = (1.0f - pan + c) * g, right = (c + pan) * g;
        const float fl = left * 0.75f, fr = right * 0.75f;
        // The centre takes its share of the front's power, not of its amplitude. At 0.5 the fronts
        // keep 0.7071 of their level and channel 4 gets about 0.350; at 1 the fronts are silent
        // and it gets 0.496. The rear pair is untouched.
        const float keep = std::sqrt(1.0f - centre);
        EXPECT_NEAR(r.channel[0][11025], fl * keep, 1e-3f) << centre;
        EXPECT_NEAR(r.channel[1][11025], fr * keep, 1e-3f) << centre;
        EXPECT_NEAR(r.channel[2][11025], left * 0.25f, 1e-3f) << centre;
        EXPECT_NEAR(r.channel[3][11025], right * 0.25f, 1e-3f) << centre;
        EXPECT_NEAR(r.channel[4][11025], std::sqrt(centre * (fl * fl + fr * fr)), 1e-3f) << centre;
        float power = 0.0f;
        for (int k = 0; k < 5; ++k)
            power += r.channel[k][11025] * r.channel[k][11025];
        // The sum does not depend on centre: about 0.273 in all three rounds.
        EXPECT_NEAR(power, fl * fl + fr * fr + (left * left + right * right) * 0.0625f, 1e-3f) << centre;
    }
}

TEST(MultiTapSurround, PresetRecordsAreOneHundredBytes)
{
    testsupport::LooseModule rig("MultiTapSurround", 44100.0f, 512, true);
    rig.set(Nox::T8::MultiTapSurround::kPreset, 1.0f); // "Four Taps"
    int length = 0;
    const float* record = static_cast<const float*>(rig.module->getData(34, &length));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(length, 100);
    // A record holds 25 floats, five a tap, so tap 3 starts at 10 and its pan and rear are at 13
    // and 14.
    EXPECT_EQ(record[13], 0.0f); // tap 3 pan
    EXPECT_EQ(record[14], 1.0f); // tap 3 rear
    EXPECT_TRUE(hasItem(rig.module, 36));
    EXPECT_TRUE(hasItem(rig.module, 37));
    // Item 30 belongs to the stereo module's numbering and must give nothing here.
    EXPECT_FALSE(hasItem(rig.module, 30));
}
