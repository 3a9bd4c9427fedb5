// The analogue polysynth module and its voices: pitch and spectrum renders,
// macros and derived values, note handling, voice behaviour, switches,
// data items and the randomizer.
#include "BassAndSawRig.h"
#include "BassAndSawHarmonics.h"
#include "InstrumentRig.h"
#include "RandomizerRig.h"

#include "engine/core/FourCC.h"
#include "engine/instruments/AnaloguePoly.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace bass_and_saw_test;
using Nox::T8::AnaloguePoly;
using Nox::T8::AnaloguePolyVoice;
using Nox::T8::AnaloguePolyVoiceState;
using Nox::T8::AnalogueRandomizer;
using Nox::T8::T8Voice;
namespace ap = Nox::T8::analoguepoly;

namespace {

// Drives a polysynth module through parameters, notes and controllers, then checks the rendered
// samples, the derived control values and the internal state of its voices. Tests build a fresh
// rig in their own body, so no module state passes from one to the next; the random generator is
// shared, so tests that need repeatable draws seed it first. A parameter set is visible in the
// derived controls at once, a note puts its voice at the head of the voice list, and rendering
// moves envelopes, glides and LFOs on. Reading or writing a voice's state directly therefore only
// makes sense between a note and the end of its voice.
constexpr float kRate = 48000.0f;
// Pitches in the voices and controls are natural logarithms, so an octave is this value and a
// semitone is a twelfth of it, about 0.0578.
constexpr float kLn2 = 0.69314718f;

// Adds typed access to the module and its voices on top of the general synth rig. The pointer is
// borrowed from the rig's module, so it must not be used after the rig is gone.
struct PolyRig : SynthRig
{
    // The cast yields null when the name creates some other module type; the first test asserts on
    // that, the others use the pointer unchecked.
    explicit PolyRig(float rate = kRate) : SynthRig("AnaloguePoly", rate, 512)
    {
        poly = dynamic_cast<AnaloguePoly*>(module());
    }
    void set(int index, float x) { poly->setParameter(index, x); }
    // A plain, steady patch: no doubling, oscillator 1 alone, no LFOs.
    void plain()
    {
        set(AnaloguePoly::kDoubling, 0.0f);
        set(AnaloguePoly::kMixOsc2, 0.0f);
        set(AnaloguePoly::kGlide, 0.0f);
    }
    // Builds an engine event by hand, bypassing the raw MIDI path that noteOn takes. Bytes left
    // unwritten stay zero. The floats go in with memcpy because a byte array promises no float
    // alignment.
    bool engineNote(unsigned char kind, int note, int velocity)
    {
        unsigned char e[128] = {};
        e[0] = kind;
        e[1] = (unsigned char)note;
        e[2] = (unsigned char)velocity;
        const float gain = 1.0f, pan = 0.5f, cutoff = 1.0f, decay = 1.0f;
        std::memcpy(e + 12, &gain, 4);
        std::memcpy(e + 32, &pan, 4);
        std::memcpy(e + 36, &cutoff, 4);
        std::memcpy(e + 40, &decay, 4);
        return poly->handleEvent(e, 0, true);
    }
    // Follows the nextInUser links from the head, so the list starts with the newest voice. The
    // pointers are only good until a render or a note changes the set of voices.
    std::vector<T8Voice*> voices() const
    {
        std::vector<T8Voice*> list;
        for (T8Voice* v = poly->voices(); v; v = v->nextInUser)
            list.push_back(v);
        return list;
    }
    // Gives the live state of the newest voice, not a copy, so a test can also write to it. At
    // least one voice must be sounding.
    AnaloguePolyVoiceState& first() { return AnaloguePoly::stateOf(poly->voices()); }
    // Copies the stored values, which the macros do not bend; compare effectiveValue for what
    // plays.
    std::vector<float> values() const
    {
        std::vector<float> v;
        for (int i = 0; i < AnaloguePoly::kParameterCount; ++i)
            v.push_back(poly->getParameter(i));
        return v;
    }
    // Formats the x passed in, not the value currently set. The type is fetched on each call
    // because ranges and modes change how some parameters display.
    std::string text(int index, float x)
    {
        char out[128] = {};
        poly->getParameterInfo(index)->type->getValueText(out, x);
        return out;
    }

    AnaloguePoly* poly = nullptr;
};

// Knob position of choice k out of n evenly spaced ones: choice(3, 5) is 3 / 4 = 0.75. It needs n
// of at least 2, or the division is by zero.
float choice(int k, int n) { return float(k) / float(n - 1); }

} // namespace

TEST(AnaloguePolyModule, CreatedByNameWithItsTable)
{
    PolyRig r;
    ASSERT_NE(r.poly, nullptr);
    EXPECT_EQ(r.poly->getParameterCount(true), 68);
    EXPECT_STREQ(r.poly->getParameterInfo(61)->label, "LFO  2 Rate");
    EXPECT_STREQ(r.poly->getParameterInfo(33)->label, "LPF Saturation");
    EXPECT_EQ(r.poly->getParameterInfo(67)->flags, 3);
}

