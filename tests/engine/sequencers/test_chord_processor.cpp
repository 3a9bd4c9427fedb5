// The chord sequencer: its parameters, the chord phrase store and editing
// kernels, voicing with voice leading, the chord steps, playback from keys
// in time with the host, stored data and MIDI files.
#include "SmfTestSupport.h"
#include "PhraseSeqTestSupport.h"
#include "support/SequencerRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/sequencers/ChordProcessor.h"
#include "engine/sequencers/ChordSeqPatternModel.h"
#include "engine/sequencers/SequencerModules.h"
#include "engine/sequencers/SmfReader.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace Nox::T8;
using seqtest::Received;
using Rig = seqtest::Rig<ChordProcessor>;
using smf_test::Bytes;

constexpr int kSamplesPerBeat = 22050; // 120 BPM at 44.1 kHz

// Positions are in beats. The tests fill it by position as {start, end, code, velocity, strum,
// flags}, so reordering the fields would silently change every phrase below; the last three may be
// left out for a full-velocity, unstrummed note without flags.
struct Note
{
    // Beat of the note-on, counted from the phrase's beat 0 and not from its loop start.
    float start;
    // Beat of the note-off. A value equal to the start of a following note of the same code is
    // allowed.
    float end;
    // Selects what a step plays, such as the bass or the whole chord; it is not a MIDI key. Code 8
    // plays the bass, code 14 all chord notes.
    int code;
    int velocity = 127;
    int strum = 0;
    std::uint32_t flags = 0;
};

// Builds a phrase in the stored form, where each note takes two events: a note-on and a note-off
// of the same code. There is no capacity check, so a caller must stay below half of the event
// slots in notes.
ChordPhrase makePhrase(const std::vector<Note>& notes, float start = 0.0f, float end = 4.0f)
{
    ChordPhrase p;
    p.start = start;
    p.end = end;
    for (const Note& n : notes) {
        // Strum and flags travel on the note-on only; the note-off below carries zeros there. The
        // expected event texts rely on that.
        p.events[p.count++] = {0x90, std::uint8_t(n.code), std::uint8_t(n.velocity), std::uint8_t(n.strum), n.start, n.flags};
        p.events[p.count++] = {0x80, std::uint8_t(n.code), 0, 0, n.end, 0};
    }
    // The pairs are appended note by note, so overlapping notes leave their events out of time
    // order. The editing kernels are compared against time-ordered lists, for example 90 12, 90
    // 10, 80 10, 80 12 for a short note inside a longer one.
    chord_phrase_edit::sortByTime(p, 0);
    return p;
}

using seqtest::load;
using seqtest::setChoice;

// Sample, kind, key and velocity of the notes and note-offs the target received.
using Line = std::tuple<long long, int, int, int>;
// Reduces the target's traffic to what is heard. Other kinds, such as controller messages, are
// dropped, so a test that cares about them must read the recorder itself.
std::vector<Line> noteLines(const std::vector<Received>& events)
{
    std::vector<Line> out;
    for (const Received& r : events)
        if (r.kind() == kEventStep || r.kind() == 0x80)
            out.emplace_back(r.sample, r.kind(), r.key(), r.velocity());
    return out;
}

// Keeps the order of arrival and drops the sample positions, so it checks which notes came and in
// what sequence but not when.
std::vector<int> keysOf(const std::vector<Received>& events, int kind)
{
    std::vector<int> out;
    for (const Received& r : events)
        if (r.kind() == kind)
            out.push_back(r.key());
    return out;
}

// Prints an event as {status code velocity strum time flags}, with the status in hex and the time
// to four decimals. Comparing texts gives readable failures and hides float noise: times are equal
// here when they round to the same 0.0001 beat, which is just fine enough to show the 2.4999 that
// a move leaves.
std::string eventText(const ChordEvent& e)
{
    char text[80];
    std::snprintf(text, sizeof text, "{%02x %d %d %d %.4f %u}", e.status, e.code, e.velocity, e.strum, double(e.time),
                  unsigned(e.flags));
    return text;
}

// Stops at the phrase's count, so leftovers in the slots behind it do not take part in a
// comparison.
std::vector<std::string> eventsOf(const ChordPhrase& p)
{
    std::vector<std::string> out;
    for (int i = 0; i < p.count; ++i)
        out.push_back(eventText(p.events[i]));
    return out;
}

// Only note-ons count; the times come back as raw floats, so sums such as 4.6 + 5 need a tolerance
// when compared.
std::vector<float> startsOf(const ChordPhrase& p, int code)
{
    std::vector<float> out;
    for (int i = 0; i < p.count; ++i)
        if (p.events[i].status == 0x90 && p.events[i].code == code)
            out.push_back(p.events[i].time);
    return out;
}

// A rig with no humanizing, so velocities and times are exact.
struct Exact : Rig
{
    // The depth goes to 0 before a test plays its first chord, because velocities are drawn when
    // the chord is voiced. Clearing the recorder afterwards keeps setup traffic out of the
    // expected events.
    Exact(double rate = 44100.0) : Rig(rate)
    {
        seq->setParameter(ChordProcessor::kHumanizeDepth, 0.0f);
        recorder.events.clear();
    }
};

// ---------------------------------------------------------------------------
// Parameters

TEST(ChordProcessorParameters, TableAndDerivedDefaults)
{
    Rig rig;
    ChordProcessor& seq = *rig.seq;
    // The argument changes the count: 39 parameters with true, 20 with false. Adding a parameter
    // means changing both this test and the index lists below.
    EXPECT_EQ(seq.getParameterCount(true), 39);
    EXPECT_EQ(seq.getParameterCount(false), 20);
    EXPECT_STREQ(seq.getParameterInfo(0)->label, "Modul Active");
    EXPECT_STREQ(seq.getParameterInfo(17)->label, "Keep/Choke/Retune wrong held Notes");
    EXPECT_STREQ(seq.getParameterInfo(33)->key, "Phrase12");
    EXPECT_EQ(seq.getParameterInfo(33)->type, nullptr);
    EXPECT_STREQ(seq.getParameterInfo(34)->label, "D.I.C.E. Depth");
    // These indices pin the flags by position, so inserting a parameter in the middle of the table
    // shows up here as well as in the labels.
    const int flags3[] = {0, 34, 35, 36, 37, 38};
    const int flags0[] = {4, 12, 14, 15, 20, 22, 33};
    for (int i : flags3)
        EXPECT_EQ(seq.getParameterInfo(i)->flags, 3) << i;
    for (int i : flags0)
        EXPECT_EQ(seq.getParameterInfo(i)->flags, 0) << i;
    EXPECT_EQ(seq.getParameterInfo(19)->flags, 2);

    // None of these values were set by the test. They must follow from the defaults as soon as the
    // module exists, without a parameter change arriving first.
    EXPECT_EQ(seq.chordSpeed(), 1.0);
    EXPECT_EQ(seq.syncMode(), 0);
    EXPECT_EQ(seq.chordMode(), ChordProcessor::kDetect);
    EXPECT_EQ(seq.scaleChoice(), 1);
    EXPECT_EQ(seq.rootChoice(), 0);
    EXPECT_EQ(seq.layout(), 0);
    // Two octaves: the reason a voiced bass of 36 reaches the target as key 60 throughout the step
    // and playback tests.
    EXPECT_EQ(seq.transposeOffset(), 24);
    EXPECT_TRUE(seq.arpeggioMode());
    EXPECT_NEAR(seq.chordTime(), 0.002, 1e-6);
    EXPECT_EQ(seq.groove().mode(), SequencerGroove::kMaster);
    EXPECT_FLOAT_EQ(seq.groove().depth(), 1.0f);
    // The velocity amount is depth times the square root of depth, so a depth of 0.3 gives about
    // 0.164. The second check states the same number in plain form.
    EXPECT_NEAR(seq.humanizeVelocity(), 0.3 * std::sqrt(0.3), 1e-6);
    EXPECT_NEAR(seq.humanizeVelocity(), 0.164, 0.001);
    EXPECT_EQ(seq.humanizeTime(), 0.0f);
    EXPECT_EQ(seq.correctMode(), ChordProcessor::kChoked);
    // Lowest key a voicing may reach. The choices count up from 24, so 29 is choice 5.
    EXPECT_EQ(seq.bassLimit(), 29);
    EXPECT_TRUE(seq.autoInversion());
}

