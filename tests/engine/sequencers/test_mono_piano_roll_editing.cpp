// The piano roll's editor actions: note edits, gestures and their undo,
// phrase tools, clipboards and the view block an editor reads.
#include "MonoPianoRollTestSupport.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/sequencers/MonoPianoRoll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Nox::T8;
using namespace pianorolltest;
using A = MonoPianoRoll;

// One editor action in the form data id 78 takes. What k, v and flags mean depends on the action:
// an insert reads k as a position in grid steps and v as the pitch; a move reads k as the note
// index, v as the position and flags as the pitch; a duplicate takes its source note from flags.
// On the quarter-beat grid, {kMoveNote, 0, 8, 5} puts note 0 at beat 2 with pitch 5.
struct Step
{
    int action;
    // Words left out go as 0, so a short initializer such as {A::kGestureEnd} still fills the
    // whole payload.
    int k = 0;
    int v = 0;
    int flags = 0;
};

// A failed ASSERT returns from this helper alone. The calling test runs on, so its later checks
// may fail as well when an action was refused.
void send(MonoPianoRoll& seq, const Step& s)
{
    // The order of these words is the payload's layout, and the size counts too: the same words
    // sent as 15 bytes are refused.
    const std::int32_t words[4] = {s.action, s.k, s.v, s.flags};
    ASSERT_TRUE(seq.setData(78, words, int(sizeof words)));
}

// Notes compared field by field, with their count.
void expectNotes(const PianoRollPhrase& got, const std::vector<PianoRollNote>& want, const std::string& what)
{
    // A wrong count ends the comparison here, so a slot past got.count is never read as a note.
    // The wanted notes must be listed by rising start, the order the phrase keeps them in.
    ASSERT_EQ(got.count, int(want.size())) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        const PianoRollNote& g = got.notes[i];
        const PianoRollNote& w = want[i];
        // Times and lane values come out of float arithmetic, such as 100 / 127 for a velocity, so
        // they get a tolerance; pitch and flags must match exactly.
        EXPECT_NEAR(g.start, w.start, 1e-5) << what << " note " << i;
        EXPECT_NEAR(g.length, w.length, 1e-5) << what << " note " << i;
        EXPECT_EQ(g.pitch, w.pitch) << what << " note " << i;
        EXPECT_NEAR(g.velocity, w.velocity, 1e-5) << what << " note " << i;
        EXPECT_NEAR(g.pan, w.pan, 1e-5) << what << " note " << i;
        EXPECT_NEAR(g.filter, w.filter, 1e-5) << what << " note " << i;
        EXPECT_NEAR(g.decay, w.decay, 1e-5) << what << " note " << i;
        EXPECT_EQ(g.flags, w.flags) << what << " note " << i;
    }
}

// Works on a copy, so the note passed in can be reused. A plain note() has pan 0, filter 1 and
// decay 1, which is why with(n, 0, 1, 0.5f) changes the decay alone.
PianoRollNote with(PianoRollNote n, float pan, float filter, float decay)
{
    n.pan = pan;
    n.filter = filter;
    n.decay = decay;
    return n;
}

// Records the ids of the notices the part raises.
class NoticeLog : public vxObserver
{
public:
    void notify(nox::INode*, int kind, int id, float, const void*, int) override
    {
        // Ids are kept in order of arrival and with repeats, because the view test compares the
        // whole sequence and not just which ids occurred.
        if (kind == 5)
            ids.push_back(id);
    }
    std::vector<int> ids;
};

const int kCrev = nox::fourcc("crev");
const int kVwpt = nox::fourcc("vwpt");
const int kRand = nox::fourcc("rand");

// Positions of the kGrid choice, not lengths. Choice 0 makes a step of 0.125 beat and choice 2 a
// step of 0.25 beat, so the same step number lands on different beats under each.
constexpr int kGrid8th = 0, kGridQuarterBeat = 2;

// A row of the action table: the phrase before, the actions sent in order, and the phrase that
// must result. Grid and page belong to the row because they decide what the numbers in its steps
// mean.
struct ActionCase
{
    const char* name;
    std::vector<PianoRollNote> start;
    std::vector<Step> steps;
    std::vector<PianoRollNote> expected;
    int grid = kGridQuarterBeat;
    // Selects the lane that kSetLane, kDrawLane and kInvertLane work on: 0 velocity, 1 filter, 2
    // decay, 3 pan, 4 glide.
    int page = 0;
    int bar = 0;
};

