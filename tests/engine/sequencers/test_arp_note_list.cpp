/*
 * Checks the note list of the arpeggiator: slots that keep the order of arrival, a second index
 * that gives them by pitch, and marks on keys released while latched. Operations are written as Op
 * values and carried out by apply, whose answer is compared along with the list's contents. Small
 * readers turn a list into plain vectors, and invariantFault checks its inner consistency after
 * any operation. A table covers single situations, two tests cover replaced events and a full
 * list, and a random run compares the list with a simple model.
 */
#include "engine/sequencers/ArpNoteList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Nox::T8::ArpNoteList;

// One call on the list. The random test casts the numbers 0 to 3 to Kind, so a new kind also needs
// that range and the model there extended.
struct Op
{
    enum Kind { kAdd, kAddDropping, kRelease, kReleaseLatched } kind;
    int note;
    int velocity = 100;
};

bool apply(ArpNoteList& list, const Op& op)
{
    // Bytes not named here are zero. The mark in byte 31 lets a test see that more than the note
    // and velocity was stored; releases use the note alone.
    std::uint8_t event[ArpNoteList::kEventSize] = {0x10, std::uint8_t(op.note), std::uint8_t(op.velocity)};
    event[31] = 0x5A; // carried unchanged
    switch (op.kind) {
    case Op::kAdd: return list.addNote(event, false);
    case Op::kAddDropping: return list.addNote(event, true);
    case Op::kRelease: return list.releaseNote(op.note, false);
    case Op::kReleaseLatched: return list.releaseNote(op.note, true);
    }
    return false;
}

std::vector<int> slotNotes(const ArpNoteList& list)
{
    std::vector<int> out;
    for (int s = 0; s < list.count; ++s)
        out.push_back(list.noteAt(s));
    return out;
}

std::vector<int> orderedNotes(const ArpNoteList& list)
{
    std::vector<int> out;
    for (int i = 0; i < list.count; ++i)
        out.push_back(list.noteInOrder(i));
    return out;
}

// Gives slot numbers, not notes: with 60 and 64 held and 60 released under latch the result is
// {0}.
std::vector<int> releasedSlots(const ArpNoteList& list)
{
    std::vector<int> out;
    for (int s = 0; s < list.count; ++s)
        if (list.slots[s].released)
            out.push_back(s);
    return out;
}

// Empty when order[0 .. count-1] is a permutation of the slots in use,
// sorted by note, and no note is held twice.
std::string invariantFault(const ArpNoteList& list)
{
    // The count is checked first because everything below uses it to walk the arrays; a wrong one
    // would lead past their ends.
    if (list.count < 0 || list.count > ArpNoteList::kCapacity)
        return "count " + std::to_string(list.count);
    std::vector<int> order(list.order, list.order + list.count);
    // Sorted, the entries must read 0, 1, 2 and so on up to count - 1. {2, 0, 1} passes, while {0,
    // 0, 2} fails at the second place, where a 1 is due.
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < list.count; ++i)
        if (sorted[size_t(i)] != i)
            return "order is no permutation of the slots in use";
    // Equal neighbours pass here, since only a falling pitch is an error; the check for doubles
    // below catches them.
    for (int i = 1; i < list.count; ++i)
        if (list.noteInOrder(i - 1) > list.noteInOrder(i))
            return "order not by pitch at " + std::to_string(i);
    std::vector<int> notes = slotNotes(list);
    std::sort(notes.begin(), notes.end());
    if (std::adjacent_find(notes.begin(), notes.end()) != notes.end())
        return "a note held twice";
    return {};
}

