// Delay and DynamicDelay: echo times and levels, the ratio, feedback, width
// and mix laws, cross-fades on changes, the silence protocol, bad input and
// per-instance records; DynamicDelay's envelope and 'PTCC'.
#include "TimeEffectRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "support/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace fxtime;

namespace {

enum DelayIndex { kMode, kSync, kTime, kFeedback, kRatio, kWidth, kLowCut, kHighCut, kMix };
constexpr float kMono = 0.0f, kStereo = 0.5f, kCross = 1.0f;
constexpr float kQuarter = 0.3532f; // "4", one beat
constexpr float kEightQuarters = 1.0f; // "8/4"

Signal noise(int frames, unsigned seed = 3)
{
    Signal s(frames);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (int i = 0; i < frames; ++i) {
        s.left[size_t(i)] = u(random);
        s.right[size_t(i)] = u(random);
    }
    return s;
}

Signal sine(int frames, float rate, float hz = 440.0f, float level = 0.5f)
{
    Signal s(frames);
    for (int i = 0; i < frames; ++i)
        s.left[size_t(i)] = s.right[size_t(i)] = level * std::sin(2.0f * float(M_PI) * hz * float(i) / rate);
    return s;
}

// The impulse's echoes on both channels, at its defaults but for `setup`.
struct EchoRun
{
    Signal out;
    std::vector<int> left, right;
};

EchoRun echoRun(TimeEffectRig& rig, int frames, bool leftIn = true, bool rightIn = true, float threshold = 0.01f)
{
    rig.settle();
    EchoRun r{rig.run(impulse(frames, leftIn, rightIn), 512), {}, {}};
    r.left = echoes(r.out.left, threshold);
    r.right = echoes(r.out.right, threshold);
    return r;
}

TEST(DelayEcho, ComesBackOneBeatLaterAtAboutThreeQuartersOfItsLevel)
{
    struct Row
    {
        float rate;
        int beat;
    };
    for (const Row& row : {Row{44100.0f, 22050}, Row{48000.0f, 24000}}) {
        TimeEffectRig rig("Delay", row.rate);
        ASSERT_NE(rig.module, nullptr);
        const EchoRun r = echoRun(rig, row.beat + 500);
        // Mix 0.5: dry and wet gains 0.75; the fixed 20 Hz low cut takes a little.
        EXPECT_FLOAT_EQ(r.out.left[0], 0.75f);
        EXPECT_EQ(r.left, std::vector<int>{row.beat}) << row.rate;
        EXPECT_EQ(r.right, std::vector<int>{row.beat}) << row.rate;
        EXPECT_NEAR(r.out.left[size_t(row.beat)], 0.748f, 0.0005f);
        EXPECT_NEAR(r.out.right[size_t(row.beat)], 0.748f, 0.0005f);
    }
}

TEST(DelayEcho, LongNotesAreHalvedUntilTheyFitTheFourSecondMemory)
{
    // "8/4" is 8 s at 60 BPM and 16 s at 30 BPM: both play 4 s.
    for (double tempo : {60.0, 30.0}) {
        TimeEffectRig rig("Delay", 44100.0f, tempo);
        rig.set(kTime, kEightQuarters);
        rig.set(kFeedback, 0.0f);
        const EchoRun r = echoRun(rig, 176400 + 500);
        EXPECT_EQ(r.left, std::vector<int>{176400}) << tempo << " BPM";
    }
    // A tempo the host sends later takes the same way through the transport hook.
    TimeEffectRig rig("Delay", 44100.0f, 120.0);
    rig.set(kTime, kEightQuarters);
    rig.set(kFeedback, 0.0f);
    rig.setTempo(30.0);
    EXPECT_EQ(echoRun(rig, 176400 + 500).left, std::vector<int>{176400});
    // No tempo overflows the halving: the time still fits.
    for (double tempo : {1e-30, 1e-300, 1e9}) {
        TimeEffectRig extreme("Delay", 44100.0f, 120.0);
        extreme.setTempo(tempo);
        const EchoRun r = echoRun(extreme, 180000, true, true, 0.2f);
        EXPECT_FALSE(r.left.empty()) << tempo;
        EXPECT_TRUE(std::all_of(r.out.left.begin(), r.out.left.end(), [](float v) { return std::isfinite(v); }));
    }
}

TEST(DelayEcho, RatioSetsTheShorterSide)
{
    struct Row
    {
        float ratio;
        int left, right;
    };
    for (const Row& row : {Row{0.497f, 22050, 22050}, Row{0.5f, 22050, 22050}, Row{0.0f, 11025, 22050},
                           Row{1.0f, 22050, 11025}}) {
        TimeEffectRig rig("Delay");
        rig.set(kFeedback, 0.0f);
        rig.set(kRatio, row.ratio);
        const EchoRun r = echoRun(rig, 23000);
        EXPECT_EQ(r.left, std::vector<int>{row.left}) << "ratio " << row.ratio;
        EXPECT_EQ(r.right, std::vector<int>{row.right}) << "ratio " << row.ratio;
    }
}

TEST(DelayEcho, FullFeedbackRepeatsAtItsLawPerPass)
{
    struct Row
    {
        const char* name;
        float mode, ratio;
        bool left; // the channel measured
        int period;
        float perPass;
    };
    const Row rows[] = {
        {"Mono", kMono, 0.5f, true, 22050, 0.947f},
        {"Cross", kCross, 0.5f, true, 22050, 0.947f},
        {"Stereo, longer side", kStereo, 0.0f, false, 22050, 0.947f},
        {"Stereo, shorter side", kStereo, 0.0f, true, 11025, 0.972f},
    };
    for (const Row& row : rows) {
        TimeEffectRig rig("Delay");
        rig.set(kMode, row.mode);
        rig.set(kRatio, row.ratio);
        rig.set(kFeedback, 1.0f);
        const EchoRun r = echoRun(rig, 4 * row.period + 100);
        const std::vector<float>& x = row.left ? r.out.left : r.out.right;
        const std::vector<int>& at = row.left ? r.left : r.right;
        ASSERT_GE(at.size(), 3u) << row.name;
        for (size_t k = 0; k + 1 < at.size(); ++k) {
            EXPECT_EQ(at[k + 1] - at[k], row.period) << row.name;
            EXPECT_NEAR(x[size_t(at[k + 1])] / x[size_t(at[k])], row.perPass, 0.001f) << row.name << ", pass " << k;
        }
    }
}

TEST(DelayEcho, CrossMovesEveryRepeatToTheOtherChannel)
{
    TimeEffectRig rig("Delay");
    rig.set(kMode, kCross);
    rig.set(kFeedback, 1.0f);
    const EchoRun r = echoRun(rig, 4 * 22050 + 100, true, false);
    EXPECT_EQ(r.right, (std::vector<int>{22050, 3 * 22050}));
    EXPECT_EQ(r.left, (std::vector<int>{2 * 22050, 4 * 22050}));
}

TEST(DelayEcho, WidthZeroGivesBothOutputsTheMeanOfTheTaps)
{
    TimeEffectRig rig("Delay");
    rig.set(kMode, kStereo);
    rig.set(kFeedback, 0.0f);
    rig.set(kWidth, 0.0f);
    const EchoRun r = echoRun(rig, 22050 + 500, true, false);
    for (int i = 1; i < r.out.frames(); ++i)
        ASSERT_EQ(r.out.left[size_t(i)], r.out.right[size_t(i)]) << i;
    EXPECT_NEAR(r.out.left[22050], 0.748f / 2.0f, 0.0005f);
}

TEST(DelayMix, ZeroPassesTheInputSampleForSample)
{
    for (const char* type : {"Delay", "DynamicDelay"}) {
        for (float mode : {kMono, kStereo, kCross}) {
            TimeEffectRig rig(type);
            rig.set(kMode, mode);
            rig.set(kFeedback, 0.9f);
            rig.set(type[0] == 'D' && type[1] == 'y' ? 11 : kMix, 0.0f);
            rig.settle();
            const Signal in = noise(60000);
            // Settings change while it runs; the mix stays at 0.
            const Signal out = rig.run(in, 333, [&](int at) {
                if (at > 30000 && at < 31000)
                    rig.set(kTime, 0.6f);
            });
            EXPECT_EQ(out.left, in.left) << type << " mode " << mode;
            EXPECT_EQ(out.right, in.right) << type << " mode " << mode;
        }
    }
}

// A steady echo of a sine (wet only, no feedback): while Time, Ratio or the
// tempo changes, no step of the output exceeds the largest step of the
// steady echo by more than 5 %.
TEST(DelayCrossFade, ChangesWhileEchoesRingMakeNoClick)
{
    const float rate = 44100.0f;
    struct Row
    {
        const char* name;
        std::function<void(TimeEffectRig&)> change;
    };
    const Row rows[] = {
        {"Time", [](TimeEffectRig& rig) { rig.set(kTime, 0.1f); }},
        {"Ratio", [](TimeEffectRig& rig) { rig.set(kRatio, 0.0f); }},
        {"tempo", [](TimeEffectRig& rig) { rig.setTempo(97.0); }},
        {"free Time", [](TimeEffectRig& rig) {
             rig.set(kSync, 0.0f);
             rig.set(kTime, 0.2f);
         }},
        {"two changes, the second during the first cross-fade", [](TimeEffectRig& rig) { rig.set(kTime, 0.1f); }},
    };
    for (const Row& row : rows) {
        for (int blockFrames : {64, 512}) {
            TimeEffectRig rig("Delay", rate);
            rig.set(kMix, 1.0f);
            rig.set(kFeedback, 0.0f);
            const int changeAt = int(1.5f * rate) / blockFrames * blockFrames;
            const bool twice = std::string(row.name).rfind("two", 0) == 0;
            const Signal out = rig.run(sine(int(2.5f * rate), rate), blockFrames, [&](int at) {
                if (at == changeAt)
                    row.change(rig);
                if (twice && at == changeAt + blockFrames)
                    rig.set(kTime, 0.5f);
            });
            const float steady = largestStep(out.left, int(1.0f * rate), changeAt);
            ASSERT_GT(steady, 0.01f);
            EXPECT_LE(largestStep(out.left, changeAt, out.frames()), steady * 1.05f) << row.name << ", blocks of " << blockFrames;
            EXPECT_LE(largestStep(out.right, changeAt, out.frames()), steady * 1.05f) << row.name << ", blocks of " << blockFrames;
            if (twice) {
                // The second change was taken up: "4D", 1.5 beats.
                rig.set(kMix, 0.5f);
                const EchoRun r = echoRun(rig, 34000);
                EXPECT_EQ(r.left, std::vector<int>{33075});
            }
        }
    }
}

TEST(DelayCrossFade, TakesAtLeastAThirtySecondOfASecond)
{
    // Wet only, no feedback: the memory holds a sine at the old read position
    // and silence at the new one, so the echo fades out over the cross-fade.
    const float rate = 48000.0f;
    const int fadeFrames = int(rate / 32.0f);
    TimeEffectRig rig("Delay", rate);
    rig.set(kMix, 1.0f);
    rig.set(kFeedback, 0.0f);
    rig.settle();
    const int from = 20000;
    Signal in = sine(from + 24000 + 4 * fadeFrames, rate, 1000.0f, 0.5f);
    std::fill(in.left.begin(), in.left.begin() + from, 0.0f);
    std::fill(in.right.begin(), in.right.begin() + from, 0.0f);
    const int changeAt = (from + 24000 + 640) / 64 * 64;
    // "4D", 1.5 beats: the new position reads before the sine started.
    const Signal out = rig.run(in, 64, [&](int at) {
        if (at == changeAt)
            rig.set(kTime, 0.5f);
    });
    auto level = [&](int at) {
        float peak = 0.0f;
        for (int i = at; i < at + 48; ++i)
            peak = std::max(peak, std::fabs(out.left[size_t(i)]));
        return peak;
    };
    EXPECT_GT(level(changeAt - 100), 0.45f);
    EXPECT_GT(level(changeAt + fadeFrames * 8 / 10), 0.05f) << "faded out faster than 1/32 s";
    EXPECT_LT(level(changeAt + 2 * fadeFrames), 1e-3f);
}

TEST(DelayBlocks, BlockLengthDoesNotChangeTheOutput)
{
    // Once the fade-in after prepare is done and no change is pending, the
    // output does not depend on how the stream is cut into blocks.
    for (const char* type : {"Delay", "DynamicDelay", "JasperDelay"}) {
        std::vector<float> reference;
        for (int blockFrames : {512, 1, 64, 333}) {
            TimeEffectRig rig(type);
            rig.set(kFeedback, 0.8f);
            rig.set(type[0] == 'J' ? 6 : (type[1] == 'y' ? 11 : kMix), 0.7f);
            rig.settle();
            const Signal out = rig.run(noise(30000, 11), blockFrames);
            if (reference.empty())
                reference = out.left;
            else
                EXPECT_EQ(out.left, reference) << type << ", blocks of " << blockFrames;
        }
    }
}

TEST(DelayDenormals, NoneWhereTheMemoryWasNeverWritten)
{
    // A burst, then a long note: the new read position lies in memory
    // nothing was written to, and the filters' states decay from the burst.
    for (const char* type : {"Delay", "DynamicDelay", "JasperDelay"}) {
        for (float mode : {kMono, kStereo, kCross}) {
            TimeEffectRig rig(type);
            const bool jasper = type[0] == 'J';
            rig.set(kMode, jasper ? (mode == kMono ? 1.0f : 0.0f) : mode);
            rig.set(jasper ? 5 : kHighCut, 0.0f);
            rig.set(jasper ? 6 : (type[1] == 'y' ? 11 : kMix), 1.0f);
            rig.set(kTime, 0.0f);
            Signal in = noise(44100);
            std::fill(in.left.begin() + 4410, in.left.end(), 0.0f);
            std::fill(in.right.begin() + 4410, in.right.end(), 0.0f);
            const Signal out = rig.run(in, 512, [&](int at) {
                if (at == 8704)
                    rig.set(kTime, 1.0f);
            });
            for (const auto* channel : {&out.left, &out.right}) {
                const auto denormal = std::find_if(channel->begin(), channel->end(), [](float v) {
                    return v != 0.0f && std::fabs(v) < std::numeric_limits<float>::min();
                });
                EXPECT_TRUE(denormal == channel->end()) << type << " mode " << mode << ": denormal at "
                                                         << (denormal - channel->begin());
            }
        }
    }
}

TEST(DelaySilence, ReturnsUntouchedOnceTheTailHasRunOutAndResumesWithInput)
{
    TimeEffectRig rig("Delay");
    rig.set(kFeedback, 0.0f);
    EchoRun r = echoRun(rig, 22050 + 500);
    ASSERT_EQ(r.left.size(), 1u);
    // The tail is the memory, 4 s of frames; the echo has passed.
    int rendered = 0;
    rig.runSilent(10 * 44100, 512, &rendered);
    // 4 s, and the blocks until the rescan found the echo's end.
    EXPECT_LT(rendered, 4 * 44100 / 512 + 4 * 44100 / 512 / 10);
    EXPECT_GE(rendered, 4 * 44100 / 512);
    std::vector<float> left(512, 0.25f), right(512, -0.25f);
    const unsigned flags = rig.block(left.data(), right.data(), 512, true);
    EXPECT_EQ(flags, Nox::T8::kProcessNoInput | 2u | Nox::T8::kProcessNoOutput);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.25f; }));
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](float v) { return v == -0.25f; }));
    // Input again: the state it left plays on (no second fade-in).
    const Signal again = rig.run(impulse(22050 + 500), 512);
    EXPECT_EQ(echoes(again.left, 0.01f), std::vector<int>{22050});
    EXPECT_NEAR(again.left[22050], 0.748f, 0.0005f);
}

