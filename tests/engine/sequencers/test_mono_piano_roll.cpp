// The monophonic piano roll: its phrase kernels, playback from keys in time
// with the host (glide, groove, scale, transposition), recording from the
// keyboard, stored data and MIDI files.
#include "MonoPianoRollTestSupport.h"
#include "PhraseSeqTestSupport.h"
#include "SmfTestSupport.h"
#include "support/SequencerRig.h"

#include "engine/core/Debug.h"
#include "engine/core/FourCC.h"
#include "engine/core/Instance.h"
#include "engine/core/ModuleRegistry.h"
#include "engine/core/Patch.h"
#include "engine/sequencers/SequencerModules.h"
#include "engine/core/ThreadRole.h"
#include "engine/sequencers/MonoPianoRoll.h"
#include "engine/sequencers/SmfReader.h"
#include "platform/os/DebugOutput.h"
#include "platform/os/Random.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace Nox::T8;
using seqtest::Received;
using namespace pianorolltest;

// 60 / 120 * 44100 = 22050. It holds only for a Rig built without arguments: the threaded editing
// test runs at 48 kHz and 140 BPM and counts its time in samples instead.
constexpr int kBeat = 22050; // samples per beat at 120 BPM, 44.1 kHz

// The four-note phrase of the black-box case: key 60 on every beat, half a beat long.
PianoRollPhrase fourBeats()
{
    // A stored pitch sounds 48 keys higher when nothing transposes it, so pitch 12 is heard as key
    // 60. The key numbers expected throughout these tests rest on that offset: pitch 0 gives 48,
    // pitch 5 gives 53.
    return makePhrase({note(0, 0.5f, 12), note(1, 0.5f, 12), note(2, 0.5f, 12), note(3, 0.5f, 12)});
}

using seqtest::floatAt;
using seqtest::Line;
using seqtest::listing;

// Samples of every note-off (status 0x80) of `key`.
std::vector<long long> noteOffsOf(const std::vector<Received>& events, int key)
{
    // Samples keep the order of arrival, so back() is the latest note-off of the key. One note can
    // account for two entries, because the trigger guard sends a note-off on the note's own first
    // sample.
    std::vector<long long> out;
    for (const Received& r : events)
        if (r.kind() == 0x80 && r.key() == key)
            out.push_back(r.sample);
    return out;
}

// ---------------------------------------------------------------------------
// Phrase kernels

TEST(MonoPianoRollKernels, InsertingKeepsThePhraseMonophonic)
{
    // Each case inserts one note, as long as one grid step, into the phrase `before` and lists the
    // complete result in start order.
    struct Case
    {
        const char* what;
        std::vector<PianoRollNote> before;
        float start;
        float grid;
        std::vector<std::pair<float, float>> after; // start, length
    };
    // The deciding quantity is what would remain of a note that is under way. Inserting at 1.0
    // leaves the note from 0 with 1.0 beats, more than the 0.25 grid, so it is shortened.
    // Inserting at 0.1 would leave 0.1, so it goes. In the third case the new note covers 2.0 to
    // 4.0, which takes in the starts at 2.5 and 3. In the last, an end at 1.0 that only touches
    // the new start counts as no overlap.
    const Case cases[] = {
        {"a note under way is shortened to end where the new one begins", {note(0, 2, 0)}, 1.0f, 0.25f,
         {{0.0f, 1.0f}, {1.0f, 0.25f}}},
        {"less than a grid left: the note under way is deleted", {note(0, 2, 0)}, 0.1f, 0.25f, {{0.1f, 0.25f}}},
        {"notes starting inside the new one are deleted", {note(2.5f, 1, 3), note(3, 1, 4)}, 2.0f, 2.0f,
         {{2.0f, 2.0f}}},
        {"a note ending before it stays", {note(0, 1, 0)}, 1.0f, 0.25f, {{0.0f, 1.0f}, {1.0f, 0.25f}}},
    };
    for (const Case& c : cases) {
        PianoRollPhrase p = makePhrase(c.before, 0.0f, 8.0f);
        PianoRollNote n = note(c.start, c.grid, 7);
        // The returned index is the note's place after neighbours were deleted and the phrase
        // sorted, not the slot it was first written to. In the first case it is 1, because the
        // shortened note keeps place 0.
        const int index = insertPianoRollNote(p, n, c.grid);
        // The count is asserted before the notes are compared, so a wrong result ends the test
        // instead of comparing slots beyond the phrase's notes.
        ASSERT_EQ(p.count, int(c.after.size())) << c.what;
        EXPECT_FLOAT_EQ(p.notes[index].start, c.start) << c.what;
        for (size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_FLOAT_EQ(p.notes[i].start, c.after[i].first) << c.what;
            EXPECT_FLOAT_EQ(p.notes[i].length, c.after[i].second) << c.what;
        }
    }
}

TEST(MonoPianoRollKernels, SortingTracksTheNoteAndNoPathAddsASixtyFifth)
{
    // The starts are 3, 1, 2, 0. Sorting is asked to follow the note in slot 0, whose start of 3
    // is the largest, so its new index must be 3.
    PianoRollPhrase p = makePhrase({note(3, 0.25f, 0), note(1, 0.25f, 1), note(2, 0.25f, 2), note(0, 0.25f, 3)}, 0, 16);
    EXPECT_EQ(sortPianoRollNotes(p, 0), 3);
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(p.notes[i].start, float(i));
    // Deleting closes the gap: the note at beat 1 moves down into slot 0, and no hole is left for
    // playback to step over.
    deletePianoRollNote(p, 0);
    EXPECT_EQ(p.count, 3);
    EXPECT_FLOAT_EQ(p.notes[0].start, 1.0f);

    Rig rig;
    // Quarter-beat steps fill the phrase from 0 to 15.75 beats. They match the grid, so a new note
    // starts where the one before it ends and the monophonic rule deletes none of them.
    for (int i = 0; i < PianoRollPhrase::kCapacity; ++i)
        ASSERT_GE(rig.seq->insertNote(0, 0.25f * float(i), i % 40, 1.0f), 0) << i;
    // By the overlap rule this insert could have replaced the note at 15.75, since only 0.15 beats
    // of it would remain. A full phrase is refused first, and the count checked next shows that
    // nothing was deleted along the way.
    EXPECT_EQ(rig.seq->insertNote(0, 15.9f, 1, 1.0f), -1);
    EXPECT_EQ(rig.seq->phrase(0).count, PianoRollPhrase::kCapacity);
}

TEST(MonoPianoRollKernels, NoteCursorsFindTheFirstNoteInsideTheLoop)
{
    Rig rig;
    // The loop runs from 1 to 4, so the note at 0 lies outside it and the cursor must land on
    // index 1. The note at 3.97 plays no part here because an earlier candidate exists.
    load(rig, 0, makePhrase({note(0, 1, 0), note(2, 1, 0), note(3.97f, 0.02f, 0)}, 1.0f, 4.0f));
    load(rig, 1, makePhrase({note(0, 1, 0), note(3.97f, 0.02f, 0)}, 1.0f, 4.0f));
    EXPECT_EQ(rig.seq->noteCursor(0), 1);
    EXPECT_EQ(rig.seq->noteCursor(1), -1); // the only candidate starts too close to the end
    EXPECT_EQ(rig.seq->noteCursor(2), -1);
}

// ---------------------------------------------------------------------------
// Playback

TEST(MonoPianoRollPlayback, AHeldPhraseKeyPlaysThePhraseInTimeAtEveryBlockSize)
{
    // The first split, one sample per block, is checked against absolute numbers and becomes the
    // reference. The other splits must then give an identical event listing, so no event may
    // depend on where a block begins or ends.
    std::vector<Line> reference;
    const std::vector<std::vector<int>> splits = {{1}, {64}, {512}, {7, 300, 1, 64, 1000}};
    for (const auto& sizes : splits) {
        // A fresh rig for each split starts the host position and the recorded events from the
        // beginning; otherwise the listings could not be compared.
        Rig rig;
        load(rig, 0, fourBeats());
        rig.midi(0x90, 36, 100);
        // The run stops 100 samples after beat 6, just far enough to catch the note there. The
        // loop is four beats long, so the seven notes are one complete pass and three notes of the
        // next.
        rig.runSplits(6 * kBeat + 100, sizes);
        const std::vector<Line> lines = listing(rig.recorder.events);
        if (reference.empty()) {
            reference = lines;
            const auto notes = rig.recorder.notes();
            ASSERT_EQ(notes.size(), 7u);
            for (size_t i = 0; i < notes.size(); ++i) {
                EXPECT_EQ(notes[i].sample, (long long)(kBeat * i)) << i;
                EXPECT_EQ(notes[i].key(), 60);
                EXPECT_EQ(notes[i].velocity(), 127);
                EXPECT_FLOAT_EQ(floatAt(notes[i], 32), 0.5f);
                EXPECT_FLOAT_EQ(floatAt(notes[i], 36), 1.0f);
                EXPECT_FLOAT_EQ(floatAt(notes[i], 40), 1.0f);
            }
            // A half-beat note lasts 11025 samples and is released 5 samples early, at 11020. The
            // note on beat 1 gives 22050 + 11025 - 5 = 33070. The whole-beat values in the list
            // are the guard's note-offs.
            const std::vector<long long> offs = noteOffsOf(rig.recorder.events, 60);
            // The guard's note-off on each note's own sample, and the note's
            // end 5 samples early.
            for (long long at : {0LL, 11020LL, 22050LL, 33070LL, 55120LL, 66150LL, 77170LL, 88200LL})
                EXPECT_NE(std::find(offs.begin(), offs.end(), at), offs.end()) << at;
        } else {
            EXPECT_EQ(lines, reference) << "blocks of " << sizes[0];
        }
    }
}

