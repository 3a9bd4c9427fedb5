// "AmpSimulator": its table and cabinet models, the working values of the
// drive stages, the comb and feedback delays, the feedback silence message,
// the clamp on bad input and the two modes.
#include "ToneEffectRig.h"

#include "engine/core/FourCC.h"
#include "engine/fx-tone/AmpSimulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Nox::T8;
using namespace fxtone;

namespace {

using Amp = AmpSimulator;

// A sine of `frames` on both channels, or the left one alone.
Audio guitar(int frames, float rate = 48000.0f, float level = 0.3f)
{
    return sine(frames, 196.0f, rate, level);
}

TEST(AmpSimulator, TableHasItsCountsNamesAndHelp)
{
    ToneRig rig("AmpSimulator");
    EXPECT_EQ(rig.module->getParameterCount(true), 24);
    EXPECT_EQ(rig.module->getParameterCount(false), 12);
    const vxParameterInfo* cab = rig.module->getParameterInfo(Amp::kCabModel);
    ASSERT_NE(cab, nullptr);
    int count = 0;
    const char* const* choices = cab->type->getChoices(&count);
    ASSERT_EQ(count, 11);
    std::string joined;
    for (int i = 0; i < count; ++i)
        joined += std::string(i ? "|" : "") + choices[i];
    EXPECT_EQ(joined, "D.I.|Brit|1x8\"|1x12\"|2x10\"|2x12\"|4x10\"|4x12\"|1x15\" Bass|4x10\" Bass|Radio");
    char text[64] = {};
    cab->type->getValueText(text, cab->defaultValue);
    EXPECT_STREQ(text, "Brit");
    const vxParameterInfo* bias = rig.module->getParameterInfo(Amp::kBias);
    ASSERT_NE(bias, nullptr);
    EXPECT_STREQ(bias->label, "Edge");
    EXPECT_STREQ(bias->help, "Adjust dc bias for assymetric clipping");
    EXPECT_STREQ(rig.module->getParameterInfo(Amp::kStereo)->label, "Mode");
    EXPECT_STREQ(rig.module->getParameterInfo(Amp::kTrim)->key, "Trim");
}

// Every model writes its twelve values through setParameter (observers see
// each of them) and the output gain lands at once.
TEST(AmpSimulator, CabinetModelsWriteTheirRowsAndTheOutputJumps)
{
    const float expected[11][12] = {
        {0, 0.5f, 1, 0, 0.477f, 0.758f, 1, 1, 0.5f, 0.697f, 0.636f, 0.386f},
        {0.152f, 0.47f, 0.455f, 0.106f, 0.492f, 0.515f, 0.303f, 0.886f, 0.621f, 0.394f, 0.4f, 0.5f},
        {0.235f, 0.886f, 0.318f, 0.409f, 0, 0.477f, 0.735f, 0.705f, 0.697f, 0.477f, 0.697f, 0.55f},
        {0.212f, 0.818f, 0.477f, 0.348f, 0.076f, 0.53f, 0.614f, 0.258f, 0.333f, 0.402f, 0.652f, 0.5f},
        {0.242f, 0.886f, 0.591f, 0.894f, 0.439f, 0.5f, 0.848f, 0.818f, 0.833f, 0.5f, 0.303f, 0.5f},
        {0.205f, 0.689f, 0.455f, 0, 0.379f, 0.561f, 0.697f, 0.598f, 0.697f, 0.5f, 0.303f, 0.5f},
        {0.167f, 0.886f, 0.227f, 0.545f, 0.515f, 0.47f, 0.629f, 0.826f, 0.379f, 0.5f, 0.879f, 0.5f},
        {0.333f, 0.886f, 0.477f, 0.455f, 0.371f, 0.515f, 0.735f, 0.75f, 0.735f, 0.402f, 0.78f, 0.5f},
        {0.212f, 0.6f, 0.045f, 0.523f, 0.53f, 0.386f, 0.659f, 0.326f, 0.53f, 0.417f, 0.182f, 1},
        {0.288f, 0.386f, 0.045f, 0.523f, 0.53f, 0.386f, 0.644f, 0.242f, 0.545f, 0, 0, 1},
        {0.947f, 0.545f, 0.318f, 0.409f, 0.485f, 0.477f, 0.682f, 0.652f, 0.402f, 0.5f, 0.553f, 0.5f},
    };
    ToneRig rig("AmpSimulator");
    AmpSimulator& amp = moduleOf<AmpSimulator>(rig);
    ParameterNotices observer;
    rig.module->getOrCreateObserverChain()->addObserver(&observer);
    // Brit is the default: prepare wrote its row.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(rig.module->getParameter(Amp::kLowF + i), expected[1][i]) << i;
    for (int model = 0; model < 11; ++model) {
        SCOPED_TRACE(model);
        rig.module->getObserverChain()->idle();
        observer.seen.clear();
        Audio audio = guitar(256);
        rig.run(audio, {256}); // settle any ramp
        const float before = amp.outputGain().current;
        rig.set(Amp::kCabModel, float(model) / 10.0f);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(rig.module->getParameter(Amp::kLowF + i), expected[model][i]) << "record " << 12 + i;
        rig.module->getObserverChain()->idle();
        int hidden = 0;
        for (const auto& [index, value] : observer.seen)
            if (index >= Amp::kLowF) {
                ++hidden;
                EXPECT_EQ(value, expected[model][index - Amp::kLowF]) << index;
            }
        EXPECT_EQ(hidden, 12);
        const float target = std::exp(0.0f) * expected[model][11] * 0.087f;
        EXPECT_FLOAT_EQ(amp.outputGain().target, target);
        EXPECT_EQ(amp.outputGain().current, amp.outputGain().target) << "no ramp from " << before;
    }
    rig.module->getObserverChain()->removeObserver(&observer);
}

TEST(AmpSimulator, DriveAndSoftClipSetTheStageValues)
{
    struct Row
    {
        float drive, softClip;
        float gain, compensation, level3;
        bool limiting;
    };
    const Row rows[] = {
        // Both at 0: the quietest stages, the compensation at its top.
        {0.0f, 0.0f, 0.25f, 256.0f, 0.5f, false},
        // Drive alone leaves g at 0 but raises the third stage.
        {1.0f, 0.0f, 0.25f, 256.0f, 8.5f, true},
        // g = 0.75, h = 0.75: G = 9.25 (K = 1), P = 5.
        {1.0f, 0.5f, 9.25f, 1.0f, 5.0f, true},
        {1.0f, 1.0f, 16.25f, 1.0f, 2.5f, true},
        // g = 0.5, G = 4.25: just past the point where K stops compensating.
        {0.5f, 1.0f, 4.25f, 1.0f, 1.0f, true},
        // h = 0.01 is not above the limit's threshold.
        {0.01f, 0.0f, 0.25f, 256.0f, 0.5008f, false},
    };
    for (const Row& r : rows) {
        ToneRig rig("AmpSimulator", 48000.0f, 4096, false);
        rig.set(Amp::kDrive, r.drive);
        rig.set(Amp::kSoftClip, r.softClip);
        rig.prepare(48000.0f, 4096);
        const AmpSimulator& amp = moduleOf<AmpSimulator>(rig);
        SCOPED_TRACE(testing::Message() << r.drive << ", " << r.softClip);
        EXPECT_FLOAT_EQ(amp.driveGain().current, r.gain);
        EXPECT_FLOAT_EQ(amp.compensation(), r.compensation);
        EXPECT_NEAR(amp.thirdStageLevel().current, r.level3, 1e-5f);
        EXPECT_EQ(amp.limiting(), r.limiting);
    }
}

// With no drive the guitar still comes out, shaped by the tone stack and the
// cabinet: low in level before the output gain, but a clean tone.
TEST(AmpSimulator, WithoutDriveTheSignalPassesTheToneStackAndCabinet)
{
    Audio out[2];
    for (int model : {0, 1}) {
        ToneRig rig("AmpSimulator");
        rig.set(Amp::kCabModel, float(model) / 10.0f);
        out[model] = guitar(48000);
        rig.run(out[model], {512});
    }
    const double di = rms(out[0].channel[0], 24000, 48000);
    const double brit = rms(out[1].channel[0], 24000, 48000);
    EXPECT_GT(di, 1e-3);
    EXPECT_GT(brit, 1e-3);
    // The cabinet changes the sound.
    EXPECT_GT(std::fabs(decibels(di / brit)), 0.5);
}

// With the stage low-pass's 22 kHz corner limited below the Nyquist
// frequency, the loudest feedback setting stays bounded at every rate: a
// second of full-scale noise never grows past +30 dBFS, and its second half
// is no louder than its first (it reached +69 to +91 dBFS from 32 kHz).
TEST(AmpSimulator, FeedbackStaysBoundedAtAnyRate)
{
    for (float rate : {16000.0f, 22050.0f, 32000.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f, 192000.0f}) {
        ToneRig rig("AmpSimulator", rate);
        rig.set(Amp::kDrive, 0.0f);
        rig.set(Amp::kTopBoost, 1.0f);
        rig.set(Amp::kFeedback, 1.0f);
        rig.prepare(rate, 4096);
        const int frames = int(rate);
        Audio audio = noise(frames, 3);
        for (int c = 0; c < 2; ++c)
            for (float& v : audio.channel[c])
                v *= 2.0f;
        rig.run(audio, {4096});
        float first = 0.0f, second = 0.0f;
        for (int i = 0; i < frames; ++i) {
            const float v = std::fabs(audio.channel[0][size_t(i)]);
            ASSERT_TRUE(std::isfinite(v)) << rate << " Hz at " << i;
            (i < frames / 2 ? first : second) = std::max(i < frames / 2 ? first : second, v);
        }
        EXPECT_LT(std::max(first, second), 31.6f) << rate << " Hz";
        EXPECT_LT(second, 1.5f * first) << rate << " Hz";
    }
}

TEST(AmpSimulator, CombAndFeedbackDelaysFollowTheRate)
{
    struct Row
    {
        float rate;
        float comb1, comb2;
        int first, second;
    };
    const Row rows[] = {
        {44100.0f, 1.0f, 1.0f, 1, 1},
        {44100.0f, 0.0f, 1.0f, 441, 1},
        {48000.0f, 0.0f, 1.0f, 480, 1},
        {48000.0f, 0.0f, 0.0f, 480, 480},
        {48000.0f, 0.0f, 0.5f, 480, 240},
        // t1 = 480 * 0.25 = 120; t2 = 120 * 0.99 = 118.8.
        {48000.0f, 0.5f, 0.01f, 120, 119},
        // t1 = 1.2: at most 1.5 gives one sample.
        {48000.0f, 0.95f, 0.0f, 1, 1},
        {96000.0f, 0.0f, 0.0f, 960, 960},
        // t1 = 220.5 rounds to 221, one past the ring of 221 floats: held at
        // its longest delay, never at the sample just written.
        {22050.0f, 0.0f, 0.0f, 220, 220},
    };
    for (const Row& r : rows) {
        ToneRig rig("AmpSimulator", r.rate, 4096, false);
        rig.set(Amp::kCabModel, 0.0f);
        rig.prepare(r.rate, 4096);
        rig.set(Amp::kComb1, r.comb1);
        rig.set(Amp::kComb2, r.comb2);
        const AmpSimulator& amp = moduleOf<AmpSimulator>(rig);
        SCOPED_TRACE(testing::Message() << r.rate << ": " << r.comb1 << ", " << r.comb2);
        EXPECT_EQ(amp.combDelay(0), r.first);
        EXPECT_EQ(amp.combDelay(1), r.second);
        const float delay = r.rate * 0.0045454544f;
        EXPECT_EQ(amp.feedbackWhole(), int(delay));
        EXPECT_FLOAT_EQ(amp.feedbackFraction(), delay - float(int(delay)));
    }
}

// Feedback at 100 % with and without the message: 'T8zz' plays as if the
// feedback were 0 until Feedback is set again or the module is prepared.
TEST(AmpSimulator, T8zzSilencesTheFeedbackUntilSetAgainOrPrepared)
{
    auto render = [](bool silenced, float feedback, bool reprepare, bool resetFeedback) {
        ToneRig rig("AmpSimulator", 48000.0f, 4096, false);
        rig.set(Amp::kDrive, 0.8f);
        rig.set(Amp::kSoftClip, 0.6f);
        rig.set(Amp::kFeedback, feedback);
        rig.prepare(48000.0f, 4096);
        if (silenced) {
            EXPECT_FALSE(rig.module->setData(nox::fourcc("T8zy"), nullptr, 0));
            EXPECT_FALSE(rig.module->setData(0, nullptr, 0));
            EXPECT_TRUE(rig.module->setData(nox::fourcc("T8zz"), nullptr, 0));
        }
        if (reprepare)
            rig.prepare(48000.0f, 4096);
        if (resetFeedback)
            rig.set(Amp::kFeedback, feedback);
        Audio audio = guitar(9600);
        rig.run(audio, {512});
        return audio.channel[0];
    };
    const auto open = render(false, 1.0f, false, false);
    const auto closed = render(false, 0.0f, false, false);
    ASSERT_NE(open, closed) << "the feedback is heard";
    EXPECT_EQ(render(true, 1.0f, false, false), closed);
    EXPECT_EQ(render(true, 1.0f, true, false), open);
    EXPECT_EQ(render(true, 1.0f, false, true), open);

    // Taken at the next block: the working value shows it after one.
    ToneRig rig("AmpSimulator");
    rig.set(Amp::kFeedback, 1.0f);
    EXPECT_FLOAT_EQ(moduleOf<AmpSimulator>(rig).feedbackGain(), 0.01f);
    rig.module->setData(nox::fourcc("T8zz"), nullptr, 0);
    Audio audio = guitar(64);
    rig.run(audio, {64});
    EXPECT_EQ(moduleOf<AmpSimulator>(rig).feedbackGain(), 0.0f);
}

// NaN and infinities become ±2 at the first stage: the output stays finite
// and, once the stages' memories have passed, matches the run that never
// met the bad sample.
TEST(AmpSimulator, BadInputIsClampedAndTheChainRecovers)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e30f};
    for (float mode : {0.0f, 1.0f}) {
        ToneRig clean("AmpSimulator");
        clean.set(Amp::kStereo, mode);
        clean.set(Amp::kDrive, 0.7f);
        Audio reference = guitar(48000);
        clean.run(reference, {256});
        for (float b : bad) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << b);
            ToneRig rig("AmpSimulator");
            rig.set(Amp::kStereo, mode);
            rig.set(Amp::kDrive, 0.7f);
            Audio audio = guitar(48000);
            audio.channel[0][1000] = b;
            audio.channel[1][1001] = b;
            rig.run(audio, {256});
            for (int c = 0; c < 2; ++c)
                for (float v : audio.channel[c])
                    ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f) << v;
            for (int c = 0; c < 2; ++c)
                for (int i = 24000; i < 48000; ++i)
                    ASSERT_NEAR(audio.channel[c][size_t(i)], reference.channel[c][size_t(i)], 1e-5f)
                        << "channel " << c << " at " << i;
        }
    }
}

