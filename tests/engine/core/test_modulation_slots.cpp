/*
 * Checks modulation slots against worked numbers. A slot reads a source and an optional modifier
 * source through pointers, applies the function its code selects, and adds to or scales an
 * accumulator. The first tests drive single slots through tables of ticks; the next ones cover
 * reconfiguring, drift and differing tick rates. The last part joins a matrix, an LFO and an
 * envelope into one voice, where each used row is turned into a slot. The order of calls matters
 * throughout: sources get their values before slots are configured, and accumulators are reset
 * before the slots run.
 */
#include "engine/core/Envelope.h"
#include "engine/core/ModulationSlots.h"

#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;

// Added to a function code to select its multiplying form, so 256 + 35 is Scale used as a factor.
// The bipolar constant matters for a negative depth: a source at 0 then gives 1 - |depth| instead
// of 1.
constexpr int kMultiply = 256;       // a unipolar source
constexpr int kMultiplyBipolar = 512;

// One slot on its own source, modifier source and accumulator. At a tick
// rate of 100, timeCoefficient(a) is 10^(-4a) per tick.
struct SlotCase
{
    const char* what;
    int code;
    float amount;
    float depth;
    bool hasModifier;
    float modifierValue;
    std::vector<float> sources;  // one per tick
    std::vector<float> expected; // the accumulator after each tick
    float start = 0.0f;          // the accumulator before each tick
};

// The slot keeps the addresses of the locals, so one configuration per case is enough and later
// values reach it without another call. Its own state carries over from tick to tick.
void runCases(const std::vector<SlotCase>& cases, float tolerance = 1e-5f)
{
    const ModSlotTiming timing(100.0f);
    for (const SlotCase& c : cases) {
        // The first value goes in before configuring because a function with memory can start from
        // the source as it stands then; Lag does.
        float source = c.sources.front();
        float modifier = c.modifierValue;
        float accumulator = 0.0f;
        ModSlot slot;
        configureModSlot(slot, &source, c.hasModifier ? &modifier : nullptr, c.amount, &accumulator, c.depth, c.code,
                         timing);
        // Both lists are indexed by the same tick below. A failure returns from runCases, so the
        // rest of the table is not run.
        ASSERT_EQ(c.sources.size(), c.expected.size()) << c.what;
        for (size_t tick = 0; tick < c.sources.size(); ++tick) {
            source = c.sources[tick];
            // A fresh start shows the work of one tick alone. Multiplying cases need a nonzero
            // start, since 0 times a factor would hide the factor.
            accumulator = c.start;
            runModSlots(&slot, 1);
            EXPECT_NEAR(accumulator, c.expected[tick], tolerance) << c.what << ", tick " << tick;
        }
    }
}

TEST(ModSlots, DefaultSum)
{
    // Without a modifier source the amount has no effect: 0.5 * 0.8 = 0.4 even at amount 0.3. With
    // one, 0.5 is neutral, higher amounts blend the depth towards D * M and lower ones towards D *
    // (1 - M). At amount 0 this gives 0.5 * 0.8 * 0.75 = 0.3.
    runCases({
        {"no modifier", 0, 0.3f, 0.8f, false, 0.0f, {0.5f, -1.0f}, {0.4f, -0.8f}},
        {"modifier source, amount 0.5: plain depth", 0, 0.5f, 0.8f, true, 0.25f, {0.5f}, {0.4f}},
        {"amount 1: depth times M", 0, 1.0f, 0.8f, true, 0.25f, {0.5f}, {0.1f}},
        {"amount 0: depth times 1 - M", 0, 0.0f, 0.8f, true, 0.25f, {0.5f}, {0.3f}},
        {"amount 0.75", 0, 0.75f, 0.8f, true, 0.25f, {1.0f}, {0.5f}}, // (0.4 * 0.25 + 0.4)
    });
}

