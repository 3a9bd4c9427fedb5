// FrequencyShifter: where a tone goes in each mode and how cleanly, the
// limits of the shift, the mix, the fade around a mode change, the feedback
// limit and the tail.
#include "PhaserMeasures.h"

#include "engine/fx-time/FrequencyShifter.h"

#include <cstdint>

using namespace Nox::T8;
using namespace fxtime;

namespace {

FrequencyShifter* shifter(TimeEffectRig& rig)
{
    return dynamic_cast<FrequencyShifter*>(rig.module);
}

// Freq's value for a shift in hertz (0.01 to 10000 Hz, exponential).
float freqValue(double hz)
{
    return float(std::log(hz / 0.01) / std::log(1e6));
}

float modeValue(int mode)
{
    return float(mode) / 3.0f;
}

} // namespace

// A 1 kHz tone shifted by 100 Hz: the wanted sideband within 0.5 dB of the
// input's level, the mirror at least 60 dB below it.
TEST(FrequencyShifter, ModesMoveAToneWhereTheySay)
{
    struct Row
    {
        int mode;
        double left, right;    // where each side's tone goes
        double leftMirror, rightMirror; // where nothing may be (0: both sidebands wanted)
    };
    const Row rows[] = {
        {FrequencyShifter::kUp, 1100.0, 1100.0, 900.0, 900.0},
        {FrequencyShifter::kDown, 900.0, 900.0, 1100.0, 1100.0},
        {FrequencyShifter::kStereo, 900.0, 1100.0, 1100.0, 900.0},
        {FrequencyShifter::kUpAndDown, 1100.0, 1100.0, 0.0, 0.0},
    };
    for (float rate : {44100.0f, 48000.0f}) {
        for (const Row& row : rows) {
            TimeEffectRig rig("FrequencyShifter", rate);
            rig.set(FrequencyShifter::kMode, modeValue(row.mode));
            rig.set(FrequencyShifter::kFreq, freqValue(100.0));
            rig.module->prepare(&rig.info);
            const int frames = int(rate);
            const Signal out = rig.run(sine(frames, 1000.0, rate), 512);
            const int from = frames / 2;
            const double in = 0.25;
            const std::vector<float>* sides[2] = {&out.left, &out.right};
            const double wanted[2] = {row.left, row.right};
            const double mirror[2] = {row.leftMirror, row.rightMirror};
            for (int c = 0; c < 2; ++c) {
                SCOPED_TRACE(::testing::Message() << rate << " Hz, mode " << row.mode << ", channel " << c);
                EXPECT_NEAR(dB(toneLevel(*sides[c], from, frames, wanted[c], rate) / in), 0.0, 0.5);
                if (mirror[c] > 0.0)
                    EXPECT_LT(dB(toneLevel(*sides[c], from, frames, mirror[c], rate) / in), -60.0);
                else
                    EXPECT_NEAR(dB(toneLevel(*sides[c], from, frames, 900.0, rate) / in), 0.0, 0.5);
                EXPECT_LT(dB(toneLevel(*sides[c], from, frames, 1000.0, rate) / in), -60.0);
            }
        }
    }
}

TEST(FrequencyShifter, MixZeroPassesTheInputPlusItsBias)
{
    TimeEffectRig rig("FrequencyShifter");
    rig.set(FrequencyShifter::kMix, 0.0f);
    rig.set(FrequencyShifter::kFeedback, 1.0f);
    rig.module->prepare(&rig.info);
    const Signal in = sine(4096, 1000.0, 44100.0);
    const Signal out = rig.run(in, 333);
    for (int i = 0; i < in.frames(); ++i) {
        ASSERT_EQ(out.left[size_t(i)], in.left[size_t(i)] + 1e-8f) << i;
        ASSERT_EQ(out.right[size_t(i)], in.right[size_t(i)] + 1e-8f) << i;
    }
}

