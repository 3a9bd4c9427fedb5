// The common behaviour of the sequencer parts, on the small test sequencer.
#include "support/SequencerRig.h"
#include "support/TestSequencer.h"

#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/core/Observer.h"
#include "engine/core/ThreadRole.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Nox::T8;
using seqtest::Received;
using seqtest::TestSequencer;
using Rig = seqtest::Rig<TestSequencer>;

constexpr int kPlay = nox::fourcc("play");
constexpr int kScale = nox::fourcc("scal");
constexpr int kStart = nox::fourcc("strt");

// Counts controller 123 with value 0, the MIDI message All Notes Off, on the first channel only.
// Each comparison adds 0 or 1 to the sum.
int countAllNotesOff(const std::vector<Received>& events)
{
    int n = 0;
    for (const Received& r : events)
        n += r.bytes[0] == 0xB0 && r.bytes[1] == 123 && r.bytes[2] == 0;
    return n;
}

TEST(SequencerTransport, SmallJumpsKeepThePositionLargerOnesAndStartsRederiveIt)
{
    Rig rig;
    rig.hostStart();
    ASSERT_TRUE(rig.seq->isPlaying());
    rig.run(4410, 441);
    const double before = rig.seq->position();

    rig.info.position += 3.0; // the host jumped, the part has not seen it yet
    // The host's position is three beats ahead by now, so an unchanged position proves that a jump
    // of 0.005 did not make the part read it again. At 0.02 it does, and the limit lies somewhere
    // between the two.
    rig.seq->transportChanged(0, 0.005f);
    EXPECT_EQ(rig.seq->rederived, 0);
    EXPECT_DOUBLE_EQ(rig.seq->position(), before);

    rig.seq->transportChanged(0, 0.02f);
    EXPECT_EQ(rig.seq->rederived, 1);
    EXPECT_NEAR(rig.seq->position(), rig.info.position, 1e-9);

    rig.seq->transportChanged(4, 0.0f);
    EXPECT_EQ(rig.seq->rederived, 2) << "a start re-derives whatever the jump";
}

TEST(SequencerTransport, AHostWithoutTempoLeavesTheLastGoodValues)
{
    Rig rig(48000.0, 120.0);
    rig.seq->setSpeedFactor(2.0);
    // 48,000 Hz at 120 BPM gives 24,000 samples a beat, and a speed factor of 2 halves that.
    EXPECT_DOUBLE_EQ(rig.seq->tempo().samplesPerBeat, 12000.0) << "sequencer beats at twice the host's";
    const double step = rig.seq->tempo().beatsPerSample;
    // Zero, a negative number and one that is no number are each put in all three tempo fields.
    // Taking any of them over would leave the part with a step or beat length it cannot count
    // with.
    for (double tempo : {0.0, -5.0, std::nan("")}) {
        rig.info.tempo = tempo;
        rig.info.positionStep = tempo;
        rig.info.samplesPerBeat = tempo;
        rig.seq->transportChanged(0x20, 0.0f);
        EXPECT_DOUBLE_EQ(rig.seq->tempo().beatsPerSample, step) << tempo;
        EXPECT_DOUBLE_EQ(rig.seq->tempo().samplesPerBeat, 12000.0) << tempo;
    }
    rig.info.barLength = 6.0; // 12/8, in quarter notes
    // The tempo fields still hold the last bad value here, so this also shows that the bar length
    // is taken over independently of the tempo and handed on to the groove.
    rig.seq->transportChanged(0x40, 0.0f);
    EXPECT_EQ(rig.seq->tempo().barBeats, 6.0);
    EXPECT_EQ(rig.seq->groove().barLength(), 6.0);
}

TEST(SequencerTransport, NothingIsRederivedWhileThePartSendsPlayItself)
{
    Rig rig;
    // A host that reports a start as soon as a part asks to play.
    rig.grandparent.onSetData = [&](int id) {
        if (id == kPlay)
            rig.seq->transportChanged(4, 1.0f);
    };
    rig.seq->requestStart();
    rig.flush();
    ASSERT_TRUE(rig.seq->isPlaying());
    // Both the start flag and a jump of 1.0 would normally cause a re-derivation. None is counted,
    // so the part ignores a notice that arrives from within its own 'play' message.
    EXPECT_EQ(rig.seq->rederived, 0);
    ASSERT_EQ(rig.grandparent.messages(kPlay).size(), 1u);
    EXPECT_EQ(rig.grandparent.messages(kPlay)[0].bytes, std::string(1, '\1'));
    ASSERT_EQ(rig.parent.messages(kStart).size(), 1u) << "'strt' with the position goes to the parent";
}

