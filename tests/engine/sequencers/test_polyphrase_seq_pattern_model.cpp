// The phrase sequencer's editing model, driven on a real part in the
// sequencer rig: edits, undo, macro actions and randomize series.
#include "support/SequencerRig.h"

#include "engine/core/FourCC.h"
#include "engine/sequencers/PolyPhraseRandomize.h"
#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/PolyPhraseSeqPatternModel.h"
#include "platform/os/Random.h"

#include "PolyPhraseTestPhrases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;
using Rig = seqtest::Rig<PolyPhraseSeq>;

using polyphrasetest::makePhrase;
using polyphrasetest::note;

// A load also empties the undo, the redo and the randomize series of the phrase, so a test that
// loads first starts without history. A failed ASSERT leaves only this helper, not the test.
void load(PolyPhraseSeq& seq, int n, const PolyPhrase& p)
{
    ASSERT_TRUE(seq.setData(PolyPhraseSeq::kPhrase1 + n, &p, p.blobBytes()));
}

// Loop and used notes must match exactly, the notes byte for byte. An undo that rebuilt a float
// only approximately would fail here, while slots above count are ignored.
bool samePhrase(const PolyPhrase& a, const PolyPhrase& b)
{
    return a.count == b.count && a.start == b.start && a.end == b.end &&
           std::memcmp(a.notes, b.notes, sizeof(PolyPhraseNote) * size_t(a.count)) == 0;
}

// A rig with three notes in phrase 0 and a clock the test moves.
struct ModelRig
{
    // The clock lambda keeps a pointer to this object and reads now at each call, so a test moves
    // time by adding to now. The rig has to stay where it was built, since a copy would still read
    // the clock of the first one.
    ModelRig()
    {
        load(*rig.seq, 0, *makePhrase({note(0, 1, 10), note(2, 1, 20), note(4, 1, 30)}));
        model().setClock([this] { return now; });
    }
    PolyPhraseSeqPatternModel& model() { return rig.seq->patternModel(); }
    const PolyPhrase& phrase(int n = 0) { return rig.seq->phrase(n); }

    Rig rig;
    // In seconds. Only differences matter: the tests add 3 to get past the 2 seconds that separate
    // two undo steps.
    double now = 1000.0;
};

TEST(PolyPhraseSeqPatternModelEdits, TheModelIsHandedOutAsDataId80)
{
    Rig rig;
    int length = 0;
    const void* answer = rig.seq->getData(PolyPhraseSeq::kDataPatternModel, &length);
    ASSERT_NE(answer, nullptr);
    EXPECT_GT(length, 0);
    // The cast has to name the abstract type the part put into the void pointer. From there
    // dynamic_cast checks the real type and reaches the concrete model.
    auto* model = static_cast<AbstractPatternDataModel*>(const_cast<void*>(answer));
    EXPECT_EQ(dynamic_cast<PolyPhraseSeqPatternModel*>(model), &rig.seq->patternModel());
}

