/*
 * Builds patches from XML text, plays MIDI and timed events into them, renders blocks and checks
 * what the parts recorded and what came out. Most tests go through the fixture: load() makes the
 * part list, the first run() lets the rendering side adopt it, and only then are parts read
 * through part<T>(index) and their event logs cleared. Changes made between blocks often show up
 * in the parts only after another run(). The last tests drive a T8SendAndOutput stage and a
 * PatchLfo directly, without a patch.
 */
#include "PatchTestSupport.h"

#include "engine/core/Observer.h"
#include "platform/os/DebugOutput.h"

#include <cmath>

using namespace patchtest;

namespace {

// Extra lands inside the start tag as attributes and body between the tags. Nothing is escaped, so
// both must already be well-formed XML.
std::string partXml(const char* type, const char* extra = "", const char* body = "")
{
    return std::string("<T8Part Type=\"") + type + "\" " + extra + ">" + body + "</T8Part>";
}

// Children="1" puts the instrument in the sequencer's group, so tests using this patch find the
// sequencer at index 0 and the instrument at index 1.
const std::string kSeqWithInstrument = "<T8Patch Version=\"1.0\">"
                                       "<T8Part Type=\"ProbeArp\" Name=\"seq\" Children=\"1\"/>"
                                       "<T8Part Type=\"ProbeSynth\" Name=\"syn\"/>"
                                       "</T8Patch>";

} // namespace

TEST_F(PatchFixture, BuildsPartsByTypeNameAndHandsTheListOver)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeArp\" Name=\"seq\" Children=\"2\"/>"
                     "<T8Part Type=\"ProbeSynth\" Name=\"a\"/><T8Part Type=\"NoSuchType\"/>"
                     "<T8Part Type=\"ProbeSynth\"/><T8Part Type=\"T8Part\"/></T8Patch>"));
    // Five part elements are written, but the unknown type is skipped without leaving a gap, so
    // the unnamed ProbeSynth moves up to index 2.
    ASSERT_EQ(patch->getPartCount(), 4);
    const char* types[] = {"ProbeArp", "ProbeSynth", "ProbeSynth", "T8Part"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(patch->getPartType(i), types[i]);
    EXPECT_STREQ(patch->getPartName(0), "seq");
    // A part without a Name attribute reports null, not an empty string.
    EXPECT_EQ(patch->getPartName(2), nullptr);
    EXPECT_EQ(patch->getPartChildCount(0), 2);
    // Valid indices end at 3, and one past the end gives null. Looking up an object that is not in
    // the list, here the patch itself, gives -1.
    EXPECT_EQ(patch->getPart(4), nullptr);
    EXPECT_EQ(patch->findPart(patch->getPart(2)), 2);
    EXPECT_EQ(patch->findPart(patch.get()), -1);

    run(64);
    auto* seq = part<TestSequencer>(0);
    ASSERT_NE(seq, nullptr);
    ASSERT_NE(seq->targets(), nullptr);
    // The nested count is read from the first target entry, and the instruments of the group
    // follow it, so entry 1 refers to part 1.
    EXPECT_EQ(seq->targets()->nested, 2);
    EXPECT_EQ(seq->targets()[1].entry->object, patch->getPart(1));
    // The sequencer renders its two instruments; the patch renders the sequencer and the plain part.
    EXPECT_EQ(part<TestInstrument>(1)->processCalls, 1);
    EXPECT_EQ(part<TestInstrument>(2)->processCalls, 1);
}

