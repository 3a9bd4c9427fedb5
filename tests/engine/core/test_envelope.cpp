/*
 * Checks how normalised values turn into times and texts, how a settings block stores them, and
 * how a running envelope plays them. Settings enter through setValue, which stores a derived form
 * and raises changeCount. A state is started on a block with start, stepped one tick at a time
 * with advance and sent to its fade-outs with enterStage; after a settings change the tests call
 * updateCoefficients. The stages are numbers: 0 attack, 1 hold, 2 decay, 3 sustain, 4 release, 5
 * mute fade-out, then kFinished.
 */
#include "engine/core/Envelope.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

using Nox::T8::EnvelopeParams;
using Nox::T8::EnvelopeState;
using Nox::T8::T8EnvelopeTime;
using Nox::T8::T8EnvelopeTimeSync;

// The type writes into a buffer of kTextSize characters that the caller provides; returning a
// string copies the text before that buffer goes out of scope.
std::string valueText(const vxParameterType& type, float x)
{
    char text[vxParameterType::kTextSize];
    type.getValueText(text, x);
    return text;
}

std::string unitText(const vxParameterType& type, float x)
{
    char text[vxParameterType::kTextSize];
    type.getUnitText(text, x);
    return text;
}

// The normalised value whose time on the 100-second curve is `seconds`
// (up to one second, where the curve is 4 x^2 seconds).
float valueFor(float seconds) { return 0.5f * std::sqrt(seconds); }

// ---------------------------------------------------------------------------
// Envelope-time types

TEST(EnvelopeTime, CurveMeetsItsAnchors)
{
    // The lower half scales with the maximum: at 0.5 the time is one hundredth of it, 1 s for 100
    // and 0.32 s for 32. At 1.0 the full maximum is reached.
    struct Case
    {
        float max, x, seconds;
    } cases[] = {
        {100.0f, 0.0f, 0.0f}, {100.0f, 0.25f, 0.25f}, {100.0f, 0.5f, 1.0f}, {100.0f, 1.0f, 100.0f},
        {32.0f, 0.5f, 0.32f}, {32.0f, 1.0f, 32.0f},   {30.0f, 1.0f, 30.0f},
    };
    for (const Case& c : cases) {
        const T8EnvelopeTime type(c.max);
        // The allowed error grows with the time, and the small constant gives the zero case a
        // little room.
        EXPECT_NEAR(type.toPlain(c.x), c.seconds, c.seconds * 1e-4f + 1e-7f) << c.max << " at " << c.x;
    }
    // Both branches meet at the middle.
    const float below = vxTypes::envelopeTime100.toPlain(std::nextafter(0.5f, 0.0f));
    // The value in below comes from the largest float under 0.5, so the two calls fall on either
    // side of the switch between branches.
    EXPECT_NEAR(below, vxTypes::envelopeTime100.toPlain(0.5f), 1e-4f);
}

TEST(EnvelopeTime, TextsSwitchBetweenMillisecondsAndSeconds)
{
    // Below one second the text is in milliseconds, from one second on in seconds. The sync type
    // reads the same curve in sixteenths, eight to a plain second: 0.1 gives 4 * 0.01 = 0.04,
    // shown as 0.32.
    struct Case
    {
        const vxParameterType* type;
        float x;
        const char* value;
        const char* unit;
    } cases[] = {
        {&vxTypes::envelopeTime100, 0.25f, "250", "ms"},
        {&vxTypes::envelopeTime100, 0.5f, "1.00", "s"},
        {&vxTypes::envelopeTime100, 1.0f, "100.0", "s"},
        {&vxTypes::envelopeTime100, std::sqrt(0.0125f), "50.0", "ms"}, // 0.05 s
        {&vxTypes::envelopeTime100, 0.0f, "0.0", "ms"},
        {&vxTypes::envelopeTimeSync, 0.5f, "8.00", "/16th"},
        {&vxTypes::envelopeTimeSync, 1.0f, "800.0", "/16th"},
        {&vxTypes::envelopeTimeSync, 0.1f, "0.32", "/16th"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valueText(*c.type, c.x), c.value) << c.x;
        EXPECT_EQ(unitText(*c.type, c.x), c.unit) << c.x;
    }
}

