// The polyphonic phrase sequencer: its phrase store and editing kernels,
// playback from keys in time with the host, stored data and MIDI files.
#include "PhraseSeqTestSupport.h"
#include "SmfTestSupport.h"
#include "support/SequencerRig.h"

#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/sequencers/SequencerModules.h"
#include "platform/os/Random.h"
#include "engine/core/ThreadRole.h"
#include "engine/sequencers/PolyPhraseSeq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace Nox::T8;
using seqtest::Received;
using Rig = seqtest::Rig<PolyPhraseSeq>;

constexpr int kSamplesPerBeat = 22050; // 120 BPM at 44.1 kHz
// Eight beats, the default loop of makePolyPhrase: 176,400 samples.
constexpr int kLoop = 8 * kSamplesPerBeat;

// Makes a note whose three lanes rest at 0.5, 1 and 1. The default velocity of 0.7 leaves playback
// as 88, since 0.7 x 127 = 88.9 is cut down and not rounded.
PolyPhraseNote note(float start, float length, int pitch, float velocity = 0.7f, std::uint32_t flags = 0)
{
    return PolyPhraseNote{start, length, pitch, velocity, 0.5f, 1.0f, 1.0f, flags};
}

PolyPhrase makePolyPhrase(const std::vector<PolyPhraseNote>& notes, float start = 0.0f, float end = 8.0f)
{
    return seqtest::makeLoopPhrase<PolyPhrase>(notes, start, end);
}

using seqtest::load;
using seqtest::setChoice;

using seqtest::floatAt;
using seqtest::Line;
using seqtest::listing;

// Keeps the notes the sequencer plays itself. Keys that are passed on leave as plain 0x90
// messages, so they are not counted here.
std::vector<Received> notesOf(const std::vector<Received>& events)
{
    std::vector<Received> out;
    for (const Received& r : events)
        if (r.kind() == kEventNoteOnExtended)
            out.push_back(r);
    return out;
}

// The mask drops the channel, so note-offs on all sixteen channels are kept, both the releases and
// the ones sent just before a note begins.
std::vector<Received> noteOffsOf(const std::vector<Received>& events)
{
    std::vector<Received> out;
    for (const Received& r : events)
        if ((r.bytes[0] & 0xF0) == 0x80 && r.bytes[0] >= 0x80)
            out.push_back(r);
    return out;
}

// ---------------------------------------------------------------------------
// Parameter table

TEST(PolyPhraseParameters, TheTableAndWhatTheChoicesMean)
{
    Rig rig;
    PolyPhraseSeq& seq = *rig.seq;
    ASSERT_EQ(seq.getParameterCount(false), 9);
    ASSERT_EQ(seq.getParameterCount(true), 63);
    // The rows are a sample of the table and not all of it; the two counts above guard the rest
    // against added or missing entries.
    seqtest::expectTypedRecords(seq, {
        {0, "Active", "Modul Active", 1.0f, 3, true},        {1, "Latch", "Latch On/Off", 0.0f, 2, true},
        {2, "Speed", "Speed", 0.5f, 2, true},                {4, "GrooveDepth", "Groove", 1.0f, 0, true},
        {9, "DUMMY1", " ", 0.0f, 0, false},                  {11, "Grid", "Edit Grid", 0.67f, 3, true},
        {12, "NoteRange", "Note Range", 0.5f, 2, true},      {13, "RandDepth", "D.I.C.E.Depth", 0.5f, 3, true},
        {19, "Phrase1", "Phrase 1", 0.0f, 0, false},         {42, "PhraseName12", "PhraseName 12", 0.0f, 0, false},
        {54, "FillMode12", "Pattern 12 Mode", 0.0f, 3, true}, {57, "NoteRepeatMode", "Note Repeat Mode", 0.2f, 0, true},
        {60, "Dynamics", "Dynamics", 0.5f, 0, true},         {61, "Accentuate", "Note Repeat", 0.0f, 0, true},
        {62, "AccentuateMode", "Note Repeat", 0.0f, 0, true},
    });
    // Defaults name the choices they stand for.
    char text[64];
    // A default is stored as a number from 0 to 1, so a change in the number of choices could
    // silently move it to another choice. Comparing the shown text catches that.
    const struct
    {
        int index;
        const char* shown;
    } defaults[] = {{2, "1/4 Note"}, {11, "1/16"}, {12, "Transpose Phrase"}, {55, "Off"}, {56, "Off"}, {57, "Decrease"}};
    for (const auto& d : defaults) {
        const vxParameterInfo* info = seq.getParameterInfo(d.index);
        info->type->getValueText(text, info->defaultValue);
        EXPECT_STREQ(text, d.shown) << info->key;
    }
    // Speed "1/2 Note" plays two phrase beats a host beat.
    setChoice(seq, PolyPhraseSeq::kSpeed, 1, 5);
    rig.midi(0x90, 36, 100);
    rig.run(kSamplesPerBeat, 256);
    const auto notes = notesOf(rig.recorder.events);
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[1].sample, kSamplesPerBeat / 2);
    // The edit grid is the default length of an inserted note.
    setChoice(seq, PolyPhraseSeq::kGrid, 12, 13);
    EXPECT_FLOAT_EQ(seq.defaultLength(), 1.0f);
}

// ---------------------------------------------------------------------------
// Phrase store