TEST(DelaySilence, TheTailReachesTheLongestEcho)
{
    // "8/4" at 60 BPM: the echo comes 4 s after its input, the whole memory.
    TimeEffectRig rig("Delay", 44100.0f, 60.0);
    rig.set(kTime, kEightQuarters);
    rig.set(kFeedback, 0.0f);
    rig.settle();
    rig.run(impulse(512), 512);
    const Signal out = rig.runSilent(176400 + 1000, 512);
    EXPECT_EQ(echoes(out.left, 0.01f, 0), std::vector<int>{176400 - 512});
}

// Time or the tempo moves in every block while input comes, then the input
// stops before the first echo is due: every echo still sounds, exactly as
// when the same zeros come as input.
TEST(DelaySilence, EchoesOfInputUnderMovingSettingsOutliveTheInput)
{
    struct Row
    {
        const char* type;
        int mix;
    };
    const Row rows[] = {{"Delay", 8}, {"DynamicDelay", 11}, {"JasperDelay", 6}, {"FinalDelay", 9}};
    const int blockFrames = 512, inputFrames = 44100, silentFrames = 5 * 44100;
    Signal in(inputFrames + silentFrames);
    for (int i = 0; i < inputFrames / 4; i += 4410)
        in.left[size_t(i)] = in.right[size_t(i)] = 0.8f;
    for (const Row& row : rows) {
        for (bool tempo : {false, true}) {
            Signal out[2];
            for (int silentFlag = 0; silentFlag < 2; ++silentFlag) {
                TimeEffectRig rig(row.type);
                rig.set(row.mix, 0.7f);
                rig.set(kFeedback, 0.6f);
                // Long notes: the first echoes come 1.75 to 4 s later.
                rig.set(kTime, 0.85f);
                Signal& o = out[silentFlag];
                o = in;
                for (int at = 0, n = 0; at < o.frames(); at += blockFrames, ++n) {
                    const bool inputCame = at < inputFrames;
                    if (inputCame && tempo)
                        rig.setTempo(n % 2 ? 125.0 : 120.0);
                    else if (inputCame)
                        rig.set(kTime, n % 2 ? 0.8f : 0.85f);
                    const int frames = std::min(blockFrames, o.frames() - at);
                    const bool silent = silentFlag && !inputCame;
                    if (rig.block(o.left.data() + at, o.right.data() + at, frames, silent) & 2u) {
                        std::fill(o.left.begin() + at, o.left.begin() + at + frames, 0.0f);
                        std::fill(o.right.begin() + at, o.right.begin() + at + frames, 0.0f);
                    }
                }
            }
            const std::string what = std::string(row.type) + (tempo ? ", tempo" : ", Time");
            const std::vector<int> heard = echoes(out[0].left, 0.002f, inputFrames);
            ASSERT_FALSE(heard.empty()) << what;
            EXPECT_GT(heard.front(), inputFrames + 22050) << what;
            EXPECT_EQ(echoes(out[1].left, 0.002f, inputFrames), heard) << what;
            EXPECT_EQ(echoes(out[1].right, 0.002f, inputFrames), echoes(out[0].right, 0.002f, inputFrames)) << what;
        }
    }
}