TEST(EnvelopeTime, TypedNumbersAreTakenInThePlainUnit)
{
    // A bare number is in seconds, or sixteenths for the sync type, whatever unit the display
    // would choose: 50 means 50 s and lands at 0.9533, while 250 ms is read with its unit and
    // gives 0.25. Numbers outside the range are clamped, so 500 gives 1 and -2 gives 0.
    struct Case
    {
        const vxParameterType* type;
        const char* text;
        // Comes back as the result when the text holds no number, as with fast or an empty text.
        float current;
        float expected;
        float tolerance;
    } cases[] = {
        {&vxTypes::envelopeTime100, "50", 0.0f, 0.9533f, 1e-4f},
        {&vxTypes::envelopeTime100, "500", 0.0f, 1.0f, 0.0f},
        {&vxTypes::envelopeTime100, "0.5", 0.0f, 0.35355f, 1e-4f},
        {&vxTypes::envelopeTime100, "-2", 0.7f, 0.0f, 0.0f},
        {&vxTypes::envelopeTime100, "fast", 0.3f, 0.3f, 0.0f},  // exact below the middle
        {&vxTypes::envelopeTime100, "", 0.8f, 0.8f, 2e-5f},     // close above it
        {&vxTypes::envelopeTime100, "250 ms", 0.0f, 0.25f, 1e-4f}, // as the display shows it
        {&vxTypes::envelopeTime100, "250 s", 0.0f, 1.0f, 0.0f},
        {&vxTypes::envelopeTimeSync, "8", 0.0f, 0.5f, 1e-4f},
        {&vxTypes::envelopeTimeSync, "800", 0.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.type->parseText(c.text, c.current), c.expected, c.tolerance) << '"' << c.text << '"';
}

TEST(EnvelopeTime, TextsIgnoreACommaDecimalLocale)
{
    // Copied into a string, because the setlocale calls below may overwrite the storage behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    bool comma = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            // That a locale can be set doesn't prove it uses a comma, so 0.5 is printed as a probe
            // and just 0,5 is accepted.
            char probe[16];
            std::snprintf(probe, sizeof(probe), "%.1f", 0.5);
            comma = std::strcmp(probe, "0,5") == 0;
            if (comma)
                break;
        }
    }
    if (!comma) {
        // One of the tried names may have taken effect without giving a comma, so the old locale
        // is put back before skipping too.
        std::setlocale(LC_ALL, previous.c_str());
        GTEST_SKIP() << "no comma-decimal locale installed";
    }
    // Both conversions run under the comma locale, which is put back before the checks. A
    // conversion that followed the locale would write 1,00 and would read 0.5 as 0.
    const std::string text = valueText(vxTypes::envelopeTime100, 0.5f);
    const float parsed = vxTypes::envelopeTime100.parseText("0.5", 0.0f);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(text, "1.00");
    EXPECT_NEAR(parsed, 0.35355f, 1e-4f);
}

// ---------------------------------------------------------------------------
// EnvelopeParams

