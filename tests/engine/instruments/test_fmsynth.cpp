// The FM synth: its carrier pitch, the modulators' switches and scales, the
// release time, and a phase that stays in range under any modulation.
#include "SmallInstrumentRig.h"

#include "engine/instruments/FMSynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace instruments_test;
using Nox::T8::FMSynth;
using Rig = SmallInstrumentRig<FMSynth>;

TEST(FMSynthPlay, WithoutModulationNote69SoundsA440)
{
    // Two rates show that the phase step follows the sample rate: a step fixed for 44,100 Hz would
    // sound about 479 Hz at 48,000.
    for (float rate : {44100.0f, 48000.0f}) {
        Rig r("FMSynth", rate);
        r.module->setParameter(FMSynth::kM1Depth, 0.0f);
        r.module->setParameter(FMSynth::kM2Depth, 0.0f);
        r.midi(0x90, 69, 100);
        const std::vector<float> out = r.rendered(int(rate));
        EXPECT_NEAR(measuredPitch(out, rate), 440.0, 0.5) << rate;
    }
}

TEST(FMSynthPlay, RatioZeroHoldsModulator1AndVelocitySetsTheScales)
{
    Rig r("FMSynth");
    r.module->setParameter(FMSynth::kM1Ratio, 0.0f);
    r.module->setParameter(FMSynth::kM1Fine, 0.0f);
    r.midi(0x90, 60, 127);
    r.render(300);
    // A reference into the sounding voice, so the checks after the later render see its new
    // values.
    auto& v = FMSynth::stateOf(r.module->voices());
    EXPECT_EQ(v.mod1Phase, 0.0f);
    EXPECT_EQ(v.mod1Step, 0.0f);
    EXPECT_NE(v.mod2Phase, 0.0f);
    // Velocity 127: amplitude 1 held, scales (0.5 VelSens + 0.5) at key 60.
    EXPECT_NEAR(v.amplitude, 1.0f, 1e-5f);
    // The scale is 0.5 x 0.5 + 0.5 = 0.75 with the velocity sensitivity at one half.
    EXPECT_NEAR(v.mod1Scale, 0.75f, 1e-3f);
    // A change reaches the sounding voice at its next block.
    r.module->setParameter(FMSynth::kM1Ratio, 1.0f);
    // One sample is enough, because the step is renewed at the start of a block. Full ratio makes
    // it 32 times the carrier's.
    r.render(1);
    EXPECT_NEAR(v.mod1Step, v.carrierStep * 32.0f, 1e-6f);

    Rig quiet("FMSynth");
    quiet.midi(0x90, 60, 1);
    quiet.render(1);
    // Amplitude goes with the square of velocity: (1 / 127)^2 is about 6.2e-5, and velocity 127
    // gives 1.
    EXPECT_NEAR(FMSynth::stateOf(quiet.module->voices()).amplitude, 6.2e-5f, 1e-7f);
}

TEST(FMSynthPlay, AReleasedVoiceEnds1375SamplesAfterTheNoteOffOnAnyChannel)
{
    const unsigned char offs[][2] = {{0x80, 64}, {0x8A, 0}, {0x90, 0}, {0x9F, 0}};
    for (const auto& off : offs) {
        SCOPED_TRACE(int(off[0]));
        Rig r("FMSynth");
        // Keeps the channel of the note-off in the low four bits, so 0x8A is paired with a note-on
        // of 0x9A.
        r.midi(0x90 | (off[0] & 0x0F), 64, 127);
        r.render(1000);
        r.midi(off[0], 64, off[1]);
        // Blocks of one sample make the count exact: the voice is still listed after 1,374 and
        // gone after the next.
        for (int i = 0; i < 1374; ++i)
            r.render(1);
        EXPECT_EQ(r.voiceCount(), 1);
        r.render(1);
        EXPECT_EQ(r.voiceCount(), 0);
    }
    // Raw note-ons and engine notes both start voices; other kinds are not taken.
    Rig r("FMSynth");
    EXPECT_TRUE(r.event({0x93, 60, 100}));
    EXPECT_TRUE(r.event({0x10, 62, 100}));
    EXPECT_TRUE(r.event({0x60, 64, 100}));
    EXPECT_EQ(r.voiceCount(), 3);
    EXPECT_FALSE(r.event({0x30}));
    EXPECT_FALSE(r.event({0xB0, 123, 0}));
}

TEST(FMSynthPlay, FullModulationFoldsTheCarrierPhaseAndStaysBounded)
{
    for (int key : {36, 96, 127}) {
        SCOPED_TRACE(key);
        Rig r("FMSynth", 44100.0f, 64);
        // Drives every parameter to its maximum at once, so both modulators push the carrier as
        // far as the controls allow.
        for (int i = 0; i < FMSynth::kParameterCount; ++i)
            r.module->setParameter(i, 1.0f);
        r.midi(0x90, key, 127);
        float peak = 0.0f;
        bool finite = true;
        for (int block = 0; block < 1000; ++block) {
            std::vector<float> out;
            r.render(64, &out);
            for (float x : out)
                finite = finite && std::isfinite(x);
            peak = std::max(peak, peakOf(out));
            // The note is held throughout, so the list still has its voice. The phases are checked
            // at the end of each block of 64.
            const auto& s = FMSynth::stateOf(r.module->voices());
            ASSERT_LE(std::fabs(s.carrierPhase), 1.0f);
            ASSERT_LE(std::fabs(s.mod1Phase), 1.0f);
            ASSERT_LE(std::fabs(s.mod2Phase), 1.0f);
        }
        EXPECT_TRUE(finite);
        EXPECT_LE(peak, 1.0f);
        EXPECT_GT(peak, 0.1f);
    }
    // The values cover zero, both ends of the range and far overshoots. At -3.0e7 a float has no
    // fractional bits left, yet the fold must still land within -1 to 1, and NaN must become 0.
    for (float h : {0.0f, 1.0f, -1.0f, 2.5f, -7.25f, 1.0e6f, -3.0e7f}) {
        const float folded = Nox::T8::small_instruments::foldPhase(h);
        EXPECT_LE(std::fabs(folded), 1.0f) << h;
        EXPECT_LE(std::fabs(FMSynth::carrierWave(folded)), 1.0f) << h;
    }
    EXPECT_EQ(Nox::T8::small_instruments::foldPhase(NAN), 0.0f);
}

} // namespace