// The triad rows count chord tones from the pitch of the first note. Major on 2 allows 2, 6 and 9,
// so 5 goes up to 6 and 10 down to 9. Minor on 0 allows 0, 3, 7 and 12, so 5 becomes 3, and 11
// goes to the 12 above it and not back to 7.
TEST(MonoPianoRollEditActions, SequencesOfActionsGiveTheirPhrases)
{
    const PianoRollNote glide = note(0, 1, 0, 1.0f, PianoRollNote::kGlide);
    // Lane values are sent as percent. For velocity, 3 would be 0.03 and is raised to the floor of
    // 0.08, as is 1 - 0.95 = 0.05 when inverted. Pan maps 0 to 100 onto -1 to 1, so 75 gives 0.5.
    // Glide is a flag that sets above 50. With flags 3, kDrawLane nudges each note by 0.01 and a
    // decay already at 1 stays there; with flags 5 it puts the lane back to its default, here pan
    // 0.
    const std::vector<ActionCase> cases = {
        {"insert at 1 shortens the 2-beat note at 0", {note(0, 2, 0)}, {{A::kInsertNote, 4, 7}},
         {note(0, 1, 0), note(1, 0.25f, 7)}},
        {"a 2-beat copy at 2 deletes the notes at 2.5 and 3",
         {note(0, 2, 5), note(2.5f, 2, 1), note(3, 2, 2)},
         {{A::kGestureStartOnNote, 0}, {A::kDuplicateNote, 8, 9, 0}, {A::kGestureEnd}},
         {note(0, 2, 5), note(2, 2, 9)}},
        {"octave up stops at 127", {note(0, 1, 120), note(1, 1, 3)}, {{A::kPhraseTool, A::kOctaveUp}},
         {note(0, 1, 127), note(1, 1, 15)}},
        {"octave down stops at 0", {note(0, 1, 5)}, {{A::kPhraseTool, A::kOctaveDown}}, {note(0, 1, 0)}},
        {"minor triad shift", {note(0, 1, 0), note(1, 1, 5), note(2, 1, 11)}, {{A::kPhraseTool, A::kTriadMinor}},
         {note(0, 1, 0), note(1, 1, 3), note(2, 1, 12)}},
        {"major triad shift", {note(0, 1, 2), note(1, 1, 5), note(2, 1, 10)}, {{A::kPhraseTool, A::kTriadMajor}},
         {note(0, 1, 2), note(1, 1, 6), note(2, 1, 9)}},
        {"inverting velocity keeps 0.08", {note(0, 1, 0, 0.95f), note(1, 1, 0, 0.25f)},
         {{A::kPhraseTool, A::kInvertLane}}, {note(0, 1, 0, 0.08f), note(1, 1, 0, 0.75f)}},
        {"inverting pan, filter and glide by page",
         {with(note(0, 1, 0, 1.0f, PianoRollNote::kGlide), 0.5f, 0.25f, 1.0f)},
         {{A::kPhraseTool, A::kInvertLane}}, {with(note(0, 1, 0), 0.5f, 0.25f, 1.0f)}, kGridQuarterBeat, 4},
        {"lane value 3 gives velocity 0.08", {note(0, 1, 0)}, {{A::kSetLane, 0, 3}}, {note(0, 1, 0, 0.08f)}},
        {"pan lane from percent", {note(0, 1, 0)}, {{A::kSetLane, 0, 75}}, {with(note(0, 1, 0), 0.5f, 1, 1)},
         kGridQuarterBeat, 3},
        {"glide lane: 50 clears", {glide}, {{A::kSetLane, 0, 50}}, {note(0, 1, 0)}, kGridQuarterBeat, 4},
        {"glide lane: 51 sets", {note(0, 1, 0)}, {{A::kSetLane, 0, 51}}, {glide}, kGridQuarterBeat, 4},
        {"a resize below the grid is ignored", {note(0, 1, 0)}, {{A::kResizeNote, 0, 0}, {A::kGestureEnd}},
         {note(0, 1, 0)}},
        {"a resize to 2 beats shortens what it meets", {note(0, 1, 0), note(1.5f, 1, 2)},
         {{A::kGestureStartOnNote, 0}, {A::kResizeNote, 0, 8}, {A::kGestureEnd}},
         {note(0, 2, 0)}},
        {"paste with an empty clipboard does nothing", {note(0, 1, 0)}, {{A::kPastePhrase}}, {note(0, 1, 0)}},
        {"copy then paste over a cleared phrase", {note(0, 1, 4), note(2, 1, 5)},
         {{A::kCopyPhrase}, {A::kClearPhrase}, {A::kPastePhrase}}, {note(0, 1, 4), note(2, 1, 5)}},
        {"toggles of mute and glide", {note(0, 1, 0)},
         {{A::kToggleMute, 0}, {A::kToggleGlide}},
         {note(0, 1, 0, 1.0f, PianoRollNote::kMuted | PianoRollNote::kGlide)}},
        {"delete", {note(0, 1, 0), note(1, 1, 1)}, {{A::kDeleteNote, 0}}, {note(1, 1, 1)}},
        {"all lengths to the grid", {note(0, 1, 0), note(2, 3, 1)}, {{A::kPhraseTool, A::kAllToGrid}},
         {note(0, 0.125f, 0), note(2, 0.125f, 1)}, kGrid8th},
        {"drawing decay on all notes steps by 0.01", {with(note(0, 1, 0), 0, 1, 0.5f), with(note(1, 1, 0), 0, 1, 1)},
         {{A::kDrawLane, 0, 60, 3}, {A::kGestureEnd}},
         {with(note(0, 1, 0), 0, 1, 0.51f), with(note(1, 1, 0), 0, 1, 1)}, kGridQuarterBeat, 2},
        {"drawing filter on one note sets it", {note(0, 1, 0), note(1, 1, 0)},
         {{A::kDrawLane, 1, 30}, {A::kGestureEnd}}, {note(0, 1, 0), with(note(1, 1, 0), 0, 0.3f, 1)},
         kGridQuarterBeat, 1},
        {"a lane reset", {with(note(0, 1, 0, 0.5f), 0.4f, 0.2f, 0.2f)}, {{A::kDrawLane, 0, 0, 5}, {A::kGestureEnd}},
         {with(note(0, 1, 0, 0.5f), 0.0f, 0.2f, 0.2f)}, kGridQuarterBeat, 3},
    };
    for (const ActionCase& c : cases) {
        // A new rig for each row, so the phrase, the view choices or an open gesture of one row
        // cannot change the result of the next.
        Rig rig;
        // The choices have to be in place before the steps go out, since each step is read against
        // the grid and page current at that moment.
        setChoice(*rig.seq, A::kGrid, c.grid, 4);
        setChoice(*rig.seq, A::kViewPage, c.page, 5);
        setChoice(*rig.seq, A::kViewBar, c.bar, 2);
        load(rig, 0, makePhrase(c.start, 0.0f, 16.0f));
        for (const Step& s : c.steps)
            send(*rig.seq, s);
        expectNotes(rig.seq->phrase(0), c.expected, c.name);
    }
}

