#include "engine/drum/EditHistory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace Nox::T8;

namespace {

// States are one 32-bit word, the value named.
using State = std::int32_t;

State undone(SnapshotHistory& h)
{
    State s = -1;
    EXPECT_TRUE(h.undo(&s));
    return s;
}

State redone(SnapshotHistory& h)
{
    State s = -1;
    EXPECT_TRUE(h.redo(&s));
    return s;
}

// An undo history whose clock the test sets.
struct Undo
{
    Undo() : history(sizeof(State), [this] { return now; }) {}

    void push(State s, int edit, bool untimed = false, int tag = 0) { history.push(&s, edit, tag, untimed); }
    State newest(int depth = 0) const
    {
        const std::uint8_t* e = history.entry(depth);
        State s = -1;
        if (e)
            std::memcpy(&s, e, sizeof s);
        return s;
    }

    double now = 1000.0;
    EditUndoHistory history;
};

} // namespace

TEST(SnapshotHistory, StepsBackAndForthThroughItsRing)
{
    SnapshotHistory h(3, sizeof(State));
    const State a = 1, b = 2, c = 3, d = 4;
    EXPECT_EQ(h.push(&a), 0); // the starting point
    h.push(&b);
    EXPECT_EQ(h.push(&c), 2);
    EXPECT_EQ(undone(h), b);
    EXPECT_EQ(undone(h), a);
    EXPECT_EQ(h.undoCount(), 0);
    EXPECT_EQ(h.redoCount(), 2);
    EXPECT_EQ(redone(h), b);
    EXPECT_EQ(h.undoCount(), 1);
    EXPECT_EQ(h.redoCount(), 1);

    // A push after undos drops what could be redone.
    State out = 0;
    EXPECT_TRUE(h.undo(&out));
    h.push(&d);
    EXPECT_EQ(h.redoCount(), 0);
    EXPECT_EQ(h.base() ? *reinterpret_cast<const State*>(h.base()) : -1, a);
}

TEST(SnapshotHistory, AFullRingOverwritesItsOldestSlotAndNeverStepsOntoTheShownState)
{
    SnapshotHistory h(3, sizeof(State));
    for (State s : {1, 2, 3, 4}) // 4 takes the slot of 1
        h.push(&s);
    // Three slots hold 4 (shown), 3 and 2: two steps lead back.
    EXPECT_EQ(h.undoCount(), 2);
    EXPECT_EQ(undone(h), 3);
    EXPECT_EQ(undone(h), 2);
    EXPECT_EQ(h.undoCount(), 0);
    State out = -1;
    EXPECT_FALSE(h.undo(&out)); // the next slot back holds 4
    EXPECT_EQ(out, -1);
    EXPECT_EQ(redone(h), 3);
    EXPECT_EQ(redone(h), 4);
    EXPECT_FALSE(h.redo(&out));
    EXPECT_EQ(out, -1);
}

TEST(SnapshotHistory, NullStatesAndEmptyHistoriesStoreAndGiveNothing)
{
    SnapshotHistory h(3, sizeof(State));
    State out = 7;
    EXPECT_FALSE(h.undo(&out));
    EXPECT_FALSE(h.redo(&out));
    EXPECT_EQ(h.push(nullptr), 0);
    EXPECT_EQ(h.base(), nullptr);
    EXPECT_FALSE(h.undo(&out));
    EXPECT_EQ(out, 7);
    const State a = 1;
    h.push(&a);
    EXPECT_EQ(h.push(nullptr), 0);
    EXPECT_EQ(h.undoCount(), 0);
}

