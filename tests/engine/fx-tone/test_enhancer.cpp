// "Enhancer": transparency with nothing added, the harmonics' amount and
// phase, the bass made from both channels, and when frequency changes are
// taken up.
#include "ToneEffectRig.h"

#include "engine/fx-tone/Enhancer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Nox::T8;
using namespace fxtone;

namespace {

// The cast gives the tests the effect's own accessors, such as harmonics() and lowCoefficient(),
// through the rig's module pointer.
Enhancer& enhancerOf(ToneRig& rig)
{
    auto* e = dynamic_cast<Enhancer*>(rig.module);
    EXPECT_NE(e, nullptr);
    return *e;
}

TEST(Enhancer, WithNothingAddedTheInputPasses)
{
    // No parameter is set, so the test also pins that the default settings add nothing.
    ToneRig rig("Enhancer");
    Audio audio = noise(48000);
    const Audio dry = audio;
    // The run overwrites audio, hence the dry copy. 48000 is not a multiple of 333: 144 full
    // blocks leave 48 frames over.
    rig.run(audio, {333});
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < dry.channel[c].size(); ++i)
            ASSERT_NEAR(audio.channel[c][i], dry.channel[c][i], 1e-7f) << c << " at " << i;
}

TEST(Enhancer, HarmonicsFollowTheirFormulaAndTheSwitchShowsTheSign)
{
    ToneRig rig("Enhancer");
    Enhancer& e = enhancerOf(rig);
    struct Row
    {
        float amount;
        float phase;
        float harm;
    };
    // The rows fit 4 * amount * amount, so 0.5 gives 1 and 1.0 gives 4. The phase acts as a
    // switch: 0.49 still gives +4, 0.5 gives -4. Only the target is read, so no audio has to run.
    for (const Row& r : {Row{0.0f, 0.0f, 0.0f}, Row{0.5f, 0.0f, 1.0f}, Row{1.0f, 0.0f, 4.0f}, Row{1.0f, 0.49f, 4.0f},
                         Row{1.0f, 0.5f, -4.0f}, Row{0.5f, 1.0f, -1.0f}}) {
        rig.set(Enhancer::kHarmonics, r.amount);
        rig.set(Enhancer::kHarmPhase, r.phase);
        EXPECT_FLOAT_EQ(e.harmonics().target, r.harm) << r.amount << ", " << r.phase;
    }
}

// With only harmonics added, "-" adds the negated harmonics of "+".
TEST(Enhancer, MinusInvertsTheGeneratedHarmonics)
{
    Audio added[2];
    for (int minus = 0; minus < 2; ++minus) {
        ToneRig rig("Enhancer", 48000.0f, 4096, false);
        // Both settings go in before prepare, so no parameter changes during the render that is
        // compared from its first sample.
        rig.set(Enhancer::kHarmonics, 0.8f);
        rig.set(Enhancer::kHarmPhase, minus ? 1.0f : 0.0f);
        rig.prepare(48000.0f, 4096);
        Audio audio = sine(24000, 1500.0f, 48000.0f);
        const Audio dry = audio;
        rig.run(audio, {512});
        added[minus] = Audio(24000);
        for (int i = 0; i < 24000; ++i)
            added[minus].channel[0][size_t(i)] = audio.channel[0][size_t(i)] - dry.channel[0][size_t(i)];
    }
    // Without this check two silent differences would pass the comparison below, since 0 equals
    // -0.
    EXPECT_GT(rms(added[0].channel[0], 12000, 24000), 0.01);
    for (int i = 0; i < 24000; ++i)
        ASSERT_NEAR(added[0].channel[0][size_t(i)], -added[1].channel[0][size_t(i)], 1e-5f) << i;
}

// The bass bump is made from the sum of the channels and added to both: a
// silent right input carries the left's bass.
TEST(Enhancer, TheBassIsMadeFromTheSumAndTheSameOnBothChannels)
{
    ToneRig rig("Enhancer", 48000.0f, 4096, false);
    rig.set(Enhancer::kLowGain, 1.0f);
    rig.prepare(48000.0f, 4096);
    Audio audio = sine(48000, 60.0f, 48000.0f);
    std::fill(audio.channel[1].begin(), audio.channel[1].end(), 0.0f);
    const Audio dry = audio;
    rig.run(audio, {512});
    EXPECT_GT(rms(audio.channel[1], 24000, 48000), 0.1) << "the right output carries bass";
    // The right input is zero, so the right output is the added bass alone; the left output minus
    // its dry input must give the same signal.
    for (int i = 0; i < 48000; ++i)
        ASSERT_NEAR(audio.channel[0][size_t(i)] - dry.channel[0][size_t(i)], audio.channel[1][size_t(i)], 1e-5f) << i;
}

TEST(Enhancer, HighFrequencyWaitsForABlockLowFrequencyActsAtOnce)
{
    ToneRig rig("Enhancer");
    Enhancer& e = enhancerOf(rig);
    const float low = e.lowCoefficient();
    rig.set(Enhancer::kLowFreq, 0.9f);
    EXPECT_GT(e.lowCoefficient(), low);
    const float high = e.emphasisCoefficient();
    rig.set(Enhancer::kHighFreq, 0.9f);
    // Exact equality: set() alone must leave the coefficient untouched. The 64 frames below then
    // take the new frequency up.
    EXPECT_EQ(e.emphasisCoefficient(), high);
    Audio audio = noise(64);
    rig.loud(audio, 0, 64);
    EXPECT_GT(e.emphasisCoefficient(), high);
}

} // namespace
