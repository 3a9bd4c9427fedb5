// The routes the synth voices run: the evaluation table of every kind and
// modifier on the core's slots with fixed inputs, and the routes of a
// sounding Sampler voice (build at note start, rebuild after a matrix
// change keeping a stateful modifier's memory, rows reading buses written
// above them, the module's "Detune" destination, the Random source).
#include "InstrumentRig.h"

#include "engine/core/ModulationSlots.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace instruments_test;
using Nox::T8::ModSlot;
using Nox::T8::ModSlotTiming;
namespace ModDestination = Nox::T8::ModDestination;
namespace ModModifier = Nox::T8::ModModifier;
namespace ModSource = Nox::T8::ModSource;

namespace {

// Source, modifier input, amount and depth shared by all table rows. The amount of 0.4 lies below
// 0.5 and above 0.25, which fixes the branch the expected formulas take where a modifier treats
// these ranges differently.
constexpr float kS = 0.6f, kM = 0.3f, kA = 0.4f, kD = 0.8f;

// One row of the table. For a multiplicative row the expected function already contains the start
// value; for the others the test adds it.
struct RouteCase
{
    const char* name;
    int code;
    bool withModifier;
    bool multiplicative;
    float depth;
    float start;                                // the destination before the tick
    std::function<double(double lambda, double lambdaPrime)> expected; // after one tick
};

} // namespace

TEST(SynthRoutes, EvaluationTableOnTheCoresSlots)
{
    const ModSlotTiming timing(48000.0f / 32.0f);
    // Logarithm of 100 over the tick rate of 1500 per second, about -2.708.
    const double L = std::log(100.0 / (48000.0 / 32.0));
    // 9.21034 is the natural logarithm of 10000, so the amount spans four decades. At 0.4 this
    // gives about 0.00167.
    const double lambda = std::exp(L - 9.21034 * kA);
    const double lambdaPrime = std::exp(L - 9.21034 * kA); // A >= 0.25
    // With the amount at 0.4, b and o are both -0.2 and f is 2.44. The scaled row then expects 0.8
    // * 0.6 * (1 - 0.2 * 0.3) = 0.4512.
    const double b = 2.0 * kA - 1.0;
    const double f = 9.0 * kA * kA + 1.0;
    const double o = 2.0 * kA - 1.0;
    const std::vector<RouteCase> cases = {
        {"plain", 0, false, false, kD, 0.0f, [](double, double) { return kD * kS; }},
        {"scaled", 0, true, false, kD, 0.0f, [&](double, double) { return kD * kS * (1.0 + b * kM); }},
        {"Switch", ModModifier::Switch, false, false, kD, 0.0f,
         [](double, double) { return kS > 1.98 * kA - 0.99 ? kD : 0.0; }},
        {"Offset", ModModifier::Offset, false, false, kD, 0.0f, [&](double, double) { return (kS + o) * kD; }},
        {"Scale", ModModifier::Scale, false, false, kD, 0.0f, [&](double, double) { return kS * kD * f; }},
        {"Clip +", ModModifier::ClipPlus, false, false, kD, 0.0f,
         [&](double, double) { return std::min(double(kS), o) * kD; }},
        {"Clip -", ModModifier::ClipMinus, false, false, kD, 0.0f,
         [&](double, double) { return std::max(double(kS), o) * kD; }},
        {"Drive", ModModifier::Drive, false, false, kD, 0.0f,
         [&](double, double) { return std::clamp(kS * f, -1.0, 1.0) * kD; }},
        {"Wrap", ModModifier::Wrap, false, false, kD, 0.0f, [&](double, double) {
             // Folds the driven value back into the range -1 to 1. Here 0.6 * 2.44 = 1.464 becomes
             // 102.464, and modulo 4 that is 2.464. It falls in the upper half and folds to 3 -
             // 2.464 = 0.536. The 101 keeps the argument of fmod positive while adding 1 modulo 4.
             const double u = std::fmod(kS * f + 101.0, 4.0);
             return (u >= 2.0 ? 3.0 - u : u - 1.0) * kD;
         }},
        {"Curve", ModModifier::Curve, false, false, kD, 0.0f, [&](double, double) {
             // The strength of the cubic is the distance of the amount from its middle, here 0.2.
             // The result is ((0.216 - 0.6) * 0.2 + 0.6) * 0.8, about 0.4186.
             const double k = std::fabs(2.0 * kA - 1.0);
             const double a = 0.0; // A < 0.5
             return ((std::pow(kS - a, 3.0) + a - kS) * k + kS) * kD;
         }},
        {"Exp", ModModifier::Exp, false, false, kD, 0.0f,
         [&](double, double) { return (std::exp(kS * 4.60517 * (kA - 0.5)) - 1.0) * kD; }},
        {"S&H", ModModifier::SampleAndHold, false, false, kD, 0.0f, [](double, double) { return kS * kD; }},
        {"Fade In", ModModifier::FadeIn, false, false, kD, 0.0f,
         [](double l, double) { return std::min(1.0, l) * std::min(1.0, l) * kD * kS; }},
        {"Fade Out", ModModifier::FadeOut, false, false, kD, 0.0f,
         [](double l, double) { return (1.0 - l) * (1.0 - l) * kD * kS; }},
        {"Lag", ModModifier::Lag, false, false, kD, 0.0f, [](double, double) { return kS * kD; }},
        {"Smooth", ModModifier::Smooth, false, false, kD, 0.0f, [](double, double lp) {
             return (kS + (1e-8) * lp) * kD;
         }},
        {"Peak Hold", ModModifier::PeakHold, false, false, kD, 0.0f, [](double, double lp) {
             return (kS + 1e-8 * 2.0 * lp) * kD;
         }},
        // Amp forms multiply the destination (here 0.5) by max(0, g).
        {"bipolar amp", 1, false, true, kD, 0.5f, [](double, double) { return 0.5 * (1.0 - kD + kD * kS); }},
        {"unipolar amp, negative depth", 2, false, true, -kD, 0.5f,
         [](double, double) { return 0.5 * std::max(0.0, -kD * kS + 1.0); }},
        {"Offset on amp", 256 + ModModifier::Offset, false, true, kD, 0.5f,
         [&](double, double) { return 0.5 * std::max(0.0, (kS + o) * kD + (1.0 - kD)); }},
        {"Offset on amp, negative depth", 256 + ModModifier::Offset, false, true, -kD, 0.5f,
         [&](double, double) { return 0.5 * std::max(0.0, (kS + o) * -kD + 1.0); }},
        {"Offset on amp, bipolar source", 512 + ModModifier::Offset, false, true, -kD, 0.5f,
         [&](double, double) { return 0.5 * std::max(0.0, (kS + o) * -kD + (1.0 - kD)); }},
    };
    // Each row gets a new slot and a single tick, so modifiers with memory are compared at their
    // first step and no row inherits state from the one before.
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModSlot slot;
        // These stay in scope until the slot has run, as it is configured with their addresses and
        // writes its result through one of them.
        float source = kS, modifier = kM, destination = c.start;
        Nox::T8::configureModSlot(slot, &source, c.withModifier ? &modifier : nullptr, kA, &destination, c.depth,
                                  c.code, timing);
        Nox::T8::runModSlots(&slot, 1);
        // An additive route adds to what the destination holds, while the amp forms replace it by
        // a product that already includes the start value.
        const double expected = c.expected(lambda, lambdaPrime) + (c.multiplicative ? 0.0 : c.start);
        EXPECT_NEAR(destination, expected, 1e-5);
    }
}

