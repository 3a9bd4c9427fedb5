/*
 * Checks the mono step sequencer from outside: settings, patterns and editor events go in through
 * parameters and numbered data ids, MIDI keys start it, and the rig records what it sends. Most
 * tests build a pattern, load it, press key 36, run a number of samples and compare the recorded
 * events with exact sample positions. Others read patterns, menus and sprite lists back after
 * stored data or mouse-like events went in. Settings that must hold for the first step have to be
 * in place before the run, since that step sounds at sample 0. The last test edits from one thread
 * while another one plays.
 */
#include "engine/core/FourCC.h"
#include "engine/core/ThreadRole.h"
#include "engine/sequencers/MonoStepSequencer.h"
#include "platform/os/Random.h"
#include "tests/support/SequencerRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

using Nox::T8::MonoStepLane;
using Nox::T8::MonoStepPattern;
using Nox::T8::MonoStepSequencer;
using Nox::T8::MonoStepStep;
using Rig = seqtest::Rig<MonoStepSequencer>;

// 44100 * 60 / 120 samples per beat. A sixteenth is 5512.5 samples, so odd steps fall on half
// samples and the expected positions drop the fraction: 5512, 11025, 16537.
constexpr int kSpb = 22050; // 120 BPM at 44.1 kHz

// One line of the log: sample, status or kind, key, velocity.
struct Line
{
    // The position counts from the start of the rig's run, across blocks, so logs made with
    // different block sizes can be compared.
    std::int64_t sample;
    int kind, key, velocity;
    bool operator==(const Line& o) const
    {
        return sample == o.sample && kind == o.kind && key == o.key && velocity == o.velocity;
    }
};

// Flattens the recorder's events into plain lines and keeps their order, which matters where a
// note-off has to come before a note on the same sample.
std::vector<Line> log(const Rig& rig)
{
    std::vector<Line> out;
    for (const auto& r : rig.recorder.events)
        out.push_back({r.sample, r.kind(), r.key(), r.velocity()});
    return out;
}

// The sequencer's notes arrive as kEventStep and not as a 0x90 status, so this filter drops
// note-offs and controllers.
std::vector<Line> notesOf(const Rig& rig)
{
    std::vector<Line> out;
    for (const Line& l : log(rig))
        if (l.kind == Nox::T8::kEventStep)
            out.push_back(l);
    return out;
}

std::vector<int> keysOf(const std::vector<Line>& lines)
{
    std::vector<int> out;
    for (const Line& l : lines)
        out.push_back(l.key);
    return out;
}

// Type 0 is a note lane, type 1 an automation lane; everything else keeps the lane's own defaults.
MonoStepLane blankLane(int type = 0)
{
    MonoStepLane lane;
    lane.type = type;
    return lane;
}

// A pattern whose lane 1 is a note lane with the given steps on.
MonoStepPattern patternWith(std::initializer_list<int> on, int start = 0, int end = 16)
{
    MonoStepPattern p;
    // Lane 1 plays notes, the other seven are automation lanes as in the default pattern.
    for (int n = 0; n < 8; ++n)
        p.lanes[n] = blankLane(n == 0 ? 0 : 1);
    MonoStepLane& lane = p.lanes[0];
    // The loop runs from start up to but not including end, so 0 and 16 play steps 0 to 15.
    lane.start = start;
    lane.end = end;
    for (int s : on)
        lane.steps[s].flags = 1;
    // An empty list leaves the lane inactive, which gives a pattern with nothing to play. Tests
    // that need another lane switch it on themselves.
    lane.active = on.size() > 0 ? 1 : 0;
    return p;
}

// Patterns have the data ids from 26 on, one per index. The flush follows so that the new pattern
// is in use before a key starts it.
void load(Rig& rig, const MonoStepPattern& p, int index = 0)
{
    ASSERT_TRUE(rig.seq->setData(26 + index, &p, int(sizeof p)));
    rig.flush();
}

// Sends one editor event as three 32-bit words to data id 60. In the tests below kind 3 is a
// press, 1 a sideways drag, 2 an up or down drag and 0 the release; 10 to 17 are lane and pattern
// commands, and 18 picks an entry in a popup.
void edit(MonoStepSequencer& seq, int kind, int x, int y)
{
    const std::int32_t e[3] = {kind, x, y};
    ASSERT_TRUE(seq.setData(60, e, 12));
}

// ---------------------------------------------------------------------------

TEST(MonoStepDefaults, RecordsContentAndTargets)
{
    Rig rig;
    MonoStepSequencer& seq = *rig.seq;
    // The flag changes which parameters are counted, so both answers are pinned.
    EXPECT_EQ(seq.getParameterCount(true), 55);
    EXPECT_EQ(seq.getParameterCount(false), 26);
    const MonoStepPattern& p = seq.pattern(0);
    EXPECT_EQ(p.lanes[0].type, 0);
    EXPECT_EQ(p.lanes[0].active, 1);
    for (int s = 0; s < 64; ++s) {
        // Every second step of the first sixteen is on, eight in all. The playback tests count on
        // this pattern when they load none of their own.
        EXPECT_EQ(p.lanes[0].steps[s].flags, (s < 16 && s % 2 == 0) ? 1 : 0) << s;
        EXPECT_EQ(p.lanes[0].steps[s].velocity, 100);
        EXPECT_EQ(p.lanes[0].steps[s].gate, 6);
    }
    for (int n = 1; n < 8; ++n) {
        EXPECT_EQ(p.lanes[n].type, 1);
        EXPECT_EQ(p.lanes[n].active, 0);
        EXPECT_EQ(p.lanes[n].rate, 2);
        EXPECT_EQ(p.lanes[n].end, 16);
    }
    // Only the first pattern comes with content; the second has its note lane inactive.
    EXPECT_EQ(seq.pattern(1).lanes[0].active, 0);
    const auto& t = seq.targetTable();
    ASSERT_EQ(t.count, 3);
    EXPECT_STREQ(t.names[1], "Bass Synth");
    EXPECT_EQ(t.parameterCounts[0], 5);
    EXPECT_EQ(t.parameterCounts[2], 4);
    EXPECT_STREQ(t.parameterNames[1][2], "Prm 3");
    EXPECT_STREQ(t.parameterNames[2][0], "P 1");
    int length = 0;
    // Pattern names start at id 38, so index 11 answers with the twelfth name. The length of 11 is
    // ten characters and the terminator.
    EXPECT_STREQ(static_cast<const char*>(seq.getData(38 + 11, &length)), "Pattern 12");
    EXPECT_EQ(length, 11);
}

// ---------------------------------------------------------------------------
// Playback