TEST(EnvelopeParams, ConstructorSetsEveryField)
{
    // Whatever the memory held before, construction gives the same block.
    for (const unsigned char fill : {0x00, 0xA5, 0xFF}) {
        // A plain byte array has no alignment of its own; alignas makes it fit to hold the object.
        alignas(EnvelopeParams) unsigned char memory[sizeof(EnvelopeParams)];
        std::memset(memory, fill, sizeof(memory));
        // Without parentheses behind the type nothing is zeroed beforehand, so a field the
        // constructor forgets keeps the fill pattern and fails a check below.
        const EnvelopeParams* p = new (memory) EnvelopeParams;
        EXPECT_EQ(p->changeCount, 1);
        EXPECT_EQ(p->rate, 44100.0f);
        EXPECT_EQ(p->sync, 0);
        EXPECT_EQ(p->syncFactor, 1.0f);
        // One row per stage, in the order time, timeVelocity, curve, level.
        const float records[6][4] = {{0, 0, 0.5f, 1}, {0, 0, 0, 1},     {0.5f, 0, 0, 0},
                                     {0, 0, 0, 0},    {0.1f, 0, 0, 0}, {0.05f, 0, 0, 0}};
        for (int s = 0; s < 6; ++s) {
            EXPECT_EQ(p->stage[s].time, records[s][0]) << s;
            EXPECT_EQ(p->stage[s].timeVelocity, records[s][1]) << s;
            EXPECT_EQ(p->stage[s].curve, records[s][2]) << s;
            EXPECT_EQ(p->stage[s].level, records[s][3]) << s;
        }
        EXPECT_EQ(p->startLevel, 0.0f);
        EXPECT_EQ(p->sustainLevel, 1.0f);
        EXPECT_EQ(p->sustainVelocity, 0.0f);
        EXPECT_EQ(p->keyTimeScale, 0.0f);
        EXPECT_EQ(p->releaseKeyScale, 0.0f);
        // The two depth fields belong together: the gain is e raised to the log, and e^-2.7631 is
        // 0.0631.
        EXPECT_NEAR(p->velocityDepthLog, -2.7631f, 1e-4f);
        EXPECT_NEAR(p->velocityDepthGain, 0.0631f, 1e-4f);
        EXPECT_EQ(p->velocityCurve, 2);
        // An object made by placement new has no matching delete, so its destructor is called by
        // hand.
        p->~EnvelopeParams();
    }
}

TEST(EnvelopeParams, SetValueStoresTheDerivedForm)
{
    // Times and curves are stored as given, stage levels and the start level squared (0.9 gives
    // 0.81), velocity and key amounts as 1 - 2x (0.75 gives -0.5), and index 24 is halved.
    // Sustain, index 12, is the exception among the levels: it stays 0.6 here, and the square
    // shows only in the level a running envelope reaches. Index 19 fills two fields, hence its two
    // rows.
    struct Case
    {
        int index;
        float x;
        float EnvelopeParams::*field; // null: a stage record field
        int stage;
        // Pointers to members let one table name the field each index should change, either in the
        // block itself or in one of its stage records.
        float Nox::T8::EnvelopeStageRecord::*record;
        float expected;
    } cases[] = {
        {0, 0.5f, &EnvelopeParams::startLevel, 0, nullptr, 0.25f},
        {1, 0.3f, nullptr, 0, &Nox::T8::EnvelopeStageRecord::time, 0.3f},
        {2, 0.25f, nullptr, 0, &Nox::T8::EnvelopeStageRecord::timeVelocity, 0.5f},
        {3, 0.7f, nullptr, 0, &Nox::T8::EnvelopeStageRecord::curve, 0.7f},
        {4, 0.5f, nullptr, 0, &Nox::T8::EnvelopeStageRecord::level, 0.25f},
        {5, 0.2f, nullptr, 1, &Nox::T8::EnvelopeStageRecord::time, 0.2f},
        {6, 1.0f, nullptr, 1, &Nox::T8::EnvelopeStageRecord::timeVelocity, -1.0f},
        {8, 0.9f, nullptr, 1, &Nox::T8::EnvelopeStageRecord::level, 0.81f},
        {9, 0.6f, nullptr, 2, &Nox::T8::EnvelopeStageRecord::time, 0.6f},
        {10, 0.0f, nullptr, 2, &Nox::T8::EnvelopeStageRecord::timeVelocity, 1.0f},
        {11, 0.1f, nullptr, 2, &Nox::T8::EnvelopeStageRecord::curve, 0.1f},
        {12, 0.6f, &EnvelopeParams::sustainLevel, 0, nullptr, 0.6f},
        {13, 0.75f, &EnvelopeParams::sustainVelocity, 0, nullptr, -0.5f},
        {14, 0.4f, nullptr, 4, &Nox::T8::EnvelopeStageRecord::time, 0.4f},
        {15, 0.75f, nullptr, 4, &Nox::T8::EnvelopeStageRecord::timeVelocity, -0.5f},
        {16, 0.9f, nullptr, 4, &Nox::T8::EnvelopeStageRecord::curve, 0.9f},
        {17, 0.0f, &EnvelopeParams::releaseKeyScale, 0, nullptr, 1.0f},
        {18, 1.0f, &EnvelopeParams::keyTimeScale, 0, nullptr, -1.0f},
        {19, 1.0f, &EnvelopeParams::velocityDepthLog, 0, nullptr, -11.0524f},
        {19, 0.0f, &EnvelopeParams::velocityDepthGain, 0, nullptr, 1.0f},
        {24, 0.3f, nullptr, 5, &Nox::T8::EnvelopeStageRecord::time, 0.15f},
    };
    for (const Case& c : cases) {
        EnvelopeParams p;
        p.setValue(c.x, c.index);
        const float stored = c.field ? p.*c.field : p.stage[c.stage].*c.record;
        EXPECT_NEAR(stored, c.expected, 1e-6f) << "index " << c.index;
    }

    EnvelopeParams p;
    // The expected numbers fit 5.9 * x cut down to a whole number: 0.17 gives 1.003, so curve 1,
    // and 0.5 gives 2.95, so curve 2. Inputs outside 0 to 1 are held to the first or last curve.
    const struct
    {
        float x;
        int curve;
    } curves[] = {{0.0f, 0}, {0.17f, 1}, {0.5f, 2}, {0.85f, 5}, {1.0f, 5}, {7.0f, 5}, {-1.0f, 0}};
    for (const auto& c : curves) {
        p.setValue(c.x, 20);
        EXPECT_EQ(p.velocityCurve, c.curve) << c.x;
    }
    // The switch turns on at exactly 0.5, and anything below is off.
    p.setValue(0.5f, 21);
    EXPECT_EQ(p.sync, 1);
    p.setValue(0.49f, 21);
    EXPECT_EQ(p.sync, 0);
}

