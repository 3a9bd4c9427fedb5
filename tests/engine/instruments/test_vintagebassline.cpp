// The vintage bass line: pitch and its limit, accents, waveforms, glide and
// the controllers, refused events, the display feed, switches and
// out-of-range values, and its randomizer with its base, history and
// reports.
#include "BlockLengthCheck.h"
#include "BassAndSawRig.h"
#include "RandomizerRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/ParameterTypes.h"
#include "engine/instruments/VintageBassline.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace bass_and_saw_test;
using Nox::T8::VintageBassline;
using Nox::T8::VintageBasslineRandomizer;

namespace {

constexpr float kRate = 44100.0f;

// Offers two ways to play: `noteOn`, `noteOff` and `cc` come from SynthRig, while `engineNote`
// hands the module a raw engine event that can also carry a transpose, a start offset and a
// retrigger byte.
struct BassRig : SynthRig
{
    BassRig() : SynthRig("VintageBassline", kRate, 512) { bass = dynamic_cast<VintageBassline*>(module()); }
    void set(int index, float x) { bass->setParameter(index, x); }
    // An engine note event of kind 0x10 or 0x60.
    bool engineNote(unsigned char kind, int note, int velocity, int transpose = 0, float startOffset = 0.0f,
                    unsigned char retrigger = 0)
    {
        // Starts from zeros so that bytes not set below have a known value. The multi-byte fields
        // go in with memcpy because a byte array gives no alignment or type guarantee for an int
        // or float.
        unsigned char e[128] = {};
        e[0] = kind;
        e[1] = (unsigned char)note;
        e[2] = (unsigned char)velocity;
        std::memcpy(e + 4, &transpose, 4);
        e[16] = retrigger;
        const float pan = 0.5f, cutoff = 1.0f, decay = 1.0f;
        std::memcpy(e + 32, &pan, 4);
        std::memcpy(e + 36, &cutoff, 4);
        std::memcpy(e + 40, &decay, 4);
        std::memcpy(e + 44, &startOffset, 4);
        return bass->handleEvent(e, 0, true);
    }
    // Reads the current display frame, a 32-bit integer. It is copied out, as the returned pointer
    // is only known to point at bytes.
    int frame()
    {
        int length = 0;
        const void* p = bass->getData(nox::fourcc("CADs"), &length);
        EXPECT_EQ(length, 4);
        std::int32_t v = 0;
        std::memcpy(&v, p, 4);
        return v;
    }
    // A long steady note: decay held high, cutoff open.
    void steady()
    {
        set(VintageBassline::kDecay, 1.0f);
        set(VintageBassline::kCutoff, 1.0f);
        set(VintageBassline::kEnvMod, 0.0f);
    }

    VintageBassline* bass = nullptr;
};

// The expected increment in cycles per sample, with note 69 at 110 Hz: 110 / 44100 = 0.002494. The
// audible pitch is half of that, so note 69 sounds at 55 Hz and note 57 at 27.5 Hz.
double inc(int note) { return 110.0 * std::pow(2.0, (note - 69) / 12.0) / kRate; }

} // namespace

TEST(VintageBasslinePitch, NoteSetsTheIncrementAndSoundsHalfOfIt)
{
    for (int note : {45, 69}) {
        BassRig b;
        b.steady();
        ASSERT_TRUE(b.noteOn(note, 100));
        EXPECT_FLOAT_EQ(b.bass->targetIncrement(), float(inc(note)));
        const std::vector<float> out = b.render(44100);
        // Half the increment's frequency: 13.75 Hz for note 45 and 55 Hz for note 69.
        const double hz = inc(note) * kRate * 0.5;
        EXPECT_NEAR(peakNear(out, hz, kRate, 0.05) / hz, 1.0, 0.002) << note;
        // Looks an octave lower still. Energy there would mean that successive cycles differ and
        // the true period is twice as long as expected.
        EXPECT_LT(db(amplitudeAt(out, hz / 2, kRate) / amplitudeAt(out, hz, kRate)), -40.0);
    }
}