// The note at 0 would be cut to 0.1 beat, less than the 0.25 grid step, so it goes altogether.
// That leaves the inserted note first in the phrase, hence the returned 0.
TEST(MonoPianoRollEditActions, InsertingJustAfterANoteDeletesWhatWouldBeShorterThanTheGrid)
{
    Rig rig;
    load(rig, 0, makePhrase({note(0, 2, 0)}));
    EXPECT_EQ(rig.seq->insertNote(0, 0.1f, 3, 1.0f), 0);
    expectNotes(rig.seq->phrase(0), {note(0.1f, 0.25f, 3)}, "at 0.1");
}

// A half is 8 beats: bars 1+2 cover beats 0 to 8 and bars 3+4 beats 8 to 16. Copying stores starts
// relative to the half, so beat 12 is kept as beat 4, and pasting adds the offset of the half now
// in view. This is what lets a half be pasted into the other one.
TEST(MonoPianoRollEditActions, CopyHalfAndPasteHalfMoveTwoBarsWithEverythingOfEachNote)
{
    Rig rig;
    const PianoRollNote lanes = with(note(8, 1.5f, 4, 0.5f, PianoRollNote::kGlide | PianoRollNote::kMuted), -0.5f, 0.3f, 0.7f);
    load(rig, 0, makePhrase({note(0, 1, 1), note(2, 1, 2), lanes, note(12, 2, 6, 0.25f)}));
    // Bar 3+4 copied: its notes as bars 1+2, whole.
    setChoice(*rig.seq, A::kViewBar, 1, 2);
    send(*rig.seq, {A::kPhraseTool, A::kCopyHalf});
    PianoRollNote moved = lanes;
    moved.start = 0.0f;
    expectNotes(rig.seq->clipboard(), {moved, note(4, 2, 6, 0.25f)}, "Bar 3+4 copied");
    // Pasted into Bar 1+2: the first half replaced, the second kept.
    setChoice(*rig.seq, A::kViewBar, 0, 2);
    send(*rig.seq, {A::kPhraseTool, A::kPasteHalf});
    expectNotes(rig.seq->phrase(0), {moved, note(4, 2, 6, 0.25f), lanes, note(12, 2, 6, 0.25f)}, "pasted in Bar 1+2");
    // Bar 1+2 copied and pasted into Bar 3+4 gives both halves alike.
    send(*rig.seq, {A::kPhraseTool, A::kCopyHalf});
    expectNotes(rig.seq->clipboard(), {moved, note(4, 2, 6, 0.25f)}, "Bar 1+2 copied");
    // Loading a phrase leaves the clipboard alone, so the paste below still has the notes copied
    // from the earlier phrase. The notes at 8 and 12 must give way; the one at 0 must stay.
    load(rig, 0, makePhrase({note(0, 1, 1), note(8, 4, 9), note(12, 1, 9)}));
    setChoice(*rig.seq, A::kViewBar, 1, 2);
    send(*rig.seq, {A::kPhraseTool, A::kPasteHalf});
    expectNotes(rig.seq->phrase(0), {note(0, 1, 1), lanes, note(12, 2, 6, 0.25f)}, "pasted in Bar 3+4");
}