TEST(ChordProcessorParameters, EachParameterSetsWhatItDrives)
{
    Rig rig;
    ChordProcessor& seq = *rig.seq;
    // Phrase beats per host beat. Each further choice halves the speed: at 2.0 a 4-beat phrase
    // lasts two host beats, at 0.5 it lasts eight.
    const double speeds[] = {4.0, 2.0, 1.0, 0.5, 0.25};
    for (int c = 0; c < 5; ++c) {
        setChoice(seq, ChordProcessor::kSpeed, c, 5);
        EXPECT_EQ(seq.chordSpeed(), speeds[c]) << c;
        setChoice(seq, ChordProcessor::kTranspose, c, 5);
        // Choice 0 already transposes by one octave and choice 4 by five; no choice leaves the
        // pitch as voiced.
        EXPECT_EQ(seq.transposeOffset(), 12 * (c + 1)) << c;
    }
    // Thirteen choices cover one octave in semitones, both ends included: 24 + 0 = 24 and 24 + 12
    // = 36.
    setChoice(seq, ChordProcessor::kBassLimit, 12, 13);
    EXPECT_EQ(seq.bassLimit(), 36);
    setChoice(seq, ChordProcessor::kBassLimit, 0, 13);
    EXPECT_EQ(seq.bassLimit(), 24);
    seq.setParameter(ChordProcessor::kChordTime, 1.0f);
    EXPECT_NEAR(seq.chordTime(), 0.2, 1e-6);
    // One row per humanize mode with the two amounts it must give at the same depth.
    struct Humanize
    {
        int mode;
        float time;
        float velocity;
    };
    // 0.49 has the exact root 0.7, so the curved velocity amount is 0.49 * 0.7 = 0.343 while the
    // time amount stays linear at 0.49. Mode 0 humanizes velocity only, mode 1 time only and mode
    // 2 both; the unused amount must go to 0.
    seq.setParameter(ChordProcessor::kHumanizeDepth, 0.49f);
    for (const Humanize& h : {Humanize{0, 0.0f, 0.343f}, Humanize{1, 0.49f, 0.0f}, Humanize{2, 0.49f, 0.343f}}) {
        setChoice(seq, ChordProcessor::kHumanizeMode, h.mode, 3);
        EXPECT_NEAR(seq.humanizeTime(), h.time, 1e-6) << h.mode;
        EXPECT_NEAR(seq.humanizeVelocity(), h.velocity, 1e-6) << h.mode;
    }
    setChoice(seq, ChordProcessor::kMode, 0, 2);
    EXPECT_FALSE(seq.arpeggioMode());
    setChoice(seq, ChordProcessor::kChordLayout, 7, 8);
    EXPECT_EQ(seq.layout(), 7);
    seq.setParameter(ChordProcessor::kAutoInversion, 0.5f);
    EXPECT_FALSE(seq.autoInversion()) << "the switch turns on only above 0.5";
    setChoice(seq, ChordProcessor::kGrooveMode, 3, 8);
    EXPECT_EQ(seq.groove().mode(), SequencerGroove::kSwing8);
}

// ---------------------------------------------------------------------------
// Phrase editing

TEST(ChordPhraseEditing, InsertRefuseAndShorten)
{
    // Each case inserts code 10 at t. The expected number is the new note's index among the
    // note-ons in time order, or -1 when the insert is refused and the phrase stays as it was.
    struct Case
    {
        const char* what;
        std::vector<Note> before;
        float t;
        int expected;
        std::vector<std::string> after;
    };
    // A new note is 0.249 beats long, a little less than a sixteenth, so neighbours on the grid do
    // not touch. If a note of the same code starts sooner, the new one ends 0.001 before it: with
    // a neighbour at 1.2 the end moves from 1.249 to 1.199.
    const Case cases[] = {
        {"into an empty phrase", {}, 1.0f, 0, {"{90 10 127 0 1.0000 0}", "{80 10 0 0 1.2490 0}"}},
        {"ends before the next note of its code",
         {{1.2f, 1.4f, 10}},
         1.0f,
         0,
         {"{90 10 127 0 1.0000 0}", "{80 10 0 0 1.1990 0}", "{90 10 127 0 1.2000 0}", "{80 10 0 0 1.4000 0}"}},
        {"inside a note of its code is refused", {{0.98f, 1.5f, 10}}, 1.0f, -1, {"{90 10 127 0 0.9800 0}", "{80 10 0 0 1.5000 0}"}},
        {"at the end of a note of its code",
         {{0.98f, 1.5f, 10}},
         1.5f,
         1,
         {"{90 10 127 0 0.9800 0}", "{80 10 0 0 1.5000 0}", "{90 10 127 0 1.5000 0}", "{80 10 0 0 1.7490 0}"}},
        {"another code overlaps freely",
         {{0.5f, 2.0f, 12}},
         1.0f,
         1,
         {"{90 12 127 0 0.5000 0}", "{90 10 127 0 1.0000 0}", "{80 10 0 0 1.2490 0}", "{80 12 0 0 2.0000 0}"}},
    };
    for (const Case& c : cases) {
        // A new rig per case keeps an earlier insert from leaving events or a count behind.
        Rig rig;
        load(*rig.seq, 0, makePhrase(c.before));
        EXPECT_EQ(rig.seq->insertNote(0, c.t, 10), c.expected) << c.what;
        EXPECT_EQ(eventsOf(rig.seq->phrase(0)), c.after) << c.what;
    }
}

TEST(ChordPhraseEditing, InsertTakesTheDefaultVelocityAndStartsUnmuted)
{
    Rig rig;
    const std::int32_t velocity = 77;
    // The default velocity is asked from the module's surroundings under this id, here answered by
    // the node two levels up. The answer counts only as a four-byte integer.
    rig.grandparent.answer(nox::fourcc("dfvl"), velocity);
    // The slots keep a deleted muted note behind the phrase's count.
    load(*rig.seq, 0, makePhrase({{9.0f, 9.5f, 3, 1, 2, ChordPhrase::kMuted}}));
    // The count drops to 0 while the old strum 2 and muted flag remain in the slots. An insert
    // that wrote only some of the fields would inherit them.
    rig.seq->deleteNote(0, 0);
    ASSERT_EQ(rig.seq->phrase(0).count, 0);
    ASSERT_EQ(rig.seq->insertNote(0, 2.0f, 10), 0);
    // Strum 0 and flags 0 show that the insert sets the whole event and does not take over the
    // deleted note's values.
    EXPECT_EQ(eventsOf(rig.seq->phrase(0)), (std::vector<std::string>{"{90 10 77 0 2.0000 0}", "{80 10 0 0 2.2490 0}"}));
    // Any other answer than four bytes gives 127.
    rig.grandparent.answer(nox::fourcc("dfvl"), std::int16_t(50));
    // The answer is now two bytes long. It must not be read as 50, nor may the 77 from the earlier
    // answer stay in use.
    ASSERT_EQ(rig.seq->insertNote(0, 3.0f, 10), 1);
    // The first note fills events 0 and 1, so the second note's note-on is event 2.
    EXPECT_EQ(rig.seq->phrase(0).events[2].velocity, 127);
}

TEST(ChordPhraseEditing, CopyToFourBars)
{
    // The loop's end and where the copies of the note at 0.5 must start. Four bars are 16 beats,
    // and each copy is moved by one more loop length.
    struct Case
    {
        float loopEnd;
        std::vector<float> starts;
    };
    // With a 5-beat loop the copies begin at 0, 5, 10 and 15. The note at 0.5 still fits as 15.5,
    // but the one at 4.6 would land on 19.6, past beat 16.
    const Case cases[] = {
        {4.0f, {0.5f, 4.5f, 8.5f, 12.5f}},
        {5.0f, {0.5f, 5.5f, 10.5f, 15.5f}},
        {0.5f, {0.5f}}, // shorter than a beat: nothing happens
    };
    for (const Case& c : cases) {
        ChordPhrase p = makePhrase({{0.5f, 1.0f, 8}}, 0.0f, c.loopEnd);
        // A note at 4.6 lies inside the 5-beat loop; its last copy (19.6) falls away.
        if (c.loopEnd == 5.0f)
            p = makePhrase({{0.5f, 1.0f, 8}, {4.6f, 4.9f, 14}}, 0.0f, 5.0f);
        Rig rig;
        load(*rig.seq, 0, p);
        rig.seq->copyPhraseToFourBars(0);
        // This is a reference to the live phrase, read after the edit and before the rig goes
        // away.
        const ChordPhrase& out = rig.seq->phrase(0);
        EXPECT_EQ(startsOf(out, 8), c.starts) << c.loopEnd;
        // Only a copy that really took place moves the loop to 0-16. The half-beat loop is
        // refused, so its bounds are not checked against 16.
        if (c.loopEnd >= 1.0f) {
            EXPECT_EQ(out.start, 0.0f);
            EXPECT_EQ(out.end, 16.0f);
        }
        // The copies of 4.6 are sums of floats that have no exact value, hence the tolerance here,
        // while the halves above compare exactly.
        if (c.loopEnd == 5.0f) {
            const std::vector<float> strums = startsOf(out, 14);
            const std::vector<float> expected = {4.6f, 9.6f, 14.6f};
            ASSERT_EQ(strums.size(), expected.size());
            for (size_t i = 0; i < strums.size(); ++i)
                EXPECT_NEAR(strums[i], expected[i], 1e-5) << i;
        }
    }
}

TEST(ChordPhraseEditing, MoveOntoOrIntoANoteOfTheSameCode)
{
    // The target beat of the moved note and the whole phrase expected afterwards. Both cases keep
    // the moved note's length of 0.5.
    struct Case
    {
        const char* what;
        float to;
        std::vector<std::string> after;
    };
    // Notes: code 10 at 0-0.5, code 10 at 2-3; the first one moves.
    const Case cases[] = {
        {"onto the start removes the other", 2.0f, {"{90 10 127 0 2.0000 0}", "{80 10 0 0 2.5000 0}"}},
        {"into the middle shortens the other",
         2.5f,
         {"{90 10 127 0 2.0000 0}", "{80 10 0 0 2.4999 0}", "{90 10 127 0 2.5000 0}", "{80 10 0 0 3.0000 0}"}},
    };
    for (const Case& c : cases) {
        Rig rig;
        load(*rig.seq, 0, makePhrase({{0.0f, 0.5f, 10}, {2.0f, 3.0f, 10}}));
        // The arguments are phrase, note index, new beat and new code. The code stays at 10
        // because only notes of the same code get in each other's way.
        EXPECT_EQ(rig.seq->moveNote(0, 0, c.to, 10), 0);
        EXPECT_EQ(eventsOf(rig.seq->phrase(0)), c.after) << c.what;
    }
}