TEST(DelaySilence, KeepsRenderingPastItsTailWhileTheEchoIsAudible)
{
    // Full feedback loses about 5 % per half second: after 12 s of silent
    // input (the tail is 4 s) the echoes still sound and every block renders.
    TimeEffectRig rig("Delay");
    rig.set(kFeedback, 1.0f);
    rig.settle();
    rig.run(impulse(512), 512);
    int rendered = 0;
    const Signal out = rig.runSilent(12 * 44100, 512, &rendered);
    EXPECT_EQ(rendered, (12 * 44100 + 511) / 512);
    EXPECT_GT(*std::max_element(out.left.end() - 44100, out.left.end()), 0.1f);
}

TEST(DelaySilence, ATailIntoUnrenderedBuffersIgnoresWhatTheyHeld)
{
    TimeEffectRig clean("Delay"), stale("Delay");
    for (TimeEffectRig* rig : {&clean, &stale}) {
        rig->set(kFeedback, 0.8f);
        rig->settle();
        rig->run(noise(4096), 512);
    }
    for (int n = 0; n < 100; ++n) {
        std::vector<float> a[2] = {std::vector<float>(512, 0.0f), std::vector<float>(512, 0.0f)};
        std::vector<float> b[2] = {std::vector<float>(512, 0.7f), std::vector<float>(512, -0.3f)};
        const unsigned fa = clean.block(a[0].data(), a[1].data(), 512, true);
        const unsigned fb = stale.block(b[0].data(), b[1].data(), 512, true);
        ASSERT_EQ(fa, fb);
        ASSERT_EQ(fa, unsigned(Nox::T8::kProcessNoInput)) << "rendered: output bits cleared";
        ASSERT_EQ(a[0], b[0]) << "block " << n;
        ASSERT_EQ(a[1], b[1]) << "block " << n;
    }
}

