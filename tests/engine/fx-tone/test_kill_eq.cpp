// "KillEQ": the gain law, the kill switches (a switch that shows "Kill"
// kills), silence at the lowest gains, the frequency offset's reach, the
// crossovers' glide, and changes made in silence past the tail.
#include "ToneEffectRig.h"

#include "engine/fx-tone/KillEQ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace Nox::T8;
using namespace fxtone;

namespace {

KillEQ& eqOf(ToneRig& rig)
{
    auto* eq = dynamic_cast<KillEQ*>(rig.module);
    EXPECT_NE(eq, nullptr);
    return *eq;
}

TEST(KillEQ, ABandAtZeroDecibelsWithTheOutputAtItsMiddleIsUnity)
{
    ToneRig rig("KillEQ");
    KillEQ& eq = eqOf(rig);
    // The default output (0.5001) is a hair above the middle.
    for (int band = 0; band < 3; ++band)
        EXPECT_NEAR(eq.gain(band).current, 1.0005f, 1e-4f) << band;
    rig.set(KillEQ::kOutput, 0.5f);
    for (int band = 0; band < 3; ++band)
        EXPECT_EQ(eq.gain(band).target, 1.0f) << band;
    // v² times the output factor: a band at 0.25 is a quarter, the output at
    // +20 dB ten times.
    rig.set(KillEQ::kMidGain, 0.25f);
    EXPECT_NEAR(eq.gain(KillEQ::kMidBand).target, 0.25f, 1e-6f);
    rig.set(KillEQ::kOutput, 1.0f);
    EXPECT_NEAR(eq.gain(KillEQ::kLowBand).target, 10.0f, 1e-4f);
}

// Each switch kills its band from where it shows "Kill", one half
// included; the target drops at once and the gain ramps down by the
// control step.
TEST(KillEQ, KillDropsTheTargetAtOnceAndRampsTheGainDown)
{
    for (int band = 0; band < 3; ++band) {
        ToneRig rig("KillEQ", 48000.0f, 512);
        KillEQ& eq = eqOf(rig);
        const vxParameterInfo* record = rig.module->getParameterInfo(KillEQ::kLow + band);
        char text[vxParameterType::kTextSize] = {};
        record->type->getValueText(text, 0.49f);
        EXPECT_EQ(std::string(text), "Thru");
        rig.set(KillEQ::kLow + band, 0.49f);
        EXPECT_FALSE(eq.killed(band));
        record->type->getValueText(text, 0.5f);
        EXPECT_EQ(std::string(text), "Kill");
        rig.set(KillEQ::kLow + band, 0.5f);
        EXPECT_TRUE(eq.killed(band));
        EXPECT_EQ(eq.gain(band).target, 0.0f);

        const float start = eq.gain(band).current;
        Audio audio = noise(100);
        rig.loud(audio, 0, 100);
        EXPECT_NEAR(eq.gain(band).current, start - 100.0f * start * eq.getControlStep(), 1e-5f);
        for (int other = 0; other < 3; ++other) {
            if (other != band) {
                EXPECT_EQ(eq.gain(other).current, start) << other;
            }
        }
        Audio rest = noise(48000, 2);
        rig.run(rest, {512});
        EXPECT_EQ(eq.gain(band).current, 0.0f);
    }
}

// Every gain at its lowest: silence, whatever the switches say.
TEST(KillEQ, EveryGainAtItsLowestIsSilentWhateverTheSwitches)
{
    for (int switches = 0; switches < 8; ++switches) {
        ToneRig rig("KillEQ", 48000.0f, 512, false);
        for (int band = 0; band < 3; ++band) {
            rig.set(KillEQ::kLow + band, (switches >> band) & 1 ? 1.0f : 0.0f);
            rig.set(KillEQ::kLowGain + 2 * band, 0.0f);
        }
        rig.prepare(48000.0f, 512);
        Audio audio = noise(4096);
        rig.run(audio, {512});
        for (int c = 0; c < 2; ++c)
            for (float v : audio.channel[c])
                ASSERT_EQ(v, 0.0f) << "switches " << switches;
    }
}

TEST(KillEQ, TheOffsetMovesBothCrossoversToTheTopOrBelowTheirRanges)
{
    ToneRig rig("KillEQ", 48000.0f, 512);
    KillEQ& eq = eqOf(rig);
    EXPECT_NEAR(eq.lowCrossover(), 2.0f * 200.0f / 48000.0f, 1e-5f);
    EXPECT_NEAR(eq.highCrossover(), 2.0f * 2000.0f / 48000.0f, 1e-5f);
    rig.set(KillEQ::kFreqOffset, 1.0f);
    EXPECT_EQ(eq.lowCrossover(), 0.9f);
    EXPECT_EQ(eq.highCrossover(), 0.9f);
    rig.set(KillEQ::kFreqOffset, 0.0f);
    EXPECT_LT(eq.lowCrossover(), 2.0f * 50.0f / 48000.0f);
    EXPECT_LT(eq.highCrossover(), 2.0f * 500.0f / 48000.0f);
    // Far below its range the crossover stays at its floor: the sound
    // stays whole.
    Audio audio = noise(48000);
    rig.run(audio, {512});
    for (int c = 0; c < 2; ++c)
        for (float v : audio.channel[c])
            ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 4.0f);
}