TEST(EnvelopeParams, EveryIndexCountsAsAChange)
{
    EnvelopeParams p;
    for (int index = 0; index < EnvelopeParams::kParameterCount; ++index) {
        const int before = p.changeCount;
        p.setValue(0.5f, index);
        // Calls are counted, not differences: curve index 3 already holds 0.5 after construction,
        // and setting it to 0.5 still adds one.
        EXPECT_EQ(p.changeCount, before + 1) << index;
    }
}

TEST(EnvelopeParams, TimeFromValueIsTheHundredSecondCurveInTicks)
{
    EnvelopeParams p;
    // At 1000 ticks a second a tick is a millisecond, so value 0.5, which is 1 s, must give 1000.
    p.rate = 1000.0f;
    EXPECT_NEAR(p.timeFromValue(0.5f), 1000.0f, 0.5f);
    EXPECT_NEAR(p.timeFromValue(0.25f), 250.0f, 0.1f);
    EXPECT_NEAR(p.timeFromValue(2.0f), 100000.0f, 10.0f); // clamped to 1
    EXPECT_EQ(p.timeFromValue(-1.0f), 0.0f);
}

// ---------------------------------------------------------------------------
// EnvelopeState

// An envelope block at 1000 ticks per second with every stage set.
class EnvelopeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Gives each stage known settings so the tests don't lean on the constructor's. 0.5 is the
        // neutral input: stored as 1 - 2x it becomes 0, and as a curve it is a straight line.
        params.rate = 1000.0f;
        params.setValue(0.0f, 0);  // start level 0
        params.setValue(0.5f, 2);  // no velocity on the times
        params.setValue(0.5f, 6);
        params.setValue(0.5f, 10);
        params.setValue(0.5f, 15);
        params.setValue(0.5f, 3);  // linear attack
        params.setValue(1.0f, 4);  // attack level 1
        params.setValue(0.8f, 8);  // hold level 0.64
        params.setValue(0.5f, 7);
        params.setValue(0.5f, 11);
        params.setValue(0.5f, 16);
        params.setValue(0.5f, 12); // sustain 0.25
        params.setValue(0.5f, 13);
        params.setValue(0.5f, 17);
        params.setValue(0.5f, 18);
        params.setValue(0.0f, 19); // velocity depth 0
        setTimes(0.1f, 0.05f, 0.2f, 0.3f);
    }

    // Takes seconds, at most 1, since valueFor undoes just the lower half of the curve: 0.1 s
    // becomes 0.158, and 4 * 0.158 * 0.158 is 0.1 again.
    void setTimes(float attack, float hold, float decay, float release)
    {
        params.setValue(valueFor(attack), 1);
        params.setValue(hold > 0.0f ? valueFor(hold) : 0.0f, 5);
        params.setValue(valueFor(decay), 9);
        params.setValue(valueFor(release), 14);
    }

    // Ticks until the stage leaves `stage`, at most `limit`.
    int ticksInStage(EnvelopeState& env, int stage, int limit = 1000000)
    {
        int ticks = 0;
        // The advance that leaves the stage is counted too. The limit matters for a stage that
        // doesn't end by itself, such as the sustain, where the loop would otherwise run forever.
        while (env.stage == stage && ticks < limit) {
            env.advance();
            ++ticks;
        }
        return ticks;
    }

    // The state goes on using this block after start, as updateCoefficients is called without it.
    // Declared first, it is destroyed after env.
    EnvelopeParams params;
    EnvelopeState env;
};

