// The slice sequencer's editing side: edit commands, copy and paste, edit
// undo, the randomizer and its history, and the slice-list upkeep.
#include "support/SequencerRig.h"

#include "support/SlicedAiff.h"

#include "engine/content/BeatAnalysis.h"
#include "engine/content/ContentItem.h"
#include "engine/content/ContentStore.h"
#include "engine/content/Sample.h"
#include "engine/core/FourCC.h"
#include "engine/core/Patch.h"
#include "engine/core/ThreadRole.h"
#include "engine/sequencers/SliceSequencer.h"
#include "engine/sequencers/SmfReader.h"
#include "engine/sequencers/SmfWriter.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Nox::T8;
using Rig = seqtest::Rig<SliceSequencer>;

// Half a second of frames: 44100 * 60 / 120. Tests scale it to beats, so kBeatSamples * 3 / 2 runs
// one and a half beats. It does not fit a rig built with another rate or tempo, such as the 48
// kHz, 140 BPM one further down.
constexpr int kBeatSamples = 22050; // at 120 BPM, 44.1 kHz

// The part of an event that most tests compare: its position in beats and its slice. Level, pitch,
// flags and the rest are left out, so tests that care about them read the events themselves.
struct Hit
{
    float position;
    int slice;
};

// Builds a variation from hits alone, with the default event filling in the rest. The hit count is
// not checked against the events array, so callers stay at 208 or fewer, the count at which the
// tests treat a variation as full.
SliceVariation variationOf(const std::vector<Hit>& hits, float length = 4.0f, float loopStart = 0.0f)
{
    SliceVariation v;
    // Initialising the whole variation first gives the unused events a defined content too, which
    // matters because sameBytes compares them as well.
    SliceSequencer::initVariation(v);
    v.length = length;
    v.loopStart = loopStart;
    v.eventCount = int(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        v.events[i] = SliceSequencer::defaultEvent();
        v.events[i].position = hits[i].position;
        v.events[i].slice = hits[i].slice;
    }
    return v;
}

// Makes ordered hits whose slice numbers rise with the position: evenly(4, 1.0f) gives 0:0, 1:1,
// 2:2, 3:3, and a firstSlice of 3 shifts only the slices. Each position is a product and not a
// running sum, so rounding errors do not pile up over 208 events.
std::vector<Hit> evenly(int count, float step, int firstSlice = 0)
{
    std::vector<Hit> hits;
    for (int i = 0; i < count; ++i)
        hits.push_back({i * step, firstSlice + i});
    return hits;
}

// Stores a variation through the message a saved one arrives by, so it counts as loaded: the state
// that revert returns to and undo starts from. The ids of the variations follow kVariation1 in
// order.
void load(SliceSequencer& seq, int index, const SliceVariation& v)
{
    // Eight bytes ahead of the events plus 48 for each used event, then 4 for the loop start.
    // Three events give 8 + 144 = 152, so the blob has 156 bytes. This copies the head of
    // SliceVariation as it lies in memory, so a change to that layout or to the event size breaks
    // every load here.
    const int events = 8 + 48 * v.eventCount;
    std::vector<std::uint8_t> blob(size_t(events + 4));
    std::memcpy(blob.data(), &v, size_t(events));
    std::memcpy(blob.data() + events, &v.loopStart, 4);
    // The assertion returns from this helper only. A test whose load fails carries on, though it
    // is already marked as failed.
    ASSERT_TRUE(seq.setData(SliceSequencer::kVariation1 + index, blob.data(), int(blob.size())));
}

// One edit message before packing. The defaults let a test write just what a command needs: {5, 1}
// deletes event 1, and {9, 9} runs tool 9, the doubling. The meaning of x and y depends on the
// command; an insert takes a position and a slice number, a draw takes a value and a mode.
struct Command
{
    int command;
    int a = 0;
    float x = 0.0f;
    float y = 0.0f;
    int options = 0;
};

// Packs the five fields one by one into the 20 bytes that message 79 requires, in the order
// command, a, x, y, options. The result only tells that the message was taken: a refused insert or
// an unknown event index also answers true, so tests must look at the variation to see the effect.
bool send(SliceSequencer& seq, const Command& c)
{
    std::uint8_t bytes[20];
    std::memcpy(bytes, &c.command, 4);
    std::memcpy(bytes + 4, &c.a, 4);
    std::memcpy(bytes + 8, &c.x, 4);
    std::memcpy(bytes + 12, &c.y, 4);
    std::memcpy(bytes + 16, &c.options, 4);
    return seq.setData(79, bytes, 20);
}

// Reads only the used events, in stored order, so a comparison with it also checks that the events
// were kept sorted.
std::vector<Hit> hitsOf(const SliceVariation& v)
{
    std::vector<Hit> hits;
    for (int i = 0; i < v.eventCount; ++i)
        hits.push_back({v.events[i].position, v.events[i].slice});
    return hits;
}

// Turns hits into text so that one comparison covers count, order, positions and slices, and a
// failure prints both lists. Positions are written with six decimals, as in "1.250000:1 ", so
// smaller float differences do not show.
std::string describe(const std::vector<Hit>& hits)
{
    std::string s;
    for (const Hit& h : hits)
        s += std::to_string(h.position) + ":" + std::to_string(h.slice) + " ";
    return s;
}

// Stricter than comparing hits: it takes in each byte of the struct, including the events past
// eventCount. An undo or paste that restored only the used events would fail here if the rest
// differed.
bool sameBytes(const SliceVariation& a, const SliceVariation& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reads the randomizer's history state. The tests below show 0 with no history, 1 when only undo
// is possible, 2 when only redo is, and 3 when both are. The -1 stands for a missing or wrongly
// sized answer and matches none of these.
int randomizeState(SliceSequencer& seq)
{
    int length = 0;
    const void* data = seq.getData(72, &length);
    std::int32_t v = -1;
    if (data && length == 4)
        std::memcpy(&v, data, 4);
    return v;
}

// The common starting point: event i sits on beat i and plays slice i, so a moved, deleted or
// replaced event is plain to see in the result.
const std::vector<Hit> kThree = {{0.0f, 0}, {1.0f, 1}, {2.0f, 2}};

// ---------------------------------------------------------------------------
// Edit commands

TEST(SliceSequencerEditing, CommandSequencesChangeTheEditedVariation)
{
    // A case is a start, a list of commands sent in order, and the state wanted at the end. The
    // loop start begins at 0 in each case, so only its final value is listed.
    struct Case
    {
        const char* name;
        std::vector<Hit> start;
        float length;
        std::vector<Command> commands;
        std::vector<Hit> expected;
        float expectedLength;
        float expectedLoopStart;
    };
    // Loop points arrive as fractions of 16 beats: 0.5 sets the end to 8 and 0.125 the start to 2,
    // while 0.25 would put the start on an end of 4 and is ignored. A drag's x is added to the
    // position the event had: 1.0 + 0.3 snaps to 1.25, and option 2 turns the snapping off, so 1.0
    // + 0.2 stays 1.2.
    const std::vector<Case> cases = {
        {"a slice change with a small unsnapped move keeps the time", kThree, 4.0f,
         {{0, 1}, {1, 1, 0.09f, 4.0f, 2}}, {{0.0f, 0}, {1.0f, 4}, {2.0f, 2}}, 4.0f, 0.0f},
        {"a slice change with a longer unsnapped move takes it", kThree, 4.0f,
         {{0, 1}, {1, 1, 0.2f, 4.0f, 2}}, {{0.0f, 0}, {1.2f, 4}, {2.0f, 2}}, 4.0f, 0.0f},
        {"a move of the same slice snaps to the grid", kThree, 4.0f,
         {{0, 1}, {1, 1, 0.3f, 1.0f}}, {{0.0f, 0}, {1.25f, 1}, {2.0f, 2}}, 4.0f, 0.0f},
        {"a drag past another event is sorted", kThree, 4.0f,
         {{0, 0}, {1, 0, 1.5f, 0.0f}}, {{1.0f, 1}, {1.5f, 0}, {2.0f, 2}}, 4.0f, 0.0f},
        {"a drag stays before 15.95 beats", kThree, 16.0f,
         {{0, 2}, {1, 2, 20.0f, 2.0f, 2}}, {{0.0f, 0}, {1.0f, 1}, {15.95f, 2}}, 16.0f, 0.0f},
        {"an insert on an event replaces it", kThree, 4.0f,
         {{4, 0, 1.02f, 5.0f}}, {{0.0f, 0}, {1.0f, 5}, {2.0f, 2}}, 4.0f, 0.0f},
        {"an insert between events snaps and sorts", kThree, 4.0f,
         {{4, 0, 0.55f, 7.0f}}, {{0.0f, 0}, {0.5f, 7}, {1.0f, 1}, {2.0f, 2}}, 4.0f, 0.0f},
        {"an insert at the loop end is refused", kThree, 4.0f, {{4, 0, 3.96f, 7.0f}}, kThree, 4.0f, 0.0f},
        {"an insert of slice 208 is refused", kThree, 4.0f, {{4, 0, 3.0f, 208.0f}}, kThree, 4.0f, 0.0f},
        {"delete", kThree, 4.0f, {{5, 1}}, {{0.0f, 0}, {2.0f, 2}}, 4.0f, 0.0f},
        {"commands naming no event change nothing", kThree, 4.0f,
         {{5, 3}, {5, -1}, {0, 7}, {1, 7, 1.0f, 1.0f}, {10, 3}, {3, 9, 0.5f}}, kThree, 4.0f, 0.0f},
        {"loop end and start", kThree, 4.0f, {{12, 0, 0.5f}, {11, 0, 0.125f}}, kThree, 8.0f, 2.0f},
        {"a loop start at or past the end is ignored", kThree, 4.0f, {{11, 0, 0.25f}, {11, 0, 0.3f}}, kThree, 4.0f,
         0.0f},
        {"a loop end at or before the start is ignored", kThree, 4.0f,
         {{11, 0, 0.0625f}, {12, 0, 0.0625f}, {12, 0, 0.0f}}, kThree, 4.0f, 1.0f},
        {"double an 8-beat loop", kThree, 8.0f, {{9, 9}},
         {{0.0f, 0}, {1.0f, 1}, {2.0f, 2}, {8.0f, 0}, {9.0f, 1}, {10.0f, 2}}, 16.0f, 0.0f},
        {"double a 12-beat loop is refused", kThree, 12.0f, {{9, 9}}, kThree, 12.0f, 0.0f},
        {"double drops the events past the loop end", {{0.0f, 0}, {1.0f, 1}, {3.99f, 2}}, 4.0f, {{9, 9}},
         {{0.0f, 0}, {1.0f, 1}, {4.0f, 0}, {5.0f, 1}}, 8.0f, 0.0f},
        {"commands 2 and 8 do nothing", kThree, 4.0f, {{2, 0, 1.0f, 1.0f}, {8, 1}}, kThree, 4.0f, 0.0f},
    };
    // Doubling copies each kept event one loop length later, so 1.0 in an 8-beat loop appears
    // again at 9.0. Twelve beats would become 24, over the 16 a variation holds. An event at 3.99
    // of 4 already counts as past the end and is missing from both halves.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps drag state and undo history of one case out of the next.
        Rig rig;
        SliceSequencer& seq = *rig.seq;
        load(seq, 0, variationOf(c.start, c.length));
        for (const Command& command : c.commands)
            EXPECT_TRUE(send(seq, command));
        // Taken after the commands have run, so the reference shows the edited state; variation 0
        // is the one edited unless kViewVari says otherwise.
        const SliceVariation& v = seq.variation(0);
        EXPECT_EQ(describe(hitsOf(v)), describe(c.expected));
        EXPECT_FLOAT_EQ(v.length, c.expectedLength);
        EXPECT_FLOAT_EQ(v.loopStart, c.expectedLoopStart);
    }
}