// Each case gets a fresh rig, so no edit sees the result of another. The model is read through its
// return value, the store through the phrase, and both must agree.
TEST(PolyPhraseSeqPatternModelEdits, EditsOfTheCurrentPhrase)
{
    struct Case
    {
        const char* name;
        // Runs after the rig has loaded its three notes, so a case that needs other notes simply
        // loads over them.
        std::function<void(ModelRig&)> prepare;
        // Answers what the model returned, mostly the index of the edited note after sorting.
        // Edits that return nothing answer 0, and their checks ignore it.
        std::function<int(PolyPhraseSeqPatternModel&)> edit;
        std::function<void(const PolyPhrase&, int)> check;
    };
    const auto none = [](ModelRig&) {};
    // Pitches arrive as a fraction of 127 and are cut to whole numbers: 0.5 gives 63.5 and is
    // stored as 63, while 1.0 gives 127 and is held at 79, the top of the store. A phrase ends at
    // beat 16, so a length of 20 on the note at beat 4 is cut to 12.
    const std::vector<Case> cases = {
        {"pitch 0.5 is stored pitch 63", none, [](auto& m) { return m.setEventValue(0, 0, 0, 0.5f); },
         [](const PolyPhrase& p, int i) { EXPECT_EQ(p.notes[i].pitch, 63); }},
        {"pitch stays within the store", none, [](auto& m) { return m.setEventValue(0, 0, 0, 1.0f); },
         [](const PolyPhrase& p, int i) { EXPECT_EQ(p.notes[i].pitch, 79); }},
        {"velocity", none, [](auto& m) { return m.setEventValue(0, 1, 2, 0.25f); },
         [](const PolyPhrase& p, int i) { EXPECT_FLOAT_EQ(p.notes[i].velocity, 0.25f); }},
        {"cutoff, decay, pan", none,
         [](auto& m) {
             m.setEventValue(0, 1, 3, 0.1f);
             m.setEventValue(0, 1, 4, 0.2f);
             return m.setEventValue(0, 1, 5, 0.3f);
         },
         [](const PolyPhrase& p, int i) {
             // The lane numbers of the editor do not follow the field order: 3 goes to lane2, 4 to
             // lane3 and 5 to lane1.
             EXPECT_FLOAT_EQ(p.notes[i].lane2, 0.1f);
             EXPECT_FLOAT_EQ(p.notes[i].lane3, 0.2f);
             EXPECT_FLOAT_EQ(p.notes[i].lane1, 0.3f);
         }},
        {"the sounding pitch is not editable", none, [](auto& m) { return m.setEventValue(0, 1, 1, 0.9f); },
         [](const PolyPhrase& p, int i) { EXPECT_EQ(p.notes[i].pitch, 20); }},
        {"length cut at beat 16", none, [](auto& m) { return m.setEventLength(0, 2, 20.0f); },
         [](const PolyPhrase& p, int i) { EXPECT_FLOAT_EQ(p.notes[i].length, 12.0f); }},
        {"length below the grid ignored", none, [](auto& m) { return m.setEventLength(0, 0, 0.1f); },
         [](const PolyPhrase& p, int i) { EXPECT_FLOAT_EQ(p.notes[i].length, 1.0f); }},
        {"start moves and sorts", none, [](auto& m) { return m.setEventStart(0, 0, 3.0f); },
         [](const PolyPhrase& p, int i) {
             // Moved from beat 0 to 3, the note passes the one at beat 2 and lands at index 1. The
             // answer is the new index, which the caller must use from then on.
             EXPECT_EQ(i, 1);
             EXPECT_FLOAT_EQ(p.notes[1].start, 3.0f);
             EXPECT_EQ(p.notes[1].pitch, 10);
         }},
        {"start stays within the phrase", none, [](auto& m) { return m.setEventStart(0, 1, 40.0f); },
         [](const PolyPhrase& p, int i) { EXPECT_FLOAT_EQ(p.notes[i].start, 16.0f); }},
        {"start and pitch", none, [](auto& m) { return m.setEventStartAndValue(0, 2, -5.0f, 0, 0.5f); },
         [](const PolyPhrase& p, int i) {
             // Start -5 is held at 0, where another note already sits. Which of the two comes
             // first is left open, so index 0 and 1 both pass.
             ASSERT_LT(i, 2);
             EXPECT_FLOAT_EQ(p.notes[i].start, 0.0f);
             EXPECT_EQ(p.notes[i].pitch, 63);
         }},
        {"mute", none, [](auto& m) { return int(m.setEventEnabled(0, 1, 2, 1)); },
         [](const PolyPhrase& p, int) { EXPECT_EQ(p.notes[1].flags & PolyPhraseNote::kMuted, 1u); }},
        {"other states are ignored", none, [](auto& m) { return int(m.setEventEnabled(0, 1, 1, 1)); },
         [](const PolyPhrase& p, int) { EXPECT_EQ(p.notes[1].flags, 0u); }},
        {"remove", none, [](auto& m) { return m.removeEvent(0, 1); },
         [](const PolyPhrase& p, int i) {
             // There is no edited note left to point at, hence -1. The later notes close the gap,
             // which brings pitch 30 from index 2 to 1.
             EXPECT_EQ(i, -1);
             EXPECT_EQ(p.count, 2);
             EXPECT_EQ(p.notes[1].pitch, 30);
         }},
        {"add sorted", none, [](auto& m) { return m.addEvent(3.0f, 40.0f); },
         [](const PolyPhrase& p, int i) {
             // Beat 3 falls after the notes at 0 and 2 and before the one at 4. The pitch given to
             // addEvent is a stored pitch, not a fraction as in setEventValue.
             EXPECT_EQ(i, 2);
             EXPECT_EQ(p.count, 4);
             EXPECT_EQ(p.notes[2].pitch, 40);
         }},
        {"add to a full phrase answers -1",
         [](ModelRig& r) {
             std::vector<PolyPhraseNote> full;
             // Starts rise by 1/64 beat, so the notes are already in order, and the remainder by
             // 80 keeps each pitch within 0 to 79.
             for (int i = 0; i < PolyPhrase::kCapacity; ++i)
                 full.push_back(note(float(i) / 64.0f, 0.01f, i % 80));
             load(*r.rig.seq, 0, *makePhrase(full));
         },
         [](auto& m) { return m.addEvent(3.0f, 40.0f); },
         [](const PolyPhrase& p, int i) {
             EXPECT_EQ(i, -1);
             EXPECT_EQ(p.count, PolyPhrase::kCapacity);
         }},
        {"loop start 0.99 with end 8", none,
         [](auto& m) {
             // Loop points are fractions of 16 beats, so 0.99 asks for beat 15.84. The loop keeps
             // at least one beat, and with its end at 8 the start stops at 7.
             m.setLoopStart(0.99f);
             return 0;
         },
         [](const PolyPhrase& p, int) { EXPECT_FLOAT_EQ(p.start, 7.0f); }},
        {"loop end 0 with start 2", [](ModelRig& r) { load(*r.rig.seq, 0, *makePhrase({note(2, 1, 10)}, 2.0f, 8.0f)); },
         [](auto& m) {
             // The same rule from the other side: the end cannot come closer to the start at 2
             // than one beat, so it stops at 3.
             m.setLoopEnd(0.0f);
             return 0;
         },
         [](const PolyPhrase& p, int) { EXPECT_FLOAT_EQ(p.end, 3.0f); }},
        {"quantise on the grid",
         [](ModelRig& r) { load(*r.rig.seq, 0, *makePhrase({note(0.13f, 0.3f, 10), note(1.2f, 0.05f, 12)})); },
         [](auto& m) {
             m.performMacroAction(0);
             return 0;
         },
         [](const PolyPhrase& p, int) {
             // On a grid of a quarter beat 0.13 rounds to 0.25, and the end at 0.43 rounds to 0.5.
             // The length is the distance between the two rounded points, not the rounded 0.3.
             EXPECT_FLOAT_EQ(p.notes[0].start, 0.25f);
             EXPECT_FLOAT_EQ(p.notes[0].length, 0.25f);
             // Its end quantises onto its start: it keeps one grid step.
             EXPECT_FLOAT_EQ(p.notes[1].start, 1.25f);
             // Start 1.2 and end 1.25 both round to 1.25, which would leave a length of zero.
             EXPECT_FLOAT_EQ(p.notes[1].length, 0.25f);
         }},
        {"octave up", none,
         [](auto& m) {
             m.performMacroAction(2);
             return 0;
         },
         [](const PolyPhrase& p, int) { EXPECT_EQ(p.notes[2].pitch, 42); }},
        {"copy to four bars", none,
         [](auto& m) {
             m.performMacroAction(7);
             return 0;
         },
         [](const PolyPhrase& p, int) { EXPECT_GT(p.count, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelRig r;
        c.prepare(r);
        const int result = c.edit(r.model());
        c.check(r.phrase(), result);
        // What the editor reads follows the store.
        EXPECT_EQ(r.model().getEventCount(0), r.phrase().count);
    }
}

TEST(PolyPhraseSeqPatternModelEdits, WhatTheEditorReads)
{
    ModelRig r;
    auto& m = r.model();
    // Types 1 and 2 change places on the way to the editor, and types 6 and 7 have no lane. The
    // loop bound of 8 has to match this table.
    const int expected[] = {0, 2, 1, 3, 4, 5, -1, -1};
    for (int type = 0; type < 8; ++type)
        EXPECT_EQ(m.getValueLaneType(type), expected[type]) << type;
    EXPECT_EQ(m.getValueLaneType(-1), -1);

    EXPECT_EQ(m.getMaxValue(), 127);
    // The model asks its parent at each call instead of keeping the first answer, so a key range
    // that changes later shows up at once.
    r.rig.parent.answer(nox::fourcc("keyr"), std::int32_t(88));
    EXPECT_EQ(m.getMaxValue(), 88);

    const PatternCell cell = m.getEvent(0, 1);
    EXPECT_FLOAT_EQ(cell.start, 2.0f);
    EXPECT_EQ(cell.enabled, 1);
    ASSERT_EQ(cell.values.size(), 6u);
    // Still divided by 127 although the maximum is now 88: the parent's answer changes what
    // getMaxValue reports, not the scale of the cell values.
    EXPECT_FLOAT_EQ(cell.values[0], 20.0f / 127.0f);
    EXPECT_FLOAT_EQ(cell.values[1], 0.7f);
    // The default loop from 0 to 8, given as fractions of the 16 beats. Both are exact in binary,
    // so comparing with == holds.
    EXPECT_EQ(m.getLoopRange(), (std::vector<float>{0.0f, 0.5f}));
    // Nothing plays in this rig, and -1 tells that apart from position 0.
    EXPECT_FLOAT_EQ(m.getPlayPositionNormalized(), -1.0f);

    // The place in this list is also the id that performMacroAction takes, so a reordering would
    // make the edit cases above run other macros.
    const std::vector<std::string> names = {"Quantize phrase as grid",
                                            "Fix event length as grid",
                                            "Move 1 octave up",
                                            "Move 1 octave down",
                                            "Transpose events to minor triad",
                                            "Transpose events to major triad",
                                            "Fix phrase as current transposition",
                                            "Copy Phrase to 4 Bars"};
    const auto actions = m.getMacroActions();
    ASSERT_EQ(actions.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(actions[i].name, names[i]);
        EXPECT_EQ(actions[i].id, int(i));
    }

    int calls = 0;
    // Without captures the lambda converts to a plain function pointer, and the counter travels as
    // the user pointer. Other codes are left out, so the test pins only how often code 1 arrives.
    const auto count = [](void* user, int code) {
        if (code == 1)
            ++*static_cast<int*>(user);
    };
    m.addListener(count, &calls);
    m.setEventValue(0, 0, 2, 0.5f);
    EXPECT_EQ(calls, 1);
    // Taken off with the same function and pointer it was added with. The counter is destroyed
    // before the rig, so the model must not keep the pointer.
    m.removeListener(count, &calls);
}

TEST(PolyPhraseSeqPatternModelEdits, RandomizeOptionsAreTheirPartParameters)
{
    ModelRig r;
    auto& m = r.model();
    const char* names[] = {"Phrase", "Level", "Cutoff", "Decay", "Pan"};
    for (int option = 0; option < 5; ++option) {
        SCOPED_TRACE(option);
        m.setRandomizeOption(option, 1.0f);
        // The option number is the offset from kRandParamReorder. One write has to be visible in
        // three places: the part parameter, the generator and the list the editor reads.
        EXPECT_FLOAT_EQ(r.rig.seq->getParameter(PolyPhraseSeq::kRandParamReorder + option), 1.0f);
        EXPECT_TRUE(r.rig.seq->generator().option(option));
        auto options = m.getRandomizeOptions();
        ASSERT_EQ(options.size(), 5u);
        EXPECT_STREQ(options[size_t(option)].name, names[option]);
        EXPECT_EQ(options[size_t(option)].id, option);
        EXPECT_TRUE(options[size_t(option)].enabled);
        // On only above one half.
        m.setRandomizeOption(option, 0.5f);
        EXPECT_FALSE(m.getRandomizeOptions()[size_t(option)].enabled);
        EXPECT_FALSE(r.rig.seq->generator().option(option));
    }
    m.setRandomizeOption(5, 1.0f); // no such option
    r.rig.seq->setParameter(PolyPhraseSeq::kRandDepth, 0.7f);
    // One depth feeds two amounts. The value amount takes it as it is, while the phrase amount
    // follows its own curve: depth 0.7 already gives 1.0 and depth 0.2 only 0.1.
    EXPECT_FLOAT_EQ(r.rig.seq->generator().phraseAmount(), 1.0f);
    EXPECT_FLOAT_EQ(r.rig.seq->generator().valueAmount(), 0.7f);
    r.rig.seq->setParameter(PolyPhraseSeq::kRandDepth, 0.2f);
    EXPECT_FLOAT_EQ(r.rig.seq->generator().phraseAmount(), 0.1f);
}

TEST(PolyPhraseSeqPatternModelUndo, GesturesGroupIntoSteps)
{
    ModelRig r;
    auto& m = r.model();
    const auto before = std::make_unique<PolyPhrase>(r.phrase());
    // Opens a gesture. The three edits that follow without the clock moving fall into one step, so
    // a single undo takes them all back.
    m.applyEditAction(4);
    m.setEventValue(0, 0, 2, 0.1f);
    m.setEventValue(0, 1, 2, 0.2f);
    m.setEventValue(0, 2, 2, 0.3f);
    ASSERT_TRUE(m.canUndo());
    m.undo();
    EXPECT_TRUE(samePhrase(r.phrase(), *before));
    EXPECT_FALSE(m.canUndo());

    // Two gestures more than 2 seconds apart are two steps.
    ModelRig s;
    auto& n = s.model();
    n.applyEditAction(4);
    n.setEventValue(0, 0, 2, 0.1f);
    const auto first = std::make_unique<PolyPhrase>(s.phrase());
    // 3 seconds is past the limit of 2, so the next gesture opens a step of its own instead of
    // joining the first.
    s.now += 3.0;
    n.applyEditAction(4);
    n.setEventValue(0, 1, 2, 0.2f);
    n.undo();
    EXPECT_TRUE(samePhrase(s.phrase(), *first));
    n.undo();
    // 0.7 is the velocity the helper gives its notes, so the second undo has reached the state
    // before both gestures.
    EXPECT_FLOAT_EQ(s.phrase().notes[0].velocity, 0.7f);
}

TEST(PolyPhraseSeqPatternModelUndo, UndoAndRedoWalkTheSteps)
{
    ModelRig r;
    auto& m = r.model();
    const auto baseline = std::make_unique<PolyPhrase>(r.phrase());
    EXPECT_FALSE(m.canUndo());
    EXPECT_FALSE(m.canRedo());
    m.applyEditAction(4);
    m.setEventValue(0, 0, 0, 0.5f);
    r.now += 3.0;
    m.applyEditAction(4);
    m.setEventLength(0, 1, 3.0f);
    const auto newest = std::make_unique<PolyPhrase>(r.phrase());

    m.undo();
    m.undo();
    EXPECT_TRUE(samePhrase(r.phrase(), *baseline));
    EXPECT_FALSE(m.canUndo());
    // One undo more than there are steps must leave the phrase alone and must not use up a redo;
    // the two redos below still reach the newest state.
    m.undo();
    EXPECT_TRUE(samePhrase(r.phrase(), *baseline));
    m.redo();
    m.redo();
    EXPECT_TRUE(samePhrase(r.phrase(), *newest));
    EXPECT_FALSE(m.canRedo());
}

TEST(PolyPhraseSeqPatternModelUndo, AMacroActionIsOneStepBack)
{
    // Running to kMacroCount brings in a macro added later without a change here. The macros
    // differ in what they touch, from pitches and lengths to the number of notes, and one undo
    // must restore the exact phrase after each.
    for (int id = 0; id < PolyPhraseSeqPatternModel::kMacroCount; ++id) {
        SCOPED_TRACE(id);
        ModelRig r;
        load(*r.rig.seq, 0, *makePhrase({note(0.13f, 0.3f, 10), note(2, 1, 20), note(2, 1, 24), note(4, 1, 30)}));
        const auto before = std::make_unique<PolyPhrase>(r.phrase());
        r.model().performMacroAction(id);
        r.model().undo();
        EXPECT_TRUE(samePhrase(r.phrase(), *before));
    }
}

TEST(PolyPhraseSeqPatternModelUndo, EachPhraseKeepsItsOwnUndo)
{
    ModelRig r;
    auto& m = r.model();
    load(*r.rig.seq, 1, *makePhrase({note(1, 1, 5)}));
    EXPECT_EQ(m.editHistoryCount(), 0);
    EXPECT_FALSE(m.hasRandomizeHistory());
    m.setEventValue(0, 0, 0, 0.5f);
    EXPECT_EQ(m.editHistoryCount(), 1);
    const auto phrase0 = std::make_unique<PolyPhrase>(r.phrase(0));

    const std::int32_t one = 1;
    // The switch through setData is followed by a flush before the phrase is read as current; the
    // edits below would otherwise risk landing in phrase 0.
    r.rig.seq->setData(nox::fourcc("patt"), &one, 4);
    r.rig.flush();
    ASSERT_EQ(r.rig.seq->currentPhrase(), 1);
    EXPECT_FALSE(m.canUndo());
    m.setEventValue(0, 0, 0, 0.25f);
    // 0.25 of 127 is 31.75, stored as 31.
    EXPECT_EQ(r.phrase(1).notes[0].pitch, 31);
    m.undo();
    EXPECT_EQ(r.phrase(1).notes[0].pitch, 5);
    EXPECT_TRUE(samePhrase(r.phrase(0), *phrase0));
    // Still 2 although the step of phrase 1 was just undone, so this is not the number of steps
    // left to undo.
    EXPECT_EQ(m.editHistoryCount(), 2);
}

// A stored phrase loaded over an edited one: neither undo, redo nor the
// randomize series brings back what it replaced.
TEST(PolyPhraseSeqPatternModelUndo, ALoadedPhraseStartsAFreshUndo)
{
    ModelRig r;
    auto& m = r.model();
    // A fixed seed makes the draws repeat, so the test sees the same randomized phrase on each
    // run.
    platform::seedRandom15(3);
    m.randomize();
    r.now += 3.0;
    m.applyEditAction(4);
    m.setEventValue(0, 0, 2, 0.3f);
    // Taking back the later gesture leaves the randomize as a step to undo and the gesture as one
    // to redo. The load then has something to drop on both sides.
    m.undo();
    ASSERT_TRUE(m.canUndo());
    ASSERT_TRUE(m.canRedo());

    load(*r.rig.seq, 0, *makePhrase({note(1, 1, 5), note(3, 1, 7)}));
    const auto loaded = std::make_unique<PolyPhrase>(r.phrase());
    EXPECT_FALSE(m.canUndo());
    EXPECT_FALSE(m.canRedo());
    EXPECT_EQ(m.getRandomizeStepCount(false), 0);
    // With the series emptied by the load this has no step to go back to and must change nothing.
    m.undoRandomize();
    EXPECT_TRUE(samePhrase(r.phrase(), *loaded));

    r.now += 3.0;
    m.applyEditAction(4);
    m.setEventValue(0, 1, 2, 0.2f);
    // The first step after a load has the loaded phrase as its floor: one undo returns to it, and
    // nothing older lies below.
    m.undo();
    EXPECT_TRUE(samePhrase(r.phrase(), *loaded));
    EXPECT_FALSE(m.canUndo());
    // A randomize after the load starts its series from the loaded phrase.
    m.randomize();
    m.undoRandomize();
    EXPECT_TRUE(samePhrase(r.phrase(), *loaded));
}

TEST(PolyPhraseSeqPatternModelUndo, UndoWhilePlayingIsWhatPlays)
{
    Rig rig;
    // A loop of one beat with a single note. Each run of two beats therefore starts the note anew
    // at least once, and the newest recorded note shows the phrase as it is at that moment.
    load(*rig.seq, 0, *makePhrase({note(0, 0.5f, 10)}, 0.0f, 1.0f));
    rig.hostStart();
    rig.midi(0x90, PolyPhraseSeq::kBaseKey, 100);
    const int beat = int(rig.info.samplesPerBeat);
    rig.run(2 * beat, 256);
    const auto played = rig.recorder.notes();
    ASSERT_FALSE(played.empty());
    const int original = played.back().key();

    auto& m = rig.seq->patternModel();
    m.setEventValue(0, 0, 0, 0.5f);
    rig.run(2 * beat, 256);
    // Checks that the edit was audible first; without it the last comparison would also pass if
    // playback ignored both the edit and the undo.
    ASSERT_NE(rig.recorder.notes().back().key(), original);
    m.undo();
    rig.run(2 * beat, 256);
    EXPECT_EQ(rig.recorder.notes().back().key(), original);
}

TEST(PolyPhraseSeqPatternModelRandomize, SeriesStartFromTheirBase)
{
    ModelRig r;
    auto& m = r.model();
    const auto before = std::make_unique<PolyPhrase>(r.phrase());
    platform::seedRandom15(7);
    m.randomize();
    const auto first = std::make_unique<PolyPhrase>(r.phrase());
    EXPECT_TRUE(m.hasRandomizeHistory());
    m.randomize();
    // The flag picks the direction: false counts the steps that can be undone, true those that can
    // be redone.
    EXPECT_EQ(m.getRandomizeStepCount(false), 2);
    m.undoRandomize();
    EXPECT_TRUE(samePhrase(r.phrase(), *first));
    m.undoRandomize();
    EXPECT_TRUE(samePhrase(r.phrase(), *before));
    EXPECT_EQ(m.getRandomizeStepCount(true), 2);
    m.redoRandomize();
    EXPECT_TRUE(samePhrase(r.phrase(), *first));

    // The same draws from the same base give the same result: nothing compounds.
    ModelRig s;
    platform::seedRandom15(7);
    s.model().randomize();
    // Seeding again with the same number repeats the draws for the second randomize. It matches
    // the first result only because both start from the base of the series and not from the phrase
    // as it stands.
    platform::seedRandom15(7);
    s.model().randomize();
    EXPECT_TRUE(samePhrase(s.phrase(), *first));
}

TEST(PolyPhraseSeqPatternModelRandomize, AnEditOrAnOptionChangeEndsTheSeries)
{
    const std::vector<std::pair<const char*, std::function<void(ModelRig&)>>> enders = {
        {"edit", [](ModelRig& r) { r.model().setEventValue(0, 0, 2, 0.3f); }},
        {"macro", [](ModelRig& r) { r.model().performMacroAction(2); }},
        {"option", [](ModelRig& r) { r.rig.seq->setParameter(PolyPhraseSeq::kRandParamReorder + 1, 1.0f); }},
    };
    for (const auto& [name, end] : enders) {
        SCOPED_TRACE(name);
        ModelRig r;
        platform::seedRandom15(3);
        r.model().randomize();
        end(r);
        const auto edited = std::make_unique<PolyPhrase>(r.phrase());
        r.model().randomize();
        EXPECT_EQ(r.model().getRandomizeStepCount(false), 1);
        // Goes back to the phrase as it was after the ender, not to the one before the first
        // randomize. For the option case that is the first randomized result itself, which has
        // become the new base.
        r.model().undoRandomize();
        EXPECT_TRUE(samePhrase(r.phrase(), *edited));
    }
}

TEST(PolyPhraseSeqPatternModelRandomize, ARandomizeIsOneEditUndoStep)
{
    ModelRig r;
    const auto before = std::make_unique<PolyPhrase>(r.phrase());
    platform::seedRandom15(11);
    r.model().randomize();
    ASSERT_TRUE(r.model().canUndo());
    // The general undo is used here, not undoRandomize: a randomize is recorded in both histories,
    // and either one leads back to the phrase before it.
    r.model().undo();
    EXPECT_TRUE(samePhrase(r.phrase(), *before));
}

} // namespace