TEST(ChordPhraseEditing, DeletePasteAndFindNotes)
{
    Rig rig;
    load(*rig.seq, 0, makePhrase({{0.0f, 0.5f, 8}, {1.0f, 1.5f, 60}, {5.0f, 5.5f, 62}}, 0.0f, 8.0f));
    // Counts the change messages sent to the pattern model's listeners. An edit that changes
    // nothing must not raise it.
    const int notices = rig.seq->patternNotices();
    // Notes are counted from 0 by their note-ons, so the three notes are 0 to 2 and index 3 is out
    // of range.
    rig.seq->deleteNote(0, 3); // past the last note-on
    EXPECT_EQ(rig.seq->phrase(0).count, 6);
    EXPECT_EQ(rig.seq->patternNotices(), notices);
    rig.seq->deleteNote(0, 1);
    // Both events of the middle note are gone. A note-off left behind would break the pairing that
    // every later edit depends on.
    EXPECT_EQ(eventsOf(rig.seq->phrase(0)), (std::vector<std::string>{"{90 8 127 0 0.0000 0}", "{80 8 0 0 0.5000 0}",
                                                                       "{90 62 127 0 5.0000 0}", "{80 62 0 0 5.5000 0}"}));
    EXPECT_EQ(rig.seq->patternNotices(), notices + 1);

    ChordBarClipboard& clip = rig.seq->barClipboard();
    clip.count = 1;
    // Start within the bar, length, code, velocity and strum. A span stores a length and not an
    // end, so it can be pasted into any bar.
    clip.spans[0] = {0.25f, 0.5f, 14, 90, 2, 0, 0};
    // Bars count from 0, so bar 1 begins at beat 4: the span starts at 4 + 0.25 = 4.25 and ends at
    // 4.25 + 0.5 = 4.75. The old note at 5.0 had to go, the one at 0.0 lies outside and stays.
    rig.seq->pasteBar(0, 1); // replaces the notes of beats 4-8
    EXPECT_EQ(eventsOf(rig.seq->phrase(0)), (std::vector<std::string>{"{90 8 127 0 0.0000 0}", "{80 8 0 0 0.5000 0}",
                                                                       "{90 14 90 2 4.2500 0}", "{80 14 0 0 4.7500 0}"}));
    EXPECT_EQ(rig.seq->phrase(0).end, 8.0f) << "the loop stays";

    // Code 0 never starts a note; a start at the loop's very end does not play.
    ChordPhrase p = makePhrase({{0.5f, 1.0f, 0}, {3.96f, 3.99f, 8}});
    // The code-0 note is skipped and 3.96 lies too close to the end of the 4-beat loop, so there
    // is nothing to start with.
    EXPECT_EQ(chord_phrase_edit::firstPlayableEvent(p), -1);
    p = makePhrase({{0.5f, 1.0f, 0}, {1.0f, 2.0f, 8}});
    // The result is an event index and not a note index: events 0 and 1 are the code-0 pair, which
    // makes the code-8 note-on event 2 and its note-off event 3.
    EXPECT_EQ(chord_phrase_edit::firstPlayableEvent(p), 2);
    EXPECT_EQ(chord_phrase_edit::findNoteOff(p, 2), 3);
}

TEST(ChordPhraseEditing, PhrasesNeverPassTheirCapacity)
{
    Rig rig;
    ChordPhrase full;
    // The events are written directly in time order, with each note ending 0.005 beats after it
    // starts and before the next one at 0.01, so no sorting is needed.
    for (int i = 0; i < 255; ++i) {
        const float t = 0.01f * float(i);
        full.events[full.count++] = {0x90, std::uint8_t(60 + i % 40), 100, 0, t, 0};
        full.events[full.count++] = {0x80, std::uint8_t(60 + i % 40), 0, 0, t + 0.005f, 0};
    }
    // A lone note-on brings the count from 510 to 511, one below the full 512 slots. An insert
    // needs two events and must be refused whole and not write half a note.
    full.events[full.count++] = {0x90, 99, 100, 0, 3.0f, 0};
    ASSERT_EQ(full.count, 511);
    load(*rig.seq, 0, full);
    EXPECT_EQ(rig.seq->insertNote(0, 3.5f, 20), -1) << "more than 510 events";
    EXPECT_EQ(rig.seq->phrase(0).count, 511);

    // 200 notes repeated to four bars would be 800.
    ChordPhrase many;
    // Spread over 0 to 3.99 beats, so all of them lie inside the default 4-beat loop and each
    // would be copied four times.
    for (int i = 0; i < 200; ++i) {
        many.events[many.count++] = {0x90, std::uint8_t(1 + i % 100), 100, 0, 0.02f * float(i), 0};
        many.events[many.count++] = {0x80, std::uint8_t(1 + i % 100), 0, 0, 0.02f * float(i) + 0.01f, 0};
    }
    load(*rig.seq, 1, many);
    rig.seq->copyPhraseToFourBars(1);
    EXPECT_LE(rig.seq->phrase(1).count, ChordPhrase::kCapacity);
    // An even count shows that copying stopped between notes: cutting off at an odd slot would
    // leave a note-on without its note-off.
    EXPECT_EQ(rig.seq->phrase(1).count % 2, 0);

    ChordBarClipboard& clip = rig.seq->barClipboard();
    // Fills the clipboard and then pastes into the phrase that the copy above has already filled,
    // so the limit is met from both sides.
    clip.count = ChordBarClipboard::kCapacity;
    for (int i = 0; i < clip.count; ++i)
        clip.spans[i] = {0.03f * float(i), 0.01f, std::uint8_t(1 + i % 100), 90, 0, 0, 0};
    // Bar 3 is the last of the four bars that the phrase now covers, beats 12 to 16.
    rig.seq->pasteBar(1, 3);
    EXPECT_LE(rig.seq->phrase(1).count, ChordPhrase::kCapacity);

    // 400 notes give 800 events, more than a phrase holds. The import must fill the phrase exactly
    // and drop the rest instead of refusing the file.
    Bytes track;
    for (int i = 0; i < 400; ++i)
        track.insert(track.end(), {0x00, 0x90, 40, 100, 0x10, 0x80, 40, 0});
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    smf_test::FileBuilder file;
    file.track(track);
    const Bytes bytes = file.build();
    ASSERT_TRUE(rig.seq->setData(ChordProcessor::kDataImport, bytes.data(), int(bytes.size())));
    EXPECT_EQ(rig.seq->phrase(0).count, ChordPhrase::kCapacity);
}

TEST(ChordPhraseEditing, ImportKeepsFileOrderAndMakesGhostStrums)
{
    // The import writes into the current phrase, which is phrase 0 in a new module.
    Rig rig;
    smf_test::FileBuilder file;
    // Code 19 at 0 and its release at once; code 8 from beat 1 to 2; a
    // release of a low code at the very end is dropped.
    file.track({0x00, 0x90, 19, 90, 0x00, 0x80, 19, 0, 0x83, 0x60, 0x90, 8, 100, 0x83, 0x60, 0x80, 8, 0,
                0x83, 0x60, 0x80, 5, 0, 0x00, 0xFF, 0x2F, 0x00});
    // The delta bytes 0x83 0x60 decode to 3 * 128 + 96 = 480 ticks, one beat, which puts code 8 at
    // beat 1 and its release at beat 2.
    const Bytes bytes = file.build();
    ASSERT_TRUE(rig.seq->setData(ChordProcessor::kDataImport, bytes.data(), int(bytes.size())));
    const ChordPhrase& p = rig.seq->phrase(0);
    // A release in the same tick as its note-on would give a note of no length. Code 19 comes back
    // 0.03 beats long and with velocity 30 instead of 90, while code 8 keeps its velocity and its
    // full beat.
    EXPECT_EQ(eventsOf(p), (std::vector<std::string>{"{90 19 30 0 0.0000 0}", "{80 19 0 0 0.0300 0}",
                                                      "{90 8 100 0 1.0000 0}", "{80 8 0 0 2.0000 0}"}));
    EXPECT_EQ(p.start, 0.0f);
    // The last event of the file lies at beat 3, yet the loop ends on the full bar.
    EXPECT_EQ(p.end, 4.0f);
}

// ---------------------------------------------------------------------------
// Voicing