TEST(VintageBasslinePitch, NotesPastTheLimitAllSoundTheSamePitch)
{
    std::vector<float> renders[2];
    const int transposes[2] = {20, 40};
    for (int i = 0; i < 2; ++i) {
        BassRig b;
        b.steady();
        // Both notes lie past the limit before clamping: 127 + 20 asks for about 9956 Hz and 127 +
        // 40 for about 31600 Hz, and both must end at 8000.
        ASSERT_TRUE(b.engineNote(0x10, 127, 100, transposes[i]));
        EXPECT_FLOAT_EQ(b.bass->targetIncrement(), 8000.0f / kRate);
        renders[i] = b.render(8192);
    }
    // With the increment clamped to one value nothing else may depend on the transpose, so the
    // samples are compared exactly.
    EXPECT_EQ(renders[0], renders[1]);
}

TEST(VintageBasslineNotes, NotesZeroAndOneActAsNoteOffs)
{
    for (int low : {0, 1}) {
        BassRig b;
        // With no note held, the low note must neither join the held notes nor start the envelope.
        ASSERT_TRUE(b.noteOn(low, 100));
        EXPECT_EQ(b.bass->heldNotes(), 0);
        EXPECT_EQ(b.bass->ampEnvelope(), 0.0f);
        ASSERT_TRUE(b.noteOn(60, 100));
        // It releases its own number, not the sounding key, so note 60 keeps both its place and
        // its pitch.
        ASSERT_TRUE(b.noteOn(low, 100));
        EXPECT_EQ(b.bass->heldNotes(), 1) << "the held note stays";
        EXPECT_FLOAT_EQ(b.bass->targetIncrement(), float(inc(60)));
    }
}

TEST(VintageBasslineNotes, AccentStartsHigherAndFallsToOne)
{
    struct Case
    {
        int velocity;
        float accentLevel;
        float start;
    };
    // An accent needs a velocity above 100 and starts at 1 + 3 x level: 101 at level 0.5 gives 2.5
    // and 127 at level 1 gives 4. Velocity 100, or level 0, starts at a plain 1.
    for (const Case c : {Case{100, 0.5f, 1.0f}, Case{101, 0.5f, 2.5f}, Case{127, 1.0f, 4.0f}, Case{127, 0.0f, 1.0f}}) {
        BassRig b;
        b.set(VintageBassline::kAccentLevel, c.accentLevel);
        ASSERT_TRUE(b.noteOn(60, c.velocity));
        EXPECT_FLOAT_EQ(b.bass->ampEnvelope(), c.start) << c.velocity;
        if (c.start > 1.0f) {
            b.render(1000);
            // The accent falls as e^(-10 t): from 4.0, 1000 frames later it stands at 4 x
            // e^-0.2268, about 3.19.
            EXPECT_NEAR(b.bass->ampEnvelope(), c.start * std::exp(-10.0 * 1000 / kRate), 1e-4);
            // Reaching 1 takes ln(start) / 10 seconds. From 4.0 that is 6113 whole frames; the 2
            // extra step just past the crossing, and the 1000 frames already rendered are taken
            // off.
            b.render(int(kRate * std::log(c.start) / 10.0) + 2 - 1000);
            EXPECT_LT(b.bass->ampEnvelope(), 1.0f);
            // At the accent's rate one frame loses about 0.02 percent, so a frame or two past the
            // crossing the envelope is still above 0.999.
            EXPECT_GT(b.bass->ampEnvelope(), 0.999f);
        }
    }
}

