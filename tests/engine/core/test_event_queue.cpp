/*
 * Checks a time-ordered event queue and a small ramp function. The helpers build records of three
 * kinds that keep their due time and tag at different byte offsets, so mixing kinds also checks
 * that the queue finds the right field. The tests insert records, run queue commands or shift the
 * due times, then read the queue from its head as plain vectors. Kind 0 in such a vector marks a
 * cancelled event that still holds its place and due time.
 */
#include "engine/core/EventQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace Nox::T8;

namespace {

PartEvent step(int due, int tag = 0, int note = 36)
{
    PartEvent e{};
    e.bytes[0] = kEventStep;
    e.bytes[1] = static_cast<std::uint8_t>(note);
    e.bytes[2] = 100;
    e.writeInt(32, due);
    e.writeInt(36, tag);
    return e;
}

// Byte 0 holds the queue's own kind and byte 1 the MIDI status, so a timed note-off (0x80) and
// note-on (0x90) share one kind. The tag sits at byte 12, where a pitch event has its due time.
PartEvent timed(std::uint8_t status, int key, int due, int tag = 0)
{
    PartEvent e{};
    e.bytes[0] = kEventTimedMidi;
    e.bytes[1] = status;
    e.bytes[2] = static_cast<std::uint8_t>(key);
    e.writeInt(8, due);
    e.writeInt(12, tag);
    return e;
}

PartEvent pitch(int due, int tag = 0)
{
    PartEvent e{};
    e.bytes[0] = kEventPitch;
    e.writeInt(12, due);
    e.writeInt(16, tag);
    return e;
}

// Carries no due time: the tests pass it to execute(), which acts at once on what is queued. Byte
// 2 is a tag or a key, depending on the sub-command.
PartEvent command(std::uint8_t sub, std::uint8_t argument = 0)
{
    PartEvent e{};
    e.bytes[0] = kEventQueueCommand;
    e.bytes[1] = sub;
    e.bytes[2] = argument;
    return e;
}

std::vector<int> dueTimes(const PartEventQueue& q)
{
    std::vector<int> out;
    for (int i = 0; i < q.count(); ++i)
        out.push_back(q.at(i).dueTime());
    return out;
}

std::vector<int> kinds(const PartEventQueue& q)
{
    std::vector<int> out;
    for (int i = 0; i < q.count(); ++i)
        out.push_back(q.at(i).kind());
    return out;
}

} // namespace

TEST(PartEventQueue, KeepsDueTimeOrderAndPostingOrderOnTies)
{
    auto q = std::make_unique<PartEventQueue>();
    EXPECT_EQ(q->nextEventTime(), PartEventQueue::kNoEvent);
    q->insert(step(100, 1));
    q->insert(step(50, 2));
    // Three events of two kinds tie at 100. They must come out as tags 1, 3, 5, so a new event
    // goes behind those with an equal due time.
    q->insert(timed(0x80, 40, 100, 3));
    q->insert(pitch(-10, 4));
    q->insert(step(100, 5));
    EXPECT_EQ(dueTimes(*q), (std::vector<int>{-10, 50, 100, 100, 100}));
    EXPECT_EQ(q->at(2).tag(), 1);
    EXPECT_EQ(q->at(3).tag(), 3);
    EXPECT_EQ(q->at(4).tag(), 5);
    EXPECT_EQ(q->nextEventTime(), -10);
    EXPECT_EQ(q->lastStepDue(), 100);

    PartEvent unknown{};
    // 0x90 is a MIDI status, not a queue kind, so insert refuses the record and the count stays at
    // 5.
    unknown.bytes[0] = 0x90;
    EXPECT_FALSE(q->insert(unknown));
    EXPECT_EQ(q->count(), 5);
}

TEST(PartEventQueue, RandomInsertionsStaySorted)
{
    auto q = std::make_unique<PartEventQueue>();
    std::mt19937 random(7);
    // 400 draws from 5051 possible times make ties all but certain, so the tie check below has
    // pairs to compare.
    std::uniform_int_distribution<int> due(-50, 5000);
    for (int i = 0; i < 400; ++i)
        q->insert(step(due(random), i));
    auto times = dueTimes(*q);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // Equal due times come out in posting order.
    for (int i = 1; i < q->count(); ++i) {
        if (q->at(i).dueTime() == q->at(i - 1).dueTime()) {
            EXPECT_GT(q->at(i).tag(), q->at(i - 1).tag());
        }
    }
}

TEST(PartEventQueue, FullQueueDropsItsEarliestEvent)
{
    auto q = std::make_unique<PartEventQueue>();
    for (int i = 0; i < PartEventQueue::kCapacity; ++i)
        q->insert(step(i + 10, i));
    // The full queue holds due times 10 to kCapacity + 9. Making room costs the event at 10, so
    // the next due time becomes 11.
    q->insert(step(5000, 999));
    EXPECT_EQ(q->count(), PartEventQueue::kCapacity);
    EXPECT_EQ(q->nextEventTime(), 11);
    EXPECT_EQ(q->at(q->count() - 1).tag(), 999);
}