TEST(MonoStepPlayback, DefaultPatternFromKey36AtAnyBlockSize)
{
    std::vector<Line> reference;
    // The same 100000 samples are cut into blocks of one sample, of 64, of 512 and of mixed sizes,
    // so steps fall at block starts, at block ends and inside blocks.
    const std::vector<std::vector<int>> splits = {{1}, {64}, {512}, {7, 300, 1, 4096, 33}};
    for (const auto& split : splits) {
        Rig rig;
        rig.midi(0x90, 36, 100);
        rig.runSplits(100000, split);
        const std::vector<Line> lines = log(rig);
        const std::vector<Line> notes = notesOf(rig);
        ASSERT_GE(notes.size(), 10u);
        // The steps that are on lie two sixteenths apart, 2 * 5512.5 = 11025 samples, so no
        // fraction has to be dropped here.
        const std::int64_t expected[10] = {0, 11025, 22050, 33075, 44100, 55125, 66150, 77175, 88200, 99225};
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(notes[i].sample, expected[i]) << "note " << i;
            EXPECT_EQ(notes[i].key, 24);
            EXPECT_EQ(notes[i].velocity, 100);
        }
        // Each note: a note-off of its key just before on the same sample,
        // and one 5,512 samples later.
        for (size_t i = 0; i < lines.size(); ++i) {
            // Only the note lines are looked at; their note-offs are searched for from there.
            if (lines[i].kind != Nox::T8::kEventStep)
                continue;
            ASSERT_GT(i, 0u);
            // The release comes directly before the note in the log, even for the first note, when
            // nothing sounds yet. That is why a note can never be at index 0.
            EXPECT_EQ(lines[i - 1], (Line{lines[i].sample, 0x80, 24, 0}));
            // A gate end past the run is not in the log: the note at 99225 would end at 104737 and
            // is left out.
            if (lines[i].sample + 5512 < 100000) {
                const Line off{lines[i].sample + 5512, 0x80, 24, 0};
                EXPECT_NE(std::find(lines.begin(), lines.end(), off), lines.end()) << lines[i].sample;
            }
        }
        // The log of the first split becomes the reference. The others must equal it line by line,
        // note-offs included, and not only in their notes.
        if (reference.empty())
            reference = lines;
        else
            EXPECT_TRUE(lines == reference) << "block split " << split[0];
    }
}

TEST(MonoStepPlayback, LatchKeepsPlayingAndTransposeKeyMovesLaterSteps)
{
    Rig rig;
    rig.midi(0x90, 36, 100);
    rig.run(1000, 64);
    // The start key goes up, and with latch on by default the sequencer plays on.
    rig.midi(0x80, 36, 0);
    rig.run(20000, 64);
    EXPECT_TRUE(rig.seq->isPlaying());
    // Key 62 is a D, pitch class 2, so the steps move from 24 to 24 + 2 = 26.
    rig.midi(0x90, 62, 100);
    // Drops the notes played at the old transposition, so the loop below sees only those after the
    // key.
    rig.recorder.events.clear();
    rig.run(30000, 64);
    const auto notes = notesOf(rig);
    ASSERT_FALSE(notes.empty());
    for (const Line& n : notes)
        EXPECT_EQ(n.key, 26);
}

TEST(MonoStepPlayback, StopMarkAndLatch)
{
    struct Case
    {
        const char* name;
        bool latch;
        bool mark;
        bool playingAfterRelease;
    };
    // The start key is held while the mark is set, so the mark shows its effect only when the key
    // goes up: it then overrides the latch.
    const Case cases[] = {
        {"latch keeps it", true, false, true},
        {"no latch stops", false, false, false},
        {"mark stops with latch", true, true, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.seq->setParameter(MonoStepSequencer::kLatch, c.latch ? 1.0f : 0.0f);
        rig.midi(0x90, 36, 100);
        rig.run(1000, 64);
        if (c.mark)
            rig.seq->setData(nox::fourcc("T8zz"), nullptr, 0);
        // Runs on with the key still down, so that the mark has reached the audio side before the
        // release.
        rig.run(1000, 64);
        rig.midi(0x80, 36, 0);
        rig.run(64, 64);
        EXPECT_EQ(rig.seq->isPlaying(), c.playingAfterRelease) << c.name;
        if (c.mark) {
            // The stop cleared the mark: the next start latches again.
            rig.midi(0x90, 36, 100);
            rig.run(64, 64);
            rig.midi(0x80, 36, 0);
            rig.run(64, 64);
            EXPECT_TRUE(rig.seq->isPlaying()) << c.name << ": the mark outlived its stop";
        }
    }
    // Latch turned off with no key held stops at the next block.
    {
        // The key goes down and up before the first block runs. Latch still starts the sequencer
        // and keeps it going with no key held.
        Rig rig;
        rig.midi(0x90, 36, 100);
        rig.midi(0x80, 36, 0);
        rig.run(64, 64);
        ASSERT_TRUE(rig.seq->isPlaying());
        // Turning latch off is not a key event, so the stop has to come from the block's own look
        // at the parameter and the held keys.
        rig.seq->setParameter(MonoStepSequencer::kLatch, 0.0f);
        rig.run(64, 64);
        EXPECT_FALSE(rig.seq->isPlaying());
    }
    // Without a key held 'T8zz' stops at once.
    Rig rig;
    // Same start, but the stop now comes from the mark while latch stays on.
    rig.midi(0x90, 36, 100);
    rig.midi(0x80, 36, 0);
    rig.run(64, 64);
    rig.seq->setData(nox::fourcc("T8zz"), nullptr, 0);
    rig.run(64, 64);
    EXPECT_FALSE(rig.seq->isPlaying());
}

TEST(MonoStepPlayback, PingPongLaneOrder)
{
    MonoStepPattern p = patternWith({0, 1, 2, 3}, 0, 4);
    p.lanes[0].pingPong = 1;
    // Each step plays its own number as semitones.
    Rig keyed;
    // With its step number as semitones, each note tells which step it came from: key minus 24.
    for (int s = 0; s < 4; ++s)
        p.lanes[0].steps[s].semitones = s;
    load(keyed, p);
    keyed.midi(0x90, 36, 100);
    // Ten sixteenths are 55125 samples. The ten extra samples let the eleventh note, at 55125
    // exactly, still fall into the run.
    keyed.run(10 * kSpb / 4 + 10, 64);
    std::vector<int> steps;
    for (const Line& n : notesOf(keyed))
        steps.push_back(n.key - 24);
    // The steps at both ends play twice, 3 3 and 0 0, so a full cycle over four steps takes eight
    // notes.
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2}));
}