TEST(MonoPianoRollEditActions, TheDefaultVelocityComesFromAboveAndClearingStopsPlayback)
{
    Rig rig;
    const std::int32_t velocity = 100;
    // The insert action carries no velocity of its own. The part asks up its chain for 'dfvl',
    // gets 100 on the MIDI scale of 127, and stores 100 / 127, about 0.787.
    rig.grandparent.answer(nox::fourcc("dfvl"), velocity);
    load(rig, 0, makePhrase({note(0, 1, 12), note(1, 1, 12)}, 0, 4));
    send(*rig.seq, {A::kInsertNote, 12, 3});
    expectNotes(rig.seq->phrase(0), {note(0, 1, 12), note(1, 1, 12), note(3, 0.25f, 3, 100.0f / 127.0f)}, "insert");

    rig.seq->setData(nox::fourcc("play"), nullptr, 0);
    rig.run(2000, 256);
    ASSERT_TRUE(rig.seq->isPlaying());
    send(*rig.seq, {A::kClearPhrase});
    EXPECT_EQ(rig.seq->phrase(0).count, 0);
    // Clearing removes the notes but keeps the phrase's range.
    EXPECT_EQ(rig.seq->phrase(0).end, 4.0f);
    // Playback has to be over after one more run; nothing is asked of it at the moment of the
    // clear.
    rig.run(512, 256);
    EXPECT_FALSE(rig.seq->isPlaying());
}

// A phrase whose undo entries are counted under a clock the test holds.
struct MonoPianoRollGestureTest : ::testing::Test
{
    void SetUp() override
    {
        // The lambda reads the fixture's member at each call, so adding to now in a test moves the
        // clock for the next edit. Edits meant to become separate undo entries are set 10.0 apart.
        rig.seq->setEditClock([this] { return now; });
        load(rig, 0, makePhrase({note(0, 0.5f, 0), note(2, 0.5f, 1), note(4, 0.5f, 2)}));
    }
    const PianoRollPhrase& phrase() const { return rig.seq->phrase(0); }
    Rig rig;
    double now = 100.0;
};