TEST(PartEventQueue, CommandsCancelAndFlush)
{
    // Plain cancelling leaves the due times untouched. The two flushes give the note-offs due time
    // 0 and move them to the front: those at 20 and 60 become 0, 0, and the other times follow as
    // 10, 30, 40, 50. Flushing player events spares the timed note-on at 30, which flushing
    // note-offs cancels.
    struct Case
    {
        const char* name;
        std::uint8_t sub;
        std::uint8_t argument;
        std::vector<int> kindsAfter; // in queue order
        std::vector<int> dueAfter;
    };
    // Queue: step@10 tag1, noteoff key38@20, noteon-timed key38@30 tag2, pitch@40 tag1, noteoff key40@60, step@50 tag3
    const Case cases[] = {
        {"cancel tag 1", 1, 1, {0, 0x80, 0x80, 0, 0x10, 0x80}, {10, 20, 30, 40, 50, 60}},
        {"all but note-offs", 2, 0, {0, 0x80, 0, 0, 0, 0x80}, {10, 20, 30, 40, 50, 60}},
        {"note-offs of key 38", 3, 38, {0x10, 0, 0x80, 0x30, 0x10, 0x80}, {10, 20, 30, 40, 50, 60}},
        {"flush note-offs", 4, 0, {0x80, 0x80, 0, 0, 0, 0}, {0, 0, 10, 30, 40, 50}},
        {"late note-offs of key 40", 5, 40, {0x10, 0x80, 0x80, 0x30, 0x10, 0}, {10, 20, 30, 40, 50, 60}},
        {"player events", 6, 0, {0, 0x80, 0x80, 0, 0, 0x80}, {10, 20, 30, 40, 50, 60}},
        {"flush player events", 7, 0, {0x80, 0x80, 0, 0x80, 0, 0}, {0, 0, 10, 30, 40, 50}},
        {"timed tag 2", 8, 2, {0x10, 0x80, 0, 0x30, 0x10, 0x80}, {10, 20, 30, 40, 50, 60}},
        {"unknown", 42, 0, {0x10, 0x80, 0x80, 0x30, 0x10, 0x80}, {10, 20, 30, 40, 50, 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = std::make_unique<PartEventQueue>();
        q->insert(step(10, 1));
        q->insert(timed(0x80, 38, 20));
        q->insert(timed(0x90, 38, 30, 2));
        q->insert(pitch(40, 1));
        q->insert(timed(0x80, 40, 60));
        // Inserted last but sorted before the note-off at 60, so the vectors above show it fifth.
        // As the last step, it makes that note-off a late one for sub-command 5.
        q->insert(step(50, 3));
        q->execute(command(c.sub, c.argument));
        EXPECT_EQ(kinds(*q), c.kindsAfter);
        EXPECT_EQ(dueTimes(*q), c.dueAfter);
    }
}

TEST(PartEventQueue, LateNoteOffsAreThoseAtOrAfterTheLastStep)
{
    auto q = std::make_unique<PartEventQueue>();
    q->insert(timed(0x80, 38, 90));
    q->insert(step(100));
    q->insert(timed(0x80, 38, 150));
    q->execute(command(PartEventQueue::kCancelLateNoteOffsOfKey, 38));
    EXPECT_EQ(kinds(*q), (std::vector<int>{0x80, 0x10, 0}));

    q->execute(command(PartEventQueue::kClear));
    EXPECT_TRUE(q->empty());
}

TEST(PartEventQueue, ShiftingMovesEveryDueTimeAndTheLastStep)
{
    auto q = std::make_unique<PartEventQueue>();
    q->insert(step(600));
    q->insert(timed(0x80, 36, 700));
    q->shiftDueTimes(512);
    // The last step's time has its own countdown, so moving time on takes both calls. With 512
    // taken off once, 600 becomes 88; taken off by both calls it would be -424.
    q->countDownLastStep(512);
    EXPECT_EQ(dueTimes(*q), (std::vector<int>{88, 188}));
    EXPECT_EQ(q->lastStepDue(), 88);
    q->popHead();
    q->popHead();
    q->popHead(); // empty: no effect
    EXPECT_TRUE(q->empty());
}

// The ramp is a triangle of period 2 * unit, with a third of unit at odd multiples of unit and 0
// at even ones. With unit 0.25, position 0.375 lies halfway down and gives 0.0416667. A unit of 0
// must give 0 rather than a division by zero.
TEST(TriangleRamp, RisesToAThirdAndFallsBack)
{
    const struct
    {
        double position, unit;
        float expected;
    } cases[] = {
        {0.0, 0.25, 0.0f}, {0.125, 0.25, 0.0416667f}, {0.25, 0.25, 0.0833333f},
        {0.375, 0.25, 0.0416667f}, {0.5, 0.25, 0.0f}, {0.75, 0.25, 0.0833333f}, {1.0, 0.0, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(triangleRamp(c.position, c.unit), c.expected, 1e-6) << c.position;
    // The peak is the unit times the six-decimal third, not an exact third.
    EXPECT_EQ(triangleRamp(1.0, 1.0), 0.333333f);
    EXPECT_EQ(triangleRamp(0.25, 0.25), float(0.25 * 0.333333));
}

TEST(PartEventQueue, ShiftMovesEveryDueTimeAcrossTheRingsEnd)
{
    // The head walked near the end of the ring, so the queued events wrap.
    for (int head : {0, PartEventQueue::kCapacity - 7, PartEventQueue::kCapacity - 1}) {
        auto q = std::make_unique<PartEventQueue>();
        // Each insert and pop moves the head on one slot. Starting 7 slots from the end, 7 of the
        // 20 events below lie before the wrap and 13 after it; starting on the last slot, the
        // split is 1 and 19.
        for (int i = 0; i < head; ++i) {
            q->insert(step(0));
            q->popHead();
        }
        std::vector<int> before;
        for (int i = 0; i < 20; ++i) {
            const int due = 100 + 10 * i;
            q->insert(i % 3 == 0 ? step(due, i) : i % 3 == 1 ? timed(0x80, 40, due, i) : pitch(due, i));
        }
        const auto kindsBefore = kinds(*q);
        for (int d : dueTimes(*q))
            before.push_back(d - 64);
        q->shiftDueTimes(64);
        EXPECT_EQ(dueTimes(*q), before) << "head " << head;
        EXPECT_EQ(kinds(*q), kindsBefore) << "head " << head;
        EXPECT_EQ(q->nextEventTime(), 36) << "head " << head;
    }
}

// Blocks shift the queue without rewriting its records until one is read or
// the queue changes: whatever reads it after several blocks sees every shift
// once, and an event inserted meanwhile takes its place among the shifted
// times.
TEST(PartEventQueue, ShiftsOwedOverSeveralBlocksReachEveryReader)
{
    using Reader = std::vector<int> (*)(PartEventQueue&);
    const struct
    {
        const char* name;
        Reader read;
        std::vector<int> expected;
    } cases[] = {
        {"next due time", [](PartEventQueue& q) { return std::vector<int>{q.nextEventTime()}; }, {700}},
        {"records", [](PartEventQueue& q) { return dueTimes(q); }, {700, 800, 900}},
        {"head", [](PartEventQueue& q) { return std::vector<int>{q.head().dueTime()}; }, {700}},
        {"taken head",
         [](PartEventQueue& q) {
             const int taken = q.takeHead().dueTime();
             return std::vector<int>{taken, q.nextEventTime()};
         },
         {700, 800}},
        {"popped head",
         [](PartEventQueue& q) {
             q.popHead();
             return dueTimes(q);
         },
         {800, 900}},
        {"insertion",
         [](PartEventQueue& q) {
             // 750 counts from now, after the three shifts, so it belongs between 700 and 800. If
             // the 300 already owed were taken from it too, it would read 450.
             q.insert(step(750, 9));
             return dueTimes(q);
         },
         {700, 750, 800, 900}},
        {"read between blocks",
         [](PartEventQueue& q) {
             // The times start at 700, 800, 900. After 50 more the second event reads 750, and
             // after another 50 the first reads 600; a shift counted twice would give lower
             // numbers.
             std::vector<int> seen{q.nextEventTime()};
             q.shiftDueTimes(50);
             seen.push_back(q.at(1).dueTime());
             q.shiftDueTimes(50);
             seen.push_back(q.nextEventTime());
             return seen;
         },
         {700, 750, 600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto q = std::make_unique<PartEventQueue>();
        q->insert(step(1000, 1));
        q->insert(timed(0x80, 38, 1100, 2));
        q->insert(pitch(1200, 3));
        for (int block = 0; block < 3; ++block)
            q->shiftDueTimes(100);
        EXPECT_EQ(c.read(*q), c.expected);
    }

    // Shifts made while the queue is empty owe nothing to later events.
    auto q = std::make_unique<PartEventQueue>();
    q->insert(step(100));
    q->shiftDueTimes(64);
    q->popHead();
    q->shiftDueTimes(64);
    // The 64 shifted while the queue was empty must not reach this event: 40 - 8 is 32, while a
    // leftover 64 would give -32.
    q->insert(step(40));
    q->shiftDueTimes(8);
    EXPECT_EQ(q->nextEventTime(), 32);
    EXPECT_EQ(dueTimes(*q), (std::vector<int>{32}));
}
