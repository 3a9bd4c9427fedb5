/*
 * Checks three small containers for played keys: a list of held keys, a stack that picks which
 * held note sounds, and a ring that tells repeated triggers from new ones. The tests go by return
 * values and public fields: how many keys remain, which note sounds now, how a trigger was
 * classed. Times in the ring are relative, so entries grow old through advance().
 */
#include "engine/core/HeldNotes.h"
#include "engine/core/TriggerHistory.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Nox::T8;

namespace {

PartEvent noteOn(int key)
{
    PartEvent e{};
    e.bytes[0] = 0x90;
    e.bytes[1] = static_cast<std::uint8_t>(key);
    e.bytes[2] = 100;
    return e;
}

std::vector<int> held(const HeldNotes& notes)
{
    return std::vector<int>(notes.keys, notes.keys + notes.length);
}

} // namespace

TEST(HeldNotes, KeepsPressingOrderWithoutDuplicates)
{
    HeldNotes notes;
    notes.addNote(40);
    notes.addNote(45);
    notes.addNote(43);
    EXPECT_EQ(notes.changeCount, 3);
    // A key already held changes nothing, so changeCount stays at 3. Removing an absent key leaves
    // it alone too, while clear() adds one.
    notes.addNote(45);
    EXPECT_EQ(notes.changeCount, 3);
    EXPECT_EQ(notes.removeNote(45), 2);
    EXPECT_EQ(held(notes), (std::vector<int>{40, 43}));
    EXPECT_EQ(notes.removeNote(99), 2);
    EXPECT_EQ(notes.changeCount, 4);
    notes.clear();
    EXPECT_EQ(notes.length, 0);
    EXPECT_EQ(notes.changeCount, 5);
}

TEST(NoteStack, PriorityModesOnPushAndRelease)
{
    NoteStack lowest;
    lowest.mode = NoteStack::kLowest;
    EXPECT_TRUE(lowest.push(noteOn(48)));
    // push() returns whether the new note takes over the sound. Under lowest priority 50 does not
    // displace 48, but 45 does.
    EXPECT_FALSE(lowest.push(noteOn(50)));
    EXPECT_TRUE(lowest.push(noteOn(45)));
    const NoteStack::Entry* sounding = lowest.release(45);
    ASSERT_NE(sounding, nullptr);
    EXPECT_EQ(sounding->key(), 48);
    EXPECT_EQ(lowest.release(45)->key(), 48); // releasing again is harmless
    EXPECT_EQ(lowest.release(50)->key(), 48);

    NoteStack first;
    first.mode = NoteStack::kFirstPressed;
    EXPECT_TRUE(first.push(noteOn(60)));
    EXPECT_FALSE(first.push(noteOn(62)));
    EXPECT_EQ(first.release(60)->key(), 62);
    // release() returns the entry that sounds next, and null once no key is left.
    EXPECT_EQ(first.release(62), nullptr);

    NoteStack highest;
    highest.mode = NoteStack::kHighest;
    highest.push(noteOn(60));
    EXPECT_FALSE(highest.push(noteOn(55)));
    EXPECT_TRUE(highest.push(noteOn(70)));
    EXPECT_EQ(highest.release(70)->key(), 60);

    NoteStack last;
    last.push(noteOn(60));
    last.push(noteOn(64));
    last.push(noteOn(67));
    EXPECT_EQ(last.release(67)->key(), 64);
}

TEST(NoteStack, RepushMovesToNewestAndOverflowDropsOldest)
{
    NoteStack stack;
    stack.push(noteOn(60));
    stack.push(noteOn(61));
    // Pressing 60 again drops its old entry and appends a new one, leaving 61, 60.
    stack.push(noteOn(60));
    EXPECT_EQ(stack.count, 2);
    EXPECT_EQ(stack.entries[1].key(), 60);

    NoteStack full;
    // Seventeen keys, 30 to 46, meet room for 16, so key 30 goes.
    for (int k = 0; k < 17; ++k)
        full.push(noteOn(30 + k));
    EXPECT_EQ(full.count, 16);
    EXPECT_EQ(full.entries[0].key(), 31);
    EXPECT_EQ(full.entries[15].key(), 46);
}

TEST(TriggerHistory, RepeatsRetriggersAndExpiry)
{
    TriggerHistory history(0.05f);
    float nearest = 0.0f;
    EXPECT_EQ(history.check(0.010f, 38, 1, &nearest), TriggerHistory::kNew);
    EXPECT_FLOAT_EQ(nearest, 100.0f);
    EXPECT_EQ(history.check(0.020f, 38, 1, &nearest), TriggerHistory::kRepeat);
    EXPECT_NEAR(nearest, 0.010f, 1e-6);
    // Within the window, the same key with the same id is a repeat and with another id a
    // retrigger, after which the head entry carries the new id.
    EXPECT_EQ(history.check(0.020f, 38, 2), TriggerHistory::kRetrigger);
    EXPECT_EQ(history.entries[history.head].id, 2);
    EXPECT_EQ(history.check(0.020f, 36, 2), TriggerHistory::kNew);

    // Past the window a key no longer blocks and gets a second entry.
    history.advance(0.1f);
    EXPECT_EQ(history.count, 0);
    EXPECT_EQ(history.check(0.0f, 38, 2), TriggerHistory::kNew);
}

TEST(TriggerHistory, AdvanceDropsExpiredAndAgesTheRest)
{
    TriggerHistory history(1.0f);
    history.check(0.0f, 1, 0);   // age 0
    history.check(0.2f, 2, 0);   // age -0.2
    history.check(0.9f, 3, 0);   // age -0.9
    history.advance(1.25f); // expires the two oldest
    // The ages become 1.25, 1.05 and 0.35 against a window of 1.0, so the first two go.
    ASSERT_EQ(history.count, 1);
    EXPECT_EQ(history.entries[history.head].key, 3);
    EXPECT_NEAR(history.entries[history.head].age, 0.35f, 1e-6);
}

TEST(TriggerHistory, FullRingForgetsTheOldest)
{
    TriggerHistory history(10.0f);
    for (int key = 0; key < TriggerHistory::kCapacity; ++key)
        history.check(0.0f, key, 0);
    EXPECT_EQ(history.check(0.0f, 1000, 0), TriggerHistory::kNew);
    EXPECT_EQ(history.count, TriggerHistory::kCapacity);
    // Storing key 0 again pushes out the next oldest entry, not key 1000, which still counts as a
    // repeat below.
    EXPECT_EQ(history.check(0.0f, 0, 0), TriggerHistory::kNew);   // key 0 was forgotten
    EXPECT_EQ(history.check(0.0f, 1000, 0), TriggerHistory::kRepeat);
}