TEST(DelayBadInput, ValuesAreClampedAndNaNTakesTheDefault)
{
    TimeEffectRig rig("Delay");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    rig.set(kTime, nan);
    EXPECT_EQ(rig.module->getParameter(kTime), kQuarter);
    rig.set(kFeedback, 5.0f);
    EXPECT_EQ(rig.module->getParameter(kFeedback), 1.0f);
    rig.set(kRatio, -2.0f);
    EXPECT_EQ(rig.module->getParameter(kRatio), 0.0f);
    rig.set(kMix, std::numeric_limits<float>::infinity());
    EXPECT_EQ(rig.module->getParameter(kMix), 1.0f);

    // A free time far above the range stays inside the memory: 4000 ms.
    TimeEffectRig free("Delay");
    free.set(kSync, 0.0f);
    free.set(kFeedback, 0.0f);
    free.set(kTime, 40.0f);
    EXPECT_EQ(echoRun(free, 176400 + 100).left, std::vector<int>{176400});
    free.set(kTime, nan);
    free.set(kRatio, nan);
    const int expected = int(((4000.0f - 1.0f) * kQuarter * kQuarter + 1.0f) * 0.001f * 44100.0f);
    EXPECT_EQ(echoRun(free, expected + 100).left, std::vector<int>{expected});
}

