/*
 * Drives a whole sequencer through the rig, which feeds it blocks and MIDI and records the events
 * it sends with their sample positions. The cases set parameters, data ids or notes, run some
 * blocks, and then look at the recorded events, the queue of coming steps, the lane states and the
 * pending notices. A start shows at once, while a stop request or an edit's effect on the queue
 * waits for the next block, so several cases check both before and after one. At the rig's default
 * rate and tempo one beat is 22050 samples, and lane n sounds as key 48 + n.
 */
#include "DrumSequencerRig.h"

#include "engine/core/Debug.h"
#include "engine/core/Observer.h"
#include "engine/core/ParameterTypes.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Nox::T8;
using drumtest::Received;
using drumtest::Rig;


TEST(DrumSequencer, IsRegisteredAndHoldsItsTable)
{
    registerModuleTypes();
    registerDrumSequencer();
    vxStreamInfo info;
    PartEntry entry;
    createModule(entry, "SimpleDrumSequencer", nullptr, &info);
    ASSERT_NE(entry.object, nullptr);
    auto* seq = dynamic_cast<SimpleDrumSequencer*>(entry.object);
    ASSERT_NE(seq, nullptr);
    // The short count covers indices 0 to 28, which end at Mute10; the full count also takes in 29
    // to 49.
    EXPECT_EQ(seq->getParameterCount(false), 29);
    EXPECT_EQ(seq->getParameterCount(true), 50);

    struct Row
    {
        int index;
        const char* key;
        const char* label;
        float defaultValue;
        int flags;
    };
    const Row rows[] = {
        {0, "Active", "Active", 1.0f, 3},          {5, "Speed", "Speed", 0.5f, 2},
        {6, "Sync", "Sync Mode", 0.0f, 2},         {8, "Dynamics", "Dynamics", 0.5f, 0},
        {13, "Solo5", "Closed Hihat Solo", 0, 0},  {28, "Mute10", "Crash Mute", 0, 0},
        {29, "DUMMY1", " ", 0, 0},                 {31, "PattChaining", "Pattern Chaining", 1.0f, 3},
        {32, "NoteOffResponse", "NoteOff Response ", 0, 3}, {48, "Patt16", "Patt 16", 0, 0},
        {49, "RESET_NONSAVEABLE_PARAMS", "", 0, 0},
    };
    for (const Row& r : rows) {
        const vxParameterInfo* p = seq->getParameterInfo(r.index);
        ASSERT_NE(p, nullptr) << r.index;
        EXPECT_STREQ(p->key, r.key);
        EXPECT_STREQ(p->label, r.label);
        EXPECT_FLOAT_EQ(p->defaultValue, r.defaultValue) << r.key;
        EXPECT_EQ(p->flags, r.flags) << r.key;
    }
    char text[64];
    // Speed spreads its three choices over 0, 0.5 and 1.0.
    seq->getParameterInfo(5)->type->getValueText(text, 1.0f);
    EXPECT_STREQ(text, "Double");
    delete entry.object;
}

TEST(DrumSequencer, SoloAndMuteGiveLaneStates)
{
    Rig rig;
    auto& seq = *rig.seq;
    seq.setParameter(SimpleDrumSequencer::kMute1 + 3, 1.0f);
    EXPECT_EQ(seq.laneState(3), 2);
    EXPECT_EQ(seq.laneState(0), 0);
    seq.setParameter(SimpleDrumSequencer::kSolo1, 1.0f);
    // State 0 plays normally, 1 is soloed, 2 muted, 3 silenced by another lane's solo, and 4 both
    // soloed and muted. Lane 3 stays at 2, since its own mute outranks the kick's solo.
    const int soloKick[10] = {1, 3, 3, 2, 3, 3, 3, 3, 3, 3};
    for (int l = 0; l < 10; ++l)
        EXPECT_EQ(seq.laneState(l), soloKick[l]) << l;
    seq.setParameter(SimpleDrumSequencer::kMute1, 1.0f);
    EXPECT_EQ(seq.laneState(0), 4);
    int length = 0;
    // Data id 56 returns the ten states as 32-bit values, hence 40 bytes.
    const auto* states = static_cast<const std::int32_t*>(seq.getData(56, &length));
    ASSERT_EQ(length, 40);
    EXPECT_EQ(states[0], 4);
    EXPECT_EQ(states[3], 2);
    EXPECT_EQ(seq.notification(0), 56);
}