TEST(MonoStepPlayback, SpeedDoubleRunsTwiceAsFastAndResyncsWhilePlaying)
{
    Rig normal;
    normal.midi(0x90, 36, 100);
    normal.run(44100, 64);
    Rig fast;
    fast.seq->setParameter(MonoStepSequencer::kSpeed, 1.0f);
    fast.midi(0x90, 36, 100);
    fast.run(44100, 64);
    // In 44100 samples the normal speed plays notes at 0, 11025, 22050 and 33075, four in all;
    // double speed plays eight, the second at 5512.
    EXPECT_EQ(notesOf(fast).size(), 2 * notesOf(normal).size());
    EXPECT_EQ(notesOf(fast)[1].sample, 5512);

    // Changed while playing: it goes on, faster, without a stop.
    Rig changed;
    changed.midi(0x90, 36, 100);
    changed.run(22050, 64);
    changed.seq->setParameter(MonoStepSequencer::kSpeed, 1.0f);
    // Cleared after the first beat, so that the counts below cover only the time at double speed.
    changed.recorder.events.clear();
    changed.run(22050, 64);
    EXPECT_TRUE(changed.seq->isPlaying());
    // A stop would send All Notes Off, controller 123 on status 0xB0. Its absence shows that the
    // clock was moved over and not restarted.
    for (const Line& l : log(changed))
        EXPECT_FALSE(l.kind == 0xB0 && l.key == 123) << "stopped at " << l.sample;
    // One beat at double speed holds eight steps, of which every second one is on.
    EXPECT_EQ(notesOf(changed).size(), 4u);
}

TEST(MonoStepPlayback, ChordsScalesAndRanges)
{
    struct Case
    {
        const char* name;
        int semitones, chord, octave, key;
        // The choices are menu positions: root 1 is A and 4 is C, type 2 is major.
        int scaleRootChoice, scaleTypeChoice;
        std::vector<int> notes;
    };
    // The base note is 24 plus the key's pitch class, the step's semitones and 12 per octave.
    // Chord 1 adds 0, 7, 12, 16, 19 and 24. In the last case 24 + 24 + 60 = 108, and the sixth
    // note, 132, lies above 127 and is dropped without being folded down. In A major, key 69 gives
    // 33, plus 1 is A sharp at 34, and the scale moves it up to 35.
    const Case cases[] = {
        {"major chord on C0", 0, 1, 0, 60, 0, 0, {24, 31, 36, 40, 43, 48}},
        {"C major moves C# to D", 1, 0, 0, 60, 4, 2, {26}},
        {"the key's own pitch class never moves", 0, 0, 0, 61, 4, 2, {25}},
        {"from master is A chromatic", 1, 0, 0, 60, 0, 0, {25}},
        {"A major moves A# up", 1, 0, 0, 69, 1, 2, {35}},
        {"a wide chord loses only its high notes", 24, 1, 5, 60, 0, 0, {108, 115, 120, 124, 127}},
    };
    for (const Case& c : cases) {
        Rig rig;
        // Parameters run from 0 to 1, so a choice is divided by the highest one: 12 for the root,
        // 5 for the scale type.
        rig.seq->setParameter(MonoStepSequencer::kScaleRoot, c.scaleRootChoice / 12.0f);
        rig.seq->setParameter(MonoStepSequencer::kScaleType, c.scaleTypeChoice / 5.0f);
        MonoStepPattern p = patternWith({0});
        p.lanes[0].steps[0].semitones = c.semitones;
        p.lanes[0].steps[0].chord = c.chord;
        p.lanes[0].steps[0].velocity = 77;
        load(rig, p);
        // The octave is set through the second menu of lane 1, which lists octaves for a note
        // lane.
        std::int32_t octave = c.octave;
        rig.seq->setData(nox::fourcc("slB1"), &octave, 4);
        // The transposing key and the start key 36 both arrive before the run, so the step at
        // sample 0 already sounds at the new pitch.
        rig.midi(0x90, c.key, 100);
        rig.midi(0x90, 36, 100);
        // One beat covers four steps and only step 0 is on, so the log holds this chord alone.
        rig.run(kSpb, 64);
        const auto notes = notesOf(rig);
        EXPECT_EQ(keysOf(notes), c.notes) << c.name;
        for (const Line& n : notes)
            EXPECT_EQ(n.velocity, 77) << c.name;
        // The note-offs sent ahead of the notes lie on sample 0 and are not counted; the ones at
        // 5512 are the gate ends. Notes dropped above 127 must not leave a note-off behind either.
        int offs = 0;
        for (const Line& l : log(rig))
            if (l.kind == 0x80 && l.sample == 5512)
                ++offs;
        EXPECT_EQ(offs, int(c.notes.size())) << c.name << ": one note-off per note at the gate's end";
        for (const Line& l : log(rig))
            EXPECT_LE(l.key, 127) << c.name;
    }
}