TEST(VintageBasslineWave, HalfIsAPlainSawAndFullASquare)
{
    const double hz = inc(57) * kRate * 0.5;
    // Answers the strongest even harmonic, from the 2nd to the 8th, in dB relative to the
    // fundamental. A square has odd harmonics only, while a saw has them all, its 2nd only 6 dB
    // down, so this one number tells the shapes apart.
    auto evenToFundamental = [&](float wave) {
        BassRig b;
        b.steady();
        b.set(VintageBassline::kWave, wave);
        b.noteOn(57, 100);
        // Discards the first tenth of a second so that the start of the note does not enter the
        // spectrum.
        b.render(4410);
        const std::vector<float> out = b.render(44100);
        const double f = amplitudeAt(out, hz, kRate);
        double worst = -200.0;
        for (int k = 2; k <= 8; k += 2)
            worst = std::max(worst, db(amplitudeAt(out, hz * k, kRate) / f));
        return worst;
    };
    EXPECT_LT(evenToFundamental(1.0f), -30.0);
    EXPECT_GT(evenToFundamental(0.5f), -20.0);
    // No mid-cycle step at 0.5: the oscillator's steps are the cycle ends.
    Nox::T8::BasslineOscillator osc;
    osc.step(0.01f, 1.0f, 0.0f, true); // the first mid-cycle check adds a step of 0
    double sum = 0.0;
    int steps = 0;
    // 1000 frames at an increment of 0.01 cover ten cycles.
    for (int i = 0; i < 1000; ++i) {
        const float r = osc.step(0.01f, 1.0f, 0.0f, true);
        sum += r;
        if (std::fabs(r) > 0.2f)
            ++steps;
    }
    // The tolerance of just over 1 allows for one cycle end falling on the other side of the
    // window's edge.
    EXPECT_NEAR(sum, 10.0, 1.01); // ten cycle ends of height 1
    // Counts the samples above 0.2 and allows three for each cycle end, since a step may be spread
    // over neighbouring samples. A further step in mid-cycle would add to the count.
    EXPECT_LE(steps, 10 * 3);
}

TEST(VintageBasslineNotes, OverlapGlidesWithoutRetriggerAndReleaseGlidesBack)
{
    BassRig b;
    b.set(VintageBassline::kGlide, 0.5f);
    ASSERT_TRUE(b.noteOn(57, 100));
    b.render(2048);
    const float envelope = b.bass->ampEnvelope();
    // The envelope must have left 1 by now, or a retrigger that put it back to 1 could not be told
    // from no retrigger.
    ASSERT_LT(envelope, 1.0f);
    ASSERT_TRUE(b.noteOn(69, 100));
    EXPECT_FLOAT_EQ(b.bass->targetIncrement(), float(inc(69)));
    EXPECT_FLOAT_EQ(b.bass->currentIncrement(), float(inc(57))) << "a legato note glides";
    EXPECT_FLOAT_EQ(b.bass->ampEnvelope(), envelope) << "and does not retrigger";
    // 64 frames is short enough to catch the glide on its way, strictly between the two pitches.
    b.render(64);
    EXPECT_GT(b.bass->currentIncrement(), float(inc(57)));
    EXPECT_LT(b.bass->currentIncrement(), float(inc(69)));
    b.render(44100);
    EXPECT_NEAR(b.bass->currentIncrement(), float(inc(69)), 1e-6);
    const float before = b.bass->ampEnvelope();
    // Key 57 is still down, so releasing 69 turns the target back to it, and the envelope again
    // carries on unbroken.
    ASSERT_TRUE(b.noteOff(69));
    EXPECT_FLOAT_EQ(b.bass->targetIncrement(), float(inc(57)));
    EXPECT_FLOAT_EQ(b.bass->ampEnvelope(), before);
    b.render(44100);
    EXPECT_NEAR(b.bass->currentIncrement(), float(inc(57)), 1e-6);
}

// A volume and drive change ramps alike in any block length, and a note
// after the last one fell silent meets the same oscillator and filter.
TEST(VintageBasslineBlocks, RampsAndSilenceDoNotFollowTheBlockLength)
{
    // Plays one fixed score on a new rig, rendered in blocks of the given length. All events fall
    // between `add` calls, so they land on the same frames whatever the length, and differences
    // can come only from the block handling.
    auto play = [](int block) {
        BassRig b;
        b.set(VintageBassline::kDecay, 0.2f);
        std::vector<float> out;
        auto add = [&](int frames) {
            const std::vector<float> part = b.render(frames, block);
            out.insert(out.end(), part.begin(), part.end());
        };
        b.noteOn(45, 100);
        add(3000);
        // Volume (controller 7) and drive change together while the note sounds, so both ramps run
        // across block borders.
        b.cc(7, 40);
        b.set(VintageBassline::kDrive, 0.8f);
        add(5000);
        b.noteOff(45);
        // About 0.68 s after the release: long enough for the note to fall silent before the next
        // one starts, so any state that idle blocks advance differently shows up in that note.
        add(30000);
        b.noteOn(52, 110);
        add(4000);
        return out;
    };
    expectSameAtEveryBlockLength(play);
}

