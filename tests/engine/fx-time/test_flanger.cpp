// Flanger: its feedback law and limit, the comb's notches, the bar-locked
// sync, the Trigger button and the switches' half-way values.
#include "ChorusMeasures.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/fx-time/Flanger.h"

#include <algorithm>
#include <cmath>

using namespace Nox::T8;
using namespace fxtime;

namespace {

constexpr float kRate = 44100.0f;

// Gives null if the rig holds another module type. The tests dereference the result unchecked, so
// build the rig with "Flanger".
Flanger* flanger(TimeEffectRig& rig)
{
    return dynamic_cast<Flanger*>(rig.module);
}

// Turns a rate's name into the parameter value that selects it: its index in the '|'-separated
// list divided by the count minus one. Returns -1 for a name that isn't there.
float value(const char* name)
{
    // "4" in the synced list.
    const std::string names = kRateNoteNames;
    int index = 0;
    size_t at = 0;
    while (true) {
        const size_t bar = names.find('|', at);
        // The comparison comes before the end test, so the last name, which has no bar after it,
        // is still matched; substr then runs to the end of the string.
        if (names.substr(at, bar - at) == name)
            return float(index) / float(kRateNoteCount - 1);
        if (bar == std::string::npos)
            return -1.0f;
        at = bar + 1;
        ++index;
    }
}

} // namespace

TEST(Flanger, FeedbackLawAndItsLimit)
{
    TimeEffectRig rig("Flanger", kRate);
    rig.set(Flanger::kFeedback, 0.5f);
    EXPECT_EQ(flanger(rig)->feedbackTarget(), 0.0f);
    // Without feedback the wet gain is 2m - m^2, negated by Invert.
    rig.set(Flanger::kMix, 0.3f);
    EXPECT_FLOAT_EQ(flanger(rig)->wetTarget(), 0.6f - 0.09f);
    rig.set(Flanger::kInvert, 1.0f);
    EXPECT_FLOAT_EQ(flanger(rig)->wetTarget(), -(0.6f - 0.09f));

    // The unlimited law is 8.1 * (setting - 0.5): 1.0 gives 4.05 and 0.75 gives 2.025. The limit
    // clamps to 3 either way, so the two inner rows must come through unchanged.
    const struct
    {
        float setting;
        float before;
        float after;
    } rows[] = {{1.0f, 4.05f, 3.0f}, {0.0f, -4.05f, -3.0f}, {0.75f, 2.025f, 2.025f}, {0.25f, -2.025f, -2.025f}};
    for (const auto& row : rows) {
        // A fresh rig per row, because a limit switched on for one row would otherwise still hold
        // when the next row's unlimited value is read.
        TimeEffectRig limited("Flanger", kRate);
        limited.set(Flanger::kFeedback, row.setting);
        EXPECT_NEAR(flanger(limited)->feedbackTarget(), row.before, 1e-5f);
        EXPECT_TRUE(limited.module->setData(nox::fourcc("T8zz"), nullptr, 0));
        // Served at the next block.
        EXPECT_NEAR(flanger(limited)->feedbackTarget(), row.before, 1e-5f);
        limited.run(Signal(64), 64);
        EXPECT_NEAR(flanger(limited)->feedbackTarget(), row.after, 1e-5f) << row.setting;
    }
    // An identifier that differs in its last letter must be refused, so the true above isn't just
    // what setData says to everything.
    EXPECT_FALSE(rig.module->setData(nox::fourcc("T8zy"), nullptr, 0));
}

TEST(Flanger, LimitedFeedbackDecaysAndItsTailCoversIt)
{
    // Both ends are clamped to a magnitude of 3, while 0.8 gives 8.1 * 0.3 = 2.43 and stays under
    // the limit.
    for (float setting : {1.0f, 0.0f, 0.8f}) {
        TimeEffectRig rig("Flanger", kRate);
        rig.set(Flanger::kFeedback, setting);
        rig.module->setData(nox::fourcc("T8zz"), nullptr, 0);
        rig.run(noise(int(kRate)), 512);
        const int tail = flanger(rig)->tailFrames();
        const Signal after = rig.runSilent(tail + 4096, 512);
        // Checking starts one 512-frame block after the declared tail; the 4096 extra frames leave
        // 3584 to look at.
        for (int i = tail + 512; i < after.frames(); ++i)
            ASSERT_LT(std::fabs(after.left[size_t(i)]), 1e-5f) << "feedback " << setting << " at " << i;
    }
}