TEST(DelayPrepare, WithoutStreamInformationClearsTheStateAndAllocatesNothing)
{
    for (const char* type : {"Delay", "DynamicDelay", "JasperDelay"}) {
        TimeEffectRig rig(type);
        rig.set(type[0] == 'J' ? 6 : (type[1] == 'y' ? 11 : kMix), 1.0f);
        const Signal in = noise(30000);
        rig.settle();
        const Signal first = rig.run(in, 512);
        testsupport::RealtimeProbe probe;
        rig.module->prepare(nullptr);
        probe.stop();
        EXPECT_EQ(probe.allocations(), 0) << type;
        rig.settle();
        const Signal second = rig.run(in, 512);
        EXPECT_EQ(first.left, second.left) << type;
        EXPECT_EQ(first.right, second.right) << type;
    }
}

TEST(DelayRecords, EachInstanceShowsItsOwnTimeText)
{
    TimeEffectRig synced("Delay"), free("Delay");
    free.set(kSync, 0.0f);
    auto text = [](TimeEffectRig& rig) {
        const vxParameterInfo* r = rig.module->getParameterInfo(kTime);
        char value[vxParameterType::kTextSize] = {};
        r->type->getDisplayText(value, rig.module->getParameter(kTime));
        return std::string(value);
    };
    const vxParameterInfo* syncedRecord = synced.module->getParameterInfo(kTime);
    EXPECT_EQ(text(free), "500 ms");
    EXPECT_EQ(text(synced), "4 ");
    EXPECT_EQ(text(free), "500 ms");
    // A record handed out earlier still shows its own instance.
    char value[vxParameterType::kTextSize] = {};
    syncedRecord->type->getValueText(value, kQuarter);
    EXPECT_STREQ(value, "4");
    // The other module type's records are its own too.
    TimeEffectRig dynamic("DynamicDelay");
    dynamic.set(kSync, 0.0f);
    EXPECT_EQ(text(synced), "4 ");
    EXPECT_EQ(text(dynamic), "500 ms");
}