TEST_F(PatchFixture, QueuedEventsFireOnTheirExactSampleAcrossBlocksAndTempoChanges)
{
    ASSERT_TRUE(load(kSeqWithInstrument));
    run(16); // adopt the list
    auto* seq = part<TestSequencer>(0);
    // The adopting block has already moved the sequencer 16 samples on. Zeroing its counter makes
    // the recorded sample numbers count from the same origin as due and blockFirst.
    seq->blockStart = 0;
    // The times sit on block edges: 63 is the last sample of the first block, 64 is the whole
    // second block, 65 starts the third, and 1500 and 1501 are the last two samples of the
    // 1000-sample block that starts at 502.
    const long long due[] = {0, 1, 63, 64, 65, 500, 777, 1500, 1501, 4000};
    for (long long d : due)
        seq->postStep(static_cast<int>(d % 100), static_cast<int>(d));

    const int sizes[] = {64, 1, 100, 37, 300, 1000, 999, 1024, 512};
    const double tempos[] = {120.0, 90.0, 174.0, 60.0, 133.0, 120.0, 80.0, 150.0, 100.0};
    std::vector<double> blockPosition;
    std::vector<double> blockStep;
    std::vector<long long> blockFirst;
    long long sample = 0;
    for (size_t b = 0; b < std::size(sizes); ++b) {
        // The tempo must be set before the step is read, so that blockStep holds the step the
        // coming block really uses.
        info.setTempo(&tempos[b]);
        blockPosition.push_back(info.position);
        blockStep.push_back(info.positionStep);
        blockFirst.push_back(sample);
        const double before = info.position;
        run(sizes[b]);
        EXPECT_DOUBLE_EQ(info.position, before + sizes[b] * info.positionStep); // restored, then advanced
        sample += sizes[b];
    }
    ASSERT_EQ(seq->fired.size(), std::size(due));
    for (size_t i = 0; i < std::size(due); ++i) {
        EXPECT_EQ(seq->fired[i].sample, due[i]) << i;
        // Finds the last block that starts at or before the due sample. For 1501 it stops at the
        // block starting at 502, giving offset 999. The b + 1 bound keeps 4000 in the final block,
        // which starts at 3525, at offset 475.
        size_t b = 0;
        while (b + 1 < blockFirst.size() && blockFirst[b + 1] <= due[i])
            ++b;
        EXPECT_EQ(seq->fired[i].offset, due[i] - blockFirst[b]);
        // The handler must see the transport position of its own sample, not that of the block
        // start, and computed with the tempo of the block it fired in.
        EXPECT_NEAR(seq->fired[i].position, blockPosition[b] + seq->fired[i].offset * blockStep[b], 1e-9) << i;
    }
}

TEST_F(PatchFixture, SplitterRendersTheStretchesBetweenDueEvents)
{
    ASSERT_TRUE(load(kSeqWithInstrument));
    run(16);
    auto* seq = part<TestSequencer>(0);
    auto* synth = part<TestInstrument>(1);
    seq->blockStart = 0;
    // Times count from the start of the next block. They are posted out of order on purpose: the
    // handler must see them by time, as keys 3, 2, 1.
    seq->postStep(1, 100);
    seq->postStep(2, 50);
    seq->postStep(3, -10); // already past: handled at once
    // The adopting block has already rendered the synth, so only the difference in calls is
    // meaningful.
    const int callsBefore = synth->processCalls;
    run(256);
    ASSERT_EQ(seq->fired.size(), 3u);
    EXPECT_EQ(seq->fired[0].key, 3);
    EXPECT_EQ(seq->fired[0].offset, 0);
    EXPECT_EQ(seq->fired[1].key, 2);
    EXPECT_EQ(seq->fired[1].offset, 50);
    EXPECT_EQ(seq->fired[2].offset, 100);
    // 0-50, 50-100, 100-256.
    EXPECT_EQ(synth->processCalls - callsBefore, 3);

    seq->postStep(4, 256); // due at the block's end: next block, offset 0
    run(256);
    EXPECT_EQ(seq->fired.size(), 3u);
    run(16);
    ASSERT_EQ(seq->fired.size(), 4u);
    EXPECT_EQ(seq->fired[3].offset, 0);
}

TEST_F(PatchFixture, AHandlerThatDoesNotConsumeCannotHangTheSplitter)
{
    ASSERT_TRUE(load(kSeqWithInstrument));
    run(16);
    auto* seq = part<TestSequencer>(0);
    // The handler now leaves the event in the queue. The splitter has to take it out itself,
    // otherwise the event at 10 would stay due and the one at 20 would not be reached.
    seq->consume = false;
    seq->postStep(1, 10);
    seq->postStep(2, 20);
    run(64);
    // Two entries prove that each event fired once, and the empty queue that neither is left for
    // the next block.
    ASSERT_EQ(seq->fired.size(), 2u);
    EXPECT_EQ(seq->fired[1].offset, 20);
    EXPECT_TRUE(seq->queue().empty());
}

TEST_F(PatchFixture, NotesReachPartsByMuteSoloAndCategory)
{
    // Part 1 is in the group of the muted sequencer at 0, while part 3 is muted itself and belongs
    // to no group. Mute is spelled "on", "1" and "On" to cover the accepted forms.
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeArp\" Children=\"1\" Mute=\"on\"/>"
                     "<T8Part Type=\"ProbeSynth\"/>"
                     "<T8Part Type=\"ProbeArp\" Mute=\"1\" Type2=\"x\"/>"
                     "<T8Part Type=\"ProbeSynth\" Mute=\"On\"/>"
                     "<T8Part Type=\"ProbeEffect\"/></T8Patch>"));
    run(16);
    part<TestInstrument>(1)->events.clear(); // the tuning event
    part<TestInstrument>(3)->events.clear();
    const unsigned char noteOn[3] = {0x90, 60, 100};
    EXPECT_TRUE(patch->handleEvent(noteOn, 0, true));
    // Muted sequencer passes it to its instrument; the muted instrument gets nothing.
    auto* nested = part<TestInstrument>(1);
    ASSERT_EQ(nested->events.size(), 1u);
    // The part receives an internal step event instead of the raw note-on: type in byte 0, key in
    // byte 1 and a float weight at byte 12.
    EXPECT_EQ(nested->events[0][0], kEventStep);
    EXPECT_EQ(nested->events[0][1], 60);
    float weight;
    // Copied out bytewise because a float cannot portably be read in place from a byte array.
    std::memcpy(&weight, nested->events[0].data() + 12, 4);
    EXPECT_FLOAT_EQ(weight, 1.0f);
    EXPECT_TRUE(part<TestInstrument>(3)->events.empty());

    // Key range: KeyLow 62 drops the note, which is still consumed.
    patch->setParameter(T8Patch::kKeyLow, 62.0f / 127.0f);
    // Note 60 lies below the limit of 62. The call still returns true, and the event count staying
    // at 1 shows that the note went no further.
    EXPECT_TRUE(patch->handleEvent(noteOn, 0, true));
    EXPECT_EQ(nested->events.size(), 1u);
}