TEST(Flanger, NotchesSitAtHalfTheInverseDelay)
{
    // Depth 0 holds the delay at Delay: 0.75 ms and 3.75 ms.
    const struct
    {
        // The parameter follows a square law up to 12 ms: 0.25 gives 12 * 0.0625 = 0.75 ms, and
        // the square root in the second row undoes the law for 3.75 ms.
        float delay;
        // In hertz, 1 / (2 * delay): at 0.75 ms that is 1 / 0.0015 = 666.7, where the delayed copy
        // arrives half a period late and cancels.
        double notch;
    } rows[] = {{0.25f, 666.7}, {std::sqrt(3.75f / 12.0f), 133.3}};
    for (const auto& row : rows) {
        TimeEffectRig rig("Flanger", kRate);
        rig.set(Flanger::kDepth, 0.0f);
        rig.set(Flanger::kPreDelay, row.delay);
        rig.module->prepare(&rig.info);
        double deepest = 1e9, at = 0.0, highest = 0.0;
        // Steps of 0.5 % of the expected notch, so the 3 % tolerance below spans six steps.
        for (double hz = 0.8 * row.notch; hz < 1.2 * row.notch; hz += 0.005 * row.notch) {
            const Signal out = rig.run(sine(int(kRate) / 4, hz, kRate), 256);
            // Measures just the second half of the quarter second, which keeps the change from the
            // previous tone out of the level.
            const double level = amplitudeAt(out.left, int(kRate) / 8, int(kRate) / 4, hz, kRate) / 0.5;
            if (level < deepest) {
                deepest = level;
                at = hz;
            }
        }
        for (double hz : {2.0 * row.notch}) { // the comb's next peak
            const Signal out = rig.run(sine(int(kRate) / 4, hz, kRate), 256);
            highest = amplitudeAt(out.left, int(kRate) / 8, int(kRate) / 4, hz, kRate) / 0.5;
        }
        EXPECT_NEAR(at, row.notch, 0.03 * row.notch);
        EXPECT_LT(deepest, 0.05);
        EXPECT_GT(highest, 1.2);
    }
}

TEST(Flanger, NotchesMoveOncePerCycleAtTheDefaults)
{
    // The first notch runs from 667 Hz (Delay alone, LFO phase 0, each whole
    // second) to 133 Hz (Delay + Depth, half a second later).
    for (const double hz : {133.3, 666.7}) {
        TimeEffectRig rig("Flanger", kRate);
        const Signal out = rig.run(sine(int(kRate) * 3, hz, kRate), 64);
        auto level = [&](double second) {
            const int centre = int(second * kRate);
            // The delay moves during the measurement, so the window has to be short, yet hold a
            // few periods: 882 frames are about 2.7 periods of 133.3 Hz, 440 about 6.7 of 666.7
            // Hz.
            const int window = hz < 200.0 ? 441 : 220;
            return amplitudeAt(out.left, centre - window, centre + window, hz, kRate) / 0.5;
        };
        const double notchAt = hz < 200.0 ? 0.5 : 0.0;
        // Starting at one second keeps the earliest window, at 0.67 s, inside the signal; the
        // latest, at 2.5 s, ends before its three seconds do.
        for (double second : {1.0, 2.0}) {
            EXPECT_LT(level(second + notchAt), 0.2) << hz << " Hz at " << second + notchAt << " s";
            EXPECT_GT(level(second + notchAt - 0.33), 0.6) << hz << " Hz away from its notch";
        }
    }
}

TEST(Flanger, SyncRunsOneCyclePerBeatLockedToTheBar)
{
    TimeEffectRig rig("Flanger", kRate, 120.0);
    rig.set(Flanger::kSync, 1.0f);
    rig.set(Flanger::kRate, value("4"));
    EXPECT_FLOAT_EQ(flanger(rig)->syncedFactor(), 2.0f);
    // The phase advances by 2 per beat: 2 * 120 / 60 / 44100, about 9.07e-5 a frame.
    EXPECT_FLOAT_EQ(flanger(rig)->lfoIncrement(), 2.0f * float(120.0 / 60.0 / kRate));
    // A bar grid half a beat off, and a phase that starts elsewhere: the
    // pull brings phase 0 to every beat of the grid.
    const double barOffset = 0.5;
    rig.info.setBarOffset(&barOffset);
    rig.run(Signal(int(kRate) * 3), 64);
    float sample[2] = {};
    int checked = 0;
    for (int n = 0; n < 2 * int(kRate); ++n) {
        // Read before the block runs, so it is the position of the frame about to be rendered.
        const double beats = rig.info.getPosition() - barOffset;
        rig.block(&sample[0], &sample[1], 1, false);
        // Converts the distance to the nearest beat into frames, at 22050 per beat, and picks the
        // one frame closest to it.
        if (std::fabs(beats - std::round(beats)) * (60.0 / 120.0) * kRate < 0.5) {
            EXPECT_NEAR(flanger(rig)->lfoPhase(), 0.0f, 0.01f) << "at beat " << beats;
            ++checked;
        }
    }
    // Two seconds at 120 BPM hold four beats. Without this count the test would pass even if no
    // frame had met the condition.
    EXPECT_EQ(checked, 4);
}

