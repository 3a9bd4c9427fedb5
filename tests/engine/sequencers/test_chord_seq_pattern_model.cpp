// The chord sequencer's editing models on a real part in the sequencer rig:
// chord cells and their edits, macro actions, edit undo, randomize series
// and the set of phrases.
#include "support/SequencerRig.h"

#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/ChordSeqPatternModel.h"
#include "engine/sequencers/ChordSeqRandomize.h"
#include "engine/sequencers/SmfReader.h"
#include "platform/os/Random.h"

#include "ChordPhraseTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;
using Rig = seqtest::Rig<ChordProcessor>;
using chordtest::makeChords;

// The data id is kPhrase1 plus n, so n counts phrases from 0. An ASSERT in a void helper returns
// only from the helper: after a refused load the calling test is marked failed but runs on.
void load(ChordProcessor& seq, int n, const ChordPhrase& p)
{
    ASSERT_TRUE(seq.setData(ChordProcessor::kPhrase1 + n, &p, p.blobBytes()));
}

// The counts are compared first, so memcmp reads the same number of events from both sides. Events
// beyond the count are ignored. The events are compared as raw bytes, so times must match bit for
// bit, not merely closely.
bool samePhrase(const ChordPhrase& a, const ChordPhrase& b)
{
    return a.count == b.count && a.start == b.start && a.end == b.end
           && std::memcmp(a.events, b.events, sizeof(ChordEvent) * size_t(a.count)) == 0;
}

// Phrase 0: code 8 at 0 and 2, code 10 at 1, code 14 at 9 (beats, half a
// beat long), loop 0 to 16.
struct ChordRig
{
    ChordRig()
    {
        load(*rig.seq, 0,
             *makeChords({{0.0f, 0.5f, 8, 90}, {1.0f, 0.5f, 10, 80}, {2.0f, 0.5f, 8, 70}, {9.0f, 0.5f, 14, 60}}));
        // The model reads the time through this lambda, which captures the rig's address. A
        // ChordRig must therefore stay where it was built, and a test moves time on by adding to
        // now.
        model().setClock([this] { return now; });
    }
    ChordSeqPatternModel& model() { return rig.seq->patternModel(); }
    ChordSeqMultiPatternModel& set() { return rig.seq->multiPatternModel(); }
    // This is a reference to the processor's own phrase, which changes with each edit. A test that
    // needs the earlier state must copy the phrase first.
    const ChordPhrase& phrase(int n = 0) { return rig.seq->phrase(n); }
    // The note-on of chord n and its note-off.
    const ChordEvent& on(int n) { return phrase().events[ChordSeqPatternModel::noteOnIndex(phrase(), n)]; }
    // Chord n is looked up as a note-on, then its note-off is found from that event's index. Both
    // lookups can return -1, which is used here as an index unchecked, so n must name an existing
    // chord with a note-off.
    const ChordEvent& off(int n)
    {
        const int i = ChordSeqPatternModel::noteOnIndex(phrase(), n);
        return phrase().events[ChordSeqPatternModel::noteOffIndex(phrase(), i)];
    }

    Rig rig;
    double now = 1000.0;
};