TEST(PolyPhraseStore, EditingKernelsKeepNotesAndIndices)
{
    // The call takes the index of a note to keep, or -1 for none, and returns where that note
    // stands after deletions. A keptPitch of -1 leaves out the check of the returned index's
    // pitch.
    struct Case
    {
        const char* what;
        std::vector<PolyPhraseNote> notes;
        int kept;
        int expectedKept;
        std::vector<std::pair<float, float>> expected; // start, length
        int keptPitch;
    };
    const Case cases[] = {
        {"two equal notes keep one", {note(1, 1, 5), note(1, 1, 5)}, -1, -1, {{1, 1}}, -1},
        {"the given kept note wins", {note(1, 1, 5, 0.2f), note(1, 1, 5, 0.9f)}, 1, 0, {{1, 1}}, 5},
        {"a note inside another goes", {note(0, 4, 5), note(2, 1, 5)}, -1, -1, {{0, 4}}, -1},
        {"a kept note inside another cuts it", {note(0, 4, 5), note(2, 1, 5)}, 1, 1, {{0, 2}, {2, 1}}, 5},
        {"a note past beat 16 is cut", {note(15.5f, 1, 5)}, -1, -1, {{15.5f, 0.5f}}, -1},
        {"the index follows deletions", {note(0, 4, 5), note(1, 1, 5), note(2, 1, 7)}, 2, 1, {{0, 4}, {2, 1}}, 7},
        {"other pitches are left", {note(0, 2, 5), note(1, 1, 6)}, -1, -1, {{0, 2}, {1, 1}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PolyPhrase p = makePolyPhrase(c.notes);
        // Without a kept note, the earlier and longer note wins: (2, 1) inside (0, 4) is deleted.
        // With the inner note kept, the outer one is shortened to end where it begins, from 4
        // beats to 2.
        const int kept = poly_phrase_edit::removeOverlapping(p, c.kept);
        EXPECT_EQ(kept, c.expectedKept);
        ASSERT_EQ(p.count, int(c.expected.size()));
        for (int i = 0; i < p.count; ++i) {
            EXPECT_FLOAT_EQ(p.notes[i].start, c.expected[size_t(i)].first);
            EXPECT_FLOAT_EQ(p.notes[i].length, c.expected[size_t(i)].second);
        }
        if (c.keptPitch >= 0) {
            EXPECT_EQ(p.notes[kept].pitch, c.keptPitch);
        }
        // One row meets this condition, the one with two equal notes where the second is kept. The
        // velocity tells them apart and shows that the survivor is the given note and not merely a
        // note at index 0.
        if (c.kept == 1 && c.expectedKept == 0) {
            EXPECT_FLOAT_EQ(p.notes[0].velocity, 0.9f) << "the other one goes";
        }
    }
}

TEST(PolyPhraseStore, PartOperations)
{
    Rig rig;
    PolyPhraseSeq& seq = *rig.seq;

    // copy to four bars: a 3-beat loop copies every 2 beats into 16 beats;
    // the note outside the loop goes.
    load(seq, 1, makePolyPhrase({note(0, 0.5f, 1), note(1.5f, 0.5f, 2), note(3.5f, 0.5f, 3)}, 0, 3));
    ASSERT_TRUE(seq.copyPhraseToFourBars(1));
    const PolyPhrase& copied = seq.phrase(1);
    EXPECT_FLOAT_EQ(copied.start, 0);
    EXPECT_FLOAT_EQ(copied.end, 16);
    ASSERT_EQ(copied.count, 16);
    for (int i = 0; i < 16; ++i) {
        // The integer division puts both notes of a copy on the same even beat: i = 5 gives 4 +
        // 1.5 = 5.5.
        EXPECT_FLOAT_EQ(copied.notes[i].start, float(i / 2 * 2) + (i % 2 ? 1.5f : 0.0f));
        EXPECT_EQ(copied.notes[i].pitch, 1 + i % 2);
    }

    // ... and refuses when the result would pass 1,024 notes.
    std::vector<PolyPhraseNote> many;
    // Sixteen copies of 65 notes would be 1,040, while 64 would fit exactly. The refusal has to
    // leave the phrase as it was, with its count and its one-beat loop.
    for (int i = 0; i < 65; ++i)
        many.push_back(note(i / 65.0f, 0.01f, i % 80));
    load(seq, 2, makePolyPhrase(many, 0, 1));
    EXPECT_FALSE(seq.copyPhraseToFourBars(2));
    EXPECT_EQ(seq.phrase(2).count, 65);
    EXPECT_FLOAT_EQ(seq.phrase(2).end, 1);

    // Snap to a major triad: 0, 1, 2, 5 become 0, 0, 0, 4.
    load(seq, 3, makePolyPhrase({note(0, 0.5f, 0), note(1, 0.5f, 1), note(2, 0.5f, 2), note(3, 0.5f, 5)}));
    // The nearest triad note wins, and a tie goes down: 2 is as far from 0 as from 4 and becomes
    // 0, while 5 is nearer to 4 than to 7.
    seq.snapPhraseToTriad(3, true);
    const int snapped[4] = {0, 0, 0, 4};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(seq.phrase(3).notes[i].pitch, snapped[i]);

    // Transposing leaves a note that would leave 0-79 where it is.
    load(seq, 4, makePolyPhrase({note(0, 1, 70), note(1, 1, 10)}));
    seq.transposePhrase(4, 12, false);
    EXPECT_EQ(seq.phrase(4).notes[0].pitch, 70);
    EXPECT_EQ(seq.phrase(4).notes[1].pitch, 22);
    seq.shiftPhraseOctave(4, true);
    EXPECT_EQ(seq.phrase(4).notes[0].pitch, 58);
    EXPECT_EQ(seq.phrase(4).notes[1].pitch, 10);
}

TEST(PolyPhraseStore, InsertingRefusesTheNoteAfterAFullPhrase)
{
    Rig rig;
    PolyPhraseSeq& seq = *rig.seq;
    std::vector<PolyPhraseNote> full;
    // The notes lie end to end with a length of 1/64 and alternate between two pitches, so none
    // overlaps another and all 1,024 stay after loading.
    for (int i = 0; i < PolyPhrase::kCapacity; ++i)
        full.push_back(note(float(i) / 64.0f, 1.0f / 64.0f, i % 2));
    load(seq, 5, makePolyPhrase(full, 0, 16));
    ASSERT_EQ(seq.phrase(5).count, PolyPhrase::kCapacity);
    // Pitch 40 is not in the phrase, so removing overlaps could not make room for it. Both
    // settings of the two flags that are tried here must give -1.
    EXPECT_EQ(seq.insertNote(5, 15.0f, 40, 1.0f, true, 0.25f, true), -1);
    EXPECT_EQ(seq.insertNote(5, 15.0f, 40, 1.0f, false, 0.25f, false), -1);
    EXPECT_EQ(seq.phrase(5).count, PolyPhrase::kCapacity);

    // Without a velocity the node above gives one; sorted in, default length.
    rig.grandparent.answer(nox::fourcc("dfvl"), std::int32_t(64));
    const int at = seq.insertNote(6, 2.0f, 7, -1.0f, true, 0.0f, true);
    ASSERT_EQ(at, 0);
    EXPECT_FLOAT_EQ(seq.phrase(6).notes[0].velocity, 64.0f / 127.0f);
    EXPECT_FLOAT_EQ(seq.phrase(6).notes[0].length, 0.25f);
    EXPECT_EQ(seq.lastInsertedIndex(), 0);
}

// ---------------------------------------------------------------------------
// Playback

std::vector<Line> playInitialPhrase(const std::vector<int>& blocks)
{
    Rig rig;
    rig.midi(0x90, 36, 100);
    rig.runSplits(kLoop + 3 * kSamplesPerBeat, blocks);
    return listing(rig.recorder.events);
}

// The initial phrase has eight notes, one a beat, three semitones apart and two beats long, so
// neighbours overlap. From key 36 the stored pitch 0 sounds as 48.
TEST(PolyPhrasePlayback, InitialPhraseFromKey36)
{
    const std::vector<Line> log = playInitialPhrase({512});
    std::vector<Line> notes;
    std::vector<Line> offs;
    for (const Line& l : log) {
        if (std::get<1>(l) == kEventNoteOnExtended)
            notes.push_back(l);
        else if (std::get<1>(l) == 0x80 && std::get<3>(l) == 0)
            offs.push_back(l);
    }
    ASSERT_GE(notes.size(), 11u);
    for (int i = 0; i < 11; ++i) {
        // Notes 8 to 10 belong to the second pass: i = 9 is note 1 again, at 176,400 + 22,050
        // samples.
        const int n = i % 8;
        const long long at = (i / 8) * kLoop + n * kSamplesPerBeat;
        EXPECT_EQ(notes[size_t(i)], Line(at, kEventNoteOnExtended, 48 + 3 * n, 88)) << i;
    }
    // Each note comes just after a note-off of its key on its sample.
    for (size_t i = 0; i < log.size(); ++i)
        if (std::get<1>(log[i]) == kEventNoteOnExtended) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(log[i - 1], Line(std::get<0>(log[i]), 0x80, std::get<2>(log[i]), 0));
        }
    // Releases 5 samples before each end; the last two end at the loop end.
    std::vector<Line> releases;
    // The note-offs sent just before a note fall exactly on a beat. Leaving those out keeps the
    // true releases, which come five samples early.
    for (const Line& l : offs)
        if (std::get<0>(l) % kSamplesPerBeat != 0)
            releases.push_back(l);
    ASSERT_GE(releases.size(), 8u);
    for (int n = 0; n < 8; ++n) {
        // Note 0 lasts until beat 2 and is released at 44,095. Notes 6 and 7 would reach beats 8
        // and 9, but the loop ends them both at 176,395.
        const long long end = n < 6 ? (n + 2) * kSamplesPerBeat - 5 : kLoop - 5;
        EXPECT_EQ(releases[size_t(n)], Line(end, 0x80, 48 + 3 * n, 0)) << n;
    }
}

// The whole event list must match, including times and the order of events on one sample. Sizes of
// a single sample, uneven mixes and blocks longer than the usual one put block borders in many
// different places around the events.
TEST(PolyPhrasePlayback, BlockSizeNeverMovesAnEvent)
{
    const std::vector<Line> reference = playInitialPhrase({512});
    for (const std::vector<int>& blocks : std::vector<std::vector<int>>{{1}, {64}, {7, 300, 1, 64, 513}, {4096}})
        EXPECT_EQ(playInitialPhrase(blocks), reference) << blocks.size() << " / " << blocks[0];
}

TEST(PolyPhrasePlayback, KeysTransposeTriggerAndPass)
{
    struct Case
    {
        int key;
        int firstKey;
    };
    // Key 60 plays the phrase as stored; the distance from it is the transposition, so 62 adds 2
    // and 59 takes 1 away. Struck while stopped, these keys start the phrase as well.
    for (const Case c : {Case{60, 48}, Case{62, 50}, Case{59, 47}}) {
        Rig rig;
        rig.midi(0x90, c.key, 100);
        rig.run(kLoop, 256);
        const auto notes = notesOf(rig.recorder.events);
        ASSERT_EQ(notes.size(), 8u) << c.key;
        for (int n = 0; n < 8; ++n)
            EXPECT_EQ(notes[size_t(n)].key(), c.firstKey + 3 * n) << c.key;
        EXPECT_EQ(rig.seq->getData(83, nullptr) != nullptr, true);
    }

    // Keys below 36 are swallowed.
    {
        // Swallowed means both that nothing starts and that the key is not passed on.
        Rig rig;
        rig.midi(0x90, 35, 100);
        rig.run(4096, 512);
        EXPECT_FALSE(rig.seq->isPlaying());
        EXPECT_TRUE(rig.recorder.events.empty());
    }
    // "Play Notes": keys from 48 up pass unchanged, trigger keys still trigger.
    {
        Rig rig;
        // With this choice key 64 no longer transposes or starts the phrase. It passes on at once,
        // without waiting for a block, and key 36 keeps its trigger role.
        setChoice(*rig.seq, PolyPhraseSeq::kNoteRange, 2, 3);
        rig.midi(0x90, 64, 90);
        ASSERT_EQ(rig.recorder.events.size(), 1u);
        EXPECT_EQ(listing(rig.recorder.events)[0], Line(0, 0x90, 64, 90));
        EXPECT_FALSE(rig.seq->isPlaying());
        rig.midi(0x90, 36, 90);
        EXPECT_TRUE(rig.seq->isPlaying());
    }
}

TEST(PolyPhrasePlayback, TransposingWhilePlayingKeepsThePhraseGoing)
{
    Rig rig;
    rig.midi(0x90, 36, 100);
    // One and a half beats are played first, so two notes have started before the change. The
    // third still falls on beat 2, at pitch 54 + 2 = 56, which shows that the new key did not
    // restart the phrase.
    rig.run(kSamplesPerBeat * 3 / 2, 128);
    rig.midi(0x90, 62, 100);
    EXPECT_TRUE(rig.seq->isPlaying());
    rig.run(kSamplesPerBeat * 2, 128);
    const auto notes = notesOf(rig.recorder.events);
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[1].key(), 51);
    EXPECT_EQ(notes[2].sample, 2 * kSamplesPerBeat);
    EXPECT_EQ(notes[2].key(), 56);
    EXPECT_EQ(notes[3].key(), 59);
}

TEST(PolyPhrasePlayback, ALongNotePhraseGetsATransposeEvent)
{
    Rig rig;
    // A note of six beats is still sounding when the key changes, so the new pitch cannot wait for
    // the next note: it goes out as an event that moves the sounding one.
    load(*rig.seq, 0, makePolyPhrase({note(0, 6, 12)}));
    // The load changes the editing side; this block lets playback take the phrase before the key
    // starts it.
    rig.flush();
    rig.midi(0x90, 36, 100);
    rig.run(4096, 512);
    rig.recorder.events.clear();
    rig.midi(0x90, 63, 100);
    ASSERT_FALSE(rig.recorder.events.empty());
    const Received& t = rig.recorder.events.front();
    EXPECT_EQ(t.kind(), 0x20);
    // The event carries the distance in semitones as a float: key 63 lies 3 above the neutral key
    // 60, and the earlier key 36 plays untransposed.
    EXPECT_FLOAT_EQ(floatAt(t, 4), 3.0f);
    EXPECT_EQ(t.bytes[8], 1);
    // This brings the total to 4,096 samples before the loop end, so no new note is due. The next
    // 8,192 samples cross the end, and the note returns as 48 + 12 + 3 = 63.
    rig.run(kLoop - 8192, 512);
    EXPECT_TRUE(notesOf(rig.recorder.events).empty()) << "the sounding note is not restarted";
    rig.run(8192, 512);
    const auto next = notesOf(rig.recorder.events);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].key(), 63);
}