// Below 1e-6 of the rate the carrier stands still and the tone stays where
// it was; above 0.498 of the rate the shift is held there.
TEST(FrequencyShifter, ShiftLimits)
{
    const std::int32_t held = std::int32_t(0.996 * 2147483648.0);
    struct Row
    {
        float rate;
        double hz;
        std::int32_t increment;
    };
    const Row rows[] = {
        {44100.0f, 0.04, 0},
        {44100.0f, 0.01, 0},
        {44100.0f, 1000.0, std::int32_t(2.0f * 1000.0f / 44100.0f * 2147483648.0)},
        {16000.0f, 10000.0, held},
        {8000.0f, 4000.0, held},
    };
    for (const Row& row : rows) {
        TimeEffectRig rig("FrequencyShifter", row.rate);
        rig.set(FrequencyShifter::kFreq, freqValue(row.hz));
        EXPECT_NEAR(double(shifter(rig)->phaseIncrement()), double(row.increment), 256.0)
            << row.rate << " Hz rate, " << row.hz << " Hz shift";
    }
    TimeEffectRig rig("FrequencyShifter");
    rig.set(FrequencyShifter::kFreq, freqValue(0.04));
    const int frames = 44100;
    const Signal out = rig.run(sine(frames, 1000.0, 44100.0), 512);
    EXPECT_NEAR(dB(toneLevel(out.left, frames / 2, frames, 1000.0, 44100.0) / 0.25), 0.0, 0.5);
}

// Up to Down while a tone plays: the wet part fades out until the dry tone
// is nearly alone, both networks restart, and the new mode fades in.
TEST(FrequencyShifter, ModeChangeFadesOutSwitchesAndFadesIn)
{
    const float rate = 44100.0f;
    TimeEffectRig rig("FrequencyShifter", rate);
    FrequencyShifter* f = shifter(rig);
    rig.set(FrequencyShifter::kFreq, freqValue(100.0));
    const int frames = int(rate);
    const Signal in = sine(frames, 1000.0, rate);
    rig.run(in, 256);
    rig.set(FrequencyShifter::kMode, modeValue(FrequencyShifter::kDown));
    EXPECT_EQ(f->activeMode(), FrequencyShifter::kUp);
    bool switched = false;
    float lowestBefore = 1.0f;
    const Signal out = rig.run(in, 256, [&](int) {
        switched = switched || f->activeMode() == FrequencyShifter::kDown;
        if (!switched)
            lowestBefore = std::min(lowestBefore, f->currentMix());
    });
    ASSERT_TRUE(switched);
    EXPECT_LT(lowestBefore, 0.01f);
    EXPECT_NEAR(f->currentMix(), 1.0f, 1e-3f);
    EXPECT_NEAR(dB(toneLevel(out.left, frames / 2, frames, 900.0, rate) / 0.25), 0.0, 0.5);
    EXPECT_LT(dB(toneLevel(out.left, frames / 2, frames, 1100.0, rate) / 0.25), -60.0);
    EXPECT_LT(largestStep(out.left, 1, frames), 0.1f);
}

TEST(FrequencyShifter, FeedbackIsAtMost95Percent)
{
    TimeEffectRig rig("FrequencyShifter");
    for (float value : {1.0f, 3.0f, INFINITY}) {
        rig.set(FrequencyShifter::kFeedback, value);
        EXPECT_FLOAT_EQ(shifter(rig)->feedbackTarget(), 0.95f) << value;
    }
    rig.set(FrequencyShifter::kFeedback, NAN);
    EXPECT_FLOAT_EQ(shifter(rig)->feedbackTarget(), 0.0f);
}

// The declared tail covers the feedback's ringing in every mode.
TEST(FrequencyShifter, TailCoversTheRinging)
{
    for (float rate : {44100.0f, 96000.0f}) {
        for (int mode = 0; mode < 4; ++mode) {
            for (float feedback : {0.0f, 0.5f, 1.0f}) {
                TimeEffectRig rig("FrequencyShifter", rate);
                rig.set(FrequencyShifter::kMode, modeValue(mode));
                rig.set(FrequencyShifter::kFeedback, feedback);
                rig.set(FrequencyShifter::kFreq, freqValue(3.0));
                Signal in{int(rate)};
                for (int i = 0; i < in.frames(); ++i)
                    in.left[size_t(i)] = in.right[size_t(i)] = float((i * 7919) % 1000) / 1000.0f - 0.5f;
                rig.run(in, 512);
                const int tail = shifter(rig)->tailFrames();
                const Signal after = rig.runSilent(tail + 8192, 512);
                const auto loud = std::find_if(after.left.begin() + tail + 512, after.left.end(),
                                               [](float v) { return std::fabs(v) > 1e-5f; });
                EXPECT_TRUE(loud == after.left.end()) << rate << " Hz, mode " << mode << ", feedback " << feedback
                                                      << ": sound at " << (loud - after.left.begin()) << " of tail "
                                                      << tail;
            }
        }
    }
}
