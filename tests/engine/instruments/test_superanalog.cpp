// The detuned-saw synthesizer: its impulse table, the oscillator's
// transition order, pitch and waveform measured on renders, aliasing, the
// "Detune" destination and seeded repeatability.
#include "BassAndSawRig.h"

#include "engine/instruments/SuperAnalog.h"
#include "engine/instruments/T8SynthTable.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

using namespace bass_and_saw_test;
using Nox::T8::SuperAnalog;
using Nox::T8::SuperAnalogVoiceState;
using Nox::T8::T8Synth;
using Nox::T8::T8Voice;

namespace {

struct SawRig : SynthRig
{
    explicit SawRig(float rate = 44100.0f) : SynthRig("SuperAnalog", rate, 512)
    {
        synth = dynamic_cast<SuperAnalog*>(module());
        // Plain oscillator, filter open, no resonance.
        synth->setParameter(SuperAnalog::kDetune, 0.0f);
        synth->setParameter(SuperAnalog::kShape, 0.0f);
        synth->setParameter(SuperAnalog::kSub, 0.0f);
        setRow(T8Synth::kCutoff, 1.0f);
        setRow(T8Synth::kResonance, 0.0f);
    }
    void setRow(int row, float x) { synth->setParameter(T8Synth::kBase + row, x); }
    void matrixChoice(int row, int field, int choice)
    {
        const int index = T8Synth::kBase + T8Synth::kMatrixRow + 5 * row + field;
        synth->setParameter(index, synth->getParameterInfo(index)->type->fromIndex(choice));
    }
    SuperAnalogVoiceState* state()
    {
        T8Voice* v = synth->voices();
        return v ? static_cast<SuperAnalogVoiceState*>(T8Synth::synthVoice(v).big) : nullptr;
    }
    // A held note's steady part.
    std::vector<float> play(int note, int frames)
    {
        noteOn(note);
        render(4410);
        return render(frames);
    }

    SuperAnalog* synth = nullptr;
};

} // namespace

TEST(SuperAnalogImpulse, EveryPhaseSumsToOneAndTheShapeIsMinimumPhase)
{
    const float* table = Nox::T8::sawImpulseTable();
    constexpr int phases = Nox::T8::kSawImpulsePhases, taps = Nox::T8::kSawImpulseTaps;
    for (int p = 0; p < phases; ++p) {
        double sum = 0.0;
        for (int t = 0; t < taps; ++t)
            sum += table[t * phases + p];
        EXPECT_NEAR(sum, 1.0, 1e-4) << "phase " << p;
    }
    // Energy in the first few taps, nothing from tap 29 on.
    double early = 0.0, total = 0.0;
    for (int n = 0; n < taps * phases; n += phases) {
        total += double(table[n]) * table[n];
        if (n < 6 * phases)
            early += double(table[n]) * table[n];
        if (n >= 29 * phases) {
            EXPECT_EQ(table[n], 0.0f) << "tap " << n / phases;
        }
    }
    EXPECT_GT(early / total, 0.8);
    // The head at phase 0 as published.
    const float head[] = {0.0f, 0.0082f, 0.2383f, 0.7953f, 0.1084f, -0.3116f, 0.2929f, -0.2306f, 0.1716f};
    for (int t = 0; t < int(std::size(head)); ++t)
        EXPECT_NEAR(table[t * phases], head[t], 5e-5f) << "tap " << t;
    // Past the head the taps alternate in sign at phase 0.
    for (int t = int(std::size(head)); t < 20; ++t)
        EXPECT_LT(table[t * phases] * table[(t - 1) * phases], 0.0f) << "tap " << t;
}

TEST(SuperAnalogOscillator, EachTransitionStepsByItsHeightAtAnyDelay)
{
    // A lone step of height 1 at any fractional delay, integrated without
    // leak, settles at exactly 1.
    for (float delay : {0.0f, 0.013f, 0.5f, 0.77f, 0.999f, 1.0f}) {
        SuperAnalogVoiceState s;
        SuperAnalog::addImpulse(s, delay, 1.0f);
        double sum = 0.0;
        for (float r : s.ring)
            sum += r;
        EXPECT_NEAR(sum, 1.0, 1e-4) << "delay " << delay;
    }
}