TEST(PolyPhrasePlayback, StartsAndStops)
{
    // Releasing the last trigger key stops at the next block, not at once.
    {
        Rig rig;
        rig.midi(0x90, 36, 100);
        rig.run(1000, 500);
        rig.midi(0x80, 36, 0);
        // The release marks the stop, and the block that follows carries it out. The test must
        // therefore look both before and after the flush.
        EXPECT_TRUE(rig.seq->isPlaying());
        rig.flush();
        EXPECT_FALSE(rig.seq->isPlaying());
    }
    // A release that is not the last key's ends nothing.
    {
        Rig rig;
        rig.midi(0x90, 36, 100);
        rig.midi(0x90, 62, 100);
        // The run ends 100 samples after beat 1, away from note starts and ends, so events seen
        // after the clear could come from the release of key 36 alone.
        rig.run(kSamplesPerBeat + 100, 500);
        rig.recorder.events.clear();
        rig.midi(0x80, 36, 0);
        rig.flush();
        EXPECT_TRUE(rig.seq->isPlaying());
        EXPECT_TRUE(rig.recorder.events.empty());
        rig.midi(0x80, 62, 0);
        rig.flush();
        EXPECT_FALSE(rig.seq->isPlaying());
    }
    // The sustain pedal holds playback like the play command.
    {
        Rig rig;
        rig.midi(0x90, 36, 100);
        rig.midi(0xB0, 64, 127);
        rig.midi(0x80, 36, 0);
        rig.run(4096, 512);
        EXPECT_TRUE(rig.seq->isPlaying());
        // Lifting the pedal ends playback at once, unlike the release of the last key, so there is
        // no flush before the check.
        rig.midi(0xB0, 64, 0);
        EXPECT_FALSE(rig.seq->isPlaying());
    }
    // 'play' starts the current phrase at the next block; 'stop' ends it.
    {
        Rig rig;
        ASSERT_TRUE(rig.seq->setData(nox::fourcc("play"), nullptr, 0));
        rig.flush();
        EXPECT_TRUE(rig.seq->isPlaying());
        ASSERT_TRUE(rig.seq->setData(nox::fourcc("stop"), nullptr, 0));
        rig.flush();
        EXPECT_FALSE(rig.seq->isPlaying());
    }
    // A reset with keys held stops, and Latch works again afterwards.
    {
        Rig rig;
        rig.midi(0x90, 36, 100);
        rig.flush();
        // The reset stops playback although the key is still down. The late release of that key
        // must not disturb the next run, which Latch then holds after a fresh press and release.
        rig.seq->setData(nox::fourcc("T8zz"), nullptr, 0);
        rig.flush();
        EXPECT_FALSE(rig.seq->isPlaying());
        rig.midi(0x80, 36, 0);
        rig.seq->setParameter(PolyPhraseSeq::kLatch, 1.0f);
        rig.midi(0x90, 36, 100);
        rig.midi(0x80, 36, 0);
        rig.run(4096, 512);
        EXPECT_TRUE(rig.seq->isPlaying());
    }
    // The reset's mark outlives the stop it causes: a latched run struck
    // again on the key it found down ends with that key's release, and
    // leaves nothing sounding.
    {
        Rig rig;
        rig.seq->setParameter(PolyPhraseSeq::kLatch, 1.0f);
        rig.midi(0x90, 36, 100);
        rig.run(4096, 512);
        rig.seq->setData(nox::fourcc("T8zz"), nullptr, 0);
        rig.flush();
        EXPECT_FALSE(rig.seq->isPlaying());
        // Key 36 was never released, so this press strikes a key that the reset found down.
        rig.midi(0x90, 36, 100);
        // 30,000 samples go past beat 1, so two of the two-beat notes are sounding when the key is
        // released. Both have to be ended for the list of sounding keys to be empty.
        rig.run(30000, 512);
        ASSERT_TRUE(rig.seq->isPlaying());
        rig.midi(0x80, 36, 0);
        rig.run(4096, 512);
        EXPECT_FALSE(rig.seq->isPlaying());
        EXPECT_TRUE(rig.recorder.soundingKeys().empty());
        // The mark went with that stop: Latch holds the next run.
        rig.midi(0x90, 36, 100);
        rig.midi(0x80, 36, 0);
        rig.run(4096, 512);
        EXPECT_TRUE(rig.seq->isPlaying());
    }
}

TEST(PolyPhrasePlayback, EditorsPreviewPitchesAndEndWhatTheyStarted)
{
    // A preview sounds at the next block as a sequencer note and its release
    // ends the same pitch; pitches outside the stored range are refused.
    {
        Rig rig;
        PolyPhraseSeq& seq = *rig.seq;
        // Stored pitches run from 0 to 79, so these two lie just outside. With both refused, the
        // release after them has no note to end and must send nothing.
        seq.requestPreviewNote(80);
        seq.requestPreviewNote(-1);
        seq.requestPreviewRelease(); // nothing previewed yet
        rig.flush();
        EXPECT_TRUE(rig.recorder.events.empty());
        seq.requestPreviewNote(12);
        EXPECT_TRUE(rig.recorder.events.empty()) << "waits for the block";
        rig.flush();
        ASSERT_EQ(rig.recorder.events.size(), 1u);
        const Received& n = rig.recorder.events[0];
        EXPECT_EQ(n.kind(), kEventNoteOnExtended);
        // Preview pitches are stored pitches: 12 sounds as 48 + 12 = 60.
        EXPECT_EQ(n.key(), 60);
        EXPECT_EQ(n.velocity(), 100);
        EXPECT_EQ(n.bytes[3], 1);
        EXPECT_FLOAT_EQ(floatAt(n, 12), 1.0f);
        EXPECT_FALSE(seq.isPlaying());
        seq.requestPreviewRelease();
        rig.flush();
        ASSERT_EQ(rig.recorder.events.size(), 2u);
        // Nothing but flushes has run, so the clock still stands at 0 for both events. The
        // note-off carries the preview's velocity of 100, unlike the releases of played notes,
        // which carry 0.
        EXPECT_EQ(listing(rig.recorder.events)[1], Line(0, 0x80, 60, 100));
    }
    // A phrase a model started through 'patt' (no play command) ends by the
    // replayed release of its trigger key, through the pending stop; while
    // recording the replayed keys are not recorded.
    for (const bool recording : {false, true}) {
        Rig rig;
        PolyPhraseSeq& seq = *rig.seq;
        EXPECT_EQ(seq.lastReplayedTrigger(), -1);
        const std::uint8_t on = 1;
        if (recording) {
            ASSERT_TRUE(seq.setData(nox::fourcc("reco"), &on, 1));
        }
        const std::int32_t phrase = 0;
        ASSERT_TRUE(seq.setData(nox::fourcc("patt"), &phrase, 4));
        rig.run(4096, 512);
        ASSERT_TRUE(seq.isPlaying()) << recording;
        ASSERT_EQ(seq.lastReplayedTrigger(), 0);
        // The release is passed as the remembered trigger, not as a key number. It takes two
        // blocks: the first replays the release and raises the stop, and the second carries it
        // out.
        seq.requestRelease(seq.lastReplayedTrigger());
        rig.flush();
        EXPECT_TRUE(seq.isPlaying()) << "the release raises the pending stop";
        rig.flush();
        EXPECT_FALSE(seq.isPlaying()) << recording;
        // The phrase still has its eight notes, so the replayed keys neither added a note nor
        // erased one while recording was on.
        EXPECT_EQ(seq.phrase(0).count, 8) << recording;
    }
}

TEST(PolyPhrasePlayback, APreviewEmptiesTheSoundingListUntilTheNextStopOrStart)
{
    Rig rig;
    PolyPhraseSeq& seq = *rig.seq;
    std::int32_t sounding[8] = {};
    auto listed = [&] { return seq.soundingIndices(sounding, 8); };
    // Ends the run completely before the next one: the list is filled again after a stop, so a key
    // struck while playback went on would not test this. The fatal check leaves the lambda alone,
    // not the whole test.
    auto restart = [&] {
        rig.midi(0x80, 36, 0);
        rig.flush();
        rig.flush();
        ASSERT_FALSE(seq.isPlaying());
    };
    rig.midi(0x90, 36, 100);
    rig.run(kSamplesPerBeat / 2, 256);
    ASSERT_EQ(listed(), 1);
    EXPECT_EQ(sounding[0], 0);
    // A previewed pitch has no phrase note: the list empties and stays so.
    seq.requestPreviewNote(40);
    rig.flush();
    EXPECT_EQ(listed(), 0);
    seq.requestPreviewRelease();
    // Two more beats bring new phrase notes, and the list still stays empty: the end of the
    // preview does not bring it back during the same run.
    rig.run(2 * kSamplesPerBeat, 256);
    EXPECT_EQ(listed(), 0);
    // The stop clears the mark: the next run lists its notes again.
    restart();
    rig.midi(0x90, 36, 100);
    rig.run(kSamplesPerBeat / 2, 256);
    EXPECT_EQ(listed(), 1);
    // So does a preview made while stopped.
    restart();
    seq.requestPreviewNote(40);
    rig.flush();
    seq.requestPreviewRelease();
    rig.flush();
    rig.midi(0x90, 36, 100);
    rig.run(kSamplesPerBeat / 2, 256);
    ASSERT_EQ(listed(), 1);
    EXPECT_EQ(sounding[0], 0);
}