TEST(ChordVoicing, TablesHoldTheirRows)
{
    using chord_voicing::kTable;
    // Expected start of one table row. The table is indexed by layout, chord type, inversion and
    // then note slot.
    struct Row
    {
        int layout;
        int type;
        int inversion;
        std::vector<int> values; // up to the -1
    };
    // The values are keys for a chord on root 0; the root is added later. A 0 inside a row is an
    // entry like the others and keeps its slot, only a negative value ends the row.
    const Row rows[] = {
        {0, 0, 0, {36, 43, 52, 60, 67, 76, 84}},
        {1, 0, 0, {36, 43, 52, 55, 0, 60, 64}},
        {2, 0, 0, {36, 43, 48, 52, 55, 60}},
        {3, 0, 0, {36, 43, 0, 0, 52}},
        {4, 0, 0, {43, 0, 48, 0, 52}},
        {5, 0, 0, {36, 55, 64}},
        {6, 0, 0, {36, 43}},
        {7, 0, 0, {36, 48, 60}},
        {0, 25, 1, {36, 43, 52, 64, 72, 82, 85}},
        {1, 20, 1, {36, 43, 52, 64, 67, 72, 74}},
        {2, 17, 1, {0, 48, 55, 60, 62, 67}},
        {3, 25, 2, {52, 60, 61, 67, 70}},
        {0, 14, 2, {36, 42, 51, 66, 75, 81, 90}},
        // Tones outside their type, kept.
        {0, 3, 0, {36, 43, 51, 60, 67, 76, 82}},
        {0, 5, 0, {36, 43, 51, 60, 67, 76, 81}},
        {0, 7, 0, {36, 43, 51, 60, 67, 76, 83}},
        {0, 11, 0, {36, 42, 51, 60, 66, 76, 82}},
        {0, 14, 0, {36, 42, 51, 60, 66, 76, 81}},
        {1, 12, 0, {36, 42, 51, 54, 59, 60, 63}},
        {1, 12, 1, {36, 42, 51, 63, 66, 71, 72}},
        {1, 12, 2, {36, 42, 51, 59, 60, 63, 66}},
        {1, 19, 0, {36, 43, 51, 55, 58, 60, 64}},
        {3, 12, 0, {36, 42, 47, 0, 51}},
        {3, 12, 1, {42, 0, 51, 59, 60}},
        {3, 12, 2, {51, 60, 0, 66, 71}},
        {5, 17, 0, {36, 58, 62}},
        {5, 21, 0, {36, 52, 62}},
    };
    for (const Row& r : rows) {
        std::vector<int> got;
        // The limit of 10 matters for a row that uses all its slots and has no -1 to stop the
        // loop.
        for (int j = 0; j < 10 && kTable[r.layout][r.type][r.inversion][j] >= 0; ++j)
            got.push_back(kTable[r.layout][r.type][r.inversion][j]);
        EXPECT_EQ(got, r.values) << "layout " << r.layout << " type " << r.type << " inversion " << r.inversion;
    }
    // Inversions that do not exist.
    struct Missing
    {
        int layout;
        int type;
        int inversion;
    };
    // A missing inversion is marked by -1 in its first slot. The voicing search depends on this to
    // give such a row its prohibitive cost.
    for (const Missing& m : {Missing{1, 18, 1}, Missing{1, 25, 2}, Missing{2, 0, 2}, Missing{2, 18, 1}, Missing{4, 0, 1},
                             Missing{5, 3, 2}, Missing{6, 0, 1}, Missing{7, 24, 2}})
        EXPECT_EQ(kTable[m.layout][m.type][m.inversion][0], -1) << m.layout << " " << m.type << " " << m.inversion;
    // The counterpart: rows near the missing ones that do exist. Their first slot may be 0, so the
    // test is for not negative and not for above zero.
    for (const Missing& m : {Missing{1, 20, 1}, Missing{2, 17, 1}, Missing{3, 25, 1}, Missing{0, 25, 2}})
        EXPECT_GE(kTable[m.layout][m.type][m.inversion][0], 0) << m.layout << " " << m.type << " " << m.inversion;
}