TEST_F(EnvelopeFixture, StagesRunInOrderWithTheirTimes)
{
    env.start(params, 1.0f, 0.0f);
    EXPECT_EQ(env.stage, 0);
    EXPECT_EQ(env.gate, 1.0f);
    struct Step
    {
        int stage;
        int ticks;
        float levelAfter;
    } steps[] = {{0, 100, 1.0f}, {1, 50, 0.64f}, {2, 200, 0.25f}};
    for (const Step& s : steps) {
        const int ticks = ticksInStage(env, s.stage);
        EXPECT_NEAR(ticks, s.ticks, 1) << "stage " << s.stage;
        EXPECT_NEAR(env.level(), s.levelAfter, 1e-5f) << "stage " << s.stage;
    }
    EXPECT_EQ(env.stage, 3);
    // The sustain has no time of its own: it holds its level until another stage is entered.
    for (int i = 0; i < 5000; ++i)
        EXPECT_FLOAT_EQ(env.advance(), 0.25f);

    // Entering the release drops the gate but must start from the level reached, 0.25; any other
    // start would be heard as a click.
    env.enterStage(4);
    EXPECT_EQ(env.gate, 0.0f);
    EXPECT_NEAR(env.level(), 0.25f, 1e-6f);
    EXPECT_NEAR(ticksInStage(env, 4), 300, 1);
    EXPECT_EQ(env.stage, EnvelopeState::kFinished);
    // A finished envelope may still be stepped and keeps giving zero.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(env.advance(), 0.0f);
}

TEST_F(EnvelopeFixture, CurvesReachTheEndOnTimeAndBendAsTold)
{
    // The phase falls from 1 to 0 during a stage. Below 0.4 at half time means a fast start and
    // slow end, above 0.6 the opposite, and 0.5 a straight line.
    struct Case
    {
        float curve;
        bool midBelowHalf; // the phase at half time
        bool midAboveHalf;
    } cases[] = {{0.0f, true, false}, {0.2f, true, false}, {0.5f, false, false}, {0.8f, false, true},
                 {1.0f, false, true}};
    for (const Case& c : cases) {
        params.setValue(c.curve, 11);
        env.start(params, 1.0f, 0.0f);
        // Runs off the attack and the hold, so that the count below starts with the first tick of
        // the decay.
        ticksInStage(env, 0);
        ticksInStage(env, 1);
        ASSERT_EQ(env.stage, 2);
        // 100 ticks are half of the 200-tick decay.
        for (int i = 0; i < 100; ++i)
            env.advance();
        if (c.midBelowHalf)
            EXPECT_LT(env.phase, 0.4f) << c.curve;
        else if (c.midAboveHalf)
            EXPECT_GT(env.phase, 0.6f) << c.curve;
        else
            EXPECT_NEAR(env.phase, 0.5f, 0.01f) << c.curve;
        // Bending must not change the length: the 100 ticks already run and the rest still make
        // 200.
        EXPECT_NEAR(100 + ticksInStage(env, 2), 200, 1) << c.curve;
    }
}