TEST(PolyPhrasePlayback, ATransposeKeysOwnScaleOverridesTheScaleParameter)
{
    Rig rig;
    PolyPhraseSeq& seq = *rig.seq;
    load(seq, 0, makePolyPhrase({note(0, 0.5f, 1)}, 0, 1)); // C# on every beat
    setChoice(seq, PolyPhraseSeq::kScale, 1, 25);           // C major
    // The block holds 80 records of four 32-bit words, 1,280 bytes in all, and record n belongs to
    // key 48 + n. The test writes straight into it, as an editor holding the pointer would.
    int length = 0;
    auto* keyMap = static_cast<std::int32_t*>(const_cast<void*>(seq.getData(84, &length)));
    ASSERT_EQ(length, 1280);
    keyMap[14 * 4 + 3] = 3;  // key 62 (D) brings C# major
    keyMap[13 * 4 + 3] = 99; // key 61: no such scale, the parameter's holds
    rig.flush();
    seq.idle();
    rig.grandparent.sent.clear();
    // Plays one beat and returns the key of its one note, or -1 if there was not exactly one. Key
    // 0 presses nothing. Key 36 is left down on purpose, because it holds playback while the
    // transpose keys come and go.
    auto beat = [&](int key) {
        if (key)
            rig.midi(0x90, key, 100);
        rig.recorder.events.clear();
        rig.run(kSamplesPerBeat, 256);
        if (key > 36)
            rig.midi(0x80, key, 0);
        seq.idle();
        const auto notes = notesOf(rig.recorder.events);
        return notes.size() == 1 ? notes[0].key() : -1;
    };
    // Reads the last 'scal' message the node above received, as two words. The messages are kept
    // from step to step, so a step that changes no scale still sees the one last announced.
    auto announced = [&] {
        const auto sent = rig.grandparent.messages(nox::fourcc("scal"));
        std::int32_t words[2] = {-1, -1};
        if (!sent.empty() && sent.back().bytes.size() == 8)
            std::memcpy(words, sent.back().bytes.data(), 8);
        return std::vector<std::int32_t>{words[0], words[1]};
    };
    struct Step
    {
        int key;
        int played;                   // 49 transposed, then corrected
        std::vector<std::int32_t> scale; // minor flag, root
    };
    // The stored C sharp sounds as 49 before transposing. Key 62 makes it 51 and brings C sharp
    // major, which holds that note. Key 61 makes it 50, and since scale 99 does not exist the
    // parameter's C major applies again.
    const Step steps[] = {
        {36, 50, {0, 0}}, // C major moves C# up
        {62, 51, {0, 1}}, // +2 in C# major: D# stays
        {36, 51, {0, 1}}, // the trigger key keeps the last transpose key's scale
        {61, 50, {0, 0}}, // +1 in C major: D stays
        {0, 50, {0, 0}},  // and goes on so
    };
    for (const Step& s : steps) {
        EXPECT_EQ(beat(s.key), s.played) << s.key;
        EXPECT_EQ(announced(), s.scale) << s.key;
    }
    // Diatonic transposition corrects to the scale in use as well.
    rig.midi(0x90, 62, 100);
    rig.flush();
    seq.transposePhrase(0, 0, true);
    // 3 is a D sharp, which C major does not have, so the edit followed the scale of the held key
    // and not the parameter.
    EXPECT_EQ(seq.phrase(0).notes[0].pitch, 3);
    // Whatever an editor writes into a record, notes stay MIDI notes.
    keyMap[15 * 4 + 2] = 0x7FFFFFFF;
    EXPECT_EQ(beat(63), 127);
    EXPECT_EQ(std::string(static_cast<const char*>(seq.getData(83, nullptr))), "G");
}

TEST(PolyPhrasePlayback, APendingResetDropsWhatWaitsAndStops)
{
    const std::uint8_t reset = 1;
    const std::uint8_t keep = 0;
    // Stopped: nothing is sent; a waiting 'play' and preview are dropped
    // and the play command cleared.
    {
        Rig rig;
        PolyPhraseSeq& seq = *rig.seq;
        // Both requests wait for a block when the reset arrives. The reset has to win over them
        // although it came last, so the run that follows sends nothing.
        ASSERT_TRUE(seq.setData(nox::fourcc("play"), nullptr, 0));
        seq.requestPreviewNote(12);
        ASSERT_TRUE(seq.setData(nox::fourcc("prer"), &reset, 1));
        rig.run(4096, 512);
        EXPECT_FALSE(seq.isPlaying());
        EXPECT_FALSE(seq.playCommand());
        EXPECT_EQ(seq.transportRecord().get(TransportRecord::kPlayMode), 0);
        EXPECT_TRUE(rig.recorder.events.empty());
    }
    // Playing: a zero byte changes nothing; a reset stops at the next block.
    // A speed change that waits keeps its factor but not its restart, so the
    // next start places the phrase by its start rule alone.
    {
        Rig rig;
        PolyPhraseSeq& seq = *rig.seq;
        // The four notes have different pitches, so the key that sounds first after the restart
        // tells which beat the phrase was placed on.
        load(seq, 0, makePolyPhrase({note(2, 0.5f, 0), note(3, 0.5f, 1), note(4, 0.5f, 2), note(5, 0.5f, 3)}, 2, 6));
        setChoice(seq, PolyPhraseSeq::kSync, 1, 4); // Beat
        rig.flush();
        rig.info.position = 1.0;
        rig.midi(0x90, 36, 100);
        rig.run(4096, 512);
        ASSERT_TRUE(seq.setData(nox::fourcc("prer"), &keep, 1));
        rig.flush();
        ASSERT_TRUE(seq.isPlaying());
        setChoice(seq, PolyPhraseSeq::kSpeed, 1, 5); // 1/2 Note: factor 2
        ASSERT_TRUE(seq.setData(nox::fourcc("prer"), &reset, 1));
        EXPECT_TRUE(seq.isPlaying());
        rig.flush();
        EXPECT_FALSE(seq.isPlaying());
        // The stop and the speed change were taken in the same block. The factor has to survive,
        // because the parameter will not be written again before the next start.
        EXPECT_DOUBLE_EQ(seq.speedFactor(), 2.0);
        rig.midi(0x80, 36, 0);
        rig.flush();
        rig.recorder.events.clear();
        // Host beat 1 at factor 2 is phrase beat 2 of the bar: the start rule
        // lands at 0 and the resync on the note at 4 (a restart would move
        // it on to the note at 2).
        rig.midi(0x90, 36, 100);
        rig.run(512, 512);
        const auto notes = notesOf(rig.recorder.events);
        ASSERT_EQ(notes.size(), 1u);
        // Key 50 is stored pitch 2, the note at beat 4. A restart left over from the speed change
        // would have given 48, the note at beat 2.
        EXPECT_EQ(notes[0].key(), 50);
    }
}

TEST(PolyPhrasePlayback, Figures)
{
    // Bar sync with a 6-beat phrase in 4/4: host position modulo 6.
    {
        Rig rig;
        load(*rig.seq, 0, makePolyPhrase({note(0, 1, 0), note(1, 1, 1), note(2, 1, 2), note(5, 1, 3)}, 0, 6));
        rig.flush();
        // 7 modulo 6 is 1: the phrase joins at its second beat, as if it had been looping since
        // the host's start.
        rig.info.position = 7.0;
        rig.midi(0x90, 36, 100);
        EXPECT_NEAR(rig.seq->position(), 1.0, 1e-9);
    }
    // 7.9 in an 8-beat loop with notes at 0 and 4: on to the note at 0.
    {
        Rig rig;
        load(*rig.seq, 0, makePolyPhrase({note(0, 1, 0), note(4, 1, 1)}));
        rig.flush();
        rig.info.position = 7.9;
        rig.midi(0x90, 36, 100);
        // The position is allowed below the loop start: -0.1 means the first note is due a tenth
        // of a beat, or about 2,205 samples, after the key.
        EXPECT_NEAR(rig.seq->position(), -0.1, 1e-6);
        rig.run(kSamplesPerBeat, 64);
        const auto notes = notesOf(rig.recorder.events);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NEAR(double(notes[0].sample), 0.1 * kSamplesPerBeat, 1.0);
    }
    // A late note plays at once with its lateness.
    {
        Rig rig;
        // The key comes a hundredth of a beat after beat 1, so the note there is already late. It
        // plays at sample 0 of the block and reports -0.01 instead of being skipped.
        rig.info.position = 1.01;
        rig.midi(0x90, 36, 100);
        rig.run(64, 64);
        const auto notes = notesOf(rig.recorder.events);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].sample, 0);
        EXPECT_EQ(notes[0].key(), 51);
        EXPECT_NEAR(floatAt(notes[0], 44), -0.01f, 1e-5f);
    }
    // A legato note before another pitch at gap 0 is released 10 samples after it.
    {
        Rig rig;
        // The flag is on the second note and acts on the release of the first: instead of 5
        // samples before beat 1, that one ends 10 samples after it, so the two overlap.
        load(*rig.seq, 0, makePolyPhrase({note(0, 1, 0), note(1, 1, 4, 0.7f, PolyPhraseNote::kLegato)}, 0, 4));
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.run(2 * kSamplesPerBeat, 100);
        bool found = false;
        for (const Received& r : noteOffsOf(rig.recorder.events))
            found = found || (r.key() == 48 && r.sample == kSamplesPerBeat + 10);
        EXPECT_TRUE(found);
        bool legatoController = false;
        // Controller 84 announces the legato. Its value of 128 does not fit the seven data bits of
        // a MIDI byte, so it cannot be mistaken for a controller a player sent.
        for (const Received& r : rig.recorder.events)
            legatoController = legatoController || (r.bytes[0] == 0xB0 && r.bytes[1] == 84 && r.bytes[2] == 128);
        EXPECT_TRUE(legatoController);
    }
    // Note repeat 1/16 slices a note from 0.1 to 1.0.
    {
        Rig rig;
        load(*rig.seq, 0, makePolyPhrase({note(0.1f, 0.9f, 0)}, 0, 4));
        setChoice(*rig.seq, PolyPhraseSeq::kNoteRepeat, 3, 9);
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.run(kSamplesPerBeat + 10, 64);
        const auto notes = notesOf(rig.recorder.events);
        ASSERT_EQ(notes.size(), 4u);
        // The first slice starts with the note at 0.1 and the others on the sixteenth grid, so the
        // first one is shorter: 0.15 of a beat against 0.25.
        const double starts[4] = {0.1, 0.25, 0.5, 0.75};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(double(notes[size_t(i)].sample), starts[i] * kSamplesPerBeat, 1.0) << i;
        const auto offs = noteOffsOf(rig.recorder.events);
        EXPECT_NEAR(double(offs.back().sample), kSamplesPerBeat - 5, 1.0);
    }
    // Velocity 127 with Dynamics 0 leaves at 63.
    {
        Rig rig;
        load(*rig.seq, 0, makePolyPhrase({note(0, 1, 0, 1.0f)}, 0, 4));
        rig.seq->setParameter(PolyPhraseSeq::kDynamics, 0.0f);
        rig.flush();
        rig.midi(0x90, 36, 100);
        rig.run(1000, 100);
        const auto notes = notesOf(rig.recorder.events);
        ASSERT_EQ(notes.size(), 1u);
        // Dynamics at 0 halves the full velocity here: 63.5 is cut down to 63. At the default of
        // 0.5 the same note leaves at 127.
        EXPECT_EQ(notes[0].velocity(), 63);
    }
    // "1/4 Sw" at 100 % plays odd beats a third of a beat late.
    {
        Rig rig;
        setChoice(*rig.seq, PolyPhraseSeq::kGrooveMode, 4, 8);
        rig.midi(0x90, 36, 100);
        rig.run(3 * kSamplesPerBeat, 100);
        const auto notes = notesOf(rig.recorder.events);
        ASSERT_GE(notes.size(), 3u);
        EXPECT_EQ(notes[0].sample, 0);
        // A third of a beat is 7,350 samples, which would put the note at 29,400; the expected
        // figure is one sample less. Beat 2 is not moved.
        EXPECT_EQ(notes[1].sample, 29399);
        EXPECT_EQ(notes[2].sample, 2 * kSamplesPerBeat);
    }
}