TEST(MonoPianoRollPlayback, LateGlidingAndLoopEndNotesAreTimedAsTheirRulesSay)
{
    // The phrase keys and timings are chosen so that the note whose end is under test always has
    // pitch 0, which sounds as key 48.
    struct Case
    {
        const char* what;
        PianoRollPhrase phrase;
        long long expectedOff; // of key 48
        bool glideMessage;
    };
    // In the two loop cases the note from 3 would end at 4.5. With a first loop note at 0.25 the
    // next one is due at 4.25, before that end, so the note is cut at the loop end: 88200 - 5 =
    // 88195. With the first loop note at 1 the next is due at 5, so it rings to 4.5: 99225 - 5 =
    // 99220.
    const Case cases[] = {
        {"a gliding next note: the note-off comes 10 samples after the end",
         makePhrase({note(0, 1, 0), note(1, 1, 5, 1.0f, PianoRollNote::kGlide)}), kBeat + 10, true},
        {"no glide: 5 samples before", makePhrase({note(0, 1, 0), note(1, 1, 5)}), kBeat - 5, false},
        {"a last note past the loop end is cut when it would reach the first loop note",
         makePhrase({note(0.25f, 0.25f, 5), note(3, 1.5f, 0)}), 4 * kBeat - 5, false},
        {"it rings on when the first loop note comes later", makePhrase({note(1, 0.25f, 5), note(3, 1.5f, 0)}),
         4 * kBeat + kBeat / 2 - 5, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        load(rig, 0, c.phrase);
        rig.seq->setParameter(MonoPianoRoll::kLatch, 1.0f);
        rig.midi(0x90, 36, 100);
        // Five beats reach past the latest expected note-off, the one at beat 4.5.
        rig.run(5 * kBeat, 64);
        const auto offs = noteOffsOf(rig.recorder.events, 48);
        EXPECT_NE(std::find(offs.begin(), offs.end(), c.expectedOff), offs.end()) << c.what;
        // The glide message comes first on the gliding note's sample.
        bool glide = false;
        const auto& events = rig.recorder.events;
        for (size_t i = 0; i < events.size(); ++i) {
            // The glide is announced as controller 84 with the value 0x80. An ordinary MIDI data
            // byte ends at 0x7F, so this value cannot be confused with a normal controller change.
            if (events[i].kind() != 0xB0 || events[i].key() != 84 || events[i].velocity() != 0x80)
                continue;
            glide = true;
            size_t j = i + 1;
            // Other events, such as the guard's note-off, may stand between the glide message and
            // its note, so the search runs on to the next extended note-on. That one must be key
            // 53, pitch 5 of the gliding note, on the same sample.
            while (j < events.size() && events[j].kind() != kEventNoteOnExtended)
                ++j;
            ASSERT_LT(j, events.size()) << c.what;
            EXPECT_EQ(events[j].key(), 53) << c.what;
            EXPECT_EQ(events[j].sample, events[i].sample) << c.what;
        }
        // This also checks the reverse: the three cases without a glide flag must send no glide
        // message at all.
        EXPECT_EQ(glide, c.glideMessage) << c.what;
    }
}

TEST(MonoPianoRollPlayback, ALongNoteUnderWayPlaysAtOnceMarkedLate)
{
    Rig rig;
    load(rig, 0, makePhrase({note(0, 4, 0)}));
    // The key is pressed when the host is already 0.6 beats into the note that starts at 0, so the
    // note's start can no longer be met in time.
    rig.info.position = 0.6;
    rig.midi(0x90, 36, 100);
    rig.run(64, 64);
    const auto notes = rig.recorder.notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].sample, 0);
    // The event carries how far its start lies in the past: 0 - 0.6 = -0.6 beats. It still goes
    // out on sample 0, so a receiver can tell a late note from one that begins now.
    EXPECT_NEAR(floatAt(notes[0], 44), -0.6f, 1e-4);
    const TriggerHistory& guard = rig.seq->triggerHistory();
    ASSERT_EQ(guard.count, 1);
    // The guard files this late trigger under 1000 and not under the sounding key 48. Code that
    // looks through the history must not take this field for a MIDI key in every case.
    EXPECT_EQ(guard.entries[guard.head].key, 1000);
}

TEST(MonoPianoRollPlayback, ALateNoteAgainAtOnceIsBlockedWithItsLine)
{
    // The mask is put back after the last run, so tests that come later see the value they would
    // have had without this one.
    const std::int32_t previousMask = debugMask();
    setDebugMask(128);
    // The capture has to exist before the key presses, since the text looked for at the end is
    // written while the blocks run.
    platform::ScopedDebugCapture capture;
    Rig rig;
    load(rig, 0, makePhrase({note(0, 4, 0)}));
    rig.info.position = 0.6;
    rig.midi(0x90, 36, 100);
    rig.run(64, 64);
    rig.midi(0x90, 36, 100); // the long note is searched back again, inside the guard's window
    rig.run(64, 64);
    setDebugMask(previousMask);
    // Two presses, but one note sent: the guard holds back the second trigger and reports it
    // instead.
    EXPECT_EQ(rig.recorder.notes().size(), 1u);
    EXPECT_NE(capture.text().find("PhraseSeq: double trigger detected and blocked [ patt 0, eve 0 ]"), std::string::npos)
        << capture.text();
}

TEST(MonoPianoRollPlayback, TransposeKeysMoveThePhraseAndARepeatChangesNothing)
{
    Rig rig;
    load(rig, 0, fourBeats());
    // With this choice a note key both starts the phrase and transposes it, measured from key 60:
    // 60 gives 0, and 67 gives 7.
    setChoice(*rig.seq, MonoPianoRoll::kNoteRange, 1, 3);
    rig.midi(0x90, 60, 100);
    EXPECT_EQ(rig.seq->transposition(), 0);
    rig.run(kBeat / 2, 64);
    rig.midi(0x90, 67, 100);
    EXPECT_EQ(rig.seq->transposition(), 7);
    rig.run(kBeat, 64);
    // Position and event count are taken just before the same key is pressed again. The position
    // is compared exactly, because a restart or a new search for the position would shift it even
    // if no note were sent.
    const double before = rig.seq->position();
    const size_t events = rig.recorder.events.size();
    rig.midi(0x90, 67, 100);
    EXPECT_EQ(rig.seq->transposition(), 7);
    EXPECT_EQ(rig.seq->position(), before);
    EXPECT_EQ(rig.recorder.events.size(), events);
    // One and a half beats contain the notes of beats 0 and 1. The second falls after the change
    // of key, so it sounds as 60 + 7 = 67.
    const auto notes = rig.recorder.notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].key(), 60);
    EXPECT_EQ(notes[1].key(), 67);
}

TEST(MonoPianoRollPlayback, ALongNoteIsMovedByTheTransposeMessageInsteadOfPlayedAgain)
{
    Rig rig;
    // The note fills the whole four-beat loop, so it is still sounding when the second key arrives
    // at beat 1.
    load(rig, 0, makePhrase({note(0, 4, 12)}));
    setChoice(*rig.seq, MonoPianoRoll::kNoteRange, 1, 3);
    rig.midi(0x90, 60, 100);
    rig.run(kBeat, 64);
    rig.midi(0x90, 62, 100);
    rig.run(kBeat, 64);
    EXPECT_EQ(rig.recorder.notes().size(), 1u);
    // Kind 0x20 carries the transposition in semitones as a float at byte 4. Exactly one is
    // expected, with 62 - 60 = 2, while the note-on count stays at one.
    std::vector<float> moves;
    for (const Received& r : rig.recorder.events)
        if (r.kind() == 0x20)
            moves.push_back(floatAt(r, 4));
    EXPECT_EQ(moves, std::vector<float>{2.0f});
}

TEST(MonoPianoRollPlayback, PhraseKeysSwitchWithOrWithoutMovingThePosition)
{
    // The same phrase key is sent with two status bytes. 0x91 changes the phrase and leaves the
    // position running; 0x90 takes the position from the host again.
    for (const int status : {0x91, 0x90}) {
        Rig rig;
        load(rig, 0, fourBeats());
        // The second phrase is eight beats long on purpose. 6.25 would lie inside its loop
        // unchanged, so the expected 2.25 shows that the position is reduced by the four-beat bar
        // and not by the loop length.
        load(rig, 1, makePhrase({note(0, 0.5f, 0), note(2, 0.5f, 2), note(3, 0.5f, 3)}, 0.0f, 8.0f));
        setChoice(*rig.seq, MonoPianoRoll::kSync, 1, 4); // Beat
        rig.seq->setParameter(MonoPianoRoll::kLatch, 1.0f);
        rig.midi(0x90, 36, 100);
        rig.run(3 * kBeat / 2, 64);
        rig.info.position = 6.25; // the host moves; only 0x90 follows it
        rig.midi(status, 37, 100);
        EXPECT_EQ(rig.seq->playPhrase(), 1);
        // 0x90: 6.25 rem 4 in the current bar.
        EXPECT_NEAR(rig.seq->position(), status == 0x91 ? 1.5 : 2.25, 1e-6);
    }
}