TEST(ChordSeqPatternModelEdits, CellsShowTheChords)
{
    ChordRig r;
    auto& m = r.model();
    ASSERT_EQ(m.getEventCount(0), 4);
    const PatternCell c = m.getEvent(0, 1);
    EXPECT_FLOAT_EQ(c.start, 1.0f);
    EXPECT_FLOAT_EQ(c.length, 0.5f);
    EXPECT_EQ(c.enabled, 1);
    ASSERT_EQ(c.values.size(), 3u);
    // Values are held as fractions of 127. Code 10 belongs to group 1, so the first value is
    // 1/127, and the second is the velocity, 80/127.
    EXPECT_FLOAT_EQ(c.values[0], 1.0f / 127.0f);
    EXPECT_FLOAT_EQ(c.values[1], 80.0f / 127.0f);
    EXPECT_EQ(m.getValueLaneType(0), 0);
    EXPECT_EQ(m.getValueLaneType(2), 1);
    EXPECT_EQ(m.getValueLaneType(6), 2);
    // Lane numbers are not consecutive: 0, 2 and 6 carry the three value types, and a lane without
    // one gives -1.
    EXPECT_EQ(m.getValueLaneType(1), -1);
    const LaneInfo info = m.getLaneInfo(0);
    EXPECT_FLOAT_EQ(info.scale, 1.0f);
    EXPECT_FLOAT_EQ(info.gridStep, 0.25f);
    EXPECT_EQ(info.modelFields[1], 16);

    // A note-on without a note-off reaches the loop end; a code above 22 is
    // in no group.
    load(*r.rig.seq, 1, *makeChords({{1.0f, 0.0f, 12}, {3.0f, 0.5f, 40}}, 0.0f, 8.0f));
    r.set().selectPattern(1, 0);
    // The select takes effect when a block runs. The model shows the current phrase, so without
    // this run the checks below would still see phrase 0.
    r.rig.run(512, 512);
    ASSERT_EQ(r.rig.seq->currentPhrase(), 1);
    r.model().notifyDataChanged();
    ASSERT_EQ(m.getEventCount(0), 2);
    // The chord starts at beat 1 and the loop ends at beat 8, so the missing note-off gives a
    // length of 8 - 1 = 7.
    EXPECT_FLOAT_EQ(m.getEvent(0, 0).length, 7.0f);
    EXPECT_FLOAT_EQ(m.getEvent(0, 1).values[0], -1.0f / 127.0f);

    // Chord lookups stop at the event count, whatever lies beyond it.
    ChordPhrase stale = *makeChords({{1.0f, 0.5f, 8}});
    // The phrase holds one chord, so its count is 2 and these two events lie just past it. They
    // form a believable chord at beat 3, which a lookup that ignored the count would find as chord
    // 1.
    stale.events[2] = {0x90, 8, 100, 0, 3.0f, 0};
    stale.events[3] = {0x80, 8, 0, 0, 3.5f, 0};
    EXPECT_EQ(ChordSeqPatternModel::noteOnIndex(stale, 1), -1);
    EXPECT_EQ(ChordSeqPatternModel::noteOffIndex(stale, 2), -1);
    load(*r.rig.seq, 1, stale);
    ASSERT_EQ(m.getEventCount(0), 1);
    // Chord 1 does not exist in this phrase. The edit must not reach the leftover events or raise
    // the count.
    EXPECT_EQ(m.setEventValue(0, 1, 1, 0.2f), 1);
    EXPECT_EQ(r.phrase(1).count, 2);
}