TEST(ChordVoicing, ChoosesOctaveAndInversionAgainstTheReference)
{
    Exact rig;
    ChordProcessor& seq = *rig.seq;
    setChoice(seq, ChordProcessor::kChordLayout, 5, 8); // 3-Note
    // A chord is given by root, then type, with type 1 for minor. Root 2 raises each table value
    // by 2, which turns the bass 36 into 38.
    seq.setChord(Chord{2, 1, 0}, 100);                    // D minor, no reference
    seq.playChordNow();
    EXPECT_EQ(std::vector<int>(seq.chordNotes(), seq.chordNotes() + 3), (std::vector<int>{38, 57, 65}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(seq.noteList().sorted[i].velocity, 100) << "no humanizing: the chord velocity";

    // C major Wide becomes the reference after 5,000 samples of sounding.
    setChoice(seq, ChordProcessor::kChordLayout, 0, 8);
    // Raises the lowest allowed key to 36, so a C chord may sit on its table row but nothing may
    // go an octave below it.
    setChoice(seq, ChordProcessor::kBassLimit, 12, 13); // C2
    seq.setChord(Chord{0, 0, 0}, 100);
    seq.playChordNow();
    // The reference is only taken once a chord has lasted, so that passing chords do not steer the
    // next voicing. After exactly 5,000 samples it is still unset; one more block of 500 crosses
    // the limit.
    rig.run(5000, 500);
    EXPECT_EQ(seq.referenceNotes()[0], -1);
    rig.run(500, 500);
    EXPECT_EQ(std::vector<int>(seq.referenceNotes(), seq.referenceNotes() + 7),
              (std::vector<int>{36, 43, 52, 60, 67, 76, 84}));
    seq.setChord(Chord{5, 0, 0}, 100); // F major
    // The arguments are octave and inversion. F adds 5 to the bass, 36 + 5 = 41, and one octave
    // down gives 29, below the limit of 36. The cost of 1,000 stands for not allowed.
    EXPECT_EQ(seq.voicingCost(-1, 0), 1000.0f) << "29 lies below C2";
    EXPECT_EQ(seq.voicingCost(-1, 1), 1000.0f);
    EXPECT_LT(seq.voicingCost(0, 0), 1000.0f);
    seq.playChordNow();
    EXPECT_GE(*std::min_element(seq.chordNotes(), seq.chordNotes() + 7), 36);
    // The bass may not leave the middle octave downwards, even though the lower one might lie
    // closer to the reference.
    EXPECT_EQ(seq.chordNotes()[0], 41) << "never the -1 octave";

    // Brass has only one inversion: the others cost 1,000.
    setChoice(seq, ChordProcessor::kChordLayout, 4, 8);
    EXPECT_EQ(seq.voicingCost(0, 1), 1000.0f);
    EXPECT_EQ(seq.voicingCost(0, 2), 1000.0f);

    // The reference goes once every key has been up for 70,000 samples.
    rig.midi(0x90, 60, 100);
    rig.midi(0x80, 60, 0);
    // (The stop 100 samples after the key went up counts again from 0.)
    rig.run(69000, 1000);
    EXPECT_GE(seq.referenceNotes()[0], 0);
    // 69,000 + 3,000 = 72,000 samples pass the 70,000 even with the roughly 100 samples lost to
    // the restart of the count.
    rig.run(3000, 1000);
    EXPECT_EQ(seq.referenceNotes()[0], -1);
}

TEST(ChordVoicing, NoChordOnlyReleases)
{
    Exact rig;
    ChordProcessor& seq = *rig.seq;
    // In this mode the chord itself goes to the target and no transposition is added: the bass
    // arrives as 36, not as the 60 that steps give.
    setChoice(seq, ChordProcessor::kMode, 0, 2); // Manual: the chord sounds as it is
    seq.setChord(Chord{0, 0, 0}, 90);
    seq.playChordNow();
    rig.run(64, 64);
    EXPECT_EQ(keysOf(rig.recorder.events, kEventStep), (std::vector<int>{36, 43, 52, 60, 67, 76, 84}))
        << "manual chords sound at the voicing's own pitch";
    rig.recorder.events.clear();
    // Root and type -1 mean that there is no chord. Playing it ends what sounds and starts
    // nothing, so a chord that vanishes leaves no note hanging.
    seq.setChord(Chord{-1, -1, 0}, 90);
    seq.playChordNow();
    rig.flush();
    EXPECT_EQ(keysOf(rig.recorder.events, 0x80), (std::vector<int>{36, 43, 52, 60, 67, 76, 84}));
    EXPECT_TRUE(keysOf(rig.recorder.events, kEventStep).empty());
}

TEST(ChordVoicing, HumanizedVelocityDrawsFromTheEngineGenerator)
{
    Rig rig;
    ChordProcessor& seq = *rig.seq;
    seq.setParameter(ChordProcessor::kHumanizeDepth, 1.0f); // velocity amount 1: all random
    setChoice(seq, ChordProcessor::kChordLayout, 6, 8);      // 2-Note
    // The generator is seeded twice with the same number: the first run shows the test what will
    // be drawn, the second hands the same values to the module. Anything else drawing in between
    // would shift the sequence.
    platform::seedRandom15(99);
    const int a = platform::random15();
    const int b = platform::random15();
    platform::seedRandom15(99);
    seq.setChord(Chord{0, 0, 0}, 100);
    seq.playChordNow();
    // The factor maps the 15-bit range onto velocities, 32767 * 0.00387585 being about 127, and
    // the lower bound keeps a draw near 0 from becoming a velocity of 0. At full depth the chord's
    // 100 has no share in the result.
    EXPECT_EQ(seq.noteList().arrival[0].velocity, std::max(1, int(a * 0.0038758507)));
    // One draw per note, in the order in which the notes enter the list.
    EXPECT_EQ(seq.noteList().arrival[1].velocity, std::max(1, int(b * 0.0038758507)));
}

// ---------------------------------------------------------------------------
// Chord steps

// A C major chord in the 3-Note layout (36, 55, 64) or another layout, at
// key velocity 127, without humanizing.
struct StepRig : Exact
{
    // The layout is chosen before the chord is played because the voicing is made at that moment.
    // Afterwards the note list is ready and the recorder is empty.
    explicit StepRig(int layout = 5, double rate = 44100.0) : Exact(rate)
    {
        setChoice(*seq, ChordProcessor::kChordLayout, layout, 8);
        seq->setChord(Chord{0, 0, 0}, 127);
        seq->playChordNow();
        flush();
        recorder.events.clear();
    }
    // Plays one step and returns the keys that sound at once. Notes that a strum delays are still
    // waiting when this returns, so strummed codes need more running time before they can be read.
    std::vector<int> step(int code, int velocity = 90, int strum = 1)
    {
        recorder.events.clear();
        seq->playChordStep(code, velocity, strum, 0);
        flush();
        return keysOf(recorder.events, kEventStep);
    }
};

TEST(ChordSteps, CodesPlayTheirNotes)
{
    // The setup codes only place the pointer for the code under test; 36, 37 and 38 put it on the
    // first, second and last of three notes.
    struct Case
    {
        const char* what;
        int layout;
        std::vector<int> setup; // codes run first
        int code;
        std::vector<int> keys;  // with the transpose offset 24
    };
    // The three notes are heard as 60, 79 and 88. From pointer 2 a pair one step up wraps to 60
    // and a pair two steps up reaches (2 + 2) mod 3 = 1, key 79. The pair that avoids the bass
    // wraps to 79 instead of 60. Codes from 84 count notes from the lowest, so 86 finds no third
    // note in a two-note layout.
    const Case cases[] = {
        {"bass", 5, {}, 8, {60}},
        {"pointer 2 and its pair wraps to 0", 5, {38}, 62, {88, 60}},
        {"pointer 0 pair", 5, {36}, 62, {60, 79}},
        {"pair two up wraps", 5, {38}, 64, {88, 79}},
        {"pair avoids the bass", 5, {38}, 66, {88, 79}},
        {"with the bass", 5, {37}, 70, {79, 60}},
        {"with the top", 5, {37}, 72, {79, 88}},
        {"all at once", 5, {}, 74, {60, 79, 88}},
        {"all but the bass", 5, {}, 75, {79, 88}},
        {"n-th lowest", 5, {}, 85, {79}},
        {"strum without the bass, up", 5, {}, 3, {79, 88}},
        {"strum of all", 5, {}, 14, {60, 79, 88}},
        {"codes above 101 do nothing", 5, {}, 102, {}},
        {"pointer moves play nothing", 5, {}, 40, {}},
        {"code 84 over two notes: the lowest", 6, {}, 84, {60}},
        {"code 86 over two notes: nothing", 6, {}, 86, {}},
    };
    for (const Case& c : cases) {
        StepRig rig(c.layout);
        for (int code : c.setup)
            rig.step(code);
        std::vector<int> keys = rig.step(c.code);
        if (c.code == 3 || c.code == 14) {
            // The strum's later notes come after their delays.
            rig.run(2000, 64);
            // The recorder was cleared when the step began and not since, so this reads the whole
            // strum including its first note.
            keys = keysOf(rig.recorder.events, kEventStep);
        }
        EXPECT_EQ(keys, c.keys) << c.what;
    }
}

TEST(ChordSteps, PointerMoves)
{
    // The codes run one after another on the same rig, and each pointer listed is the one left
    // after the code in the same place.
    struct Case
    {
        int layout;
        std::vector<int> codes;
        std::vector<int> pointers;
    };
    // The pointer starts at 0 and has three places in most rows. Code 40 climbs 1, 2 and wraps to
    // 0, from where 43 goes on climbing; 58 turns round at both ends; 46 goes down, from 0 to the
    // top first; 51 stays on the top note.
    const Case cases[] = {
        {5, {58, 58, 58, 58, 58, 58}, {1, 2, 1, 0, 1, 2}}, // ping-pong over 3 notes
        {7, {40, 40, 40, 43, 43}, {1, 2, 0, 1, 2}},
        {5, {44, 44, 44}, {1, 2, 1}},
        {5, {46, 46}, {2, 1}},
        {5, {39, 38, 36}, {1, 2, 0}},
        {5, {51, 51, 51, 51}, {2, 2, 2, 2}},
        {0, {50, 50, 50, 50}, {2, 3, 4, 3}}, // 7 notes, table A pattern 2
    };
    for (const Case& c : cases) {
        StepRig rig(c.layout);
        std::vector<int> got;
        for (int code : c.codes) {
            rig.step(code);
            got.push_back(rig.seq->arpPointer());
        }
        EXPECT_EQ(got, c.pointers) << "layout " << c.layout << " first code " << c.codes[0];
    }
    // One note: codes 37 and 53 both give pointer 0.
    for (int code : {37, 53}) {
        // Starts from the 7-note layout so that the pointer can be left far outside the list
        // before the list shrinks.
        Exact rig;
        ChordProcessor& seq = *rig.seq;
        seq.setChord(Chord{0, 0, 0}, 127);
        seq.playChordNow();
        rig.flush();
        seq.playChordStep(38, 90, 0, 0); // pointer 6 of 7
        // Leave only the lowest note in the list.
        const_cast<ChordNoteList&>(seq.noteList()).count = 1;
        // Code 37 asks for the second note and 53 for a random one above the bass. With one note
        // neither exists, and pointer 1 would read past the end of the list.
        seq.playChordStep(code, 90, 0, 0);
        EXPECT_EQ(seq.arpPointer(), 0) << code;
    }
}

TEST(ChordSteps, VelocityStrumTimingAndRelease)
{
    // The rate of 48 kHz instead of 44.1 shows that the strum delays follow the sample rate.
    StepRig rig(5, 48000.0);
    ChordProcessor& seq = *rig.seq;
    EXPECT_EQ(seq.stepVelocity(127), 127) << "179 is clamped";
    // The step's velocity is scaled by the velocity of the chord. This 126 is the value that the
    // strum lines at the end of this test expect.
    EXPECT_EQ(seq.stepVelocity(90), 126);
    EXPECT_EQ(seq.stepVelocity(0), 1) << "a note-on never leaves with velocity 0";

    seq.setParameter(ChordProcessor::kChordTime, 0.5f); // exp 0.01..1: 0.1 s
    rig.recorder.events.clear();
    seq.playChordStep(14, 90, 1, 0);
    rig.run(3000, 100);
    std::vector<long long> times;
    for (const Received& r : rig.recorder.events)
        if (r.kind() == kEventStep)
            times.push_back(r.sample - rig.recorder.events.front().sample);
    // The middle of the parameter gives a tenth of the longest time, 0.2 s / 10 = 0.02 s, and 0.02
    // * 48000 = 960 samples. Strum type 1 spaces the notes evenly by that amount.
    EXPECT_EQ(times, (std::vector<long long>{0, 960, 1920}));

    // The note-off of the code ends its notes, transposed like them.
    rig.recorder.events.clear();
    // The module remembers the keys it sent for each code and releases those, so the note-offs fit
    // even if the chord has changed since.
    seq.releaseStepNotes(14);
    EXPECT_EQ(keysOf(rig.recorder.events, 0x80), (std::vector<int>{60, 79, 88}));
    rig.recorder.events.clear();
    // Releasing empties the record of that code, so a repeated note-off sends nothing.
    seq.releaseStepNotes(14);
    EXPECT_TRUE(rig.recorder.events.empty());
    // Code 127 keeps its own notes.
    seq.playChordStep(8, 90, 0, 0);
    // The notes are recorded under code 8, and releasing another code must leave them sounding.
    seq.releaseStepNotes(127);
    EXPECT_TRUE(keysOf(rig.recorder.events, 0x80).empty());

    // Strum type 0: delays from the engine's generator, accumulating; the
    // root sounds at once. Each note draws its delay, then its velocity.
    seq.setParameter(ChordProcessor::kChordTime, 1.0f); // 0.2 s
    platform::seedRandom15(5);
    // Three notes with two draws each. Even places are delays and odd places velocities, and the
    // velocity draw is taken even with humanizing off, which is why the delays below sit at 2 and
    // 4.
    int draws[6];
    for (int& d : draws)
        d = platform::random15();
    // The factor is 0.5 / 32767, so one delay is at most half the chord time: 48000 * 0.5 * 0.2 =
    // 4,800 samples. Each delay is cut to whole samples before it is added, and the sum here must
    // be formed in the same way.
    auto part = [&](int r) { return int(48000.0 * r * 1.5259255e-5 * seq.chordTime()); };
    const long long second = part(draws[2]);
    // Delays add up from note to note, so this starts from the second note's delay. The draw for
    // the root, draws[0], is used up without delaying it.
    const long long third = second + part(draws[4]);
    platform::seedRandom15(5);
    rig.recorder.events.clear();
    seq.playChordStep(14, 90, 0, 0);
    // Two delays of at most 4,800 samples make 9,600, so the last note has gone out whatever the
    // draws were.
    rig.run(10000, 100);
    std::vector<Line> lines = noteLines(rig.recorder.events);
    ASSERT_EQ(lines.size(), 3u);
    const long long at = std::get<0>(lines[0]);
    EXPECT_EQ(lines[0], (Line{at, kEventStep, 60, 126})) << "the root sounds first";
    EXPECT_EQ(lines[1], (Line{at + second, kEventStep, 79, 126}));
    EXPECT_EQ(lines[2], (Line{at + third, kEventStep, 88, 126}));
}

TEST(ChordSteps, AFullCodeReleasesItsOldestNote)
{
    StepRig rig(5);
    ChordProcessor& seq = *rig.seq;
    // Ten is the number of notes a code can remember. The same pitch each time is enough, because
    // every step takes an entry of its own.
    for (int i = 0; i < 10; ++i)
        seq.playChordStep(8, 90, 0, 0);
    rig.recorder.events.clear();
    seq.playChordStep(8, 90, 0, 0);
    // The eleventh step must free an entry, and the note in it gets its note-off first. Simply
    // overwriting it would leave a sounding note that nobody could release.
    EXPECT_EQ(keysOf(rig.recorder.events, 0x80), (std::vector<int>{60}));
    rig.recorder.events.clear();
    seq.releaseStepNotes(8);
    EXPECT_EQ(keysOf(rig.recorder.events, 0x80).size(), 10u) << "every note sent is released";
}

TEST(ChordSteps, APointerFromABiggerChordIsBroughtIn)
{
    Exact rig;
    ChordProcessor& seq = *rig.seq;
    seq.setChord(Chord{0, 0, 0}, 127); // Wide: 7 notes
    seq.playChordNow();
    rig.flush();
    // Code 38 goes to the last of the seven notes, and the pointer keeps that place when the chord
    // is exchanged.
    seq.playChordStep(38, 90, 0, 0); // pointer 6
    setChoice(seq, ChordProcessor::kChordLayout, 6, 8);
    seq.playChordNow(); // 2 notes
    rig.flush();
    rig.recorder.events.clear();
    seq.playChordStep(60, 90, 0, 0);
    // The two notes are 36 and 43, heard as 60 and 67. The stale pointer 6 is limited to the last
    // note; taking it modulo 2 would give 60 instead.
    EXPECT_EQ(keysOf(rig.recorder.events, kEventStep), (std::vector<int>{67})) << "the top note of two";
}

TEST(ChordSteps, RandomPointersDrawFromTheEngineGenerator)
{
    for (const int code : {52, 53}) {
        StepRig rig(5); // 3 notes
        platform::seedRandom15(3 + code);
        const int r = platform::random15();
        // Code 52 draws from all three notes and 53 from those above the bass. The factors are 2.9
        // and 1.9 and not 3 and 2, so that the largest draw, 32767, still gives pointer 2 and not
        // one past the end.
        const int expected = code == 52 ? int(r / 32767.0 * 2.9) : 1 + int(r / 32767.0 * 1.9);
        // Seeding comes after the rig is built, so draws made while its chord was set up cannot
        // shift the sequence.
        platform::seedRandom15(3 + code);
        rig.step(code);
        EXPECT_EQ(rig.seq->arpPointer(), expected) << code;
    }
}

// ---------------------------------------------------------------------------
// Commands, latch and sync

TEST(ChordProcessorCommands, PlayStopAndPendingReset)
{
    Exact rig;
    ChordProcessor& seq = *rig.seq;
    load(seq, 0, makePhrase({{0.0f, 0.5f, 8}}));
    const int tran = nox::fourcc("tran");
    // The fourth word of this answer tells whether playing was ordered. It changes with the
    // command itself, one block before the phrase really runs.
    auto playMode = [&] {
        int length = 0;
        return static_cast<const std::int32_t*>(seq.getData(tran, &length))[3];
    };
    // The command takes no data and only notes the wish to play; the phrase starts inside the next
    // processed block.
    ASSERT_TRUE(seq.setData(ChordProcessor::kDataPlay, nullptr, 0));
    EXPECT_EQ(playMode(), 1);
    rig.run(512, 512);
    EXPECT_TRUE(seq.isPlaying()) << "the next block starts the current phrase";
    EXPECT_EQ(keysOf(rig.recorder.events, kEventStep), (std::vector<int>{60}));
    rig.run(4096, 512);
    EXPECT_TRUE(seq.isPlaying()) << "no key went down, so none going up stops it";
    ASSERT_TRUE(seq.setData(nox::fourcc("stop"), nullptr, 0));
    rig.flush();
    EXPECT_FALSE(seq.isPlaying());
    EXPECT_EQ(playMode(), 0);

    ASSERT_TRUE(seq.setData(nox::fourcc("play"), nullptr, 0));
    rig.run(512, 512);
    ASSERT_TRUE(seq.isPlaying());
    const std::uint8_t reset = 1;
    // One byte with the value 1 asks for a reset. It stops the phrase and also withdraws the play
    // command, otherwise the next block would start it again.
    ASSERT_TRUE(seq.setData(nox::fourcc("prer"), &reset, 1));
    rig.flush();
    EXPECT_FALSE(seq.isPlaying());
    EXPECT_FALSE(seq.playCommand());

    // The multi-pattern model's selection acts as its phrase key.
    load(seq, 3, makePhrase({{0.0f, 0.5f, 60}}));
    // Selects the phrase and starts it without a MIDI key. The matching release goes through the
    // same delayed stop as a key going up, so the block after it must be longer than 100 samples.
    seq.requestPhrase(3);
    rig.run(512, 512);
    EXPECT_TRUE(seq.isPlaying());
    EXPECT_EQ(seq.currentPhrase(), 3);
    seq.releasePhrase();
    rig.run(512, 64);
    EXPECT_FALSE(seq.isPlaying());
}

TEST(ChordProcessorCommands, LatchHoldsPlaybackUntilSwitchedOff)
{
    Exact rig;
    ChordProcessor& seq = *rig.seq;
    load(seq, 0, makePhrase({{0.0f, 0.5f, 8}}));
    // Must be on before the key goes up, since it is the release that it makes harmless.
    seq.setParameter(ChordProcessor::kLatch, 1.0f);
    rig.midi(0x90, 60, 100);
    rig.run(512, 512);
    rig.midi(0x80, 60, 0);
    // 4,096 samples are far more than the 101 after which a release would otherwise stop the
    // phrase.
    rig.run(4096, 512);
    EXPECT_TRUE(seq.isPlaying());
    // Switching off acts within this call; the check below runs no further block.
    seq.setParameter(ChordProcessor::kLatch, 0.0f);
    EXPECT_FALSE(seq.isPlaying()) << "off with no key held stops at once";
}

TEST(ChordProcessorCommands, SyncPlacesTheStartAndJumps)
{
    // Bar: the host at beat 5.5 starts the 4-beat phrase at 1.5, so the
    // note at beat 2 comes half a beat later.
    {
        Exact rig;
        ChordProcessor& seq = *rig.seq;
        load(seq, 0, makePhrase({{2.0f, 2.5f, 8}}));
        // 5.5 mod 4 = 1.5, so the phrase enters at beat 1.5 and the note at 2.0 is half a beat
        // away, 11,025 samples. Starting at the phrase's beginning would make it two beats.
        rig.info.position = 5.5;
        rig.hostStart();
        rig.recorder.events.clear();
        // Taken after the host's start, since the samples are counted from the key press and not
        // from the building of the rig.
        const std::int64_t start = rig.now;
        rig.midi(0x90, 36, 100);
        rig.run(44100, 256);
        const std::vector<Line> lines = noteLines(rig.recorder.events);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], (Line{start + kSamplesPerBeat / 2, kEventStep, 60, 127}));
    }
    // Off: a host jump keeps the position, whatever the speed.
    {
        Exact rig;
        ChordProcessor& seq = *rig.seq;
        setChoice(seq, ChordProcessor::kSync, 3, 4);
        // Double speed would show a position that was recomputed from the host's beat, because
        // phrase beats and host beats then differ.
        setChoice(seq, ChordProcessor::kSpeed, 1, 5); // 1/2 Note
        load(seq, 0, makePhrase({{0.0f, 0.5f, 8}, {3.0f, 3.5f, 60}}));
        rig.hostStart();
        rig.midi(0x90, 36, 100);
        // About 1.36 host beats, or 2.7 phrase beats at this speed, so the phrase is well away
        // from the loop's ends when the host jumps.
        rig.run(30000, 512);
        ASSERT_TRUE(seq.isPlaying());
        const double before = seq.position();
        rig.info.position += 7.0;
        // The host's position is moved first and the module is told afterwards. The phrase
        // position must come out unchanged to within rounding.
        seq.transportChanged(8, 7.0f);
        EXPECT_NEAR(seq.position(), before, 1e-9);
    }
}