// Automation moves switch values on one side of one half far more often than
// it flips them; every flip amid such moves still changes the lane states.
TEST(DrumSequencer, LaneStatesFollowFlipsAmidMovesOnOneSide)
{
    Rig rig;
    auto& seq = *rig.seq;
    struct Write
    {
        int index;
        float value;
        int lane0, lane3; // lane states after the write
    };
    // The writes add up on one sequencer. The sixth unmutes lane 3 while lane 0 is still soloed,
    // so lane 3 goes to 3 and not to 0. After the ninth, lane 3 is soloed and muted together: it
    // reads 4, yet its solo still holds lane 0 at 3.
    const Write writes[] = {
        {SimpleDrumSequencer::kMute1 + 3, 0.2f, 0, 0},
        {SimpleDrumSequencer::kMute1 + 3, 0.7f, 0, 2},
        {SimpleDrumSequencer::kMute1 + 3, 0.9f, 0, 2},
        {SimpleDrumSequencer::kSolo1, 0.6f, 1, 2},
        {SimpleDrumSequencer::kSolo1, 0.55f, 1, 2},
        {SimpleDrumSequencer::kMute1 + 3, 0.3f, 1, 3},
        {SimpleDrumSequencer::kSolo1, 0.4f, 0, 0},
        {SimpleDrumSequencer::kSolo1 + 3, 0.8f, 3, 1},
        {SimpleDrumSequencer::kMute1 + 3, 0.6f, 3, 4},
        {SimpleDrumSequencer::kSolo1 + 3, 0.1f, 0, 2},
    };
    for (const Write& w : writes) {
        seq.setParameter(w.index, w.value);
        EXPECT_EQ(seq.laneState(0), w.lane0) << w.index << " at " << w.value;
        EXPECT_EQ(seq.laneState(3), w.lane3) << w.index << " at " << w.value;
    }
}

// Automation moves the Triplets switch within one side far more often than
// it flips it: only a flip changes the grid, re-aligns the queued steps and
// tells the editors.
TEST(DrumSequencer, TripletsMovesOnOneSideLeaveTheGridAndQueueAlone)
{
    Rig rig;
    auto& seq = *rig.seq;
    seq.setParameter(SimpleDrumSequencer::kPlay, 1.0f);
    // Playing on to sample 3000 leaves coming steps in the queue for the writes to disturb.
    rig.run(3000, 1000);
    drumtest::DataNotices listener;
    seq.getOrCreateObserverChain()->addObserver(&listener);
    const auto queued = [&seq] {
        std::vector<std::uint8_t> bytes(static_cast<size_t>(seq.queue().count()) * PartEvent::kSize);
        for (int i = 0; i < seq.queue().count(); ++i)
            std::memcpy(bytes.data() + i * PartEvent::kSize, seq.queue().at(i).bytes, PartEvent::kSize);
        return bytes;
    };
    // A write flips only if it crosses one half from the value before it: 0.45 to 0.7 does, 0.7 to
    // 0.9 does not.
    const struct
    {
        float value;
        bool flips;
        int steps; // per lane after the write
    } writes[] = {
        {0.2f, false, 16}, {0.45f, false, 16}, {0.7f, true, 12}, {0.9f, false, 12}, {0.55f, false, 12},
        {0.1f, true, 16},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.value);
        // Sends what is still pending before the list is emptied, so that a notice seen below
        // belongs to this write.
        seq.idle();
        listener.ids.clear();
        const std::vector<std::uint8_t> before = queued();
        seq.setParameter(SimpleDrumSequencer::kTriplets, w.value);
        // The queue takes the change in a block and idle delivers the notice, so both must run
        // before the checks.
        rig.flush();
        seq.idle();
        const bool told = std::count(listener.ids.begin(), listener.ids.end(), nox::fourcc("pdch")) > 0;
        EXPECT_EQ(told, w.flips);
        EXPECT_EQ(queued() != before, w.flips);
        EXPECT_EQ(seq.stepsPerLane(), w.steps);
    }
    // The listener is destroyed before the rig, so it has to leave the chain first.
    seq.getObserverChain()->removeObserver(&listener);
}