// Every move in the gesture is worked out from the phrase as it was at the start, so index 0 keeps
// meaning the note first picked up, even after the drag has taken it past note 1. Without that,
// the second move would start from a phrase in which note 1 was already deleted.
TEST_F(MonoPianoRollGestureTest, EachMoveStartsAgainFromTheGesturesStartAndTheDragIsOneUndoEntry)
{
    send(*rig.seq, {A::kGestureStartOnNote, 0});
    // Over note 1 (it goes), then away again (it comes back).
    send(*rig.seq, {A::kMoveNote, 0, 8, 5});
    expectNotes(phrase(), {note(2, 0.5f, 5), note(4, 0.5f, 2)}, "over note 1");
    now += 10.0; // long apart: only the shared action id keeps them together
    send(*rig.seq, {A::kMoveNote, 0, 4, 6});
    expectNotes(phrase(), {note(1, 0.5f, 6), note(2, 0.5f, 1), note(4, 0.5f, 2)}, "moved on");
    send(*rig.seq, {A::kMoveNote, 0, 12, 7});
    send(*rig.seq, {A::kGestureEnd});
    const std::vector<PianoRollNote> dragged = {note(2, 0.5f, 1), note(3, 0.5f, 7), note(4, 0.5f, 2)};
    expectNotes(phrase(), dragged, "dropped");
    EditUndoHistory& history = rig.seq->editHistory(0);
    EXPECT_EQ(history.count(), 2); // the state before and the one drag

    // A resize in a gesture of its own is a second entry; undo walks back.
    now += 10.0;
    // The dropped phrase is sorted by start, so index 2 is now the note at beat 4.
    send(*rig.seq, {A::kGestureStartOnNote, 2});
    send(*rig.seq, {A::kResizeNote, 2, 20});
    send(*rig.seq, {A::kResizeNote, 2, 24});
    send(*rig.seq, {A::kGestureEnd});
    EXPECT_EQ(history.count(), 3);
    PianoRollPhrase state;
    // Undo only writes the earlier state into the argument. The phrase in the part stays as it is
    // until that state is handed to setPhrase.
    ASSERT_TRUE(history.undo(&state));
    expectNotes(state, dragged, "one undo");
    ASSERT_TRUE(history.undo(&state));
    expectNotes(state, {note(0, 0.5f, 0), note(2, 0.5f, 1), note(4, 0.5f, 2)}, "two undos");
}

TEST_F(MonoPianoRollGestureTest, CancellingPutsTheStartBackAndKeepsItUntilTheGestureEnds)
{
    const PianoRollPhrase before = phrase();
    send(*rig.seq, {A::kGestureStart});
    send(*rig.seq, {A::kMoveNote, 1, 16, 3});
    send(*rig.seq, {A::kCancelGesture});
    // A byte comparison is stricter than expectNotes: it also covers the phrase's range and the
    // note slots past the count, so a cancel has to restore the whole struct.
    EXPECT_EQ(std::memcmp(&phrase(), &before, sizeof before), 0);
    // While kept, a move works on the phrase as it is.
    send(*rig.seq, {A::kMoveNote, 0, 1, 0});
    // Both moves last, 0.25 for note 0 and 2.25 for note 1, because neither goes back to the
    // gesture's start.
    send(*rig.seq, {A::kMoveNote, 1, 9, 1});
    expectNotes(phrase(), {note(0.25f, 0.5f, 0), note(2.25f, 0.5f, 1), note(4, 0.5f, 2)}, "kept");
    send(*rig.seq, {A::kKeepGestureOff});
    // With keeping off, the move starts from the gesture's start again: note 0 goes to 0.5 and
    // note 1 falls back from 2.25 to 2.
    send(*rig.seq, {A::kMoveNote, 0, 2, 0});
    expectNotes(phrase(), {note(0.5f, 0.5f, 0), note(2, 0.5f, 1), note(4, 0.5f, 2)}, "restored again");
    send(*rig.seq, {A::kGestureEnd});
    // A cancel with no gesture under way leaves the phrase alone.
    const PianoRollPhrase after = phrase();
    // The start saved by the finished gesture must not be used again; if it were, note 0 would
    // jump from 0.5 back to 0.
    send(*rig.seq, {A::kCancelGesture});
    EXPECT_EQ(std::memcmp(&phrase(), &after, sizeof after), 0);
}