// The rows go through one sequence of choices, values and phrase, so a row shows the effect of the
// settings it lists, with the rest at their defaults.
TEST(PolyPhrasePlayback, VelocityOffsetAccentsAndRepeatShapes)
{
    struct Case
    {
        const char* name;
        std::vector<std::tuple<int, int, int>> choices; // parameter, choice, choices
        std::vector<std::pair<int, float>> values;      // parameter, value
        std::vector<PolyPhraseNote> notes;
        std::vector<int> velocities;
    };
    // A velocity of 0.5 is 63 on the MIDI scale. One note lies on the quarter and one between
    // quarters, so both sides of an accent pattern are seen.
    const std::vector<PolyPhraseNote> twoHalves = {note(0, 0.25f, 0, 0.5f), note(0.5f, 0.25f, 1, 0.5f)};
    const std::vector<PolyPhraseNote> oneBeat = {note(0, 1, 0, 1.0f)};
    // The offset is held to 1 to 127, so -100 % still gives a note. For the accents, 63 x 1.9 =
    // 119.7 becomes 119 and 63 / 1.9 = 33.2 becomes 33. In the decreasing repeat 84 is two thirds
    // of 127 and 28 a third of 84, and no fourth note is expected. In the alternating one 25 is a
    // fifth of 127 and 5 a fifth of 25.
    const Case cases[] = {
        {"offset +100 %", {}, {{PolyPhraseSeq::kVeloOffset, 1.0f}}, twoHalves, {127, 127}},
        {"offset -100 %", {}, {{PolyPhraseSeq::kVeloOffset, 0.0f}}, twoHalves, {1, 1}},
        // 63 / 127 raised or lowered by 1 + 0.9 A.
        {"accent on quarters", {{PolyPhraseSeq::kAccentuateMode, 2, 6}}, {{PolyPhraseSeq::kAccentuate, 1.0f}},
         twoHalves, {119, 33}},
        {"accent off the beat", {{PolyPhraseSeq::kAccentuateMode, 5, 6}}, {{PolyPhraseSeq::kAccentuate, 1.0f}},
         twoHalves, {33, 119}},
        // Each slice from the one before it.
        {"repeat all equal",
         {{PolyPhraseSeq::kNoteRepeat, 3, 9}, {PolyPhraseSeq::kNoteRepeatMode, 0, 5}},
         {{PolyPhraseSeq::kNoteRepeatModeDepth, 1.0f}}, oneBeat, {127, 127, 127, 127}},
        {"repeat decreasing",
         {{PolyPhraseSeq::kNoteRepeat, 3, 9}, {PolyPhraseSeq::kNoteRepeatMode, 1, 5}},
         {{PolyPhraseSeq::kNoteRepeatModeDepth, 1.0f}}, oneBeat, {127, 84, 28}},
        {"repeat alternating",
         {{PolyPhraseSeq::kNoteRepeat, 3, 9}, {PolyPhraseSeq::kNoteRepeatMode, 3, 5}},
         {{PolyPhraseSeq::kNoteRepeatModeDepth, 1.0f}}, oneBeat, {25, 25, 5, 5}},
    };
    for (const Case& c : cases) {
        Rig rig;
        load(*rig.seq, 0, makePolyPhrase(c.notes, 0, 4));
        for (const auto& [index, choice, choices] : c.choices)
            setChoice(*rig.seq, index, choice, choices);
        for (const auto& [index, value] : c.values)
            rig.seq->setParameter(index, value);
        rig.flush();
        rig.midi(0x90, 36, 100);
        // One beat and a little more covers both half beats and all four slices, and the four-beat
        // loop does not come round, so no note is seen twice.
        rig.run(kSamplesPerBeat + 100, 128);
        std::vector<int> velocities;
        for (const Received& n : notesOf(rig.recorder.events))
            velocities.push_back(n.velocity());
        EXPECT_EQ(velocities, c.velocities) << c.name;
    }
}

TEST(PolyPhrasePlayback, SwitchesThatEndOrShapePlayback)
{
    // Active off: keys pass on unchanged, and a playing part stops at the next block.
    {
        Rig rig;
        PolyPhraseSeq& seq = *rig.seq;
        rig.midi(0x90, 36, 100);
        rig.run(512, 512);
        seq.setParameter(PolyPhraseSeq::kActive, 0.0f);
        EXPECT_TRUE(seq.isPlaying());
        // The switch alone does not end the phrase; the next block does, and it may send
        // note-offs. The list is cleared after that block so that the passed key is the only event
        // left to compare.
        rig.flush();
        EXPECT_FALSE(seq.isPlaying());
        rig.recorder.events.clear();
        rig.midi(0x90, 37, 90);
        ASSERT_EQ(rig.recorder.events.size(), 1u);
        EXPECT_EQ(listing(rig.recorder.events)[0], Line(rig.now, 0x90, 37, 90));
        EXPECT_FALSE(seq.isPlaying());
    }
    // Latch keeps a released phrase going; switched off with no key held it
    // stops, clears the play command and shows the play mode.
    {
        Rig rig;
        PolyPhraseSeq& seq = *rig.seq;
        seq.setParameter(PolyPhraseSeq::kLatch, 1.0f);
        rig.midi(0x90, 36, 100);
        rig.midi(0x80, 36, 0);
        rig.run(4096, 512);
        ASSERT_TRUE(seq.isPlaying());
        // The transport record shows 2 while Latch holds the phrase. It changes to 0 as soon as
        // Latch is switched off, ahead of the block that stops playback.
        EXPECT_EQ(seq.transportRecord().get(TransportRecord::kPlayMode), 2);
        seq.setParameter(PolyPhraseSeq::kLatch, 0.0f);
        EXPECT_EQ(seq.transportRecord().get(TransportRecord::kPlayMode), 0);
        rig.flush();
        EXPECT_FALSE(seq.isPlaying());
    }
    // "Play Notes" while only transpose keys hold playback: they are let go and it stops.
    for (const int held : {36, 62}) {
        Rig rig;
        PolyPhraseSeq& seq = *rig.seq;
        rig.midi(0x90, held, 100);
        rig.run(512, 512);
        // Key 62 becomes an ordinary note key under this choice and can no longer hold the phrase,
        // so it is let go. Key 36 is still a trigger key, and playback goes on.
        setChoice(seq, PolyPhraseSeq::kNoteRange, 2, 3);
        rig.flush();
        EXPECT_EQ(seq.isPlaying(), held == 36) << held;
    }
    // Max Note Length 1/16 cuts a two-beat note to a quarter beat.
    {
        Rig rig;
        setChoice(*rig.seq, PolyPhraseSeq::kMaxNoteLength, 3, 9);
        rig.midi(0x90, 36, 100);
        rig.run(kSamplesPerBeat / 2, 128);
        bool cut = false;
        for (const Received& r : noteOffsOf(rig.recorder.events))
            cut = cut || (r.key() == 48 && std::llabs(r.sample - (kSamplesPerBeat / 4 - 5)) <= 1);
        EXPECT_TRUE(cut);
    }
}