TEST(AmpSimulator, MonoSumsTheInputsAndStereoRunsALighterRightChain)
{
    // Mono: any two inputs give two identical outputs, the same for the
    // inputs swapped.
    {
        ToneRig a("AmpSimulator"), b("AmpSimulator");
        for (ToneRig* rig : {&a, &b})
            rig->set(Amp::kDrive, 0.9f);
        Audio x = noise(9600, 3), swapped = x;
        std::swap(swapped.channel[0], swapped.channel[1]);
        a.run(x, {512});
        b.run(swapped, {512});
        EXPECT_EQ(x.channel[0], x.channel[1]);
        EXPECT_EQ(x.channel[0], swapped.channel[0]);
        EXPECT_GT(rms(x.channel[0], 0, 9600), 1e-3);
    }
    // Stereo: the same input on both sides comes out slightly different.
    for (float drive : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(drive);
        ToneRig rig("AmpSimulator");
        rig.set(Amp::kStereo, 1.0f);
        rig.set(Amp::kDrive, drive);
        rig.set(Amp::kSoftClip, 0.5f);
        Audio audio = guitar(48000);
        rig.run(audio, {512});
        const auto& left = audio.channel[0];
        const auto& right = audio.channel[1];
        double difference = 0.0;
        for (int i = 24000; i < 48000; ++i) {
            ASSERT_TRUE(std::isfinite(left[size_t(i)]) && std::fabs(left[size_t(i)]) < 4.0f);
            ASSERT_TRUE(std::isfinite(right[size_t(i)]) && std::fabs(right[size_t(i)]) < 4.0f);
            difference += std::pow(double(left[size_t(i)]) - double(right[size_t(i)]), 2.0);
        }
        const double level = rms(left, 24000, 48000);
        const double apart = std::sqrt(difference / 24000.0);
        EXPECT_GT(apart, 1e-4 * level) << "the chains differ";
        EXPECT_LT(apart, level) << "but only slightly";
        EXPECT_NEAR(decibels(rms(right, 24000, 48000) / level), 0.0, 6.0);
    }
}

} // namespace

namespace {

// A change made once the tail has run out is rendered in silence until its
// ramps have ended, so the next sound starts from it.
TEST(AmpSimulator, AChangePastTheTailIsRenderedUntilTaken)
{
    ToneRig rig("AmpSimulator");
    Audio audio = guitar(512);
    rig.loud(audio, 0, 512);
    Audio quiet(512);
    while (!(rig.silent(quiet, 0, 512) & 2u)) {
    }
    rig.set(Amp::kDrive, 1.0f);
    int rendered = 0;
    for (; rendered < 100; ++rendered) {
        Audio buffers(512);
        if (rig.silent(buffers, 0, 512) & 2u)
            break;
    }
    EXPECT_GE(rendered, 1);
    EXPECT_EQ(moduleOf<AmpSimulator>(rig).driveGain().current, moduleOf<AmpSimulator>(rig).driveGain().target);
}

} // namespace