TEST(SliceSequencerEditing, InsertLevelMuteAndDoubleLimits)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf(kThree));
    // Beat 3.0 lies after the three loaded events, so the new one gets index 3, and the later
    // insert at 3.5 gets index 4.
    EXPECT_TRUE(send(seq, {4, 0, 3.0f, 3.0f}));
    EXPECT_FLOAT_EQ(seq.variation(0).events[3].level, 1.0f) << "no default velocity above: full level";
    // With an answer from further up the parent chain, the level becomes that velocity over 127:
    // 64 / 127 is about 0.504.
    rig.grandparent.answer(nox::fourcc("dfvl"), std::int32_t(64));
    EXPECT_TRUE(send(seq, {4, 0, 3.5f, 3.0f}));
    EXPECT_NEAR(seq.variation(0).events[4].level, 64.0f / 127.0f, 1e-6f);

    // Command 10 toggles the mute, so sending it twice gives back the first state. Comparing the
    // whole flags word also shows that no other flag was touched.
    EXPECT_TRUE(send(seq, {10, 1}));
    EXPECT_EQ(seq.variation(0).events[1].flags, std::uint32_t(SliceEvent::kMuted));
    EXPECT_TRUE(send(seq, {10, 1}));
    EXPECT_EQ(seq.variation(0).events[1].flags, 0u);

    // Double: 104 events fill 208, 105 would not fit.
    for (int count : {104, 105}) {
        // At steps of 0.03 even the 105th event sits at 3.12, well inside the 4-beat loop. No
        // event is dropped for its position, so only the count decides: 2 * 104 = 208 fits, 2 *
        // 105 = 210 does not and leaves the 105 as they were.
        load(seq, 0, variationOf(evenly(count, 0.03f)));
        EXPECT_TRUE(send(seq, {9, 9}));
        EXPECT_EQ(seq.variation(0).eventCount, count == 104 ? 208 : 105) << count;
    }
    // A full variation takes no insert between its events.
    load(seq, 0, variationOf(evenly(208, 0.07f), 16.0f));
    // The grid must be off, or 0.035 would be snapped away from its place midway between the
    // events at 0 and 0.07. The insert has to fall between events, since one that lands on an
    // event replaces it and needs no room.
    seq.setParameter(SliceSequencer::kAutoGrid, 0.0f);
    EXPECT_TRUE(send(seq, {4, 0, 0.035f, 1.0f}));
    EXPECT_EQ(seq.variation(0).eventCount, 208);
    // The count alone would not show an insert that pushed the last event out; the second event
    // still at 0.07 does.
    EXPECT_FLOAT_EQ(seq.variation(0).events[1].position, 0.07f);
}

TEST(SliceSequencerEditing, ShortPayloadsAreRefusedOtherMessagesAnswerTrue)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    const std::uint8_t bytes[20] = {};
    // One byte short and a null pointer are both refused. The third call passes all 20 bytes as
    // zeros, which is command 0 on event 0, and this is accepted though the variation is empty.
    EXPECT_FALSE(seq.setData(79, bytes, 19));
    EXPECT_FALSE(seq.setData(79, nullptr, 20));
    EXPECT_TRUE(seq.setData(79, bytes, 20));
    // These messages take no payload, so null with length 0 is a normal call. They answer true
    // even where there is nothing to undo, paste or revert.
    for (int id : {0, 69, 70, 71, 73, 74, 75})
        EXPECT_TRUE(seq.setData(id, nullptr, 0)) << id;
    // Three bytes cannot hold a payload of these messages, yet the answer is true: unlike message
    // 79, they ignore a wrong length instead of refusing it.
    for (std::int32_t id : {nox::fourcc("adds"), nox::fourcc("dels"), nox::fourcc("movs")})
        EXPECT_TRUE(seq.setData(id, bytes, 3)) << id;
}