TEST_F(MonoPianoRollGestureTest, UndoAndRedoArePerPhraseAndRestoreWhatPlays)
{
    send(*rig.seq, {A::kInsertNote, 24, 3}); // phrase 0: a note at 6
    // Edit actions go to the phrase in view, so this choice sends the next two inserts to phrase
    // 1.
    setChoice(*rig.seq, A::kViewPhrase, 1, 12);
    send(*rig.seq, {A::kInsertNote, 0, 9}); // phrase 1
    now += 10.0;
    send(*rig.seq, {A::kInsertNote, 8, 9});
    EXPECT_EQ(rig.seq->editHistory(0).count(), 2);
    // The first edit stores two entries, the state before and the state after; the second edit,
    // 10.0 later, adds one.
    EXPECT_EQ(rig.seq->editHistory(1).count(), 3);

    // What the pattern model does: the state back, cursors, playback, view.
    setChoice(*rig.seq, A::kViewPhrase, 0, 12);
    PianoRollPhrase state;
    ASSERT_TRUE(rig.seq->editHistory(0).undo(&state));
    // The history hands out a state without applying it, so the caller sets the phrase first and
    // publishes the view after, or the view would show the old notes.
    rig.seq->setPhrase(0, state);
    rig.seq->publishPatternView();
    expectNotes(phrase(), {note(0, 0.5f, 0), note(2, 0.5f, 1), note(4, 0.5f, 2)}, "undone");
    EXPECT_EQ(rig.seq->patternView().count, 3);
    EXPECT_EQ(rig.seq->noteCursor(0), 0);
    EXPECT_EQ(rig.seq->phrase(1).count, 2);
    ASSERT_TRUE(rig.seq->editHistory(0).redo(&state));
    rig.seq->setPhrase(0, state);
    EXPECT_EQ(phrase().count, 4);
}

// A stored phrase loaded over an edited one: neither undo nor the randomize
// history brings back what it replaced.
TEST_F(MonoPianoRollGestureTest, ALoadedPhraseStartsAFreshUndo)
{
    auto randomBits = [&] {
        int size = 0;
        const void* answer = rig.seq->getData(92, &size);
        // Stays -1 when there is no 4-byte answer, so a missing answer cannot pass for the 0
        // expected after the load.
        std::int32_t bits = -1;
        if (answer && size == 4)
            std::memcpy(&bits, answer, 4);
        return bits;
    };
    send(*rig.seq, {A::kRandomize});
    now += 10.0;
    send(*rig.seq, {A::kInsertNote, 24, 3});
    ASSERT_GE(rig.seq->editHistory(0).count(), 2);
    ASSERT_NE(randomBits(), 0);

    const std::vector<PianoRollNote> loaded = {note(1, 0.5f, 4), note(3, 0.5f, 5)};
    load(rig, 0, makePhrase(loaded));
    EXPECT_EQ(rig.seq->editHistory(0).count(), 0);
    EXPECT_EQ(randomBits(), 0);

    now += 10.0;
    send(*rig.seq, {A::kInsertNote, 8, 9});
    EditUndoHistory& history = rig.seq->editHistory(0);
    // The load emptied the history, so the first edit stores the loaded phrase as its oldest
    // state. One undo reaches it and a second has nowhere to go.
    EXPECT_EQ(history.count(), 2);
    PianoRollPhrase state;
    ASSERT_TRUE(history.undo(&state));
    expectNotes(state, loaded, "undone to the loaded phrase");
    EXPECT_FALSE(history.undo(&state));
}

// The part's own undo model, handed out as data id 93, steps the edited
// phrase's history and restores what plays.
TEST_F(MonoPianoRollGestureTest, TheUndoModelStepsTheEditedPhrase)
{
    int size = 0;
    // The block arrives as an untyped pointer, so the cast is checked against patternModel()
    // before the model is used.
    auto* model = static_cast<NewUndoableSequencerDataModel*>(const_cast<void*>(rig.seq->getData(93, &size)));
    ASSERT_EQ(model, &rig.seq->patternModel());
    EXPECT_EQ(size, 16);
    const PianoRollPhrase before = phrase();
    EXPECT_FALSE(model->canUndo());
    send(*rig.seq, {A::kInsertNote, 24, 3});
    const PianoRollPhrase after = phrase();
    ASSERT_TRUE(model->canUndo());
    rig.seq->setParameter(A::kLatch, 1.0f);
    rig.midi(0x90, 36, 100);
    rig.run(2048, 512);
    ASSERT_TRUE(rig.seq->isPlaying());
    // Called while the part plays. Unlike the raw history, the model puts the phrase back and
    // publishes the view itself, which the checks below rely on.
    model->undo();
    EXPECT_EQ(std::memcmp(&phrase(), &before, sizeof before), 0);
    EXPECT_EQ(rig.seq->patternView().count, 3);
    EXPECT_TRUE(model->canRedo());
    model->redo();
    EXPECT_EQ(std::memcmp(&phrase(), &after, sizeof after), 0);
    EXPECT_FALSE(model->canRedo());
    // Another phrase has its own history.
    setChoice(*rig.seq, A::kViewPhrase, 1, 12);
    // The model follows the phrase in view: phrase 0 could be undone here, but phrase 1 has no
    // edits yet.
    EXPECT_FALSE(model->canUndo());
}