// ---------------------------------------------------------------------------
// Playback

std::vector<Line> blackBox(const std::vector<int>& splits, double speedChoice = 2)
{
    // Plays a one-note phrase from a single key press and returns what was heard, with the host's
    // blocks cut as the splits say. At the normal speed the note spans beats 0 to 1, at other
    // speeds 1 to 1.5, so that its start moves with the speed.
    Exact rig;
    setChoice(*rig.seq, ChordProcessor::kSpeed, int(speedChoice), 5);
    load(*rig.seq, 0, makePhrase({{speedChoice == 2 ? 0.0f : 1.0f, speedChoice == 2 ? 1.0f : 1.5f, 8}}));
    rig.flush();
    rig.recorder.events.clear();
    rig.midi(0x90, 36, 127);
    // 180,000 samples are a little over 8 beats: two full loops and the first note of the third.
    rig.runSplits(180000, splits);
    return noteLines(rig.recorder.events);
}

TEST(ChordProcessorPlayback, APhraseKeyPlaysTheBassOfTheStartingChord)
{
    // The loop of 4 beats lasts 4 * 22050 = 88,200 samples, which is the distance between the
    // note-ons; each note-off follows one beat later. The third note-off would come at 198,450,
    // after the run has ended.
    const std::vector<Line> expected = {
        {0, kEventStep, 60, 127}, {22050, 0x80, 60, 0}, {88200, kEventStep, 60, 127},
        {110250, 0x80, 60, 0},    {176400, kEventStep, 60, 127},
    };
    EXPECT_EQ(blackBox({512}), expected);
    for (const std::vector<int>& splits : std::vector<std::vector<int>>{{1}, {64}, {7, 300, 1, 129, 4096}})
        EXPECT_EQ(blackBox(splits), expected) << splits[0];
    // 1/8 Note: phrase beat 1.0 comes at host beat 2.0.
    const std::vector<Line> eighths = blackBox({512}, 3);
    // At half speed phrase beat 1.0 falls on host beat 2.0, sample 44,100, and the half-beat note
    // lasts a whole host beat, 22,050 samples.
    ASSERT_FALSE(eighths.empty());
    EXPECT_EQ(eighths[0], (Line{44100, kEventStep, 60, 127}));
    EXPECT_EQ(eighths[1], (Line{44100 + 22050, 0x80, 60, 0}));
}

TEST(ChordProcessorPlayback, PhraseKeysSelectAndOthersAreSwallowedOrPassed)
{
    Exact rig;
    ChordProcessor& seq = *rig.seq;
    // Only phrase 4 has notes, so any sound proves that the right phrase was chosen.
    load(seq, 4, makePhrase({{0.0f, 0.5f, 8}}));
    rig.flush();
    rig.midi(0x90, 30, 100);
    rig.flush();
    EXPECT_FALSE(seq.isPlaying());
    EXPECT_TRUE(rig.recorder.events.empty()) << "key 30 is swallowed";
    rig.midi(0x91, 60, 100); // channel 2 is not read
    rig.flush();
    EXPECT_FALSE(seq.isPlaying());
    // Unlike key 30, which disappears, an event on another channel reaches the target unchanged.
    ASSERT_EQ(rig.recorder.events.size(), 1u);
    EXPECT_EQ(rig.recorder.events[0].kind(), 0x91);
    // Phrase keys count from 36, so key 40 selects phrase 4. Its name counts from 1 and reads
    // Pattern 5.
    rig.midi(0x90, 40, 100);
    rig.run(512, 512);
    EXPECT_TRUE(seq.isPlaying());
    EXPECT_EQ(seq.currentPhrase(), 4);
    int length = 0;
    const char* name = static_cast<const char*>(seq.getData(ChordProcessor::kDataPhraseName, &length));
    EXPECT_STREQ(name, "Pattern 5");
    EXPECT_EQ(length, 16);
    EXPECT_EQ(keysOf(rig.recorder.events, kEventStep), (std::vector<int>{60}));
}