TEST(SliceSequencerEditing, DrawAndResetToolsChangeTheShownParameter)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf(kThree));
    // Level of one event, then all moved by the same change.
    EXPECT_TRUE(send(seq, {3, 1, 0.5f, 0.0f}));
    EXPECT_FLOAT_EQ(seq.variation(0).events[1].level, 0.5f);
    EXPECT_FLOAT_EQ(seq.variation(0).events[0].level, 0.78f);
    // Mode 1 takes the change of the named event, 0.6 - 0.5 = 0.1, and adds it to each event, so
    // event 0 goes from 0.78 to 0.88. It does not set them all to 0.6.
    EXPECT_TRUE(send(seq, {3, 1, 0.6f, 1.0f}));
    EXPECT_NEAR(seq.variation(0).events[0].level, 0.88f, 1e-6f);
    EXPECT_NEAR(seq.variation(0).events[1].level, 0.6f, 1e-6f);
    // Step mode: one hundredth up when the value rises, clamped at 1.
    EXPECT_TRUE(send(seq, {3, 0, 0.9f, 3.0f}));
    EXPECT_NEAR(seq.variation(0).events[0].level, 0.89f, 1e-6f);
    EXPECT_NEAR(seq.variation(0).events[2].level, 0.89f, 1e-6f);
    // Pitch is two-sided.
    seq.setParameter(SliceSequencer::kViewParam, 0.2f);
    // A drawn value of 0 to 1 spreads over -1 to 1 for pitch, so the lowest draw gives -1 and the
    // middle would be no change of pitch.
    EXPECT_TRUE(send(seq, {3, 2, 0.0f, 0.0f}));
    EXPECT_FLOAT_EQ(seq.variation(0).events[2].pitch, -1.0f);
    // Reverse: above half sets it.
    seq.setParameter(SliceSequencer::kViewParam, 1.0f);
    EXPECT_TRUE(send(seq, {3, 0, 0.8f, 1.0f}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(seq.variation(0).events[i].flags, std::uint32_t(SliceEvent::kReversed));
    EXPECT_TRUE(send(seq, {13}));
    // Tools: reset pitch alone, then reverse alone, then a reset draw.
    EXPECT_TRUE(send(seq, {9, 6}));
    EXPECT_FLOAT_EQ(seq.variation(0).events[2].pitch, 0.0f);
    EXPECT_EQ(seq.variation(0).events[2].flags, std::uint32_t(SliceEvent::kReversed));
    EXPECT_TRUE(send(seq, {9, 8}));
    EXPECT_EQ(seq.variation(0).events[2].flags, 0u);
    EXPECT_NEAR(seq.variation(0).events[2].level, 0.89f, 1e-6f);
    // Mode 5 ignores the drawn 0 and sets the levels to 1.0, not to the 0.78 of a default event.
    // It reaches all events although only event 0 is named, and it does so while reverse is the
    // shown parameter.
    EXPECT_TRUE(send(seq, {3, 0, 0.0f, 5.0f}));
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(seq.variation(0).events[i].level, 1.0f);
}

TEST(SliceSequencerEditing, CopyPasteClearAndRevert)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    // A length of 8 differs from the 4 of an empty variation, so the checks below can tell a clear
    // from a paste that forgot the length.
    load(seq, 0, variationOf(kThree, 8.0f));
    const SliceVariation loaded = seq.variation(0);
    // The paste has to come before the first copy, while there is nothing to paste.
    EXPECT_TRUE(seq.setData(74, nullptr, 0));
    EXPECT_TRUE(sameBytes(seq.variation(0), loaded)) << "an empty clipboard pastes nothing";
    // Message 73 copies and 75 clears. The clipboard must hold a copy of its own, since the
    // variation it came from is emptied before the paste.
    EXPECT_TRUE(seq.setData(73, nullptr, 0));
    EXPECT_TRUE(seq.setData(75, nullptr, 0));
    EXPECT_EQ(seq.variation(0).eventCount, 0);
    EXPECT_FLOAT_EQ(seq.variation(0).length, 4.0f);
    // kViewVari runs from 0 to 1 over the twelve variations, so index n is n / 11, and 3 / 11
    // turns the editor to variation 3.
    seq.setParameter(SliceSequencer::kViewVari, 3.0f / 11.0f);
    EXPECT_TRUE(seq.setData(74, nullptr, 0));
    EXPECT_TRUE(sameBytes(seq.variation(3), loaded));
    // Revert gives back what was loaded, by message and by tool.
    seq.setParameter(SliceSequencer::kViewVari, 0.0f);
    EXPECT_TRUE(seq.setData(0, nullptr, 0));
    EXPECT_TRUE(sameBytes(seq.variation(0), loaded));
    // The delete gives the revert tool something to undo; without it the variation would already
    // equal the loaded one.
    EXPECT_TRUE(send(seq, {5, 0}));
    EXPECT_TRUE(send(seq, {9, 0}));
    EXPECT_TRUE(sameBytes(seq.variation(0), loaded));
}

// ---------------------------------------------------------------------------
// Edit undo

TEST(SliceSequencerEditing, EachVariationUndoesAndRedoesItsOwnEdits)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf(kThree));
    load(seq, 1, variationOf(evenly(4, 1.0f)));
    const SliceVariation before = seq.variation(0);
    EXPECT_FALSE(seq.canUndoPatternEdit());
    EXPECT_FALSE(seq.canRedoPatternEdit());
    // The present state counts as an entry, so a count below the undo depth plus 2 leaves no room
    // for a redo entry.
    EXPECT_LT(seq.editHistory(0).count(), seq.editHistory(0).undoDepth() + 2);
    // With nothing to undo the call must leave the variation as it is.
    seq.undoPatternEdit();
    EXPECT_TRUE(sameBytes(seq.variation(0), before));

    EXPECT_TRUE(send(seq, {5, 1}));
    const SliceVariation after = seq.variation(0);
    EXPECT_TRUE(seq.canUndoPatternEdit());
    // The other variation's history is untouched.
    seq.setParameter(SliceSequencer::kViewVari, 1.0f / 11.0f);
    EXPECT_FALSE(seq.canUndoPatternEdit());
    seq.setParameter(SliceSequencer::kViewVari, 0.0f);

    seq.undoPatternEdit();
    EXPECT_TRUE(sameBytes(seq.variation(0), before));
    EXPECT_FALSE(seq.canUndoPatternEdit());
    EXPECT_TRUE(seq.canRedoPatternEdit());
    seq.redoPatternEdit();
    EXPECT_TRUE(sameBytes(seq.variation(0), after));
    EXPECT_FALSE(seq.canRedoPatternEdit());
    // Revert, copy and paste push nothing: undo still steps to the first state.
    EXPECT_TRUE(seq.setData(0, nullptr, 0));
    EXPECT_EQ(seq.editHistory(0).count(), 2);
}

// ---------------------------------------------------------------------------
// Randomizer

void setRandomizer(SliceSequencer& seq, float depth, bool reorder, bool parameters)
{
    // Sets every switch of the randomizer, so a test does not lean on default values. The loop
    // needs the ids from kRandParamLev to kRandParamRev to be without gaps and to hold nothing but
    // the parameter switches.
    seq.setParameter(SliceSequencer::kRandParamDepth, depth);
    seq.setParameter(SliceSequencer::kRandParamReorder, reorder ? 1.0f : 0.0f);
    for (int p = SliceSequencer::kRandParamLev; p <= SliceSequencer::kRandParamRev; ++p)
        seq.setParameter(p, parameters ? 1.0f : 0.0f);
}

TEST(SliceSequencerRandomize, DepthZeroKeepsOrderAndLevelsButClearsReverse)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    SliceVariation v = variationOf(evenly(16, 0.5f), 8.0f);
    // Reverses events 0, 3, 6 and so on to 15, and one level is moved off its default, so that
    // keeping and clearing can be told apart afterwards.
    for (int i = 0; i < 16; i += 3)
        v.events[i].flags = SliceEvent::kReversed;
    v.events[2].level = 0.3f;
    load(seq, 0, v);
    setRandomizer(seq, 0.0f, true, true);
    // The randomizer draws from a shared generator, so a fixed seed is set before a run to make
    // the result repeat.
    platform::seedRandom15(7);
    EXPECT_TRUE(seq.setData(69, nullptr, 0));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(seq.variation(0).events[i].slice, i);
        EXPECT_FLOAT_EQ(seq.variation(0).events[i].position, i * 0.5f);
        // With its switch on, the reverse part decides the flag anew for each event and does not
        // keep the old one; at depth 0 the decision is always no.
        EXPECT_EQ(seq.variation(0).events[i].flags, 0u) << i;
        EXPECT_FLOAT_EQ(seq.variation(0).events[i].level, v.events[i].level);
    }
    EXPECT_EQ(seq.rotation(), 0) << "the reorder part did not run";
}

// The part's own undo model, handed out as data id 87, steps the edited
// variation's history.
TEST(SliceSequencerEditing, TheUndoModelStepsTheEditedVariation)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf(kThree));
    int size = 0;
    // The data pointer is the model object itself and not a copy of its bytes. The cast from void
    // is only right if the pointer was made from this same base type, so the next line compares it
    // with the part's own model.
    auto* model = static_cast<NewUndoableSequencerDataModel*>(const_cast<void*>(seq.getData(87, &size)));
    ASSERT_EQ(model, &seq.patternModel());
    EXPECT_EQ(size, 16);
    const SliceVariation before = seq.variation(0);
    EXPECT_FALSE(model->canUndo());
    EXPECT_TRUE(send(seq, {5, 1}));
    const SliceVariation after = seq.variation(0);
    ASSERT_TRUE(model->canUndo());
    model->undo();
    EXPECT_TRUE(sameBytes(seq.variation(0), before));
    ASSERT_TRUE(model->canRedo());
    model->redo();
    EXPECT_TRUE(sameBytes(seq.variation(0), after));
    // The model holds no variation of its own choosing: once the editor turns to variation 1, the
    // same object reports that variation's empty history.
    seq.setParameter(SliceSequencer::kViewVari, 1.0f / 11.0f);
    EXPECT_FALSE(model->canUndo());
}