TEST(SequencerStop, StoppingTwiceSendsPlayOffOnceAndAllNotesOffTwice)
{
    Rig rig;
    rig.hostStart();
    rig.run(5632, 512); // just past the note at 1/4 beat (sample 5,512)
    // These three checks make sure there is something to clear: a note was sent, one is still
    // sounding and the trigger history has an entry. Without them the zeros expected after the
    // stop would prove nothing.
    ASSERT_FALSE(rig.recorder.notes().empty());
    ASSERT_GT(rig.seq->soundingNotes().length, 0);
    ASSERT_GT(rig.seq->triggerHistory().count, 0);
    rig.recorder.events.clear();

    rig.seq->stopPlayback();
    rig.seq->stopPlayback();
    EXPECT_FALSE(rig.seq->isPlaying());
    // Only the recorder was cleared above, not the messages to the grandparent, so the start is
    // still in this list. Its payload is a single byte, 1 for play and 0 for stop.
    const auto plays = rig.grandparent.messages(kPlay);
    ASSERT_EQ(plays.size(), 2u) << "one start, one stop";
    EXPECT_EQ(plays[1].bytes, std::string(1, '\0'));
    EXPECT_EQ(countAllNotesOff(rig.recorder.events), 2);
    EXPECT_EQ(rig.seq->queue().count(), 0);
    EXPECT_EQ(rig.seq->soundingNotes().length, 0);
    EXPECT_EQ(rig.seq->triggerHistory().count, 0);
    EXPECT_EQ(rig.seq->transportRecord().get(TransportRecord::kRunning), 0);

    // Nothing plays after the stop.
    rig.run(100000, 512);
    EXPECT_TRUE(rig.recorder.notes().empty());
}

TEST(SequencerStop, PlayModeOfTheTransportRecord)
{
    // The latch wins over the play command and gives mode 2 with or without it. The play command
    // alone gives 1 and neither gives 0.
    struct Case
    {
        bool latch, playCommand;
        int mode;
    } cases[] = {{true, false, 2}, {true, true, 2}, {false, true, 1}, {false, false, 0}};
    for (const Case& c : cases) {
        Rig rig;
        rig.seq->setLatch(c.latch);
        rig.seq->setPlayCommand(c.playCommand);
        rig.seq->stopPlayback();
        EXPECT_EQ(rig.seq->transportRecord().get(TransportRecord::kPlayMode), c.mode) << c.latch << c.playCommand;
        int length = 0;
        // The record is read as seven 32-bit words, 28 bytes in all. Word 3 is the play mode, and
        // the first and last words are -1.
        const auto* words = static_cast<const std::int32_t*>(rig.seq->getData(nox::fourcc("tran"), &length));
        ASSERT_EQ(length, 28);
        EXPECT_EQ(words[0], -1);
        EXPECT_EQ(words[3], c.mode);
        EXPECT_EQ(words[6], -1);
    }
}

TEST(SequencerStop, AStopAskedFromAnotherThreadWaitsForTheNextBlock)
{
    Rig rig;
    rig.hostStart();
    rig.run(1024, 512);
    // The message only leaves a request that the flush carries out, unlike stopPlayback, which
    // takes effect before it returns.
    ASSERT_TRUE(rig.seq->setData(nox::fourcc("stop"), nullptr, 0));
    EXPECT_TRUE(rig.seq->isPlaying());
    rig.flush();
    EXPECT_FALSE(rig.seq->isPlaying());
}

// Records observer notices in the order they arrive.
class LogObserver : public vxObserver
{
public:
    explicit LogObserver(std::vector<std::string>& log) : m_log(log) {}
    // Only transport notices and parameter changes are logged. Other kinds are dropped, so they
    // cannot upset the order the test expects.
    void notify(nox::INode*, int kind, int id, float, const void*, int) override
    {
        if (kind == 5 && id == nox::fourcc("tran"))
            m_log.push_back("tran");
        else if (kind == 1)
            m_log.push_back("parameter " + std::to_string(id));
    }

private:
    // A reference, so that the observer, the part's idle log and the grandparent's callback write
    // into one list and their order can be compared. The list must outlive the observer.
    std::vector<std::string>& m_log;
};