TEST(MonoStepPlayback, HumanizeIsLateOnlyAndGroovesOffStayOnGrid)
{
    for (float humanize : {0.0f, 1.0f}) {
        Rig rig;
        // A fixed seed makes the random delays the same in every run of the test.
        platform::seedRandom15(7);
        rig.seq->setParameter(MonoStepSequencer::kHumanizeDepth, humanize);
        MonoStepPattern p = patternWith({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
        load(rig, p);
        rig.midi(0x90, 36, 100);
        rig.run(4 * kSpb, 64);
        const auto notes = notesOf(rig);
        ASSERT_EQ(notes.size(), 16u);
        bool late = false;
        for (size_t i = 0; i < notes.size(); ++i) {
            // The conversion drops the half sample, as the sequencer does: step 1 is expected at
            // 5512, step 2 at 11025.
            const std::int64_t grid = std::int64_t(i * 5512.5);
            if (humanize == 0.0f) {
                EXPECT_EQ(notes[i].sample, grid) << i;
            } else {
                EXPECT_GE(notes[i].sample, grid) << i;
                // The delay may reach 0.7 of a step, 3858 samples, with one more for rounding. It
                // stays below a full step, so the notes keep their order and index i still means
                // step i.
                EXPECT_LE(notes[i].sample, grid + std::int64_t(0.7 * 5512.5) + 1) << i;
                late = late || notes[i].sample > grid;
            }
        }
        // The range above also holds when nothing is delayed, so at least one note has to be later
        // than the grid.
        if (humanize > 0.0f) {
            EXPECT_TRUE(late);
        }
    }
}

TEST(MonoStepPlayback, ALaneThatTurnsActiveJoinsTheRunningClock)
{
    Rig rig;
    MonoStepPattern p = patternWith({0, 2, 4, 6, 8, 10, 12, 14});
    // Lane 2 becomes a note lane but stays inactive, so at the start only lane 1 has a running
    // clock.
    p.lanes[1].type = 0;
    load(rig, p);
    rig.midi(0x90, 36, 100);
    // Step 3 begins at 16537, so the run ends 100 samples into it and step 4 is still ahead for
    // both lanes.
    rig.run(3 * kSpb / 4 + 100, 64); // past step 3 of lane 1
    // The editor turns on step 4 of lane 2 (row 1).
    edit(*rig.seq, 3, 4 * 26 + 5, 53 + 25);
    edit(*rig.seq, 0, 0, 0);
    rig.recorder.events.clear();
    rig.run(kSpb, 64);
    EXPECT_TRUE(rig.seq->laneRunning(1));
    // A lane that began counting from zero here would be almost a beat behind; it has to take over
    // the position of the running lane.
    EXPECT_NEAR(rig.seq->laneClock(1), rig.seq->laneClock(0), 1e-9);
    // Both lanes' step 4 at beat 1.
    const auto notes = notesOf(rig);
    ASSERT_GE(notes.size(), 2u);
    // Step 4 of a sixteenth lane begins at beat 1. It is on in lane 1 as well, so two notes share
    // the sample.
    EXPECT_EQ(notes[0].sample, kSpb);
    EXPECT_EQ(notes[1].sample, kSpb);
}

// ---------------------------------------------------------------------------
// Stored data

TEST(MonoStepData, PatternRoundTripNamesAndSmallIds)
{
    Rig rig;
    MonoStepSequencer& seq = *rig.seq;
    // The values lie inside their ranges, with rate 5 and chord 26 right at the upper limits, so
    // the pattern must come back byte for byte.
    MonoStepPattern p = patternWith({1, 5, 9}, 2, 40);
    p.lanes[3].rate = 5;
    p.lanes[3].steps[7].value = -0.5f;
    p.lanes[0].steps[5].chord = 26;
    ASSERT_TRUE(seq.setData(26, &p, int(sizeof p)));
    int length = 0;
    const void* back = seq.getData(26, &length);
    // Eight lanes of 1560 bytes each.
    ASSERT_EQ(length, 12480);
    EXPECT_EQ(std::memcmp(back, &p, sizeof p), 0);

    // Sixty characters and a terminator are the longest name that is kept.
    const std::string sixty(60, 'x');
    const std::string sixtyOne(61, 'y');
    EXPECT_TRUE(seq.setData(40, sixty.c_str(), 61));
    EXPECT_EQ(std::string(static_cast<const char*>(seq.getData(40, &length))), sixty);
    EXPECT_EQ(length, 61);
    // A name of 61 characters is answered with true but not stored, not even shortened: the
    // earlier name is still there.
    EXPECT_TRUE(seq.setData(40, sixtyOne.c_str(), 62));
    EXPECT_EQ(std::string(static_cast<const char*>(seq.getData(40, &length))), sixty);

    // Sixteen 32-bit values, 64 bytes, which come back unchanged.
    const std::int32_t pairs[16] = {1, 2, 0, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};
    EXPECT_TRUE(seq.setData(53, pairs, 64));
    EXPECT_EQ(std::memcmp(seq.getData(53, &length), pairs, 64), 0);
    EXPECT_EQ(length, 64);

    // This id needs no payload; the call itself sets the one-byte answer to 1.
    EXPECT_TRUE(seq.setData(54, nullptr, 0));
    EXPECT_EQ(*static_cast<const std::uint8_t*>(seq.getData(54, &length)), 1);
    EXPECT_EQ(length, 1);
    const auto* cadi = static_cast<const std::int32_t*>(seq.getData(nox::fourcc("CADi"), &length));
    EXPECT_EQ(length, 20);
    EXPECT_EQ(std::vector<int>(cadi, cadi + 5), (std::vector<int>{0, 0, 1, 1, 2}));
    const auto* redraw = static_cast<const std::int32_t*>(seq.getData(nox::fourcc("redr"), &length));
    // The value is copied, but the pointer is kept: it leads to the live counter, so the check
    // after the edit reads the new value without asking again.
    const int before = *redraw;
    edit(seq, 10, 0, 0);
    EXPECT_EQ(*redraw, before + 1);

    // A MIDI file is taken and changes nothing.
    const char smf[] = "MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\4\0\xFF\x2F\0";
    // A copy of the bytes is needed here. Comparing a kept pointer with a later answer could
    // compare the same memory with itself.
    const std::vector<char> pattern0(static_cast<const char*>(seq.getData(26, &length)),
                                     static_cast<const char*>(seq.getData(26, &length)) + 12480);
    EXPECT_TRUE(seq.setData(56, smf, int(sizeof smf - 1)));
    EXPECT_TRUE(seq.setData(57, smf, int(sizeof smf - 1)));
    EXPECT_EQ(std::memcmp(seq.getData(26, &length), pattern0.data(), 12480), 0);
    // An unknown id is refused, and so is a groove curve one byte short of its 64.
    EXPECT_FALSE(seq.setData(999, smf, 4));
    EXPECT_FALSE(seq.setData(59, smf, 63));
}

TEST(MonoStepData, LoadedPatternsAreKeptToTheirRanges)
{
    struct Case
    {
        const char* name;
        // Plain function pointers are enough because the lambdas capture nothing; one damages the
        // lane, the other looks at what was stored.
        void (*spoil)(MonoStepLane&);
        void (*check)(const MonoStepLane&);
    };
    const Case cases[] = {
        {"rate", [](MonoStepLane& l) { l.rate = 9; }, [](const MonoStepLane& l) { EXPECT_EQ(l.rate, 5); }},
        {"end past 64", [](MonoStepLane& l) { l.end = 300; }, [](const MonoStepLane& l) { EXPECT_EQ(l.end, 64); }},
        {"start after end",
         [](MonoStepLane& l) {
             // The end is valid and stays; the start moves to one step before it, so the loop
             // keeps at least one step.
             l.start = 20;
             l.end = 10;
         },
         [](const MonoStepLane& l) {
             EXPECT_EQ(l.end, 10);
             EXPECT_EQ(l.start, 9);
         }},
        {"negative start", [](MonoStepLane& l) { l.start = -5; }, [](const MonoStepLane& l) { EXPECT_EQ(l.start, 0); }},
        {"gate, chord, semitones, velocity",
         [](MonoStepLane& l) {
             // The six values fill the step in field order: on flag, semitones 99, velocity 0,
             // chord 400, gate -3, value 5.0. Each is pulled to its nearest limit separately, and
             // velocity stops at 1 where gate may go down to 0.
             l.steps[0] = {1, 99, 0, 400, -3, 5.0f};
         },
         [](const MonoStepLane& l) {
             EXPECT_EQ(l.steps[0].semitones, 24);
             EXPECT_EQ(l.steps[0].velocity, 1);
             EXPECT_EQ(l.steps[0].chord, 26);
             EXPECT_EQ(l.steps[0].gate, 0);
             EXPECT_EQ(l.steps[0].value, 1.0f);
         }},
        {"type", [](MonoStepLane& l) { l.type = 7; }, [](const MonoStepLane& l) { EXPECT_EQ(l.type, 1); }},
    };
    for (const Case& c : cases) {
        Rig rig;
        MonoStepPattern p = patternWith({0, 1});
        c.spoil(p.lanes[0]);
        // load asserts that the pattern is taken, so values out of range are corrected and do not
        // lead to a refusal.
        load(rig, p);
        SCOPED_TRACE(c.name);
        c.check(rig.seq->pattern(0).lanes[0]);
        // It plays without faults.
        rig.midi(0x90, 36, 100);
        // Two beats run through the corrected lane, as the step, gate and chord values are only
        // used while playing.
        rig.run(2 * kSpb, 64);
    }
    // A short payload: whole lanes are taken, the rest stay default lanes.
    Rig rig;
    MonoStepPattern p = patternWith({3});
    p.lanes[1].active = 1;
    p.lanes[1].steps[2].flags = 1;
    // The payload ends 100 bytes into lane 2. Lane 1 is complete and stored; the started lane is
    // dropped, so its active mark and its step 2 do not arrive.
    ASSERT_TRUE(rig.seq->setData(27, &p, int(sizeof(MonoStepLane)) + 100));
    const MonoStepPattern& got = rig.seq->pattern(1);
    EXPECT_EQ(got.lanes[0].steps[3].flags, 1);
    EXPECT_EQ(got.lanes[1].active, 0);
    EXPECT_EQ(got.lanes[1].steps[2].flags, 0);
    EXPECT_EQ(got.lanes[1].end, 16);
}

TEST(MonoStepData, TargetTableIsCopiedAndLimited)
{
    Rig rig;
    // The table is large, with up to 128 parameter names for each of 128 targets, so it lives on
    // the heap and can be freed in the middle of the test.
    auto table = std::make_unique<Nox::T8::MonoStepTargetTable>();
    table->count = 500;
    for (int t = 0; t < 128; ++t) {
        std::memset(table->names[t], 'n', 32); // no terminator
        // Target 1 gets a parameter count far above the 128 there is room for; the others stay at
        // 2.
        table->parameterCounts[t] = t == 1 ? 1000 : 2;
    }
    std::memset(table->parameterNames[1][127], 'p', 32);
    // The length given is that of a pointer, not of the table: for this id the data pointer itself
    // leads to the table, and the copy has to be made during the call.
    ASSERT_TRUE(rig.seq->setData(61, table.get(), int(sizeof(void*))));
    table.reset(); // the module must not read it any more
    const auto& kept = rig.seq->targetTable();
    EXPECT_EQ(kept.count, 128);
    EXPECT_EQ(kept.parameterCounts[1], 128);
    // Names fill all 32 bytes without a terminator. The copy puts one in the last byte, which
    // leaves 31 characters.
    EXPECT_EQ(std::strlen(kept.names[5]), 31u);
    EXPECT_EQ(std::strlen(kept.parameterNames[1][127]), 31u);
    int length = 0;
    // The menu is built from the copied names and has to end each entry in the same way.
    const auto* menu = static_cast<const Nox::T8::MonoStepMenu*>(rig.seq->getData(nox::fourcc("slA2"), &length));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(std::strlen(menu->entries[127]), 31u);
}

TEST(MonoStepData, LaneMenusAndTheirLimits)
{
    Rig rig;
    MonoStepSequencer& seq = *rig.seq;
    int length = 0;
    // The array of five is four letters and the terminator, so an id of another length does not
    // compile.
    auto menu = [&](const char (&id)[5]) {
        return static_cast<const Nox::T8::MonoStepMenu*>(seq.getData(nox::fourcc(id), &length));
    };
    auto entries = [](const Nox::T8::MonoStepMenu* m) {
        std::vector<std::string> out;
        // The first empty entry ends a menu; a full one ends after 128.
        for (int i = 0; i < 128 && m->entries[i][0]; ++i)
            out.emplace_back(m->entries[i]);
        return out;
    };
    auto select = [&](const char (&id)[5], std::int32_t v) { ASSERT_TRUE(seq.setData(nox::fourcc(id), &v, 4)); };

    EXPECT_EQ(entries(menu("slA1")), (std::vector<std::string>{"Electric Piano", "Bass Synth", "Drum Module"}));
    EXPECT_EQ(entries(menu("slB1")), (std::vector<std::string>{"C0", "C1", "C2", "C3", "C4", "C5"}));
    // The answer's tail holds the chosen entry.
    select("slB1", 3);
    EXPECT_EQ(menu("slB1")->tail, 3);
    select("slB1", 9); // six octaves
    EXPECT_EQ(menu("slB1")->tail, 5);

    // Lane 2 is an automation lane: its B list is the target's parameters.
    select("slA2", 1);
    EXPECT_EQ(menu("slA2")->tail, 1);
    EXPECT_EQ(entries(menu("slB2")), (std::vector<std::string>{"Prm 1", "Prm 2", "Prm 3"}));
    // Choices past the end go to the last entry and negative ones to the first. With three
    // entries, 7 and 40 become 2.
    select("slB2", 7);
    EXPECT_EQ(menu("slB2")->tail, 2);
    select("slA2", 40);
    EXPECT_EQ(menu("slA2")->tail, 2);
    select("slA3", -4);
    EXPECT_EQ(menu("slA3")->tail, 0);

    // Each selection sends All Notes Off to the targets at the next block.
    rig.recorder.events.clear();
    rig.flush();
    ASSERT_FALSE(rig.recorder.events.empty());
    EXPECT_EQ(rig.recorder.events.back().kind(), 0xB0);
    EXPECT_EQ(rig.recorder.events.back().key(), 123);
}

// The editor's answers carry their lengths, so a caller that copies them
// copies them whole: the menus, the popup while it is open (none, of length
// 0, while it is closed) and the redraw counter.
TEST(MonoStepData, EditorAnswersCarryTheirLengths)
{
    Rig rig;
    MonoStepSequencer& seq = *rig.seq;
    const int menuBytes = int(sizeof(Nox::T8::MonoStepMenu));
    // The length starts at -1, so an answer that never writes it cannot pass as the 0 expected for
    // a closed popup.
    auto lengthOf = [&](const char (&id)[5], bool answered = true) {
        int length = -1;
        const void* data = seq.getData(nox::fourcc(id), &length);
        EXPECT_EQ(data != nullptr, answered) << id;
        return length;
    };
    EXPECT_EQ(lengthOf("redr"), 4);
    EXPECT_EQ(lengthOf("slA1"), menuBytes);
    EXPECT_EQ(lengthOf("slA4"), menuBytes);
    EXPECT_EQ(lengthOf("slB1"), menuBytes);
    EXPECT_EQ(lengthOf("slB4"), menuBytes);
    // With no popup open the answer is null and the length 0, so a caller that copies by length
    // copies nothing.
    EXPECT_EQ(lengthOf("menu", false), 0);
    edit(seq, 3, 26 * 3 + 5, 38); // a press on a step's transpose field opens its popup
    EXPECT_EQ(lengthOf("menu"), menuBytes);
    edit(seq, 18, 1, 0);
    edit(seq, 3, 26 * 3 + 5, 5); // the next press closes it
    EXPECT_EQ(lengthOf("menu", false), 0);
}

// ---------------------------------------------------------------------------
// Editor model

struct EditStep
{
    // One event as edit sends it; a case lists several, which are applied in order.
    int kind, x, y;
};

// Rows: lane row r spans 53 r .. 53 r + 52; column k at x 26 k.
TEST(MonoStepEditor, EventSequences)
{
    struct Case
    {
        const char* name;
        std::vector<EditStep> events;
        void (*check)(const MonoStepSequencer&);
    };
    // Every case starts from the default pattern: lane 1 active, even steps on at velocity 100,
    // gate 6, loop 0 to 16. A press alone changes no step; the toggle comes with the release and
    // needs a press before it.
    const Case cases[] = {
        {"press and release toggle a step on",
         {{3, 26 * 1 + 5, 25}, {0, 0, 0}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].steps[1].flags, 1); }},
        {"and off",
         {{3, 5, 25}, {0, 0, 0}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].steps[0].flags, 0); }},
        {"a second release toggles nothing",
         {{3, 5, 25}, {0, 0, 0}, {0, 0, 0}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].steps[0].flags, 0); }},
        {"drag up raises the velocity, release toggles",
         {{3, 26 * 2 + 5, 30}, {2, 0, 30 - 21}, {0, 0, 0}},
         [](const MonoStepSequencer& s) {
             // Dragging 21 pixels up adds 10 to the default velocity of 100. The release still
             // toggles after a drag, so step 2, on by default, ends up off.
             EXPECT_EQ(s.pattern(0).lanes[0].steps[2].velocity, 110);
             EXPECT_EQ(s.pattern(0).lanes[0].steps[2].flags, 0);
         }},
        {"drag down is kept to 1",
         {{3, 26 * 2 + 5, 22}, {2, 0, 22 + 400}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].steps[2].velocity, 1); }},
        {"drag up is kept to 127",
         {{3, 26 * 2 + 5, 22}, {2, 0, 22 - 400}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].steps[2].velocity, 127); }},
        {"clearing a lane leaves it active",
         {{10, 0, 10}},
         [](const MonoStepSequencer& s) {
             // Unlike the pattern clear below, a lane clear takes only the steps away; the lane
             // stays active and keeps its loop.
             EXPECT_EQ(s.pattern(0).lanes[0].active, 1);
             EXPECT_EQ(s.pattern(0).lanes[0].steps[0].flags, 0);
             EXPECT_EQ(s.pattern(0).lanes[0].end, 16);
         }},
        {"transpose popup: +24 then 0",
         {{3, 26 * 3 + 5, 38}, {18, 1, 0}, {18, 1, 24}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].steps[3].semitones, 0); }},
        {"transpose popup: +24",
         {{3, 26 * 3 + 5, 38}, {18, 1, 0}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].steps[3].semitones, 24); }},
        {"transpose popup: out of range is ignored",
         {{3, 26 * 3 + 5, 38}, {18, 1, 49}, {18, 1, -1}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].steps[3].semitones, 0); }},
        {"gate and chord popups",
         {{3, 26 * 4 + 5, 14}, {18, 0, 12}, {3, 26 * 4 + 5, 45}, {18, 2, 26}},
         [](const MonoStepSequencer& s) {
             // The first number of a pick names the popup: 0 gate, 1 transpose, 2 chord, 3 rate.
             // The step is the one whose press opened the popup.
             EXPECT_EQ(s.pattern(0).lanes[0].steps[4].gate, 12);
             EXPECT_EQ(s.pattern(0).lanes[0].steps[4].chord, 26);
         }},
        {"rate popup",
         {{3, 430, 5}, {18, 3, 4}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].rate, 4); }},
        {"ping-pong switch",
         {{3, 430, 53 + 20}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[1].pingPong, 1); }},
        {"lane copy and paste",
         {{11, 0, 0}, {12, 0, 53 * 2}},
         [](const MonoStepSequencer& s) {
             // Lane 3 becomes a full copy of lane 1, so its type changes from automation to note
             // as well.
             EXPECT_EQ(std::memcmp(&s.pattern(0).lanes[2], &s.pattern(0).lanes[0], sizeof(MonoStepLane)), 0);
         }},
        {"lane restore takes the saved lane",
         {{13, 0, 0}},
         [](const MonoStepSequencer& s) {
             // The saved lane of a new rig is inactive and has no steps, which tells it apart from
             // the default lane being edited.
             EXPECT_EQ(s.pattern(0).lanes[0].active, 0);
             EXPECT_EQ(s.pattern(0).lanes[0].steps[0].flags, 0);
         }},
        {"pattern clear",
         {{14, 0, 0}},
         [](const MonoStepSequencer& s) {
             for (const MonoStepLane& l : s.pattern(0).lanes) {
                 EXPECT_EQ(l.active, 0);
                 EXPECT_EQ(l.steps[0].flags, 0);
             }
         }},
        {"pattern copy, clear, paste",
         {{15, 0, 0}, {14, 0, 0}, {16, 0, 0}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].steps[2].flags, 1); }},
        {"pattern restore",
         {{3, 26 + 5, 25}, {0, 0, 0}, {17, 0, 0}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].steps[0].flags, 0); }},
        {"end handle drag",
         {{3, 16 * 26 - 2, 5}, {1, 10 * 26, 5}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].end, 10); }},
        {"start handle drag is kept before the end",
         {{3, 0, 5}, {1, 20 * 26, 5}},
         [](const MonoStepSequencer& s) { EXPECT_EQ(s.pattern(0).lanes[0].start, 15); }},
        {"rows outside 0-3, columns past 16 and kinds 4-9 do nothing",
         {{3, 16 * 26 + 1, 25}, {0, 0, 0}, {10, 0, -1}, {10, 0, 53 * 4}, {5, 0, 0}, {3, 5, 53 * 4 + 25}, {0, 0, 0},
          {18, 3, 1}},
         [](const MonoStepSequencer& s) {
             // Among the events are a press at x 417, one pixel past the sixteenth column, clears
             // for rows -1 and 4, and a rate pick with no popup open.
             EXPECT_EQ(s.pattern(0).lanes[0].steps[0].flags, 1);
             EXPECT_EQ(s.pattern(0).lanes[0].rate, 2);
         }},
    };
    for (const Case& c : cases) {
        // A new rig for each case, because the clipboard, an open popup and a half-finished press
        // would carry over.
        Rig rig;
        for (const EditStep& e : c.events)
            edit(*rig.seq, e.kind, e.x, e.y);
        SCOPED_TRACE(c.name);
        c.check(*rig.seq);
    }
    // Short events are refused.
    Rig rig;
    // Kind 14 would clear the pattern, so lane 1 still being active shows that the refused event
    // had no effect.
    const std::int32_t e[3] = {14, 0, 0};
    EXPECT_FALSE(rig.seq->setData(60, e, 11));
    EXPECT_EQ(rig.seq->pattern(0).lanes[0].active, 1);
}