// A stored variation loaded over an edited one: neither undo, redo nor the
// randomize history brings back what it replaced.
TEST(SliceSequencerEditing, ALoadedVariationStartsAFreshUndo)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf(kThree));
    platform::seedRandom15(5);
    EXPECT_TRUE(seq.setData(69, nullptr, 0));
    EXPECT_TRUE(send(seq, {5, 1}));
    ASSERT_TRUE(seq.canUndoPatternEdit());
    // The delete ended the randomizer's run but not its history, so there is still something for
    // the load to wipe.
    ASSERT_NE(randomizeState(seq), 0);
    load(seq, 0, variationOf(kThree, 8.0f));
    EXPECT_FALSE(seq.canUndoPatternEdit());
    EXPECT_EQ(randomizeState(seq), 0);

    EXPECT_TRUE(send(seq, {5, 1}));
    // Undoing first leaves a redo entry, so this round checks that a load drops redo, as the round
    // before checked undo.
    seq.undoPatternEdit();
    ASSERT_TRUE(seq.canRedoPatternEdit());
    load(seq, 0, variationOf(evenly(4, 1.0f), 8.0f));
    const SliceVariation loaded = seq.variation(0);
    EXPECT_FALSE(seq.canUndoPatternEdit());
    EXPECT_FALSE(seq.canRedoPatternEdit());
    // Even a direct undo call, made without asking canUndoPatternEdit, must not bring the replaced
    // variation back.
    seq.undoPatternEdit();
    EXPECT_TRUE(sameBytes(seq.variation(0), loaded));

    // The first edit after the load undoes to the loaded variation and no further.
    EXPECT_TRUE(send(seq, {5, 1}));
    ASSERT_TRUE(seq.canUndoPatternEdit());
    seq.undoPatternEdit();
    EXPECT_TRUE(sameBytes(seq.variation(0), loaded));
    EXPECT_FALSE(seq.canUndoPatternEdit());
}

TEST(SliceSequencerRandomize, UndoRedoAndWhatEndsARun)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf(evenly(16, 0.5f), 8.0f));
    setRandomizer(seq, 0.8f, true, true);
    platform::seedRandom15(11);
    const SliceVariation before = seq.variation(0);
    EXPECT_EQ(randomizeState(seq), 0);
    // Message 69 randomizes, 70 undoes a randomize and 71 redoes it. Two runs in a row give the
    // history three states: before, first and second.
    EXPECT_TRUE(seq.setData(69, nullptr, 0));
    const SliceVariation first = seq.variation(0);
    EXPECT_TRUE(seq.setData(69, nullptr, 0));
    const SliceVariation second = seq.variation(0);
    EXPECT_FALSE(sameBytes(first, second));
    // At the newest state only undo is possible, which reads 1. One step back both ways are open,
    // 3, and at the oldest state only redo is left, 2.
    EXPECT_EQ(randomizeState(seq), 1);
    EXPECT_TRUE(seq.setData(70, nullptr, 0));
    EXPECT_TRUE(sameBytes(seq.variation(0), first));
    EXPECT_EQ(randomizeState(seq), 3);
    EXPECT_TRUE(seq.setData(70, nullptr, 0));
    EXPECT_TRUE(sameBytes(seq.variation(0), before));
    EXPECT_EQ(randomizeState(seq), 2);
    // One undo too many must stay at the oldest state and must not wrap round or damage it.
    EXPECT_TRUE(seq.setData(70, nullptr, 0));
    EXPECT_TRUE(sameBytes(seq.variation(0), before));
    EXPECT_TRUE(seq.setData(71, nullptr, 0));
    EXPECT_TRUE(sameBytes(seq.variation(0), first));

    // Each of these starts a new run: the next randomize undoes to the state
    // it found, not to the run's first.
    const std::vector<std::pair<const char*, std::function<void()>>> enders = {
        {"edit command", [&] { send(seq, {13}); }},
        {"revert", [&] { seq.setData(0, nullptr, 0); }},
        {"paste", [&] { seq.setData(74, nullptr, 0); }},
        {"edit undo", [&] { seq.undoPatternEdit(); }},
        {"edited variation", [&] {
             seq.setParameter(SliceSequencer::kViewVari, 1.0f / 11.0f);
             seq.setParameter(SliceSequencer::kViewVari, 0.0f);
         }},
        {"variation key", [&] {
             rig.midi(0x90, 37, 100);
             rig.midi(0x90, 36, 100);
             rig.midi(0x80, 37, 0);
             rig.midi(0x80, 36, 0);
         }},
    };
    for (const auto& ender : enders) {
        SCOPED_TRACE(ender.first);
        EXPECT_TRUE(seq.setData(69, nullptr, 0));
        ender.second();
        // The state is taken after the ender, since some enders change the variation. If the run
        // went on, one undo would still find earlier states; a state of 2 shows that the history
        // now begins at the one found here.
        const SliceVariation found = seq.variation(0);
        EXPECT_TRUE(seq.setData(69, nullptr, 0));
        EXPECT_TRUE(seq.setData(70, nullptr, 0));
        EXPECT_TRUE(sameBytes(seq.variation(0), found));
        EXPECT_EQ(randomizeState(seq), 2);
    }
}

TEST(SliceSequencerRandomize, RotationStepsThroughTheTenRowsAndShortLoopsEnd)
{
    // The lengths give 16, 4 and 7 events at half-beat steps, covering a loop of two bars, one
    // shorter than a bar and one that is no whole number of beats.
    for (float length : {8.0f, 2.0f, 3.5f}) {
        SCOPED_TRACE(length);
        Rig rig;
        SliceSequencer& seq = *rig.seq;
        load(seq, 0, variationOf(evenly(int(length * 2), 0.5f), length));
        // Full depth with reorder alone, so each run takes the reorder part, which is what moves
        // the rotation on.
        setRandomizer(seq, 1.0f, true, false);
        platform::seedRandom15(3);
        for (int i = 1; i <= 20; ++i) {
            EXPECT_TRUE(seq.setData(69, nullptr, 0));
            // The tenth run returns to 0 and the twentieth again, so 20 runs pass the wrap twice.
            // The rotation moves by one for each run, whatever the length.
            EXPECT_EQ(seq.rotation(), i % 10);
            EXPECT_EQ(seq.variation(0).eventCount, int(length * 2));
        }
    }
}

TEST(SliceSequencerRandomize, CrowdedEventsStillEnd)
{
    // Every event in one spot: no shift can ever spread them as the base
    // was spread, so only the bound on tries ends the shift.
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    std::vector<Hit> hits;
    // Eight events between 2.000 and 2.007, closer together than any grid step used here.
    for (int i = 0; i < 8; ++i)
        hits.push_back({2.0f + 0.001f * i, i});
    load(seq, 0, variationOf(hits, 4.0f));
    setRandomizer(seq, 1.0f, true, false);
    platform::seedRandom15(5);
    // Returning at all is the main thing checked; a shift without a bound would hang the test
    // here.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(seq.setData(69, nullptr, 0));
    EXPECT_EQ(seq.variation(0).eventCount, 8);
}

// The 32-bit FNV-1a hash: each byte is XORed in before the multiplication. The arithmetic relies
// on unsigned overflow, which wraps modulo 2 to the 32 by definition.
std::uint32_t fnv(const void* data, size_t n)
{
    std::uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ static_cast<const std::uint8_t*>(data)[i]) * 16777619u;
    return h;
}

// Pins the exact result for one seed. Adding, removing or reordering a single random draw shifts
// all later ones and changes it, so a failure after a change to the randomizer means that existing
// seeds now give other patterns.
TEST(SliceSequencerRandomize, GoldenResult)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf(evenly(16, 0.5f), 8.0f));
    setRandomizer(seq, 0.7f, true, true);
    platform::seedRandom15(1234);
    std::string slices;
    // Four runs in a row, each starting from what the one before left in the history. In the
    // expected text the second run plays slice 0 twice at its start and loses slice 1, while the
    // fourth is back in plain order.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(seq.setData(69, nullptr, 0));
        for (int j = 0; j < seq.variation(0).eventCount; ++j)
            slices += std::to_string(seq.variation(0).events[j].slice) + ",";
        slices += "|";
    }
    EXPECT_EQ(slices, "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,|0,0,6,4,2,5,6,7,8,9,10,4,8,12,14,14,|"
                      "0,11,0,3,4,0,4,4,7,11,0,10,10,13,14,15,|0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,|");
    // The text above covers only the slices; the hash takes in positions, levels and the other
    // fields of the last run. As it reads raw bytes, it also changes with the struct's layout and
    // with the smallest float difference.
    EXPECT_EQ(fnv(&seq.variation(0), sizeof(SliceVariation)), 2786620502u);
}

// ---------------------------------------------------------------------------
// Slice list upkeep

void sendSliceTime(SliceSequencer& seq, std::int32_t id, float slice, float time)
{
    const float payload[2] = {slice, time};
    EXPECT_TRUE(seq.setData(id, payload, 8));
}