TEST(MonoPianoRollEditView, TheViewBlockShowsTheEditedPhraseAfterEveryChange)
{
    Rig rig;
    NoticeLog log;
    rig.seq->getOrCreateObserverChain()->addObserver(&log);
    int size = 0;
    // Fetched once and read after every later change, so the block must stay at the same address
    // and be updated in place.
    const auto* view = static_cast<const PianoRollViewData*>(rig.seq->getData(79, &size));
    ASSERT_EQ(size, 98332);
    load(rig, 2, makePhrase({with(note(0, 1, 3, 0.555f, PianoRollNote::kGlide), -0.5f, 0.25f, 0.75f), note(8, 2, 7)}, 1, 12));
    setChoice(*rig.seq, A::kViewPhrase, 2, 12);
    setChoice(*rig.seq, A::kViewBar, 1, 2);

    struct PageCase
    {
        int page;
        // Lane values of note 0 and note 1 as the view shows them. A velocity of 0.555 gives 55,
        // cut off and not rounded; pan -0.5 gives 25 and pan 0 gives 50; a set glide shows 100 and
        // a clear one 2.
        std::int32_t first, second;
    };
    for (const PageCase& c : {PageCase{0, 55, 100}, PageCase{1, 25, 100}, PageCase{2, 75, 100}, PageCase{3, 25, 50},
                              PageCase{4, 100, 2}}) {
        setChoice(*rig.seq, A::kViewPage, c.page, 5);
        log.ids.clear();
        // Sent once for each of the five pages. An odd number of toggles leaves note 1 muted,
        // which the flags check after the loop depends on.
        send(*rig.seq, {A::kToggleMute, 1}); // a change that addresses note 1
        EXPECT_EQ(log.ids, (std::vector<int>{kCrev, kVwpt, kRand})) << c.page;
        EXPECT_EQ(view->laneValues[0], c.first) << c.page;
        EXPECT_EQ(view->laneValues[1], c.second) << c.page;
    }
    EXPECT_EQ(view->count, 2);
    EXPECT_EQ(view->end, 12.0f);
    EXPECT_EQ(view->start, 1.0f);
    EXPECT_EQ(view->barOffset, 8.0f);
    EXPECT_EQ(view->editPhrase, 2);
    EXPECT_EQ(view->selectedNote, 1);
    EXPECT_EQ(view->starts[1], 8.0f);
    EXPECT_EQ(view->lengths[1], 2.0f);
    EXPECT_EQ(view->pitches[1], 7);
    // The view carries both pitches: the stored 7 for editing and the one corrected to the scale
    // for showing what sounds.
    EXPECT_EQ(view->playedPitches[1], rig.seq->correctToScale(7));
    EXPECT_EQ(view->flags[0], std::uint32_t(PianoRollNote::kGlide));
    EXPECT_EQ(view->flags[1], std::uint32_t(PianoRollNote::kMuted));

    // An insertion shows at once; a phrase tool raises no 'crev'.
    log.ids.clear();
    send(*rig.seq, {A::kInsertNote, 16, 1});
    EXPECT_EQ(view->count, 3);
    // Step 16 is beat 4, between the notes at 0 and 8, so the new note takes index 1 and the old
    // note 1 moves to 2.
    EXPECT_EQ(view->starts[1], 4.0f);
    send(*rig.seq, {A::kPhraseTool, A::kOctaveUp});
    EXPECT_EQ(view->pitches[0], 15);
    EXPECT_EQ(log.ids, (std::vector<int>{kVwpt, kRand, kVwpt, kRand}));
    // The log is declared after the rig and so destroyed before it; leaving it in the chain would
    // give the rig a dangling observer.
    rig.seq->getOrCreateObserverChain()->removeObserver(&log);
}