TEST(ChordSeqPatternModelEdits, EditsOfTheCurrentPhrase)
{
    // Each case makes one edit and checks its result. The loop below adds the undo checks, so a
    // new case needs only these fields, and loopEnd only if the loop is not the usual 16 beats.
    struct Case
    {
        const char* name;
        std::function<void(ChordRig&)> edit;
        std::function<void(ChordRig&)> check;
        float loopEnd = 16.0f;
    };
    // Group values are given as n/127: 0.5 matches no group and falls back to group 0, code 8. A
    // velocity of 0.5 gives 63.5, stored as 63. Lengths end 0.001 beat early: chord 0 asks for 5
    // beats but stops at 1.999, because code 8 sounds again at beat 2, while code 10 at beat 1
    // does not limit it.
    const std::vector<Case> cases = {
        {"group 3 writes code 5 on both events", [](ChordRig& r) { r.model().setEventValue(0, 1, 0, 3.0f / 127.0f); },
         [](ChordRig& r) {
             // Group numbers do not follow the code order: groups 0 to 4 are codes 8, 10, 12, 5
             // and 14. The note-off has to change along with the note-on, or the pair would
             // disagree.
             EXPECT_EQ(r.on(1).code, 5);
             EXPECT_EQ(r.off(1).code, 5);
         }},
        {"any other group value is group 0", [](ChordRig& r) { r.model().setEventValue(0, 1, 0, 0.5f); },
         [](ChordRig& r) { EXPECT_EQ(r.on(1).code, 8); }},
        {"velocity", [](ChordRig& r) { r.model().setEventValue(0, 0, 1, 0.5f); },
         [](ChordRig& r) { EXPECT_EQ(r.on(0).velocity, 63); }},
        {"strum", [](ChordRig& r) { r.model().setEventValue(0, 0, 2, 0.8f); },
         [](ChordRig& r) { EXPECT_EQ(r.on(0).strum, 2); }},
        {"mute on both events", [](ChordRig& r) { r.model().setEventEnabled(0, 2, 2, 1); },
         [](ChordRig& r) {
             EXPECT_EQ(r.on(2).flags, ChordPhrase::kMuted);
             EXPECT_EQ(r.off(2).flags, ChordPhrase::kMuted);
             EXPECT_EQ(r.model().getEvent(0, 2).enabled, 2);
         }},
        {"length stops before the next chord of its code",
         [](ChordRig& r) { r.model().setEventLength(0, 0, 5.0f); },
         [](ChordRig& r) { EXPECT_FLOAT_EQ(r.off(0).time, 1.999f); }},
        {"a shorter length", [](ChordRig& r) { r.model().setEventLength(0, 0, 1.0f); },
         [](ChordRig& r) { EXPECT_FLOAT_EQ(r.off(0).time, 0.999f); }},
        {"the last chord of a code may reach beat 16", [](ChordRig& r) { r.model().setEventLength(0, 3, 30.0f); },
         [](ChordRig& r) { EXPECT_FLOAT_EQ(r.off(3).time, 15.999f); }},
        {"start alone does nothing", [](ChordRig& r) { EXPECT_EQ(r.model().setEventStart(0, 0, 3.0f), -1); },
         [](ChordRig& r) { EXPECT_FLOAT_EQ(r.on(0).time, 0.0f); }},
        {"start with a group moves the chord",
         [](ChordRig& r) { r.model().setEventStartAndValue(0, 3, 5.0f, 0, 2.0f / 127.0f); },
         [](ChordRig& r) {
             // The chord moves from beat 9 to beat 5 and is still chord 3, since the others start
             // at 0, 1 and 2.
             EXPECT_FLOAT_EQ(r.on(3).time, 5.0f);
             EXPECT_EQ(r.on(3).code, 12);
         }},
        {"remove", [](ChordRig& r) { EXPECT_EQ(r.model().removeEvent(0, 1), -1); },
         [](ChordRig& r) { EXPECT_EQ(r.phrase().count, 6); }},
        {"add in a group", [](ChordRig& r) { EXPECT_GE(r.model().addEvent(12.0f, 4.0f), 0); },
         [](ChordRig& r) {
             // One chord is two events, so 8 becomes 10. addEvent takes the group as a plain
             // number, here 4 for code 14, not as a fraction of 127.
             ASSERT_EQ(r.phrase().count, 10);
             EXPECT_EQ(r.on(4).code, 14);
             EXPECT_FLOAT_EQ(r.on(4).time, 12.0f);
         }},
        {"copy phrase to 4 bars", [](ChordRig& r) { r.model().performMacroAction(0, 0.0f); },
         [](ChordRig& r) {
             EXPECT_FLOAT_EQ(r.phrase().end, 16.0f);
             // With the loop cut to 4 beats, the bar holds the chords at 0, 1 and 2. The next
             // chord is the first one's copy, at 0 + 4 = 4, ahead of anything at beat 9.
             EXPECT_FLOAT_EQ(r.on(3).time, 4.0f);
         },
         4.0f},
    };
    for (const Case& c : cases) {
        // A new rig for each case keeps one case's edits and undo steps out of the next.
        ChordRig r;
        if (c.loopEnd != 16.0f) {
            ChordPhrase shorter = r.phrase();
            shorter.end = c.loopEnd;
            load(*r.rig.seq, 0, shorter);
        }
        // Taken after the shorter loop is loaded, so undo is expected to return to that loop and
        // not to 16 beats.
        const auto before = std::make_unique<ChordPhrase>(r.phrase());
        c.edit(r);
        c.check(r);
        // An undo step must exist exactly when the phrase changed. The case where start alone does
        // nothing covers the other side: no change, no step, and the undo below leaves the phrase
        // as it was.
        EXPECT_EQ(r.model().canUndo(), !samePhrase(*before, r.phrase())) << c.name;
        // Undo returns every edit to the loaded phrase.
        r.model().undo();
        EXPECT_TRUE(samePhrase(*before, r.phrase())) << c.name;
    }
}

