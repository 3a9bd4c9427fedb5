// MultiChorus: its voice table and paths, the delay floor, the low cut's
// base, the fade of a new voice set, width and wet gain, and reads that stay
// inside the memories.
#include "ChorusMeasures.h"

#include "engine/core/EffectFormulas.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-time/MultiChorus.h"

#include <algorithm>

using namespace Nox::T8;
using namespace fxtime;

namespace {

constexpr float kRate = 44100.0f;

// Hands the tests the MultiChorus getters that the rig's general module pointer does not offer;
// null if the rig holds another type.
MultiChorus* multi(TimeEffectRig& rig)
{
    return dynamic_cast<MultiChorus*>(rig.module);
}

} // namespace

TEST(MultiChorus, VoiceTableAndPaths)
{
    // Three Voices values by two waves. The offsets must match to the last bit, so the literals
    // are the floats nearest 1/3, 2/5 and 2/7. Only the most voices with wave 0 run the cascaded
    // path.
    const struct
    {
        float voices;
        float wave;
        float phaseOffset;
        float thirdGain;
        bool cascaded;
    } rows[] = {
        {0.0f, 0.0f, 0.5f, 0.5f, false},  {0.0f, 1.0f, 0.33333334f, 0.5f, false},
        {0.5f, 0.0f, 1.0f, 1.0f, false},  {0.5f, 1.0f, 0.4f, 1.0f, false},
        {1.0f, 0.0f, 1.0f, 1.0f, true},   {1.0f, 1.0f, 0.2857143f, 1.0f, false},
    };
    for (const auto& row : rows) {
        // A fresh rig for each row, so no row leans on the last one's state, and no audio is run:
        // setting the parameters alone has to update the getters.
        TimeEffectRig rig("MultiChorus", kRate);
        rig.set(MultiChorus::kVoices, row.voices);
        rig.set(MultiChorus::kLfoWave, row.wave);
        EXPECT_EQ(multi(rig)->voicePhaseOffset(), row.phaseOffset) << row.voices << " " << row.wave;
        EXPECT_EQ(multi(rig)->thirdPairGain(), row.thirdGain) << row.voices << " " << row.wave;
        EXPECT_EQ(multi(rig)->cascaded(), row.cascaded) << row.voices << " " << row.wave;
    }
}

TEST(MultiChorus, DelayFloorLowCutBaseAndWetGain)
{
    TimeEffectRig rig("MultiChorus", kRate);
    rig.set(MultiChorus::kPreDelay, 0.0f);
    EXPECT_FLOAT_EQ(multi(rig)->preDelayTarget(), 1.01f);
    const struct
    {
        float value;
        float hz;
    } cuts[] = {{0.0f, 5.0f}, {0.009f, 5.0f}, {0.01f, 2.0f * vxTypes::expLow.toPlain(0.01f)},
                {0.5f, 2.0f * vxTypes::expLow.toPlain(0.5f)}};
    // The base holds at 5 Hz up to 0.009 and follows twice the curve from 0.01 on, so the two
    // middle rows close in on the switch from both sides.
    for (const auto& cut : cuts) {
        rig.set(MultiChorus::kLowCut, cut.value);
        EXPECT_FLOAT_EQ(multi(rig)->lowCutTarget(), onePoleCoefficient(cut.hz / kRate)) << cut.value;
    }
    rig.set(MultiChorus::kMix, 1.0f);
    for (float width : {0.0f, 0.5f, 1.0f}) {
        rig.set(MultiChorus::kWidth, width);
        // The wet gain drops as Width opens: 0.33 at 0, about 0.2817 at 0.5 and 0.2333 at 1.
        EXPECT_FLOAT_EQ(multi(rig)->wetTarget(), 0.33f - 0.09669001f * width) << width;
        EXPECT_FLOAT_EQ(multi(rig)->dryTarget(), 0.0f);
    }
}