TEST(MonoStepEditor, EndHandlePastThePageFlipsAndHoldsOff)
{
    Rig rig;
    MonoStepSequencer& seq = *rig.seq;
    edit(seq, 3, 16 * 26 - 2, 5); // the end handle
    // x 442 is column 17, past the page of sixteen steps. The end follows to 17 and the view turns
    // to the next page; with four pages the second one is 1/3 of the parameter's range.
    edit(seq, 1, 17 * 26, 5);
    EXPECT_EQ(seq.pattern(0).lanes[0].end, 17);
    EXPECT_FLOAT_EQ(seq.getParameter(MonoStepSequencer::kViewStep), 1.0f / 3.0f);
    // Half a second at 44.1 kHz. Without this wait the same mouse position would at once be read
    // as a column of the new page.
    EXPECT_EQ(seq.holdOff(), 22050);
    // Page 2 now: further drags wait for the hold-off.
    edit(seq, 1, 5 * 26, 5);
    EXPECT_EQ(seq.pattern(0).lanes[0].end, 17);
    // The hold-off is counted down by the samples played, so this leaves exactly 64 and the drag
    // still does nothing.
    rig.run(22050 - 64, 64);
    edit(seq, 1, 5 * 26, 5);
    EXPECT_EQ(seq.pattern(0).lanes[0].end, 17);
    rig.run(64, 64);
    EXPECT_EQ(seq.holdOff(), 0);
    edit(seq, 1, 5 * 26, 5);
    // On page 2 column 5 means step 16 + 5 = 21.
    EXPECT_EQ(seq.pattern(0).lanes[0].end, 21);
    // A release clears the hold-off at once.
    edit(seq, 3, 21 * 26 - 16 * 26 - 2, 5);
    edit(seq, 1, 40 * 26, 5);
    EXPECT_GT(seq.holdOff(), 0);
    edit(seq, 0, 0, 0);
    EXPECT_EQ(seq.holdOff(), 0);
}