// Incoming note 84 sounds the base pitch in range 8'; an octave down halves it.
TEST(AnaloguePolyRender, PitchOfTheBaseNotes)
{
    // The module takes 24 off an incoming note: 84 becomes key 60, middle C at 261.63 Hz, and 72
    // becomes key 48, half of that.
    struct Case { int note; double hz; };
    for (const Case& c : {Case{84, 261.63}, Case{72, 130.81}}) {
        PolyRig r;
        r.plain();
        r.set(AnaloguePoly::kOsc1Shape, 1.0f / 3.0f + 1.0f / 6.0f); // between saw and square
        r.noteOn(c.note, 100);
        // The first tenth of a second is thrown away so that the attack does not disturb the
        // measurement.
        r.render(4800);
        const std::vector<float> out = r.render(48000);
        // A tolerance of 0.2 percent is about 3.5 cents, far below a semitone, so a wrong key or
        // range cannot pass.
        EXPECT_NEAR(instruments_test::measuredPitch(out, kRate), c.hz, c.hz * 0.002) << "note " << c.note;
    }
}

TEST(AnaloguePolyRender, SquareHasNoEvenHarmonics)
{
    PolyRig r;
    r.plain();
    // Comes to about 0.6684, just beyond the 2/3 position whose text reads Square.
    r.set(AnaloguePoly::kOsc1Shape, (1.0f + 0.9986f) / 2.99f);
    ASSERT_EQ(r.text(AnaloguePoly::kOsc1Shape, 2.0f / 3.0f), "Square");
    r.noteOn(72, 100);
    r.render(9600);
    const std::vector<float> out = r.render(48000);
    const double f = 130.81;
    // Searches for the real peak near each multiple of the nominal pitch, so a slight detune does
    // not make a harmonic read too low.
    auto level = [&](int h) { return amplitudeAt(out, peakNear(out, h * f, kRate), kRate); };
    const double fundamental = level(1);
    for (int h : {2, 4, 6})
        EXPECT_LT(db(level(h) / fundamental), -30.0) << "harmonic " << h;
    // An ideal square has its third harmonic at 1/3 of the fundamental, about -9.5 dB. Without
    // this check a nearly pure sine would pass the even-harmonic test too.
    EXPECT_GT(db(level(3) / fundamental), -12.0) << "the odd ones stay";
}

TEST(AnaloguePolyMacros, CentreLeavesValuesAndMacrosNeverStore)
{
    PolyRig r;
    // Spreads distinct values over the indices after the eight macros: index 8 gives 296 % 100 =
    // 96, so 0.96. The macros keep their defaults, which must be the centre for the next loop to
    // hold.
    for (int i = 8; i < 68; ++i)
        r.set(i, float((i * 37) % 100) / 100.0f);
    for (int i = 0; i < 68; ++i)
        EXPECT_FLOAT_EQ(r.poly->effectiveValue(i), r.poly->getParameter(i)) << "index " << i;
    const std::vector<float> stored = r.values();
    // Even macros go nearly to the bottom and odd ones nearly to the top, so both directions of
    // bending are in play.
    for (int macro = 0; macro < 8; ++macro)
        r.set(macro, macro % 2 ? 0.95f : 0.05f);
    std::vector<float> after = r.values();
    for (int i = 8; i < 68; ++i)
        EXPECT_EQ(after[size_t(i)], stored[size_t(i)]) << "index " << i;
    int length = 0;
    const float* effective = static_cast<const float*>(r.poly->getData(AnaloguePoly::kEffectiveValuesId, &length));
    // The length is in bytes: 68 floats of 4 bytes make 272.
    ASSERT_EQ(length, 272);
    int bent = 0;
    // Each comparison adds 0 or 1, counting the parameters whose effective value has moved away
    // from the stored one.
    for (int i = 8; i < 68; ++i)
        bent += effective[i] != stored[size_t(i)];
    EXPECT_GT(bent, 10);
    // The cutoff is index 30, stored as 1110 % 100 = 10, so 0.1. Its macro stands at 0.95, and the
    // module must agree with the plain transfer function for that position.
    EXPECT_FLOAT_EQ(effective[AnaloguePoly::kCutoff], ap::applyEasyEdit(stored[30], 0.95f, 0, 1.0f, 0));
}

TEST(AnaloguePolyMacros, TransferFunctionByKind)
{
    // e is the stored value, d the macro position with 0.5 as its centre, and expected the bent
    // value. In these rows type and kind agree, except that kind 3 is paired with type 0.
    struct Case { float e, d; int type; float amount; int kind; float expected; };
    const Case cases[] = {
        {0.4f, 0.5f, 0, 1.0f, 0, 0.4f},            // centre: unchanged
        {0.4f, 1.0f, 0, 1.0f, 0, 1.0f},            // up: towards 1
        {0.4f, 0.0f, 0, 0.5f, 0, 0.2f},            // down: towards 0 by the amount
        {0.0005f, 1.0f, 1, 1.0f, 1, 0.0005f},      // type != 0 keeps a value near 0
        {0.0005f, 1.0f, 0, 1.0f, 0, 1.0f},
        {0.01f, 0.0f, 2, 1.0f, 2, 0.015f},         // type 2 keeps at least 0.015
        {0.4f, 1.0f, 0, 1.0f, 3, 0.4f},            // kind 3 only lowers
        {0.4f, 0.25f, 0, 1.0f, 3, 0.2f},
        {0.8f, 0.0f, 4, 0.5f, 4, 0.65f},           // kind 4 pulls towards 0.5 by the amount
        {0.8f, 0.0f, 5, 0.5f, 5, 0.5f},            // type 5 ignores the amount
        {0.5f, 1.0f, 5, 1.0f, 5, 0.5f},            // type 5 dead zone
        {0.8f, 0.75f, 5, 1.0f, 5, 0.9f},           // pushes away from 0.5
        {0.2f, 0.75f, 4, 1.0f, 4, 0.1f},
        {0.3f, 1.0f, 6, 1.0f, 6, 0.3f},            // kind 6 outside [0.4, 0.6]
        {0.55f, 1.0f, 6, 1.0f, 6, 0.6f},
        {0.45f, 0.0f, 6, 1.0f, 6, 0.5f},
    };
    // Two rows traced: 0.8 with the macro at 0 and amount 0.5 goes half the way to 0.5, 0.8 - 0.3
    // * 0.5 = 0.65. With the macro at 0.75, half way up from its centre, 0.8 covers half the
    // distance to 1 and gives 0.9.
    for (const Case& c : cases)
        EXPECT_NEAR(ap::applyEasyEdit(c.e, c.d, c.type, c.amount, c.kind), c.expected, 1e-6f)
            << c.e << " " << c.d << " kind " << c.kind << " type " << c.type;
}