TEST_F(PatchFixture, ChannelFilterAndForwardedMessages)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/><MidiChannel>3</MidiChannel></T8Patch>"));
    run(16);
    auto* synth = part<TestInstrument>(0);
    synth->events.clear();
    // MidiChannel counts from 1 while the status nibble counts from 0, so channel 3 is status
    // 0x92. A message on another channel returns false, meaning the patch did not take it.
    const unsigned char onChannel2[3] = {0x91, 60, 100};
    const unsigned char onChannel3[3] = {0x92, 61, 100};
    EXPECT_FALSE(patch->handleEvent(onChannel2, 0, true));
    EXPECT_TRUE(patch->handleEvent(onChannel3, 0, true));
    ASSERT_EQ(synth->events.size(), 1u);
    const unsigned char controller[3] = {0xB2, 1, 64};
    EXPECT_TRUE(patch->handleEvent(controller, 0, true));
    ASSERT_EQ(synth->events.size(), 2u);
    EXPECT_EQ(synth->events[1][0], 0xB0); // channel nibble cleared

    // Pitch bend is never forwarded as a MIDI message.
    struct Bend
    {
        unsigned char lsb, msb;
        // The 14-bit value is lsb + 128 * msb, with its centre at 8192. There are 8192 steps below
        // the centre but only 8191 above, so dividing by 8192 on both sides would give 0.99988 at
        // the top and miss the expected 1.0.
        float value;
    } bends[] = {{0x7F, 0x7F, 1.0f}, {0x00, 0x00, -1.0f}, {0x00, 0x40, 0.0f}};
    for (const Bend& b : bends) {
        const unsigned char e[3] = {0xE2, b.lsb, b.msb};
        EXPECT_TRUE(patch->handleEvent(e, 0, true));
        EXPECT_FLOAT_EQ(patch->pitchBend(), b.value);
        EXPECT_EQ(synth->events.back()[0], kEventPitch);
    }
}

TEST_F(PatchFixture, RegisteredParametersResetControllersAndMuteMessages)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/></T8Patch>"));
    run(16);
    auto send = [&](unsigned char a, unsigned char b, unsigned char c) {
        const unsigned char e[3] = {a, b, c};
        return patch->handleEvent(e, 0, true);
    };
    struct Rpn
    {
        int entry;
        // The stored range is semitones / 24, limited to 1: 12 gives 0.5, and 30 would give 1.25
        // but stops at 1.0.
        float range;
    } rpns[] = {{12, 0.5f}, {30, 1.0f}, {0, 0.0f}};
    for (const Rpn& r : rpns) {
        // Controllers 101 and 100 select registered parameter 0, the pitch bend range, and
        // controller 6 then enters its value. The selection must come first, since the data entry
        // itself does not say which parameter it is for.
        send(0xB0, 101, 0);
        send(0xB0, 100, 0);
        send(0xB0, 6, static_cast<unsigned char>(r.entry));
        // Changes from MIDI are announced through the instance.
        ASSERT_FALSE(instance.changes.empty());
        EXPECT_EQ(instance.changes.back().first, T8Patch::kBendRangeDown);
        EXPECT_FLOAT_EQ(instance.changes.back().second, r.range);
    }
    auto* synth = part<TestInstrument>(0);
    synth->events.clear();
    // Controller 121 is Reset All Controllers. The part gets it as separate messages: modulation
    // and the three pedals to 0, expression to its full 127, then channel pressure to 0.
    EXPECT_TRUE(send(0xB0, 121, 0));
    std::vector<std::vector<unsigned char>> expected = {
        {0xB0, 1, 0}, {0xB0, 64, 0}, {0xB0, 66, 0}, {0xB0, 67, 0}, {0xB0, 11, 127}, {0xD0, 0, 0}};
    // The extra one is the pitch event that follows the six messages. The assertion also keeps the
    // reads up to index 6 within bounds.
    ASSERT_GE(synth->events.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(std::equal(expected[i].begin(), expected[i].end(), synth->events[i].begin())) << i;
    EXPECT_EQ(synth->events[6][0], kEventPitch);

    // Muting queues one All Sound Off; muting again queues nothing more.
    synth->events.clear();
    patch->setParameter(T8Patch::kMute, 1.0f);
    patch->setParameter(T8Patch::kMute, 1.0f);
    // The queued message reaches the part only when a block is rendered.
    run(16);
    int allSoundOff = 0;
    for (auto& e : synth->events)
        allSoundOff += e[0] == 0xB0 && e[1] == 120;
    EXPECT_EQ(allSoundOff, 1);
}