TEST(ChordProcessorPlayback, ReleasingStopsAfterAHundredSamples)
{
    // The two gaps lie on either side of the delay: after 90 samples the phrase is still running,
    // after 150 it has stopped.
    for (const int gap : {90, 150}) {
        Exact rig;
        ChordProcessor& seq = *rig.seq;
        load(seq, 0, makePhrase({{0.0f, 0.5f, 8}, {1.0f, 1.5f, 60}}));
        rig.midi(0x90, 60, 100);
        rig.run(4096, 64);
        ASSERT_TRUE(seq.isPlaying());
        rig.midi(0x80, 60, 0);
        rig.run(gap, 10);
        EXPECT_EQ(seq.isPlaying(), gap < 100) << gap;
        if (gap < 100) {
            // A new key inside the gap cancels the pending stop, so changing chords with a short
            // break does not interrupt the phrase. The 1,000 samples that follow would reveal a
            // stop that was still pending.
            rig.midi(0x90, 64, 100);
            rig.run(1000, 64);
            EXPECT_TRUE(seq.isPlaying());
        }
    }
    // A loop shorter than one beat never plays.
    Exact rig;
    // The loop is half a beat long although the note itself is valid, so it is the loop's length
    // alone that prevents playing.
    load(*rig.seq, 0, makePhrase({{0.0f, 0.25f, 8}}, 0.0f, 0.5f));
    rig.midi(0x90, 36, 100);
    rig.run(4096, 256);
    EXPECT_FALSE(rig.seq->isPlaying());
    EXPECT_TRUE(keysOf(rig.recorder.events, kEventStep).empty());
}

// The stop after a release, by key or by the multi-pattern model, goes out
// 101 samples after it, and a step due before that still plays, however
// the blocks fall.
TEST(ChordProcessorPlayback, TheStopAfterAReleaseFallsOnItsSampleInAnyBlocks)
{
    using Sent = std::tuple<long long, int, int>;
    auto play = [](int keyUpBeforeStep, const std::vector<int>& splits, bool byModel) {
        // Returns the events sent after the first note has ended. The release comes the given
        // number of samples before the step at beat 1.
        Exact rig;
        load(*rig.seq, 0, makePhrase({{0.0f, 0.5f, 8}, {1.0f, 1.5f, 8}}));
        rig.flush();
        rig.recorder.events.clear();
        if (byModel)
            rig.seq->requestPhrase(0);
        else
            rig.midi(0x90, 36, 127);
        rig.runSplits(kSamplesPerBeat - keyUpBeforeStep, splits);
        if (byModel)
            rig.seq->releasePhrase();
        else
            rig.midi(0x80, 36, 0);
        rig.runSplits(2000, splits);
        std::vector<Sent> sent;
        for (const Received& r : rig.recorder.events)
            if (r.sample > kSamplesPerBeat / 2)
                sent.emplace_back(r.sample, r.kind(), r.key());
        return sent;
    };
    const long long step = kSamplesPerBeat;
    struct Case
    {
        // Number of samples between the release and the step at beat 1. Whether it is below or
        // above 101 decides if that step is heard.
        int keyUpBeforeStep;
        std::vector<Sent> expected;
    };
    // Released 90 samples early, the stop comes at 22050 - 90 + 101 = 22,061, after the step at
    // 22,050. Released 110 early, it comes at 22,041 and the step is lost. The stop is sent as
    // controller 123, all notes off, and not as separate note-offs.
    const Case cases[] = {
        {90, {{step, kEventStep, 60}, {step - 90 + 101, 0xB0, 123}}},
        {110, {{step - 110 + 101, 0xB0, 123}}},
    };
    const std::vector<std::vector<int>> blocks = {{1}, {7}, {64}, {512}, {7, 300, 1, 129, 4096}};
    for (const bool byModel : {false, true})
        for (const Case& c : cases)
            for (const std::vector<int>& splits : blocks)
                EXPECT_EQ(play(c.keyUpBeforeStep, splits, byModel), c.expected)
                    << (byModel ? "model" : "key") << " release " << c.keyUpBeforeStep
                    << " samples before the step, blocks of " << splits[0];
}

TEST(ChordProcessorPlayback, AChordChangeChokesOrRetunesWrongNotes)
{
    for (const int mode : {ChordProcessor::kChoked, ChordProcessor::kRetuned, ChordProcessor::kKept}) {
        Exact rig;
        ChordProcessor& seq = *rig.seq;
        setChoice(seq, ChordProcessor::kCorrectMode, mode, 3);
        // Code 14 holds the whole chord for almost the entire loop, so every note is still
        // sounding when the chord changes.
        load(seq, 0, makePhrase({{0.0f, 3.9f, 14, 127, 1}}));
        rig.midi(0x90, 36, 100);
        rig.run(10000, 128);
        ASSERT_TRUE(seq.isPlaying());
        // A copy is needed, because the correction rewrites these slots when the new chord
        // arrives. Empty slots are -1.
        const std::vector<int> sounding(seq.stepNotes(), seq.stepNotes() + 10);
        ASSERT_EQ(sounding[0], 36);
        rig.recorder.events.clear();
        rig.midi(0x90, 65, 100); // F major
        // Read straight after the key event with no block in between: the new voicing and its
        // corrections are made while the key is handled.
        const std::vector<int> chord(seq.chordNotes(), seq.chordNotes() + 10);
        std::vector<int> wrong;
        std::vector<int> steps;
        // Slot i of the sounding notes belongs to slot i of the chord. A note whose slot is the
        // same in both chords is right and must be left alone, whatever the mode.
        for (int i = 0; i < 10; ++i)
            if (sounding[i] >= 0 && sounding[i] != chord[i]) {
                // The target knows the note by its transposed key, while the shift is the plain
                // distance in semitones between the old and the new note.
                wrong.push_back(sounding[i] + 24);
                steps.push_back(chord[i] - sounding[i]);
            }
        ASSERT_FALSE(wrong.empty());
        if (mode == ChordProcessor::kChoked) {
            EXPECT_EQ(keysOf(rig.recorder.events, 0x80), wrong);
        } else if (mode == ChordProcessor::kRetuned) {
            std::vector<int> keys;
            std::vector<int> shifts;
            // Retuning keeps the note sounding: the event names the old key and carries the shift
            // as a float in bytes 4 to 7. It is copied out because those bytes need not be aligned
            // for a float.
            for (const Received& r : rig.recorder.events)
                if (r.kind() == 0x20) {
                    keys.push_back(r.key());
                    float shift;
                    std::memcpy(&shift, r.bytes + 4, 4);
                    shifts.push_back(int(shift));
                }
            EXPECT_EQ(keys, wrong);
            EXPECT_EQ(shifts, steps);
            EXPECT_TRUE(keysOf(rig.recorder.events, 0x80).empty());
        } else {
            EXPECT_TRUE(rig.recorder.events.empty());
        }
    }
}

// ---------------------------------------------------------------------------
// Outside: messages, data ids, files

TEST(ChordProcessorData, ScaleMessagesBothWays)
{
    Rig rig;
    ChordProcessor& seq = *rig.seq;
    const int scal = nox::fourcc("scal");
    seq.setParameter(ChordProcessor::kScale, 0.0f);
    EXPECT_TRUE(rig.grandparent.messages(scal).empty()) << "Detect sends no scale";
    setChoice(seq, ChordProcessor::kChordMode, 1, 3);
    setChoice(seq, ChordProcessor::kRoot, 9, 12);
    const std::vector<seqtest::Sent> sent = rig.grandparent.messages(scal);
    // Setting mode and root together gives a single message. It holds two 32-bit words, first the
    // scale and then the root.
    ASSERT_EQ(sent.size(), 1u);
    std::int32_t words[2];
    ASSERT_EQ(sent[0].bytes.size(), sizeof words);
    std::memcpy(words, sent[0].bytes.data(), sizeof words);
    EXPECT_EQ(words[0], 0);
    EXPECT_EQ(words[1], 9);

    // An incoming scale is reported to the parent and not sent back.
    struct Reporting : seqtest::FakeNode
    {
        using FakeNode::FakeNode;
        // Passes each reported value on to the module, as the real surroundings would. Without
        // this the module's mode and root could not be checked after the message.
        void childParameterChanged(noxPlugin::IDSPInterface* child, int index, float value) override
        {
            reports.emplace_back(index, value);
            dynamic_cast<vxDSP*>(child)->setParameter(index, value);
        }
        std::vector<std::pair<int, float>> reports;
    };
    seqtest::FakeNode top;
    Reporting parent(&top);
    vxStreamInfo info;
    info.sampleRate = 44100.0f;
    ChordProcessor module(&parent, &info);
    // Scale 1 and root 14, a root beyond the octave on purpose: 14 mod 12 = 2, which as a
    // parameter is 2 / 11.
    const std::int32_t message[2] = {1, 14};
    EXPECT_TRUE(module.setData(scal, message, 8));
    // A scale from outside also moves the chord mode to Create, value 0.5 as the middle of three
    // choices, and this is reported before scale and root.
    EXPECT_EQ(parent.reports, (std::vector<std::pair<int, float>>{{4, 0.5f}, {5, 1.0f}, {6, 2.0f / 11.0f}}));
    EXPECT_EQ(module.chordMode(), ChordProcessor::kCreate);
    EXPECT_EQ(module.rootChoice(), 2);
    // Sending the scale back up would let two modules answer each other without end.
    EXPECT_TRUE(top.messages(scal).empty());
    // The message still counts as handled, but the number of reports stays at three.
    EXPECT_TRUE(module.setData(scal, message, 7)) << "other lengths are ignored";
    EXPECT_EQ(parent.reports.size(), 3u);
}