TEST(VintageBasslineControllers, PortamentoFromTheControllersNoteAndResetAllChangesNothing)
{
    {
        BassRig b;
        // Controller 84 names the note the next glide starts from, so note 60 begins at the pitch
        // of 48 although no key was held.
        ASSERT_TRUE(b.cc(84, 48));
        ASSERT_TRUE(b.noteOn(60, 100));
        EXPECT_FLOAT_EQ(b.bass->currentIncrement(), float(inc(48)));
        EXPECT_FLOAT_EQ(b.bass->targetIncrement(), float(inc(60)));
        b.noteOff(60);
        b.render(2048);
        ASSERT_TRUE(b.noteOn(62, 100));
        EXPECT_FLOAT_EQ(b.bass->currentIncrement(), float(inc(62))) << "armed for one note only";
    }
    std::vector<float> renders[2];
    // The two runs are identical but for controller 121 (reset all controllers). It must be
    // accepted, yet leave every sample as it was.
    for (int withReset = 0; withReset < 2; ++withReset) {
        BassRig b;
        b.noteOn(50, 110);
        b.render(1000);
        if (withReset) {
            EXPECT_TRUE(b.cc(121, 0));
        }
        b.noteOn(55, 90);
        renders[withReset] = b.render(4000);
    }
    EXPECT_EQ(renders[0], renders[1]);
}

TEST(VintageBasslineNotes, ExtendedNoteThatBeganTooEarlyIsRefused)
{
    struct Case
    {
        float startOffset;
        bool taken;
    };
    // The limit itself is allowed: -0.02 is taken while -0.0201 is refused.
    for (const Case c : {Case{-0.03f, false}, Case{-0.0201f, false}, Case{-0.02f, true}, Case{0.0f, true}}) {
        BassRig b;
        EXPECT_EQ(b.engineNote(0x60, 60, 100, 0, c.startOffset), c.taken) << c.startOffset;
        // A refused event must leave no trace among the held notes, as no note-off can be expected
        // to match it.
        EXPECT_EQ(b.bass->heldNotes(), c.taken ? 1 : 0);
    }
}

TEST(VintageBasslineDisplay, DescriptionAndFramesByWaveAndIdleTime)
{
    BassRig b;
    int length = 0;
    const auto* description = static_cast<const std::int32_t*>(b.bass->getData(nox::fourcc("CADi"), &length));
    // Stops the test unless five 32-bit integers are there, since the next line reads all five.
    ASSERT_EQ(length, 20);
    EXPECT_EQ(std::vector<std::int32_t>(description, description + 5), (std::vector<std::int32_t>{1, 1, 1, 1, 4}));
    EXPECT_EQ(b.frame(), 0) << "nothing played yet";
    struct Case
    {
        float wave;
        int low, high;
    };
    // Each wave range has its own 16 frames, and frame 0 is left for the idle display: low
    // settings use 1 to 16, the middle 17 to 32 and high ones 33 to 48.
    for (const Case c : {Case{0.2f, 1, 16}, Case{0.5f, 17, 32}, Case{0.9f, 33, 48}}) {
        b.set(VintageBassline::kWave, c.wave);
        b.noteOn(45, 100);
        b.render(512);
        EXPECT_GE(b.frame(), c.low);
        EXPECT_LE(b.frame(), c.high);
        b.noteOff(45);
        b.render(int(0.45f * kRate));
        EXPECT_NE(b.frame(), 0) << "under half a second without a note";
        // Brings the idle time to about 0.51 s, just past the half second, so the display must be
        // back at 0. The next case then also starts from idle.
        b.render(int(0.06f * kRate));
        EXPECT_EQ(b.frame(), 0);
    }
}