TEST(SliceSequencerEditing, SliceListChangesReachEveryVariation)
{
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf(kThree));
    // The slices here run 2, 0, 1, out of order. Such a variation is only renumbered when a slice
    // is added and gets no new event, in contrast to variation 0.
    load(seq, 1, variationOf({{0.0f, 2}, {1.0f, 0}, {2.0f, 1}}));
    load(seq, 2, variationOf({{0.0f, 0}}));
    load(seq, 3, variationOf(evenly(208, 0.07f), 16.0f));
    // Adding slice 1 moves the old slices 1 and up by one. Variation 0 turns 0, 1, 2 into 0, 2, 3
    // and gets the new event at 0.5; variation 1 turns 2, 0, 1 into 3, 0, 2. Variation 2 has one
    // event, so slice 1 equals its count and goes at the end. The empty variation 4 stays empty.
    sendSliceTime(seq, nox::fourcc("adds"), 1.0f, 0.5f);
    EXPECT_EQ(describe(hitsOf(seq.variation(0))), describe({{0.0f, 0}, {0.5f, 1}, {1.0f, 2}, {2.0f, 3}}));
    EXPECT_EQ(describe(hitsOf(seq.variation(1))), describe({{0.0f, 3}, {1.0f, 0}, {2.0f, 2}}));
    EXPECT_EQ(describe(hitsOf(seq.variation(2))), describe({{0.0f, 0}, {0.5f, 1}})) << "appended at the count";
    EXPECT_EQ(seq.variation(3).eventCount, 208) << "a full variation takes no slice";
    EXPECT_EQ(seq.variation(4).eventCount, 0);

    // From 0.5 to 0.7 is a change of 0.2 and is taken. From 0.7 to 0.95 is a quarter beat and is
    // not, so the limit counts from where the event now stands.
    sendSliceTime(seq, nox::fourcc("movs"), 1.0f, 0.7f);
    EXPECT_FLOAT_EQ(seq.variation(0).events[1].position, 0.7f);
    sendSliceTime(seq, nox::fourcc("movs"), 1.0f, 0.95f);
    EXPECT_FLOAT_EQ(seq.variation(0).events[1].position, 0.7f) << "a quarter beat or more is no move";
    EXPECT_FLOAT_EQ(seq.variation(1).events[1].position, 1.0f);

    // Deleting slice 0 removes the events that play it and lowers the higher numbers by one:
    // variation 1 goes from 3, 0, 2 to 2, 1. Variation 2 keeps its other event at 0.7, which shows
    // that the accepted move reached it too.
    const std::int32_t removed = 0;
    EXPECT_TRUE(seq.setData(nox::fourcc("dels"), &removed, 4));
    EXPECT_EQ(describe(hitsOf(seq.variation(0))), describe({{0.7f, 0}, {1.0f, 1}, {2.0f, 2}}));
    EXPECT_EQ(describe(hitsOf(seq.variation(1))), describe({{0.0f, 2}, {2.0f, 1}}));
    EXPECT_EQ(describe(hitsOf(seq.variation(2))), describe({{0.7f, 0}}));

    // A slice above the count of a slice-ordered variation is only renumbering.
    sendSliceTime(seq, nox::fourcc("adds"), 100.0f, 1.0f);
    EXPECT_EQ(describe(hitsOf(seq.variation(0))), describe({{0.7f, 0}, {1.0f, 1}, {2.0f, 2}}));

    // Other lengths are ignored.
    const SliceVariation kept = seq.variation(0);
    // Only 4 bytes stand behind this pointer, so the message has to be turned away by its length
    // before the data is read.
    EXPECT_TRUE(seq.setData(nox::fourcc("dels"), &removed, 8));
    const float wide[3] = {0.0f, 0.0f, 0.0f};
    EXPECT_TRUE(seq.setData(nox::fourcc("adds"), wide, 12));
    EXPECT_TRUE(seq.setData(nox::fourcc("movs"), wide, 4));
    EXPECT_TRUE(sameBytes(seq.variation(0), kept));
}

// ---------------------------------------------------------------------------
// Recording

namespace recording {

// 'reco' takes a single byte, 1 to start and 0 to end.
void record(SliceSequencer& seq, bool on)
{
    const std::uint8_t byte = on ? 1 : 0;
    EXPECT_TRUE(seq.setData(nox::fourcc("reco"), &byte, 1));
}

int recordingWord(SliceSequencer& seq)
{
    return seq.transportRecord().get(TransportRecord::kRecording);
}

// Looks through all notes recorded since the rig's events were last cleared, so tests clear them
// first when earlier notes must not count. The key of a slice is 48 plus its number.
bool played(const Rig& rig, int key)
{
    for (const auto& r : rig.recorder.notes())
        if (r.key() == key)
            return true;
    return false;
}

// Sorted, so a test can ask which slices are present without fixing where the recorded ones
// landed.
std::vector<int> slicesOf(const SliceVariation& v)
{
    std::vector<int> out;
    for (int i = 0; i < v.eventCount; ++i)
        out.push_back(v.events[i].slice);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace recording

TEST(SliceSequencerRecording, AKeyWhileStoppedStartsAndRecordsItsSliceAtOnce)
{
    using namespace recording;
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf({{1.0f, 0}, {3.0f, 1}}));
    const SliceVariation before = seq.variation(0);
    seq.setParameter(SliceSequencer::kSync, 1.0f); // off: starts at the loop start
    record(seq, true);
    EXPECT_EQ(recordingWord(seq), 1);
    // Key 50 is slice 2, as slice keys begin at 48. Playback starts with this key, so the note
    // belongs to the loop start and is expected at beat 0.
    rig.midi(0x90, 50, 100);
    EXPECT_TRUE(seq.isPlaying());
    EXPECT_TRUE(played(rig, 50)) << "auditioned at once";
    // The audio side only hands the note over; idle, on the editor's side, puts it into the
    // variation. Without this call the check below would still see two events.
    seq.idle();
    EXPECT_EQ(describe(hitsOf(seq.variation(0))), describe({{0.0f, 2}, {1.0f, 0}, {3.0f, 1}}));
    // Stopping ends the recording with one undo entry.
    EXPECT_TRUE(seq.setData(65, nullptr, 0));
    EXPECT_FALSE(seq.recording());
    EXPECT_EQ(recordingWord(seq), 0);
    // The state before the recording and the one after it. However many notes a recording takes,
    // one undo returns to the start.
    EXPECT_EQ(seq.editHistory(0).count(), 2);
    seq.undoPatternEdit();
    EXPECT_TRUE(sameBytes(seq.variation(0), before));

    // A select by 'patt' ends it without an undo entry.
    record(seq, true);
    rig.midi(0x90, 52, 100);
    // The select names the pattern already playing, and still it ends the recording. Slice 4, from
    // key 52, is kept in the variation.
    const std::int32_t pattern = 0;
    EXPECT_TRUE(seq.setData(nox::fourcc("patt"), &pattern, 4));
    EXPECT_FALSE(seq.recording());
    EXPECT_EQ(slicesOf(seq.variation(0)), (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(seq.editHistory(0).count(), 2);
}

// While a select waits for the next block a recording takes no key: a
// note-on plays as a key would, and records again once the block dropped
// the select.
TEST(SliceSequencerRecording, KeysWhileASelectWaitsAreNotRecorded)
{
    using namespace recording;
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf({{1.0f, 0}, {3.0f, 1}}));
    seq.setParameter(SliceSequencer::kSync, 1.0f);
    record(seq, true);
    // 'play' posts a select that stays pending until a block is processed, and no block runs
    // before the flush below.
    EXPECT_TRUE(seq.setData(nox::fourcc("play"), nullptr, 0));
    rig.midi(0x90, 50, 100);
    rig.midi(0x80, 50, 0);
    seq.idle();
    // idle has run by now, so a key that had been taken would already have shown up here.
    EXPECT_EQ(slicesOf(seq.variation(0)), (std::vector<int>{0, 1}));
    rig.flush();
    EXPECT_TRUE(seq.recording()) << "the block drops the select, not the recording";
    rig.midi(0x90, 50, 100);
    seq.idle();
    EXPECT_EQ(seq.variation(0).eventCount, 3);
}

TEST(SliceSequencerRecording, RefusedNotesAndTheSnappedPosition)
{
    using namespace recording;
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf(evenly(208, 0.07f), 16.0f));
    load(seq, 1, variationOf({{0.0f, 0}}, 4.0f));
    seq.setParameter(SliceSequencer::kSync, 1.0f);
    rig.midi(0x90, 37, 100);
    // 27562 + 1000 = 28562 frames, about 1.295 beats from the loop start. The note recorded there
    // must snap back to 1.25.
    rig.run(kBeatSamples * 5 / 4 + 1000, 512);
    ASSERT_TRUE(seq.isPlaying());
    record(seq, true);
    rig.midi(0x90, 40, 100); // below the first slice key
    // Slices run from 0 to 207, so 48 + 208 is the first number past them.
    rig.midi(0x90, 48 + 208, 100);
    seq.idle();
    EXPECT_EQ(seq.variation(1).eventCount, 1);
    rig.midi(0x90, 49, 100);
    seq.idle();
    ASSERT_EQ(seq.variation(1).eventCount, 2);
    EXPECT_FLOAT_EQ(seq.variation(1).events[1].position, 1.25f) << "on the sixteenth grid";
    // A full variation takes no recorded note.
    record(seq, false);
    seq.setParameter(SliceSequencer::kViewVari, 0.0f);
    record(seq, true);
    rig.midi(0x90, 49, 100);
    seq.idle();
    EXPECT_EQ(seq.variation(0).eventCount, 208);
}

TEST(SliceSequencerRecording, TheEraseKeyDeletesPassingEventsOfThePlayedVariation)
{
    using namespace recording;
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    const SliceVariation four = variationOf({{0.0f, 0}, {1.0f, 1}, {2.0f, 2}, {3.0f, 3}});
    load(seq, 0, four);
    load(seq, 1, four);
    rig.midi(0x90, 36, 100);
    record(seq, true);
    // The editor turns to another variation: the erasure still hits the played one.
    seq.setParameter(SliceSequencer::kViewVari, 1.0f / 11.0f);
    // Clears what has sounded so far, so that played() below speaks only for the time the erase
    // key is held.
    rig.recorder.events.clear();
    rig.midi(0x90, 47, 100);
    rig.midi(0x80, 47, 0); // a note-off does not lift it
    EXPECT_TRUE(seq.eraseHeld());
    // One and a half beats pass the events on beats 0 and 1 but not those on 2 and 3. The erased
    // ones must not sound either, hence the checks of keys 48 and 49.
    rig.run(kBeatSamples * 3 / 2, 512);
    seq.idle();
    EXPECT_EQ(slicesOf(seq.variation(0)), (std::vector<int>{2, 3}));
    EXPECT_TRUE(sameBytes(seq.variation(1), four));
    EXPECT_FALSE(played(rig, 48));
    EXPECT_FALSE(played(rig, 49));
    // Ending the recording is what lifts the erase key, since its note-off is ignored.
    record(seq, false);
    EXPECT_FALSE(seq.eraseHeld());
}

TEST(SliceSequencerRecording, ARecordedNoteAndAnEditOfTheSameMomentBothSurvive)
{
    using namespace recording;
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf({{0.0f, 0}}));
    rig.midi(0x90, 36, 100);
    record(seq, true);
    // Half a beat in, so the recorded note falls away from the event at 0 and the editor's insert
    // at 3.0.
    rig.run(kBeatSamples / 2, 512);
    // The audio thread records a note while the editor inserts another.
    rig.midi(0x90, 52, 100);
    EXPECT_TRUE(send(seq, {4, 0, 3.0f, 6.0f}));
    rig.flush(); // the editor's copy, without the recorded note, is taken
    seq.idle();  // the recorded note joins the owned copy
    rig.flush();
    EXPECT_EQ(slicesOf(seq.variation(0)), (std::vector<int>{0, 4, 6}));
    record(seq, false);
    // The second half checks the audio side: the variation it plays must hold all three events,
    // not just the copy the editor sees.
    seq.setParameter(SliceSequencer::kLatch, 1.0f);
    rig.midi(0x90, 36, 100);
    rig.recorder.events.clear();
    // Four beats are one full pass of the loop, so slices 0, 4 and 6 must each sound, as keys 48,
    // 52 and 54.
    rig.run(kBeatSamples * 4, 512);
    for (int key : {48, 52, 54})
        EXPECT_TRUE(played(rig, key)) << key;
}