TEST(DrumSequencer, MutedLaneKeepsSteppingAndComesBack)
{
    Rig rig;
    auto& seq = *rig.seq;
    seq.setParameter(SimpleDrumSequencer::kMute1, 1.0f);
    seq.setParameter(SimpleDrumSequencer::kPlay, 1.0f);
    rig.run(22050, 64); // one beat: kick steps 0 muted
    int kicks = 0;
    for (const Received& r : rig.recorder.notes())
        kicks += r.key() == 48;
    EXPECT_EQ(kicks, 0);
    // The muted lane's next step is queued silent (key 0) with its lane tag.
    bool queued = false;
    for (int i = 0; i < seq.queue().count(); ++i) {
        const PartEvent& e = seq.queue().at(i);
        if (e.kind() == kEventStep && e.tag() == 0) {
            queued = true;
            EXPECT_EQ(e.bytes[1], 0);
        }
    }
    EXPECT_TRUE(queued);
    seq.setParameter(SimpleDrumSequencer::kMute1, 0.0f);
    // One sample more than a beat: with the first run this covers samples 0 to 44100, so the step
    // due at exactly 44100 is included.
    rig.run(22051, 64);
    // Step 4 was queued muted; step 8 (beat 2) sounds.
    std::vector<std::int64_t> at;
    for (const Received& r : rig.recorder.notes())
        if (r.key() == 48)
            at.push_back(r.sample);
    EXPECT_EQ(at, (std::vector<std::int64_t>{44100}));
}

TEST(DrumSequencer, DoubleTriggerIsBlockedAndARetriggerReplacesTheNote)
{
    struct Case
    {
        int level;          // kick step 0's level when it comes round again
        bool blocked;
    };
    // At level 2 the step comes back unchanged and is dropped as a double; at level 1 it differs
    // and must sound again.
    const Case cases[] = {{2, true}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const std::int32_t mask = debugMask();
        // The message is looked for with bit 128 set; the old mask is put back below, so later
        // tests keep their setting.
        setDebugMask(mask | 128);
        platform::ScopedDebugCapture capture;
        Rig rig;
        auto& seq = *rig.seq;
        seq.setParameter(SimpleDrumSequencer::kPlay, 1.0f);
        rig.run(64, 64); // step 0 fires at sample 0
        seq.pattern(0).lanes[0].steps[0].level = c.level;
        seq.commitPattern(0);
        // An edit re-aligns the lanes 64 samples (0.003 beats) after step 0:
        // step 0 lies inside the late tolerance and comes round at once.
        seq.requestReschedule();
        rig.recorder.events.clear();
        rig.run(64, 64);
        std::vector<std::pair<int, int>> kick; // kind, velocity
        for (const Received& r : rig.recorder.events)
            if (r.key() == 48)
                kick.emplace_back(r.kind(), r.velocity());
        setDebugMask(mask);
        if (c.blocked) {
            EXPECT_TRUE(kick.empty());
            EXPECT_TRUE(capture.contains("DrumSeq: double trigger detected and blocked [ patt 0, lane 0 ]"));
        } else {
            // The sounding note is ended first, then the new one starts. Level 1 at the default
            // dynamics of 0.5 gives 127 - 31 = 96.
            EXPECT_EQ(kick, (std::vector<std::pair<int, int>>{{0x80, 0x80}, {0x60, 96}}));
            EXPECT_FALSE(capture.contains("lane 0 ]"));
        }
    }
}