TEST(PolyPhrasePlayback, HumanizedVelocityMixesTwoDrawsBeforeTruncating)
{
    Rig rig;
    load(*rig.seq, 0, makePolyPhrase({note(0, 0.5f, 0, 0.5f), note(1, 0.5f, 1, 0.5f), note(2, 0.5f, 2, 0.5f)}, 0, 4));
    rig.seq->setParameter(PolyPhraseSeq::kHumanizeVelo, 0.6f);
    rig.flush();
    // The test takes the draws itself first and seeds again with the same number, so the sequencer
    // meets the same ones. This holds as long as it draws twice per note, in this order, and draws
    // for nothing else in between.
    platform::seedRandom15(7);
    std::vector<int> expected;
    for (int i = 0; i < 3; ++i) {
        const double a = platform::random15() / 32767.0;
        // The second draw, scaled by the amount, is the share of the first in the result. With a =
        // 1 and b = 0.6 a velocity of 0.5 becomes 0.6 + 0.2 = 0.8, which leaves as 101. Cutting
        // down earlier would give other figures.
        const double b = platform::random15() * double(0.6f) / 32767.0;
        expected.push_back(int((a * b + double(0.5f) * (1.0 - b)) * 127.0));
    }
    platform::seedRandom15(7);
    rig.midi(0x90, 36, 100);
    rig.run(3 * kSamplesPerBeat - 100, 256);
    const auto notes = notesOf(rig.recorder.events);
    ASSERT_EQ(notes.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(notes[size_t(i)].velocity(), expected[size_t(i)]) << i;
}

TEST(PolyPhrasePlayback, ParameterValuesThatAreNoNumbersTakeSaneOnes)
{
    Rig rig;
    // Set away from the default first, so the 0.5 read back shows that a value that is no number
    // brings the default and does not merely leave the old value.
    rig.seq->setParameter(PolyPhraseSeq::kDynamics, 0.0f);
    rig.seq->setParameter(PolyPhraseSeq::kDynamics, NAN);
    EXPECT_FLOAT_EQ(rig.seq->getParameter(PolyPhraseSeq::kDynamics), 0.5f) << "the default";
    rig.seq->setParameter(PolyPhraseSeq::kHumanizeVelo, INFINITY);
    EXPECT_FLOAT_EQ(rig.seq->getParameter(PolyPhraseSeq::kHumanizeVelo), 1.0f);
    rig.seq->setParameter(PolyPhraseSeq::kHumanizeVelo, -INFINITY);
    EXPECT_FLOAT_EQ(rig.seq->getParameter(PolyPhraseSeq::kHumanizeVelo), 0.0f);
    load(*rig.seq, 0, makePolyPhrase({note(0, 1, 0, 1.0f)}, 0, 4));
    rig.flush();
    rig.midi(0x90, 36, 100);
    rig.run(100, 100);
    const auto notes = notesOf(rig.recorder.events);
    ASSERT_EQ(notes.size(), 1u);
    // The full velocity shows that the refused values reached neither the velocity calculation nor
    // the random mix.
    EXPECT_EQ(notes[0].velocity(), 127);
}

// ---------------------------------------------------------------------------
// Recording

void record(Rig& rig, bool on)
{
    const std::uint8_t flag = on ? 1 : 0;
    ASSERT_TRUE(rig.seq->setData(nox::fourcc("reco"), &flag, 1));
    rig.flush();
}

TEST(PolyPhraseRecording, AHeldKeyGrowsANoteThatReachesTheOwnedPhrase)
{
    Rig rig;
    // The one stored note lies at beat 6, well away from the beat that is recorded, so it can
    // neither overlap the new note nor be replaced by it.
    load(*rig.seq, 0, makePolyPhrase({note(6, 0.5f, 30)}));
    record(rig, true);
    rig.midi(0x90, 60, 127); // stopped: the note starts playback at its start
    EXPECT_TRUE(rig.seq->isPlaying());
    EXPECT_NEAR(rig.seq->position(), 0.0, 1e-9);
    rig.run(kSamplesPerBeat, 512);
    rig.midi(0x80, 60, 0);
    // Recording happens on the audio side; idle() brings the recorded note into the phrase that
    // phrase() returns, so the check has to come after it.
    rig.seq->idle();
    const PolyPhrase& p = rig.seq->phrase(0);
    ASSERT_EQ(p.count, 2);
    EXPECT_FLOAT_EQ(p.notes[0].start, 0.0f);
    EXPECT_EQ(p.notes[0].pitch, 12);
    EXPECT_FLOAT_EQ(p.notes[0].velocity, 1.0f);
    EXPECT_NEAR(p.notes[0].length, 1.0f, 1.0f / 64.0f);
    // While a note is growing it is marked in its flags. A finished note must come without the
    // mark, or later code would still treat it as being recorded.
    EXPECT_EQ(p.notes[0].flags, 0u);
    // The key also passes on, so it is heard while it is recorded.
    bool passed = false;
    for (const Received& r : rig.recorder.events)
        passed = passed || (r.bytes[0] == 0x90 && r.bytes[1] == 60);
    EXPECT_TRUE(passed);
}

TEST(PolyPhraseRecording, TheRecordGridFollowsAutoQuantise)
{
    // The key is struck at 0.3 beats. On a grid of 1/64 beat that falls back to 19 / 64 =
    // 0.296875; with auto-quantise the default edit grid of a quarter beat applies and gives 0.25.
    struct Case
    {
        bool autoQuantise;
        float expectedStart;
    };
    for (const Case c : {Case{false, 0.296875f}, Case{true, 0.25f}}) {
        Rig rig;
        if (c.autoQuantise)
            rig.grandparent.answer(nox::fourcc("auqu"), std::uint8_t(1));
        load(*rig.seq, 0, makePolyPhrase({note(6, 0.5f, 30)}));
        // The trigger key comes before recording is switched on: it sets the phrase running, and
        // the struck note is then placed by the playing position and not at the start.
        rig.midi(0x90, 36, 100);
        record(rig, true);
        rig.run(std::int64_t(0.3 * kSamplesPerBeat), 64);
        rig.midi(0x90, 61, 100);
        rig.midi(0x80, 61, 0);
        rig.seq->idle();
        const PolyPhrase& p = rig.seq->phrase(0);
        ASSERT_EQ(p.count, 2) << c.autoQuantise;
        EXPECT_FLOAT_EQ(p.notes[0].start, c.expectedStart) << c.autoQuantise;
    }
}

TEST(PolyPhraseRecording, ATriggerKeyErasesAndAFullPhraseTakesNoMore)
{
    Rig rig;
    record(rig, true);
    ASSERT_TRUE(rig.seq->setData(nox::fourcc("play"), nullptr, 0));
    rig.run(256, 256);
    EXPECT_TRUE(rig.seq->isPlaying()) << "'play' starts the phrase while recording";
    rig.midi(0x90, 37, 100);
    // While recording, a held trigger key erases what the playing position passes. It is down from
    // just after beat 0 to just after 2.5, so the note at 0 is already past and the notes at 1 and
    // 2 go.
    rig.run(std::int64_t(2.5 * kSamplesPerBeat), 256);
    rig.midi(0x80, 37, 0);
    // One more beat passes the note at 3 with the key up, and that note has to stay, which shows
    // that the release ended the erasing.
    rig.run(kSamplesPerBeat, 256);
    rig.seq->idle();
    const PolyPhrase& p = rig.seq->phrase(0);
    ASSERT_EQ(p.count, 6) << "the notes at 1 and 2 were erased";
    const float kept[6] = {0, 3, 4, 5, 6, 7};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(p.notes[i].start, kept[i]);

    Rig full;
    std::vector<PolyPhraseNote> notes;
    // A full phrase of two alternating pitches, laid end to end over eight beats. Key 70 would be
    // stored as pitch 22, so a recorded note would show up as a pitch of 2 or more even if the
    // count stayed the same.
    for (int i = 0; i < PolyPhrase::kCapacity; ++i)
        notes.push_back(note(float(i) / 128.0f, 1.0f / 128.0f, i % 2));
    load(*full.seq, 0, makePolyPhrase(notes));
    record(full, true);
    full.midi(0x90, 70, 100);
    full.run(1024, 256);
    full.midi(0x80, 70, 0);
    full.seq->idle();
    EXPECT_EQ(full.seq->phrase(0).count, PolyPhrase::kCapacity);
    for (int i = 0; i < PolyPhrase::kCapacity; ++i)
        ASSERT_LT(full.seq->phrase(0).notes[i].pitch, 2);
}

TEST(PolyPhraseRecording, SwitchedOffWithAKeyHeldTheNoteIsNoLongerBeingRecorded)
{
    // Recording can end in two ways while the key is down, by the transport or by the switch, and
    // in both the half-grown note has to be closed without a key release.
    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "'stop'" : "'reco' 0");
        Rig rig;
        PolyPhraseSeq& seq = *rig.seq;
        load(seq, 0, makePolyPhrase({}, 0, 2));
        rig.flush();
        record(rig, true);
        rig.midi(0x90, 60, 100); // starts playback and records at 0
        rig.run(kSamplesPerBeat / 2, 256);
        // Brings the unfinished note into the owned phrase while it is still marked as recording.
        // The later idle() then has to clear the mark there, and not only in the copy that plays.
        seq.idle();
        if (byStop)
            seq.setData(nox::fourcc("stop"), nullptr, 0);
        else
            record(rig, false); // the key is still down
        rig.run(kSamplesPerBeat / 2, 256);
        seq.idle();
        ASSERT_EQ(seq.phrase(0).count, 1);
        EXPECT_EQ(seq.phrase(0).notes[0].flags, 0u) << "the owned phrase";
        if (byStop)
            seq.setData(nox::fourcc("play"), nullptr, 0);
        rig.recorder.events.clear();
        // Two beats are one whole loop, so the note at 0 comes round exactly once. A note still
        // marked as recording would be left out of playback, and the count would be 0.
        rig.run(2 * kSamplesPerBeat, 256);
        seq.idle();
        const auto notes = notesOf(rig.recorder.events);
        ASSERT_EQ(notes.size(), 1u) << "the note plays";
        EXPECT_EQ(notes[0].key(), 60);
    }
}

// ---------------------------------------------------------------------------
// Threads: the editing side changes phrases while the audio thread plays them

// A Speed write reaches playback at the next block start, stopped or not:
// the write itself leaves the audio side's factor alone.
TEST(PolyPhraseThreads, ASpeedWriteIsTakenAtTheNextBlock)
{
    Rig rig;
    PolyPhraseSeq& seq = *rig.seq;
    // Lets playback take the starting parameters first, so the factor read next is a settled one
    // and not a change still waiting.
    rig.flush();
    ASSERT_FALSE(seq.isPlaying());
    const double before = seq.speedFactor();
    setChoice(seq, PolyPhraseSeq::kSpeed, 1, 5); // 1/2 Note: factor 2
    EXPECT_DOUBLE_EQ(seq.speedFactor(), before);
    rig.flush();
    EXPECT_DOUBLE_EQ(seq.speedFactor(), 2.0);
}

TEST(PolyPhraseThreads, APhraseEditedWhileItPlays)
{
    Rig rig(48000.0, 140.0);
    rig.midi(0x90, 36, 100);
    std::atomic<bool> stop{false};
    // The two atomics are all the test itself shares between the threads. The phrase is shared
    // through the sequencer's own calls, and that exchange is what is being tried.
    std::atomic<int> edits{0};
    std::thread editor([&] {
        const PolyPhrase stored = makePolyPhrase({note(0, 0.5f, 0), note(0.75f, 0.5f, 2), note(1.25f, 1, 4)}, 0, 4);
        for (int round = 0; !stop.load(); ++round) {
            PolyPhraseSeq& seq = *rig.seq;
            // The mix covers inserting, deleting, growing by copies, replacing the whole phrase
            // and changing pitches. Loading the small phrase again each round keeps the copies
            // from filling the phrase for good.
            switch (round % 6) {
            case 0: seq.insertNote(0, 0.125f * float(round % 32), round % 80, 0.8f, true, 0.0f, true); break;
            case 1: seq.deleteNote(0, round % 7); break;
            case 2: seq.copyPhraseToFourBars(0); break;
            case 3: seq.setData(PolyPhraseSeq::kPhrase1, &stored, stored.blobBytes()); break;
            case 4: seq.snapPhraseToTriad(0, round % 2 == 0); break;
            default: seq.transposePhrase(0, round % 3 - 1, false); break;
            }
            seq.idle();
            edits.fetch_add(1);
        }
    });
    {
        Nox::T8::AudioThreadScope audio;
        // Goes on until both goals are met, 3,000 edits and 20 seconds of sound at 48 kHz, so
        // neither a slow editor nor a slow playback thread makes the test too easy.
        while (edits.load() < 3000 || rig.now < 48000 * 20)
            rig.runSplits(48000, {64, 1, 333, 512, 17});
    }
    // The flag has to be set before the join, because the editor's loop ends on nothing else. The
    // events are read after the join, when both sides are at rest.
    stop.store(true);
    editor.join();
    const auto notes = notesOf(rig.recorder.events);
    EXPECT_FALSE(notes.empty());
    for (const Received& r : notes) {
        // Stored pitches start at 0 and sound from 48 up, so a lower key or a velocity of 0 would
        // point to a note read while it was half written.
        ASSERT_GE(r.key(), 48);
        ASSERT_GT(r.velocity(), 0);
    }
}