TEST(VintageBasslineParameters, SwitchesActFromHalfAsTheirTextsSay)
{
    for (int index : {int(VintageBassline::kInvert), int(VintageBassline::kDriveType)}) {
        const vxParameterType* type = BassRig().bass->getParameterInfo(index)->type;
        // Renders on a new rig for each value, so two renders can differ through the switch
        // setting alone.
        auto renderAt = [&](float x) {
            BassRig b;
            // Some drive is needed, or the drive type might make no audible difference and the
            // last comparison would fail.
            b.set(VintageBassline::kDrive, 0.6f);
            b.set(index, x);
            b.noteOn(45, 120);
            return b.render(4096);
        };
        EXPECT_EQ(type->toIndex(0.49f), 0);
        EXPECT_EQ(type->toIndex(0.5f), 1);
        EXPECT_EQ(renderAt(0.49f), renderAt(0.0f)) << index;
        EXPECT_EQ(renderAt(0.5f), renderAt(1.0f)) << index;
        // Without this check the two equalities above would also hold for a switch that did
        // nothing.
        EXPECT_NE(renderAt(0.49f), renderAt(0.5f)) << index;
    }
}

TEST(VintageBasslineParameters, OutOfRangeValuesFollowTheRule)
{
    BassRig b;
    expectOutOfRangeRule(b.bass, VintageBassline::kAccentDecay, 0.35f);
    expectOutOfRangeRule(b.bass, VintageBassline::kLevel, 0.7071f);
    // Plays an accented note after the out-of-range writes, to show that none of them has left a
    // value that turns the sound into NaN or infinity.
    b.noteOn(40, 127);
    for (float x : b.render(4096))
        ASSERT_TRUE(std::isfinite(x));
}

// ---------------------------------------------------------------------------
// Randomizer

namespace {

std::vector<float> valuesOf(vxDSP* module)
{
    return randomizer_test::valuesOf(module, VintageBassline::kParameterCount);
}

} // namespace

TEST(VintageBasslineRandomizer, GroupsAndHandOver)
{
    BassRig b;
    randomizer_test::expectGroupsAndHandOver(b.bass, b.bass->randomizer(),
                                             {"Oscillator", "Filter", "Envelope", "Accent", "Distortion"},
                                             VintageBassline::kRandomizerBytes);
}

TEST(VintageBasslineRandomizer, SeriesStartsFromOneBaseUntilAKnobMoves)
{
    BassRig b;
    VintageBasslineRandomizer& r = b.bass->randomizer();
    b.noteOn(45, 100);
    const std::vector<float> base = valuesOf(b.bass);
    platform::seedRandom15(21);
    r.randomize();
    b.render(1024); // the writes land a block later
    const std::vector<float> first = valuesOf(b.bass);
    EXPECT_NE(first, base);
    EXPECT_TRUE(r.snapshotTaken()) << "its own writes are not a change by hand";
    // Seeding alike repeats the draws, so an equal result proves that each pass starts from the
    // first base. Building on the previous result would drift away from `first`.
    for (int pass = 0; pass < 3; ++pass) {
        platform::seedRandom15(21);
        r.randomize();
        b.render(1024);
        EXPECT_EQ(valuesOf(b.bass), first) << "the same draws from the same base";
    }
    EXPECT_EQ(r.canUndo(), true);
    // Switches land on 0 or 1; the level on (|f| f + 1) / 2.
    for (int pass = 0; pass < 20; ++pass) {
        r.randomize();
        b.render(512);
        for (int index : {int(VintageBassline::kInvert), int(VintageBassline::kDriveType)}) {
            const float v = b.bass->getParameter(index);
            EXPECT_TRUE(v == 0.0f || v == 1.0f) << v;
        }
    }
    // A knob moved by hand: the changed state is the new base, the history
    // starts again.
    b.bass->setParameterFromOutside(VintageBassline::kCutoff, 0.9f);
    b.render(512);
    EXPECT_FALSE(r.snapshotTaken());
    const std::vector<float> manual = valuesOf(b.bass);
    r.randomize();
    b.render(512);
    // One step back has to lead to the state set by hand, and nothing may lie before it: the
    // earlier series is no longer reachable.
    r.undo();
    b.render(512);
    EXPECT_EQ(valuesOf(b.bass), manual);
    EXPECT_FALSE(r.canUndo());
}