// Each function shapes the source, and the result times the depth is added. Offset shifts by 2a -
// 1 and the clips put their limit there, so amount 0.75 clips at 0.5. Wrap at gain 10 reflects at
// 1: 0.15 becomes 1.5, folds to 0.5, and 0.5 * 0.6 = 0.3. Exp 1 is 10^S - 1, hence 9 and -0.9.
// Curve 1 at 0.5 is 1 - 0.5^3 = 0.875.
TEST(ModSlots, StatelessModifiersAdd)
{
    const float x = 0.6f;
    // A source midway between two Quantize levels goes to the upper one: 0 with two levels and 0.5
    // with three both give x. The tolerance is wider than the default because 0.5955 has four
    // places, which alone allows an error of 3e-5.
    runCases({
        {"Offset 0.5 adds S D", 34, 0.5f, x, false, 0, {0.5f, -1.0f}, {0.3f, -0.6f}},
        {"Offset 1 adds (S + 1) D", 34, 1.0f, x, false, 0, {0.5f, -1.0f}, {0.9f, 0.0f}},
        {"Switch 0 passes above -0.99", 33, 0.0f, x, false, 0, {-0.98f, -1.0f, 0.5f}, {x, 0.0f, x}},
        {"Switch 1 only above 0.99", 33, 1.0f, x, false, 0, {0.98f, 1.0f}, {0.0f, x}},
        {"Scale 1 multiplies by 10", 35, 1.0f, 0.5f, false, 0, {0.1f}, {0.5f}},
        {"Scale 0 leaves S D", 35, 0.0f, 0.5f, false, 0, {0.4f}, {0.2f}},
        {"Clip + at 0.5", 36, 0.75f, x, false, 0, {0.8f, -0.3f}, {0.3f, -0.18f}},
        {"Clip - at -0.5", 37, 0.25f, x, false, 0, {-0.8f, 0.3f}, {-0.3f, 0.18f}},
        {"Drive clamps", 38, 1.0f, x, false, 0, {0.05f, 0.5f, -0.5f}, {0.3f, x, -x}},
        {"Wrap at gain 1", 39, 0.0f, x, false, 0, {0.0f, 0.5f, 1.0f, -1.0f}, {0.0f, 0.3f, x, -x}},
        {"Wrap at gain 10 folds", 39, 1.0f, x, false, 0, {0.15f, 0.3f}, {0.3f, -x}},
        {"X-Fade 1/2: full at 0, none at 1", 40, 0.0f, x, false, 0, {0.0f, 1.0f}, {x, 0.0f}},
        {"X-Fade 2/3: full at 0.5", 40, 3.0f / 19.0f, x, false, 0, {0.5f, 0.0f, 1.0f, 0.25f},
         {x, 0.0f, 0.0f, 0.5955f * x}},
        {"Curve 0.5 is straight", 41, 0.5f, x, false, 0, {0.3f, -0.7f}, {0.18f, -0.42f}},
        {"Curve 1 bends outwards", 41, 1.0f, x, false, 0, {0.5f, -0.5f}, {0.875f * x, -0.875f * x}},
        {"Curve 0 is the cube", 41, 0.0f, x, false, 0, {0.5f, -0.5f}, {0.125f * x, -0.125f * x}},
        {"Exp 1", 42, 1.0f, x, false, 0, {1.0f, 0.0f, -1.0f}, {9.0f * x, 0.0f, -0.9f * x}},
        {"Exp 0.5 is flat", 42, 0.5f, x, false, 0, {1.0f}, {0.0f}},
        {"Quantize 0: two levels", 43, 0.0f, x, false, 0, {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}, {-x, -x, x, x, x}},
        {"Quantize 1/30: three levels", 43, 1.0f / 30.0f, x, false, 0, {-1.0f, -0.2f, 0.2f, 0.5f, 1.0f},
         {-x, 0.0f, 0.0f, x, x}},
    }, 2e-4f);
}