TEST(ChordSeqPatternModelEdits, BarsLoopsAndStoredCopies)
{
    ChordRig r;
    auto& m = r.model();
    // x = 1.95 is bar 2: beats 8 to 12.
    m.performMacroAction(1, 1.95f);
    ChordBarClipboard& clip = r.rig.seq->barClipboard();
    ASSERT_EQ(clip.count, 1);
    // Clipboard times count from the start of the copied bar: beat 9 in the bar starting at beat 8
    // is stored as 1.
    EXPECT_FLOAT_EQ(clip.spans[0].start, 1.0f);
    EXPECT_FLOAT_EQ(clip.spans[0].length, 0.5f);
    EXPECT_EQ(clip.spans[0].code, 14);
    EXPECT_FALSE(m.canUndo()) << "copying a bar changes no phrase";
    // Pasted into bar 0, the bar's own chords give way.
    m.performMacroAction(2, 0.0f);
    // Bar 0 loses its chords at 0, 1 and 2 and gains the copied one at 0 + 1 = 1. The source chord
    // at beat 9 stays and becomes chord 1, so the phrase now has 4 events.
    EXPECT_FLOAT_EQ(r.on(0).time, 1.0f);
    EXPECT_EQ(r.on(0).code, 14);
    EXPECT_FLOAT_EQ(r.on(1).time, 9.0f);
    EXPECT_TRUE(m.canUndo());

    m.setLoopStart(0.99f);
    // 0.99 of 16 beats is 15.84, and the loop start lands on beat 15.
    EXPECT_FLOAT_EQ(r.phrase().start, 15.0f);
    m.setLoopEnd(0.0f);
    // An end of 0 would lie before the start, so the loop keeps one beat, from 15 to 16.
    EXPECT_FLOAT_EQ(r.phrase().end, 16.0f);
    EXPECT_EQ(m.getLoopRange(), (std::vector<float>{15.0f / 16.0f, 1.0f}));

    // Reverting to the stored copy is an undo step of its own (loop moves
    // are not).
    r.now += 10.0;
    m.applyEditAction(4);
    m.revertToStoredCopy();
    // The stored copy is the phrase as loaded: all four chords, and the loop start back at 0 as
    // well.
    EXPECT_EQ(r.phrase().count, 8);
    EXPECT_FLOAT_EQ(r.phrase().start, 0.0f);
    EXPECT_EQ(r.on(1).code, 10);
    ASSERT_TRUE(m.canUndo());
    m.undo();
    EXPECT_EQ(r.on(0).code, 14) << "the revert is undone";
    EXPECT_EQ(r.phrase().count, 4);
}

// A stored phrase loaded over an edited one: neither undo, redo nor the
// randomize series brings back what it replaced.
TEST(ChordSeqPatternModelEdits, ALoadedPhraseStartsAFreshUndo)
{
    platform::seedRandom15(5);
    ChordRig r;
    auto& m = r.model();
    // This leaves both an undo step and a step in the randomize series, so the load further down
    // has something to discard in each.
    m.randomize();
    r.now += 10.0;
    m.applyEditAction(4);
    m.setEventValue(0, 0, 1, 0.5f);
    m.undo();
    // The undone velocity edit leaves a redo step, and the randomize below it is still an undo
    // step. Without these two checks, the empty lists after the load would prove nothing.
    ASSERT_TRUE(m.canUndo());
    ASSERT_TRUE(m.canRedo());

    load(*r.rig.seq, 0, *makeChords({{4.0f, 1.0f, 10, 100}, {6.0f, 1.0f, 12, 50}}));
    const auto loaded = std::make_unique<ChordPhrase>(r.phrase());
    EXPECT_FALSE(m.canUndo());
    EXPECT_FALSE(m.canRedo());
    EXPECT_EQ(m.getRandomizeStepCount(false), 0);
    // With no steps left in the series this must do nothing, rather than restore the phrase from
    // before the load.
    m.undoRandomize();
    EXPECT_TRUE(samePhrase(r.phrase(), *loaded));

    r.now += 10.0;
    m.applyEditAction(4);
    m.setEventValue(0, 1, 1, 0.25f);
    m.undo();
    EXPECT_TRUE(samePhrase(r.phrase(), *loaded));
    // One undo uses up the only step, so nothing from before the load lies beneath it.
    EXPECT_FALSE(m.canUndo());
    m.randomize();
    // The new series must take the loaded phrase as its base, not the base of the series begun
    // before the load.
    m.undoRandomize();
    EXPECT_TRUE(samePhrase(r.phrase(), *loaded));
}