TEST_F(PatchFixture, ChangingTheBusReleasesHeldNotes)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/></T8Patch>"));
    run(16);
    // The keys are neither ascending nor descending, so the order of the releases can tell press
    // order from key order.
    for (unsigned char key : {40, 45, 43}) {
        const unsigned char e[3] = {0x90, key, 90};
        patch->handleEvent(e, 0, true);
    }
    auto* synth = part<TestInstrument>(0);
    synth->events.clear();
    patch->setParameter(T8Patch::kMidiBus, 1.0f / 8.0f);
    run(16);
    std::vector<int> offs;
    for (auto& e : synth->events)
        if (e[0] == 0x80)
            offs.push_back(e[1]);
    // Held notes are released newest first: pressed 40, 45, 43, released 43, 45, 40.
    EXPECT_EQ(offs, (std::vector<int>{43, 45, 40}));
    ASSERT_FALSE(synth->events.empty());
    // The sustain pedal message comes after the note-offs, as the last event.
    EXPECT_EQ(synth->events.back()[0], 0xB0);
    EXPECT_EQ(synth->events.back()[1], 64);
    EXPECT_EQ(patch->heldNotes().length, 0);
}

TEST_F(PatchFixture, KeyswitchesTakeTheirNotes)
{
    // With the start note at 24, key 25 is the second keyswitch and triggers the source
    // Keyswitch2, which moves Level to the assignment's Max.
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/><KeyswitchStartNote>24</KeyswitchStartNote>"
                     "<T8Assign Source=\"Keyswitch2\" Dest=\"Level\" Mode=\"Current\" Max=\"0.25\"/></T8Patch>"));
    run(16);
    auto* synth = part<TestInstrument>(0);
    synth->events.clear();
    const unsigned char key25[3] = {0x90, 25, 100};
    const unsigned char key60[3] = {0x90, 60, 100};
    EXPECT_TRUE(patch->handleEvent(key25, 0, true));
    // The current keyswitch is stored counting from 1, in 32nds: 25 - 24 + 1 = 2, so 2/32.
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kCurrentKeyswitch), 2.0f / 32.0f);
    EXPECT_FLOAT_EQ(patch->getParameter(T8Patch::kLevel), 0.25f);
    EXPECT_TRUE(synth->events.empty());
    EXPECT_TRUE(patch->handleEvent(key60, 0, true));
    EXPECT_EQ(synth->events.size(), 1u);
}

TEST_F(PatchFixture, MessageRingDropsWhenFull)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/></T8Patch>"));
    run(16);
    for (int i = 0; i < 40; ++i) {
        const unsigned char e[3] = {0xB0, 1, static_cast<unsigned char>(i)};
        // The call returns true even once the ring is full, so the result does not tell the caller
        // whether a message was dropped.
        EXPECT_TRUE(patch->setData(T8Patch::kDataMidiMessage, e, 3));
    }
    auto* synth = part<TestInstrument>(0);
    synth->events.clear();
    run(16);
    // 31 of 32 slots hold messages; the rest are dropped, the first kept.
    ASSERT_EQ(synth->events.size(), static_cast<size_t>(T8Patch::kMidiRingSize - 1));
    for (size_t i = 0; i < synth->events.size(); ++i)
        EXPECT_EQ(synth->events[i][2], i);
    // A message addressed to one part plays a note there.
    const unsigned char toPart[3] = {0, 64, 90};
    // The first byte has its high bit clear, so it cannot be a MIDI status and addresses a part
    // instead. The block just rendered emptied the ring, so there is room again.
    patch->setData(T8Patch::kDataMidiMessage, toPart, 3);
    synth->events.clear();
    run(16);
    ASSERT_EQ(synth->events.size(), 1u);
    EXPECT_EQ(synth->events[0][0], kEventStep);
    EXPECT_EQ(synth->events[0][1], 64);
}

