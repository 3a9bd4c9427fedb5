// The tine piano: pitch across the keyboard, the pickups and the bell, the
// soft attack, its parameter texts, polyphony, the embedded tremolo, the
// display data, long host blocks, and its randomizer.
#include "BassAndSawHarmonics.h"
#include "RandomizerRig.h"
#include "SmallInstrumentRig.h"

#include "engine/core/FourCC.h"
#include "engine/fx-time/VintageTremolo.h"
#include "engine/instruments/ElectricPianoModel.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace instruments_test;
using Nox::T8::ElectricPianoModel;
using Nox::T8::ElectricPianoRandomizer;
using P = Nox::T8::ElectricPianoModel;

constexpr float kRate = 44100.0f;

struct PianoRig : SmallInstrumentRig<ElectricPianoModel>
{
    explicit PianoRig(int block = 512) : SmallInstrumentRig<ElectricPianoModel>("ElectricPianoModel", kRate, block) {}
    void set(int index, float value) { module->setParameter(index, value); }
    // Only the tine and its pickups.
    void plainTine()
    {
        set(P::kBellOn, 0.0f);
        set(P::kNoiseOn, 0.0f);
    }
    // State of the first voice in the module's list, or null when no voice is in use. Ask again
    // after a render, because the voice may have ended.
    Nox::T8::ElectricPianoVoice* voice()
    {
        return module->voices() ? &ElectricPianoModel::stateOf(module->voices()) : nullptr;
    }
};

std::string textOf(vxDSP* module, int index, float value)
{
    // Formats the given value through the record's type without setting the parameter, so the
    // module's state stays as it was.
    char text[vxParameterType::kTextSize] = {};
    module->getParameterInfo(index)->type->getValueText(text, value);
    return text;
}

std::vector<float> valuesOf(vxDSP* module) { return randomizer_test::valuesOf(module, P::kParameterCount); }

} // namespace

TEST(ElectricPianoModel, TineSoundsTwoOctavesBelowItsNote)
{
    struct Case
    {
        int note;
        double hz;
    };
    // Note 93 is 1,760 Hz in standard tuning, and two octaves down is 1,760 / 4 = 440 Hz. Likewise
    // 69 gives 440 / 4 = 110 and 81 gives 880 / 4 = 220.
    for (Case c : {Case{93, 440.0}, Case{69, 110.0}, Case{81, 220.0}}) {
        PianoRig p;
        p.plainTine();
        p.midi(0x90, std::uint8_t(c.note), 100);
        // Drops the first 4,096 samples, about 93 ms, so the onset does not disturb the pitch
        // measurement.
        p.render(4096);
        const std::vector<float> s = p.rendered(16384);
        const double f = bass_and_saw_test::peakNear(s, c.hz, kRate, 0.1);
        EXPECT_NEAR(f, c.hz, c.hz * 0.005) << "note " << c.note;
        // The fundamental is the strongest low component.
        EXPECT_GT(bass_and_saw_test::amplitudeAt(s, f, kRate), bass_and_saw_test::amplitudeAt(s, f * 2.0, kRate))
            << "note " << c.note;
    }
}

TEST(ElectricPianoModel, NotesBelowTheKeyboardAreIgnored)
{
    PianoRig p;
    // The event is reported as taken although it starts no voice; only the voice count tells the
    // two notes apart. Note 24 is the lowest and becomes key 0.
    EXPECT_TRUE(p.event({0x90, 23, 100}));
    EXPECT_EQ(p.voiceCount(), 0);
    EXPECT_TRUE(p.event({0x90, 24, 100}));
    EXPECT_EQ(p.voiceCount(), 1);
    EXPECT_EQ(p.voice()->key, 0);
}