// A release from the editor waits while a recording runs and lets its key
// go once the recording ends: dropped, the key would stay held and keep a
// later variation playing after its own key went up.
TEST(SliceSequencerRecording, AnEditorsReleaseWaitsForTheRecordingsEnd)
{
    using namespace recording;
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf({{1.0f, 0}, {3.0f, 1}}));
    load(seq, 1, variationOf({{1.0f, 0}, {3.0f, 1}}));
    const std::int32_t first = 0;
    // Started by 'patt' and not by a MIDI key, so only the editor's 'untr' can let it go.
    ASSERT_TRUE(seq.setData(nox::fourcc("patt"), &first, 4));
    rig.run(512, 512);
    ASSERT_TRUE(seq.isPlaying());
    record(seq, true);
    EXPECT_TRUE(seq.setData(nox::fourcc("untr"), nullptr, 0));
    rig.run(512, 512);
    EXPECT_TRUE(seq.isPlaying()) << "the recording goes on";
    record(seq, false);
    rig.run(512, 512);
    EXPECT_FALSE(seq.isPlaying());

    // Key 37 plays variation 1. If the earlier release had been lost, this variation would keep
    // running after its own key went up.
    rig.midi(0x90, 37, 100);
    rig.run(512, 512);
    ASSERT_TRUE(seq.isPlaying());
    rig.midi(0x80, 37, 0);
    rig.run(2048, 512);
    EXPECT_FALSE(seq.isPlaying()) << "the variation stops with its key";
}

TEST(SliceSequencerRecording, PlaybackCarriesOnWhileTheEditorEdits)
{
    Rig rig(48000.0, 140.0);
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf(evenly(16, 0.5f), 8.0f));
    seq.setParameter(SliceSequencer::kLatch, 1.0f);
    rig.midi(0x90, 36, 100);
    setRandomizer(seq, 0.5f, true, true);
    std::atomic<bool> stop{false};
    std::atomic<int> edits{0};
    // Built before the thread starts and only read in it. Loading it every seventh round brings
    // the variation back to eight events, so the inserts and doublings cannot pile up for good.
    const SliceVariation stored = variationOf(evenly(8, 1.0f, 3), 8.0f);
    std::thread editor([&] {
        // The cycle covers insert, delete, double, load, randomize, loop end and undo. The
        // remainders vary the arguments: inserts reach 7.375 beats, delete indices sometimes lie
        // past the last event, and loop ends run from 0.25 to 0.6875 of 16 beats, which is 4 to
        // 11.
        for (int round = 0; !stop.load(); ++round) {
            switch (round % 7) {
            case 0: send(seq, {4, 0, 0.125f * float(round % 60), float(round % 20)}); break;
            case 1: send(seq, {5, round % 9}); break;
            case 2: send(seq, {9, 9}); break;
            case 3: load(seq, 0, stored); break;
            case 4: seq.setData(69, nullptr, 0); break;
            case 5: send(seq, {12, 0, 0.25f + 0.0625f * float(round % 8)}); break;
            default: seq.undoPatternEdit(); break;
            }
            edits.fetch_add(1);
        }
    });
    {
        // Marks this thread as the audio thread for as long as the block lasts. It has to end
        // before the code below goes on as an ordinary thread.
        AudioThreadScope audio;
        // Runs until both limits are met, 2000 edits and ten seconds of audio, so neither a slow
        // editor nor a slow audio side leaves the two without real overlap. The uneven block sizes
        // shift where blocks fall against the events.
        while (edits.load() < 2000 || rig.now < 48000 * 10)
            rig.runSplits(48000, {64, 1, 333, 512, 17});
    }
    // The editor must be joined before anything else touches the part. The flush then lets the
    // audio side take the last edit, and clearing the notes makes the final check speak only for
    // playback after all edits.
    stop.store(true);
    editor.join();
    rig.flush();
    rig.recorder.events.clear();
    rig.run(48000 * 4, 512);
    EXPECT_TRUE(seq.isPlaying());
    EXPECT_FALSE(rig.recorder.notes().empty());
}

// ---------------------------------------------------------------------------
// MIDI files