TEST_F(EnvelopeFixture, ZeroAttackStartsAtTheAttackLevelAndZeroHoldIsSkipped)
{
    setTimes(0.0f, 0.05f, 0.2f, 0.3f);
    params.setValue(0.0f, 1);
    // start returns the first level. Without an attack this is already the attack level 1, not the
    // start level 0.
    EXPECT_FLOAT_EQ(env.start(params, 1.0f, 0.0f), 1.0f);
    env.advance();
    EXPECT_EQ(env.stage, 1);

    params.setValue(0.0f, 5); // hold 0
    env.start(params, 1.0f, 0.0f);
    // The attack time is still zero here, so a single tick has to pass over both attack and hold
    // and arrive in the decay.
    env.advance();
    EXPECT_EQ(env.stage, 2);
}

TEST_F(EnvelopeFixture, OneShotGoesFromDecayToReleaseAndEnds)
{
    env.start(params, 1.0f, 0.0f);
    // Marks the envelope as one that doesn't wait in the sustain; the loop below fails if stage 3
    // ever appears.
    env.oneShot = 1;
    int ticks = 0;
    bool sawRelease = false;
    while (!env.finished() && ticks < 100000) {
        env.advance();
        sawRelease = sawRelease || env.stage == 4;
        EXPECT_NE(env.stage, 3);
        ++ticks;
    }
    EXPECT_TRUE(sawRelease);
    EXPECT_TRUE(env.finished());
    // The four stage times add up to 650 ticks; the tolerance allows one tick of rounding for each
    // stage.
    EXPECT_NEAR(ticks, 100 + 50 + 200 + 300, 4);
}

TEST_F(EnvelopeFixture, SustainChangeGlidesBackThroughDecay)
{
    env.start(params, 1.0f, 0.0f);
    // Attack, hold and decay take 350 ticks together, so 400 are sure to end in the sustain.
    for (int i = 0; i < 400; ++i)
        env.advance();
    ASSERT_EQ(env.stage, 3);
    const float before = env.level();
    params.setValue(0.8f, 12); // sustain 0.64
    // The new sustain level isn't taken at once: the state goes back to the decay and glides there
    // from the level it holds, in the full decay time of 200 ticks.
    env.updateCoefficients();
    EXPECT_EQ(env.stage, 2);
    EXPECT_FLOAT_EQ(env.level(), before);
    float previous = before;
    int ticks = 0;
    while (env.stage == 2 && ticks < 10000) {
        const float level = env.advance();
        // An even glide from 0.25 to 0.64 moves about 0.002 a tick, so 0.01 leaves room for a bend
        // and still catches a jump.
        EXPECT_LT(std::fabs(level - previous), 0.01f); // no jump
        previous = level;
        ++ticks;
    }
    EXPECT_NEAR(ticks, 200, 1);
    EXPECT_NEAR(env.level(), 0.64f, 1e-5f);
}