// ---------------------------------------------------------------------------
// DynamicDelay

enum DynamicIndex { kEnvFbk = 8, kEnvMix = 9, kEnvRate = 10, kDynamicMix = 11 };

TEST(DynamicDelay, AtTheCentreSoundsExactlyLikeDelay)
{
    struct Row
    {
        float mode, ratio, feedback, width, lowCut, highCut, mix;
    };
    const Row rows[] = {
        {kMono, 0.5f, 0.5f, 1.0f, 0.0f, 1.0f, 0.5f},
        {kStereo, 0.2f, 0.9f, 0.3f, 0.4f, 0.6f, 0.8f},
        {kCross, 0.8f, 1.0f, 0.0f, 0.1f, 0.95f, 1.0f},
    };
    for (const Row& row : rows) {
        TimeEffectRig delay("Delay"), dynamic("DynamicDelay");
        const float values[] = {row.mode, 1.0f, kQuarter, row.feedback, row.ratio, row.width, row.lowCut, row.highCut};
        for (int i = 0; i < 8; ++i) {
            delay.set(i, values[i]);
            dynamic.set(i, values[i]);
        }
        delay.set(kMix, row.mix);
        dynamic.set(kDynamicMix, row.mix);
        dynamic.set(kEnvFbk, 0.5f);
        dynamic.set(kEnvMix, 0.5f);
        const Signal in = noise(70000);
        auto change = [](TimeEffectRig& rig) {
            return [&rig](int at) {
                if (at == 40960)
                    rig.set(kTime, 0.6f);
            };
        };
        const Signal a = delay.run(in, 256, change(delay));
        const Signal b = dynamic.run(in, 256, change(dynamic));
        EXPECT_EQ(a.left, b.left) << "mode " << row.mode;
        EXPECT_EQ(a.right, b.right) << "mode " << row.mode;
    }
}