namespace {

// A matrix row takes five consecutive parameters: source, modifier, amount, destination and depth,
// as fields 0 to 4. Rows count from 0, so the destination of row 2 is 13 places after the start of
// the matrix.
int cellIndex(int row, int field) { return T8Synth::kBase + T8Synth::kMatrixRow + 5 * row + field; }

// Sets a cell that holds a choice. The parameter's type turns the index into the normalised value,
// so the tests can use the source, modifier and destination constants directly.
void choose(SamplerRig& s, int row, int field, int choice)
{
    const vxParameterInfo* info = s.sampler->getParameterInfo(cellIndex(row, field));
    s.sampler->setParameter(cellIndex(row, field), info->type->fromIndex(choice));
}

} // namespace

TEST(SynthRoutes, VoiceRoutesFollowTheMatrix)
{
    SamplerRig s;
    s.sampler->installContent(sineSample(441.0f, 44100.0f, 2.0f));
    // One render before the first note lets the audio side take the installed content; the other
    // tests with this rig do the same.
    s.render(64);
    // Row 1: Constant -> Bus A; row 2: Bus A -> Bus B; row 3: Bus B -> Detune.
    choose(s, 0, 0, ModSource::Constant);
    choose(s, 0, 3, ModDestination::BusA);
    s.sampler->setParameter(cellIndex(0, 4), 0.75f); // depth 0.5
    choose(s, 1, 0, ModSource::BusA);
    choose(s, 1, 3, ModDestination::BusB);
    // Depth is bipolar: a value of 0.75 stands for 0.5, so 1.0 is full depth and hands the bus on
    // unchanged.
    s.sampler->setParameter(cellIndex(1, 4), 1.0f);
    choose(s, 2, 0, ModSource::BusB);
    choose(s, 2, 3, T8Synth::kDestinationDetune);
    s.sampler->setParameter(cellIndex(2, 4), 1.0f);
    s.noteOn(60);
    T8Voice* voice = s.voiceFor(60);
    ASSERT_NE(voice, nullptr);
    auto& v = T8Synth::synthVoice(voice);
    // Three matrix rows and two further routes. The count is read before any render, so the voice
    // must have built them in the note-on.
    EXPECT_EQ(v.big->routeCount, 2 + 3); // built at note start
    s.render(64);
    // The constant 1 arrives as 0.5 on Bus A, and rows 2 and 3 pass it on at full depth. All three
    // destinations agree because each row runs after the one that feeds it.
    EXPECT_FLOAT_EQ(v.big->destinations[ModDestination::BusA], 0.5f);
    EXPECT_FLOAT_EQ(v.big->destinations[ModDestination::BusB], 0.5f);
    EXPECT_FLOAT_EQ(v.big->detune, 0.5f);
    // Bus B read by a row above the one that writes it sees this tick's 0.
    choose(s, 3, 0, ModSource::BusB);
    // A fourth row in use, so the count checked below rises by one.
    choose(s, 3, 3, ModDestination::Reso);
    // Row 1 now reads the bus that row 2 writes further down. It finds 0 there, so Bus A, and
    // after it Bus B and the detune, all fall to 0 and stay there.
    choose(s, 0, 0, ModSource::BusB);
    s.render(64);
    EXPECT_EQ(v.big->routeCount, 2 + 4); // rebuilt in the block after the change
    EXPECT_FLOAT_EQ(v.big->destinations[ModDestination::BusA], 0.0f);
    EXPECT_FLOAT_EQ(v.big->detune, 0.0f);
}

