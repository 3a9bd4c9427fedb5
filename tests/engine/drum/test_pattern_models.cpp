// The drum sequencer's pattern models, driven as an editor drives them while
// the rig plays the sequencer block by block.
#include "DrumSequencerRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/Observer.h"
#include "engine/drum/DrumPatternModels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace Nox::T8;
using drumtest::Rig;

namespace {

// Index passed to seq.notification(). After a paste or a clear the tests expect the code pdch in
// this slot.
constexpr int kSlotPatternData = 6;

// One log shared by several listeners, so the order of calls between listeners can be checked as
// well as their number. Each registration passes a pair of log pointer and listener number as its
// user pointer. That pair has to outlive any call the model may still make.
struct Calls
{
    static void record(void* user, int code)
    {
        // The cast is unchecked: whatever is registered together with record() must be the address
        // of such a pair.
        auto* self = static_cast<std::pair<Calls*, int>*>(user);
        self->first->log.emplace_back(self->second, code);
    }
    std::vector<std::pair<int, int>> log; // listener, code
};

// Compares raw bytes, including the reserved field and any padding, so it answers whether one
// pattern is a byte copy of the other. Floats are compared by bits too: 0.0 and -0.0 would count
// as different.
bool samePattern(const DrumPattern& a, const DrumPattern& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The reference points into the sequencer the rig holds, so it must not be used after the rig is
// gone.
SimpleDrumSeqPatternModel& patternModel(Rig& rig)
{
    return *rig.seq->patternModel();
}

SimpleDrumSeqMultiPatternModel& setModel(Rig& rig)
{
    return *rig.seq->multiPatternModel();
}

// The first lane of the current pattern with a step on, and that step.
std::pair<int, int> firstStepOn(const SimpleDrumSequencer& seq)
{
    const DrumPattern& p = seq.pattern(seq.currentPattern());
    for (int l = 0; l < kDrumLaneCount; ++l)
        for (int s = 0; s < kDrumStepCount; ++s)
            if (p.lanes[l].steps[s].isOn())
                return {l, s};
    // No step is on in any lane. Callers have to test for -1 before using the pair as indices.
    return {-1, -1};
}

} // namespace

TEST(PatternModels, AreTheSequencersDataItems67And68)
{
    Rig rig;
    auto& seq = *rig.seq;
    int length = 0;
    const void* pattern = seq.getData(SimpleDrumSequencer::kDataPatternModel, &length);
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(length, static_cast<int>(sizeof(SimpleDrumSeqPatternModel)));
    // A cast from void* adjusts nothing, so getData() has to return the address of the abstract
    // base, not merely that of the whole model. The comparison below checks this, because the cast
    // from the concrete type does adjust. The reported length is nevertheless the size of the
    // concrete model.
    auto* model = static_cast<AbstractPatternDataModel*>(const_cast<void*>(pattern));
    EXPECT_EQ(model, static_cast<AbstractPatternDataModel*>(seq.patternModel()));
    EXPECT_EQ(model->getLaneCount(), 10);
    EXPECT_EQ(model->getMaxValue(), 127);

    const void* set = seq.getData(SimpleDrumSequencer::kDataMultiPatternModel, &length);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(length, static_cast<int>(sizeof(SimpleDrumSeqMultiPatternModel)));
    auto* setModel = static_cast<AbstractMultiPatternModel*>(const_cast<void*>(set));
    EXPECT_EQ(setModel->getCurrentPattern(), 0);
    EXPECT_STREQ(setModel->getPatternName(0), "1 - C3");
}

TEST(PatternModels, ListenersAreKeptInOrderAndRemovedOneAtATime)
{
    Rig rig;
    auto& set = setModel(rig);
    Calls calls;
    std::pair<Calls*, int> a{&calls, 1}, b{&calls, 2};

    set.notifyDataChanged(); // nobody listens: nothing happens
    // addListener() returns the number of listeners after the addition. Registering the same pair
    // of function and user pointer again is not merged: it adds a second entry, hence 1, 2, 3.
    EXPECT_EQ(set.addListener(&Calls::record, &a), 1);
    EXPECT_EQ(set.addListener(&Calls::record, &a), 2);
    EXPECT_EQ(set.addListener(&Calls::record, &b), 3);
    // Takes out one of the two equal entries, leaving a and b, in that order.
    set.removeListener(&Calls::record, &a);
    EXPECT_EQ(set.listenerCount(), 2);
    // The function matches but the user pointer does not, and both must match for an entry to be
    // removed.
    set.removeListener(&Calls::record, &calls); // not registered: nothing
    // Position changes arrive as code 0 and data changes as code 1. Each call goes through the
    // whole list before the next starts, which gives 1, 2, 1, 2 as listener numbers.
    set.notifyPositionChanged();
    set.notifyDataChanged();
    const std::vector<std::pair<int, int>> expected = {{1, 0}, {2, 0}, {1, 1}, {2, 1}};
    EXPECT_EQ(calls.log, expected);

    auto& model = patternModel(rig);
    EXPECT_EQ(model.addListener(&Calls::record, &a), 1);
    EXPECT_EQ(model.addListener(&Calls::record, &a), 2);
    model.removeListener(&Calls::record, &a);
    EXPECT_EQ(model.listenerCount(), 1);
}

TEST(PatternModel, StepLevelsFollowTheValueAndStayInsideTheThreeLevels)
{
    struct Case
    {
        float value;
        int level;
        float reported;
    };
    // The value reported back is (level + 1) / 3, so level 1 reads as 2/3. Level 0 reads as 1/3
    // rather than 0, and writing 0 therefore does not read back as 0. Values beyond the range end
    // at the nearest level. NAN and INFINITY need their own rows because converting them straight
    // to an integer is undefined in C++.
    const Case cases[] = {
        {1.0f, 2, 1.0f},          {2.0f / 3.0f, 1, 0.6666667f}, {1.0f / 3.0f, 0, 0.33333334f},
        {0.0f, 0, 0.33333334f},   {-4.0f, 0, 0.33333334f},      {1.5f, 2, 1.0f},
        {1000.0f, 2, 1.0f},       {NAN, 0, 0.33333334f},        {INFINITY, 2, 1.0f},
    };
    Rig rig;
    auto& seq = *rig.seq;
    auto& model = patternModel(rig);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        seq.pattern(0).lanes[3].steps[5].level = 1 - c.level / 2; // something else first
        EXPECT_EQ(model.setEventValue(3, 5, 0, c.value), 1);
        EXPECT_EQ(seq.pattern(0).lanes[3].steps[5].level, c.level);
        const PatternCell cell = model.getEvent(3, 5);
        ASSERT_EQ(cell.values.size(), 1u);
        // An exact comparison, which is why the table spells its fractions with enough digits to
        // give the very same float.
        EXPECT_EQ(cell.values[0], c.reported);
        // Positions are in beats, four steps to a beat: step 5 starts at 5 * 0.25 = 1.25.
        EXPECT_FLOAT_EQ(cell.start, 1.25f);
        EXPECT_FLOAT_EQ(cell.length, 0.25f);
    }
    // Other value lanes change nothing.
    const DrumPattern before = seq.pattern(0);
    // The third argument is the value lane. The call still returns 1 for lane 1, so the return
    // value does not tell whether anything was written.
    EXPECT_EQ(model.setEventValue(3, 5, 1, 0.0f), 1);
    EXPECT_TRUE(samePattern(seq.pattern(0), before));
    EXPECT_EQ(model.getValueLaneType(0), -1);
}