TEST(ElectricPianoModel, PickupTypeAndSwitchChooseTheTerms)
{
    struct Case
    {
        float on, type;
        bool magnetic, electrostatic;
    };
    // The switch turns on at 0.5, so 0.49 silences both terms whatever the type. Type 0 leaves the
    // electrostatic term alone, 1 the magnetic one, and 0.5 gives both a gain.
    for (Case c : {Case{1, 0, false, true}, Case{1, 1, true, false}, Case{1, 0.5f, true, true},
                   Case{0, 0.5f, false, false}, Case{0.49f, 1, false, false}, Case{0.5f, 1, true, false}}) {
        PianoRig p;
        p.set(P::kPickupOn, c.on);
        p.set(P::kPickupType, c.type);
        // The gains are read straight after the note-on, with no render between, so they must be
        // set when the voice starts.
        p.event({0x90, 80, 100});
        ASSERT_NE(p.voice(), nullptr);
        EXPECT_EQ(p.voice()->magneticGain > 0.0f, c.magnetic) << c.on << " " << c.type;
        EXPECT_EQ(p.voice()->staticGain > 0.0f, c.electrostatic) << c.on << " " << c.type;
    }
    // Pickups off: only the bell's dry part and the hammer noise remain.
    for (bool bell : {false, true}) {
        PianoRig p;
        p.set(P::kPickupOn, 0.0f);
        p.set(P::kNoiseOn, 0.0f);
        p.set(P::kBellOn, bell ? 1.0f : 0.0f);
        p.set(P::kBellMix, 1.0f);
        p.midi(0x90, 80, 100);
        const float peak = peakOf(p.rendered(4096));
        if (bell) {
            EXPECT_GT(peak, 1e-3f);
        } else {
            // Exactly zero, not just quiet: with pickups, bell and noise all off nothing may leak
            // into the output.
            EXPECT_EQ(peak, 0.0f);
        }
    }
    PianoRig p;
    p.set(P::kPickupOn, 0.0f);
    p.set(P::kBellOn, 0.0f);
    p.set(P::kNoiseMix, 1.0f);
    p.midi(0x90, 80, 100);
    EXPECT_GT(peakOf(p.rendered(4096)), 1e-3f) << "the hammer noise remains";
}

TEST(ElectricPianoModel, SoftAttackRampsInOverItsTime)
{
    for (float attack : {0.6f, 0.75f, 1.0f}) {
        PianoRig p(64);
        p.plainTine();
        p.set(P::kAttack, attack);
        p.set(P::kAttackVelo, 0.0f);
        p.event({0x90, 80, 127});
        // Attack above one half is the soft side, rescaled to 0..1 and raised to the fourth power
        // of 0.2 seconds. For 0.75, a is 0.5 and the ramp lasts 0.0625 x 0.2 x 44,100, about 551
        // frames; for 1.0 it lasts 8,820, well inside the 400 blocks of 64.
        const double a = 2.0 * (attack - 0.5);
        const double frames = a * a * a * a * 0.2 * kRate;
        int reached = -1;
        for (int block = 0; block < 400 && reached < 0; ++block) {
            p.render(64);
            // The ramp is looked at once a block, so the count is rounded up to a multiple of 64.
            // The tolerance below allows for that block plus one percent.
            if (p.voice()->ramp >= 1.0f)
                reached = (block + 1) * 64;
        }
        EXPECT_NEAR(double(reached), frames, 64.0 + frames * 0.01) << attack;
    }
    // Hard: the peak starts above 1 and falls back to 1.
    PianoRig p;
    p.set(P::kAttack, 0.0f);
    p.event({0x90, 80, 127});
    // At the hardest attack and full velocity the peak starts at 5, and it must have settled at
    // exactly 1 after 8,192 frames.
    EXPECT_FLOAT_EQ(p.voice()->peak, 5.0f);
    p.render(8192);
    EXPECT_FLOAT_EQ(p.voice()->peak, 1.0f);
}

TEST(ElectricPianoModel, ReleaseEndsTheVoiceAndAllNotesOffReleases)
{
    PianoRig p;
    p.set(P::kDecay, 1.0f);
    p.midi(0x90, 80, 100);
    p.render(512);
    EXPECT_EQ(p.voiceCount(), 1);
    // The note began on the first channel and this status names the sixth, so the release must go
    // by the key alone.
    p.midi(0x85, 80, 0); // a note-off on another channel
    p.render(44100);
    EXPECT_EQ(p.voiceCount(), 0);
    p.midi(0x90, 80, 100);
    p.midi(0x90, 84, 100);
    p.render(512);
    // Controller 123 is All Notes Off; both held notes must release and leave the voice list
    // within the second rendered next.
    p.midi(0xB0, 123, 0);
    p.render(44100);
    EXPECT_EQ(p.voiceCount(), 0);
}

