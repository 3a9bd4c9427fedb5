// "DrumPlayer": trigger keys of one octave loop drum phrases read from MIDI
// files, each on its own clock.
#include "PhraseSeqTestSupport.h"
#include "support/SequencerRig.h"
#include "SmfTestSupport.h"
#include "engine/core/Debug.h"
#include "engine/core/PartEvent.h"
#include "engine/sequencers/DrumPlayer.h"
#include "platform/os/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Nox::T8;
using smf_test::TimedNote;

namespace {

using Rig = seqtest::Rig<DrumPlayer>;

// One recorded event cut down to the four fields the tests compare. With operator== whole logs can
// be compared as vectors.
struct Logged
{
    std::int64_t sample;
    int kind, key, velocity;
    bool operator==(const Logged& o) const
    {
        return sample == o.sample && kind == o.kind && key == o.key && velocity == o.velocity;
    }
};

// Copies the recorder's events in the order they came. A negative kind keeps them all; any other
// value keeps only events of exactly that kind, so 0x80 picks the note-offs.
std::vector<Logged> log(const Rig& rig, int kind = -1)
{
    std::vector<Logged> out;
    for (const auto& r : rig.recorder.events)
        if (kind < 0 || r.kind() == kind)
            out.push_back({r.sample, r.kind(), r.key(), r.velocity()});
    return out;
}

// Note 36 on each beat, a quarter beat long.
const std::vector<TimedNote> kKicks = {{0, 0.25, 36, 100}, {1, 0.25, 36, 90}, {2, 0.25, 36, 80}, {3, 0.25, 36, 70}};

// Phrases count from 0. ASSERT_TRUE in a helper leaves only the helper, so after a refused file
// the calling test still goes on.
void load(Rig& rig, int phrase, const std::vector<TimedNote>& notes)
{
    const auto bytes = smf_test::noteFile(notes);
    ASSERT_TRUE(rig.seq->setData(DrumPlayer::kFirstPhrase + phrase, bytes.data(), int(bytes.size())));
}

// A beat is 22050 samples and the phrase loops after four, so a run of two bars of 88200 holds
// eight hits. The ninth is due at 176400, the first sample after the run, and must not be in the
// log.
TEST(DrumPlayerPlayback, TheTriggerKeyLoopsItsPhraseAtAnyBlockSize)
{
    const std::vector<std::vector<int>> splits = {{1}, {64}, {512}, {30000}, {7, 300, 1, 4093, 13}};
    std::vector<Logged> first;
    // Blocks of 1 sample start a block at every event, while one of 30000 spans more than a beat
    // and can hold two kicks. The mixed sizes put the events at uneven places within their blocks.
    for (const auto& sizes : splits) {
        Rig rig;
        load(rig, 0, kKicks);
        rig.midi(0x90, 36, 100);
        rig.runSplits(2 * 88200, sizes);
        const auto ons = log(rig, kEventStep);
        const auto offs = log(rig, 0x80);
        ASSERT_EQ(ons.size(), 8u) << sizes[0];
        ASSERT_EQ(offs.size(), 8u) << sizes[0];
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(ons[size_t(i)].sample, 22050 * i) << i;
            EXPECT_EQ(ons[size_t(i)].key, 36);
            // The velocities fall by 10 per beat, which ties each hit to its place in the phrase:
            // i = 5 is the second note of the second pass and must play 90.
            EXPECT_EQ(ons[size_t(i)].velocity, 100 - 10 * (i % 4));
            EXPECT_EQ(offs[size_t(i)].sample, 22050 * i + 5512) << i;
        }
        const auto all = log(rig);
        // The first split's log becomes the reference; the later ones must give the same events at
        // the same samples and in the same order.
        if (first.empty())
            first = all;
        else
            EXPECT_EQ(all, first) << "the log depends on the block size " << sizes[0];
    }
}

// The lowest key of the chosen octave plays phrase 0 and the twelfth phrase 11. Octave 0.3 covers
// keys 36 to 47, 4/9 starts at 48, and 0.0 starts at key 0, so there key 11 plays phrase 11.
TEST(DrumPlayerPlayback, TheOctaveSetsTheTriggerKeysAndOthersPassOn)
{
    struct Case
    {
        float octave;
        int key;
        int phrase; // -1: the key goes on to the targets
    } cases[] = {{0.3f, 36, 0}, {0.3f, 47, 11}, {0.3f, 48, -1}, {0.3f, 35, -1}, {4.0f / 9.0f, 48, 0}, {0.0f, 11, 11}};
    for (const Case& c : cases) {
        Rig rig;
        load(rig, 0, kKicks);
        // This note lies half a beat in, at sample 11025, so the run of 22050 samples still
        // reaches it.
        load(rig, 11, {{0.5, 0.25, 42, 100}});
        rig.seq->setParameter(DrumPlayer::kTriggerOctave, c.octave);
        rig.flush();
        rig.midi(0x90, c.key, 100);
        rig.run(22050, 64);
        const auto all = log(rig);
        ASSERT_FALSE(all.empty()) << c.key;
        if (c.phrase < 0) {
            EXPECT_EQ(all[0].kind, 0x90) << c.key;
            EXPECT_EQ(all[0].key, c.key);
            EXPECT_EQ(all.size(), 1u);
        } else {
            EXPECT_TRUE(rig.seq->active(c.phrase)) << c.key;
            EXPECT_EQ(all[0].kind, kEventStep);
            EXPECT_EQ(all[0].key, c.phrase == 0 ? 36 : 42);
        }
    }
}