TEST(ModSlots, ModifiersWithMemory)
{
    const float x = 0.5f;
    // Lag moves by a fixed step and turns when the source falls below it: 0.4 goes back to 0.3 on
    // the way to 0.2. Smooth covers a tenth of the remaining distance, 0.1 and then 0.19, before
    // the depth of 0.5. Peak Hold keeps 0.98 of its value per tick at this amount, so 0.5 becomes
    // 0.49 and 0.4802.
    runCases({
        {"S&H above 0.99 samples once", 44, 1.0f, x, false, 0, {0.3f, 0.7f, -0.2f}, {0.15f, 0.15f, 0.15f}},
        {"S&H 0 samples every tick", 44, 0.0f, x, false, 0, {0.3f, 0.7f, -0.2f}, {0.15f, 0.35f, -0.1f}},
        {"Fade In above 0.99 never rises", 46, 1.0f, x, false, 0, {1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}},
        {"Fade In over ten ticks", 46, 0.25f, x, false, 0, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
         {0.005f, 0.02f, 0.045f, 0.08f, 0.125f, 0.18f, 0.245f, 0.32f, 0.405f, 0.5f, 0.5f}},
        {"Fade Out over ten ticks", 47, 0.25f, x, false, 0, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
         {0.405f, 0.32f, 0.245f, 0.18f, 0.125f, 0.08f, 0.045f, 0.02f, 0.005f, 0.0f, 0.0f}},
        {"Lag moves 0.1 a tick", 48, 0.25f, x, false, 0, {0.0f, 1.0f, 1.0f, 1.0f, 0.95f, 0.2f},
         {0.0f, 0.05f, 0.1f, 0.15f, 0.2f, 0.15f}},
        {"Smooth follows by a tenth", 49, 0.25f, x, false, 0, {0.0f, 1.0f, 1.0f}, {0.0f, 0.05f, 0.095f}},
        {"Peak Hold jumps up, decays down", 50, 0.5f, x, false, 0, {0.0f, 1.0f, 0.0f, 0.0f},
         {0.0f, 0.5f, 0.49f, 0.4802f}},
    }, 1e-5f);
}