TEST(MonoPianoRollPlayback, TheGrooveMovesNotesAndTheirEnds)
{
    Rig rig;
    load(rig, 0, makePhrase({note(0, 0.25f, 12), note(0.25f, 0.25f, 14)}));
    setChoice(*rig.seq, MonoPianoRoll::kGrooveMode, 2, 8); // 1/16 swing
    // The expected times are taken from the roll's own groove, so the test checks that playback
    // applies the offset and not how large the swing is. The assertion after it makes sure there
    // is a shift to see.
    const double shift = rig.seq->groove().noteOffset(0.25, nullptr);
    ASSERT_GT(shift, 0.01);
    rig.seq->setParameter(MonoPianoRoll::kLatch, 1.0f);
    rig.midi(0x90, 36, 100);
    rig.run(kBeat, 64);
    const auto notes = rig.recorder.notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].sample, 0);
    // One sample of tolerance allows for rounding the shifted beat position to a whole sample.
    EXPECT_NEAR(double(notes[1].sample), (0.25 + shift) * kBeat, 1.0);
    // The end is shifted by the groove at its own position, 0.5, and not by the shift of the
    // note's start. Moving the whole note by one offset would place this note-off wrongly wherever
    // the two differ.
    const double end = 0.5 + rig.seq->groove().noteOffset(0.5, nullptr);
    const auto offs = noteOffsOf(rig.recorder.events, 62);
    ASSERT_FALSE(offs.empty());
    EXPECT_NEAR(double(offs.back()), end * kBeat - 5, 1.0);
}

TEST(MonoPianoRollPlayback, SyncSixteenthsStartsJustBeforeTheNextBeat)
{
    Rig rig;
    load(rig, 0, fourBeats());
    // At 5.99 the nearest sixteenth is beat 6, so the phrase is lined up with it and the position
    // begins at 5.99 - 6 = -0.01. The first note then waits about 220 samples and falls on the
    // beat.
    setChoice(*rig.seq, MonoPianoRoll::kSync, 2, 4);
    rig.info.position = 5.99;
    rig.midi(0x90, 36, 100);
    EXPECT_NEAR(rig.seq->position(), -0.01, 1e-6);
}

TEST(MonoPianoRollPlayback, VelocityHumanizingMutesAndScaleCorrection)
{
    {
        Rig rig;
        load(rig, 0,
             makePhrase({note(0, 0.5f, 12, 0.7f), note(1, 0.5f, 14, 0.9f, PianoRollNote::kMuted), note(2, 0.5f, 16, 0.3f)}));
        rig.seq->setParameter(MonoPianoRoll::kLatch, 1.0f);
        rig.midi(0x90, 36, 100);
        rig.run(3 * kBeat, 64);
        const auto notes = rig.recorder.notes();
        ASSERT_EQ(notes.size(), 2u);
        // The conversion cuts off and does not round: 0.7 * 127 = 88.9 gives 88, and 0.3 * 127 =
        // 38.1 gives 38.
        EXPECT_EQ(notes[0].velocity(), int(0.7f * 127.0));
        EXPECT_EQ(notes[1].velocity(), int(0.3f * 127.0));
        EXPECT_TRUE(noteOffsOf(rig.recorder.events, 62).empty()) << "the muted note has no note-off";
    }
    {
        Rig rig;
        load(rig, 0, makePhrase({note(0, 0.5f, 12, 0.5f)}));
        rig.seq->setParameter(MonoPianoRoll::kHumanizeVelo, 0.8f);
        // The test draws the two numbers itself, works out the velocity, then seeds again so that
        // the roll draws the same pair. This holds only while the roll takes these as its first
        // two draws and in this order; one more draw ahead of them would change the result.
        platform::seedRandom15(7);
        const double r1 = platform::random15();
        const double r2 = platform::random15();
        // The second draw sets how strongly the note is pulled, up to the parameter's 0.8; the
        // first sets the velocity it is pulled towards. If both were 32767, h would be 0.8 and the
        // velocity (0.2 * 0.5 + 0.8) * 127, cut to 114.
        const double h = r2 * double(0.8f) / 32767.0;
        const int expected = int(((1.0 - h) * 0.5 + h * r1 / 32767.0) * 127.0);
        platform::seedRandom15(7);
        rig.midi(0x90, 36, 100);
        rig.run(64, 64);
        ASSERT_EQ(rig.recorder.notes().size(), 1u);
        EXPECT_EQ(rig.recorder.notes()[0].velocity(), expected);
    }
    {
        Rig rig;
        setChoice(*rig.seq, MonoPianoRoll::kScale, 2, SequencerScale::kChoices); // cm
        // Pitch 4 is not in the scale and is moved down to 3.
        EXPECT_EQ(rig.seq->correctToScale(4), 3);
        setChoice(*rig.seq, MonoPianoRoll::kNoteRange, 1, 3);
        load(rig, 0, makePhrase({note(0, 0.5f, 5)}));
        rig.midi(0x90, 50, 100); // transposition -10
        EXPECT_EQ(rig.seq->transposition(), -10);
        // The correction returns the pitch with the transposition included: 5 - 10 = -5, a G,
        // which belongs to the scale and stays. Played, it becomes 48 - 5 = 43.
        EXPECT_EQ(rig.seq->correctToScale(5), -5);
        rig.run(64, 64);
        ASSERT_EQ(rig.recorder.notes().size(), 1u);
        EXPECT_EQ(rig.recorder.notes()[0].key(), 43);
    }
}

TEST(MonoPianoRollPlayback, AKeyOutsideTheMidiRangeIsNeverSent)
{
    Rig rig;
    // Pitch 127 would sound as 127 + 48 = 175, beyond the last MIDI key. The second note is an
    // ordinary one, there to show that playback carries on.
    load(rig, 0, makePhrase({note(0, 0.5f, 127), note(1, 0.5f, 12)}));
    rig.seq->setParameter(MonoPianoRoll::kLatch, 1.0f);
    rig.midi(0x90, 36, 100);
    rig.run(2 * kBeat, 64);
    // Note-offs are checked as well as note-ons, since the guard and the note's end send their own
    // and could let the bad key through.
    for (const Received& r : rig.recorder.events) {
        if (r.kind() == kEventNoteOnExtended || r.kind() == 0x80) {
            EXPECT_LE(r.key(), 127);
        }
    }
    const auto notes = rig.recorder.notes();
    ASSERT_EQ(notes.size(), 1u) << "the next note still plays";
    EXPECT_EQ(notes[0].key(), 60);
    EXPECT_EQ(notes[0].sample, kBeat);
}

TEST(MonoPianoRollPlayback, OnlyTheLastReleasedKeyStopsAndLatchKeepsPlaying)
{
    Rig rig;
    load(rig, 0, fourBeats());
    load(rig, 1, fourBeats());
    rig.midi(0x90, 36, 100);
    rig.run(kBeat / 4, 64);
    // 0x91 switches to the second phrase without moving the position and makes key 37 the last one
    // pressed. From here on only its release may stop playback.
    rig.midi(0x91, 37, 100);
    rig.run(kBeat / 2, 64);
    rig.midi(0x80, 36, 0); // not the last key
    rig.run(kBeat, 64);
    EXPECT_TRUE(rig.seq->isPlaying());
    // 1.75 beats have passed, holding the notes of beats 0 and 1. The switch at beat 0.25 must not
    // trigger the note at 0 a second time.
    EXPECT_EQ(rig.recorder.notes().size(), 2u);
    rig.midi(0x80, 37, 0);
    EXPECT_TRUE(rig.seq->isPlaying()) << "the stop waits for the next block";
    rig.flush();
    EXPECT_FALSE(rig.seq->isPlaying());
}

TEST(MonoPianoRollPlayback, TheHoldReleaseMarkEndsWithTheStopItCauses)
{
    Rig rig;
    load(rig, 0, fourBeats());
    load(rig, 1, fourBeats());
    rig.seq->setParameter(MonoPianoRoll::kLatch, 1.0f);
    rig.midi(0x90, 36, 100);
    rig.run(256, 64);
    // The message stops playback although latch is on, and key 36 is still down afterwards. It
    // also leaves a mark that makes the next release of the last held key stop playback despite
    // the latch.
    ASSERT_TRUE(rig.seq->setData(nox::fourcc("T8zz"), nullptr, 0));
    rig.flush();
    EXPECT_FALSE(rig.seq->isPlaying());
    rig.midi(0x90, 37, 100);
    rig.run(256, 64);
    // Key 37 was the last key pressed, but 36 has been held since before the stop. The marked
    // release counts held keys, so this one does not end playback.
    rig.midi(0x80, 37, 0);
    rig.run(256, 64);
    EXPECT_TRUE(rig.seq->isPlaying()) << "a key is still held";
    rig.midi(0x80, 36, 0);
    rig.flush();
    EXPECT_FALSE(rig.seq->isPlaying()) << "the last release stops, latched or not";
    // The mark was used up by the stop before, so a press and release under latch leaves the
    // phrase playing again.
    rig.midi(0x90, 36, 100);
    rig.midi(0x80, 36, 0);
    rig.run(256, 64);
    EXPECT_TRUE(rig.seq->isPlaying()) << "latch works again";
}