// Each phrase counts from its own key press. The second key comes at 11025, so its notes fall
// there and two beats later at 55125, and its loop restarts at 11025 + 88200 = 99225. The next
// snare would be at 187425, where the run ends.
TEST(DrumPlayerPlayback, TwoPhrasesRunOnTheirOwnClocks)
{
    Rig rig;
    load(rig, 0, kKicks);
    load(rig, 1, {{0, 0.1, 38, 100}, {2, 0.1, 38, 100}});
    rig.midi(0x90, 36, 100);
    rig.run(11025, 64);
    rig.midi(0x90, 37, 100);
    rig.run(2 * 88200, 64);
    std::vector<std::int64_t> kicks, snares;
    for (const Logged& l : log(rig, kEventStep))
        (l.key == 36 ? kicks : snares).push_back(l.sample);
    EXPECT_EQ(kicks, (std::vector<std::int64_t>{0, 22050, 44100, 66150, 88200, 110250, 132300, 154350, 176400}));
    EXPECT_EQ(snares, (std::vector<std::int64_t>{11025, 55125, 99225, 143325}));
}

// The loop is the whole number of four-beat bars that ends strictly after the last event. A last
// note-off at 3.9 fits one bar of 88200; at 4.0 it needs two, and at 8.0 three, 264600.
TEST(DrumPlayerPlayback, ALastEventOnTheBarLineAddsABar)
{
    struct Case
    {
        double lastOff;
        std::int64_t loop;
    } cases[] = {{4.0, 176400}, {3.9, 88200}, {3.0, 88200}, {8.0, 264600}};
    for (const Case& c : cases) {
        Rig rig;
        // The second note is a quarter beat long and placed so that its note-off, the last event,
        // falls on lastOff.
        load(rig, 0, {{0, 0.25, 36, 100}, {c.lastOff - 0.25, 0.25, 38, 100}});
        rig.midi(0x90, 36, 100);
        rig.run(c.loop + 10, 512);
        const auto ons = log(rig, kEventStep);
        ASSERT_EQ(ons.size(), 3u) << c.lastOff;
        EXPECT_EQ(ons[2].sample, c.loop) << c.lastOff;
    }
}

// The offbeat at 0.25 beat moves by 1/12 to a third of a beat, 7350 samples; the expected value is
// one less. Without depth it stays at 5512.
TEST(DrumPlayerPlayback, FullSwingOnSixteenthsDelaysTheOffbeatByATwelfth)
{
    for (const float depth : {0.0f, 1.0f}) {
        Rig rig;
        load(rig, 0, {{0.25, 0.1, 42, 100}, {0.5, 0.1, 42, 100}});
        rig.seq->setParameter(DrumPlayer::kSwingMode, 1.0f / 3.0f); // "1/16/"
        rig.seq->setParameter(DrumPlayer::kSwingDepth, depth);
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.run(20000, 64);
        const auto ons = log(rig, kEventStep);
        ASSERT_EQ(ons.size(), 2u);
        EXPECT_EQ(ons[0].sample, depth > 0.0f ? 7349 : 5512);
        EXPECT_EQ(ons[1].sample, 11025) << "on the beat's half: no swing";
    }
}

TEST(DrumPlayerPlayback, LatchKeepsLoopingUntilSwitchedOffWithNoKeyHeld)
{
    Rig rig;
    load(rig, 0, {{0, 1.5, 36, 100}, {2, 0.25, 36, 100}});
    rig.midi(0x90, 36, 100);
    rig.run(1000, 64);
    rig.midi(0x80, 36, 0);
    rig.run(88200, 64);
    EXPECT_TRUE(rig.seq->active(0)) << "latch is on by default";
    EXPECT_EQ(log(rig, kEventStep).size(), 3u);
    rig.seq->setParameter(DrumPlayer::kLatch, 0.0f);
    rig.run(88200, 64);
    EXPECT_FALSE(rig.seq->active(0));
    EXPECT_EQ(log(rig, kEventStep).size(), 3u);
    const auto all = log(rig);
    EXPECT_EQ(all.back().kind, 0xB0) << "All Notes Off";
    EXPECT_EQ(all.back().key, 123);
    EXPECT_EQ(rig.seq->soundingNotes(0).length, 0) << "the stop of all phrases clears what sounds";

    // Without latch the release stops the phrase and ends its sounding note.
    rig.midi(0x90, 36, 100);
    rig.run(11025, 64);
    // Emptied while the note still sounds, so that the log afterwards holds only what the release
    // causes: one note-off for key 36, with no second one from the queue and no All Notes Off.
    rig.recorder.events.clear();
    rig.midi(0x80, 36, 0);
    rig.run(88200, 64);
    const auto after = log(rig);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].kind, 0x80);
    EXPECT_EQ(after[0].key, 36);
    EXPECT_FALSE(rig.seq->active(0));
}