TEST(ChordSeqPatternModelEdits, DataNoticesLeaveTheCursorListAlone)
{
    ChordRig r;
    ChordProcessor& seq = *r.rig.seq;
    load(seq, 0, *makeChords({{0.0f, 3.0f, 8}}, 0.0f, 4.0f));
    auto& m = r.model();
    EXPECT_EQ(m.getCursorInfo().count, 0);
    ASSERT_TRUE(seq.setData(ChordProcessor::kDataPlay, nullptr, 0));
    r.rig.run(4096, 512);
    ASSERT_TRUE(seq.isPlaying());
    m.notifyDataChanged();
    // The chord is already sounding, yet the cursor list stays empty until the position notice
    // below rebuilds it.
    EXPECT_EQ(m.getCursorInfo().count, 0) << "only the cells are stale";
    m.notifyPositionChanged();
    const CursorInfo info = m.getCursorInfo();
    ASSERT_EQ(info.count, 1);
    EXPECT_EQ(info.list[0], 0);
    const float position = m.getPlayPositionNormalized();
    EXPECT_GT(position, 0.0f);
    EXPECT_LT(position, 0.25f);
}

TEST(ChordSeqPatternModelRandomize, OptionsAreThePartsParameters)
{
    ChordRig r;
    ChordProcessor& seq = *r.rig.seq;
    auto& m = r.model();
    const char* names[3] = {"Arpeggio", "Velo", "Strum Type"};
    for (int option = 0; option < 3; ++option) {
        m.setRandomizeOption(option, 0.7f);
        // The loop relies on the three option parameters having consecutive ids, in the same order
        // as the names above.
        EXPECT_FLOAT_EQ(seq.getParameter(ChordProcessor::kRandParamReorder + option), 0.7f);
        EXPECT_TRUE(seq.generator().option(option));
        ASSERT_EQ(m.getRandomizeOptions().size(), 3u);
        EXPECT_STREQ(m.getRandomizeOptions()[size_t(option)].name, names[option]);
        EXPECT_TRUE(m.getRandomizeOptions()[size_t(option)].enabled);
        m.setRandomizeOption(option, 0.5f);
        EXPECT_FALSE(m.getRandomizeOptions()[size_t(option)].enabled) << "on only above 0.5";
        EXPECT_FALSE(seq.generator().option(option));
    }
    m.setRandomizeOption(3, 1.0f); // no such option
    seq.setParameter(ChordProcessor::kRandDepth, 0.5f);
    EXPECT_FLOAT_EQ(seq.generator().amount(), 0.5f);
}

TEST(ChordSeqPatternModelRandomize, SeriesStartFromTheBaseAndUndoStepByStep)
{
    platform::seedRandom15(11);
    ChordRig r;
    ChordProcessor& seq = *r.rig.seq;
    auto& m = r.model();
    const auto original = std::make_unique<ChordPhrase>(r.phrase());
    m.randomize();
    const auto first = std::make_unique<ChordPhrase>(r.phrase());
    EXPECT_FALSE(samePhrase(*first, *original));
    m.randomize();
    EXPECT_EQ(m.getRandomizeStepCount(false), 2);
    m.undoRandomize();
    EXPECT_TRUE(samePhrase(r.phrase(), *first));
    m.undoRandomize();
    EXPECT_TRUE(samePhrase(r.phrase(), *original));
    m.redoRandomize();
    EXPECT_TRUE(samePhrase(r.phrase(), *first));

    // An option change ends the series: the next randomize starts from the
    // phrase as it is now.
    seq.setParameter(ChordProcessor::kRandParamVelo, 1.0f);
    // The phrase now equals the first result. The new series takes that as its base, so its step
    // count restarts at 1, and undoing it gives the first result and not the original.
    EXPECT_TRUE(m.randomizeSnapshotTaken());
    m.randomize();
    EXPECT_EQ(m.getRandomizeStepCount(false), 1);
    m.undoRandomize();
    EXPECT_TRUE(samePhrase(r.phrase(), *first));
}