TEST(PatternModel, StepsSwitchOnAndInvertAndLanesFollow)
{
    Rig rig;
    auto& seq = *rig.seq;
    auto& model = patternModel(rig);
    // The inversions below need a step known to be on: the first call must switch it off and the
    // second must bring it back.
    const auto [lane, step] = firstStepOn(seq);
    ASSERT_GE(lane, 0);

    // on = 0 inverts: the pads rely on it.
    EXPECT_TRUE(model.setEventEnabled(lane, step, 1, 0));
    EXPECT_FALSE(seq.pattern(0).lanes[lane].steps[step].isOn());
    EXPECT_EQ(model.getEvent(lane, step).enabled, 0);
    EXPECT_TRUE(model.setEventEnabled(lane, step, 1, 0));
    EXPECT_TRUE(seq.pattern(0).lanes[lane].steps[step].isOn());
    EXPECT_TRUE(model.setEventEnabled(lane, step, 1, 1)); // on stays on
    EXPECT_EQ(model.getEvent(lane, step).enabled, 1);

    // The mute attribute and others belong to other models.
    const DrumPattern before = seq.pattern(0);
    // Attributes other than 1 are accepted with a true result but leave the pattern as it was,
    // down to the last byte.
    EXPECT_TRUE(model.setEventEnabled(lane, step, 2, 0));
    EXPECT_TRUE(model.setEventEnabled(lane, step, 7, 1));
    EXPECT_TRUE(samePattern(seq.pattern(0), before));

    // A lane's active flag follows its steps.
    seq.clearLane(9, 0);
    // clearLane() edits the steps directly, while the model reports a flag it worked out earlier.
    // notifyPatternChanged() makes it work the flag out again. Edits made through the model, as
    // below, need no such call.
    EXPECT_EQ(model.getLaneInfo(9).active, 1); // the model has not been told yet
    seq.notifyPatternChanged();
    EXPECT_EQ(model.getLaneInfo(9).active, 0);
    model.setEventEnabled(9, 2, 1, 1);
    EXPECT_EQ(model.getLaneInfo(9).active, 1);
    EXPECT_FLOAT_EQ(model.getLaneInfo(9).gridStep, 0.25f);
    EXPECT_FLOAT_EQ(model.getLaneInfo(9).scale, 1.0f);
    // The third argument picks the on attribute, and 0 inverts it. Step 2 was the lane's only step
    // on, so the lane becomes inactive.
    model.setEventEnabled(9, 2, 1, 0);
    EXPECT_EQ(model.getLaneInfo(9).active, 0);

    // What the drum model does not support.
    EXPECT_EQ(model.setEventLength(0, 0, 1.0f), -1);
    EXPECT_EQ(model.setEventStart(0, 0, 1.0f), -1);
    EXPECT_EQ(model.setEventStartAndValue(0, 0, 1.0f, 0, 1.0f), -1);
    EXPECT_EQ(model.removeEvent(0, 0), -1);
    EXPECT_EQ(model.addEvent(0.0f, 1.0f), -1);
    EXPECT_EQ(model.getPlayPositionNormalized(), -1.0f);
    EXPECT_TRUE(model.getLoopRange().empty());
    EXPECT_EQ(model.getCursorInfo().count, 0);
    EXPECT_TRUE(model.getCursorInfo().list.empty());
}