TEST(MultiChorus, WidthZeroGivesBothSidesTheSameWetSignal)
{
    // Opposite inputs far above the low cut: the wet sides differ unless
    // Width folds them together.
    Signal in = sine(int(kRate) / 2, 5000.0, kRate);
    for (float& v : in.right)
        v = -v;
    for (float width : {0.0f, 1.0f}) {
        TimeEffectRig rig("MultiChorus", kRate);
        // All wet, or the opposite dry inputs would reach the outputs and differ even at Width 0.
        rig.set(MultiChorus::kMix, 1.0f);
        rig.set(MultiChorus::kWidth, width);
        rig.module->prepare(&rig.info);
        const Signal out = rig.run(in, 256);
        double difference = 0.0;
        // Only the second quarter second is compared, which leaves out the start of the run.
        for (int i = int(kRate) / 4; i < out.frames(); ++i)
            difference = std::max(difference, double(std::fabs(out.left[size_t(i)] - out.right[size_t(i)])));
        if (width == 0.0f)
            EXPECT_LT(difference, 1e-3);
        else
            EXPECT_GT(difference, 0.1);
    }
}

TEST(MultiChorus, NewVoiceSetFadesTheVoicesBackWhileTheDryPartRuns)
{
    const Signal in = noise(int(kRate));
    const int switchAt = 64 * 344; // a block start half a second in
    // Each render has its own rig and the same noise, so two results differ only by Mix and the
    // switch. The block length has to divide switchAt (22016), or the callback never meets that
    // frame and nothing switches.
    auto render = [&](float mix, bool switching) {
        TimeEffectRig rig("MultiChorus", kRate);
        rig.set(MultiChorus::kMix, mix);
        rig.module->prepare(&rig.info);
        return rig.run(in, 64, [&](int at) {
            if (switching && at == switchAt)
                rig.set(MultiChorus::kVoices, 1.0f);
        });
    };
    // All wet: the voices fall silent at the switch and come back.
    const Signal wet = render(1.0f, true);
    const double before = rms(wet.left, switchAt - 8820, switchAt);
    EXPECT_LT(rms(wet.left, switchAt, switchAt + 32), 0.1 * before);
    // Frames 64 to 441 are the first 10 ms, where the voices may be on their way back but not yet
    // there; the next check looks 0.2 to 0.4 s after the switch.
    EXPECT_LT(rms(wet.left, switchAt + 64, switchAt + 441), 0.6 * before);
    EXPECT_GT(rms(wet.left, switchAt + 8820, switchAt + 17640), 0.7 * before);
    // All dry: the switch changes nothing.
    const Signal dry = render(0.0f, true);
    const Signal steady = render(0.0f, false);
    for (int i = 0; i < in.frames(); ++i)
        ASSERT_EQ(dry.left[size_t(i)], steady.left[size_t(i)]) << i;
}

TEST(MultiChorus, LongestDelaysReadInsideTheMemories)
{
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        // With Voices at 1, wave 0 takes the cascaded path and wave 1 the other, so both are read
        // at their longest.
        for (float wave : {0.0f, 1.0f}) {
            TimeEffectRig rig("MultiChorus", rate);
            rig.set(MultiChorus::kDepth, 1.0f);
            rig.set(MultiChorus::kPreDelay, 1.0f);
            rig.set(MultiChorus::kVoices, 1.0f);
            rig.set(MultiChorus::kLfoWave, wave);
            rig.module->prepare(&rig.info);
            rig.run(noise(2 * int(rate)), 512);
            EXPECT_LE(multi(rig)->furthestRead(), multi(rig)->lastIndex() + MultiChorus::kGuard)
                << rate << " Hz, wave " << wave;
            // Proves that the settings did reach far, at least 40 ms or 1764 frames at 44.1 kHz; a
            // short read would pass the upper limit without testing it.
            EXPECT_GT(multi(rig)->furthestRead(), int(0.04f * rate));
        }
    }
}