TEST(SequencerIdle, APatternChangeRaisedWhileTheNoticeGoesOutIsSentNextTime)
{
    Rig rig;
    std::vector<std::string> log;
    rig.seq->idleLog = &log;
    bool raiseAgain = true;
    // The audio thread marks the pattern changed while the listeners run.
    rig.seq->onPatternNotice = [&] {
        if (raiseAgain)
            rig.seq->markPatternChanged();
        // The callback raises one change only. If it did so every time, each idle would find a new
        // one and the log would never settle at two entries.
        raiseAgain = false;
    };
    rig.seq->markPatternChanged();
    // The mark has to be cleared before the notice goes out. Clearing it afterwards would also
    // wipe the change raised during the notice, and the second idle would send nothing.
    rig.seq->idle();
    EXPECT_EQ(log.size(), 1u);
    rig.seq->idle();
    EXPECT_EQ(log.size(), 2u) << "the change raised meanwhile";
    rig.seq->idle();
    EXPECT_EQ(log.size(), 2u);
}

TEST(SequencerIdle, SendsItsNoticesInOrderThenTheChainsOwn)
{
    Rig rig;
    std::vector<std::string> log;
    rig.seq->idleLog = &log;
    LogObserver observer(log);
    rig.seq->getOrCreateObserverChain()->addObserver(&observer);
    rig.grandparent.onSetData = [&](int id) {
        if (id == kScale)
            log.push_back("scal");
    };
    rig.hostStart();
    rig.run(512, 512);
    // A parameter change off the main thread waits in the chain.
    std::thread([&] { rig.seq->setParameter(TestSequencer::kLatch, 1.0f); }).join();
    rig.seq->markMultiPatternChanged();
    rig.seq->markScaleToSend();
    rig.seq->stopPlayback();
    // Whatever was logged while the notices were being raised is dropped, so the list below holds
    // only what this one idle sends.
    log.clear();
    rig.seq->idle();
    // The latch change was raised before the marks and the stop, yet comes last, because the
    // waiting parameter changes go out after the part's own notices.
    EXPECT_EQ(log, (std::vector<std::string>{"pattern", "multi-pattern", "scal", "tran", "parameter 3"}));
    log.clear();
    rig.seq->idle();
    EXPECT_TRUE(log.empty()) << "each notice goes out once";
    // The observer lives on the stack and is destroyed before the rig, so it has to leave the
    // chain first.
    rig.seq->getObserverChain()->removeObserver(&observer);
}

// ---------------------------------------------------------------------------
// Double-trigger guard

class DoubleTrigger : public ::testing::Test
{
protected:
    // The debug mask is shared by the whole program. It is saved here and put back in TearDown,
    // which also runs after a failed test, so other tests see the mask they expect.
    void SetUp() override
    {
        previousMask = debugMask();
        setDebugMask(128);
    }
    void TearDown() override { setDebugMask(previousMask); }

    static SequencerNoteEvent note(int pitch)
    {
        SequencerNoteEvent n;
        n.setKey(pitch).setVelocity(100).setSequencerFlag(1);
        return n;
    }
    std::int32_t previousMask = 0;
};