TEST(ElectricPianoModel, ParameterRecordsAndTexts)
{
    PianoRig p;
    ASSERT_EQ(p.module->getParameterCount(true), 33);
    ASSERT_EQ(p.module->getParameterCount(false), 33);
    struct Text
    {
        int index;
        float value;
        const char* text;
    };
    // Both mixes are centred on 0.5 and show twice the distance from it: 0.25 is 0.25 away, hence
    // 50% of the lower side. The centre itself reads as 0% of the lower side, "Hard".
    for (Text t : {Text{P::kPickupType, 0.0f, "El-Static"}, Text{P::kPickupType, 0.25f, "50% El-Sta."},
                   Text{P::kPickupType, 0.75f, "50% El-Mag."}, Text{P::kPickupType, 1.0f, "El-Magnetic"},
                   Text{P::kAttack, 0.25f, "50% Hard"}, Text{P::kAttack, 0.75f, "50% Soft"},
                   Text{P::kAttack, 0.5f, "0% Hard"}, Text{P::kTremoloMode, 1.0f, "Pan"},
                   Text{P::kPolyphony, 0.25f, "13"}})
    {
        EXPECT_EQ(textOf(p.module, t.index, t.value), t.text) << t.index << " " << t.value;
        // Parsing the text has to lead back to the value; the tolerance of 0.01 covers what the
        // rounded text loses.
        EXPECT_NEAR(p.module->getParameterInfo(t.index)->type->parseText(t.text, 0.1f), t.value, 0.01f) << t.text;
    }
    // Nothing above has set the parameter, since textOf only formats, so 13 is the polyphony the
    // module starts with.
    EXPECT_EQ(p.module->polyphony(), 13);
    EXPECT_STREQ(p.module->getParameterInfo(P::kPickupType)->help, "Electromagnetic / electrostatic mix");
    EXPECT_STREQ(p.module->getParameterInfo(P::kAttackMode)->label, "Peak Length");
    // Out-of-range values: clamped, NaN takes the default.
    p.set(P::kDecay, 7.0f);
    EXPECT_EQ(p.module->getParameter(P::kDecay), 1.0f);
    p.set(P::kDecay, std::nanf(""));
    EXPECT_EQ(p.module->getParameter(P::kDecay), 0.5f);
    p.set(P::kBellMix, -3.0f);
    EXPECT_EQ(p.module->getParameter(P::kBellMix), 0.0f);
}

TEST(ElectricPianoModel, PolyphonyChangeHandsEveryVoiceBack)
{
    PianoRig p;
    // Twenty notes against a limit of 13, so the list is full when the polyphony changes.
    for (int n = 60; n < 80; ++n)
        p.event({0x90, std::uint8_t(n), 100});
    p.render(512);
    EXPECT_LE(p.voiceCount(), 13);
    // Setting the value does not cut the voices off at once. They are still listed here and go
    // during the following render, after which new notes obey the new limit.
    p.set(P::kPolyphony, 0.0f);
    EXPECT_GT(p.voiceCount(), 0) << "voices end at the next block";
    p.render(512);
    EXPECT_EQ(p.voiceCount(), 0);
    p.event({0x90, 60, 100});
    p.event({0x90, 64, 100});
    p.render(512);
    int sounding = 0;
    // Counts voices whose state is above zero instead of using voiceCount(), which would also
    // count a listed voice that no longer sounds.
    for (auto* v = p.module->voices(); v; v = v->nextInUser)
        sounding += v->state > 0;
    EXPECT_EQ(sounding, 1) << "one voice at Polyphony 1";
}

TEST(ElectricPianoModel, TremoloTakesItsParametersAndTransport)
{
    PianoRig p;
    Nox::T8::VintageTremolo& t = p.module->tremolo();
    // Record 30 is the tremolo's own rate record, following its sync.
    EXPECT_EQ(p.module->getParameterInfo(P::kTremoloRate), t.getParameterInfo(Nox::T8::VintageTremolo::kRate));
    struct Case
    {
        float sync;
        float handed;
    };
    // The sync value is handed on as a plain 0 or 1, switching at 0.5, so 0.49 arrives as 0.
    for (Case c : {Case{0.0f, 0.0f}, Case{0.49f, 0.0f}, Case{0.5f, 1.0f}, Case{1.0f, 1.0f}}) {
        p.set(P::kTremoloSync, c.sync);
        EXPECT_EQ(t.getParameter(Nox::T8::VintageTremolo::kSync), c.handed) << c.sync;
    }
    p.set(P::kTremoloDepth, 0.6f);
    EXPECT_FLOAT_EQ(t.getParameter(Nox::T8::VintageTremolo::kDepth), 0.6f);
    // Switching the tremolo off reaches it as a depth of 0, replacing the 0.6 handed over just
    // before.
    p.set(P::kTremoloOn, 0.0f);
    EXPECT_FLOAT_EQ(t.getParameter(Nox::T8::VintageTremolo::kDepth), 0.0f);
    p.set(P::kTremoloRate, 0.3f);
    EXPECT_FLOAT_EQ(t.getParameter(Nox::T8::VintageTremolo::kRate), 0.3f);
    p.set(P::kTremoloMode, 0.0f);
    EXPECT_FLOAT_EQ(t.getParameter(Nox::T8::VintageTremolo::kMode), 0.0f);

    // Transport reaches it: a synced tremolo at full depth moves the level.
    PianoRig q;
    q.plainTine();
    q.set(P::kTremoloOn, 1.0f);
    q.set(P::kTremoloDepth, 1.0f);
    q.set(P::kTremoloSync, 0.0f);
    q.set(P::kTremoloRate, 1.0f);
    q.set(P::kTremoloMode, 0.0f);
    q.set(P::kDecay, 1.0f);
    // Taken before any audio, as the check at the end compares the LFO's phase with this value and
    // does not measure the output level.
    const float before = q.module->tremolo().lfoPhase();
    q.midi(0x90, 80, 100);
    q.render(4096);
    EXPECT_NE(q.module->tremolo().lfoPhase(), before) << "the tremolo runs over the piano's output";
}