TEST(AnaloguePolyParameters, RangesAndFineTuning)
{
    PolyRig r;
    // A reference, so each read below sees the latest set. Nothing is rendered in this test:
    // setParameter itself has to bring the derived values up to date.
    const auto& c = r.poly->controls();
    const float base = r.poly->basePitch();
    // Wide: Osc 1 Fine is linear over +-70 semitones.
    r.set(AnaloguePoly::kOsc1Range, 0.0f);
    for (float m : {0.0f, 0.25f, 0.5f, 1.0f}) {
        r.set(AnaloguePoly::kOsc1Fine, m);
        // At m = 0.25 the factor 2m - 1 is -0.5, so the pitch lies 35 semitones below the base,
        // about -2.02 in log units.
        EXPECT_NEAR(c.fine1, base + 70.0f * kLn2 / 12.0f * (2.0f * m - 1.0f), 1e-5f);
    }
    // Lo: oscillator 2 runs at 0.01..20 Hz.
    r.set(AnaloguePoly::kOsc2Range, 0.0f);
    r.set(AnaloguePoly::kOsc2Fine, 1.0f);
    // The log pitch is in cycles per sample, so exp times the sample rate gives Hz.
    EXPECT_NEAR(std::exp(c.fine2) * kRate, 20.0f, 0.01f);
    r.set(AnaloguePoly::kOsc2Fine, 0.0f);
    EXPECT_NEAR(std::exp(c.fine2) * kRate, 0.01f, 1e-4f);
    // The other ranges: oscillator 2 sits 0.00123 octave below oscillator 1.
    for (int k = 1; k < 6; ++k) {
        r.set(AnaloguePoly::kOsc1Range, choice(k, 6));
        r.set(AnaloguePoly::kOsc2Range, choice(k, 6));
        // The offset of 0.00123 octave is about 1.5 cents and has to be the same in each range.
        EXPECT_NEAR(c.range2 - c.range1, -0.00123f * kLn2, 1e-5f) << "range " << k;
        EXPECT_NEAR(c.range1, base + float(k - 3) * kLn2, 1e-5f);
    }
}

// Lo takes no key tracking: two notes give oscillator 2 the same rate.
TEST(AnaloguePolyVoices, LoRangeIgnoresTheKey)
{
    float increments[2];
    const int notes[2] = {48, 84};
    for (int i = 0; i < 2; ++i) {
        PolyRig r;
        r.set(AnaloguePoly::kOsc2Range, 0.0f);
        r.set(AnaloguePoly::kOsc2Fine, 0.7f);
        r.noteOn(notes[i]);
        r.render(480);
        // Read after a render, so that the voice has computed its increment from the controls.
        increments[i] = r.first().inc2[0];
    }
    EXPECT_FLOAT_EQ(increments[0], increments[1]);
}

TEST(AnaloguePolyNotes, NoteOffReleasesEveryVoiceOfItsKey)
{
    PolyRig r;
    r.set(AnaloguePoly::kPolyphony, 1.0f);
    r.noteOn(60);
    // A second note-on for a sounding key must start another voice rather than reuse the first;
    // the count of three below depends on it.
    r.noteOn(60);
    r.noteOn(64);
    r.render(256);
    ASSERT_EQ(r.voices().size(), 3u);
    r.noteOff(60);
    int released = 0;
    // Voices store the key 24 below the incoming note. State 4 is a held voice and state 1 a
    // released one.
    for (T8Voice* v : r.voices())
        if (v->key == 60 - 24) {
            EXPECT_EQ(AnaloguePoly::stateOf(v).state, 1);
            ++released;
        } else {
            EXPECT_EQ(AnaloguePoly::stateOf(v).state, 4);
        }
    // Without this count the test would pass even if no voice matched the key and the first branch
    // never ran.
    EXPECT_EQ(released, 2);
}

TEST(AnaloguePolyNotes, MonoLegatoGlidesAndReturns)
{
    PolyRig r;
    r.set(AnaloguePoly::kPolyphony, 0.0f);
    r.render(64); // a polyphony change ends the voices at the next block
    r.set(AnaloguePoly::kGlide, 0.5f);
    r.noteOn(60);
    r.render(4800);
    const float first = r.first().target;
    // Index 1 is Env 2, the amplitude envelope, kept here to detect a restart after the legato
    // note.
    const float env = r.first().envLevel[1];
    r.noteOn(67);
    ASSERT_EQ(r.voices().size(), 1u);
    // Seven semitones up is 7 * 0.0578 = 0.404. The target moves at once, before anything is
    // rendered, while the pitch is still at the old note.
    EXPECT_NEAR(r.first().target - first, 7.0f * kLn2 / 12.0f, 1e-5f);
    EXPECT_NEAR(r.first().pitch, first, 1e-4f) << "the pitch glides, it does not jump";
    r.render(48);
    // The one percent of slack allows for ordinary decay over 48 samples; a restarted envelope
    // would start again from a low level.
    EXPECT_GE(r.first().envLevel[1], env * 0.99f) << "no retrigger";
    r.noteOff(67);
    // Key 60 is still down, so releasing 67 hands the voice back to it and leaves it in the held
    // state.
    EXPECT_FLOAT_EQ(r.first().target, first);
    EXPECT_EQ(r.first().state, 4);
}