TEST_F(DoubleTrigger, FirstTriggerRepeatAndRetrigger)
{
    Rig rig;
    platform::ScopedDebugCapture capture;
    // First trigger: a note-off of the pitch with velocity 0, then the note.
    EXPECT_TRUE(rig.seq->playNote(100, 2, 7, note(60)));
    // 0.05 s is 2205 samples: the same index and pitch 1000 samples later.
    EXPECT_FALSE(rig.seq->playNote(1100, 2, 7, note(60)));
    // Another pitch at the same index: cut with 0x80, then restarted.
    EXPECT_TRUE(rig.seq->playNote(1200, 2, 7, note(64)));
    const auto& e = rig.recorder.events;
    // The first trigger gives two events, the blocked repeat none and the restart two.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ((std::vector<int>{e[0].bytes[0], e[0].bytes[1], e[0].bytes[2]}), (std::vector<int>{0x80, 60, 0}));
    EXPECT_EQ(e[1].kind(), 0x60);
    EXPECT_EQ(e[1].key(), 60);
    EXPECT_EQ((std::vector<int>{e[2].bytes[0], e[2].bytes[1], e[2].bytes[2]}), (std::vector<int>{0x80, 64, 0x80}));
    EXPECT_EQ(e[3].key(), 64);
    // The cut is a note-off the module contract accepts, and every event is whole.
    for (const Received& r : e)
        EXPECT_EQ(testsupport::malformedEvent(r.bytes), "") << r.kind();
    // The report names the pattern and event index given to playNote as its second and third
    // arguments.
    EXPECT_NE(capture.text().find("PhraseSeq: double trigger detected and blocked [ patt 2, eve 7 ]"),
              std::string::npos)
        << capture.text();
}

TEST_F(DoubleTrigger, TheWindowAgesInSecondsAcrossBlocks)
{
    Rig rig;
    EXPECT_TRUE(rig.seq->playNote(0, 0, 1, note(60)));
    // Each playNote call passes sample 0, so only the blocks run in between separate them. The
    // guard must therefore age its entries by the time processed; comparing the offsets would make
    // every repeat look immediate.
    rig.run(2000, 500); // 0.045 s
    EXPECT_FALSE(rig.seq->playNote(0, 0, 1, note(60)));
    rig.run(2300, 500); // 0.052 s since the repeat renewed the entry
    EXPECT_TRUE(rig.seq->playNote(0, 0, 1, note(60)));
}

TEST(SequencerNotes, TheEventLayout)
{
    SequencerNoteEvent n;
    n.setKey(61).setVelocity(90).setSequencerFlag(1).setSliceOffset(-3).setPitch(0.5f).setSliceFlag(1)
        .setSliceNumber(5).setExpression(0.25f, 0.5f, 0.75f).setTiming(-0.125f);
    const PartEvent& e = n.event();
    EXPECT_EQ(SequencerNoteEvent::kSize, 52);
    EXPECT_EQ(e.bytes[0], 0x60);
    EXPECT_EQ(e.bytes[1], 61);
    EXPECT_EQ(e.bytes[2], 90);
    EXPECT_EQ(e.bytes[3], 1);
    EXPECT_EQ(e.readInt(4), -3);
    EXPECT_EQ(e.readFloat(8), 0.5f);
    EXPECT_EQ(e.readFloat(12), 1.0f);
    EXPECT_EQ(e.bytes[16], 1);
    EXPECT_EQ(e.readInt(20), 5);
    EXPECT_EQ(e.readFloat(32), 0.25f);
    EXPECT_EQ(e.readFloat(36), 0.5f);
    EXPECT_EQ(e.readFloat(40), 0.75f);
    EXPECT_EQ(e.readFloat(44), -0.125f);
    // None of these bytes is written by a setter: 17 to 19 follow the one-byte slice flag, 24, 28,
    // 48 and 51 belong to unused places, and 100 lies past the event's 52 bytes. They must be zero
    // and not leftovers from memory.
    for (int i : {17, 18, 19, 24, 28, 48, 51, 100})
        EXPECT_EQ(e.bytes[i], 0) << i;
    EXPECT_EQ(SequencerNoteEvent().event().readFloat(12), 1.0f) << "level 1.0 unless set";
}

// ---------------------------------------------------------------------------
// Scale