TEST(MonoPianoRollPlayback, PrepareReappliesValuesAndStops)
{
    Rig rig;
    load(rig, 0, fourBeats());
    rig.midi(0x90, 36, 100);
    rig.run(64, 64);
    ASSERT_TRUE(rig.seq->isPlaying());
    // Calling the base class directly goes past the roll's own handling of a change: the value is
    // stored while the working grid stays at 0.25. Only prepare() can then be the cause of the new
    // 0.125.
    rig.seq->vxDSP::setParameter(MonoPianoRoll::kGrid, 0.0f); // stored only, not applied
    EXPECT_FLOAT_EQ(rig.seq->grid(), 0.25f);
    rig.seq->prepare(&rig.info);
    EXPECT_FALSE(rig.seq->isPlaying());
    EXPECT_FLOAT_EQ(rig.seq->grid(), 0.125f);
}

// ---------------------------------------------------------------------------
// Recording

void arm(Rig& rig, bool on)
{
    // The payload is a single byte. The flush afterwards gives the roll a block, so that recording
    // is already switched when the caller sends its next key.
    const std::uint8_t byte = on ? 1 : 0;
    ASSERT_TRUE(rig.seq->setData(nox::fourcc("reco"), &byte, 1));
    rig.flush();
}

TEST(MonoPianoRollRecording, ArmingBeginsOneUndoEntryThatDisarmingPushes)
{
    Rig rig;
    load(rig, 0, makePhrase({note(0, 0.5f, 12)}));
    arm(rig, true);
    // Arming opens an entry without adding it to the history, so the count stays at 1. It becomes
    // 2 only when recording is switched off, and a whole take is then undone in one step.
    EXPECT_EQ(rig.seq->editHistory(0).count(), 1);
    EXPECT_EQ(rig.seq->transportRecord().get(TransportRecord::kRecording), 1);
    rig.info.position = 1.3;
    rig.midi(0x90, 62, 100); // recorded while stopped: playback starts at its grid start
    EXPECT_TRUE(rig.seq->isPlaying());
    EXPECT_TRUE(rig.seq->playCommand());
    // The host stands at 1.3 and the grid is 0.25, so the recorded note and the playback both
    // start on the step below, at 1.25.
    EXPECT_NEAR(rig.seq->position(), 1.25, 1e-9);
    // Half a beat from 1.25 brings the position to 1.75, which gives the recorded length of 0.5
    // when the key is released.
    rig.run(kBeat / 2, 64);
    rig.midi(0x80, 62, 0);
    rig.run(64, 64);
    arm(rig, false);
    EXPECT_EQ(rig.seq->editHistory(0).count(), 2);
    const PianoRollPhrase& p = rig.seq->phrase(0);
    ASSERT_EQ(p.count, 2);
    EXPECT_FLOAT_EQ(p.notes[1].start, 1.25f);
    EXPECT_EQ(p.notes[1].pitch, 14);
    EXPECT_FLOAT_EQ(p.notes[1].length, 0.5f);
    // The recording flag marks a note that is still growing. It must be gone once the take is
    // over, or the stored note would look unfinished.
    EXPECT_EQ(p.notes[1].flags & PianoRollNote::kRecording, 0u);
    // The entry before the recording is the phrase as it was.
    PianoRollPhrase before;
    ASSERT_TRUE(rig.seq->editHistory(0).undo(&before));
    EXPECT_EQ(before.count, 1);
}

TEST(MonoPianoRollRecording, HeldKeysGrowGlideIntoEachOtherAndOverwriteWhatThePassMeets)
{
    Rig rig;
    load(rig, 0, makePhrase({note(0, 0.25f, 0), note(1, 0.25f, 1), note(2, 0.25f, 2), note(3, 0.25f, 3)}));
    rig.seq->setParameter(MonoPianoRoll::kLatch, 1.0f);
    // Press and release under latch leave the phrase running with no key held, so keys pressed
    // after arming are the only ones that record and overwrite.
    rig.midi(0x90, 36, 100);
    rig.midi(0x80, 36, 0);
    rig.run(kBeat / 2, 64);
    arm(rig, true);
    rig.midi(0x90, 72, 100); // at beat 0.5
    rig.run(kBeat * 3 / 4, 64);
    // Grown by the grid while held: at 1.25 beats, 0.75 long.
    rig.seq->idle();
    const PianoRollPhrase& grown = rig.seq->phrase(0);
    int recorded = -1;
    // The recorded note is found by pitch, 72 - 48 = 24, because sorting and overwriting move the
    // indices.
    for (int i = 0; i < grown.count; ++i)
        if (grown.notes[i].pitch == 24)
            recorded = i;
    ASSERT_GE(recorded, 0);
    EXPECT_FLOAT_EQ(grown.notes[recorded].length, 0.75f);
    rig.midi(0x90, 74, 100); // a second key while the first is held: a glide note
    // One more beat takes the position from about 1.25 to about 2.25. It passes the note at 2,
    // which is overwritten, but not the one at 3, which must survive.
    rig.run(kBeat, 64);
    rig.midi(0x80, 74, 0);
    rig.midi(0x80, 72, 0);
    rig.run(64, 64);
    arm(rig, false);
    const PianoRollPhrase& p = rig.seq->phrase(0);
    std::vector<std::tuple<float, int, bool>> notes;
    for (int i = 0; i < p.count; ++i)
        notes.emplace_back(p.notes[i].start, p.notes[i].pitch, (p.notes[i].flags & PianoRollNote::kGlide) != 0);
    // The glide note starts on the grid step under way (beat 1, a moment
    // before 1.25); the notes at beats 1 and 2 were met while a key was held.
    const std::vector<std::tuple<float, int, bool>> expected = {
        {0.0f, 0, false}, {0.5f, 24, false}, {1.0f, 26, true}, {3.0f, 3, false}};
    EXPECT_EQ(notes, expected);
}

TEST(MonoPianoRollRecording, EditsWhilePlayingNeverReachPlaybackHalfDone)
{
    Rig rig(48000.0, 140.0);
    load(rig, 0, fourBeats());
    rig.seq->setParameter(MonoPianoRoll::kLatch, 1.0f);
    rig.midi(0x90, 36, 100);
    std::atomic<bool> stop{false};
    std::atomic<int> edits{0};
    // One thread edits without pause while the main thread plays the audio role. The pitches
    // written here run from 0 to 39, so a key outside 48 to 87 in the output would mean that
    // playback had read a half-written phrase.
    std::thread editor([&] {
        const PianoRollPhrase stored =
            makePhrase({note(0, 0.25f, 0), note(0.75f, 0.5f, 2), note(1.25f, 1, 4), note(2.5f, 0.25f, 5)});
        for (int round = 0; !stop.load(); ++round) {
            switch (round % 4) {
            case 0: rig.seq->insertNote(0, 0.125f * float(round % 32), round % 40, 0.8f); break;
            // The index may lie beyond the last note, since the phrase often holds fewer than
            // seven. A delete of that kind has to be harmless while playback runs.
            case 1: rig.seq->deleteNote(0, round % 7); break;
            case 2: rig.seq->setData(MonoPianoRoll::kPhrase1, &stored, stored.blobBytes()); break;
            default: rig.seq->insertNote(0, 3.9f, 30, 1.0f); break;
            }
            edits.fetch_add(1);
        }
    });
    {
        AudioThreadScope audio;
        // Both conditions must be met before the loop ends: at least 3000 edits and 20 seconds of
        // audio, so neither a slow editor nor a fast renderer can cut the overlap short. The
        // uneven block sizes vary where the handover of an edit falls.
        while (edits.load() < 3000 || rig.now < 48000 * 20)
            rig.runSplits(48000, {64, 1, 333, 512, 17});
    }
    stop.store(true);
    // The editor uses the rig and both atomics by reference, so it must have ended before they go
    // out of scope; a thread destroyed without a join would also end the program.
    editor.join();
    EXPECT_FALSE(rig.recorder.notes().empty());
    for (const Received& r : rig.recorder.notes())
        ASSERT_TRUE(r.key() >= 48 && r.key() < 48 + 40) << r.key();
}