TEST(PatternModel, TripletsShowOnceABlockHasTakenThem)
{
    Rig rig;
    auto& seq = *rig.seq;
    auto& model = patternModel(rig);
    EXPECT_EQ(model.getEventCount(0), 16);
    seq.setParameter(SimpleDrumSequencer::kTriplets, 1.0f);
    EXPECT_EQ(model.getEventCount(0), 16); // the audio thread still plays sixteenths
    rig.flush();
    // Both grids fill the same four beats: 16 * 1/4 and 12 * 1/3. Only the number of steps shown
    // and their spacing change.
    EXPECT_EQ(model.getEventCount(0), 12);
    EXPECT_FLOAT_EQ(model.getEvent(0, 1).start, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(model.getEvent(0, 1).length, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(model.getLaneInfo(0).gridStep, 1.0f / 3.0f);
    seq.setParameter(SimpleDrumSequencer::kTriplets, 0.0f);
    rig.flush();
    EXPECT_EQ(model.getEventCount(0), 16);
    EXPECT_FLOAT_EQ(model.getEvent(0, 1).start, 0.25f);
}

TEST(PatternModel, MarkersShowTheLastPlayedStepWhilePlaying)
{
    Rig rig;
    auto& seq = *rig.seq;
    auto& model = patternModel(rig);
    // Before playback there is no last step: start is -1, which no real step can have, and the
    // cell still carries one value, so readers may index values[0] in either state.
    for (int l = 0; l < kDrumLaneCount; ++l) {
        const PatternCell m = model.getPlayMarker(l);
        EXPECT_EQ(m.start, -1.0f);
        EXPECT_EQ(m.length, 0.0f);
        EXPECT_EQ(m.enabled, 0);
        ASSERT_EQ(m.values.size(), 1u);
        EXPECT_EQ(m.values[0], 0.0f);
    }
    seq.setParameter(SimpleDrumSequencer::kPlay, 1.0f);
    // At 22050 samples a beat a step lasts 5512.5 samples. Step 4 falls at 22050 and step 5 at
    // 27562.5, so 25050 samples end between the two.
    rig.run(22050 + 3000, 512); // a beat and a bit: step 4 has played
    ASSERT_TRUE(seq.isPlaying());
    for (int l = 0; l < kDrumLaneCount; ++l) {
        SCOPED_TRACE(l);
        const int n = seq.lastPlayedStep(l);
        EXPECT_EQ(n, 4);
        const PatternCell m = model.getPlayMarker(l);
        EXPECT_FLOAT_EQ(m.start, n * 0.25f);
        EXPECT_FLOAT_EQ(m.length, 0.25f);
        // The marker's enabled field mirrors bit 0 of the step it stands on; it does not say
        // whether a marker is present. That is what start and the value are for: 100 while
        // playing, 0 otherwise.
        EXPECT_EQ(m.enabled, seq.pattern(0).lanes[l].steps[n].flags & 1);
        ASSERT_EQ(m.values.size(), 1u);
        EXPECT_EQ(m.values[0], 100.0f);
    }
    // Brings the total to 30562 samples, past step 5 at 27562.5 and short of step 6 at 33075.
    rig.run(5512, 512);
    EXPECT_FLOAT_EQ(model.getPlayMarker(0).start, 1.25f);

    seq.setParameter(SimpleDrumSequencer::kStop, 1.0f);
    rig.flush();
    EXPECT_EQ(model.getPlayMarker(0).start, -1.0f);
    EXPECT_EQ(model.getPlayMarker(0).values[0], 0.0f);
}

TEST(PatternSetModel, NamesPatternsByTheirSelectKeys)
{
    Rig rig;
    auto& set = setModel(rig);
    // Keys rise by a semitone per pattern from C3, and the octave number changes at index 12,
    // which gives "13 - C4". The leading number is the index plus one.
    const char* names[16] = {"1 - C3", "2 - C#3", "3 - D3",  "4 - D#3",  "5 - E3",   "6 - F3",   "7 - F#3",  "8 - G3",
                             "9 - G#3", "10 - A3", "11 - A#3", "12 - B3", "13 - C4", "14 - C#4", "15 - D4", "16 - D#4"};
    for (int n = 0; n < 16; ++n)
        EXPECT_STREQ(set.getPatternName(n), names[n]);
    // Out-of-range indices give an empty string, not a null pointer: EXPECT_STREQ tells the two
    // apart.
    for (int n : {-1, 16, 1000})
        EXPECT_STREQ(set.getPatternName(n), "");
}

TEST(PatternSetModel, SelectsDirectlyOrThroughTheChain)
{
    Rig rig;
    auto& seq = *rig.seq;
    auto& set = setModel(rig);
    int count = 0;

    // Chaining off: a chain request asks for the pattern itself, at once.
    seq.setParameter(SimpleDrumSequencer::kPattChaining, 0.0f);
    // The second argument asks for chaining, but the chaining parameter decides whether that
    // request is honoured.
    set.selectPattern(3, 1);
    EXPECT_EQ(set.getCurrentPattern(), 0); // at the next block
    rig.flush();
    EXPECT_EQ(set.getCurrentPattern(), 3);
    // With chaining off the list is never empty: it holds just the current pattern.
    const std::int32_t* list = set.getChainedPatterns(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], 3);

    // Chaining on: requests go through the chain; the current pattern stays.
    seq.setParameter(SimpleDrumSequencer::kPattChaining, 1.0f);
    // Each request gets a block of its own. The patterns are asked for as 5, then 2, and listed as
    // 2, 5, so the list does not follow the order of the requests.
    set.selectPattern(5, 1);
    rig.flush();
    set.selectPattern(2, 1);
    rig.flush();
    EXPECT_EQ(set.getCurrentPattern(), 3);
    list = set.getChainedPatterns(&count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[1], 5);

    // With chaining switched off the chain is not shown.
    seq.setParameter(SimpleDrumSequencer::kPattChaining, 0.0f);
    // No flush here: the list follows the chaining switch at once, unlike the triplet setting,
    // which shows only after a block.
    list = set.getChainedPatterns(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], 3);

    // A plain selection makes the pattern current.
    set.selectPattern(7, 0);
    rig.flush();
    EXPECT_EQ(set.getCurrentPattern(), 7);
    EXPECT_EQ(patternModel(rig).getCurrentPattern(), 7);
}