TEST(PolyPhraseThreads, ARecordedNoteAndAnEditOfTheSameMomentBothSurvive)
{
    Rig rig;
    load(*rig.seq, 0, makePolyPhrase({note(0.25f, 0.5f, 12)}, 0, 4));
    rig.midi(0x90, 36, 100);
    record(rig, true);
    rig.run(512 * 4, 512);
    // The audio thread records a note while the editor inserts another.
    rig.midi(0x90, 72, 100);
    rig.midi(0x80, 72, 0);
    ASSERT_GE(rig.seq->insertNote(0, 2.0f, 22, 1.0f, true, 0.5f, true), 0);
    rig.flush();     // the editor's copy, without the recorded note, is taken
    rig.seq->idle(); // the recorded note joins the owned copy
    rig.flush();
    std::vector<int> pitches;
    for (int i = 0; i < rig.seq->phrase(0).count; ++i)
        pitches.push_back(rig.seq->phrase(0).notes[i].pitch);
    std::sort(pitches.begin(), pitches.end());
    EXPECT_EQ(pitches, (std::vector<int>{12, 22, 24}));
    // And the next loop plays all three.
    rig.recorder.events.clear();
    // Four beats are one full loop, so each of the three notes has to come up. The order does not
    // matter here, and the keys are searched for in the list.
    rig.run(kSamplesPerBeat * 4, 512);
    std::vector<int> played;
    for (const auto& r : notesOf(rig.recorder.events))
        played.push_back(r.key());
    for (int key : {60, 70, 72})
        EXPECT_NE(std::find(played.begin(), played.end(), key), played.end()) << key;
}

// ---------------------------------------------------------------------------
// Stored data and views

TEST(PolyPhraseData, PhrasesAndNamesRoundTrip)
{
    Rig a;
    // The phrase holds what a careless format might lose: a muted note, the highest pitch and a
    // loop that does not start at 0.
    load(*a.seq, 3, makePolyPhrase({note(0.5f, 1, 12, 0.3f, PolyPhraseNote::kMuted), note(2, 0.25f, 79)}, 1, 5));
    const char name[] = "Bass line";
    // sizeof counts the terminating zero as well, and the name is refused without it.
    ASSERT_TRUE(a.seq->setData(PolyPhraseSeq::kPhraseName1 + 5, name, sizeof name));
    Rig b;
    // Twelve phrases and twelve names lie side by side in the numbering, so one loop copies them
    // all, including the empty ones.
    for (int id = PolyPhraseSeq::kPhrase1; id < PolyPhraseSeq::kPhraseName1 + 12; ++id) {
        int length = 0;
        const void* blob = a.seq->getData(id, &length);
        ASSERT_NE(blob, nullptr);
        ASSERT_TRUE(b.seq->setData(id, blob, length)) << id;
    }
    for (int id = PolyPhraseSeq::kPhrase1; id < PolyPhraseSeq::kPhraseName1 + 12; ++id) {
        int la = 0;
        int lb = 0;
        const std::string ba(static_cast<const char*>(a.seq->getData(id, &la)), size_t(la));
        const std::string bb(static_cast<const char*>(b.seq->getData(id, &lb)), size_t(lb));
        EXPECT_EQ(ba, bb) << id;
    }
    EXPECT_EQ(b.seq->savedPhrase(3).count, 2);
}

TEST(PolyPhraseData, PhrasesAndNamesSurviveAPatchWriteAndRead)
{
    seqtest::PatchRoundTrip<PolyPhraseSeq> trip("PolyPhraseSeq", "Seq");
    auto* seq = trip.part;
    ASSERT_NE(seq, nullptr);
    load(*seq, 2, makePolyPhrase({note(0.5f, 1, 12, 0.3f, PolyPhraseNote::kMuted), note(2, 0.25f, 79)}, 1, 5));
    // An empty phrase still has a loop of its own, here two beats, and that has to come back and
    // not turn into a default.
    load(*seq, 11, makePolyPhrase({}, 0, 2));
    // The characters &, < and > are ones a text format with markup has to escape, so they show
    // whether the name is written and read by matching rules.
    const char name[] = "Lead & <fill>";
    ASSERT_TRUE(seq->setData(PolyPhraseSeq::kPhraseName1 + 11, name, sizeof name));
    auto* back = trip.readBack();
    ASSERT_NE(back, nullptr);
    seqtest::expectSameItems(*seq, *back, PolyPhraseSeq::kPhrase1, PolyPhraseSeq::kPhraseName1 + 12);
}

TEST(PolyPhraseData, MalformedBlobsAndNames)
{
    Rig rig;
    PolyPhraseSeq& seq = *rig.seq;
    struct Blob
    {
        const char* what;
        std::int32_t count;
        int length;
        float end;
    };
    // A phrase is stored as a header of 12 bytes and 32 bytes per note. The first row has enough
    // bytes for its count, so the count alone is at fault; the third promises two notes and brings
    // one.
    const Blob blobs[] = {
        {"count above 1024", 1025, 12 + 32 * 1025, 4.0f},
        {"negative count", -1, 12, 4.0f},
        {"too short", 2, 12 + 32, 4.0f},
        {"empty keeps its loop", 0, 12, 2.0f},
    };
    std::vector<char> bytes(12 + 32 * 1025);
    for (const Blob& b : blobs) {
        SCOPED_TRACE(b.what);
        // After the count the header holds the loop end and then the loop start, as the last row
        // shows by ending at 2 and starting at 0.
        const float loop[2] = {2.0f, 0.0f};
        std::memcpy(bytes.data(), &b.count, 4);
        std::memcpy(bytes.data() + 4, loop, 8);
        // A malformed phrase is accepted as a call and leaves an empty phrase with a loop of four
        // beats. The return value therefore does not tell a good blob from a bad one.
        EXPECT_TRUE(seq.setData(PolyPhraseSeq::kPhrase1 + 0, bytes.data(), b.length));
        EXPECT_EQ(seq.phrase(0).count, 0);
        EXPECT_FLOAT_EQ(seq.phrase(0).start, 0.0f);
        EXPECT_FLOAT_EQ(seq.phrase(0).end, b.end);
    }
    // Controller events and notes that are no numbers do not stay.
    load(seq, 1, makePolyPhrase({note(0, 1, 130), note(NAN, 1, 3), note(1, 1, 4)}));
    EXPECT_EQ(seq.phrase(1).count, 1);

    // A name may take 126 bytes with its terminating zero, so 125 characters are the most.
    const std::string longest(125, 'x');
    EXPECT_TRUE(seq.setData(PolyPhraseSeq::kPhraseName1, longest.c_str(), 126));
    const std::string tooLong(126, 'x');
    EXPECT_FALSE(seq.setData(PolyPhraseSeq::kPhraseName1, tooLong.c_str(), 127));
    EXPECT_FALSE(seq.setData(PolyPhraseSeq::kPhraseName1, "abc", 3)) << "not terminated";
    // Both refused names must leave the earlier one in place, which is why this is compared with
    // the first and not with an empty name.
    EXPECT_EQ(std::string(static_cast<const char*>(seq.getData(PolyPhraseSeq::kPhraseName1, nullptr))), longest);

    const std::int32_t three = 3;
    // Three bytes are too few for the phrase number. The call still reports success, and what
    // counts is that no phrase starts.
    EXPECT_TRUE(seq.setData(nox::fourcc("patt"), &three, 3));
    rig.flush();
    EXPECT_FALSE(seq.isPlaying());
}

TEST(PolyPhraseData, Views)
{
    Rig rig;
    PolyPhraseSeq& seq = *rig.seq;
    auto text = [&](int id) { return std::string(static_cast<const char*>(seq.getData(id, nullptr))); };
    // Returns -99 when the view is missing or is not four bytes long, a value none of the checks
    // below expects, so a view of the wrong size fails clearly.
    auto integer = [&](int id) {
        int length = 0;
        const void* p = seq.getData(id, &length);
        std::int32_t v = -99;
        if (p && length == 4)
            std::memcpy(&v, p, 4);
        return v;
    };
    auto real = [&](int id) {
        int length = 0;
        const void* p = seq.getData(id, &length);
        float v = -99.0f;
        if (p && length == 4)
            std::memcpy(&v, p, 4);
        return v;
    };
    EXPECT_EQ(text(82), "Pattern 1");
    EXPECT_EQ(text(83), "C");
    // The size of all twelve phrases together: one with eight notes of 32 bytes behind its header
    // and eleven that are a header of 12 bytes alone, 400 bytes in all.
    EXPECT_EQ(integer(86), 12 + 8 * 32 + 11 * 12);
    EXPECT_FLOAT_EQ(real(69), -1.0f);
    EXPECT_EQ(seq.getData(nox::fourcc("curp"), nullptr), nullptr);
    EXPECT_EQ(seq.getData(nox::fourcc("lpfr"), nullptr), nullptr);
    int length = 0;
    const auto* shape = static_cast<const std::int32_t*>(seq.getData(nox::fourcc("CADi"), &length));
    ASSERT_EQ(length, 20);
    // The fourth figure, 52, is the number of cells that 'CADs' returns below as 208 bytes.
    EXPECT_EQ(std::vector<std::int32_t>(shape, shape + 5), (std::vector<std::int32_t>{4, 0, 1, 52, 5}));

    rig.midi(0x90, 38, 100); // phrase 3, empty: nothing starts
    rig.flush();
    rig.midi(0x80, 38, 0);
    rig.midi(0x90, 62, 100); // D, phrase 1 transposed
    rig.run(kSamplesPerBeat / 2, 256);
    EXPECT_EQ(text(83), "D");
    // The number counts from 0, so key 38 gives 2. The phrase is selected even though it is empty
    // and did not start.
    EXPECT_EQ(integer(nox::fourcc("patt")), 2);
    const std::int32_t first = 0;
    rig.seq->setData(nox::fourcc("patt"), &first, 4);
    rig.run(kSamplesPerBeat + 256, 256);
    EXPECT_EQ(text(82), "Pattern 1");
    EXPECT_TRUE(seq.isPlaying());
    EXPECT_EQ(integer(nox::fourcc("beat")), 1);
    EXPECT_NEAR(real(69), float(rig.seq->position()), 1e-3f);
    // Four cells belong to a key: D has 8 to 11 and F has 24 to 27. F is five semitones above C,
    // and 5 x 4 would be 20, so the cells are not simply four per semitone.
    const auto* cells = static_cast<const std::int32_t*>(seq.getData(nox::fourcc("CADs"), &length));
    ASSERT_EQ(length, 208);
    // D and F (50 and 53) sound.
    for (int c = 0; c < 52; ++c)
        EXPECT_EQ(cells[c], (c >= 8 && c <= 11) || (c >= 24 && c <= 27) ? 1 : 0) << c;
    EXPECT_GT(integer(nox::fourcc("lpfr")), 0);
    // This view gives the position as a share of the loop, so beat 1 of 8 reads 0.125, while view
    // 69 gives it in beats.
    EXPECT_NEAR(real(75), float(rig.seq->position()) / 8.0f, 1e-4f);
    const auto* played = static_cast<const std::int32_t*>(seq.getData(78, &length));
    ASSERT_EQ(length, 8);
    EXPECT_EQ(played[0], 1) << "the note at beat 1";
    EXPECT_EQ(played[1], 50) << "the first pitch still sounding";
    EXPECT_EQ(integer(85), 14) << "key 62's record";
    EXPECT_NE(seq.getData(nox::fourcc("grve"), &length), nullptr);
    EXPECT_EQ(length, 64);
    std::int32_t sounding[8] = {};
    // The notes last two beats, so shortly after beat 1 the first two still sound together. The
    // list holds their places in the phrase, not their pitches.
    ASSERT_EQ(seq.soundingIndices(sounding, 8), 2);
    EXPECT_EQ(std::vector<std::int32_t>(sounding, sounding + 2), (std::vector<std::int32_t>{0, 1}));
    seq.setData(nox::fourcc("stop"), nullptr, 0);
    rig.flush();
    EXPECT_EQ(seq.soundingIndices(sounding, 8), 0);
    EXPECT_FLOAT_EQ(real(69), -1.0f);
}