TEST(MonoPianoRollRecording, ARecordedNoteAndAnEditOfTheSameMomentBothSurvive)
{
    Rig rig;
    load(rig, 0, makePhrase({note(0.25f, 0.25f, 12)}));
    rig.seq->setParameter(MonoPianoRoll::kLatch, 1.0f);
    rig.midi(0x90, 36, 100);
    rig.midi(0x80, 36, 0);
    arm(rig, true);
    rig.run(512 * 4, 512);
    // The audio thread records a note while the editor inserts another.
    rig.midi(0x90, 72, 100);
    rig.midi(0x80, 72, 0);
    EXPECT_GE(rig.seq->insertNote(0, 2.0f, 22, 1.0f), 0);
    rig.flush();     // the editor's copy, without the recorded note, is taken
    rig.seq->idle(); // the recorded note joins the owned copy
    // This block takes the merged phrase back into playback. Without it the owned copy would hold
    // three notes while playback went on with an older one.
    rig.flush();
    std::vector<int> pitches;
    for (int i = 0; i < rig.seq->phrase(0).count; ++i)
        pitches.push_back(rig.seq->phrase(0).notes[i].pitch);
    std::sort(pitches.begin(), pitches.end());
    EXPECT_EQ(pitches, (std::vector<int>{12, 22, 24}));
    arm(rig, false);
    // Clearing the events leaves only what is played after the merge. The next 88200 samples are
    // four beats, one full pass of the loop, so each of the three notes must turn up.
    rig.recorder.events.clear();
    rig.run(44100 * 2, 512);
    std::vector<int> played;
    for (const auto& r : rig.recorder.notes())
        played.push_back(r.key());
    // Pitches 12, 22 and 24 sound as 60, 70 and 72. Finding them here proves that playback, and
    // not only the stored phrase, received both changes.
    for (int key : {60, 70, 72})
        EXPECT_NE(std::find(played.begin(), played.end(), key), played.end()) << key;
}

// ---------------------------------------------------------------------------
// Stored data, messages and views

TEST(MonoPianoRollData, PhrasesAndNamesSurviveGetDataSetDataAndAPatchWriteAndRead)
{
    seqtest::PatchRoundTrip<MonoPianoRoll> trip("MonoPianoRoll", "Roll");
    auto* seq = trip.part;
    ASSERT_NE(seq, nullptr);
    PianoRollPhrase a = makePhrase({note(0.5f, 1, 12, 0.3f, PianoRollNote::kMuted), note(2, 0.25f, 79)}, 1, 5);
    // These fields are set to unusual values, the reserved one included, so that a write or read
    // which drops or resets a field shows up in the comparison.
    a.notes[1].pan = -0.5f;
    a.notes[1].reserved = 7;
    a.notes[1].flags = PianoRollNote::kGlide;
    ASSERT_TRUE(seq->setData(MonoPianoRoll::kPhrase1 + 2, &a, a.blobBytes()));
    const PianoRollPhrase empty = makePhrase({}, 0, 2);
    ASSERT_TRUE(seq->setData(MonoPianoRoll::kPhrase1 + 11, &empty, empty.blobBytes()));
    // The characters & < > have a meaning in markup text, so the name checks that they come
    // through the patch unchanged. The size includes the terminator.
    const char name[] = "Bass & <line>";
    ASSERT_TRUE(seq->setData(MonoPianoRoll::kPhraseName1 + 11, name, sizeof name));

    auto sameItems = [&](MonoPianoRoll& back) {
        seqtest::expectSameItems(*seq, back, MonoPianoRoll::kPhrase1, MonoPianoRoll::kPhraseName1 + 12);
    };
    // Through getData and setData, item by item.
    Rig rig;
    // Phrases and names have consecutive ids, 27 to 50 in the parameter table: twelve phrases,
    // then twelve names. One loop therefore covers both kinds.
    for (int id = MonoPianoRoll::kPhrase1; id < MonoPianoRoll::kPhraseName1 + 12; ++id) {
        int length = 0;
        const void* item = seq->getData(id, &length);
        ASSERT_TRUE(rig.seq->setData(id, item, length)) << id;
    }
    sameItems(*rig.seq);
    EXPECT_STREQ(rig.seq->name(11), name);
    // Through the patch.
    auto* back = trip.readBack();
    ASSERT_NE(back, nullptr);
    sameItems(*back);
}

TEST(MonoPianoRollData, MalformedPhraseBlobsAndNamesAreRefusedAndTheOldOnesKept)
{
    Rig rig;
    const PianoRollPhrase kept = makePhrase({note(0, 1, 5)});
    load(rig, 0, kept);
    struct Blob
    {
        const char* what;
        std::int32_t count;
        int lengthChange;
        float end;
    };
    // The count and the byte length have to agree exactly, the count must lie between 0 and 64,
    // and the loop end must be a number. Each entry breaks one of these and leaves the others
    // intact.
    const Blob blobs[] = {
        {"a negative count", -1, 0, 4.0f},
        {"more than 64 notes", 65, 0, 4.0f},
        {"a length one byte short", 2, -1, 4.0f},
        {"a length one byte long", 2, 1, 4.0f},
        {"a loop end that is no number", 1, 0, std::nanf("")},
    };
    // Room for 66 notes keeps the 65-note case inside the buffer, even if the roll were to read as
    // many notes as the count claims.
    std::vector<std::uint8_t> bytes(PianoRollPhrase::kHeaderBytes + PianoRollPhrase::kNoteBytes * 66, 0);
    for (const Blob& b : blobs) {
        // A phrase blob begins with the count as a 32-bit integer, followed at byte 4 by the loop
        // end as a float.
        std::memcpy(bytes.data(), &b.count, 4);
        std::memcpy(bytes.data() + 4, &b.end, 4);
        const int length = PianoRollPhrase::kHeaderBytes + PianoRollPhrase::kNoteBytes * std::max(b.count, 0) + b.lengthChange;
        EXPECT_FALSE(rig.seq->setData(MonoPianoRoll::kPhrase1, bytes.data(), std::max(length, 0))) << b.what;
        EXPECT_EQ(rig.seq->phrase(0).count, 1) << b.what;
        EXPECT_EQ(rig.seq->phrase(0).notes[0].pitch, 5) << b.what;
    }
    // The limit includes the terminator: 125 characters make 126 bytes and are accepted, while 126
    // characters make 127 and are refused. The refused name must leave the earlier one in place.
    const std::string longest(125, 'x');
    EXPECT_TRUE(rig.seq->setData(MonoPianoRoll::kPhraseName1, longest.c_str(), int(longest.size()) + 1));
    const std::string tooLong(126, 'y');
    EXPECT_FALSE(rig.seq->setData(MonoPianoRoll::kPhraseName1, tooLong.c_str(), int(tooLong.size()) + 1));
    EXPECT_EQ(std::string(rig.seq->name(0)), longest);
}

TEST(MonoPianoRollData, MessagesReachPlaybackAtTheNextBlock)
{
    Rig rig;
    load(rig, 2, fourBeats());
    const char three[3] = {2, 0, 0};
    // The message counts as handled and so returns true, even though its payload is too short to
    // be a phrase number. The return value says nothing about whether anything will start.
    EXPECT_TRUE(rig.seq->setData(nox::fourcc("patt"), three, 3));
    rig.flush();
    EXPECT_FALSE(rig.seq->isPlaying()) << "three bytes are ignored";
    const std::int32_t phrase = 2;
    ASSERT_TRUE(rig.seq->setData(nox::fourcc("patt"), &phrase, 4));
    EXPECT_FALSE(rig.seq->isPlaying());
    rig.flush();
    EXPECT_TRUE(rig.seq->isPlaying());
    EXPECT_EQ(rig.seq->playPhrase(), 2);
    int length = 0;
    const void* answer = rig.seq->getData(nox::fourcc("patt"), &length);
    ASSERT_EQ(length, 4);
    EXPECT_EQ(*static_cast<const std::int32_t*>(answer), 2);
    // Released by 'untr' (no play command), at the next block.
    ASSERT_TRUE(rig.seq->setData(nox::fourcc("untr"), nullptr, 0));
    rig.flush();
    rig.flush();
    EXPECT_FALSE(rig.seq->isPlaying());
    // 'play' starts the edited phrase and holds it; 'stop' ends it.
    rig.seq->setParameter(MonoPianoRoll::kViewPhrase, 2.0f / 11.0f);
    ASSERT_TRUE(rig.seq->setData(nox::fourcc("play"), nullptr, 0));
    rig.run(kBeat, 64);
    EXPECT_TRUE(rig.seq->isPlaying());
    EXPECT_EQ(rig.seq->transportRecord().get(TransportRecord::kPlayMode), 1);
    ASSERT_TRUE(rig.seq->setData(nox::fourcc("stop"), nullptr, 0));
    rig.flush();
    EXPECT_FALSE(rig.seq->isPlaying());
}