TEST_F(PatchFixture, MuteFadesOutStopsAndFadesBackIn)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/></T8Patch>"));
    run(256); // fades in from the start state
    std::vector<float> steady = run(256);
    const float full = steady.back();
    ASSERT_GT(full, 0.9f);
    auto* synth = part<TestInstrument>(0);
    // The value 0.7 switches muting on and 0.4 further down switches it off, yet the getter
    // returns the value as given, not rounded to 0 or 1.
    patch->setPartParameter(0, nox::fourcc("mute"), 0.7f);
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, nox::fourcc("mute")), 0.7f);
    // 1/32 s at 48 kHz is 1500 samples: the fade falls over them.
    std::vector<float> out;
    // Eight blocks make 2048 samples, enough for the 1500-sample fade and some silence behind it.
    // Index 1499 is the fade's last sample.
    for (int b = 0; b < 8; ++b) {
        auto block = run(256);
        out.insert(out.end(), block.begin(), block.end());
    }
    EXPECT_LT(out[100], full);
    EXPECT_GT(out[100], out[1000]);
    EXPECT_NEAR(out[1499], 0.0f, 0.01f);
    EXPECT_FLOAT_EQ(out.back(), 0.0f);
    const int calls = synth->processCalls;
    run(256);
    EXPECT_EQ(synth->processCalls, calls); // silent: not processed
    // Reset on the building thread, handed there and back at block starts:
    // idle asks, a block hands the part over, the next idle resets it.
    const int prepares = synth->prepareCalls;
    patch->idle();
    EXPECT_EQ(synth->prepareCalls, prepares);
    // This block is required between the two idle calls: without it the part would not have been
    // handed over, and the second idle would have nothing to reset.
    run(256);
    patch->idle();
    EXPECT_EQ(synth->prepareCalls, prepares + 1);
    EXPECT_EQ(synth->processCalls, calls);

    patch->setPartParameter(0, nox::fourcc("mute"), 0.4f);
    auto back = run(1024);
    EXPECT_LT(back[10], back[1000]);
    // Together with the 1024 samples before it, this passes the 1500 samples of the fade-in, so
    // the level is steady when compared with full.
    run(1024);
    EXPECT_NEAR(run(64).back(), full, 1e-5f);
}

TEST_F(PatchFixture, SoloingAnInstrumentSilencesTheOthers)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/><T8Part Type=\"ProbeSynth\" Solo=\"on\"/></T8Patch>"));
    run(1024);
    run(1024);
    auto* a = part<TestInstrument>(0);
    auto* b = part<TestInstrument>(1);
    // Only the part without solo makes sound now, so anything left in the output must come from
    // it.
    a->level = 1.0f;
    b->level = 0.0f;
    for (int i = 0; i < 8; ++i)
        run(1024);
    EXPECT_NEAR(run(64).back(), 0.0f, 1e-6f);
    // Notes skip the silenced instrument.
    const unsigned char noteOn[3] = {0x90, 60, 100};
    a->events.clear();
    b->events.clear();
    patch->handleEvent(noteOn, 0, true);
    EXPECT_TRUE(a->events.empty());
    EXPECT_EQ(b->events.size(), 1u);
}

TEST_F(PatchFixture, InsertRemoveAndReplaceKeepGroups)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbePlayer\" Children=\"1\"/><T8Part Type=\"ProbeSynth\"/>"
                     "<T8Part Type=\"ProbeArp\"/><T8Part Type=\"ProbeSynth\"/></T8Patch>"));
    run(16);
    // The player at 0 claims one child. The ProbeArp at 2 has no Children attribute, so it starts
    // with 0 although a synth follows it.
    EXPECT_EQ(patch->getPartChildCount(2), 0); // taken as written when loading
    const std::string synth = partXml("ProbeSynth", "Name=\"new\"");
    ASSERT_TRUE(patch->insertPart(1, synth.c_str(), 0, true));
    EXPECT_EQ(patch->getPartCount(), 5);
    // Index 1 falls inside the player's group, which grows from 1 to 2. The ProbeArp moves to
    // index 3, and its count is now worked out from the parts behind it.
    EXPECT_EQ(patch->getPartChildCount(0), 2); // the group grew
    EXPECT_EQ(patch->getPartChildCount(3), 1); // the category-1 part covers the rest
    EXPECT_STREQ(patch->getPartName(1), "new");
    // An index equal to the part count appends. With six parts afterwards, 7 is refused further
    // down.
    ASSERT_TRUE(patch->insertPart(5, synth.c_str(), 0, true));
    EXPECT_EQ(patch->getPartChildCount(3), 2);

    // A missing type, an unknown type, text that is not XML and empty text must all fail without
    // touching the list, which the part count of 6 confirms afterwards.
    const std::string bad[] = {"<T8Part Name=\"x\"/>", "<T8Part Type=\"Nope\"/>", "not xml", ""};
    for (const std::string& text : bad) {
        EXPECT_FALSE(patch->insertPart(0, text.c_str(), 0, true)) << text;
        EXPECT_FALSE(patch->replacePart(0, text.c_str(), 0, true, true)) << text;
    }
    EXPECT_FALSE(patch->insertPart(7, synth.c_str(), 0, true));
    EXPECT_FALSE(patch->removePart(6));
    EXPECT_EQ(patch->getPartCount(), 6);

    // An assignment aimed at a removed part goes with it.
    const std::string withAssign = partXml("ProbeSynth", "", "<T8Assign Source=\"CC20\" Dest=\"Gain\"/>");
    // Part 2 is the synth from the original text, pushed back by the insertion but still in the
    // player's group. That is why removing it takes the player's count back to 1.
    ASSERT_TRUE(patch->replacePart(2, withAssign.c_str(), 0, true, true));
    EXPECT_TRUE(patch->hasAssignments(20));
    run(16);
    ASSERT_TRUE(patch->removePart(2));
    EXPECT_FALSE(patch->hasAssignments(20));
    EXPECT_EQ(patch->getPartChildCount(0), 1);
    // Blocks and idle calls alternate so that both sides of the hand-over get their turn after the
    // removal. The part count must hold throughout.
    run(16);
    patch->idle();
    run(16);
    patch->idle();
    EXPECT_EQ(patch->getPartCount(), 5);
}