// The crossovers glide to a new frequency in steps of 32 samples, whatever
// the blocks: a fall of the offset from the top to the bottom while a tone
// plays moves them by decades without ringing their low poles up (the
// sweep itself lifts the tone by a few decibels at most), and the bands
// still add up to the tone's level.
TEST(KillEQ, TheCrossoversGlideToANewOffsetWithoutRingingUp)
{
    for (float rate : {16000.0f, 48000.0f}) {
        const int frames = int(rate);
        Audio reference;
        for (int block : {1, 64, 4096}) {
            ToneRig rig("KillEQ", rate, 4096);
            KillEQ& eq = eqOf(rig);
            rig.set(KillEQ::kFreqOffset, 1.0f);
            Audio audio = sine(frames, 440.0f, rate);
            Audio head = sine(frames / 4, 440.0f, rate);
            rig.run(head, {block});
            rig.set(KillEQ::kFreqOffset, 0.0f);
            rig.run(audio, {block});
            EXPECT_EQ(eq.lowCrossoverInUse(), eq.lowCrossover()) << rate << ", blocks of " << block;
            EXPECT_EQ(eq.highCrossoverInUse(), eq.highCrossover()) << rate << ", blocks of " << block;
            float peak = 0.0f;
            for (float v : audio.channel[0])
                peak = std::max(peak, std::fabs(v));
            EXPECT_LT(peak, 1.0f) << rate << ", blocks of " << block;
            EXPECT_NEAR(rms(audio.channel[0], frames / 2, frames), 0.5 / std::sqrt(2.0), 0.01)
                << rate << ", blocks of " << block;
            if (block == 1) {
                reference = audio;
                continue;
            }
            for (int i = 0; i < frames; ++i)
                ASSERT_NEAR(audio.channel[0][size_t(i)], reference.channel[0][size_t(i)], 1e-4f)
                    << rate << ", blocks of " << block << " at " << i;
        }
    }
}

// Changes made in silence past the tail (gains, switches, crossovers) show
// from the next processed block as if set all along: gains without a ramp,
// crossovers taken up.
TEST(KillEQ, ChangesInSilencePastTheTailTakeEffectWithoutARamp)
{
    struct Change
    {
        int index;
        float value;
    };
    for (const Change& change : {Change{KillEQ::kLowGain, 0.2f}, Change{KillEQ::kHigh, 1.0f},
                                 Change{KillEQ::kLowFreq, 0.9f}, Change{KillEQ::kFreqOffset, 0.3f},
                                 Change{KillEQ::kOutput, 0.8f}}) {
        ToneRig rig("KillEQ", 48000.0f, 256);
        Audio audio = noise(256);
        rig.loud(audio, 0, 256);
        for (int n = 0; n < 200; ++n) {
            Audio quiet(256);
            if (rig.silent(quiet, 0, 256) & 2u)
                break;
        }
        rig.set(change.index, change.value);
        Audio stale(256, 5.0f);
        EXPECT_TRUE(rig.silent(stale, 0, 256) & 2u);
        EXPECT_EQ(stale.channel[0][0], 5.0f);

        ToneRig fresh("KillEQ", 48000.0f, 256, false);
        fresh.set(change.index, change.value);
        fresh.prepare(48000.0f, 256);
        Audio a = noise(1024, 3), b = noise(1024, 3);
        rig.run(a, {256});
        fresh.run(b, {256});
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1024; ++i)
                ASSERT_NEAR(a.channel[c][size_t(i)], b.channel[c][size_t(i)], 1e-6f)
                    << "change of " << change.index << ", channel " << c << " at " << i;
    }
}

} // namespace