TEST(MonoPianoRollData, LoopEditsScaleMessagesAndThePhraseReset)
{
    Rig rig;
    load(rig, 0, makePhrase({note(2, 1, 0)}, 2.0f, 8.0f));
    const float x = 0.01f;
    // The loop must keep at least one beat. Its start is 2, so however small the request, the end
    // goes no lower than 2 + 1 = 3.
    ASSERT_TRUE(rig.seq->setData(88, &x, 4));
    EXPECT_FLOAT_EQ(rig.seq->phrase(0).end, 3.0f);
    const float y = 0.5f;
    // The same rule from the other side: with the end now at 3, the start may not go above 2.
    ASSERT_TRUE(rig.seq->setData(89, &y, 4));
    EXPECT_FLOAT_EQ(rig.seq->phrase(0).start, 2.0f) << "at most the end less one beat";

    rig.seq->idle(); // what the prepare announced
    // The record is emptied so that whatever the grandparent holds afterwards was caused by the
    // scale message alone.
    rig.grandparent.sent.clear();
    const std::int32_t scale[2] = {1, 9};
    ASSERT_TRUE(rig.seq->setData(nox::fourcc("scal"), scale, 8));
    rig.flush();
    rig.seq->idle();
    EXPECT_EQ(SequencerScale::choiceType().toIndex(rig.seq->getParameter(MonoPianoRoll::kScale)), 20);
    // A scale that arrives as a message is taken over but not announced again; no 'scal' goes back
    // up to the grandparent.
    EXPECT_TRUE(rig.grandparent.messages(nox::fourcc("scal")).empty());

    rig.midi(0x90, 36, 100);
    rig.run(64, 64);
    ASSERT_TRUE(rig.seq->isPlaying());
    // The new grid value is only stored here. It shows which part of the reset acts at once and
    // which waits, because the working grid changes only when the audio side applies the
    // parameters.
    rig.seq->vxDSP::setParameter(MonoPianoRoll::kGrid, 0.0f); // stored, not yet applied
    const float six = 6.0f;
    ASSERT_TRUE(rig.seq->setData(90, &six, 4));
    for (int n = 0; n < MonoPianoRoll::kPhrases; ++n) {
        const PianoRollPhrase& p = rig.seq->phrase(n);
        ASSERT_EQ(p.count, 1) << n;
        EXPECT_FLOAT_EQ(p.notes[0].start, 0.0f);
        EXPECT_EQ(p.notes[0].pitch, 12);
        EXPECT_FLOAT_EQ(p.notes[0].length, 8.0f);
        EXPECT_FLOAT_EQ(p.end, 8.0f);
        // The reset replaces the saved copies along with the live phrases, so going back to the
        // saved state cannot bring the old notes in again.
        EXPECT_EQ(rig.seq->savedPhrase(n).count, 1);
    }
    EXPECT_FLOAT_EQ(rig.seq->grid(), 0.25f) << "the rest waits for the audio thread";
    rig.flush();
    EXPECT_FALSE(rig.seq->isPlaying());
    EXPECT_FLOAT_EQ(rig.seq->grid(), 0.125f);
}