TEST(ChordSeqPatternModelRandomize, VelocityAndStrumVariations)
{
    for (unsigned seed = 1; seed <= 10; ++seed) {
        platform::seedRandom15(seed);
        ChordRig r;
        ChordProcessor& seq = *r.rig.seq;
        // Velocities 1, 126 and 127 sit at the ends of the range, so a variation that is not
        // limited would leave 1 to 127. Several seeds are tried because a single one might only
        // move them inwards.
        load(seq, 0,
             *makeChords({{0.0f, 0.5f, 3, 1}, {1.0f, 0.5f, 16, 127}, {2.0f, 0.5f, 8, 126}, {3.0f, 0.5f, 0, 50}}));
        seq.setParameter(ChordProcessor::kRandParamReorder, 0.0f);
        seq.setParameter(ChordProcessor::kRandParamVelo, 1.0f);
        seq.setParameter(ChordProcessor::kRandParamType, 1.0f);
        seq.setParameter(ChordProcessor::kRandDepth, 1.0f);
        const auto before = std::make_unique<ChordPhrase>(r.phrase());
        r.model().randomize();
        const ChordPhrase& p = r.phrase();
        // This must stop the test on a mismatch, because the loop below uses the same index into
        // both phrases.
        ASSERT_EQ(p.count, before->count) << "no rhythm change without Arpeggio";
        for (int i = 0; i < p.count; ++i) {
            const ChordEvent& e = p.events[i];
            EXPECT_FLOAT_EQ(e.time, before->events[i].time);
            if (e.status != 0x90)
                continue;
            if (e.code == 0) {
                EXPECT_EQ(e.velocity, 50) << "code 0 is not a chord";
                continue;
            }
            EXPECT_GE(e.velocity, 1) << seed;
            EXPECT_LE(e.velocity, 127) << seed;
            if (e.code == 8) {
                EXPECT_EQ(e.strum, 0) << "group 0 keeps its strum";
            }
        }
    }
}

TEST(ChordSeqPatternModelRandomize, AFullPhraseRandomizesWithinTheStore)
{
    platform::seedRandom15(5);
    ChordRig r;
    ChordProcessor& seq = *r.rig.seq;
    std::vector<chordtest::Chord> many;
    // 256 chords at 1/16 beat fill the 16 beats and make 512 events. Each lasts 0.05 beat, less
    // than the 0.0625 between starts, so none overlaps the next.
    for (int i = 0; i < 256; ++i)
        many.push_back({float(i) / 16.0f, 0.05f, 8 + (i % 5) * 2, 1 + i % 127});
    load(seq, 0, *makeChords(many));
    ASSERT_EQ(r.phrase().count, 512);
    seq.setParameter(ChordProcessor::kRandDepth, 1.0f);
    for (int i = 0; i < 5; ++i) {
        r.model().randomize();
        ASSERT_LE(r.phrase().count, ChordPhrase::kCapacity);
        ASSERT_GT(r.phrase().count, 0);
    }
}