TEST(SequencerScaleCorrection, MajorAndMinorAtSeveralRoots)
{
    struct Case
    {
        int mode, root, pitch, transposition, expected;
    } cases[] = {
        // C major: the black keys move up.
        {1, 0, 60, 0, 60}, {1, 0, 61, 0, 62}, {1, 0, 63, 0, 64}, {1, 0, 66, 0, 67}, {1, 0, 68, 0, 69},
        {1, 0, 70, 0, 71}, {1, 0, 64, 0, 64},
        // C minor: E, A and B move down, C# and F# up.
        {2, 0, 64, 0, 63}, {2, 0, 69, 0, 68}, {2, 0, 71, 0, 70}, {2, 0, 61, 0, 62}, {2, 0, 66, 0, 67},
        {2, 0, 63, 0, 63},
        // D major (root 2): D# goes up to E; F goes down, its degree differs from F#'s.
        {1, 2, 63, 0, 64}, {1, 2, 65, 0, 64}, {1, 2, 66, 0, 66},
        // A minor (root 9): C# (r = 4) takes the "down" rule, and its degree differs from C's.
        {2, 9, 61, 0, 62}, {2, 9, 60, 0, 60},
        // Transposition counts for the scale step, the degree rule looks at the played key.
        {1, 0, 60, 1, 60}, {1, 0, 62, 1, 62}, {1, 0, 63, 1, 64},
        // Off.
        {0, 0, 61, 0, 61}, {0, 5, 61, 2, 63},
    };
    for (const Case& c : cases) {
        SequencerScale s;
        s.mode = c.mode;
        s.root = c.root;
        // With the mode off, the result is simply pitch plus transposition, 61 + 2 = 63, whatever
        // the root. In C major, key 63 raised by one is E, which belongs to the scale and stays at
        // 64.
        EXPECT_EQ(correctToScale(c.pitch, c.transposition, s), c.expected)
            << "mode " << c.mode << " root " << c.root << " pitch " << c.pitch << " +" << c.transposition;
    }
}

TEST(SequencerScaleCorrection, ChoiceListMapsToModeAndRoot)
{
    EXPECT_EQ(SequencerScale::choiceType().toIndex(1.0f), 24);
    char text[64] = {};
    SequencerScale::choiceType().getValueText(text, 20.0f / 24.0f);
    EXPECT_STREQ(text, "am");
    // Choice 0 is off. After it each root has a pair, major on the odd number and minor on the
    // even one, so the root is (index - 1) / 2 rounded down: 20 gives root 9 in minor.
    struct Case
    {
        int index, mode, root;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 1, 1}, {20, 2, 9}, {23, 1, 11}, {24, 2, 11}};
    for (const Case& c : cases) {
        const SequencerScale s = SequencerScale::fromChoice(c.index);
        EXPECT_EQ(s.mode, c.mode) << c.index;
        EXPECT_EQ(s.root, c.root) << c.index;
    }
}

TEST(SequencerScaleMessages, ScaleIsSentUpAndTakenFromAbove)
{
    Rig rig;
    rig.seq->setParameter(TestSequencer::kScale, 6.0f / 24.0f); // "dm"
    rig.seq->idle();
    auto sent = rig.grandparent.messages(kScale);
    ASSERT_EQ(sent.size(), 1u);
    std::int32_t words[2];
    ASSERT_EQ(sent[0].bytes.size(), 8u);
    std::memcpy(words, sent[0].bytes.data(), 8);
    EXPECT_EQ(words[0], 1) << "mode - 1: minor";
    EXPECT_EQ(words[1], 2);

    // The message carries the mode less one and the root, so the choice is 1 + 2 * root + first
    // word: 1 + 18 + 1 = 20.
    const std::int32_t am[2] = {1, 9};
    EXPECT_TRUE(rig.seq->setData(kScale, am, 8));
    EXPECT_EQ(SequencerScale::choiceType().toIndex(rig.seq->getParameter(TestSequencer::kScale)), 20);
    EXPECT_EQ(rig.seq->scale().mode, 2);
    EXPECT_EQ(rig.seq->scale().root, 9);
    rig.seq->idle();
    EXPECT_EQ(rig.grandparent.messages(kScale).size(), 1u) << "not echoed upwards";

    // A message must be exactly 8 bytes, with 0 or 1 as its first word and a root from 0 to 11.
    // The array has three words so that the 12-byte case stays within it.
    struct Bad
    {
        std::int32_t words[3];
        int length;
    } bad[] = {{{1, 9, 0}, 4}, {{1, 9, 0}, 12}, {{2, 9, 0}, 8}, {{-1, 9, 0}, 8}, {{0, 12, 0}, 8}, {{0, -1, 0}, 8}};
    for (const Bad& b : bad) {
        EXPECT_FALSE(rig.seq->setData(kScale, b.words, b.length)) << b.words[0] << " " << b.words[1];
        EXPECT_EQ(rig.seq->scale().root, 9);
        EXPECT_EQ(rig.seq->scale().mode, 2);
    }
}