TEST(DrumSequencer, ChainPlaysPatternsInOrderOfJoining)
{
    Rig rig;
    auto& seq = *rig.seq;
    rig.midi(0x90, 60, 100); // pattern 1 starts
    rig.midi(0x90, 62, 100); // 3 joins
    rig.midi(0x90, 61, 100); // 2 joins
    EXPECT_EQ(seq.currentPattern(), 0);
    EXPECT_EQ(seq.chain().count(), 3);
    const std::int64_t loop = 4 * 22050;
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) {
        // Asking in the middle of each loop keeps clear of the moment of the switch.
        rig.run(loop / 2, 256);
        order.push_back(seq.currentPattern());
        rig.run(loop / 2, 256);
    }
    EXPECT_EQ(order, (std::vector<int>{0, 2, 1, 0}));
    // Pattern 3's own kick on step 11 sounds in the second loop, on time.
    bool step11 = false;
    // Step 11 lies at 2.75 beats, 60637.5 samples into the loop, cut to 60637; after one loop of
    // 88200 the kick is due at sample 148837.
    for (const Received& r : rig.recorder.notes())
        step11 = step11 || (r.key() == 48 && r.sample == loop + static_cast<std::int64_t>(11 * 0.25 * 22050));
    EXPECT_TRUE(step11);
}

TEST(DrumSequencer, HostNotesPlayLanesAndSelectPatterns)
{
    Rig rig;
    auto& seq = *rig.seq;
    rig.midi(0x99, 44, 90); // pedal hi-hat plays the closed hi-hat lane
    rig.midi(0x90, 52, 90); // nothing mapped
    rig.midi(0x90, 30, 90); // below the pads
    // Only the first of the three notes may leave anything; the other two are neither played nor
    // passed on.
    ASSERT_EQ(rig.recorder.events.size(), 1u);
    EXPECT_EQ(rig.recorder.events[0].kind(), kEventStep);
    EXPECT_EQ(rig.recorder.events[0].key(), 52);
    EXPECT_EQ(rig.recorder.events[0].velocity(), 90);
    EXPECT_EQ(rig.recorder.events[0].bytes[16], 0);
    // The lane number is added to both the notice slot and the id.
    EXPECT_EQ(seq.notification(7 + 4), 57 + 4);

    rig.recorder.events.clear();
    rig.midi(0x90, 38, 0); // velocity 0 without NoteOffResponse: nothing
    EXPECT_TRUE(rig.recorder.events.empty());
    seq.setParameter(SimpleDrumSequencer::kNoteOffResponse, 1.0f);
    rig.midi(0x90, 38, 0);
    ASSERT_EQ(rig.recorder.events.size(), 1u);
    // With the response on, a zero velocity ends the note of the mapped lane: key 38 plays lane 1,
    // so the event carries key 49.
    EXPECT_EQ(std::vector<int>(rig.recorder.events[0].bytes, rig.recorder.events[0].bytes + 3),
              (std::vector<int>{0x80, 49, 0x80}));

    // Key 62 while everything is stopped starts pattern 3 at its beginning;
    // releasing it stops playback at the next block.
    rig.midi(0x90, 62, 100);
    EXPECT_TRUE(seq.isPlaying());
    // The pattern index is the key less 60.
    EXPECT_EQ(seq.currentPattern(), 2);
    EXPECT_DOUBLE_EQ(seq.lanePosition(0), 0.0);
    rig.run(1000, 500);
    rig.midi(0x80, 62, 0);
    EXPECT_TRUE(seq.isPlaying());
    rig.run(100, 100);
    EXPECT_FALSE(seq.isPlaying());

    // With Latch on, releasing the key no longer stops the pattern.
    seq.setParameter(SimpleDrumSequencer::kLatch, 1.0f);
    rig.midi(0x90, 63, 100);
    rig.midi(0x80, 63, 0);
    rig.run(1000, 100);
    EXPECT_TRUE(seq.isPlaying());

    // Controller 123 stops and is passed on.
    rig.recorder.events.clear();
    rig.midi(0xB0, 123, 0);
    EXPECT_FALSE(seq.isPlaying());
    int passed = 0;
    for (const Received& r : rig.recorder.events)
        passed += r.kind() == 0xB0 && r.key() == 123;
    EXPECT_EQ(passed, 2); // the sequencer's own All Notes Off, then the host's
}

