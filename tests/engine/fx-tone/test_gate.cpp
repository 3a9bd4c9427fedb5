// "Gate": the Range law (gate, no gating, ducker), the instant attack, the
// key filter and "Listen", the state for the editor, the release in
// silence past the tail and a prepare that starts closed.
#include "DynamicsRig.h"

#include "engine/fx-tone/Gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Nox::T8;
using namespace fxtone;

namespace {

int stateOf(ToneRig& rig)
{
    return answerOf(rig, Gate::kDataState, -1);
}

TEST(Gate, RangeSetsTheOpenAndClosedLevels)
{
    const struct
    {
        float range;
        float open;
        float closed;
    } rows[] = {
        {1.0f, 1.0f, 1e-8f},   // +100 %: closed to about -160 dB, never 0
        {0.75f, 1.0f, 0.25f},  // +50 %
        {0.5f, 1.0f, 1.0f},    // 0 %: nothing to do
        {0.25f, 0.25f, 1.0f},  // -50 %: ducks to a quarter
        {0.0f, 1e-8f, 1.0f},   // -100 %
    };
    for (const auto& r : rows) {
        ToneRig rig("Gate");
        rig.set(Gate::kRange, r.range);
        EXPECT_FLOAT_EQ(moduleOf<Gate>(rig).openLevel().target, r.open) << r.range;
        EXPECT_FLOAT_EQ(moduleOf<Gate>(rig).closedLevel().target, r.closed) << r.range;
    }
}

// Range 0 % passes everything untouched from the first sample, loud or
// quiet; a negative Range ducks while the key is over the threshold.
TEST(Gate, RangeZeroPassesAndNegativeRangeDucks)
{
    ToneRig pass("Gate", 48000.0f, 512, false);
    pass.set(Gate::kRange, 0.5f);
    pass.prepare(48000.0f, 512);
    Audio a = noise(9600, 4);
    for (int i = 0; i < 4800; ++i)
        a.channel[0][size_t(i)] *= 0.01f;
    Audio in = a;
    pass.run(a, {512});
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(a.channel[c], in.channel[c]) << c;

    ToneRig duck("Gate", 48000.0f, 512, false);
    duck.set(Gate::kRange, 0.25f);
    duck.prepare(48000.0f, 512);
    Audio quiet = sine(4800, 1000.0f, 48000.0f, 0.01f);
    Audio quietIn = quiet;
    duck.run(quiet, {512});
    EXPECT_EQ(quiet.channel[0], quietIn.channel[0]) << "under the threshold a ducker passes";
    Audio loud = sine(9600, 1000.0f, 48000.0f, 0.5f);
    duck.run(loud, {512});
    EXPECT_NEAR(rms(loud.channel[0], 4800, 9600) / rms(sine(9600, 1000.0f, 48000.0f, 0.5f).channel[0], 4800, 9600),
                0.25, 1e-3);
}

TEST(Gate, AttackBelowATenthOfAPercentIsInstant)
{
    ToneRig rig("Gate");
    Gate& gate = moduleOf<Gate>(rig);
    rig.set(Gate::kAttack, 0.0009f);
    EXPECT_EQ(gate.attackCoefficient(), 1.0f);
    rig.set(Gate::kAttack, 0.001f);
    EXPECT_LT(gate.attackCoefficient(), 1.0f);
    const float t = 0.00001f * std::exp(11.512925f * 0.5f);
    rig.set(Gate::kAttack, 0.5f);
    EXPECT_NEAR(gate.attackCoefficient(), 1.0f - std::exp(-1.0f / (t * 48000.0f)), 1e-6f);
    // Instant: the first sample over the threshold passes at full level.
    rig.set(Gate::kAttack, 0.0f);
    Audio a = sine(480, 1000.0f, 48000.0f, 0.5f);
    Audio in = a;
    rig.run(a, {480});
    for (int i = 0; i < 480; ++i)
        if (std::fabs(in.channel[0][size_t(i)]) > 0.0316f) {
            EXPECT_EQ(a.channel[0][size_t(i)], in.channel[0][size_t(i)]) << i;
            break;
        }
}

// The key filter hears only its band: with a 2 kHz high-pass a loud 100 Hz
// sine leaves the gate closed ("In"), and "Listen" outputs the band-limited
// key instead of the gated signal.
TEST(Gate, KeyFilterAndListen)
{
    auto render = [](float keyFilter, float hz) {
        ToneRig rig("Gate", 48000.0f, 512, false);
        rig.set(Gate::kKeyFilter, keyFilter);
        rig.set(Gate::kHighpass, std::log(2000.0f / 20.0f) / std::log(1000.0f));
        rig.prepare(48000.0f, 512);
        Audio a = sine(9600, hz, 48000.0f, 0.5f);
        rig.run(a, {512});
        return rms(a.channel[0], 4800, 9600) / (0.5 / std::sqrt(2.0));
    };
    EXPECT_NEAR(render(0.0f, 100.0f), 1.0, 1e-3) << "Out: the key is the input";
    EXPECT_LT(render(0.5f, 100.0f), 1e-6) << "In: 100 Hz is under the key's band";
    EXPECT_NEAR(render(0.5f, 8000.0f), 1.0, 1e-3) << "In: 8 kHz opens it";
    EXPECT_LT(render(1.0f, 100.0f), 0.05) << "Listen: the key, without its lows";
    EXPECT_NEAR(render(1.0f, 8000.0f), 1.0, 0.05) << "Listen: the key";
    // Listen outputs the key, however closed the gate is.
    ToneRig rig("Gate", 48000.0f, 512, false);
    rig.set(Gate::kKeyFilter, 1.0f);
    rig.set(Gate::kThresh, 1.0f);
    rig.prepare(48000.0f, 512);
    Audio a = sine(4800, 8000.0f, 48000.0f, 0.1f);
    rig.run(a, {512});
    EXPECT_GT(rms(a.channel[0], 2400, 4800), 0.05);
}

// 2 after a block that opened the gate, else 1 while there is a hold
// length; 0 before any audio. A request only reads it: a second view of
// the gate, asking right after the first, sees the same.
TEST(Gate, StateForTheEditor)
{
    ToneRig rig("Gate", 48000.0f, 512);
    EXPECT_EQ(stateOf(rig), 0);
    Audio loud = sine(512, 1000.0f, 48000.0f, 0.5f);
    rig.loud(loud, 0, 512);
    EXPECT_EQ(stateOf(rig), 2) << "opened in the last block";
    EXPECT_EQ(stateOf(rig), 2) << "asked again";
    Audio quiet(512);
    rig.loud(quiet, 0, 512);
    EXPECT_EQ(stateOf(rig), 1);
    EXPECT_EQ(stateOf(rig), 1);
}

// Past the tail the hold runs out and the gain releases in closed form: it
// ends where a gate that heard the same stretch of zeros ends, and a quiet
// note after the silence starts from the closed level.
TEST(Gate, SilencePastTheTailReleasesTheGate)
{
    for (float hold : {0.3f, 0.6f, 0.75f}) {
        ToneRig silent("Gate", 48000.0f, 512, false);
        ToneRig zeros("Gate", 48000.0f, 512, false);
        for (ToneRig* rig : {&silent, &zeros}) {
            rig->set(Gate::kHold, hold);
            rig->prepare(48000.0f, 512);
            Audio loud = sine(512, 1000.0f, 48000.0f, 0.5f);
            rig->loud(loud, 0, 512);
        }
        for (int n = 0; n < 200; ++n) {
            Audio a(512), b(512);
            silent.silent(a, 0, 512);
            zeros.loud(b, 0, 512);
            const float g = moduleOf<Gate>(zeros).gain();
            ASSERT_NEAR(moduleOf<Gate>(silent).gain(), g, 1e-5f * g + 1e-8f) << "hold " << hold << ", block " << n;
            ASSERT_EQ(moduleOf<Gate>(silent).holdCounter(), moduleOf<Gate>(zeros).holdCounter()) << "hold " << hold << ", block " << n;
        }
        EXPECT_EQ(moduleOf<Gate>(silent).gain(), Gate::kFloor) << hold;
        Audio note = sine(512, 1000.0f, 48000.0f, 0.01f);
        silent.loud(note, 0, 512);
        EXPECT_LT(std::fabs(note.channel[0][100]), 1e-9f);
    }
}

// A prepared gate starts closed, whatever its last render held open: two
// renders of the same input agree.
TEST(Gate, PrepareStartsClosed)
{
    ToneRig rig("Gate", 48000.0f, 512);
    Audio first = sine(4800, 1000.0f, 48000.0f, 0.5f);
    for (int i = 2400; i < 4800; ++i)
        first.channel[0][size_t(i)] = first.channel[1][size_t(i)] = 0.0f;
    Audio second = first;
    rig.run(first, {512});
    EXPECT_GT(moduleOf<Gate>(rig).holdCounter(), 0);
    rig.prepare(48000.0f, 512);
    EXPECT_EQ(moduleOf<Gate>(rig).holdCounter(), 0);
    Audio quiet = sine(512, 1000.0f, 48000.0f, 0.01f);
    rig.loud(quiet, 0, 512);
    EXPECT_LT(std::fabs(quiet.channel[0][100]), 1e-9f) << "not held open";
    rig.prepare(48000.0f, 512);
    rig.run(second, {512});
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(first.channel[c], second.channel[c]) << c;
}

} // namespace