TEST(PatternSetModel, CopiesPastesAndClearsPatterns)
{
    Rig rig;
    auto& seq = *rig.seq;
    auto& set = setModel(rig);
    drumtest::DataNotices observer;
    seq.getOrCreateObserverChain()->addObserver(&observer);
    Calls calls;
    std::pair<Calls*, int> listener{&calls, 1};
    set.addListener(&Calls::record, &listener);

    // Copying leaves the patterns alone but changes the clipboard, and it reports that in two
    // ways: code 1 to the model's listeners and a notice to the sequencer's observers.
    set.copyPattern(1);
    EXPECT_TRUE(samePattern(seq.clipboard(), seq.pattern(1)));
    const std::vector<std::pair<int, int>> told = {{1, 1}};
    EXPECT_EQ(calls.log, told);
    const std::vector<int> sent = {nox::fourcc("ptch")}; // at once, not at the next idle
    EXPECT_EQ(observer.ids, sent);

    // A paste is handed to playback whole at the next block.
    const DrumPattern old = seq.playPattern(6);
    ASSERT_FALSE(samePattern(seq.pattern(1), old));
    set.pastePattern(6);
    EXPECT_TRUE(samePattern(seq.pattern(6), seq.pattern(1)));
    EXPECT_EQ(seq.notification(kSlotPatternData), nox::fourcc("pdch"));
    EXPECT_TRUE(samePattern(seq.playPattern(6), old));
    rig.flush();
    EXPECT_TRUE(samePattern(seq.playPattern(6), seq.pattern(1)));

    // Moves the length away from 4 beats so that the check below shows the clear resetting it.
    seq.pattern(4).length = 8.0f;
    seq.idle();
    set.clearPattern(4);
    EXPECT_EQ(seq.notification(kSlotPatternData), nox::fourcc("pdch"));
    const DrumPattern& cleared = seq.pattern(4);
    EXPECT_EQ(cleared.length, 4.0f);
    EXPECT_EQ(cleared.reserved, 0);
    // The expected lane comes from clearDrumLane() itself, so this check follows that function's
    // defaults instead of repeating them.
    DrumLane empty;
    clearDrumLane(empty, false);
    for (const DrumLane& lane : cleared.lanes)
        EXPECT_EQ(std::memcmp(&lane, &empty, sizeof lane), 0);
    rig.flush();
    EXPECT_TRUE(samePattern(seq.playPattern(4), cleared));

    // Only the copy told the listeners.
    EXPECT_EQ(calls.log, told);
    // The observer is declared after the rig and is destroyed before it, so it leaves the chain
    // while both still exist.
    seq.getObserverChain()->removeObserver(&observer);
}