TEST(MonoPianoRollData, ViewsAnswerFromThisInstance)
{
    Rig rig;
    // A second roll plays the same phrase at another position. If the views took their values from
    // anything shared between instances, they would report beat 3 in place of 1.25.
    Rig other;
    load(rig, 0, fourBeats());
    load(other, 0, fourBeats());
    rig.midi(0x90, 36, 100);
    rig.run(kBeat + kBeat / 4 + 1, 64);
    other.midi(0x90, 36, 100);
    other.run(3 * kBeat, 64);
    auto floatOf = [&](int id) {
        int length = 0;
        const void* answer = rig.seq->getData(id, &length);
        // -99 stands for no usable answer. It has to differ from -1, which the views return
        // properly while the roll is stopped.
        return answer && length == 4 ? *static_cast<const float*>(answer) : -99.0f;
    };
    auto intsOf = [&](int id) {
        int length = 0;
        const auto* answer = static_cast<const std::int32_t*>(rig.seq->getData(id, &length));
        return answer ? std::vector<std::int32_t>(answer, answer + length / 4) : std::vector<std::int32_t>{};
    };
    const double pos = rig.seq->position();
    EXPECT_NEAR(floatOf(80), pos, 1e-5);
    EXPECT_NEAR(floatOf(86), pos / 4.0, 1e-5);
    EXPECT_NEAR(floatOf(nox::fourcc("curp")), pos, 1e-5);
    // At beat 1.25 the note at index 1 is still sounding, as it lasts until 1.5, so the view gives
    // its index and key. Once stopped, both become -1.
    EXPECT_EQ(intsOf(91), (std::vector<std::int32_t>{1, 60}));
    EXPECT_EQ(intsOf(nox::fourcc("CADi")), (std::vector<std::int32_t>{0, 0, 1, 1, 2}));
    EXPECT_EQ(intsOf(nox::fourcc("CADs")), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(intsOf(nox::fourcc("beat")), (std::vector<std::int32_t>{1}));
    // The samples left until the loop ends: about 2.75 beats * 22050, near 60637. The test repeats
    // the float arithmetic and the cut to an integer, because the comparison is exact.
    EXPECT_EQ(intsOf(nox::fourcc("lpfr")), (std::vector<std::int32_t>{std::int32_t(float(4.0 - pos) * float(kBeat))}));
    EXPECT_EQ(intsOf(nox::fourcc("patt")), (std::vector<std::int32_t>{0}));
    EXPECT_EQ(intsOf(nox::fourcc("keyr")), (std::vector<std::int32_t>{127}));
    const std::int32_t range = 20;
    // The value 127 is the answer when the parent has nothing to say. Once the parent answers, its
    // value is passed on.
    rig.parent.answer(nox::fourcc("keyr"), range);
    EXPECT_EQ(intsOf(nox::fourcc("keyr")), (std::vector<std::int32_t>{20}));
    int length = 0;
    EXPECT_NE(rig.seq->getData(nox::fourcc("grve"), &length), nullptr);
    EXPECT_EQ(length, 64);

    rig.midi(0x80, 36, 0);
    rig.run(64, 64);
    ASSERT_FALSE(rig.seq->isPlaying());
    EXPECT_FLOAT_EQ(floatOf(80), -1.0f);
    EXPECT_FLOAT_EQ(floatOf(86), -1.0f);
    // The views differ when stopped: 80 and 86 answer -1, while 'curp' and 'lpfr' give no data at
    // all. A caller has to test the pointer before reading it.
    EXPECT_EQ(rig.seq->getData(nox::fourcc("curp"), &length), nullptr);
    EXPECT_EQ(rig.seq->getData(nox::fourcc("lpfr"), &length), nullptr);
    EXPECT_EQ(intsOf(91), (std::vector<std::int32_t>{-1, -1}));
    EXPECT_EQ(intsOf(nox::fourcc("beat")), (std::vector<std::int32_t>{1})) << "the last value stays";

    // The histories' handle is a record of our own, not the part's pointers.
    const auto handle = intsOf(84);
    ASSERT_EQ(handle.size(), 18u);
    EXPECT_EQ(handle[0], nox::fourcc("PRuh"));
    EXPECT_EQ(handle[1], 12);
}

// ---------------------------------------------------------------------------
// MIDI files

struct MidiNote
{
    // Times are in beats, so 0.5 becomes tick 240 in the file.
    double on;
    double off;
    int key;
    int velocity;
};

// A one-track file at 480 ticks per beat holding these notes.
std::vector<std::uint8_t> midiFile(const std::vector<MidiNote>& notes)
{
    std::vector<std::tuple<long, int, int, int>> events; // tick, status, key, velocity
    for (const MidiNote& n : notes) {
        events.emplace_back(std::lround(n.on * 480.0), 0x90, n.key, n.velocity);
        events.emplace_back(std::lround(n.off * 480.0), 0x80, n.key, 0);
    }
    // A note that ends on the tick where the next begins must send its note-off first. The events
    // were added in that order and a stable sort keeps it for equal ticks.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    smf_test::Bytes track;
    long last = 0;
    for (const auto& [tick, status, key, velocity] : events) {
        long delta = tick - last;
        last = tick;
        // A delta time is stored seven bits to a byte, high part first, with the top bit set on
        // every byte but the last. It is built from the low end and then written backwards: 480
        // gives 0x60, then 0x83, and goes out as 83 60. Four bytes are enough for 28 bits.
        std::uint8_t vlq[4];
        int n = 0;
        vlq[n++] = std::uint8_t(delta & 0x7F);
        while ((delta >>= 7) > 0)
            vlq[n++] = std::uint8_t(0x80 | (delta & 0x7F));
        while (n > 0)
            track.push_back(vlq[--n]);
        track.insert(track.end(), {std::uint8_t(status), std::uint8_t(key), std::uint8_t(velocity)});
    }
    // A delta of 0 followed by the end-of-track event, which the MIDI file format requires at the
    // end of every track.
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    smf_test::FileBuilder file;
    file.track(track);
    return file.build();
}

const PianoRollPhrase& imported(Rig& rig, const std::vector<std::uint8_t>& file)
{
    // The function returns a value, so an ASSERT cannot be used here. It hands back the roll's own
    // phrase and not a copy: the next import into the edited phrase changes what an earlier
    // reference shows, so callers finish their checks first.
    EXPECT_TRUE(rig.seq->setData(65, file.data(), int(file.size())));
    return rig.seq->phrase(rig.seq->editPhrase());
}

TEST(MonoPianoRollMidiFiles, TheExportReadsBackWithItsNotesAndAReimportRestoresItsLanes)
{
    Rig rig;
    // The notes lie in the second bar, between 4 and 8, so that an import which moves them to the
    // first bar can be told from one that leaves them in place. Pan, filter and decay are set
    // because note events alone cannot carry them.
    PianoRollPhrase p = makePhrase({note(4.25f, 0.5f, 12, 0.8f), note(5, 1, 19, 0.5f, PianoRollNote::kGlide),
                                    note(6.5f, 0.25f, 7, 1.0f, PianoRollNote::kMuted), note(7, 0.5f, 24)},
                                   0.0f, 8.0f);
    p.notes[0].pan = -0.5f;
    p.notes[1].filter = 0.25f;
    p.notes[3].decay = 0.4f;
    load(rig, 0, p);
    int size = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(rig.seq->getData(85, &size));
    ASSERT_NE(bytes, nullptr);
    // The export is copied before further calls on the roll, because the test needs the bytes
    // again for two imports.
    const std::vector<std::uint8_t> file(bytes, bytes + size);
    SmfReader reader;
    ASSERT_TRUE(reader.load(file.data(), size));
    EXPECT_STREQ(reader.sequenceName(), "Zenvolt");
    EXPECT_FLOAT_EQ(reader.tempo(), 120.0f);
    ASSERT_EQ(reader.trackCount(), 2);
    bool named = false;
    for (int i = 0; i < reader.eventCount(1); ++i) {
        const SmfEvent& e = reader.events(1)[i];
        // Kind 3 is the track name among the meta events of a MIDI file.
        named = named || (e.kind == 3 && e.data && std::string(reinterpret_cast<const char*>(e.data)) == "PhraseSequencer exported MIDI");
    }
    EXPECT_TRUE(named);
    // After merging, the notes are read from track 0; before it they are spread over the file's
    // two tracks.
    reader.mergeTracks();
    std::vector<std::tuple<double, int, int>> ons;
    for (int i = 0; i < reader.eventCount(0); ++i) {
        const SmfEvent& e = reader.events(0)[i];
        if (e.kind == 0x90)
            ons.emplace_back(e.time, e.data1, e.data2);
    }
    // Velocities are cut and not rounded: 0.8 * 127 = 101.6 gives 101, and 0.5 * 127 = 63.5 gives
    // 63.
    const std::vector<std::tuple<double, int, int>> expected = {{4.25, 60, 101}, {5.0, 67, 63}, {7.0, 72, 127}};
    EXPECT_EQ(ons, expected) << "the muted note stays out";

    // Re-imported with its lane list: lanes back, not moved to the first bar.
    int laneBytes = 0;
    const void* lanes = rig.seq->getData(71, &laneBytes);
    // One 44-byte record for each exported note. The muted note has none, so the records match the
    // file's notes one to one.
    ASSERT_EQ(laneBytes, 3 * 44);
    const std::vector<std::uint8_t> laneCopy(static_cast<const std::uint8_t*>(lanes),
                                             static_cast<const std::uint8_t*>(lanes) + laneBytes);
    // The list applies to the next import only. The second import further down is given none, and
    // the same file then loses its lanes and its place.
    ASSERT_TRUE(rig.seq->setData(71, laneCopy.data(), laneBytes));
    const PianoRollPhrase& back = imported(rig, file);
    ASSERT_EQ(back.count, 3);
    EXPECT_FLOAT_EQ(back.notes[0].start, 4.25f);
    EXPECT_FLOAT_EQ(back.notes[0].pan, -0.5f);
    EXPECT_FLOAT_EQ(back.notes[1].filter, 0.25f);
    EXPECT_EQ(back.notes[1].flags & PianoRollNote::kGlide, PianoRollNote::kGlide);
    EXPECT_FLOAT_EQ(back.notes[2].decay, 0.4f);
    EXPECT_EQ(rig.seq->savedPhrase(0).count, 3);
    // Without the list the notes move to the first bar and the lanes are the template's.
    const PianoRollPhrase& plain = imported(rig, file);
    ASSERT_EQ(plain.count, 3);
    // The first note lies in the bar from 4 to 8, so the import takes off four beats: 4.25 becomes
    // 0.25.
    EXPECT_FLOAT_EQ(plain.notes[0].start, 0.25f);
    EXPECT_FLOAT_EQ(plain.notes[0].pan, 0.0f);
    EXPECT_EQ(plain.notes[1].flags, 0u);
}

TEST(MonoPianoRollMidiFiles, ImportsFindTheirGridLengthAndLoop)
{
    struct Case
    {
        const char* what;
        std::vector<MidiNote> notes;
        float end;
        std::vector<std::pair<float, float>> starts; // start, length
    };
    const double third = 1.0 / 3.0;
    // Several cases turn on one comparison. A length of 0.3 on the 0.125 grid becomes 0.25, and
    // 4.6 moves to 4.625. A loop of 4 drops the note at 4.4, and the limit of 16 drops the one at
    // 20. A note of 0.05 is below half the grid, 0.0625. The note at 8.5 loses two bars and starts
    // at 0.5.
    const Case cases[] = {
        {"notes on 1/6-beat positions: grid 1/6", {{third, 2 * third, 60, 100}, {2 * third, 1.0, 62, 100}, {5 * third, 2.0, 64, 100}},
         4.0f, {{0.3333333f, 0.3333333f}, {0.6666667f, 0.3333333f}, {1.6666667f, 0.3333333f}}},
        {"only half beats: grid 0.125", {{0.5, 0.8, 60, 100}, {1.0, 1.3, 62, 100}}, 4.0f, {{0.5f, 0.25f}, {1.0f, 0.25f}}},
        {"a span of 4.4 beats: loop 4", {{0, 1, 60, 100}, {4.4, 4.9, 62, 100}}, 4.0f, {{0.0f, 1.0f}}},
        {"a span of 4.6 beats: loop 8", {{0, 1, 60, 100}, {4.6, 5.1, 62, 100}}, 8.0f, {{0.0f, 1.0f}, {4.625f, 0.5f}}},
        {"a span of 20 beats: loop 16", {{0, 1, 60, 100}, {20, 21, 62, 100}}, 16.0f, {{0.0f, 1.0f}}},
        {"a note shorter than half the grid is removed", {{0, 0.05, 60, 100}, {1, 2, 62, 100}}, 4.0f, {{1.0f, 1.0f}}},
        {"the first bar holding a note starts the phrase", {{8.5, 9, 60, 100}}, 4.0f, {{0.5f, 0.5f}}},
    };
    for (const Case& c : cases) {
        Rig rig;
        const PianoRollPhrase& p = imported(rig, midiFile(c.notes));
        EXPECT_FLOAT_EQ(p.end, c.end) << c.what;
        EXPECT_FLOAT_EQ(p.start, 0.0f) << c.what;
        ASSERT_EQ(p.count, int(c.starts.size())) << c.what;
        for (size_t i = 0; i < c.starts.size(); ++i) {
            // Positions on the 1/6 grid have no exact float value, so a small tolerance replaces
            // exact comparison.
            EXPECT_NEAR(p.notes[i].start, c.starts[i].first, 1e-5) << c.what << " " << i;
            EXPECT_NEAR(p.notes[i].length, c.starts[i].second, 1e-5) << c.what << " " << i;
        }
    }
}

TEST(MonoPianoRollMidiFiles, BrokenDataOversizedFilesAndFilesReadByPath)
{
    Rig rig;
    load(rig, 0, fourBeats());
    const char junk[] = "MThd but nothing a reader could use";
    // Data that begins like a MIDI file but cannot be read is still accepted, and it empties the
    // edited phrase with a four-beat loop. A caller cannot tell from the return value that nothing
    // was imported.
    const PianoRollPhrase& empty = imported(rig, std::vector<std::uint8_t>(junk, junk + sizeof junk));
    EXPECT_EQ(empty.count, 0);
    EXPECT_FLOAT_EQ(empty.end, 4.0f);

    std::vector<MidiNote> many;
    // Seventy notes on the 0.125 grid exceed the capacity of 64. The first 64 in time must stay,
    // and the rest must not push them out.
    for (int i = 0; i < 70; ++i)
        many.push_back({0.125 * i, 0.125 * i + 0.1, 48 + i % 12, 100});
    const PianoRollPhrase& first64 = imported(rig, midiFile(many));
    ASSERT_EQ(first64.count, PianoRollPhrase::kCapacity);
    for (int i = 0; i < first64.count; ++i)
        ASSERT_FLOAT_EQ(first64.notes[i].start, 0.125f * float(i)) << i;

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("line.mid").toStdString();
    const std::vector<std::uint8_t> file = midiFile({{0, 1, 60, 100}, {1, 2, 67, 100}});
    QFile out(QString::fromStdString(path));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(reinterpret_cast<const char*>(file.data()), qint64(file.size()));
    // Closing writes out the buffered bytes, so the roll finds a complete file when it opens the
    // path.
    out.close();
    // Given by its length, without a terminator.
    ASSERT_TRUE(rig.seq->setData(67, path.data(), int(path.size())));
    EXPECT_EQ(rig.seq->phrase(0).count, 2);
    EXPECT_EQ(rig.seq->phrase(1).count, 0);
    // Id 67 fills only the edited phrase, as the empty phrase 1 shows; 68 fills all twelve and
    // their saved copies. This time the length includes the terminator, so both ways of passing a
    // path have to work.
    ASSERT_TRUE(rig.seq->setData(68, path.c_str(), int(path.size()) + 1));
    for (int n = 0; n < MonoPianoRoll::kPhrases; ++n) {
        EXPECT_EQ(rig.seq->phrase(n).count, 2) << n;
        EXPECT_EQ(rig.seq->savedPhrase(n).count, 2) << n;
    }
}

// ---------------------------------------------------------------------------
// Parameters

TEST(MonoPianoRollParameters, TheTableHoldsSixtyFourRecordsNinePublic)
{
    Rig rig;
    MonoPianoRoll& seq = *rig.seq;
    EXPECT_EQ(seq.getParameterCount(true), 64);
    EXPECT_EQ(seq.getParameterCount(false), 9);
    // These are samples from the table, each tied to its index. Phrases and names occupy 27 to 50
    // among the ordinary parameters, and since setData() reaches them by the same index, inserting
    // a record ahead of them would shift their ids.
    seqtest::expectTypedRecords(seq, {
        {0, "Active", "Modul Active", 1.0f, 3, true},           {2, "Speed", "Speed", 0.5f, 2, true},
        {11, "Grid", "Edit Grid", 0.67f, 3, true},               {15, "ViewKey", "Keyboard Shift", 1.0f, 3, true},
        {19, "EditTool", "Edit Tool", 0.34f, 3, true},           {26, "RandParamGlide", "D.I.C.E Glide", 0.0f, 3, true},
        {27, "Phrase1", "Phrase 1", 0.0f, 0, false},             {50, "PhraseName12", "PhraseName 12", 0.0f, 0, false},
        {52, "FillMode2", "Pattern 2 Mode", 0.5f, 3, true},      {53, "FillMode3", "Pattern 3 Mode", 0.0f, 3, true},
        {63, "RESET_NONSAVEABLE_PARAMS", "", 0.0f, 0, false},
    });
}

TEST(MonoPianoRollParameters, EachChangeTakesItsEffect)
{
    {
        // Latch off while playing with no key held stops at the next block.
        Rig rig;
        load(rig, 0, fourBeats());
        rig.seq->setParameter(MonoPianoRoll::kLatch, 1.0f);
        rig.midi(0x90, 36, 100);
        rig.midi(0x80, 36, 0);
        rig.run(256, 64);
        ASSERT_TRUE(rig.seq->isPlaying());
        rig.seq->setParameter(MonoPianoRoll::kLatch, 0.0f);
        rig.flush();
        EXPECT_FALSE(rig.seq->isPlaying());
    }
    {
        // A speed change while playing waits for the next block.
        Rig rig;
        load(rig, 0, fourBeats());
        rig.midi(0x90, 36, 100);
        setChoice(*rig.seq, MonoPianoRoll::kSpeed, 3, 5); // 1/8 Note
        // The factor is still 1.0 although the parameter has already changed. Playback has
        // started, so the new speed takes hold at the start of a block and not in the middle of
        // one.
        EXPECT_DOUBLE_EQ(rig.seq->speedFactor(), 1.0);
        rig.flush();
        EXPECT_DOUBLE_EQ(rig.seq->speedFactor(), 0.5);
    }
    {
        // Play Notes with only a note key held stops; phrase keys are not kept.
        Rig rig;
        load(rig, 0, fourBeats());
        rig.midi(0x90, 60, 100);
        ASSERT_TRUE(rig.seq->isPlaying());
        setChoice(*rig.seq, MonoPianoRoll::kNoteRange, 2, 3);
        rig.flush();
        EXPECT_FALSE(rig.seq->isPlaying());
    }
    {
        // Key follow moves the edited phrase; position follow the shown bars.
        Rig rig;
        // Sixteen beats are more than the view shows at once, so playback has to move the shown
        // bars along at some point before beat 9.
        load(rig, 1, makePhrase({note(0, 0.5f, 12), note(9, 0.5f, 12)}, 0.0f, 16.0f));
        rig.midi(0x90, 37, 100);
        EXPECT_EQ(rig.seq->editPhrase(), 1);
        EXPECT_FLOAT_EQ(rig.seq->getParameter(MonoPianoRoll::kViewBar), 0.0f);
        rig.run(9 * kBeat, 512);
        EXPECT_FLOAT_EQ(rig.seq->getParameter(MonoPianoRoll::kViewBar), 1.0f);
        // Not playing: the edited phrase is the one a trigger plays.
        rig.midi(0x80, 37, 0);
        rig.flush();
        rig.seq->setParameter(MonoPianoRoll::kViewPhrase, 4.0f / 11.0f);
        EXPECT_EQ(rig.seq->playPhrase(), 4);
    }
}

TEST(MonoPianoRollParameters, HumanizeTimeAndFillModesChangeNothing)
{
    std::vector<Line> reference;
    // The first pass leaves the parameters alone and records the reference; the second sets them
    // and must produce the same events in the same order.
    for (const bool set : {false, true}) {
        Rig rig;
        load(rig, 0, fourBeats());
        if (set) {
            rig.seq->setParameter(MonoPianoRoll::kHumanizeTime, 1.0f);
            for (int i = 0; i < MonoPianoRoll::kPhrases; ++i)
                rig.seq->setParameter(MonoPianoRoll::kFillMode1 + i, 1.0f);
        }
        rig.midi(0x90, 36, 100);
        rig.run(5 * kBeat, 64);
        if (set)
            EXPECT_EQ(listing(rig.recorder.events), reference);
        else
            reference = listing(rig.recorder.events);
        // The value itself is still kept and can be read back, even though playback does not
        // change with it.
        EXPECT_FLOAT_EQ(rig.seq->getParameter(MonoPianoRoll::kHumanizeTime), set ? 1.0f : 0.0f);
    }
}

TEST(MonoPianoRollParameters, AuditionsAndTheViewResetWaitForTheirTurn)
{
    Rig rig;
    // The lowest pitch, 9, belongs to the second note, so the view reset has to look through the
    // whole phrase and cannot take the first note.
    load(rig, 0, makePhrase({note(0, 1, 20), note(1, 1, 9)}));
    rig.seq->auditionNote(12);
    // An audition is only asked for here. The note is sent from the next block, which keeps all
    // output on the audio side.
    EXPECT_TRUE(rig.recorder.events.empty());
    rig.flush();
    ASSERT_EQ(rig.recorder.notes().size(), 1u);
    EXPECT_EQ(rig.recorder.notes()[0].key(), 60);
    EXPECT_EQ(rig.recorder.notes()[0].velocity(), 100);
    rig.seq->endAudition();
    rig.flush();
    EXPECT_EQ(noteOffsOf(rig.recorder.events, 60).size(), 1u);

    rig.seq->setParameter(MonoPianoRoll::kViewBar, 1.0f);
    rig.seq->setParameter(MonoPianoRoll::kEditTool, 1.0f);
    ASSERT_TRUE(rig.seq->setData(63, nullptr, 0));
    // setData() only leaves a request; the view parameters go back to their starting values in
    // idle().
    rig.seq->idle();
    EXPECT_FLOAT_EQ(rig.seq->getParameter(MonoPianoRoll::kViewBar), 0.0f);
    EXPECT_FLOAT_EQ(rig.seq->getParameter(MonoPianoRoll::kEditTool), 0.34f);
    // One pitch step of the keyboard view is 1/64 = 0.015625, and the lowest note is 9, so the
    // view goes to 1 - 9 / 64 = 0.859375.
    EXPECT_FLOAT_EQ(rig.seq->getParameter(MonoPianoRoll::kViewKey), 1.0f - 9 * 0.015625f);
}

// "Play Notes" may stop playback by forgetting the held keys, which belong to
// the audio thread: a write from another thread only asks, and the audio
// thread decides at its next block.
TEST(MonoPianoRollThreads, NoteRangeWrittenOnAnotherThreadActsAtTheNextBlock)
{
    Rig rig;
    load(rig, 0, fourBeats());
    std::atomic<bool> stop{false};
    // The writer switches between the choice that plays from note keys and the one that forgets
    // them, while the audio thread presses and releases such a key. Nothing is asserted during the
    // overlap, since the outcome depends on timing; the fixed sequence after the join checks the
    // result.
    std::thread writer([&] {
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i)
            setChoice(*rig.seq, MonoPianoRoll::kNoteRange, i % 2 ? 2 : 1, 3);
    });
    {
        AudioThreadScope audio;
        for (int round = 0; round < 2000; ++round) {
            rig.midi(0x90, 60, 100);
            rig.run(128, 64);
            rig.midi(0x80, 60, 0);
            rig.run(64, 64);
        }
    }
    stop.store(true);
    // The join comes before the checks below, so no late write can change the note range while
    // they run.
    writer.join();

    setChoice(*rig.seq, MonoPianoRoll::kNoteRange, 0, 3);
    rig.flush();
    rig.midi(0x90, 60, 100);
    ASSERT_TRUE(rig.seq->isPlaying());
    setChoice(*rig.seq, MonoPianoRoll::kNoteRange, 2, 3);
    // The write alone changes nothing about playback: the held key is forgotten, and playback
    // stops, only when the next block takes up the request.
    EXPECT_TRUE(rig.seq->isPlaying());
    rig.flush();
    EXPECT_FALSE(rig.seq->isPlaying());
}

} // namespace