// With a positive depth x and a shaped source f, the usual factor is 1 - x + x * f, held at 0 from
// below: f = -1 would give -0.2 and reads 0. Exp uses 1 + x * (10^S - 1) at amount 1, so S = 1
// gives 6.4.
TEST(ModSlots, MultiplyingForms)
{
    const float x = 0.6f; // resting gain 0.4
    // Fade In moves from 1 towards the full factor by its squared position: with the source at 0,
    // tick 1 gives 1 - 0.6 * 0.01 = 0.994 and tick 10 gives 0.4. The Wrap case starts at 0.7, so
    // its factors 1, 0.7 and 0.4 show as 0.7, 0.49 and 0.28.
    runCases({
        {"Scale rests at 1 - |x|", kMultiply + 35, 0.0f, x, false, 0, {0.0f, 1.0f, -1.0f}, {0.4f, 1.0f, 0.0f}, 1.0f},
        {"negative depth, unipolar source: rests at 1", kMultiply + 35, 0.0f, -x, false, 0, {0.0f, 1.0f},
         {1.0f, 0.4f}, 1.0f},
        {"negative depth, bipolar source: rests at 1 - |x|", kMultiplyBipolar + 35, 0.0f, -x, false, 0,
         {0.0f, -1.0f}, {0.4f, 1.0f}, 1.0f},
        {"Offset", kMultiply + 34, 0.5f, x, false, 0, {0.0f, 1.0f}, {0.4f, 1.0f}, 1.0f},
        {"Switch", kMultiply + 33, 0.5f, x, false, 0, {-0.5f, 0.5f}, {0.4f, 1.0f}, 1.0f},
        {"Drive", kMultiply + 38, 1.0f, x, false, 0, {0.0f, 0.5f}, {0.4f, 1.0f}, 1.0f},
        {"Exp rests at 1 whatever the depth", kMultiply + 42, 1.0f, x, false, 0, {0.0f, 1.0f, -1.0f},
         {1.0f, 6.4f, 0.46f}, 1.0f},
        {"Exp rests at 1, deep", kMultiplyBipolar + 42, 0.0f, 1.0f, false, 0, {0.0f}, {1.0f}, 1.0f},
        {"Wrap leaves the destination at 1 or more", kMultiply + 39, 0.0f, x, false, 0, {1.0f, 0.5f, 0.0f},
         {0.7f, 0.49f, 0.28f}, 0.7f},
        {"Fade In starts at 1", kMultiply + 46, 1.0f, x, false, 0, {0.0f, 0.0f}, {1.0f, 1.0f}, 1.0f},
        {"Fade In reaches the full factor", kMultiply + 46, 0.25f, x, false, 0,
         {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
         {0.994f, 0.976f, 0.946f, 0.904f, 0.85f, 0.784f, 0.706f, 0.616f, 0.514f, 0.4f, 1.0f}, 1.0f},
        {"S&H", kMultiply + 44, 0.0f, x, false, 0, {0.5f, -1.0f}, {0.7f, 0.0f}, 1.0f},
    }, 1e-4f);
}

// Code 1 scales by 1 - x + x * S, held at 0. Code 2 differs for a negative depth, where it is 1 +
// x * S. Code 3 first maps the source from -1..1 to 0..1, so -1 gives the resting 0.4. Code 4 uses
// |S| for a positive depth; for a negative one the two sides differ and the factor can pass 1, as
// 2.8 shows. A modifier of 0.5 at amount 1 halves the depth, which lifts the rest to 0.7.
TEST(ModSlots, AmplitudeForms)
{
    const float x = 0.6f;
    runCases({
        {"1: plain amplitude modulation", 1, 0.5f, x, false, 0, {1.0f, 0.0f, -1.0f}, {1.0f, 0.4f, 0.0f}, 1.0f},
        {"1: modifier at amount 1", 1, 1.0f, x, true, 0.5f, {1.0f, 0.0f}, {1.0f, 0.7f}, 1.0f},
        {"2: positive depth as 1", 2, 0.5f, x, false, 0, {1.0f, 0.0f}, {1.0f, 0.4f}, 1.0f},
        {"2: negative depth", 2, 0.5f, -x, false, 0, {1.0f, 0.0f}, {0.4f, 1.0f}, 1.0f},
        {"3: amount 0.5", 3, 0.5f, x, true, 0.0f, {1.0f, -1.0f}, {1.0f, 0.4f}, 1.0f},
        {"3: amount 1", 3, 1.0f, x, true, 0.5f, {1.0f, -1.0f}, {1.0f, 0.7f}, 1.0f},
        {"4: positive depth", 4, 0.5f, x, true, 0.3f, {1.0f, -1.0f, 0.0f}, {1.0f, 1.0f, 0.4f}, 1.0f},
        {"4: negative depth", 4, 0.5f, -x, true, 0.3f, {1.0f, 0.0f, -1.0f}, {0.4f, 1.0f, 2.8f}, 1.0f},
        {"the factor scales what is there", 1, 0.5f, x, false, 0, {0.0f}, {0.2f}, 0.5f},
    }, 1e-5f);
}

TEST(ModSlots, SameFunctionKeepsItsMemory)
{
    const ModSlotTiming timing(100.0f);
    float source = 0.0f;
    float accumulator = 0.0f;
    ModSlot slot;
    configureModSlot(slot, &source, nullptr, 0.25f, &accumulator, 1.0f, 48, timing); // Lag, 0.1 a tick
    source = 1.0f;
    // Five steps of 0.1 bring the state to 0.5. The accumulator piles up meanwhile, so it is
    // cleared before it is checked.
    for (int i = 0; i < 5; ++i)
        runModSlots(&slot, 1);
    EXPECT_NEAR(slot.state1, 0.5f, 1e-6f);

    // A new amount: the lag goes on from where it was, at the new speed.
    configureModSlot(slot, &source, nullptr, 0.5f, &accumulator, 1.0f, 48, timing);
    accumulator = 0.0f;
    runModSlots(&slot, 1);
    // Amount 0.5 is a step of 10^-2, so 0.5 becomes 0.51. A restart would have taken the source's
    // 1 instead.
    EXPECT_NEAR(accumulator, 0.51f, 1e-6f);

    // Another function, then Lag again: its memory starts at the source.
    configureModSlot(slot, &source, nullptr, 0.5f, &accumulator, 1.0f, 49, timing);
    // Moving the source between the two calls tells a restart at the second one from a state left
    // over from the first.
    source = -0.5f;
    configureModSlot(slot, &source, nullptr, 0.5f, &accumulator, 1.0f, 48, timing);
    EXPECT_EQ(slot.state1, -0.5f);

    // The adding and multiplying forms are different functions.
    configureModSlot(slot, &source, nullptr, 0.5f, &accumulator, 1.0f, kMultiply + 48, timing);
    source = 1.0f;
    configureModSlot(slot, &source, nullptr, 0.5f, &accumulator, 1.0f, 48, timing);
    // Had the two forms counted as one function, the state would still be the earlier -0.5.
    EXPECT_EQ(slot.state1, 1.0f);
}

TEST(ModSlots, DriftWandersWithinTheSourceRange)
{
    // A fixed seed makes the random walk the same on each run.
    platform::seedRandom15(3);
    const ModSlotTiming timing(44100.0f / 32.0f);
    float source = 1.0f;
    float accumulator = 0.0f;
    ModSlot slot;
    configureModSlot(slot, &source, nullptr, 0.25f, &accumulator, 0.5f, 45, timing);
    EXPECT_EQ(slot.state1, slot.state2);
    // Both start outside the reachable range of -0.5 to 0.5, so the first tick replaces them.
    float lowest = 1.0f, highest = -1.0f;
    // At 1378.125 ticks a second this is about 14.5 seconds of drift.
    for (int tick = 0; tick < 20000; ++tick) {
        accumulator = 0.0f;
        runModSlots(&slot, 1);
        ASSERT_LE(std::fabs(accumulator), 0.5f);
        lowest = std::min(lowest, accumulator);
        highest = std::max(highest, accumulator);
    }
    // The bound inside the loop would also hold for a drift that stands still; this asks for real
    // movement.
    EXPECT_GT(highest - lowest, 0.2f);
}

TEST(ModSlots, EachOwnerKeepsItsOwnTimeBase)
{
    // Two owners at different tick rates, run side by side: a lag and a
    // fade at the same amount take the same time in seconds for both.
    struct Owner
    {
        // The slots point at the source and accumulators of their own Owner, so an Owner must stay
        // in place once configured: a copy's slots would still refer to the first one.
        explicit Owner(float rate) : tickRate(rate), timing(rate) {}
        float tickRate;
        ModSlotTiming timing;
        float source = 0.0f;
        float lagged = 0.0f;
        float faded = 0.0f;
        ModSlot slots[2];
    } owners[] = {Owner(44100.0f / 32.0f), Owner(96000.0f / 32.0f)};
    for (Owner& o : owners) {
        configureModSlot(o.slots[0], &o.source, nullptr, 0.5f, &o.lagged, 1.0f, 48, o.timing);
        configureModSlot(o.slots[1], &o.source, nullptr, 0.5f, &o.faded, 1.0f, 46, o.timing);
        // Raised only after configuring, so that the lag starts from 0 and has the whole way to
        // go.
        o.source = 1.0f;
    }
    // Zero stands for "not there yet", which works because ticks are counted from 1.
    int ticksToLag[2] = {0, 0};
    int ticksToFade[2] = {0, 0};
    // Enough for both owners, whose one second is about 1378 and 3000 ticks.
    for (int tick = 1; tick <= 10000; ++tick) {
        for (int i = 0; i < 2; ++i) {
            Owner& o = owners[i];
            o.lagged = 0.0f;
            o.faded = 0.0f;
            runModSlots(o.slots, 2);
            if (!ticksToLag[i] && o.lagged >= 1.0f)
                ticksToLag[i] = tick;
            if (!ticksToFade[i] && o.faded >= 1.0f)
                ticksToFade[i] = tick;
        }
    }
    for (int i = 0; i < 2; ++i) {
        // 1 / tick rate a tick at 0.5: one second from 0 to 1.
        EXPECT_NEAR(ticksToLag[i] / owners[i].tickRate, 1.0f, 2.0f / owners[i].tickRate) << i;
        // Two ticks of slack allow for rounding when thousands of small steps are summed up to 1.
        EXPECT_NEAR(ticksToFade[i] / owners[i].tickRate, 1.0f, 2.0f / owners[i].tickRate) << i;
        EXPECT_NEAR(owners[i].timing.decayCurveGain(0.5f), 1.0f / owners[i].tickRate, 1e-7f);
        EXPECT_NEAR(owners[i].timing.decayCurveGain(0.0f), 10.0f * 100.0f / owners[i].tickRate, 1e-4f);
        // Exact, since near the top the gain is zero and not merely small.
        EXPECT_EQ(owners[i].timing.decayCurveGain(0.995f), 0.0f);
    }
}

// ---------------------------------------------------------------------------
// The matrix, a drawn-shape modulator and an envelope feeding one voice.

class VoiceModulation : public ::testing::Test
{
protected:
    // Row 0 sends the LFO to pitch, row 1 velocity to amplitude, and row 2 the envelope through
    // Scale at gain 1 to the cutoff. Row order decides which slot serves which row.
    void SetUp() override
    {
        lfo.prepare(44100.0f, 100.0f, nullptr); // 1 Hz: 100 ticks a cycle
        envelopeParams.rate = 100.0f;
        envelopeParams.setValue(0.0f, 19); // no velocity scaling
        envelopeParams.setValue(0.5f, 3);  // linear attack
        envelopeParams.setValue(0.5f * std::sqrt(0.5f), 1); // 0.5 s: 50 ticks
        setRow(0, ModSource::Lfo3, 0, 0.5f, ModDestination::Pitch, 1.0f);
        setRow(1, ModSource::Velocity, 0, 0.5f, ModDestination::Amp, 1.0f);
        setRow(2, ModSource::AmpEnvelope, ModModifier::Scale, 0.0f, ModDestination::Cutoff, 0.75f);
    }

    // A row is five consecutive cells, so row 2 starts at cell 10. Choices travel in the integer
    // argument and amounts in the float one, with 0 for the other.
    void setRow(int row, int source, int modifier, float amount, int destination, float depth)
    {
        matrix.setCell(row * 5 + 0, 0.0f, source);
        matrix.setCell(row * 5 + 1, 0.0f, modifier);
        matrix.setCell(row * 5 + 2, amount, 0);
        matrix.setCell(row * 5 + 3, 0.0f, destination);
        matrix.setCell(row * 5 + 4, depth, 0);
    }

    // The modulator and envelope deliver their first values before the slots are configured, so a
    // function with memory would start from the new voice's sources.
    void startVoice(float velocity)
    {
        sources[ModSource::Velocity] = velocity;
        sources[ModSource::Lfo3] = startModulator(lfoState, lfo, true);
        sources[ModSource::AmpEnvelope] = envelope.start(envelopeParams, velocity, 0.0f);
        configureSlots();
    }

    void configureSlots()
    {
        for (int row = 0; row < matrix.usedRows; ++row)
            configureModSlotFromRow(slots[row], matrix.rows[row], sources, destinations, timing);
        // Remembering the count lets tick() notice a later edit without comparing cells.
        seenChange = matrix.changeCount;
    }

    void tick()
    {
        if (seenChange != matrix.changeCount)
            configureSlots();
        for (float& d : destinations)
            d = 0.0f;
        // Amplitude is scaled by its row, so it has to start from 1; the other destinations are
        // sums and start from 0.
        destinations[ModDestination::Amp] = 1.0f;
        sources[ModSource::Lfo3] = lfoState.tick();
        sources[ModSource::AmpEnvelope] = envelope.advance();
        // Runs last, so the slots see this tick's LFO and envelope values and not the previous
        // ones.
        runModSlots(slots, matrix.usedRows);
    }

    ModMatrix matrix;
    ModulatorParams lfo;
    ModulatorState lfoState;
    EnvelopeParams envelopeParams;
    EnvelopeState envelope;
    ModSlotTiming timing{100.0f};
    float sources[ModSource::Count] = {};
    float destinations[ModDestination::Count] = {};
    ModSlot slots[ModMatrix::kRows];
    int seenChange = -1;
};

TEST_F(VoiceModulation, RowsFeedTheVoiceAccumulators)
{
    startVoice(0.75f);
    const float ln2 = std::log(2.0f);
    const float cutoffDepth = cutoffDepthCurve(0.75f);
    for (int t = 1; t <= 150; ++t) {
        tick();
        const float p = static_cast<float>(t % 100);
        // One cycle rises to 1 at tick 25, falls to -1 at 75 and returns to 0 at 100. Tick 125 has
        // p = 25 and so is at the top again.
        const float triangle = p <= 25 ? p / 25.0f : (p <= 75 ? 1.0f - (p - 25) / 25.0f : -1.0f + (p - 75) / 25.0f);
        const float attack = t <= 50 ? t / 50.0f : 1.0f;
        // Full pitch depth is one octave, expressed as a natural logarithm: ln 2 at the top of the
        // triangle.
        ASSERT_NEAR(destinations[ModDestination::Pitch], triangle * ln2, 2e-3f) << t;
        ASSERT_NEAR(destinations[ModDestination::Amp], 0.75f, 1e-6f) << t;
        // Stops short of tick 50, where the attack ends.
        if (t <= 45) {
            ASSERT_NEAR(destinations[ModDestination::Cutoff], attack * cutoffDepth, 1e-3f) << t;
        }
    }

    // A matrix change reaches the running voice at its next tick.
    setRow(0, ModSource::Lfo3, 0, 0.5f, ModDestination::Pan, 0.0f);
    tick();
    EXPECT_EQ(destinations[ModDestination::Pitch], 0.0f);
    // For Pan a stored depth of 0 acts as -1, which is why the LFO arrives inverted.
    EXPECT_NEAR(destinations[ModDestination::Pan], -sources[ModSource::Lfo3], 1e-6f);
}

} // namespace