// Editors learn of data and play-position changes through the sequencer's
// notifications, never through the listeners of the models.
TEST(PatternModels, NeverCallTheirListenersForDataOrPositionChanges)
{
    Rig rig;
    auto& seq = *rig.seq;
    auto& model = patternModel(rig);
    auto& set = setModel(rig);
    Calls calls;
    std::pair<Calls*, int> a{&calls, 1}, b{&calls, 2};
    model.addListener(&Calls::record, &a);
    set.addListener(&Calls::record, &b);

    seq.setParameter(SimpleDrumSequencer::kPlay, 1.0f);
    rig.run(4096, 512);
    model.setEventEnabled(2, 3, 1, 0);
    model.setEventValue(2, 3, 0, 0.5f);
    // On the pattern model even the explicit notify calls reach no listener, although listeners
    // can be registered. On the set model they do, as the listener test shows, so they are not
    // called on it here.
    model.notifyDataChanged();
    model.notifyPositionChanged();
    // copyPattern() is left out of this sequence because it does tell the set model's listeners.
    set.pastePattern(0);
    set.clearPattern(9);
    set.selectPattern(4, 0);
    set.selectPattern(5, 1);
    rig.run(44100, 512);
    for (int l = 0; l < kDrumLaneCount; ++l)
        model.getPlayMarker(l);
    model.getEvent(0, 0);
    EXPECT_TRUE(calls.log.empty());
    EXPECT_EQ(seq.notification(kSlotPatternData), nox::fourcc("pdch"));
    EXPECT_EQ(seq.notification(4), nox::fourcc("cech"));
}