TEST(MonoStepEditor, ClearedLaneKeepsPlayingRests)
{
    Rig rig;
    rig.midi(0x90, 36, 100);
    rig.run(100, 64);
    // The clear comes while lane 1 plays; the log is emptied after it, so a step event found below
    // would come from the cleared lane.
    edit(*rig.seq, 10, 0, 0);
    rig.recorder.events.clear();
    rig.run(2 * kSpb, 64);
    EXPECT_TRUE(rig.seq->isPlaying());
    EXPECT_TRUE(notesOf(rig).empty());
    // Two beats are eight steps of a sixteen-step loop, so a position above 0 means that the clock
    // went on and not that it wrapped.
    EXPECT_GT(rig.seq->laneStep(0), 0);
}

TEST(MonoStepEditor, GridListOfASmallPattern)
{
    Rig rig;
    // Steps 0 and 1 form the loop and only step 1 is on, which gives one filled cell between two
    // empty ones.
    MonoStepPattern p = patternWith({1}, 0, 2);
    p.lanes[0].steps[1].velocity = 127;
    p.lanes[0].steps[1].semitones = -7;
    p.lanes[0].steps[1].chord = 2;
    p.lanes[0].steps[1].gate = 9;
    p.lanes[1].active = 1;
    p.lanes[1].steps[0].flags = 1;
    // A negative value, so that the bar grows downwards from the middle and the label gets a minus
    // sign.
    p.lanes[1].steps[0].value = -0.25f;
    // With the default end of 16, the loop of this lane is its last step alone.
    p.lanes[1].start = 15;
    load(rig, p);
    int length = 0;
    const auto* list = static_cast<const Nox::T8::MonoStepSprite*>(rig.seq->getData(nox::fourcc("ele1"), &length));
    ASSERT_EQ(length, 28800);
    using Id = Nox::T8::MonoStepSpriteId;
    // Joins the source rectangle of a sprite with its expected position, so one comparison covers
    // both the picture and the place.
    auto src = [](Id id, int dx, int dy) {
        std::int32_t r[4];
        Nox::T8::monoStepSpriteSource(id, r);
        return std::vector<int>{r[0], r[1], r[2], r[3], dx, dy};
    };
    // Digits, gates, velocities and the like have consecutive ids; k counts on from the first one.
    auto at = [](Id base, int k) { return static_cast<Id>(static_cast<int>(base) + k); };
    // The order is the order of drawing: loop strip, right-hand fields, then the steps. Step 1
    // starts at x 26 and shows gate 9, the velocity picture 18 for 127, then a minus, 0 and 7 for
    // -7 semitones, and chord 2. Step 2 lies outside the loop and is still drawn.
    std::vector<std::vector<int>> golden = {
        // Row 0: loop 0-2, rate, direction, overview.
        src(Id::LoopStart, 0, 4),
        src(Id::LoopSegment, 0, 4),
        src(Id::LoopSegment, 26, 4),
        src(Id::LoopEnd, 52, 4),
        src(at(Id::RateLabel, 2), 422, 4),
        src(Id::Forward, 422, 17),
        src(Id::OverviewMarker, 454, 0),
        src(Id::EmptyCell, 2, 18),
        src(at(Id::Gate, 9), 27, 8),
        src(at(Id::Velocity, 18), 28, 18),
        src(Id::SignMinus, 31, 37),
        src(at(Id::Digit, 0), 36, 36),
        src(at(Id::Digit, 7), 41, 36),
        src(at(Id::Chord, 2), 29, 44),
        src(Id::EmptyCell, 54, 18),
    };
    for (size_t i = 0; i < golden.size(); ++i) {
        const auto& r = list[i];
        EXPECT_EQ((std::vector<int>{r.x0, r.y0, r.x1, r.y1, r.dx, r.dy}), golden[i]) << "record " << i;
    }
    // Row 1 (automation, loop 15-16): the start cap, one segment, the end cap.
    int row1 = 0;
    // Rows are listed one after the other, so the first record at y 53 or below opens row 1.
    while (list[row1].dy < 53)
        ++row1;
    EXPECT_EQ((std::vector<int>{list[row1].x0, list[row1].y0, list[row1].dx, list[row1].dy}),
              (std::vector<int>{src(Id::LoopStart, 0, 0)[0], src(Id::LoopStart, 0, 0)[1], 15 * 26, 57}));
    // Its step 0: filled cell, a 3 px bar down from R + 23, "-025%".
    int k = row1;
    // Looks for the cell of step 0 by its position, since the number of loop and side records
    // ahead of it is not fixed here.
    while (!(list[k].dx == 6 && list[k].dy == 53 + 11))
        ++k;
    EXPECT_EQ(list[k].x0, src(Id::AutoFilled, 0, 0)[0]);
    // The records after the cell follow a fixed order: bar, minus sign, then three digits. For 025
    // the leading zero is at k + 3 and not checked; 2 and 5 are at k + 4 and k + 5.
    EXPECT_EQ(list[k + 1].dy, 53 + 23);
    EXPECT_EQ(list[k + 1].y1 - list[k + 1].y0, 3);
    EXPECT_EQ(list[k + 2].x0, src(Id::SignMinus, 0, 0)[0]);
    EXPECT_EQ(list[k + 4].x0, src(at(Id::Digit, 2), 0, 0)[0]);
    EXPECT_EQ(list[k + 5].x0, src(at(Id::Digit, 5), 0, 0)[0]);
    // The list ends with -1 after the fourth row.
    int end = 0;
    while (list[end].x0 != -1)
        ++end;
    EXPECT_GT(end, k);
    // Dividing y by the row height of 53 gives the row, so the last sprite belongs to row 3.
    EXPECT_EQ(list[end - 1].dy / 53, 3);
}