TEST(DynamicDelay, DefaultEnvFbkRemovesTheFeedbackWhileTheInputIsLoud)
{
    const float rate = 44100.0f;
    TimeEffectRig rig("DynamicDelay", rate);
    rig.set(kFeedback, 1.0f);
    rig.set(kDynamicMix, 1.0f);
    rig.set(kEnvMix, 0.5f); // the wet level stays
    rig.settle();
    // Two seconds of a loud sine (its envelope stays above 0.4), then silence.
    Signal in = sine(int(3.5f * rate), rate, 440.0f, 0.8f);
    std::fill(in.left.begin() + int(2.0f * rate), in.left.end(), 0.0f);
    std::fill(in.right.begin() + int(2.0f * rate), in.right.end(), 0.0f);
    const Signal out = rig.run(in, 512);
    // While loud, only the input comes back one beat later, as from a Delay
    // without feedback: no echo of an echo.
    TimeEffectRig plain("Delay", rate);
    plain.set(kFeedback, 0.0f);
    plain.set(kMix, 1.0f);
    plain.settle();
    const Signal reference = plain.run(in, 512);
    float worst = 0.0f;
    for (int i = int(0.6f * rate); i < int(2.0f * rate); ++i)
        worst = std::max(worst, std::fabs(out.left[size_t(i)] - reference.left[size_t(i)]));
    EXPECT_LT(worst, 1e-6f);
    // As the input falls away the feedback comes back: the last loud half
    // second repeats after its first echo.
    float repeat = 0.0f;
    for (int i = int(3.0f * rate); i < int(3.5f * rate); ++i)
        repeat = std::max(repeat, std::fabs(out.left[size_t(i)]));
    EXPECT_GT(repeat, 0.3f);
}

TEST(DynamicDelay, FullEnvMixMutesTheWetPathWhileTheInputIsQuiet)
{
    const float rate = 44100.0f;
    TimeEffectRig rig("DynamicDelay", rate);
    rig.set(kEnvMix, 1.0f);
    rig.set(kEnvFbk, 0.5f);
    rig.settle();
    // Quiet: an envelope below 0.01 gives a wet gain of 0, the dry 0.75 stays.
    const Signal quiet = sine(int(1.5f * rate), rate, 440.0f, 0.005f);
    const Signal out = rig.run(quiet, 512);
    for (int i = 22050; i < quiet.frames(); ++i)
        ASSERT_EQ(out.left[size_t(i)], 0.75f * quiet.left[size_t(i)]) << i;
    // Loud input opens it: the quiet part's echo is heard over its own dry.
    const Signal loud = sine(int(1.0f * rate), rate, 440.0f, 0.8f);
    const Signal opened = rig.run(loud, 512);
    float diff = 0.0f;
    for (int i = 22050; i < loud.frames(); ++i)
        diff = std::max(diff, std::fabs(opened.left[size_t(i)] - 0.75f * loud.left[size_t(i)]));
    EXPECT_GT(diff, 0.1f);
}

class SeenValues : public vxObserver
{
public:
    void notify(nox::INode*, int kind, int id, float value, const void*, int) override
    {
        if (kind == 1)
            seen.push_back({id, value});
    }
    std::vector<std::pair<int, float>> seen;
};

TEST(DynamicDelay, PtccSwitchesSyncOffAndPlaysTheFreeTime)
{
    TimeEffectRig rig("DynamicDelay");
    rig.set(kFeedback, 0.0f);
    SeenValues observer;
    rig.module->getOrCreateObserverChain()->addObserver(&observer);
    TimeEffectRig other("DynamicDelay");
    EXPECT_FALSE(rig.module->setData(nox::fourcc("PTCD"), nullptr, 0));
    EXPECT_TRUE(rig.module->setData(nox::fourcc("PTCC"), nullptr, 0));
    rig.module->getObserverChain()->idle();
    EXPECT_EQ(rig.module->getParameter(kSync), 0.0f);
    EXPECT_EQ(observer.seen, (std::vector<std::pair<int, float>>{{kSync, 0.0f}}));
    const int free = int(((4000.0f - 1.0f) * kQuarter * kQuarter + 1.0f) * 0.001f * 44100.0f);
    EXPECT_EQ(echoRun(rig, 22050 + 500).left, std::vector<int>{free});
    // The other instance keeps its sync.
    EXPECT_EQ(other.module->getParameter(kSync), 1.0f);
    rig.module->getObserverChain()->removeObserver(&observer);
}

} // namespace