// Whatever the models change waits for the next block: the audio thread's
// queue and the lanes' positions stay as they are until then.
TEST(PatternModels, EditsReachPlaybackOnlyAtTheNextBlock)
{
    struct Case
    {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture anything and must reach
        // both models through the sequencer they are given.
        void (*edit)(SimpleDrumSequencer&);
    };
    const Case cases[] = {
        {"step switched", [](SimpleDrumSequencer& s) { s.patternModel()->setEventEnabled(5, 1, 1, 0); }},
        {"level set", [](SimpleDrumSequencer& s) { s.patternModel()->setEventValue(0, 8, 0, 0.4f); }},
        {"paste onto the current pattern",
         [](SimpleDrumSequencer& s) {
             s.multiPatternModel()->copyPattern(3);
             s.multiPatternModel()->pastePattern(0);
         }},
        {"current pattern cleared", [](SimpleDrumSequencer& s) { s.multiPatternModel()->clearPattern(0); }},
        {"pattern selected", [](SimpleDrumSequencer& s) { s.multiPatternModel()->selectPattern(6, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps one edit from showing up in the next.
        Rig rig;
        auto& seq = *rig.seq;
        seq.setParameter(SimpleDrumSequencer::kPlay, 1.0f);
        rig.run(3000, 1000);
        const int count = seq.queue().count();
        // Events are stored back to back: event i starts at byte i * PartEvent::kSize. They are
        // copied because the queue itself is what the edit might disturb.
        std::vector<std::uint8_t> queued(static_cast<size_t>(count) * PartEvent::kSize);
        for (int i = 0; i < count; ++i)
            std::memcpy(queued.data() + i * PartEvent::kSize, seq.queue().at(i).bytes, PartEvent::kSize);
        double positions[kDrumLaneCount];
        for (int l = 0; l < kDrumLaneCount; ++l)
            positions[l] = seq.lanePosition(l);
        DrumPattern played[kDrumPatternCount];
        for (int n = 0; n < kDrumPatternCount; ++n)
            played[n] = seq.playPattern(n);

        // No block may run between the snapshots above and the comparisons below, or playback
        // would rightly have moved on.
        c.edit(seq);

        ASSERT_EQ(seq.queue().count(), count);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(std::memcmp(queued.data() + i * PartEvent::kSize, seq.queue().at(i).bytes, PartEvent::kSize), 0);
        for (int l = 0; l < kDrumLaneCount; ++l)
            EXPECT_EQ(seq.lanePosition(l), positions[l]);
        // All patterns are compared, not just the edited one, so an edit that leaked into another
        // pattern's playback copy would show too.
        for (int n = 0; n < kDrumPatternCount; ++n)
            EXPECT_TRUE(samePattern(seq.playPattern(n), played[n])) << n;

        rig.flush();
        // After one block playback's copies equal the edited patterns again. Selecting a pattern
        // changes no pattern data, but the same must hold for it.
        for (int n = 0; n < kDrumPatternCount; ++n)
            EXPECT_TRUE(samePattern(seq.playPattern(n), seq.pattern(n))) << n;
    }
}

// A switched-on step plays once a block has taken it.
TEST(PatternModel, AStepSwitchedOnPlaysAtItsLevel)
{
    Rig rig;
    auto& seq = *rig.seq;
    auto& model = patternModel(rig);
    // Empties every lane so that the step switched on below is the only possible source of a note.
    for (int l = 0; l < kDrumLaneCount; ++l)
        seq.clearLane(l, 0);
    seq.notifyPatternChanged();
    model.setEventEnabled(7, 2, 1, 1);
    model.setEventValue(7, 2, 0, 0.4f); // level 0
    seq.setParameter(SimpleDrumSequencer::kPlay, 1.0f);
    // Two beats are half of the four-beat pattern, so step 2 comes round once and exactly one note
    // is expected.
    rig.run(2 * 22050, 256);
    const auto notes = rig.recorder.notes();
    ASSERT_EQ(notes.size(), 1u);
    // Lanes map to consecutive keys from 48 up, so lane 7 plays key 55.
    EXPECT_EQ(notes[0].key(), 48 + 7);
    // Half a beat of 22050 samples. The position counts from the start of the run, not from the
    // start of a 256-sample block.
    EXPECT_EQ(notes[0].sample, 11025); // step 2 at 120 BPM, 44.1 kHz
    EXPECT_EQ(notes[0].velocity(), drumStepVelocity(0, 0.5));
}