TEST(MonoStepEditor, PlayheadListReportsMovesOnly)
{
    Rig rig;
    int length = 0;
    // Asking for this list has a side effect: the sequencer remembers what it has reported, and
    // the next answer starts with -2 if no playhead has moved since. A first entry of -1 is an
    // empty list, as before the start.
    auto heads = [&] {
        return static_cast<const Nox::T8::MonoStepSprite*>(rig.seq->getData(nox::fourcc("ele2"), &length));
    };
    EXPECT_EQ(heads()[0].x0, -1);
    rig.midi(0x90, 36, 100);
    rig.run(64, 64);
    const auto* first = heads();
    EXPECT_EQ(length, 1200);
    EXPECT_NE(first[0].x0, -2);
    // Step 0 played: the head stands on the step that comes next.
    EXPECT_EQ(first[0].dx, 26 + 6);
    EXPECT_EQ(first[0].dy, 11);
    EXPECT_EQ(heads()[0].x0, -2);
    // One more sixteenth plays step 1, so the head moves to column 2.
    rig.run(kSpb / 4 + 64, 64);
    const auto* moved = heads();
    EXPECT_NE(moved[0].x0, -2);
    EXPECT_EQ(moved[0].dx, 2 * 26 + 6);
}

} // namespace

namespace {

TEST(MonoStepPlayback, GrooveChoicesMoveTheSecondSixteenth)
{
    struct Case
    {
        const char* name;
        int mode;           // GrooveMode choice, -1 for the master curve
        std::int64_t first; // the first two steps' samples at 100 %
        std::int64_t second;
    };
    // The own curves start 0.4 x 0.2 beats late on the bar line.
    const Case cases[] = {
        {"1/16 swing: a third of the unit", 1, 0, 7349},
        {"1/32 swing: back on the grid after two units", 0, 0, 5512},
        {"Laid Back", 4, 1764, 7055},
        {"Ahead", 5, 1764, 6835},
        {"master curve", -1, 0, 7717},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.mode >= 0) {
            rig.seq->setParameter(MonoStepSequencer::kGrooveMode, c.mode / 5.0f);
            rig.seq->setParameter(MonoStepSequencer::kGrooveDepth, 1.0f);
        } else {
            // The master curve has one offset in beats for each of sixteen sixteenths; only the
            // second is moved. It acts although no groove parameter is set.
            float curve[16] = {};
            curve[1] = 0.1f;
            ASSERT_TRUE(rig.seq->setData(59, curve, 64));
        }
        load(rig, patternWith({0, 1, 2}));
        rig.midi(0x90, 36, 100);
        rig.run(kSpb, 64);
        const auto notes = notesOf(rig);
        // The third step is on as well, so the count also shows that a moved step is neither lost
        // nor played twice.
        ASSERT_EQ(notes.size(), 3u) << c.name;
        EXPECT_EQ(notes[0].sample, c.first) << c.name;
        EXPECT_EQ(notes[1].sample, c.second) << c.name;
    }
}