// In a patch, a scale from above lands in the part's parameter slot: the
// patch (and the host through it) holds the new choice at once, and the
// module takes it on the audio thread at its next block.
class SequencerInAPatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerModuleTypes();
        // The type has to be known before createPatch, because the patch text names it.
        registerModuleType("ProbeArp", createModuleOf<TestSequencer>, kCategoryMidiBypassed);
        info.sampleRate = 44100.0f;
        info.maxBlockSize = 512;
        info.outputChannels = 2;
        const double tempo = 120.0;
        info.setTempo(&tempo);
        instance = std::make_unique<T8Instance>(nullptr, &info);
        instance->prepare(&info);
        const std::string xml = "<T8Patch Version=\"1.0\"><T8Part Type=\"ProbeArp\" Name=\"Seq\"/></T8Patch>";
        patch = instance->createPatch(xml.data(), int(xml.size()));
        ASSERT_NE(patch, nullptr);
        instance->startPatch(patch);
        seq = dynamic_cast<TestSequencer*>(patch->getPart(0));
        ASSERT_NE(seq, nullptr);
        block();
    }
    void TearDown() override
    {
        // The instance goes first, and with it the module made through the registered type; only
        // then is the type removed. The patch and seq pointers must not be used after this.
        instance.reset();
        unregisterModuleType("ProbeArp");
    }
    void block()
    {
        float l[512], r[512];
        float* out[2] = {l, r};
        unsigned flags = 0;
        instance->process(nullptr, out, 512, &flags, 0);
    }
    // Reads the choice from the patch's copy of the parameter, not from the module, so the two can
    // be compared before and after a block.
    int patchChoice() { return SequencerScale::choiceType().toIndex(patch->getPartParameter(0, TestSequencer::kScale)); }

    vxStreamInfo info;
    std::unique_ptr<T8Instance> instance;
    T8Patch* patch = nullptr;
    TestSequencer* seq = nullptr;
};

TEST_F(SequencerInAPatch, AScaleFromAboveGoesThroughThePartsSlot)
{
    const std::int32_t am[2] = {1, 9};
    const std::int32_t dm[2] = {1, 2};
    // From another thread while the patch processes.
    std::atomic<bool> writing{true};
    // The last turn is n = 199, an odd number, so the final write is A minor, choice 20. The main
    // thread keeps processing blocks until the flag is cleared.
    std::thread writer([&] {
        for (int n = 0; n < 200; ++n)
            EXPECT_TRUE(seq->setData(kScale, n % 2 ? am : dm, 8));
        writing = false;
    });
    while (writing)
        block();
    writer.join();
    // No block is certain to have run since the last write, so only the patch's value is checked
    // here. The module's own value is checked after the next block.
    EXPECT_EQ(patchChoice(), 20) << "the patch holds the choice at once";
    block();
    EXPECT_EQ(SequencerScale::choiceType().toIndex(seq->getParameter(TestSequencer::kScale)), 20);
    EXPECT_EQ(seq->scale().mode, 2);
    EXPECT_EQ(seq->scale().root, 9);

    // A change of the parameter itself is still announced.
    patch->setPartParameter(0, TestSequencer::kScale, 6.0f / 24.0f);
    block();
    EXPECT_EQ(seq->scale().root, 2);
}

TEST(SequencerMessages, DefaultsAreAskedTwoLevelsUp)
{
    Rig rig;
    // Starting at -1 shows that askUp sets the length to 0 itself when nobody answers.
    int length = -1;
    EXPECT_EQ(rig.seq->askUp(nox::fourcc("dfvl"), &length), nullptr) << "no answer: the sequencer's own default";
    EXPECT_EQ(length, 0);
    const std::int32_t velocity = 90;
    rig.grandparent.answer(nox::fourcc("dfvl"), velocity);
    const void* answer = rig.seq->askUp(nox::fourcc("dfvl"), &length);
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(length, 4);
    std::int32_t got = 0;
    std::memcpy(&got, answer, 4);
    EXPECT_EQ(got, 90);
    EXPECT_EQ(rig.parent.asked[nox::fourcc("dfvl")], 0) << "not the parent";
}

// ---------------------------------------------------------------------------
// Groove through the parent