TEST(SynthRoutes, RebuildKeepsAStatefulModifiersMemory)
{
    SamplerRig s;
    s.sampler->installContent(sineSample(441.0f, 44100.0f, 4.0f));
    s.render(64);
    // Row 1: Mod Wheel through Lag (slow) into Bus A.
    choose(s, 0, 0, ModSource::ModWheel);
    choose(s, 0, 1, ModModifier::Lag);
    s.sampler->setParameter(cellIndex(0, 2), 0.6f);
    choose(s, 0, 3, ModDestination::BusA);
    s.sampler->setParameter(cellIndex(0, 4), 1.0f);
    s.noteOn(60);
    auto& v = T8Synth::synthVoice(s.voiceFor(60));
    // The lag settles with the wheel at rest before controller 1 moves it to full, so the later
    // value is a climb from 0.
    s.render(3200);
    s.cc(1, 127);
    s.render(3200);
    const float lagged = v.big->destinations[ModDestination::BusA];
    // The lag has to be caught on its way. At either end a memory that was kept could not be told
    // from one that was lost.
    ASSERT_GT(lagged, 0.0f);
    ASSERT_LT(lagged, 0.99f);
    // A change elsewhere in the matrix rebuilds the routes; the lag goes on
    // from where it was instead of jumping to the wheel.
    choose(s, 5, 0, ModSource::Constant);
    choose(s, 5, 3, ModDestination::BusB);
    // A single short block: a lag that restarted from 0 would fall below the earlier value, and
    // one that jumped to the wheel would pass 0.99.
    s.render(32, nullptr, 32);
    const float after = v.big->destinations[ModDestination::BusA];
    EXPECT_GE(after, lagged);
    EXPECT_LT(after, 0.99f);
}

TEST(SynthRoutes, RandomSourceIsBipolarFromTheEnginesGenerator)
{
    SamplerRig s;
    s.sampler->installContent(sineSample(441.0f, 44100.0f, 2.0f));
    s.render(64);
    // Seeded after the render, so nothing drawn earlier shifts the sequence. The same seed is set
    // again below, and the notes must then receive the very numbers drawn here.
    platform::seedRandom15(7);
    std::vector<int> draws;
    for (int i = 0; i < 6; ++i)
        draws.push_back(platform::random15());
    platform::seedRandom15(7);
    for (int i = 0; i < 6; ++i) {
        const int key = 60 + i;
        s.noteOn(key);
        T8Voice* voice = s.voiceFor(key);
        ASSERT_NE(voice, nullptr);
        // One draw per note-on: note i has to carry draw i, which would fail if a note took a
        // second number from the generator.
        const float value = T8Synth::synthVoice(voice).randomValue;
        EXPECT_GE(value, -1.0f) << key;
        EXPECT_LE(value, 1.0f) << key;
        // Maps 0 to -1 and kRandomMax to 1.
        EXPECT_FLOAT_EQ(value, float(draws[i]) * 2.0f / float(platform::kRandomMax) - 1.0f) << key;
    }
}