TEST(SuperAnalogOscillator, NextTransitionKeepsTheCandidateOrder)
{
    struct Case
    {
        const char* name;
        float time[6];
        int expected;
    };
    // The centre transition at 1 is due; after it the side times of 1 or
    // more drop by 1 and the earliest candidate is chosen.
    const Case cases[] = {
        {"side 0 ties the centre and wins", {2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f}, 0},
        {"a tie after the centre goes to the centre", {2.5f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f}, 6},
        {"ties among sides go to the first", {2.5f, 1.5f, 2.5f, 1.5f, 1.5f, 2.5f}, 1},
        {"strictly earlier later candidate wins", {1.6f, 1.5f, 1.7f, 1.8f, 1.9f, 1.4f}, 5},
        {"side times below 1 do not drop", {0.9f, 1.3f, 2.0f, 2.0f, 2.0f, 2.0f}, 1},
    };
    for (const Case& c : cases) {
        SuperAnalogVoiceState s;
        s.masterPhase = 0.995f;
        std::copy(std::begin(c.time), std::end(c.time), s.time);
        std::fill(std::begin(s.square), std::end(s.square), 1.0f);
        // The case "side times below 1" has side 0 already past: it stays put.
        SuperAnalog::oscillatorSample(s, 0.01f);
        EXPECT_EQ(s.nextIndex, c.expected) << c.name;
    }
}

TEST(SuperAnalogRender, PitchFollowsTheNoteUpToTheTransitionCap)
{
    struct Case
    {
        int note;
        double hz;
    };
    for (const Case c : {Case{60, 261.6256}, Case{69, 440.0}, Case{127, 8820.0}}) {
        SawRig s;
        platform::seedRandom15(5);
        const std::vector<float> out = s.play(c.note, 44100);
        const double f = peakNear(out, c.hz, 44100.0, 0.04);
        EXPECT_NEAR(f / c.hz, 1.0, 0.002) << "note " << c.note;
        if (c.note == 127) {
            ASSERT_NE(s.state(), nullptr);
            EXPECT_FLOAT_EQ(T8Synth::synthVoice(s.synth->voices()).pitch, SuperAnalog::kPitchCap);
        }
        // The fundamental, not an octave: nothing at half the frequency.
        EXPECT_LT(db(amplitudeAt(out, f / 2, 44100.0) / amplitudeAt(out, f, 44100.0)), -60.0) << c.note;
    }
}

TEST(SuperAnalogRender, ShapeMakesASquareAndSubAddsTheOctaveBelow)
{
    const double f0 = 220.0; // note 57
    {
        SawRig s;
        // The unison sides start at drawn phases, which set how much of
        // each harmonic adds up: seeded, the run does not depend on what
        // drew before it.
        platform::seedRandom15(5);
        s.synth->setParameter(SuperAnalog::kShape, 1.0f);
        const std::vector<float> out = s.play(57, 44100);
        const double fundamental = amplitudeAt(out, f0, 44100.0);
        ASSERT_GT(fundamental, 1e-3);
        for (int k = 2; k <= 10; k += 2)
            EXPECT_LT(db(amplitudeAt(out, f0 * k, 44100.0) / fundamental), -30.0) << "harmonic " << k;
        EXPECT_GT(db(amplitudeAt(out, f0 * 3, 44100.0) / fundamental), -15.0); // a square's third
        EXPECT_LT(db(amplitudeAt(out, f0 / 2, 44100.0) / fundamental), -60.0);
    }
    {
        SawRig s;
        s.synth->setParameter(SuperAnalog::kSub, 1.0f);
        const std::vector<float> out = s.play(57, 44100);
        EXPECT_GT(db(amplitudeAt(out, f0 / 2, 44100.0) / amplitudeAt(out, f0, 44100.0)), -12.0);
    }
}

TEST(SuperAnalogRender, HighNoteHasNoAliasWithin60dB)
{
    SawRig s;
    platform::seedRandom15(11);
    const std::vector<float> out = tail(s.play(96, 8192), 4096);
    const double rate = 44100.0, f0 = 2093.0045;
    const double fundamental = amplitudeAt(out, f0, rate);
    ASSERT_GT(fundamental, 1e-3);
    const double bin = rate / double(out.size());
    double worst = -200.0, worstAt = 0.0;
    for (double f = 6 * bin; f < 16000.0; f += bin) {
        const double k = std::round(f / f0);
        if (std::fabs(f - k * f0) < 6 * bin)
            continue;
        const double level = db(amplitudeAt(out, f, rate) / fundamental);
        if (level > worst) {
            worst = level;
            worstAt = f;
        }
    }
    EXPECT_LT(worst, -60.0) << "at " << worstAt << " Hz";
}