TEST(ArpNoteList, KeepsArrivalSlotsPitchOrderAndLatchMarks)
{
    using K = Op::Kind;
    // In the first case 56 arrives last and takes slot 2 but is the lowest, so the order by pitch
    // is slots 2, 0, 1. In the case where every released key goes, removing 60 from slot 0 moves
    // the released 62 into that slot, so a removal pass that steps on without looking there again
    // would keep 62.
    const struct Case
    {
        const char* what;
        std::vector<Op> ops;
        std::vector<int> slots;    // notes in slot order afterwards
        std::vector<int> ordered;  // notes in pitch order afterwards
        std::vector<int> released; // slots marked released
        // The answer of the last operation only. For a press it is true when the key is the only
        // one in the list, for a release when the list is empty afterwards; a key kept by latch
        // still counts as present.
        bool lastAnswer;
    } cases[] = {
        {"A-flat below C and E goes first in order, last in the slots",
         {{K::kAdd, 60}, {K::kAdd, 64}, {K::kAdd, 56}}, {60, 64, 56}, {56, 60, 64}, {}, false},
        {"the first key answers true", {{K::kAdd, 60}}, {60}, {60}, {}, true},
        {"a second key answers false", {{K::kAdd, 60}, {K::kAdd, 62}}, {60, 62}, {60, 62}, {}, false},
        {"releasing the last key answers true", {{K::kAdd, 60}, {K::kAdd, 62}, {K::kRelease, 62}, {K::kRelease, 60}},
         {}, {}, {}, true},
        {"releasing one of two answers false", {{K::kAdd, 60}, {K::kAdd, 62}, {K::kRelease, 60}}, {62}, {62}, {},
         false},
        {"a latched release only marks the key",
         {{K::kAdd, 60}, {K::kAdd, 64}, {K::kReleaseLatched, 60}}, {60, 64}, {60, 64}, {0}, false},
        {"a latched release of the only key answers false",
         {{K::kAdd, 60}, {K::kReleaseLatched, 60}}, {60}, {60}, {0}, false},
        {"a new key with dropReleased removes the released key",
         {{K::kAdd, 60}, {K::kAdd, 64}, {K::kReleaseLatched, 60}, {K::kAddDropping, 67}}, {64, 67}, {64, 67}, {},
         false},
        {"every released key goes, the slot moving into place included",
         {{K::kAdd, 60}, {K::kAdd, 62}, {K::kAdd, 64}, {K::kReleaseLatched, 60}, {K::kReleaseLatched, 62},
          {K::kAddDropping, 50}},
         {64, 50}, {50, 64}, {}, false},
        {"the released key pressed again keeps it and clears its mark",
         {{K::kAdd, 60}, {K::kAdd, 64}, {K::kReleaseLatched, 60}, {K::kAddDropping, 60}}, {60, 64}, {60, 64}, {},
         false},
        {"without dropReleased a new key keeps released ones",
         {{K::kAdd, 60}, {K::kReleaseLatched, 60}, {K::kAdd, 67}}, {60, 67}, {60, 67}, {0}, false},
        {"a pressed-again key answers whether it is the only one",
         {{K::kAdd, 60}, {K::kReleaseLatched, 60}, {K::kAddDropping, 60}}, {60}, {60}, {}, true},
        {"releasing a key not held changes nothing", {{K::kAdd, 60}, {K::kAdd, 64}, {K::kRelease, 62}}, {60, 64},
         {60, 64}, {}, false},
        {"releasing a key not held, latched, changes nothing", {{K::kAdd, 60}, {K::kReleaseLatched, 62}}, {60}, {60},
         {}, false},
        {"releasing a key of an empty list answers true", {{K::kRelease, 62}}, {}, {}, {}, true},
        {"a latched release on an empty list answers true", {{K::kReleaseLatched, 62}}, {}, {}, {}, true},
        {"removal from the middle keeps the order exact",
         {{K::kAdd, 70}, {K::kAdd, 50}, {K::kAdd, 60}, {K::kAdd, 40}, {K::kRelease, 50}}, {70, 60, 40}, {40, 60, 70},
         {}, false},
    };
    for (const Case& c : cases) {
        ArpNoteList list;
        bool answer = false;
        for (const Op& op : c.ops)
            answer = apply(list, op);
        EXPECT_EQ(slotNotes(list), c.slots) << c.what;
        EXPECT_EQ(orderedNotes(list), c.ordered) << c.what;
        EXPECT_EQ(releasedSlots(list), c.released) << c.what;
        EXPECT_EQ(answer, c.lastAnswer) << c.what;
        EXPECT_EQ(invariantFault(list), "") << c.what;
    }
}