TEST(AnaloguePolyNotes, Controller84GlidesTheNextNote)
{
    PolyRig r;
    r.set(AnaloguePoly::kGlide, 0.9f);
    // Controller 84 names the note to glide from; it is an incoming note number too, so 24 comes
    // off it as well.
    r.cc(84, 48);
    r.noteOn(60);
    // The bracket takes the key's own offset out of the target and leaves the constant part, then
    // the first term adds the source key. From 48 to 60 the start is 36 - 60 = -36 + 12 semitones
    // against -24 for the target, so an octave, ln 2, below it.
    EXPECT_NEAR(r.first().pitch, (48 - 24 - 60) * kLn2 / 12.0f + (r.first().target - (60 - 24 - 60) * kLn2 / 12.0f), 1e-5f);
    EXPECT_LT(r.first().pitch, r.first().target);
    r.noteOn(72);
    // The head is now the voice of note 72. It starts exactly on its target despite the long
    // glide, because the controller was used up by the note before.
    EXPECT_EQ(AnaloguePoly::stateOf(r.poly->voices()).pitch, AnaloguePoly::stateOf(r.poly->voices()).target)
        << "only the next note";
}

TEST(AnaloguePolyNotes, RawNoteOnPlaysAndVelocityZeroReleases)
{
    PolyRig r;
    r.plain();
    EXPECT_TRUE(r.noteOn(60, 100));
    ASSERT_EQ(r.voices().size(), 1u);
    EXPECT_EQ(r.first().state, 4);
    const std::vector<float> out = r.render(4800);
    double energy = 0.0;
    for (float x : out)
        energy += double(x) * x;
    EXPECT_GT(energy, 1.0);
    // MIDI treats a note-on with velocity 0 as a note-off, so the voice must be released, not
    // started again.
    r.event({0x90, 60, 0});
    EXPECT_EQ(r.first().state, 1);
}

// Voice behaviour, from notes through the module.
TEST(AnaloguePolyVoices, FreshAndLegatoNotesDifferInTheirVelocityTerm)
{
    PolyRig r;
    r.set(AnaloguePoly::kPolyphony, 0.0f);
    r.render(64); // a polyphony change ends the voices at the next block
    r.engineNote(0x10, 60, 127);
    // The factor is 5 / 127, so full velocity gives 5. A fresh note subtracts 5 and ends at 0; the
    // legato note below subtracts 2.5 and ends at 2.5.
    EXPECT_NEAR(r.first().filterVelocity, 0.0393701f * 127 - 5.0f, 1e-5f);
    r.engineNote(0x10, 62, 127);
    EXPECT_NEAR(r.first().filterVelocity, 0.0393701f * 127 - 2.5f, 1e-5f);
}

TEST(AnaloguePolyVoices, ReleasedVoiceKeepsItsPitch)
{
    PolyRig r;
    r.set(AnaloguePoly::kGlide, 0.9f);
    r.cc(84, 36);
    r.noteOn(84);
    r.render(960);
    r.noteOff(84);
    const float pitch = r.first().pitch;
    // Makes sure the glide, four octaves from note 36 to 84, is still under way at the release. If
    // it had arrived, the equality below would prove nothing.
    EXPECT_LT(pitch, r.first().target - 0.1f);
    r.render(960);
    EXPECT_EQ(r.first().pitch, pitch);
}

TEST(AnaloguePolyVoices, Env3AtCentreSlopes)
{
    PolyRig r;
    r.set(AnaloguePoly::kEnv3StartLevel, 0.9f);
    r.set(AnaloguePoly::kEnv3StartTime, 0.1f);
    r.noteOn(60);
    r.render(9600);
    // Stage 1 shows the start segment is over, so the zero level comes from slope 1 and not from
    // the start level of 0.9.
    EXPECT_EQ(r.first().env3Stage, 1);
    EXPECT_EQ(r.first().env3Level, 0.0f) << "slope 1 at its centre gives 0";
    // Falling slope 1, then a release holds the level reached.
    r.set(AnaloguePoly::kEnv3Slope1, 0.3f);
    r.render(4800);
    // Nothing is rendered between this read and the note-off, so this is the level at the moment
    // of release.
    const float reached = r.first().env3Level;
    EXPECT_LT(reached, 0.0f);
    r.set(AnaloguePoly::kEnv3Slope1, 0.5f);
    r.noteOff(60);
    r.render(4800);
    EXPECT_EQ(r.first().env3Level, reached);
}