TEST(SuperAnalogDetune, MatrixListsDetuneAndRoutesAddToTheVoiceUpToTheCap)
{
    {
        SawRig s;
        const int index = T8Synth::kBase + T8Synth::kMatrixRow + 3;
        char text[vxParameterType::kTextSize] = {};
        vxParameterType* type = s.synth->getParameterInfo(index)->type;
        type->getValueText(text, type->fromIndex(T8Synth::kDestinationDetune));
        EXPECT_STREQ(text, "Detune");
    }
    struct Case
    {
        float parameter;
        int routes; // rows Constant -> "Detune" at full depth, +1 each
        float amount;
    };
    for (const Case c : {Case{0.0f, 0, 0.0f}, Case{0.0f, 1, 0.25f}, Case{0.0f, 2, 1.0f}, Case{0.0f, 3, 2.0f},
                         Case{1.0f, 0, 0.25f}, Case{1.0f, 3, 2.0f}}) {
        SawRig s;
        s.synth->setParameter(SuperAnalog::kDetune, c.parameter);
        for (int row = 0; row < c.routes; ++row) {
            s.matrixChoice(row, 0, Nox::T8::ModSource::Constant);
            s.matrixChoice(row, 3, T8Synth::kDestinationDetune);
            s.synth->setParameter(T8Synth::kBase + T8Synth::kMatrixRow + 5 * row + 4, 1.0f);
        }
        ASSERT_TRUE(s.noteOn(60));
        s.render(256);
        ASSERT_NE(s.state(), nullptr);
        EXPECT_FLOAT_EQ(s.state()->detuneAmount, c.amount) << c.parameter << " with " << c.routes;
    }
}

TEST(SuperAnalogRender, SeededStartPhasesRepeatBitForBitAndNotesAreNeverDeclined)
{
    auto renderSeeded = [](unsigned seed) {
        SawRig s;
        s.synth->setParameter(SuperAnalog::kDetune, 0.5f);
        platform::seedRandom15(seed);
        EXPECT_TRUE(s.noteOn(48));
        EXPECT_TRUE(s.noteOn(55));
        return s.render(8192);
    };
    const std::vector<float> a = renderSeeded(3), b = renderSeeded(3), c = renderSeeded(4);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    for (float x : a)
        ASSERT_TRUE(std::isfinite(x));
}

TEST(SuperAnalogParameters, OutOfRangeValuesFollowTheRule)
{
    SawRig s;
    expectOutOfRangeRule(s.synth, SuperAnalog::kDetune, 0.5f);
    // A row of the synth block shares the rule.
    const int level = T8Synth::kBase + T8Synth::kLevel;
    expectOutOfRangeRule(s.synth, level, s.synth->getParameterInfo(level)->defaultValue);
}

// The voices' filters run eight to a pass after the block's oscillators, and
// voices past the lanes' room render alone: a chord renders the sum of its
// notes played alone (each with the start phases it draws in the chord),
// whether it fills part of a pass, two passes or more than the lanes hold.
TEST(SuperAnalogRender, ChordIsTheSumOfItsNotesAloneAtAnyVoiceCount)
{
    constexpr int kFrames = 3000;
    auto play = [](const std::vector<int>& notes, int skippedDraws, int block) {
        SawRig s(48000.0f);
        s.synth->setParameter(SuperAnalog::kDetune, 0.6f);
        s.synth->setParameter(SuperAnalog::kSub, 0.4f);
        s.setRow(T8Synth::kCutoff, 0.6f);
        s.setRow(T8Synth::kResonance, 0.7f);
        platform::seedRandom15(7);
        for (int i = 0; i < skippedDraws; ++i)
            platform::random15();
        for (int note : notes)
            EXPECT_TRUE(s.noteOn(note));
        return s.render(kFrames, block);
    };
    for (int block : {64, 37}) {
        for (int count : {1, 7, 9, 20}) {
            std::vector<int> notes;
            for (int i = 0; i < count; ++i)
                notes.push_back(36 + 3 * i);
            std::vector<float> sum(kFrames, 0.0f);
            for (int k = 0; k < count; ++k) {
                // Each earlier voice drew its random modulation value and its
                // side oscillators' start phases.
                const int draws = (1 + SuperAnalogVoiceState::kSides) * k;
                const std::vector<float> alone = play({notes[size_t(k)]}, draws, block);
                for (int i = 0; i < kFrames; ++i)
                    sum[size_t(i)] += alone[size_t(i)];
            }
            const std::vector<float> chord = play(notes, 0, block);
            float worst = 0.0f, peak = 0.0f;
            for (int i = 0; i < kFrames; ++i) {
                worst = std::max(worst, std::fabs(chord[size_t(i)] - sum[size_t(i)]));
                peak = std::max(peak, std::fabs(sum[size_t(i)]));
            }
            EXPECT_GT(peak, 0.1f) << count << " voices";
            EXPECT_LT(worst, 1e-5f) << count << " voices in blocks of " << block;
        }
    }
}