TEST(ArpNoteList, PressingAgainTakesTheNewEventWhole)
{
    ArpNoteList list;
    apply(list, {Op::kAdd, 60, 40});
    apply(list, {Op::kAdd, 64, 50});
    // The second press of 60 must reuse slot 0: the count stays 2, its velocity goes from 40 to
    // 110, and the neighbour keeps 50.
    apply(list, {Op::kAdd, 60, 110});
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.slots[0].event[2], 110);
    EXPECT_EQ(list.slots[0].event[31], 0x5A);
    EXPECT_EQ(list.slots[1].event[2], 50);
}

TEST(ArpNoteList, ASeventeenthKeyIsIgnored)
{
    ArpNoteList list;
    // Falling keys from 80 down to 50 make each new one the lowest, so every insertion goes to the
    // front of the pitch order.
    for (int n = 0; n < ArpNoteList::kCapacity; ++n)
        apply(list, {Op::kAdd, 80 - 2 * n});
    ASSERT_EQ(list.count, ArpNoteList::kCapacity);
    EXPECT_FALSE(apply(list, {Op::kAdd, 10}));
    EXPECT_EQ(list.count, ArpNoteList::kCapacity);
    // Key 10 would have come first by pitch, so finding 50 there shows that it was not taken in.
    EXPECT_EQ(list.noteInOrder(0), 50);
    EXPECT_EQ(invariantFault(list), "");
    // A held key pressed again is still taken.
    EXPECT_FALSE(apply(list, {Op::kAdd, 80, 7}));
    EXPECT_EQ(list.slots[0].event[2], 7);
}

// Any mix of presses, releases and latched releases keeps the order exactly
// the slots in use, by pitch, and agrees with a plain model of the list.
TEST(ArpNoteList, AnySequenceKeepsTheInvariants)
{
    // The fixed seed gives the same sequence on every run, so the run and step in a failure
    // message can be reproduced.
    std::mt19937 random(83);
    for (int run = 0; run < 200; ++run) {
        ArpNoteList list;
        struct Held
        {
            int note;
            bool released;
        };
        // Kept in order of arrival, so that an index in the model is also the slot number in the
        // list.
        std::vector<Held> model;
        for (int step = 0; step < 60; ++step) {
            // Keys 48 to 71 are 24 for 16 slots, few enough that presses and releases often meet a
            // key already held.
            const int note = 48 + int(random() % 24);
            const auto kind = static_cast<Op::Kind>(random() % 4);
            const bool answer = apply(list, {kind, note});
            auto held = std::find_if(model.begin(), model.end(), [&](const Held& h) { return h.note == note; });
            bool expected = false;
            if (kind == Op::kAdd || kind == Op::kAddDropping) {
                // Dropping comes before the capacity check, so on a full list the released keys
                // make room for the new one. The pressed key itself is spared even if released,
                // and so keeps its slot.
                if (kind == Op::kAddDropping)
                    model.erase(std::remove_if(model.begin(), model.end(),
                                               [&](const Held& h) { return h.released && h.note != note; }),
                                model.end());
                // Looked up again because the erase above may have invalidated the iterator found
                // before.
                held = std::find_if(model.begin(), model.end(), [&](const Held& h) { return h.note == note; });
                if (held != model.end())
                    held->released = false;
                else if (model.size() < size_t(ArpNoteList::kCapacity))
                    model.push_back({note, false});
                // A key refused by a full list also ends here, with a size of 16 and therefore
                // false.
                expected = model.size() == 1;
            } else if (kind == Op::kReleaseLatched && held != model.end()) {
                held->released = true;
                expected = false;
            } else {
                // Reached by a plain release and also by a latched release of a key that is not
                // held. The latter removes nothing, and the answer is still whether the list is
                // empty.
                if (held != model.end())
                    model.erase(held);
                expected = model.empty();
            }
            // Stops at the first difference, because from there on the list and the model would
            // drift apart and later failures would say nothing new.
            ASSERT_EQ(answer, expected) << "run " << run << " step " << step;
            ASSERT_EQ(invariantFault(list), "") << "run " << run << " step " << step;
            // The sizes must agree before the loop, which reads the list's slots by the model's
            // length.
            ASSERT_EQ(list.count, int(model.size()));
            for (size_t s = 0; s < model.size(); ++s) {
                ASSERT_EQ(list.noteAt(int(s)), model[s].note);
                ASSERT_EQ(list.slots[s].released, model[s].released);
            }
        }
    }
}

} // namespace