namespace midi {

// Copies the bytes out, so the result does not depend on how long the part keeps the buffer behind
// its pointer. No data gives an empty vector, which the tests read as nothing exported.
std::vector<std::uint8_t> exported(SliceSequencer& seq)
{
    int length = 0;
    const void* data = seq.getData(SliceSequencer::kIdExportMidi, &length);
    if (!data)
        return {};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

// Time in beats from the start of the file. The status byte includes the channel, so 0x91 is a
// note-on on the second channel.
struct Note
{
    double time;
    int status;
    int key;
    int value;
};

// Channel events of a file, all tracks in time order.
std::vector<Note> channelEvents(const std::vector<std::uint8_t>& file)
{
    SmfReader reader;
    EXPECT_TRUE(reader.load(file.data(), int(file.size())));
    // After merging, all events lie in track 0, which is why only that track is read.
    reader.mergeTracks();
    std::vector<Note> out;
    for (int i = 0; i < reader.eventCount(0); ++i) {
        const SmfEvent& e = reader.events(0)[i];
        // Kinds from 0x80 to 0xEF are channel messages; names, tempo and the other meta events
        // fall outside that range.
        if (e.kind >= 0x80 && e.kind <= 0xEF)
            out.push_back({e.time, e.kind, e.data1, e.data2});
    }
    return out;
}

std::vector<std::uint8_t> fileOf(const std::vector<Note>& notes)
{
    SmfWriter writer;
    writer.init(4096);
    writer.begin("test", nullptr);
    double time = 0.0;
    for (const Note& n : notes) {
        // The writer takes the distance from the event before, so the notes must be given in time
        // order. Two notes at 4.0 give a distance of 0 for the second.
        writer.advance(n.time - time);
        time = n.time;
        writer.writeEvent(n.status, n.key, n.value);
    }
    int length = 0;
    const std::uint8_t* bytes = writer.finish(length);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

} // namespace midi

TEST(SliceSequencerMidi, ExportWritesTagsBeforeNotesAndHighSlicesOnTheSecondChannel)
{
    using namespace midi;
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    EXPECT_TRUE(exported(seq).empty()) << "an empty variation exports nothing";
    SliceVariation v = variationOf({{0.5f, 0}, {1.0f, 1}, {2.0f, 100}, {3.0f, 3}}, 4.0f);
    // A muted event writes no note but still ends the one before it, so slice 0 is released at 1.0
    // and nothing starts there.
    v.events[1].flags = SliceEvent::kMuted;
    v.events[2].level = 0.5f;
    load(seq, 0, v);
    // One tag byte for each of the 208 slices. Only the slices that are exported and not muted get
    // one here, each with its own value, so a mix-up would show.
    std::uint8_t tags[208] = {};
    tags[0] = 7;
    tags[100] = 9;
    tags[3] = 11;
    EXPECT_TRUE(seq.setData(SliceSequencer::kSliceTags, tags, 208));
    const std::vector<std::uint8_t> file = exported(seq);
    ASSERT_FALSE(file.empty());
    SmfReader reader;
    ASSERT_TRUE(reader.load(file.data(), int(file.size())));
    ASSERT_NE(reader.sequenceName(), nullptr);
    EXPECT_STREQ(reader.sequenceName(), "Zenvolt");
    bool trackNamed = false, copyright = false;
    for (int t = 0; t < reader.trackCount(); ++t)
        for (int i = 0; i < reader.eventCount(t); ++i) {
            const SmfEvent& e = reader.events(t)[i];
            if (e.kind == 3 && e.data && std::string(reinterpret_cast<const char*>(e.data)) == "SliceSequencer exported MIDI")
                trackNamed = true;
            copyright = copyright || (e.kind == 2 && e.length > 0);
        }
    EXPECT_TRUE(trackNamed);
    EXPECT_TRUE(copyright);
    // Each note is led by controller 119 with the slice's tag. Slice 100 would need key 148; less
    // 128 it becomes key 20 on the second channel. Velocities are cut, not rounded: 0.78 * 127 =
    // 99.06 gives 99 and 0.5 * 127 = 63.5 gives 63. The last note ends 0.01 before the loop end of
    // 4.
    const std::vector<Note> expected = {
        {0.5, 0xB0, 119, 7}, {0.5, 0x90, 48, 99},  {1.0, 0x80, 48, 0},  {2.0, 0xB1, 119, 9},
        {2.0, 0x91, 20, 63}, {3.0, 0x81, 20, 0},  {3.0, 0xB0, 119, 11}, {3.0, 0x90, 51, 99},
        {3.99, 0x80, 51, 0},
    };
    const std::vector<Note> got = channelEvents(file);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].time, expected[i].time, 1.0 / 480.0);
        EXPECT_EQ(got[i].status, expected[i].status);
        EXPECT_EQ(got[i].key, expected[i].key);
        EXPECT_EQ(got[i].value, expected[i].value);
    }
}

TEST(SliceSequencerMidi, ExportAndReimportKeepEveryEventsSound)
{
    using namespace midi;
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    SliceVariation v = variationOf({{0.5f, 0}, {1.25f, 2}, {2.0f, 100}, {3.5f, 4}}, 4.0f);
    // Each event gets its own values, so parameters that came back on the wrong event or not at
    // all would be noticed.
    for (int i = 0; i < 4; ++i) {
        v.events[i].pitch = -0.5f + 0.25f * i;
        v.events[i].decay = 0.2f * (i + 1);
        v.events[i].filter = 0.9f - 0.1f * i;
        v.events[i].pan = 0.3f * (i - 1);
        v.events[i].flags = i % 2 ? SliceEvent::kReversed : 0u;
    }
    load(seq, 0, v);
    // The notes in a MIDI file do not carry pitch, decay, filter or pan. Message 62 hands these
    // out apart, 44 bytes per event, so four events give 176.
    int length = 0;
    const void* list = seq.getData(62, &length);
    ASSERT_EQ(length, 4 * 44);
    const std::vector<std::uint8_t> parameters(static_cast<const std::uint8_t*>(list),
                                               static_cast<const std::uint8_t*>(list) + length);
    const std::vector<std::uint8_t> file = exported(seq);
    seq.setParameter(SliceSequencer::kViewVari, 2.0f / 11.0f);
    // The list has to go in before the file, since the import joins its entries to the notes as it
    // builds the events.
    EXPECT_TRUE(seq.setData(62, parameters.data(), int(parameters.size())));
    EXPECT_TRUE(seq.setData(SliceSequencer::kIdSliceFileNumber, file.data(), int(file.size())));
    const SliceVariation& back = seq.variation(0);
    ASSERT_EQ(back.eventCount, 4);
    EXPECT_FLOAT_EQ(back.length, 4.0f);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // Positions pass through the file's whole ticks, so they may differ a little, while the
        // parameters from the list must come back exactly.
        EXPECT_NEAR(back.events[i].position, v.events[i].position, 1e-3f);
        EXPECT_EQ(back.events[i].slice, v.events[i].slice);
        EXPECT_FLOAT_EQ(back.events[i].pitch, v.events[i].pitch);
        EXPECT_FLOAT_EQ(back.events[i].decay, v.events[i].decay);
        EXPECT_FLOAT_EQ(back.events[i].filter, v.events[i].filter);
        EXPECT_FLOAT_EQ(back.events[i].pan, v.events[i].pan);
        EXPECT_EQ(back.events[i].flags, v.events[i].flags);
    }
    // The slice file goes to every variation and is their saved copy.
    EXPECT_TRUE(sameBytes(seq.variation(11), back));
    EXPECT_TRUE(sameBytes(seq.savedVariation(5), back));
    // Without the list handed back, the file's first bar is the origin.
    EXPECT_TRUE(seq.setData(SliceSequencer::kIdMidiNumber, file.data(), int(file.size())));
    EXPECT_FLOAT_EQ(seq.variation(2).events[0].position, 0.5f);
    EXPECT_FLOAT_EQ(seq.variation(2).events[0].pitch, 0.0f);
}