TEST_F(PatchFixture, PartParameterChangesKeepBaseValuesAndRelativeOffsets)
{
    // A relative assignment adds 2 * source - 1 to the base value, so its SourceValue of 0.5 adds
    // nothing. CC21 is not moved in this test and contributes 0.
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\">"
                     "<T8Assign Source=\"CC20\" Dest=\"Gain\" Mode=\"Relative\" SourceValue=\"0.5\"/>"
                     "<T8Assign Source=\"CC21\" Dest=\"Gain\" Mode=\"Relative\" SourceValue=\"0.5\"/>"
                     "</T8Part></T8Patch>"));
    run(16);
    auto* synth = part<TestInstrument>(0);
    patch->setPartParameter(0, 0, 0.3f);
    EXPECT_FLOAT_EQ(synth->getParameter(0), 0.3f);
    const unsigned char cc20[3] = {0xB0, 20, 127};
    patch->handleEvent(cc20, 0, true);
    EXPECT_FLOAT_EQ(synth->getParameter(0), 1.0f); // 0.3 + 1, clamped
    // The getter reports the base value without the controller's offset, while the part itself
    // holds the clamped sum.
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, 0), 0.3f);
    // A proxy's change goes through the patch and keeps the offset.
    vxDSPProxy proxy(synth, nullptr);
    // The controller value here is 0, the lowest position, so the offset becomes -1 rather than 0.
    const unsigned char cc20Centre[3] = {0xB0, 20, 0};
    patch->handleEvent(cc20Centre, 0, true);
    proxy.setParameter(0, 0.8f);
    EXPECT_FLOAT_EQ(patch->getPartParameter(0, 0), 0.8f);
    EXPECT_FLOAT_EQ(synth->getParameter(0), 0.0f); // 0.8 - 1, clamped
}

TEST_F(PatchFixture, StateAndSmallDataItems)
{
    ASSERT_TRUE(load("<T8Patch><T8Part Type=\"ProbeSynth\"/></T8Patch>"));
    run(16);
    int length = 0;
    EXPECT_EQ(patch->getData(T8Patch::kDataChangeFlag, &length), nullptr);
    EXPECT_EQ(patch->getData(nox::fourcc("zzzz"), &length), nullptr);
    // An unknown id also sets the length to 0, so a caller may rely on it without checking the
    // pointer.
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(patch->setData(nox::fourcc("zzzz"), "x", 1));
    EXPECT_EQ(patch->getData(nox::fourcc("T8pp"), &length), patch.get());
    const char comment[] = "hello";
    EXPECT_TRUE(patch->setData(T8Patch::kComment, comment, sizeof comment));
    EXPECT_STREQ(static_cast<const char*>(patch->getData(T8Patch::kComment, &length)), "hello");
    // The length includes the terminating zero: five letters and one more byte, as passed in
    // through sizeof.
    EXPECT_EQ(length, 6);
    EXPECT_EQ(patch->getData(T8Patch::kSFPartParamTable, &length), nullptr);
    // Meter: constant 1.0 output gives 1 + 0.14 ln(peak).
    run(1024);
    const float* meter = static_cast<const float*>(patch->getData(T8Patch::kDataMeter, &length));
    ASSERT_EQ(length, 4);
    // The peak is 1.0 and ln(1) is 0, which leaves 1. The value must be checked before the next
    // request, because reading the meter resets it and a second read without a block in between
    // gives 0.
    EXPECT_NEAR(*meter, 1.0f, 0.01f);
    EXPECT_FLOAT_EQ(*static_cast<const float*>(patch->getData(T8Patch::kDataMeter, &length)), 0.0f);
}