// ---------------------------------------------------------------------------
// MIDI files

std::string bytesOf(const std::uint8_t* data, int size)
{
    // A null pointer gives an empty string, so an export that returned nothing can be checked like
    // any other result. The bytes are taken into the string, which lets a test export again and
    // still compare.
    return data ? std::string(reinterpret_cast<const char*>(data), size_t(size)) : std::string();
}

std::string asString(const smf_test::Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A one-track file of a note-on and a note-off on key 60.
std::string smfWithNote(int onTick, int offTick)
{
    smf_test::Bytes track;
    // Writes a time in groups of seven bits, highest first, with the top bit set on all but the
    // last. 480 has a low part of 0x60 and 3 above it, so it is written 0x83 0x60.
    auto vlq = [&](int v) {
        smf_test::Bytes s(1, std::uint8_t(v & 0x7F));
        while (v >>= 7)
            s.insert(s.begin(), std::uint8_t(0x80 | (v & 0x7F)));
        track.insert(track.end(), s.begin(), s.end());
    };
    vlq(onTick);
    track.insert(track.end(), {0x90, 0x3C, 0x64});
    // Times in a track count from the event before, so the note-off gets the distance and not its
    // own tick.
    vlq(offTick - onTick);
    track.insert(track.end(), {0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    return asString(smf_test::FileBuilder{}.track(track).build());
}

TEST(PolyPhraseMidiFile, ExportOfTheInitialPhrase)
{
    Rig rig;
    int size = 0;
    const std::uint8_t* exported = rig.seq->exportPhraseAsMidiFile(0, size);
    const std::string file = bytesOf(exported, size);
    const std::string copyright = "Phrase exported by Zoka";
    // The first track carries texts and tempo but no notes. 0x07A120 is 500,000 microseconds a
    // quarter, which is 120 BPM.
    const smf_test::Bytes first = smf_test::concat({smf_test::metaText(2, copyright), smf_test::metaText(3, "Zenvolt"),
                                                   {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x2F, 0}});
    smf_test::Bytes second = smf_test::metaText(3, "PhraseSequencer exported MIDI");
    // The second note-on has no status byte of its own, because a run of messages with the same
    // status need not repeat it. 0x83 0x60 is the step of one beat, 480 ticks.
    second.insert(second.end(), {0, 0x90, 48, 88, 0x83, 0x60, 51, 88});
    // From here a note-off and a note-on take turns, so the status changes each time and has to be
    // written. The note-off comes first on a shared tick.
    for (int n = 2; n < 8; ++n) // the note-off two beats back, then the next note
        second.insert(second.end(), {0x83, 0x60, 0x80, std::uint8_t(48 + 3 * (n - 2)), 0, 0, 0x90,
                                     std::uint8_t(48 + 3 * n), 88});
    // Keys 66 and 69 end at beats 8 and 9, their full two beats. The export therefore does not cut
    // notes at the loop end as playback does.
    second.insert(second.end(), {0x83, 0x60, 0x80, 66, 0, 0x83, 0x60, 69, 0}); // running status
    second.insert(second.end(), {0, 0xFF, 0x2F, 0});
    smf_test::FileBuilder builder;
    builder.format = 1;
    const std::string expected = asString(builder.track(first).track(second).build());
    EXPECT_EQ(file, expected);

    // A host tempo of 0 writes 120 BPM.
    rig.info.tempo = 0.0;
    exported = rig.seq->exportPhraseAsMidiFile(0, size);
    const std::string again = bytesOf(exported, size);
    EXPECT_EQ(again, expected);
}

TEST(PolyPhraseMidiFile, Import)
{
    struct Case
    {
        int offTick;
        float loop;
    };
    // The loop is chosen from the end of the last note: about 4.3 beats gives 4, 4.6 gives 8 and
    // 15.9 gives 16. A note ending at beat 17 lies beyond the sixteen beats, and the loop falls
    // back to one beat while the note itself is kept.
    for (const Case c : {Case{int(4.3 * 480), 4.0f}, Case{int(4.6 * 480), 8.0f}, Case{int(15.9 * 480), 16.0f}, Case{17 * 480, 1.0f}}) {
        Rig rig;
        const std::string file = smfWithNote(0, c.offTick);
        ASSERT_TRUE(rig.seq->importMidiFile(2, file.data(), int(file.size())));
        const PolyPhrase& p = rig.seq->phrase(2);
        EXPECT_FLOAT_EQ(p.end, c.loop) << c.offTick;
        ASSERT_EQ(p.count, 1);
        EXPECT_EQ(p.notes[0].pitch, 12);
        EXPECT_EQ(rig.seq->savedPhrase(2).count, 1);
    }
    // A file without usable notes gives an empty phrase one beat long.
    {
        Rig rig;
        // The track holds one program change and its end mark, so it is a valid file with nothing
        // to import. The call still succeeds and replaces the initial phrase.
        const std::string file = asString(smf_test::FileBuilder{}.track({0, 0xC0, 5, 0, 0xFF, 0x2F, 0}).build());
        ASSERT_TRUE(rig.seq->importMidiFile(0, file.data(), int(file.size())));
        EXPECT_EQ(rig.seq->phrase(0).count, 0);
        EXPECT_FLOAT_EQ(rig.seq->phrase(0).end, 1.0f);
    }
    // Into phrase -1: phrase 1 and every copy.
    {
        Rig rig;
        const std::string file = smfWithNote(480, 960);
        // The target -1 fills all twelve phrases. Both the working and the saved copies are
        // checked, since they are held separately. Tick 480 is beat 1.
        ASSERT_TRUE(rig.seq->importMidiFile(-1, file.data(), int(file.size())));
        for (int n = 0; n < 12; ++n) {
            ASSERT_EQ(rig.seq->phrase(n).count, 1) << n;
            EXPECT_FLOAT_EQ(rig.seq->phrase(n).notes[0].start, 1.0f);
            EXPECT_EQ(rig.seq->savedPhrase(n).count, 1);
        }
    }
    // 'imai' imports into the current phrase.
    {
        Rig rig;
        const std::string file = smfWithNote(0, 480);
        // The file is handed over as the data itself, not as a path. A fresh part has phrase 0 as
        // its current one, so the note lands there.
        ASSERT_TRUE(rig.seq->setData(nox::fourcc("imai"), file.data(), int(file.size())));
        EXPECT_EQ(rig.seq->phrase(0).count, 1);
    }
}

TEST(PolyPhraseMidiFile, ExportThenImportKeepsNotesAndLanes)
{
    Rig rig;
    PolyPhraseSeq& seq = *rig.seq;
    // The velocities test the step to the MIDI scale, the pitches include both ends of the store,
    // and the last entry, at pitch 130, is a controller event and not a note.
    PolyPhrase p = makePolyPhrase({note(0, 1, 0, 0.5f), note(1.5f, 0.5f, 7, 1.0f), note(2, 1.5f, 79, 0.25f),
                           note(3, 1, 130, 64.0f)},
                          0, 4);
    // One note gets lanes that differ from their resting values and from one another, so lanes
    // that were lost or exchanged on the way would be seen.
    p.notes[1].lane1 = 0.1f;
    p.notes[1].lane2 = 0.2f;
    p.notes[1].lane3 = 0.3f;
    // The controller event leaves with the export; the blob load drops it anyway.
    load(seq, 4, p);
    seq.collectPlayableNotes(4);
    int size = 0;
    const std::uint8_t* exported = seq.exportPhraseAsMidiFile(4, size);
    const std::string file = bytesOf(exported, size);
    ASSERT_FALSE(file.empty());
    ASSERT_TRUE(seq.importMidiFile(7, file.data(), int(file.size())));
    const PolyPhrase& back = seq.phrase(7);
    // Three notes come back, not four. The dropped event was the last entry, so the indices of the
    // other three still match those in p.
    ASSERT_EQ(back.count, 3);
    EXPECT_FLOAT_EQ(back.end, 4.0f);
    for (int i = 0; i < 3; ++i) {
        const PolyPhraseNote& a = p.notes[i];
        const PolyPhraseNote& b = back.notes[i];
        EXPECT_FLOAT_EQ(b.start, a.start);
        // Lengths are rounded to ticks, so they may be off by one of 480 to a beat. Starts such as
        // 1.5 fall exactly on a tick and are compared directly.
        EXPECT_NEAR(b.length, a.length, 1.0f / 480.0f);
        EXPECT_EQ(b.pitch, a.pitch);
        // The file holds whole MIDI velocities, cut down and not rounded: 0.5 is written as 63 and
        // comes back as 63 / 127, about 0.496.
        EXPECT_NEAR(b.velocity, std::floor(a.velocity * 127.0f) / 127.0f, 1e-6f);
        // The lanes must come back without the coarse steps of the velocity: 0.1 would not survive
        // a trip through 127 steps.
        EXPECT_FLOAT_EQ(b.lane1, a.lane1);
        EXPECT_FLOAT_EQ(b.lane2, a.lane2);
        EXPECT_FLOAT_EQ(b.lane3, a.lane3);
    }
}

} // namespace