TEST(ElectricPianoModel, DisplayData)
{
    PianoRig p;
    int length = 0;
    const auto* description = static_cast<const std::int32_t*>(p.module->getData(nox::fourcc("CADi"), &length));
    // The length is in bytes: five 32-bit integers here, and one for the meter below.
    ASSERT_EQ(length, 20);
    const std::int32_t expected[5] = {2, 2, 1, 1, 5};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(description[i], expected[i]);
    const auto* meter = static_cast<const std::int32_t*>(p.module->getData(nox::fourcc("CADs"), &length));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(*meter, 0);
    p.midi(0x90, 80, 127);
    p.render(512);
    meter = static_cast<const std::int32_t*>(p.module->getData(nox::fourcc("CADs"), &length));
    // The meter is scaled to 16 steps and rounded to the nearest: 0.47 gives 7.52 + 0.5 = 8.02,
    // which truncates to 8.
    EXPECT_EQ(*meter, int(p.module->meter() * 16.0f + 0.5f));
    EXPECT_GE(*meter, 0);
    EXPECT_LE(*meter, 16);
    // An unknown code answers null and also sets the length to 0, so the 4 left by the call before
    // must not survive.
    EXPECT_EQ(p.module->getData(nox::fourcc("none"), &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(ElectricPianoModel, LongHostBlockRendersInPieces)
{
    // Beyond the noise buffers' length: the same as the audio in short blocks.
    const int total = 32768;
    // Renders the same two notes for a given host block size. Noise is off so that the two results
    // can be compared sample by sample.
    auto renderIn = [&](int block) {
        PianoRig p(block);
        p.set(P::kNoiseOn, 0.0f);
        p.set(P::kDecay, 1.0f);
        p.midi(0x90, 80, 100);
        p.midi(0x90, 87, 90);
        return p.rendered(total);
    };
    const std::vector<float> whole = renderIn(total);
    const std::vector<float> pieces = renderIn(512);
    ASSERT_EQ(whole.size(), pieces.size());
    // The late part must still sound, or two silent tails would agree and the comparison below
    // would say nothing about the end of the long block.
    EXPECT_GT(peakOf(whole, 25000), 1e-3f);
    float worst = 0.0f;
    for (size_t i = 0; i < whole.size(); ++i)
        worst = std::max(worst, std::fabs(whole[i] - pieces[i]));
    EXPECT_LT(worst, 1e-4f);

    // With noise the long block stays finite and sounding to its end.
    PianoRig p(total);
    p.set(P::kNoiseMix, 1.0f);
    p.midi(0x90, 80, 100);
    const std::vector<float> s = p.rendered(total);
    for (float x : s)
        ASSERT_TRUE(std::isfinite(x));
    EXPECT_GT(peakOf(s, 20000, 21000), 0.0f);
}

// ---------------------------------------------------------------------------
// Randomizer

TEST(ElectricPianoRandomizer, GroupsAndHandOver)
{
    PianoRig p;
    randomizer_test::expectGroupsAndHandOver(p.module, p.module->randomizer(),
                                             {"Pickup/Model", "Shape", "Bell", "Noise", "Tremolo"},
                                             ElectricPianoModel::kRandomizerBytes);
}

TEST(ElectricPianoRandomizer, SeriesStartsFromOneBaseUntilAKnobMoves)
{
    PianoRig p;
    ElectricPianoRandomizer& r = p.module->randomizer();
    const std::vector<float> base = valuesOf(p.module);
    // The same seed is set again before the second randomize(), so equal results show that both
    // started from the same base. Had the second started from the first's result, the values would
    // be free to differ.
    platform::seedRandom15(21);
    r.randomize();
    p.render(1024); // the writes land a block later
    const std::vector<float> first = valuesOf(p.module);
    EXPECT_NE(first, base);
    EXPECT_EQ(first[P::kPolyphony], base[P::kPolyphony]) << "polyphony is never randomized";
    EXPECT_TRUE(r.snapshotTaken()) << "its own writes are not a change by hand";
    platform::seedRandom15(21);
    r.randomize();
    p.render(1024);
    EXPECT_EQ(valuesOf(p.module), first) << "the same draws from the same base";
    for (int pass = 0; pass < 20; ++pass) {
        r.randomize();
        p.render(512);
        // These parameters act as switches, so a random pass may leave them at either end but not
        // in between.
        for (int index : {int(P::kTremoloSync), int(P::kTremoloMode), int(P::kPickupOn)}) {
            const float v = p.module->getParameter(index);
            EXPECT_TRUE(v == 0.0f || v == 1.0f) << index << " " << v;
        }
        // With every group enabled, a pass turns these three sections on, so the values drawn for
        // them can be heard.
        for (int index : {int(P::kBellOn), int(P::kNoiseOn), int(P::kTremoloOn)})
            EXPECT_EQ(p.module->getParameter(index), 1.0f) << index;
    }
    // A knob moved by hand makes the changed state the new base.
    p.module->setParameterFromOutside(P::kDecay, 0.9f);
    p.render(512);
    EXPECT_FALSE(r.snapshotTaken());
    const std::vector<float> manual = valuesOf(p.module);
    r.randomize();
    p.render(512);
    // One undo returns to the state with the moved knob and leaves nothing more to undo, so the
    // twenty passes before it are no longer in the history.
    r.undo();
    p.render(512);
    EXPECT_EQ(valuesOf(p.module), manual);
    EXPECT_FALSE(r.canUndo());
}

TEST(ElectricPianoRandomizer, OnlyEnabledGroupsChange)
{
    for (int seed = 1; seed < 12; ++seed) {
        PianoRig p;
        ElectricPianoRandomizer& r = p.module->randomizer();
        p.set(P::kBellOn, 0.0f);
        p.render(512);
        // Leaves group 2, the bell, as the only one enabled. The bell was switched off above, so
        // the final check can see the pass turn it on.
        for (int g : {0, 1, 3, 4})
            r.setGroupEnabled(g, 0);
        const std::vector<float> before = valuesOf(p.module);
        platform::seedRandom15(unsigned(seed));
        r.randomize();
        p.render(512);
        const std::vector<float> after = valuesOf(p.module);
        for (int i = 0; i < P::kParameterCount; ++i) {
            // Relies on the bell's parameters being contiguous from kBellOn to kBellKey2Tune; a
            // new bell parameter outside that range would fail here. Inside it nothing is
            // compared, since a draw may land on the old value.
            if (i < P::kBellOn || i > P::kBellKey2Tune) {
                EXPECT_EQ(after[size_t(i)], before[size_t(i)]) << "seed " << seed << " index " << i;
            }
        }
        EXPECT_EQ(after[P::kBellOn], 1.0f);
    }
}

TEST(ElectricPianoRandomizer, UndoWalksBackAndReportsEveryValue)
{
    randomizer_test::ReportedModule<ElectricPianoModel> rig(kRate);
    // Binds by reference to the rig's own members, so clearing the reports empties the list that
    // the parent fills.
    auto& [parent, info, module] = rig;
    ElectricPianoRandomizer& r = module.randomizer();
    const std::vector<float> start = valuesOf(&module);
    platform::seedRandom15(9);
    parent.reports.clear();
    r.randomize();
    // One report for each parameter, in index order and with no render needed. The list is cleared
    // before each counted step so that reports do not add up.
    ASSERT_EQ(parent.reports.size(), size_t(P::kParameterCount));
    for (int i = 0; i < P::kParameterCount; ++i)
        EXPECT_EQ(parent.reports[size_t(i)].first, i);
    r.randomize();
    const std::vector<float> second = valuesOf(&module);
    r.randomize();
    ASSERT_NE(valuesOf(&module), second);
    parent.reports.clear();
    // Three passes were made: the first undo returns to the second state, and two more reach the
    // start.
    r.undo();
    EXPECT_EQ(valuesOf(&module), second);
    EXPECT_EQ(parent.reports.size(), size_t(P::kParameterCount));
    r.undo();
    r.undo();
    EXPECT_EQ(valuesOf(&module), start);
    EXPECT_FALSE(r.canUndo());
    // Redoes one of the three undone steps, so two remain and canRedo() must still hold.
    r.redo();
    EXPECT_TRUE(r.canRedo());
}