TEST(MonoStepPlayback, AutomationLanesAreTimedButSendNothing)
{
    Rig rig;
    // An empty list leaves lane 1 inactive, so lane 3 is the only one that keeps the clock busy.
    MonoStepPattern p = patternWith({});
    p.lanes[2].active = 1;
    p.lanes[2].rate = 0;
    for (int s = 0; s < 16; ++s) {
        p.lanes[2].steps[s].flags = 1;
        p.lanes[2].steps[s].value = 0.5f;
    }
    load(rig, p);
    rig.midi(0x90, 36, 100);
    rig.run(kSpb, 64);
    EXPECT_TRUE(rig.seq->isPlaying());
    // Rate 0 gives eight steps per beat, twice the four of the default rate 2, so after one beat
    // the lane has reached step 8.
    EXPECT_EQ(rig.seq->laneStep(2), 8);
    EXPECT_TRUE(rig.recorder.events.empty());
}

} // namespace

namespace {

// The editor edits, loads patterns and reads its lists while the audio
// thread plays; the audio thread takes every change whole at a block start.
TEST(MonoStepThreads, EditsAndLoadsWhilePlaying)
{
    Rig rig;
    std::atomic<bool> done{false};
    // Counts finished blocks, so that the editing thread can tell when the audio thread has moved
    // on.
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        // Gives this thread the audio role for as long as it runs, while the test's own thread
        // acts as the editor.
        Nox::T8::AudioThreadScope scope;
        rig.midi(0x90, 36, 100);
        while (!done.load()) {
            rig.runBlock(64);
            blocks.fetch_add(1);
            // Keeps the log from growing without end. The audio thread does it itself, because it
            // is the one that writes the events.
            if (rig.recorder.events.size() > 10000)
                rig.recorder.events.clear();
        }
    });
    MonoStepSequencer& seq = *rig.seq;
    int length = 0;
    for (int i = 0; i < 400; ++i) {
        // A press, a short drag and a release, going through sixteen columns and four rows, so
        // toggles and velocity changes hit steps that may be playing.
        edit(seq, 3, (i % 16) * 26 + 5, (i % 4) * 53 + 25);
        edit(seq, 2, 0, (i % 4) * 53 + 25 - i % 9);
        edit(seq, 0, 0, 0);
        // Every fiftieth round also drags the loop end, at times past the page, which starts the
        // hold-off that the audio thread counts down, and then replaces the whole pattern.
        if (i % 50 == 0) {
            edit(seq, 3, 16 * 26 - 2, 5);
            edit(seq, 1, (i % 60) * 26, 5);
            edit(seq, 0, 0, 0);
            // The start stays below 8 and the end between 16 and 55, so the loop is valid and the
            // load has nothing to correct.
            MonoStepPattern p = patternWith({0, 3, 7}, i % 8, 16 + i % 40);
            p.lanes[0].pingPong = i % 2;
            ASSERT_TRUE(seq.setData(26, &p, int(sizeof p)));
        }
        EXPECT_NE(seq.getData(nox::fourcc("ele1"), &length), nullptr);
        EXPECT_NE(seq.getData(nox::fourcc("ele2"), &length), nullptr);
        (void)seq.holdOff();
    }
    // The pattern cleared from the editor: the audio side stops sounding it.
    edit(seq, 14, 0, 0);
    // Two more blocks are needed: the next one to finish may have begun before the clear, but the
    // one after it began later and has taken the change at its start.
    const int seen = blocks.load();
    while (blocks.load() < seen + 2)
        std::this_thread::yield();
    done.store(true);
    // Joined before the log is cleared and the rig is run from here, since both belong to the
    // audio thread until then.
    audio.join();
    rig.recorder.events.clear();
    rig.run(2 * kSpb, 64);
    EXPECT_TRUE(notesOf(rig).empty());
}

} // namespace