TEST(ChordProcessorData, PhraseBlobs)
{
    Rig rig;
    ChordProcessor& seq = *rig.seq;
    const ChordPhrase full = makePhrase({{0.0f, 1.0f, 8}, {1.0f, 2.0f, 14}}, 1.0f, 9.0f);
    struct Case
    {
        const char* what;
        std::int32_t count;
        int length;
        int expectedCount;
        float start;
        float end;
    };
    // A blob has a 12-byte head with count and loop, then 12 bytes for each event: four events
    // need 12 + 48 bytes, and 6156 is room for 512. A blob whose count or length does not fit
    // gives an empty phrase with the loop 0-4, not a part of the data. A count of 0 fits 12 bytes
    // and so keeps its loop.
    const Case cases[] = {
        {"whole", 4, 12 + 48, 4, 1.0f, 9.0f},
        {"20 bytes", 4, 20, 0, 0.0f, 4.0f},
        {"a count of 600", 600, 6156, 0, 0.0f, 4.0f},
        {"a negative count", -1, 6156, 0, 0.0f, 4.0f},
        {"shorter than its count", 4, 12 + 47, 0, 0.0f, 4.0f},
        {"an empty phrase keeps its loop", 0, 12, 0, 1.0f, 9.0f},
    };
    for (const Case& c : cases) {
        ChordPhrase blob = full;
        blob.count = c.count;
        // The phrase is filled before each case, so an ignored blob would show up as four old
        // events.
        load(seq, 0, full);
        ASSERT_TRUE(seq.setData(ChordProcessor::kPhrase1, &blob, c.length));
        EXPECT_EQ(seq.phrase(0).count, c.expectedCount) << c.what;
        EXPECT_EQ(seq.phrase(0).start, c.start) << c.what;
        EXPECT_EQ(seq.phrase(0).end, c.end) << c.what;
        // The stored phrase must change along with the one being played, or the two would drift
        // apart.
        EXPECT_EQ(seq.storedPhrase(0).count, c.expectedCount) << c.what;
    }
    int length = 0;
    load(seq, 3, full);
    const void* back = seq.getData(ChordProcessor::kPhrase1 + 3, &length);
    // Only the used part is handed out: the head counts like one more event, so four events give 5
    // * 12 = 60 bytes.
    ASSERT_EQ(length, (4 + 1) * 12);
    EXPECT_EQ(std::memcmp(back, &full, size_t(length)), 0);

    // The editor block: 64 bytes or more.
    const std::uint8_t block[64] = {};
    // A block that is too short is refused with false, unlike the phrase blobs above, which are
    // taken as handled and emptied.
    EXPECT_FALSE(seq.setData(ChordProcessor::kDataEditorBlock, block, 63));
    EXPECT_TRUE(seq.setData(ChordProcessor::kDataEditorBlock, block, 64));
    EXPECT_FALSE(seq.setData(12345, block, 64));
    // The editing models are handed out as data items.
    EXPECT_EQ(seq.getData(ChordProcessor::kDataPatternModel, &length),
              static_cast<const AbstractPatternDataModel*>(&seq.patternModel()));
    EXPECT_EQ(seq.getData(ChordProcessor::kDataMultiPatternModel, &length),
              static_cast<const AbstractMultiPatternModel*>(&seq.multiPatternModel()));
    EXPECT_EQ(seq.getData(nox::fourcc("grve"), &length), nullptr);
}

TEST(ChordProcessorData, StripAnswersAndChordText)
{
    Exact rig;
    ChordProcessor& seq = *rig.seq;
    int length = 0;
    auto strip = [&] {
        const auto* words = static_cast<const std::int32_t*>(seq.getData(nox::fourcc("CADs"), &length));
        EXPECT_EQ(length, 8);
        return std::vector<int>{words[0], words[1]};
    };
    EXPECT_EQ(strip(), (std::vector<int>{0, 0}));
    const auto* shape = static_cast<const std::int32_t*>(seq.getData(nox::fourcc("CADi"), &length));
    EXPECT_EQ(std::vector<int>(shape, shape + 5), (std::vector<int>{0, 1, 2, 1, 4}));
    load(seq, 0, makePhrase({{0.0f, 0.5f, 8}}));
    // Key 36 only chooses and starts phrase 0; the other three are A, C and E and form the chord.
    for (int key : {36, 57, 60, 64})
        rig.midi(0x90, key, 100);
    rig.run(1024, 256);
    ASSERT_TRUE(seq.isPlaying());
    // Both words are one higher than the chord's own numbers so that 0 can mean no chord: root 9
    // becomes 10 and type 1, minor, becomes 2.
    EXPECT_EQ(strip(), (std::vector<int>{10, 2}));
    EXPECT_STREQ(static_cast<const char*>(seq.getData(ChordProcessor::kDataChordText, &length)), "Amin");
    EXPECT_EQ(*static_cast<const std::int32_t*>(seq.getData(nox::fourcc("patt"), &length)), 0);
    EXPECT_NE(seq.getData(nox::fourcc("curp"), &length), nullptr);
    EXPECT_NE(seq.getData(ChordProcessor::kDataPosition, &length), nullptr);
}

TEST(ChordProcessorData, PhrasesSurviveAPatchWriteAndRead)
{
    seqtest::PatchRoundTrip<ChordProcessor> trip("ChordProcessor", "Chords");
    auto* seq = trip.part;
    ASSERT_NE(seq, nullptr);
    // Each phrase differs in start, code, velocity, strum, flags and loop end, so swapped or
    // repeated phrases cannot pass. The start 0.25 * n must stay below the end at 3.0, which holds
    // up to n = 11.
    for (int n = 0; n < ChordProcessor::kPhrases; ++n)
        load(*seq, n, makePhrase({{0.25f * float(n), 3.0f, 8 + n, 100 - n, n % 3, n % 2u}}, 0.0f, 4.0f + float(n % 4)));
    auto* back = trip.readBack();
    ASSERT_NE(back, nullptr);
    seqtest::expectSameItems(*seq, *back, ChordProcessor::kPhrase1, ChordProcessor::kPhrase1 + ChordProcessor::kPhrases);
}

TEST(ChordProcessorData, ExportWritesTheVoicedStepsAndImportReadsThemBack)
{
    Exact rig;
    ChordProcessor& seq = *rig.seq;
    load(seq, 0, makePhrase({{0.0f, 1.0f, 8}}));
    int size = 0;
    EXPECT_EQ(seq.exportPhraseAsMidiFile(1, size), nullptr) << "an empty phrase";
    // The export writes the notes that the steps would play, so there must be a chord before it is
    // called. In the file the bass is the voiced 36, without the two octaves added in playback.
    rig.midi(0x90, 36, 127); // C major Wide sounds
    rig.run(512, 512);
    const std::uint8_t* file = seq.exportPhraseAsMidiFile(0, size);
    ASSERT_NE(file, nullptr);
    // The header names format 1, two tracks and 0x01E0 = 480 ticks per beat.
    Bytes expected = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    Bytes first = {0x00, 0xFF, 0x02};
    const std::string copyright = "Chord phrase exported by Zoka";
    first.push_back(std::uint8_t(copyright.size()));
    first.insert(first.end(), copyright.begin(), copyright.end());
    first.insert(first.end(), {0x00, 0xFF, 0x03, 7, 'Z', 'e', 'n', 'v', 'o', 'l', 't'});
    // The tempo bytes 07 A1 20 are 500,000 microseconds per beat, or 120 BPM.
    first.insert(first.end(), {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
    const std::string name = "Chord-Sequencer exported MIDI";
    Bytes second = {0x00, 0xFF, 0x03, std::uint8_t(name.size())};
    second.insert(second.end(), name.begin(), name.end());
    // The note lasts one beat, written as the delta 0x83 0x60 = 480 ticks.
    second.insert(second.end(), {0x00, 0x90, 36, 127, 0x83, 0x60, 0x80, 36, 0, 0x00, 0xFF, 0x2F, 0x00});
    for (const Bytes* track : {&first, &second}) {
        // Chunk lengths are stored with the highest byte first and cover the track's data without
        // its 8-byte head.
        const std::uint32_t n = std::uint32_t(track->size());
        expected.insert(expected.end(), {'M', 'T', 'r', 'k', std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                         std::uint8_t(n >> 8), std::uint8_t(n)});
        expected.insert(expected.end(), track->begin(), track->end());
    }
    EXPECT_EQ(Bytes(file, file + size), expected);

    // The file reads back through the import as one code-36 step.
    const Bytes copy(file, file + size);
    ASSERT_TRUE(seq.setData(ChordProcessor::kDataImport, copy.data(), int(copy.size())));
    // The note began as code 8 and returns as code 36, because the import takes the file's keys as
    // codes. Times and velocity survive the way through the file, the meaning of the step does
    // not.
    EXPECT_EQ(eventsOf(seq.phrase(0)), (std::vector<std::string>{"{90 36 127 0 0.0000 0}", "{80 36 0 0 1.0000 0}"}));
}

} // namespace