TEST_F(EnvelopeFixture, ParameterChangesMidStageKeepTheLevelContinuous)
{
    env.start(params, 1.0f, 0.0f);
    // 150 ticks go to attack and hold, which leaves the envelope 100 ticks into its 200-tick
    // decay.
    for (int i = 0; i < 250; ++i) // in the decay
        env.advance();
    ASSERT_EQ(env.stage, 2);
    const float before = env.level();
    params.setValue(0.2f, 12);
    params.setValue(valueFor(0.5f), 9);
    env.updateCoefficients();
    EXPECT_FLOAT_EQ(env.level(), before);
    // The changed decay starts afresh from the current level and takes the whole new time of 0.5
    // s, 500 ticks, not just the part that was left. It ends at 0.2 squared, 0.04.
    EXPECT_NEAR(ticksInStage(env, 2), 500, 1);
    EXPECT_NEAR(env.level(), 0.04f, 1e-5f);

    // Unchanged parameters leave a running stage alone.
    const float phase = env.phase;
    env.updateCoefficients();
    EXPECT_EQ(env.phase, phase);
}

TEST_F(EnvelopeFixture, ReleaseFromSilenceFinishesAtOnce)
{
    // With start level and attack level both 0 there is nothing to fade, so either fade-out must
    // finish on entry instead of running through its time in silence.
    params.setValue(0.0f, 4); // attack level 0
    env.start(params, 1.0f, 0.0f);
    env.enterStage(4);
    EXPECT_TRUE(env.finished());

    env.start(params, 1.0f, 0.0f);
    env.stageTimeOffset[5] = 0.0f;
    env.enterStage(5);
    EXPECT_TRUE(env.finished());
}

TEST_F(EnvelopeFixture, MuteFadeOutUsesItsOwnTime)
{
    params.setValue(0.4f, 24); // stage 5 time value 0.2: 0.16 s
    env.start(params, 1.0f, 0.0f);
    for (int i = 0; i < 400; ++i)
        env.advance();
    env.enterStage(5);
    // The stored 0.2 gives 4 * 0.04 = 0.16 s, 160 ticks. Cutting to a whole number may yield 159,
    // which the tolerance of one tick covers.
    const int expected = static_cast<int>(params.timeFromValue(0.2f));
    EXPECT_NEAR(ticksInStage(env, 5), expected, 1);
    EXPECT_TRUE(env.finished());
}

TEST_F(EnvelopeFixture, SyncKeyAndModulationScaleTheTimes)
{
    struct Case
    {
        const char* what;
        bool sync;
        float syncFactor;
        // A natural logarithm: 0.693147 is ln 2, one octave. Multiplied by the stored tracking and
        // raised as a power of e it scales the time, so tracking 1 turns 100 ticks into 200 and
        // tracking -1 into 50.
        float key;
        float keyTrack; // normalised, stored as 1 - 2x
        // Added to the normalised time value and not to the seconds: 0.158 plus this offset is
        // 0.5, which the curve turns into 1 s, 1000 ticks.
        float offset;
        float expectedTicks;
    } cases[] = {
        {"plain", false, 1.0f, 0.0f, 0.5f, 0.0f, 100.0f},
        {"synced at two beats of 2 s", true, 2.0f, 0.0f, 0.5f, 0.0f, 200.0f},
        {"sync factor ignored without sync", false, 2.0f, 0.0f, 0.5f, 0.0f, 100.0f},
        {"key one octave up, full track", false, 1.0f, 0.693147f, 0.0f, 0.0f, 200.0f},
        {"key one octave up, inverse track", false, 1.0f, 0.693147f, 1.0f, 0.0f, 50.0f},
        {"modulation offset", false, 1.0f, 0.0f, 0.5f, valueFor(1.0f) - valueFor(0.1f), 1000.0f},
    };
    for (const Case& c : cases) {
        params.setValue(c.sync ? 1.0f : 0.0f, 21);
        params.syncFactor = c.syncFactor;
        params.setValue(c.keyTrack, 18);
        // Set for each case, back to 0 as well, because env is shared by all cases, and ahead of
        // start, so that the attack already uses it.
        env.stageTimeOffset[0] = c.offset;
        env.start(params, 1.0f, c.key);
        EXPECT_NEAR(ticksInStage(env, 0), c.expectedTicks, c.expectedTicks * 0.01f + 1.0f) << c.what;
    }
}