// An editor's selects replay the phrase keys; one release ends whatever
// they left down, however the selects and the blocks fall.
TEST(ChordSeqMultiPatternModel, OneReleaseEndsTheReplayedSelects)
{
    const struct
    {
        const char* name;
        std::vector<int> steps; // a phrase to select, or -1 for a block
    } cases[] = {
        {"select, block", {0, -1}},
        {"two selects, a block each", {0, -1, 1, -1}},
        {"two selects in one block", {0, 1, -1}},
        {"the release before the block", {2}},
        {"three selects, the last before the release", {0, -1, 1, -1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChordRig r;
        // Phrases 1 and 2 get the same chords as phrase 0, so every select in the cases has
        // something to play.
        for (int n = 1; n < 3; ++n)
            load(*r.rig.seq, n, r.phrase(0));
        r.rig.flush();
        auto& set = r.set();
        for (int step : c.steps) {
            if (step < 0)
                r.rig.run(512, 512);
            else
                set.selectPattern(step, 1);
        }
        // There is one release however many selects came before it. With the steps {2} no block
        // has run yet, so the select and its release reach the same block.
        set.releasePattern();
        r.rig.run(4096, 64);
        EXPECT_FALSE(r.rig.seq->isPlaying());
        EXPECT_TRUE(r.rig.recorder.soundingKeys().empty());
        // The longer second run would show a key left held or a select replayed late, which could
        // still be silent just after the release.
        r.rig.run(44100, 512);
        EXPECT_TRUE(r.rig.recorder.soundingKeys().empty()) << "nothing starts again";
    }
}

// Under the play command a select is never released, so its key is not
// held: after 'stop' a played key's release ends playback.
TEST(ChordSeqMultiPatternModel, SelectsUnderThePlayCommandHoldNoKey)
{
    ChordRig r;
    ChordProcessor& seq = *r.rig.seq;
    load(seq, 1, r.phrase(0));
    ASSERT_TRUE(seq.setData(nox::fourcc("play"), nullptr, 0));
    r.rig.run(512, 512);
    ASSERT_TRUE(seq.isPlaying());
    r.set().selectPattern(1, 1);
    r.set().releasePattern();
    r.rig.run(512, 512);
    EXPECT_EQ(seq.currentPhrase(), 1);
    ASSERT_TRUE(seq.setData(nox::fourcc("stop"), nullptr, 0));
    r.rig.run(512, 512);
    r.rig.midi(0x90, 36, 100);
    r.rig.run(4096, 512);
    // This is the only key that was played. If the earlier select still counted as a held key, its
    // release would not be the last and playback would go on.
    r.rig.midi(0x80, 36, 0);
    r.rig.run(4096, 64);
    EXPECT_FALSE(seq.isPlaying());
    EXPECT_TRUE(r.rig.recorder.soundingKeys().empty());
}

TEST(ChordSeqMultiPatternModel, SelectClipboardClearAndExport)
{
    ChordRig r;
    ChordProcessor& seq = *r.rig.seq;
    auto& set = r.set();
    int count = 0;
    EXPECT_EQ(set.getChainedPatterns(&count)[0], 0);
    EXPECT_EQ(count, 1);
    for (int n = 0; n < ChordProcessor::kPhrases; ++n)
        EXPECT_STREQ(set.getPatternName(n), "");

    // Select acts as the phrase's key at the next block; release lets it go.
    set.selectPattern(0, 1);
    // The select only starts playback once a block runs, and the release below likewise needs its
    // own run.
    r.rig.run(512, 512);
    EXPECT_TRUE(seq.isPlaying());
    set.releasePattern();
    r.rig.run(512, 64);
    EXPECT_FALSE(seq.isPlaying());

    // An empty clipboard empties the target phrase.
    set.pastePattern(0);
    EXPECT_EQ(r.phrase(0).count, 0);
    load(seq, 0, *makeChords({{0.0f, 0.5f, 8}}, 2.0f, 6.0f));
    set.copyPattern(0);
    set.pastePattern(4);
    EXPECT_TRUE(samePhrase(r.phrase(4), r.phrase(0)));
    set.clearPattern(4);
    EXPECT_EQ(r.phrase(4).count, 0);
    // Clearing removes the events but keeps the loop. The loaded loop of 2 to 6 makes this
    // visible, as it differs from a loop starting at 0.
    EXPECT_FLOAT_EQ(r.phrase(4).start, 2.0f);
    EXPECT_FLOAT_EQ(r.phrase(4).end, 6.0f);

    // Export renders through the voicing of the last chord played.
    load(seq, 0, *makeChords({{0.0f, 1.0f, 8}}, 0.0f, 4.0f));
    r.rig.midi(0x90, 36, 127);
    // The block must run before the export, so that the key has played a chord and there is a
    // voicing to render with.
    r.rig.run(512, 512);
    int length = 0;
    const std::uint8_t* bytes = set.exportMidiFile(0, &length);
    ASSERT_NE(bytes, nullptr);
    SmfReader reader;
    EXPECT_TRUE(reader.load(bytes, length));
    EXPECT_EQ(set.exportMidiFile(-1, &length), nullptr);
    // length still held the size of the first export, so 0 shows that a refused export resets it
    // as well as returning null.
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(set.importMidiData(0, bytes, 10)) << "the chord set imports nothing";
}

} // namespace