TEST(EditUndoHistory, FoldsOneGestureAndRapidEditsIntoOneEntry)
{
    struct Case
    {
        const char* name;
        int secondEdit;
        double gap;
        bool firstUntimed;
        int entries;
    };
    const Case cases[] = {
        {"same edit id, much later", 7, 60.0, false, 1},
        {"other edit id, 3 s later", 8, 3.0, false, 2},
        {"other edit id, 0.5 s later", 8, 0.5, false, 1},
        {"other edit id, 0.5 s after an untimed push", 8, 0.5, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Undo u;
        u.now = 1000.2;
        u.push(10, c.firstUntimed ? EditUndoHistory::kUntimedEdit : 7, c.firstUntimed);
        u.now += c.gap;
        u.push(20, c.secondEdit);
        EXPECT_EQ(u.history.count(), c.entries);
        EXPECT_EQ(u.newest(), 20); // a merge keeps the second state
    }

    // A run is measured from its first timed entry: edits 1 s apart fold
    // until 2 s have passed since the first.
    Undo u;
    u.push(1, 1);
    u.now += 1.0;
    u.push(2, 2);
    u.now += 1.0;
    u.push(3, 3);
    EXPECT_EQ(u.history.count(), 2);
    EXPECT_EQ(u.newest(1), 2);
}

TEST(EditUndoHistory, AnUnchangedStateIsNotStoredButEndsTheUndo)
{
    Undo u;
    u.push(1, 1);
    u.now += 10;
    u.push(2, 2);
    State out = 0;
    ASSERT_TRUE(u.history.undo(&out));
    EXPECT_EQ(out, 1);
    ASSERT_TRUE(u.history.redo(&out));
    EXPECT_EQ(out, 2);
    EXPECT_EQ(u.history.undoDepth(), 0);

    // Equal to the newest entry: nothing stored.
    u.now += 10;
    u.push(2, 3);
    EXPECT_EQ(u.history.count(), 2);

    // An undo, then an edit equal to the newest entry: the restored state
    // is written back over the newest entry first, so the edit is a change.
    ASSERT_TRUE(u.history.undo(&out));
    EXPECT_EQ(u.history.undoDepth(), 1);
    u.now += 10;
    u.push(2, 4);
    EXPECT_EQ(u.history.undoDepth(), 0);
    EXPECT_EQ(u.history.count(), 3);
    EXPECT_EQ(u.newest(0), 2);
    EXPECT_EQ(u.newest(1), 1); // was 2: the restored state written back
    EXPECT_EQ(u.newest(2), 1);

    // An undo, then an edit that leaves the restored state as it is: nothing
    // new is stored, and the history stands at its newest entry again.
    ASSERT_TRUE(u.history.undo(&out));
    EXPECT_EQ(out, 1);
    u.now += 10;
    u.push(1, 5);
    EXPECT_EQ(u.history.count(), 3);
    EXPECT_EQ(u.history.undoDepth(), 0);
    EXPECT_EQ(u.newest(0), 1);
}

TEST(EditUndoHistory, KeepsThirtyEntriesAndStopsAtBothEnds)
{
    Undo u;
    for (State s = 0; s < 31; ++s) {
        u.now += 10;
        u.push(s, s);
    }
    EXPECT_EQ(u.history.count(), 30);
    EXPECT_EQ(u.newest(29), 1); // 0 is gone

    State out = -1;
    EXPECT_FALSE(u.history.redo(&out));
    int steps = 0;
    while (u.history.undo(&out))
        ++steps;
    EXPECT_EQ(steps, 29);
    EXPECT_EQ(out, 1); // the oldest entry
    EXPECT_TRUE(u.history.redo(&out));
    EXPECT_EQ(out, 2);

    u.history.clear();
    EXPECT_EQ(u.history.count(), 0);
    EXPECT_FALSE(u.history.undo(&out));
    EXPECT_EQ(u.history.entry(0), nullptr);
    u.push(5, 1); // a cleared history starts afresh, even with the old edit id
    EXPECT_EQ(u.history.count(), 1);
    EXPECT_EQ(u.newest(), 5);
}

TEST(EditUndoHistory, EntriesKeepTheirTagsAndNullStatesDoNothing)
{
    Undo u;
    u.history.push(nullptr, 1, 0, false);
    EXPECT_EQ(u.history.count(), 0);
    u.push(1, 1, false, 11);
    u.push(2, 1, false, 12); // folded: the tag follows the state
    int tag = 0;
    ASSERT_NE(u.history.entry(0, &tag), nullptr);
    EXPECT_EQ(tag, 12);
}

TEST(EditUndoHistory, TheDefaultClockIsSteadyAndCountsOn)
{
    const double a = EditUndoHistory::steadySeconds();
    const double b = EditUndoHistory::steadySeconds();
    EXPECT_GT(a, 0.0);
    EXPECT_GE(b, a);
    EditUndoHistory h(sizeof(State));
    const State s = 1, t = 2;
    h.push(&s, 1, 0, false);
    h.push(&t, 2, 0, false); // well inside 2 s
    EXPECT_EQ(h.count(), 1);
}

TEST(EditStateBufferingDataModel, KeepsTheLatestCopyPerId)
{
    auto model = std::make_unique<EditStateBufferingDataModel>();
    const char first[] = "first";
    const char second[] = "second copy";
    model->store(5, first, sizeof first);
    model->store(5, second, sizeof second);
    model->store(6, first, 0);
    model->store(7, nullptr, 4); // refused
    model->store(8, first, -1);  // refused
    EXPECT_EQ(model->storedCount(), 2);
    int length = 0;
    const std::uint8_t* bytes = model->stored(5, &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(length, static_cast<int>(sizeof second));
    EXPECT_EQ(std::memcmp(bytes, second, sizeof second), 0);
    EXPECT_NE(model->stored(6, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(model->stored(7, &length), nullptr);
    model.reset(); // frees every buffer (the address sanitizer build checks)
}

TEST(RandomizableSequencerDataModel, ClearsItsSnapshotFlag)
{
    struct Model : RandomizableSequencerDataModel
    {
        void takeSnapshot() { m_randomizeSnapshotTaken = true; }
    } model;
    model.takeSnapshot();
    EXPECT_TRUE(model.randomizeSnapshotTaken());
    model.clearRandomizeFlag();
    EXPECT_FALSE(model.randomizeSnapshotTaken());
}