TEST(SendAndOutput, PanLawAndBusSwitch)
{
    T8SendAndOutput stage;
    struct Case
    {
        float pan;
        float left;
        float right;
    } cases[] = {
        {0.5f, 1.0f, 1.0f},
        {0.0f, 1.4142137f, 0.0f},
        {0.25f, (0.75f + 0.1553f) * 1.4142137f, (0.25f + 0.1553f) * 1.4142137f},
    };
    for (const Case& c : cases) {
        stage.setParameter(T8SendAndOutput::kPan, c.pan);
        EXPECT_NEAR(stage.target[0], c.left, 1e-3f) << c.pan;
        EXPECT_NEAR(stage.target[2], c.right, 1e-3f) << c.pan;
        EXPECT_FLOAT_EQ(stage.target[1], 1.0f);
    }
    // A bus change jumps; a level change ramps.
    stage.setParameter(T8SendAndOutput::kBus, 2.0f / 32.0f);
    EXPECT_EQ(stage.bus, 2);
    // The gains snap to their targets when the bus changes, so no ramp is carried over to the new
    // bus.
    EXPECT_EQ(stage.current[0], stage.target[0]);
    stage.setParameter(T8SendAndOutput::kLevel, 0.5f);
    EXPECT_NE(stage.current[1], stage.target[1]);
    stage.setFixedBus(true);
    // With the bus fixed, a value that would otherwise select bus 16 has no effect.
    stage.setParameter(T8SendAndOutput::kBus, 0.5f);
    EXPECT_EQ(stage.bus, T8SendAndOutput::kFixedBus);
}