TEST(SliceSequencerMidi, ImportsOfFilesNotOurOwn)
{
    using namespace midi;
    struct Case
    {
        const char* name;
        int id;
        std::vector<Note> notes;
        std::vector<Hit> expected;
        float length;
    };
    // In the first case the notes begin at beat 4, so that bar becomes the origin: 4.0 turns into
    // 0 and 5.0 into 1. Keys count from 48, so 50 is slice 2. In the second, the next channel goes
    // on 128 higher: key 48 there is slice 128 and 50 is 130, and the note on the third channel is
    // ignored.
    const std::vector<Case> cases = {
        {"two notes at one time keep the first", 57,
         {{4.0, 0x90, 50, 100}, {4.0, 0x90, 53, 100}, {5.0, 0x90, 49, 100}, {6.0, 0x80, 49, 0}},
         {{0.0f, 2}, {1.0f, 1}}, 4.0f},
        {"a slice file continues on the second channel", SliceSequencer::kIdSliceFileNumber,
         {{0.0, 0x90, 60, 100}, {1.0, 0x91, 48, 100}, {2.0, 0x91, 50, 100}, {3.0, 0x92, 50, 100},
          {3.5, 0x81, 50, 0}},
         {{0.0f, 12}, {1.0f, 128}, {2.0f, 130}}, 4.0f},
        {"the length counts bars up to four", 57,
         {{0.0, 0x90, 48, 100}, {9.0, 0x90, 49, 100}, {30.0, 0x80, 49, 0}}, {{0.0f, 0}, {9.0f, 1}}, 16.0f},
        {"notes at the end are dropped", 57,
         {{0.0, 0x90, 48, 100}, {3.95, 0x90, 49, 100}, {4.2, 0x80, 49, 0}}, {{0.0f, 0}}, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        SliceSequencer& seq = *rig.seq;
        const std::vector<std::uint8_t> file = fileOf(c.notes);
        EXPECT_TRUE(seq.setData(c.id, file.data(), int(file.size())));
        EXPECT_EQ(describe(hitsOf(seq.variation(0))), describe(c.expected));
        // A file that runs to beat 30 would need eight bars and is held at four, 16 beats. In the
        // last case a note-off at 4.2 does not add a second bar, so the length is 4 and the note
        // at 3.95 is too near the end to stay.
        EXPECT_FLOAT_EQ(seq.variation(0).length, c.length);
    }
    Rig rig;
    SliceSequencer& seq = *rig.seq;
    load(seq, 0, variationOf(kThree));
    const char junk[] = "not a midi file at all";
    // Data that is no MIDI file still replaces the variation: the three loaded events are gone and
    // an empty 4-beat loop is left.
    EXPECT_TRUE(seq.setData(57, junk, int(sizeof junk)));
    EXPECT_EQ(seq.variation(0).eventCount, 0);
    EXPECT_FLOAT_EQ(seq.variation(0).length, 4.0f);
}

// ---------------------------------------------------------------------------
// Sliced loops

struct SliceImportRig
{
    SliceImportRig()
    {
        // The process id keeps test processes that run at the same time apart. Within one process
        // the name is the same for each rig, so two of them must not exist at once, or the first
        // to go would delete the other's files.
        folder = std::filesystem::temp_directory_path() / ("slice_import_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    ~SliceImportRig() { std::filesystem::remove_all(folder); }

    // A loop of `beats` beats over 88000 frames with slices at these beats.
    std::string loop(const std::string& name, const std::vector<double>& sliceBeats, int beats = 8)
    {
        std::vector<float> audio(88000);
        // At 8 beats over 88000 frames a beat is 11000 frames. A loud stretch of 3000 frames opens
        // each beat and the rest is at a tenth, which gives the beat analysis clear attacks to
        // find.
        for (size_t i = 0; i < audio.size(); ++i)
            audio[i] = 0.4f * float(std::sin(0.03 * double(i))) * float((i % 11000) < 3000 ? 1.0 : 0.1);
        std::vector<int> starts;
        // Beats become frame numbers: 7.5 * 88000 / 8 = 82500.
        for (double b : sliceBeats)
            starts.push_back(int(std::lround(b * 88000.0 / beats)));
        const std::string path = (folder / name).string();
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before its path is returned.
        std::ofstream(path, std::ios::binary) << testsupport::slicedAiff(audio, starts, beats);
        return path;
    }

    bool import(const std::string& path)
    {
        // By its length, without a terminator.
        return seq.setData(SliceSequencer::kImportRexFile, path.data(), int(path.size()));
    }

    // The order of these members matters. The patch takes the addresses of the info and the store,
    // and the sequencer those of the patch and the info, so they are built in this order and
    // destroyed in reverse.
    std::filesystem::path folder;
    T8ContentStore store;
    vxStreamInfo info;
    // The patch is the part's parent, as in a loaded patch.
    T8Patch patch{nullptr, &info, &store, nullptr, nullptr};
    SliceSequencer seq{&patch, &info};
};

TEST(SliceSequencerSlicedLoop, LengthAndSlicesFromTheLastSlice)
{
    struct Case
    {
        const char* name;
        std::vector<double> slices;
        std::vector<float> expected;
        float length;
    };
    // The last slice sets the length: at 7.25 or 7.5 the loop gets 8 beats, at 4.4 only 4, which
    // leaves no room for the slices at 3.9 and 4.4. A single slice gives no pattern at all, with
    // length 0.
    const std::vector<Case> cases = {
        {"last slice at 7.5", {0.0, 2.0, 4.0, 7.5}, {0.0f, 2.0f, 4.0f, 7.5f}, 8.0f},
        {"last slice at 7.25", {0.0, 2.0, 7.25}, {0.0f, 2.0f, 7.25f}, 8.0f},
        {"last slice at 4.4 drops those from 3.9", {0.0, 1.0, 3.9, 4.4}, {0.0f, 1.0f}, 4.0f},
        {"a single slice at 0", {0.0}, {}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SliceImportRig r;
        SliceSequencer& seq = r.seq;
        // Turning the editor to variation 4 shows that the import goes there and not to the first
        // variation, which is checked to be still empty.
        seq.setParameter(SliceSequencer::kViewVari, 4.0f / 11.0f);
        const std::string path = r.loop("loop.aif", c.slices);
        ASSERT_TRUE(r.import(path));
        const SliceVariation& v = seq.variation(4);
        // Asserted and not just expected, because the loop below uses the same index for the
        // expected positions.
        ASSERT_EQ(v.eventCount, int(c.expected.size()));
        EXPECT_FLOAT_EQ(v.length, c.length);
        for (int i = 0; i < v.eventCount; ++i) {
            // One frame is 1/11000 of a beat, about 0.00009, so this allows for the rounding to
            // whole frames.
            EXPECT_NEAR(v.events[i].position, c.expected[size_t(i)], 1e-4f);
            EXPECT_EQ(v.events[i].slice, i);
            EXPECT_FLOAT_EQ(v.events[i].level, 0.78f);
        }
        EXPECT_EQ(seq.savedVariation(4).eventCount, 0) << "the saved copy stays";
        EXPECT_EQ(seq.variation(0).eventCount, 0);
    }
}

TEST(SliceSequencerSlicedLoop, TagsZoomTheStoresFlagAndTooManySlices)
{
    SliceImportRig r;
    SliceSequencer& seq = r.seq;
    // Each run of the randomizer ends with an import.
    load(seq, 0, variationOf(evenly(8, 1.0f), 8.0f));
    // Begins a run on purpose, so the check after the imports can show that they ended it.
    seq.setData(69, nullptr, 0);
    const std::string path = r.loop("tags.aif", {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0});
    // The import may need the store's flag in a certain state while it loads, so both starting
    // values are tried and each must be found again afterwards.
    for (bool flag : {true, false}) {
        r.store.setRexRendering(flag);
        ASSERT_TRUE(r.import(path));
        EXPECT_EQ(r.store.rexRendering(), flag) << "put back as found";
    }
    // The next randomize starts a new run from the imported state.
    const SliceVariation imported = seq.variation(0);
    seq.setData(69, nullptr, 0);
    seq.setData(70, nullptr, 0);
    EXPECT_TRUE(sameBytes(seq.variation(0), imported));
    // Nothing older than the imported state can be undone, so the history starts with the import.
    EXPECT_EQ(randomizeState(seq), 2);
    const SliceVariation& v = seq.variation(0);
    ASSERT_EQ(v.eventCount, 8);
    // Loads the same path again to look at the sample's beat analysis, the source of the tags. The
    // item is released once the tags have been compared, as the analysis belongs to it.
    T8ContentItem* item = r.store.load(path.c_str(), true, false);
    auto* sample = dynamic_cast<Sample*>(item);
    ASSERT_NE(sample, nullptr);
    const BeatAnalysis* analysis = static_cast<BeatAnalysis*>(sample->findMetadata(BeatAnalysis::kTag));
    ASSERT_NE(analysis, nullptr) << "made by the import";
    int length = 0;
    const auto* tags = static_cast<const std::uint8_t*>(seq.getData(SliceSequencer::kSliceTags, &length));
    for (int i = 0; i < 8; ++i) {
        // The file has eight slices, but the analysis may have found fewer onsets; a slice without
        // one is expected to have tag 0. The event holds the whole value, the tag table only its
        // low 8 bits.
        const int expected = i < analysis->onsetCount ? analysis->onsets[size_t(i)].flags : 0;
        EXPECT_EQ(v.events[i].tag, expected) << i;
        EXPECT_EQ(tags[i], std::uint8_t(expected & 0xFF)) << i;
    }
    item->release();
    // 8 beats shown whole: 0.8066667 / (0.94958335 z^2 + 0.050416667) = 8.
    const float z = seq.getParameter(SliceSequencer::kViewZoom);
    EXPECT_NEAR(0.8066667 / (0.94958335 * z * z + 0.050416667), 8.0, 0.01);

    std::vector<double> many;
    // One slice more than the 208 that fit. All 209 lie within the 8 beats, the last near 7.96, so
    // their number is the only reason to refuse them.
    for (int i = 0; i < 209; ++i)
        many.push_back(i * 8.0 / 209.0);
    const SliceVariation before = seq.variation(0);
    // The message still answers true; the refusal shows only in the variation, which must stay as
    // it was and not take the first 208 slices.
    ASSERT_TRUE(r.import(r.loop("many.aif", many)));
    EXPECT_TRUE(sameBytes(seq.variation(0), before));
}

} // namespace