TEST(AnaloguePolyVoices, Lfo1OnPanAndLevel)
{
    // Level: even where the LFO is 0 the gain is (1 - d) of the note gain.
    {
        PolyRig r;
        r.set(AnaloguePoly::kLfo1Dest, choice(3, 5));
        r.set(AnaloguePoly::kLfo1Depth, 0.5f);
        r.set(AnaloguePoly::kLfo1Rate, 0.0f);
        r.set(AnaloguePoly::kEnv2Att, 0.0f);
        r.noteOn(60);
        r.render(48);
        AnaloguePolyVoiceState& s = r.first();
        // Forces the LFO to its zero crossing and runs a single control update by hand, so the
        // expected gain does not depend on timing.
        s.lfoPhase[0] = 0.0f;
        const float env = s.envLevel[1];
        AnaloguePolyVoice::controlUpdate(s);
        // Has to be computed after the update, which may move the envelope on; the level read
        // before it serves only as the failure message.
        const float expected = (1.0f - s.lfo1Depth) * s.ampLevel * s.envLevel[1];
        // The amplitude ramps over N samples, so start plus N steps is the value the update is
        // aiming at.
        EXPECT_NEAR(s.amp + s.ampStep * float(s.N), expected, 1e-5f) << env;
    }
    // Pan ignores the fade: a fade-in at its start still moves the pan.
    {
        PolyRig r;
        r.set(AnaloguePoly::kLfo1Dest, 1.0f);
        r.set(AnaloguePoly::kLfo1Depth, 1.0f);
        r.set(AnaloguePoly::kLfo1Fade, 1.0f);
        r.noteOn(60);
        AnaloguePolyVoiceState& s = r.first();
        s.lfoPhase[0] = 0.5f;
        AnaloguePolyVoice::controlUpdate(s);
        // Shows that the fade-in has barely begun. A pan scaled by the fade would stay close to
        // 0.5 and fail the next line.
        EXPECT_LT(s.fade[0], 0.01f);
        EXPECT_NEAR(s.pan, std::clamp(0.5f + 0.7f * s.lfo1Depth, 0.0f, 1.0f), 1e-4f);
    }
}

TEST(AnaloguePolyVoices, Mod1NearCentreTurnsAudioRateModulationOff)
{
    struct Case { float depth; bool changesSound; };
    // 0.504 and 0.496 lie in a dead zone around the centre and must sound exactly like 0.5; 0.7
    // lies outside it.
    for (const Case& c : {Case{0.504f, false}, Case{0.496f, false}, Case{0.7f, true}}) {
        std::vector<float> outs[2];
        for (int run = 0; run < 2; ++run) {
            // Seeded before each of the two runs so that both draw the same random values;
            // otherwise the sample-exact comparison could differ for reasons unrelated to the
            // depth.
            platform::seedRandom15(9);
            PolyRig r;
            r.plain();
            r.set(AnaloguePoly::kMod1Source, choice(2, 4)); // Osc 1
            r.set(AnaloguePoly::kMod1Dest, choice(0, 7));
            r.set(AnaloguePoly::kMod1Depth, run == 0 ? 0.5f : c.depth);
            r.noteOn(60);
            outs[run] = r.render(4800);
        }
        EXPECT_EQ(outs[0] != outs[1], c.changesSound) << "depth " << c.depth;
    }
}

TEST(AnaloguePolyVoices, SilentOrKilledVoicesEnd)
{
    // Held, but Env 2 falls to nothing: the voice ends.
    {
        PolyRig r;
        r.plain();
        // With no sustain and the shortest decay the amplitude falls to nothing while the key is
        // down, and one second is ample for the voice to remove itself.
        r.set(AnaloguePoly::kEnv2Sus, 0.0f);
        r.set(AnaloguePoly::kEnv2Dec, 0.0f);
        r.noteOn(60);
        r.render(48000);
        EXPECT_TRUE(r.voices().empty());
    }
    // A kill fades by exp(-400 / sr) a sample.
    {
        PolyRig r;
        r.plain();
        r.noteOn(60);
        r.render(4800);
        // Taken before the kill, because the single sample rendered next must continue from this
        // value.
        const float last = r.first().lastLeft;
        r.poly->freeVoice(r.poly->voices(), nullptr);
        const std::vector<float> out = r.render(1, 1);
        // At 48 kHz the factor is exp(-1/120), about 0.9917. After 4800 more samples it has
        // reached about exp(-40), which lets the voice end.
        EXPECT_NEAR(out[0], last * std::exp(-400.0f / kRate), 1e-6f);
        r.render(4800);
        EXPECT_TRUE(r.voices().empty());
    }
}