// Each send bus receives the input at its gain, ramping while a gain moves
// towards its target: a send switched off still fades out, and a send at
// zero writes nothing. The main bus takes the input at the output gain.
TEST(SendAndOutput, SendsAndMainFollowTheirGainsOverABlock)
{
    constexpr int kFrames = 64;
    // A full ramp takes 256 samples, so this block covers a quarter of it and the ramp is still
    // under way at the end.
    constexpr float kStep = 1.0f / 256.0f;
    using Index = T8SendAndOutput::Index;
    // Each send has three consecutive parameters; this test uses offset 0, the switch, and offset
    // 2, the level.
    auto sendIndex = [](int send, int k) { return T8SendAndOutput::kSend1On + 3 * send + k; };
    struct Case
    {
        const char* name;
        int send;        // the send the case sets, or -1
        float levelAtBind;
        bool onAtBind;
        bool onAfter;
        float mainLevel; // set after bind: 1 stays steady
    } cases[] = {
        {"no send", -1, 0.0f, false, false, 1.0f},
        {"send 4 steady", 3, 0.5f, true, true, 1.0f},
        {"send 1 switched off fades out", 0, 0.8f, true, false, 1.0f},
        {"send 2 switched on fades in", 1, 0.6f, false, true, 1.0f},
        {"main level ramps", -1, 0.0f, false, false, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        T8StreamManager manager;
        manager.configure(kFrames, 2, 2);
        std::vector<float> hostLeft(kFrames), hostRight(kFrames);
        float* host[2] = {hostLeft.data(), hostRight.data()};
        // The host buffers must be attached before the stage runs, since the main bus writes
        // straight into them.
        ASSERT_EQ(manager.beginBlock(nullptr, host, kFrames, 0), kFrames);
        std::vector<float> input(kFrames, 1.0f);
        float* in[2] = {input.data(), input.data()};

        T8SendAndOutput stage;
        stage.setParameter(Index::kBus, 1.0f / 32.0f); // the main bus
        if (c.send >= 0) {
            stage.setParameter(sendIndex(c.send, 2), c.levelAtBind);
            stage.setParameter(sendIndex(c.send, 0), c.onAtBind ? 1.0f : 0.0f);
        }
        // Binding makes the values set so far the current gains. Changes made after it start a
        // ramp, so the order around this call decides which cases are steady.
        stage.bind(&manager, kStep);
        if (c.send >= 0)
            stage.setParameter(sendIndex(c.send, 0), c.onAfter ? 1.0f : 0.0f);
        stage.setParameter(Index::kLevel, c.mainLevel);
        stage.process(in, kFrames, 0, 2);

        for (int s = 0; s < T8SendAndOutput::kSends; ++s) {
            SCOPED_TRACE(testing::Message() << "send " << s + 1);
            const float* bus = manager.sendBus(s)->roles[0];
            const float start = s == c.send && c.onAtBind ? c.levelAtBind : 0.0f;
            const float end = s == c.send && c.onAfter ? c.levelAtBind : 0.0f;
            // The last sample is 63 steps into the ramp, while the stored gain has already taken
            // the 64th. Switching off from 0.8 gives about 0.603 in the buffer and 0.6 in current.
            const float last = start + (end - start) * kStep * float(kFrames - 1);
            EXPECT_NEAR(bus[0], start, 1e-6f);
            EXPECT_NEAR(bus[kFrames - 1], last, 1e-5f);
            // The send gains follow the left, level and right gains, hence the offset of 3.
            EXPECT_NEAR(stage.current[3 + s], start + (end - start) * kStep * float(kFrames), 1e-5f);
        }
        const float mainLast = 1.0f + (c.mainLevel - 1.0f) * kStep * float(kFrames - 1);
        // The centred pan law is unity to within 1e-5.
        EXPECT_NEAR(hostLeft[0], 1.0f, 1e-4f);
        EXPECT_NEAR(hostLeft[kFrames - 1], mainLast, 1e-4f);
        EXPECT_NEAR(hostRight[kFrames - 1], mainLast, 1e-4f);
    }
}

// The rate is kept between changes: every input that moves it must reach it.
TEST(PatchLfoRate, FollowsRateSyncTempoAndSampleRate)
{
    PatchLfo lfo;
    const float defaultRate = lfo.rateHz();
    EXPECT_GT(defaultRate, 0.0f);
    EXPECT_TRUE(std::isfinite(defaultRate));

    lfo.setSampleRate(48000.0f);
    lfo.setParameter(PatchLfo::kRate, 0.3f);
    const float slow = lfo.rateHz();
    lfo.setParameter(PatchLfo::kRate, 0.8f);
    const float fast = lfo.rateHz();
    EXPECT_GT(fast, slow);
    // The rate advances once every 32 samples, so 48 kHz gives 1500 steps per second.
    EXPECT_FLOAT_EQ(lfo.ratePerStep(), fast / (48000.0f / 32.0f));

    // Synced to one beat (the tenth of sixteen note values).
    lfo.setParameter(PatchLfo::kRate, 9.0f / 15.0f);
    // With sync on, the same knob picks one of sixteen note values: 9/15 is index 9. One beat per
    // cycle gives tempo / 60, so 174 gives 2.9 Hz.
    lfo.setParameter(PatchLfo::kSync, 1.0f);
    struct Case
    {
        double tempo;
        float hz;
    };
    for (const Case& c : {Case{120.0, 2.0f}, Case{60.0, 1.0f}, Case{174.0, 2.9f}}) {
        lfo.setTempo(c.tempo);
        EXPECT_FLOAT_EQ(lfo.rateHz(), c.hz) << c.tempo;
        EXPECT_FLOAT_EQ(lfo.ratePerStep(), c.hz / 1500.0f) << c.tempo;
    }
    // The tempo stays at 174, so only the step length changes: 96000 / 32 is 3000 steps per
    // second.
    lfo.setSampleRate(96000.0f);
    EXPECT_FLOAT_EQ(lfo.ratePerStep(), 2.9f / 3000.0f);

    // Sync off again: the free rate of the same knob position.
    lfo.setParameter(PatchLfo::kRate, 0.8f);
    lfo.setParameter(PatchLfo::kSync, 0.0f);
    EXPECT_FLOAT_EQ(lfo.rateHz(), fast);
}

// The phase at a block's end: the fraction of (seconds played) × rate + 8,
// moved on by the block; the block's own rate holds even when the rate
// changes before anyone asks.
TEST(PatchLfoPhase, FollowsTheTransportAndTheBlock)
{
    struct Case
    {
        const char* name;
        double position; // beats
        double tempo;
        double sampleRate;
        int frames;
        double expected;
    } cases[] = {
        {"within a cycle", 3.25, 120.0, 48000.0, 512, 0.25 + 512.0 * 2.0 / 48000.0},
        {"a block of a whole cycle wraps", 3.49, 120.0, 48000.0, 24000, 0.49},
        {"no tempo: from the start", 3.25, 0.0, 48000.0, 4800, 0.2},
        {"no sample rate: 44.1 kHz", 0.0, 120.0, 0.0, 441, 0.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PatchLfo lfo;
        EXPECT_EQ(lfo.phase(), 0.0) << "before any block";
        lfo.setParameter(PatchLfo::kRate, 9.0f / 15.0f); // one beat
        lfo.setParameter(PatchLfo::kSync, 1.0f);
        lfo.setTempo(120.0);
        ASSERT_FLOAT_EQ(lfo.rateHz(), 2.0f);
        lfo.endBlock(c.position, c.tempo, c.sampleRate, c.frames);
        // Halves the rate to 1 Hz between the block's end and the first read. Using the new rate
        // would give about 0.636 in the first case instead of 0.271.
        lfo.setTempo(60.0);
        EXPECT_NEAR(lfo.phase(), c.expected, 1e-9);
    }
}