TEST(DrumSequencer, InactiveSequencerPassesMidiOn)
{
    Rig rig;
    rig.seq->setParameter(SimpleDrumSequencer::kActive, 0.0f);
    rig.midi(0x90, 60, 100);
    EXPECT_FALSE(rig.seq->isPlaying());
    // The note must go out unchanged instead of picking pattern 1.
    ASSERT_EQ(rig.recorder.events.size(), 1u);
    EXPECT_EQ(rig.recorder.events[0].kind(), 0x90);
    EXPECT_EQ(rig.recorder.events[0].key(), 60);
}

TEST(DrumSequencerData, PatternsTravelAsStoredForms)
{
    Rig rig;
    auto& seq = *rig.seq;
    seq.pattern(0).lanes[1].steps[3] = DrumStep{0, 0}; // off, stored, comes back at level 2
    seq.pattern(0).reserved = 5;
    int length = 0;
    // Ids count up from 33 with the pattern index, so 40 and 42 below mean patterns 7 and 9.
    const void* data = seq.getData(33, &length);
    ASSERT_NE(data, nullptr);
    int differing = 0;
    for (const DrumLane& lane : seq.pattern(0).lanes)
        for (const DrumStep& step : lane.steps)
            differing += step != kDefaultDrumStep;
    EXPECT_EQ(length, 8 + 10 * 14 + 8 * differing);

    // Takes a copy, because an answer only holds until the next call.
    const std::vector<std::uint8_t> blob(static_cast<const std::uint8_t*>(data),
                                         static_cast<const std::uint8_t*>(data) + length);
    EXPECT_TRUE(seq.setData(40, blob.data(), length));
    DrumPattern expected = seq.pattern(0);
    expected.lanes[1].steps[3].level = 2;
    expected.reserved = 0;
    EXPECT_EQ(std::memcmp(&seq.pattern(7), &expected, sizeof expected), 0);
    EXPECT_EQ(seq.notification(6), nox::fourcc("pdch"));

    // A short form is refused and leaves the pattern as it was.
    const DrumPattern before = seq.pattern(9);
    EXPECT_FALSE(seq.setData(42, blob.data(), length - 1));
    EXPECT_EQ(std::memcmp(&seq.pattern(9), &before, sizeof before), 0);

    // An unknown id is refused both ways, and the length is set to 0 so that the old value is not
    // taken for a size.
    EXPECT_FALSE(seq.setData(12345, blob.data(), length));
    EXPECT_EQ(seq.getData(12345, &length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(DrumSequencerData, RefusedLengthsNeverReachPlayback)
{
    Rig rig;
    auto& seq = *rig.seq;
    int length = 0;
    const auto* data = static_cast<const std::uint8_t*>(seq.getData(33, &length));
    std::vector<std::uint8_t> blob(data, data + length);
    // The rest of the form stays valid, so each refusal comes from the length in the first four
    // bytes alone.
    for (float bad : {0.0f, -4.0f, std::nanf(""), 1e-20f}) {
        std::memcpy(blob.data(), &bad, 4);
        EXPECT_FALSE(seq.setData(33, blob.data(), length)) << bad;
    }
    EXPECT_FLOAT_EQ(seq.pattern(0).length, 4.0f);
    seq.setParameter(SimpleDrumSequencer::kPlay, 1.0f);
    rig.run(44100, 4096);
    EXPECT_FALSE(rig.recorder.notes().empty());
}

TEST(DrumSequencerData, TransportBeatAndPosition)
{
    Rig rig;
    auto& seq = *rig.seq;
    int length = 0;
    // While stopped there is no play position to give, and the beat reads -1.
    EXPECT_EQ(seq.getData(nox::fourcc("curp"), &length), nullptr);
    const auto* beat = static_cast<const std::int32_t*>(seq.getData(nox::fourcc("beat"), &length));
    ASSERT_EQ(length, 4);
    EXPECT_EQ(*beat, -1);

    EXPECT_TRUE(seq.setData(nox::fourcc("play"), nullptr, 0));
    const auto* transport = static_cast<const std::int32_t*>(seq.getData(69, &length));
    // Seven 32-bit values; index 3 tells whether it plays and index 1 gives the beat.
    ASSERT_EQ(length, 28);
    EXPECT_EQ(transport[3], 1);
    EXPECT_EQ(transport[1], 0);
    rig.run(22050 + 11025, 512); // a beat and a half
    // The answer is a copy taken at the call: ask again after the blocks.
    transport = static_cast<const std::int32_t*>(seq.getData(69, &length));
    EXPECT_EQ(transport[1], 1);
    const auto* position = static_cast<const float*>(seq.getData(nox::fourcc("curp"), &length));
    ASSERT_NE(position, nullptr);
    // 33075 samples at 22050 per beat make 1.5 beats, and the beat shows the whole part, 1.
    EXPECT_NEAR(*position, 1.5f, 1e-4f);
    EXPECT_EQ(*static_cast<const std::int32_t*>(seq.getData(nox::fourcc("beat"), &length)), 1);

    EXPECT_TRUE(seq.setData(54, nullptr, 0));
    EXPECT_TRUE(seq.isPlaying()); // the stop waits for the audio thread
    rig.run(64, 64);
    EXPECT_FALSE(seq.isPlaying());
    EXPECT_EQ(transport[1], 1) << "an answer holds until the next call";
    transport = static_cast<const std::int32_t*>(seq.getData(69, &length));
    EXPECT_EQ(transport[1], 0);
    EXPECT_EQ(transport[3], 0);
}

TEST(DrumSequencerData, NotificationsWaitForAnObserverChain)
{
    Rig rig;
    auto& seq = *rig.seq;
    seq.setParameter(SimpleDrumSequencer::kSolo1, 1.0f);
    seq.setParameter(SimpleDrumSequencer::kStop, 1.0f);
    seq.notifyPatternChanged();
    seq.notifyPatternChanged(); // queued twice, sent once
    seq.idle();                 // no chain: the ids stay
    EXPECT_EQ(seq.notification(0), 56);

    drumtest::DataNotices listener;
    seq.getOrCreateObserverChain()->addObserver(&listener);
    seq.idle();
    // The play position was reset when the rig prepared the sequencer.
    const std::vector<int> expected = {56, 69, 54, nox::fourcc("cech"), nox::fourcc("ptch"), nox::fourcc("pdch")};
    // The ids arrive by slot, not by order of the calls: 56 waits in slot 0 and the pattern data
    // change in slot 6, so they come first and last.
    EXPECT_EQ(listener.ids, expected);
    // Sending empties a slot, which -1 marks.
    for (int slot = 0; slot < SimpleDrumSequencer::kNotificationSlots; ++slot)
        EXPECT_EQ(seq.notification(slot), -1);
    seq.getObserverChain()->removeObserver(&listener);
}

// Whatever another thread asks of playback leaves the audio thread's queue
// alone until the next block takes it.
TEST(DrumSequencerThreads, EditsWaitForTheNextBlock)
{
    struct Case
    {
        const char* name;
        void (*edit)(SimpleDrumSequencer&);
    };
    const Case cases[] = {
        {"triplets", [](SimpleDrumSequencer& s) { s.setParameter(SimpleDrumSequencer::kTriplets, 1.0f); }},
        {"paste",
         [](SimpleDrumSequencer& s) {
             // Pattern 0 is the one playing, so pasting over it has to reach the queued steps.
             s.copyPattern(4);
             s.pastePattern(0);
         }},
        {"step on in an empty lane",
         [](SimpleDrumSequencer& s) {
             s.pattern(0).lanes[5].steps[1] = DrumStep{1, 2}; // the lane's next step
             s.refreshLaneActive(5, 6);
         }},
        {"pattern switch", [](SimpleDrumSequencer& s) { s.requestPatternSwitch(6); }},
        {"stop", [](SimpleDrumSequencer& s) { s.setData(nox::fourcc("stop"), nullptr, 0); }},
        {"speed", [](SimpleDrumSequencer& s) { s.setParameter(SimpleDrumSequencer::kSpeed, 1.0f); }},
        {"preview", [](SimpleDrumSequencer& s) {
             const std::int32_t lane = 2;
             s.setData(55, &lane, 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto& seq = *rig.seq;
        seq.setParameter(SimpleDrumSequencer::kPlay, 1.0f);
        // By sample 3000 step 0 has played and step 1, due at 5512 without swing, is still to
        // come.
        rig.run(3000, 1000);
        const int count = seq.queue().count();
        std::vector<std::uint8_t> before(static_cast<size_t>(count) * PartEvent::kSize);
        for (int i = 0; i < count; ++i)
            std::memcpy(before.data() + i * PartEvent::kSize, seq.queue().at(i).bytes, PartEvent::kSize);
        const size_t sent = rig.recorder.events.size();

        c.edit(seq);

        // Ends the test if the count differs, as the loop below reads the queue up to the old
        // count.
        ASSERT_EQ(seq.queue().count(), count);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(std::memcmp(before.data() + i * PartEvent::kSize, seq.queue().at(i).bytes, PartEvent::kSize), 0);
        EXPECT_EQ(rig.recorder.events.size(), sent);
        // This holds for the stop case too: the request is pending, not yet carried out.
        EXPECT_TRUE(seq.isPlaying());

        rig.flush();
        // What counts as an effect differs by edit: the queue may change its size or its bytes, or
        // events may have gone out. Bytes are compared only while the counts agree, since an index
        // could otherwise run past the new queue.
        bool changed = seq.queue().count() != count || rig.recorder.events.size() != sent;
        for (int i = 0; !changed && i < count; ++i)
            changed = std::memcmp(before.data() + i * PartEvent::kSize, seq.queue().at(i).bytes, PartEvent::kSize) != 0;
        EXPECT_TRUE(changed);
    }
}

TEST(DrumSequencerPatterns, StoreOperations)
{
    Rig rig;
    auto& seq = *rig.seq;
    EXPECT_TRUE(seq.pattern(0).lanes[0].active);
    EXPECT_FALSE(seq.pattern(0).lanes[5].active);

    // Triplets is still off here, so the cleared lanes get 16 steps; once it is on, clearing a
    // lane of the same pattern gives 12.
    seq.clearPattern(4);
    for (const DrumLane& lane : seq.pattern(4).lanes) {
        EXPECT_EQ(lane.active, 0);
        EXPECT_EQ(lane.stepCount, 16);
        for (const DrumStep& step : lane.steps)
            EXPECT_EQ(step, kDefaultDrumStep);
    }
    seq.setParameter(SimpleDrumSequencer::kTriplets, 1.0f);
    // The lane comes first and the pattern second.
    seq.clearLane(3, 4);
    EXPECT_EQ(seq.pattern(4).lanes[3].stepCount, 12);

    seq.copyPattern(1);
    seq.pastePattern(6);
    EXPECT_EQ(std::memcmp(&seq.pattern(6), &seq.pattern(1), sizeof(DrumPattern)), 0);

    // An index beyond either end is refused through the return value.
    EXPECT_FALSE(seq.requestPatternSwitch(32));
    EXPECT_FALSE(seq.requestPatternSwitch(-1));
}