// Both notes last 1.5 beats, 33075 samples, so they sound when the host stops at 1000. The run of
// 88200 after the stop passes the time at which their note-offs were due.
TEST(DrumPlayerPlayback, HostStopEndsEveryPhrase)
{
    Rig rig;
    load(rig, 0, {{0, 1.5, 36, 100}});
    load(rig, 1, {{0, 1.5, 38, 100}});
    rig.midi(0x90, 36, 100);
    rig.midi(0x90, 37, 100);
    rig.run(1000, 64);
    EXPECT_EQ(rig.seq->soundingNotes(0).length + rig.seq->soundingNotes(1).length, 2);
    rig.hostStop();
    EXPECT_FALSE(rig.seq->active(0));
    EXPECT_FALSE(rig.seq->active(1));
    EXPECT_EQ(rig.seq->soundingNotes(0).length + rig.seq->soundingNotes(1).length, 0);
    rig.recorder.events.clear();
    rig.run(88200, 64);
    EXPECT_TRUE(log(rig).empty()) << "no queued note-off outlives the stop";
}

// The 28 records are 4 settings, 12 phrases from index 4 and 12 phrase names from index 16. A
// phrase reads back byte for byte, and one never set gives null.
TEST(DrumPlayerData, TableFilesNamesAndDebugLines)
{
    Rig rig;
    EXPECT_EQ(rig.seq->getParameterCount(true), 28);
    EXPECT_EQ(rig.seq->getParameterCount(false), 4);
    seqtest::expectRecords(*rig.seq, {{0, "Latch", "Latch On/Off", 1.0f},
                                      {1, "TriggerOctave", "Trigger Octave", 0.3f},
                                      {2, "SwingDepth", "Swing", 0.0f},
                                      {3, "SwingMode", "Swing Mode", 0.0f},
                                      {4, "Phrase1", "Phrase 1", 0.0f},
                                      {15, "Phrase12", "Phrase 12", 0.0f},
                                      {16, "PhraseName1", "PhraseName 1", 0.0f},
                                      {27, "PhraseName12", "PhraseName 12", 0.0f}});
    char text[64] = {};
    rig.seq->getParameterInfo(1)->type->getValueText(text, 0.3f);
    EXPECT_STREQ(text, "C1");

    const auto bytes = smf_test::noteFile(kKicks);
    ASSERT_TRUE(rig.seq->setData(DrumPlayer::kFirstPhrase + 11, bytes.data(), int(bytes.size())));
    int length = 0;
    const auto* back = static_cast<const std::uint8_t*>(rig.seq->getData(DrumPlayer::kFirstPhrase + 11, &length));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + length), bytes);
    EXPECT_EQ(rig.seq->getData(DrumPlayer::kFirstPhrase, &length), nullptr);
    // 125 characters is the longest name taken. Reading it back reports a length of 128, not the
    // name's own, so the text has to be read up to its terminator.
    const std::string name125(125, 'd');
    const std::string name126(126, 'd');
    EXPECT_TRUE(rig.seq->setData(DrumPlayer::kFirstPhraseName, name125.data(), int(name125.size())));
    EXPECT_FALSE(rig.seq->setData(DrumPlayer::kFirstPhraseName, name126.data(), int(name126.size())));
    const auto* name = static_cast<const char*>(rig.seq->getData(DrumPlayer::kFirstPhraseName, &length));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(length, 128);
    EXPECT_EQ(std::string(name), name125);
    EXPECT_FALSE(rig.seq->setData(99, bytes.data(), 4));

    // The mask is shared by the whole program, so it is put back at the end; otherwise later tests
    // would run with mask 0.
    const std::int32_t previous = debugMask();
    for (const std::int32_t mask : {128, 0}) {
        setDebugMask(mask);
        platform::ScopedDebugCapture capture;
        Rig quiet;
        load(quiet, 0, kKicks);
        quiet.midi(0x90, 36, 100);
        quiet.run(6000, 64);
        // Four notes make 8 events. The first note-off is due a quarter beat, 5512 samples, after
        // its note-on, which the run of 6000 covers. With mask 0 none of these lines may appear.
        const char* const lines[] = {"eveNum = 8", "id0 pos=0.000000 play 0.000000", "trigger event:0 wait:0 id0",
                                     "trigger event:1 wait:5512 id0"};
        for (const char* line : lines)
            EXPECT_EQ(capture.contains(line), mask == 128) << line << "\n" << capture.text();
    }
    setDebugMask(previous);
}

} // namespace