TEST(AnaloguePolyVoices, DoublingSpliceFitsAtEveryRate)
{
    // The splice limits are 500 and 4000 samples at 44.1 kHz and scale with the rate: at 96 kHz
    // they are about 1088 and 8707.
    for (float rate : {44100.0f, 96000.0f, 192000.0f}) {
        PolyRig r(rate);
        r.set(AnaloguePoly::kDoubling, 1.0f);
        r.noteOn(127);
        EXPECT_GE(r.first().splice, rate * 500.0f / 44100.0f);
        r.noteOn(0);
        // The highest note tests the lower limit and the lowest note the upper one; the newest
        // voice is at the head, so this is note 0.
        AnaloguePolyVoiceState& low = AnaloguePoly::stateOf(r.poly->voices());
        EXPECT_LE(low.splice, rate * 4000.0f / 44100.0f);
        EXPECT_GT(float(low.delaySize), low.splice * 1.5f) << "room for both heads";
        const std::vector<float> out = r.render(int(rate));
        for (float x : out)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(AnaloguePolyParameters, SwitchTextsAgreeWithWhatPlays)
{
    PolyRig r;
    const auto& c = r.poly->controls();
    // Each pair of rows sits on either side of a threshold: the value itself is still off and the
    // next hundredth is on. A null text means that only the state and the index are checked.
    struct Case { int index; float value; const char* text; bool on; };
    const Case cases[] = {
        {AnaloguePoly::kOsc1Quad, 0.8f, "Single", false}, {AnaloguePoly::kOsc1Quad, 0.81f, "Quad", true},
        {AnaloguePoly::kOsc2Quad, 0.8f, "Single", false}, {AnaloguePoly::kOsc2Quad, 0.81f, "Quad", true},
        {AnaloguePoly::kOsc2Sync, 0.8f, nullptr, false},  {AnaloguePoly::kOsc2Sync, 0.81f, nullptr, true},
        {AnaloguePoly::kDoubling, 0.5f, nullptr, false},  {AnaloguePoly::kDoubling, 0.51f, nullptr, true},
    };
    for (const Case& k : cases) {
        r.set(k.index, k.value);
        // Picks the control that the row's parameter drives; a row for a new switch needs a branch
        // here, or it would be checked against doubling.
        const bool on = k.index == AnaloguePoly::kOsc1Quad ? c.quad1
                        : k.index == AnaloguePoly::kOsc2Quad ? c.quad2
                        : k.index == AnaloguePoly::kOsc2Sync ? c.sync : c.doubling;
        EXPECT_EQ(on, k.on) << k.index << " at " << k.value;
        EXPECT_EQ(r.poly->getParameterInfo(k.index)->type->toIndex(k.value), k.on ? 1 : 0);
        if (k.text) {
            EXPECT_EQ(r.text(k.index, k.value), k.text);
        }
    }
    // Three modes with edges at 0.1 and 0.8, each edge belonging to the mode below it. Drift
    // leaves the sync flag set, so code that tests sync alone also sees drift.
    struct Mode { float value; bool sync, drift; const char* text; };
    for (const Mode& m : {Mode{0.1f, false, false, "Free"}, Mode{0.11f, true, false, "Sync"},
                          Mode{0.8f, true, false, "Sync"}, Mode{0.81f, true, true, "Drift"}}) {
        r.set(AnaloguePoly::kLfo1Mode, m.value);
        EXPECT_EQ(c.lfoSync[0], m.sync) << m.value;
        EXPECT_EQ(c.lfoDrift[0], m.drift) << m.value;
        EXPECT_EQ(r.text(AnaloguePoly::kLfo1Mode, m.value), m.text);
    }
    for (int index : {9, 16, 30, 52, 67})
        expectOutOfRangeRule(r.poly, index, r.poly->getParameterInfo(index)->defaultValue);
    // One index past the end and one before the start: there is nothing to expect, the calls only
    // have to return without touching memory outside the table.
    r.poly->setParameter(68, 0.3f);
    r.poly->setParameter(-1, 0.3f);
}

TEST(AnaloguePolyParameters, ShapeTextsAndWarpedTimes)
{
    PolyRig r;
    struct Case { float x; const char* osc1; };
    // The named shapes sit on multiples of 1/6, with the mixed ones half way between their
    // neighbours.
    const Case cases[] = {{0.0f, "Tri"}, {1.0f / 6.0f, "50% Saw"}, {1.0f / 3.0f, "Saw"}, {0.5f, "50% Sqr"},
                          {2.0f / 3.0f, "Square"}, {5.0f / 6.0f, "25% Pulse"}, {1.0f, "1% Pulse"}};
    for (const Case& c : cases)
        EXPECT_EQ(r.text(AnaloguePoly::kOsc1Shape, c.x), c.osc1) << c.x;
    EXPECT_EQ(r.text(AnaloguePoly::kOsc2Shape, 0.0f), "Noise");
    vxParameterType* time = r.poly->getParameterInfo(AnaloguePoly::kEnv1Dec)->type;
    for (float x : {0.1f, 0.3f, 0.5f, 0.62f, 0.9f}) {
        char text[64] = {};
        time->getValueText(text, x);
        const float plain = time->toPlain(x);
        // Text to value and back is compared in plain units because the knob is warped. The text
        // is rounded, hence one percent of slack plus a small constant for times near zero.
        EXPECT_NEAR(time->toPlain(time->parseText(text, 0.0f)), plain, plain * 0.01f + 0.0005f) << text;
    }
}

TEST(AnaloguePolyParameters, DisplayTypesFollowTheRangesAndModes)
{
    PolyRig r;
    char unit[64] = {};
    r.set(AnaloguePoly::kOsc2Range, 0.0f);
    r.poly->getParameterInfo(AnaloguePoly::kOsc2Fine)->type->getUnitText(unit, 0.5f);
    EXPECT_STREQ(unit, "Hz");
    // 0.6 is choice 3 of 6, a range that follows the key, so fine tuning no longer reads in Hz.
    r.set(AnaloguePoly::kOsc2Range, 0.6f);
    r.poly->getParameterInfo(AnaloguePoly::kOsc2Fine)->type->getUnitText(unit, 0.5f);
    EXPECT_STRNE(unit, "Hz");
    r.set(AnaloguePoly::kLfo1Mode, 0.5f);
    EXPECT_EQ(r.text(AnaloguePoly::kLfo1Rate, 0.0f), "8/4");
    r.set(AnaloguePoly::kLfo1Mode, 1.0f);
    r.poly->getParameterInfo(AnaloguePoly::kLfo1Rate)->type->getUnitText(unit, 0.5f);
    EXPECT_STREQ(unit, "Hz");
    // Another instance keeps its own records.
    PolyRig other;
    other.poly->getParameterInfo(AnaloguePoly::kOsc2Fine)->type->getUnitText(unit, 0.5f);
    EXPECT_STRNE(unit, "Hz");
}

TEST(AnaloguePolyVoices, DriftStepPeriod)
{
    PolyRig r;
    r.set(AnaloguePoly::kLfo1Mode, 1.0f);
    r.set(AnaloguePoly::kLfo1Rate, 0.4f);
    r.noteOn(60);
    AnaloguePolyVoiceState& s = r.first();
    // The period grows with the cube of 1 - rate: 0.216 * 48000 * 500 / 44100 is 117.55, plus 20
    // and cut to an integer gives 137 control updates.
    const int H = int(0.6f * 0.6f * 0.6f * kRate * 500.0f / 44100.0f + 20.0f);
    AnaloguePolyVoice::controlUpdate(s);
    // An expired countdown makes the next update start a new step. That same update already counts
    // once, which is why 136 remains and not 137.
    s.drift[0].countdown = 0;
    AnaloguePolyVoice::controlUpdate(s);
    EXPECT_EQ(s.drift[0].countdown, H - 1);
}

TEST(AnaloguePolyData, ItemsAndHandOver)
{
    PolyRig r;
    int length = 0;
    const std::int32_t* cadi = static_cast<const std::int32_t*>(r.poly->getData(nox::fourcc("CADi"), &length));
    // Five 32-bit integers, 20 bytes; the length has to be asserted before the five are read.
    ASSERT_EQ(length, 20);
    EXPECT_EQ(std::vector<int>(cadi, cadi + 5), (std::vector<int>{2, 2, 1, 1, 6}));
    r.poly->getData(nox::fourcc("CADs"), &length);
    EXPECT_EQ(length, 4);
    // The live object itself is handed out, not a copy, and the stored-data calls below return
    // null for the same ids, so neither item is saved with the module.
    EXPECT_EQ(r.poly->getData(nox::fourcc("rand"), &length), &r.poly->randomizer());
    EXPECT_EQ(length, AnaloguePoly::kRandomizerBytes);
    EXPECT_EQ(r.poly->getData(nox::fourcc("esbf"), &length), &r.poly->editStateBuffer());
    EXPECT_EQ(r.poly->getStoredData(nox::fourcc("rand"), &length), nullptr);
    EXPECT_EQ(r.poly->getStoredData(nox::fourcc("esbf"), &length), nullptr);
    EXPECT_EQ(r.poly->getData(nox::fourcc("none"), &length), nullptr);
    EXPECT_EQ(length, 0);
    // The buffer is the shared id-keyed one.
    r.poly->editStateBuffer().store(5, "abc", 3);
    // A second store under the same id replaces the first, so the length becomes 2, not 3 or 5.
    r.poly->editStateBuffer().store(5, "xy", 2);
    int stored = 0;
    r.poly->editStateBuffer().stored(5, &stored);
    EXPECT_EQ(stored, 2);
}

TEST(AnaloguePolyRandomizer, GroupsSeriesUndoAndDisabledGroups)
{
    PolyRig r;
    AnalogueRandomizer& rnd = r.poly->randomizer();
    const auto groups = rnd.getGroups();
    const char* names[] = {"Easy Edit", "Filter", "Oscillators", "Envelopes", "Modulation", "Amp"};
    ASSERT_EQ(groups.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(groups[size_t(i)].name, names[i]);
        EXPECT_EQ(groups[size_t(i)].enabled, 1);
    }
    // A knob turned by hand, as the editor turns it.
    r.poly->setParameterFromOutside(AnaloguePoly::kCutoff, 0.4f);
    r.render(512);
    const std::vector<float> manual = r.values();
    // The hand-made setting is the base that undo returns to, and later passes start from it as
    // well, not from the previous random result.
    rnd.randomize();
    r.render(512);
    EXPECT_NE(r.values(), manual);
    rnd.undo();
    r.render(512);
    EXPECT_EQ(r.values(), manual);
    rnd.undo();
    r.render(512);
    EXPECT_EQ(r.values(), manual) << "a second undo does nothing";
    EXPECT_FALSE(rnd.canUndo());
    platform::seedRandom15(17);
    rnd.randomize();
    r.render(512);
    const std::vector<float> first = r.values();
    EXPECT_NE(first, manual);
    // Indices 8, 22 and 23 keep their hand-made values even with all groups enabled.
    EXPECT_EQ(first[8], manual[8]);
    EXPECT_EQ(first[22], manual[22]);
    EXPECT_EQ(first[23], manual[23]);
    // The same seed gives the same draws, so equal results show that the second pass did not build
    // on the values of the first.
    platform::seedRandom15(17);
    rnd.randomize();
    r.render(512);
    EXPECT_EQ(r.values(), first) << "both start from the hand-made setting";
    // Oscillators off: 9..29 stay, the LFO rates always move.
    rnd.setGroupEnabled(2, 0);
    const std::vector<float>& before = manual; // every pass starts from it
    bool ratesMoved = false;
    for (int pass = 0; pass < 5; ++pass) {
        rnd.randomize();
        r.render(512);
        const std::vector<float> now = r.values();
        for (int i = 9; i <= 29; ++i)
            ASSERT_EQ(now[size_t(i)], before[size_t(i)]) << "index " << i;
        // Collected over five passes, since a single draw could happen to leave the rate where it
        // was.
        ratesMoved |= now[60] != before[60];
    }
    EXPECT_TRUE(ratesMoved);
}

// The ranges can land on "16'" and the Env 3 destination on "Osc1 Quad
// Det.", and every drawn value is a choice's own.
TEST(AnaloguePolyRandomizer, MiddleChoicesCanBeDrawn)
{
    PolyRig r;
    AnalogueRandomizer& rnd = r.poly->randomizer();
    // Leaves only Oscillators and Envelopes enabled, the groups that move the two parameters
    // watched here.
    for (int g : {0, 1, 4, 5})
        rnd.setGroupEnabled(g, 0);
    r.poly->setParameterFromOutside(12, 0.4f);
    r.poly->setParameterFromOutside(48, 0.5f);
    r.render(64);
    platform::seedRandom15(4);
    bool range16 = false, quadDetune = false;
    for (int pass = 0; pass < 1000; ++pass) {
        rnd.randomize();
        r.render(64);
        // Index 12 has 6 choices and index 48 has 11, so scaling by 5 and 10 turns a valid knob
        // position into a whole number: 0.4 * 5 = 2 is the 16' range.
        const float range = r.poly->getParameter(12) * 5.0f, dest = r.poly->getParameter(48) * 10.0f;
        ASSERT_NEAR(range, std::round(range), 1e-4f);
        ASSERT_NEAR(dest, std::round(dest), 1e-4f);
        range16 |= std::lround(range) == 2;
        quadDetune |= std::lround(dest) == 5;
    }
    EXPECT_TRUE(range16);
    EXPECT_TRUE(quadDetune);
}

// Every value the randomizer sets reaches the parent, in index order; undo
// and redo report all 68.
TEST(AnaloguePolyRandomizer, EveryValueSetIsReported)
{
    randomizer_test::ReportedModule<AnaloguePoly> rig(kRate);
    auto& [parent, info, module] = rig;
    AnalogueRandomizer& rnd = module.randomizer();
    platform::seedRandom15(12);
    rnd.randomize();
    ASSERT_FALSE(parent.reports.empty());
    for (const auto& [index, value] : parent.reports) {
        // Checked before the indices are used as subscripts into the 68 values below.
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 68);
    }
    // The last report of each index is the value the module holds.
    std::vector<float> last(68, -1.0f);
    for (const auto& [index, value] : parent.reports)
        last[size_t(index)] = value;
    for (int i = 0; i < 68; ++i)
        EXPECT_EQ(last[size_t(i)], module.getParameterFromOutside(i)) << "index " << i;
    parent.reports.clear();
    rnd.undo();
    ASSERT_EQ(parent.reports.size(), 68u);
    parent.reports.clear();
    rnd.redo();
    EXPECT_EQ(parent.reports.size(), 68u);
}

// The cosine table is read only inside its range, whatever the argument.
TEST(AnaloguePolyVoices, CosineLookupStaysInsideItsTable)
{
    struct Case { float x, expected; };
    // Arguments are held to -20..20, so huge values and infinity read the end of the table. The
    // NaN row expects the end too, and as cosine is even, both ends give about 0.408.
    const Case cases[] = {{0.0f, 1.0f}, {3.14159265f, -1.0f}, {-1.0f, std::cos(-1.0f)},
                          {19.9995f, std::cos(19.9995f)}, {20.0f, std::cos(20.0f)}, {1e6f, std::cos(20.0f)},
                          {-1e6f, std::cos(-20.0f)}, {INFINITY, std::cos(20.0f)}, {NAN, std::cos(-20.0f)}};
    for (const Case& c : cases)
        EXPECT_NEAR(ap::cosineLookup(c.x), c.expected, 1e-3f) << c.x;
}

// A block renders in pieces: every voice's sources, then the filters and
// amplifiers of eight voices side by side, then each voice's doubling. A
// chord renders the sum of its notes played alone (each with the noise seed
// it draws in the chord), in pieces of any length.
TEST(AnaloguePolyRender, ChordIsTheSumOfItsNotesAlone)
{
    constexpr int kFrames = 4000;
    // Resonance, drive and the amplifier shape are not linear, so the sum can only match if each
    // voice passes through its own stages before the mix.
    auto play = [](const std::vector<int>& notes, int skippedDraws, int block) {
        PolyRig r;
        r.set(AnaloguePoly::kReso, 0.8f);
        r.set(AnaloguePoly::kCutoff, 0.55f);
        r.set(AnaloguePoly::kMixDrive, 0.7f);
        r.set(AnaloguePoly::kAmpShape, 0.8f);
        r.set(AnaloguePoly::kSlope, 0.4f);
        r.set(AnaloguePoly::kOsc2Quad, 1.0f);
        r.set(AnaloguePoly::kOsc2Sync, 1.0f);
        // Seeded after the rig is built, so draws made during construction cannot shift the
        // sequence. For the third note of a chord two draws are skipped, and it gets the same
        // noise seed alone as in the chord.
        platform::seedRandom15(5);
        for (int i = 0; i < skippedDraws; ++i)
            platform::random15();
        for (int note : notes)
            EXPECT_TRUE(r.noteOn(note));
        return r.render(kFrames, block);
    };
    // 100 and 7 are not multiples of 64, so voices are also cut at uneven places.
    for (int block : {64, 100, 7}) {
        for (int count : {1, 4, 7}) {
            std::vector<int> notes;
            for (int i = 0; i < count; ++i)
                notes.push_back(40 + 5 * i);
            std::vector<float> sum(kFrames, 0.0f);
            for (int k = 0; k < count; ++k) {
                // Each earlier voice drew its noise seed.
                const std::vector<float> alone = play({notes[size_t(k)]}, k, block);
                for (int i = 0; i < kFrames; ++i)
                    sum[size_t(i)] += alone[size_t(i)];
            }
            const std::vector<float> chord = play(notes, 0, block);
            float worst = 0.0f, peak = 0.0f;
            for (int i = 0; i < kFrames; ++i) {
                worst = std::max(worst, std::fabs(chord[size_t(i)] - sum[size_t(i)]));
                peak = std::max(peak, std::fabs(sum[size_t(i)]));
            }
            // Guards against a silent render, for which the difference below would be zero.
            EXPECT_GT(peak, 0.05f) << count << " voices";
            // The slack covers float rounding from adding the voices in a different order.
            EXPECT_LT(worst, 1e-5f) << count << " voices in blocks of " << block;
        }
    }
}