TEST(Flanger, TriggerRestartsTheSweepAndReleasesOverTwoBeats)
{
    TimeEffectRig rig("Flanger", kRate, 120.0);
    rig.set(Flanger::kSync, 1.0f);
    rig.set(Flanger::kMix, 1.0f);
    rig.run(Signal(10000), 64);
    EXPECT_FLOAT_EQ(flanger(rig)->dryTarget(), 0.0f);
    rig.set(Flanger::kTrigger, 1.0f);
    rig.run(Signal(1), 1);
    EXPECT_TRUE(flanger(rig)->armed());
    // One frame was rendered since the button went down, so a phase of exactly one increment means
    // the sweep restarted from 0.
    EXPECT_NEAR(flanger(rig)->lfoPhase(), flanger(rig)->lfoIncrement(), 1e-7f);
    EXPECT_FLOAT_EQ(flanger(rig)->dryTarget(), 0.75f); // mix held at 50 %
    rig.run(Signal(4096), 64);
    EXPECT_FLOAT_EQ(flanger(rig)->dryTarget(), 0.75f);

    rig.set(Flanger::kTrigger, 0.0f);
    const int beat = int(kRate / 2); // 120 BPM
    rig.run(Signal(beat), 1);
    EXPECT_NEAR(flanger(rig)->triggerEnvelope(), 0.5f, 1e-3f);
    // The mix returns from 0.5 to its setting of 1 by the square of the envelope: 0.5 squared is
    // 0.25, so m is 0.875 and the dry gain 1 - 0.7656 = 0.2344.
    const float m = 0.25f * (0.5f - 1.0f) + 1.0f;
    EXPECT_NEAR(flanger(rig)->dryTarget(), 1.0f - m * m, 1e-3f);
    // The 64 frames beyond the second beat leave room for rounding, since the envelope must then
    // be exactly 0.
    rig.run(Signal(beat + 64), 1);
    EXPECT_EQ(flanger(rig)->triggerEnvelope(), 0.0f);
    EXPECT_FLOAT_EQ(flanger(rig)->dryTarget(), 0.0f);
    // The bar grid stays let go until the next prepare.
    EXPECT_TRUE(flanger(rig)->armed());
    rig.module->prepare(&rig.info);
    EXPECT_FALSE(flanger(rig)->armed());
}

TEST(Flanger, SwitchesAtOneHalfPlayAsTheyRead)
{
    // nextafter gives the neighbouring float, which pins the threshold exactly: Trigger and Sync
    // include 0.5 in "on", Invert begins just above it.
    const struct
    {
        int index;
        float value;
        bool on;
    } rows[] = {
        {Flanger::kTrigger, 0.5f, true},  {Flanger::kTrigger, std::nextafter(0.5f, 0.0f), false},
        {Flanger::kSync, 0.5f, true},     {Flanger::kSync, std::nextafter(0.5f, 0.0f), false},
        {Flanger::kInvert, 0.5f, false},  {Flanger::kInvert, std::nextafter(0.5f, 1.0f), true},
    };
    for (const auto& row : rows) {
        TimeEffectRig rig("Flanger", kRate, 120.0);
        rig.set(row.index, row.value);
        rig.run(Signal(64), 64);
        bool playing = false;
        switch (row.index) {
        case Flanger::kTrigger: playing = flanger(rig)->armed(); break;
        case Flanger::kSync:
            // Rate is left at its default, and the unsynced increment there is expected to be
            // exactly that of 0.5. Any other increment counts as synced, so changing the default
            // breaks these rows.
            playing = flanger(rig)->lfoIncrement() != 2.0f * vxTypes::lfoRate.toPlain(0.5f) / kRate;
            break;
        // Invert shows in the sign of the wet gain, which needs a default Mix above zero.
        default: playing = flanger(rig)->wetTarget() < 0.0f; break;
        }
        EXPECT_EQ(playing, row.on) << "parameter " << row.index << " at " << row.value;
        const vxParameterType* type = rig.module->getParameterInfo(row.index)->type;
        char text[vxParameterType::kTextSize] = {};
        char onText[vxParameterType::kTextSize] = {};
        type->getDisplayText(text, row.value);
        type->getDisplayText(onText, 1.0f);
        // The text must equal the one shown at 1.0 exactly when the switch plays as on, so display
        // and sound share one threshold.
        EXPECT_EQ(std::string(text) == onText, row.on) << "parameter " << row.index << " reads " << text;
    }
}

TEST(Flanger, RateRecordFollowsSyncPerInstance)
{
    TimeEffectRig synced("Flanger", kRate);
    TimeEffectRig free("Flanger", kRate);
    synced.set(Flanger::kSync, 1.0f);
    EXPECT_EQ(synced.module->getParameterInfo(Flanger::kRate)->type, &rateNoteChoices());
    EXPECT_EQ(free.module->getParameterInfo(Flanger::kRate)->type, &vxTypes::lfoRate);
    // Asked again after the other instance, to catch a record shared between the two that the
    // query in between would have changed.
    EXPECT_EQ(synced.module->getParameterInfo(Flanger::kRate)->type, &rateNoteChoices());
}