TEST(VintageBasslineRandomizer, LevelFollowsItsCurve)
{
    // Only the distortion group: draws t, then Drive, DriveType and Level.
    BassRig b;
    VintageBasslineRandomizer& r = b.bass->randomizer();
    // Groups 0 to 3 are turned off, which leaves group 4, the distortion, as the only one that
    // draws numbers.
    for (int g = 0; g < 4; ++g)
        r.setGroupEnabled(g, 0);
    const float level = b.bass->getParameter(VintageBassline::kLevel);
    platform::seedRandom15(5);
    // Repeats the randomizer's draws in its own order, so the two unused calls for Drive and
    // DriveType are needed to bring `u` to the Level draw.
    const float t = float(platform::random15()) / 32767.0f;
    platform::random15();
    platform::random15();
    const float u = float(platform::random15()) / 32767.0f;
    // The weights 0.8 (1 - t) and 0.2 + 0.8 t add up to 1, so y stays within 0 to 1. At t = 0 a
    // fifth is random, at t = 1 all of it.
    const float y = 0.8f * (1.0f - t) * level + (0.2f + 0.8f * t) * u;
    const float f = 2.0f * y - 1.0f;
    // The prediction has used up the sequence, so it is seeded again for the real run.
    platform::seedRandom15(5);
    r.randomize();
    b.render(256);
    // The curve is flat around the middle: y = 0.75 gives f = 0.5 and a level of 0.625, while y =
    // 0.5 stays at 0.5.
    EXPECT_NEAR(b.bass->getParameter(VintageBassline::kLevel), (std::fabs(f) * f + 1.0f) / 2.0f, 1e-6);
    EXPECT_FLOAT_EQ(b.bass->getParameter(VintageBassline::kWave), 0.5f) << "disabled groups stay";
}

TEST(VintageBasslineRandomizer, UndoAndRedoSetAndReportAllValues)
{
    randomizer_test::ReportedModule<VintageBassline> rig(kRate);
    auto& [parent, info, module] = rig;
    VintageBasslineRandomizer& r = module.randomizer();
    platform::seedRandom15(9);
    r.randomize();
    const std::vector<float> first = valuesOf(&module);
    // A second series step (the same base) is a further history entry.
    r.randomize();
    const std::vector<float> second = valuesOf(&module);
    ASSERT_NE(first, second);
    // Forgets the reports of the two randomizations so that only those of the undo are counted.
    parent.reports.clear();
    r.undo();
    EXPECT_EQ(valuesOf(&module), first);
    ASSERT_EQ(parent.reports.size(), size_t(VintageBassline::kParameterCount));
    for (int i = 0; i < VintageBassline::kParameterCount; ++i) {
        // Reports must come in index order, one for each parameter, even where the undo left a
        // value unchanged.
        EXPECT_EQ(parent.reports[size_t(i)].first, i);
        EXPECT_EQ(parent.reports[size_t(i)].second, first[size_t(i)]);
    }
    parent.reports.clear();
    r.redo();
    EXPECT_EQ(valuesOf(&module), second);
    EXPECT_EQ(parent.reports.size(), size_t(VintageBassline::kParameterCount));
    EXPECT_TRUE(r.snapshotTaken());
    // The history keeps 30 snapshots: 29 steps back at most.
    for (int pass = 0; pass < 40; ++pass)
        r.randomize();
    int steps = 0;
    // The bound of 100 ends the loop should `canUndo` never turn false; the count would then fail
    // the check below.
    for (; r.canUndo() && steps < 100; ++steps)
        r.undo();
    EXPECT_EQ(steps, VintageBasslineRandomizer::kHistoryDepth - 1);
}