TEST(SequencerGrooveMessages, NewGrooveMarksTheTableDirty)
{
    vxStreamInfo info;
    SequencerPart part(nullptr, &info);
    EXPECT_FALSE(part.groove().dirty());
    EXPECT_TRUE(part.setData(nox::fourcc("nwgr"), nullptr, 0));
    EXPECT_TRUE(part.groove().dirty());
}

TEST(SequencerGrooveMessages, MasterModeTakesOnlyA64ByteAnswerOfTheParent)
{
    // 17 floats are needed so that the 68-byte case reads within the array; a valid answer is the
    // first 16.
    float groove[17] = {};
    for (int i = 0; i < 17; ++i)
        groove[i] = (i & 1) ? 0.1f : 0.0f;
    // The wrong sizes are one float too few, one too many and none at all. They count as no
    // groove, and the note stays at 0.25 x 22,050, cut down to sample 5,512.
    struct Case
    {
        int bytes; // -1: no answer
        std::int64_t sample;
    } cases[] = {{-1, 5512}, {60, 5512}, {68, 5512}, {0, 5512}, {64, 7717}};
    for (const Case& c : cases) {
        Rig rig; // 44.1 kHz, 120 BPM: 22,050 samples a beat
        if (c.bytes >= 0)
            rig.parent.answer(nox::fourcc("mgrv"), groove, c.bytes);
        rig.hostStart();
        rig.run(22050, 512);
        const auto notes = rig.recorder.notes();
        ASSERT_EQ(notes.size(), 1u) << c.bytes;
        // Beat 0.25 moved by the groove's second step: 0.35 x 22,050.
        EXPECT_EQ(notes[0].sample, c.sample) << c.bytes;
        const auto* table = static_cast<const float*>(rig.seq->getData(nox::fourcc("grve"), nullptr));
        EXPECT_NEAR(table[1], c.bytes == 64 ? 0.1f : 0.0f, 1e-7) << c.bytes;
    }
}

TEST(SequencerGrooveTiming, ASwungNoteAtTheUnitBoundaryLandsWhereTheDrumsPutIt)
{
    // 44.1 kHz, 120 BPM: 22,050 samples a beat. "1/4 Sw" moves beat 1 by
    // 0.333333 beats, to 29,399.99 samples: sample 29,399, where an exact
    // third would reach 29,400.
    Rig rig;
    rig.seq->setNotes({{1.0, 60}}, 4.0);
    rig.seq->setParameter(TestSequencer::kGrooveMode, 4.0f / 7.0f);
    rig.seq->setParameter(TestSequencer::kGrooveDepth, 1.0f);
    rig.hostStart();
    // Two beats reach past the moved note at 1.333 and end before the 4-beat pattern repeats, so
    // exactly one note is expected.
    rig.run(22050 * 2, 512);
    const auto notes = rig.recorder.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].sample, 29399);
}

// ---------------------------------------------------------------------------
// Block size

std::vector<std::pair<std::int64_t, int>> playedNotes(const std::vector<int>& splits)
{
    // At 133 BPM a beat is about 19,894.74 samples. Because that is no whole number, a rounding
    // error added up from block to block would move notes differently for each split.
    Rig rig(44100.0, 133.0);
    rig.seq->setNotes({{0.0, 60}, {0.25, 62}, {1.1, 64}, {2.75, 65}, {3.5, 67}}, 4.0);
    rig.seq->setParameter(TestSequencer::kGrooveMode, 2.0f / 7.0f); // 1/16 swing
    rig.hostStart();
    // Five seconds are about 11 beats, so the 4-beat pattern wraps twice and the restarts are
    // compared as well.
    rig.runSplits(44100 * 5, splits);
    std::vector<std::pair<std::int64_t, int>> out;
    for (const Received& r : rig.recorder.notes())
        out.push_back({r.sample, r.key()});
    return out;
}

TEST(SequencerTiming, BlockSizeNeverMovesANote)
{
    const auto reference = playedNotes({512});
    // More than ten notes means that the third pass has begun. It also keeps two empty lists from
    // counting as equal.
    ASSERT_GT(reference.size(), 10u);
    for (const std::vector<int>& splits : std::vector<std::vector<int>>{{1}, {64}, {333, 17, 1, 90}, {4096}})
        EXPECT_EQ(playedNotes(splits), reference) << "first split " << splits[0];
}

} // namespace