TEST(MonoPianoRollEditMends, NoteIndicesOutsideThePhraseAndShortPayloadsChangeNothing)
{
    Rig rig;
    NoticeLog log;
    rig.seq->getOrCreateObserverChain()->addObserver(&log);
    load(rig, 0, makePhrase({note(0, 1, 0), note(2, 1, 1)}));
    const PianoRollPhrase before = rig.seq->phrase(0);
    // The phrase holds two notes, so 2 is the first index past the end. A duplicate takes the bad
    // index in flags, the other actions in k. Each is still accepted by setData, as send requires,
    // and then has no effect: no notice, no undo entry, no selection.
    for (int bad : {-1, 2, 1000, -1000}) {
        for (const Step& s : {Step{A::kDuplicateNote, 4, 3, bad}, Step{A::kDeleteNote, bad}, Step{A::kResizeNote, bad, 12},
                              Step{A::kMoveNote, bad, 12, 4}, Step{A::kToggleMute, bad}, Step{A::kSetLane, bad, 30},
                              Step{A::kDrawLane, bad, 30}, Step{A::kGestureStartOnNote, bad}}) {
            send(*rig.seq, s);
            EXPECT_EQ(std::memcmp(&rig.seq->phrase(0), &before, sizeof before), 0) << s.action << " " << bad;
        }
        send(*rig.seq, {A::kGestureEnd});
    }
    EXPECT_TRUE(log.ids.empty());
    EXPECT_EQ(rig.seq->editHistory(0).count(), 0);
    EXPECT_EQ(rig.seq->selectedNote(), -1);

    const std::int32_t words[4] = {A::kDeleteNote, 0, 0, 0};
    // These words are a valid delete of note 0, so if the size were not checked the count would
    // drop to 1.
    EXPECT_FALSE(rig.seq->setData(78, words, 15));
    EXPECT_FALSE(rig.seq->setData(78, nullptr, 16));
    EXPECT_EQ(rig.seq->phrase(0).count, 2);
    rig.seq->getOrCreateObserverChain()->removeObserver(&log);
}

// A phrase holds at most 64 notes. At 0.125 beat each they fill beats 0 to 8 exactly, which leaves
// bars 3+4 empty but no slot free.
TEST(MonoPianoRollEditMends, NoActionMakesASixtyFifthNote)
{
    Rig rig;
    setChoice(*rig.seq, A::kGrid, kGrid8th, 4);
    std::vector<PianoRollNote> full;
    for (int i = 0; i < 64; ++i)
        full.push_back(note(float(i) * 0.125f, 0.125f, i % 12));
    load(rig, 0, makePhrase(full));
    const PianoRollPhrase before = rig.seq->phrase(0);
    // Everything from beat 8 on is free, so each of these would add.
    send(*rig.seq, {A::kInsertNote, 80, 1});
    send(*rig.seq, {A::kGestureStartOnNote, 0});
    send(*rig.seq, {A::kDuplicateNote, 96, 1, 3});
    send(*rig.seq, {A::kGestureEnd});
    EXPECT_EQ(std::memcmp(&rig.seq->phrase(0), &before, sizeof before), 0);
    // Paste half into bars 3+4 of the full phrase: nothing there to replace.
    send(*rig.seq, {A::kPhraseTool, A::kCopyHalf});
    EXPECT_EQ(rig.seq->clipboard().count, 64);
    // The clipboard now holds 64 notes and stays so through the load below, where this choice of
    // half also still applies.
    setChoice(*rig.seq, A::kViewBar, 1, 2);
    send(*rig.seq, {A::kPhraseTool, A::kPasteHalf});
    EXPECT_EQ(std::memcmp(&rig.seq->phrase(0), &before, sizeof before), 0);
    // Into an emptier phrase it pastes until the phrase is full.
    load(rig, 0, makePhrase({note(0, 0.125f, 0), note(0.5f, 0.125f, 0)}));
    send(*rig.seq, {A::kPhraseTool, A::kPasteHalf});
    // Two notes are there already, so 62 of the 64 fit. The last one pasted is clipboard note 61,
    // at 8 + 61 * 0.125 = 15.625. Multiples of 0.125 are exact in a float, so the start can be
    // compared without a tolerance.
    EXPECT_EQ(rig.seq->phrase(0).count, 64);
    EXPECT_EQ(rig.seq->phrase(0).notes[63].start, 8.0f + 61 * 0.125f);
}

} // namespace