TEST(EnvelopeVelocity, DepthAndCurveScaleTheLevels)
{
    // Depth 0.5 has the gain 0.0631, so the last case comes to 0.5 + 0.5 * 0.0631 = 0.532.
    struct Case
    {
        float depth;
        int curve;
        float velocity;
        float scale;
    } cases[] = {
        // Depth 0: unscaled for every curve and velocity.
        {0.0f, 0, 0.0f, 1.0f}, {0.0f, 1, 0.3f, 1.0f}, {0.0f, 3, 0.0f, 1.0f}, {0.0f, 5, 0.0f, 1.0f},
        // Full velocity is unscaled on the rising curves.
        {1.0f, 1, 1.0f, 1.0f}, {1.0f, 2, 1.0f, 1.0f}, {1.0f, 4, 1.0f, 1.0f}, {1.0f, 5, 1.0f, 1.0f},
        // Depth 1 at velocity 0 is 96 dB down; the falling curve 0 is the other way round.
        {1.0f, 1, 0.0f, 1.585e-5f}, {1.0f, 5, 0.0f, 1.585e-5f}, {1.0f, 0, 0.0f, 1.0f},
        {1.0f, 0, 1.0f, 1.585e-5f},
        // Half velocity, half depth, linear curve: halfway between 1 and the gain.
        {0.5f, 1, 0.5f, 0.5f + 0.5f * 0.0631f},
    };
    for (const Case& c : cases) {
        EnvelopeParams p;
        p.setValue(c.depth, 19);
        // Turns a curve number into an input that selects it. The added 0.01 keeps rounding from
        // falling to the number below: for 3 the input is 0.5185, and 5.9 times that is 3.06.
        p.setValue(c.curve / 5.9f + 0.01f, 20);
        ASSERT_EQ(p.velocityCurve, c.curve);
        EnvelopeState env;
        env.start(p, c.velocity, 0.0f);
        // The tolerance is relative, because the scales reach from 1 down to 1.585e-5, where a
        // fixed one would accept almost anything.
        EXPECT_NEAR(env.velocityScale, c.scale, c.scale * 1e-3f) << "depth " << c.depth << " curve " << c.curve
                                                                  << " velocity " << c.velocity;
    }
}

TEST(EnvelopeLimits, VeryLongStagesStillMove)
{
    // A slow envelope at a high tick rate with strong key scaling: the
    // phase step must not vanish near 1, whatever the curve.
    for (const float curve : {0.0f, 0.47f, 0.5f, 0.53f, 0.56f, 1.0f}) {
        EnvelopeParams p;
        p.rate = 6000.0f;
        p.setValue(1.0f, 1);   // 100 s attack
        p.setValue(curve, 3);
        p.setValue(0.0f, 18);  // full key tracking
        p.setValue(1.0f, 21);  // synced, at a slow tempo
        p.syncFactor = 8.0f;
        EnvelopeState env;
        // 100 s at 6000 ticks is 600000 ticks; the sync factor 8 and the key factor e^3.87, about
        // 48, make it some 230 million. An even step would be about 4e-9, far less than the gap of
        // 6e-8 between floats just below 1, so subtracting it would leave the phase where it was.
        env.start(p, 1.0f, 3.87f);
        const float before = env.phase;
        env.advance();
        EXPECT_LT(env.phase, before) << curve;
    }
}

TEST(EnvelopeLimits, NonFiniteInputsEndTheEnvelope)
{
    EnvelopeParams p;
    p.rate = 1000.0f;
    EnvelopeState env;
    env.start(p, 1.0f, 0.0f);
    // Without this the envelope would settle in the sustain and not finish at all, whatever
    // happened to the phase.
    env.oneShot = 1;
    // Comparisons with NaN are false, so an end test that waits for the phase to pass a bound
    // might not be met.
    env.phase = std::nanf("");
    int ticks = 0;
    // The limit turns an envelope that doesn't end into a failed check instead of a hanging test.
    while (!env.finished() && ticks < 100000) {
        env.advance();
        ++ticks;
    }
    EXPECT_LT(ticks, 100000);
}

} // namespace
