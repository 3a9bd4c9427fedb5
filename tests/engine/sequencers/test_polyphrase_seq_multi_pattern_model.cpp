// The phrase sequencer's phrase-set model on a real part in the sequencer
// rig: selecting and releasing phrases, the clipboard, stored blobs and
// MIDI file exchange.
#include "support/SequencerRig.h"

#include "engine/sequencers/PolyPhraseSeq.h"
#include "engine/sequencers/PolyPhraseSeqMultiPatternModel.h"
#include "engine/sequencers/PolyPhraseSeqPatternModel.h"
#include "engine/sequencers/SmfReader.h"

#include "PolyPhraseTestPhrases.h"
#include "SmfTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace Nox::T8;
using Rig = seqtest::Rig<PolyPhraseSeq>;
using polyphrasetest::makePhrase;
using polyphrasetest::note;

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, so the
// calling test still runs on. The phrase ids lie in a row from kPhrase1, and n is added to that
// first id.
void load(PolyPhraseSeq& seq, int n, const PolyPhrase& p)
{
    ASSERT_TRUE(seq.setData(PolyPhraseSeq::kPhrase1 + n, &p, p.blobBytes()));
}

// Compares the used notes byte by byte and skips slots at or above count, so leftovers there never
// count as a difference. The count test comes first and keeps memcmp to one length for both sides.
bool samePhrase(const PolyPhrase& a, const PolyPhrase& b)
{
    return a.count == b.count && a.start == b.start && a.end == b.end
           && std::memcmp(a.notes, b.notes, sizeof(PolyPhraseNote) * size_t(a.count)) == 0;
}

// Phrase 0 holds three notes and phrase 2 one note with a loop from 2 to 6. The tests rely on
// these numbers: three exported note-ons, and a loop that outlives a clear.
struct SetRig
{
    SetRig()
    {
        load(*rig.seq, 0, *makePhrase({note(0, 1, 10), note(2, 1, 20), note(4, 1, 30)}));
        load(*rig.seq, 2, *makePhrase({note(1, 0.5f, 5)}, 2.0f, 6.0f));
    }
    PolyPhraseSeqMultiPatternModel& set() { return rig.seq->multiPatternModel(); }
    Rig rig;
};

// Records listener codes of both models in the order they arrive.
struct CallLog
{
    static void multi(void* self, int code) { static_cast<CallLog*>(self)->calls.push_back("set " + std::to_string(code)); }
    static void pattern(void* self, int code)
    {
        static_cast<CallLog*>(self)->calls.push_back("phrase " + std::to_string(code));
    }
    std::vector<std::string> calls;
};

TEST(PolyPhraseSeqMultiPatternModel, HandedOutAsDataId81AndSelectsPhrasesThroughTheirKeys)
{
    SetRig r;
    PolyPhraseSeq& seq = *r.rig.seq;
    int length = 0;
    const void* answer = seq.getData(PolyPhraseSeq::kDataMultiPatternModel, &length);
    ASSERT_NE(answer, nullptr);
    EXPECT_GT(length, 0);
    // A void pointer may only be cast back to the type it was made from, here the abstract base.
    // The comparison then shows that the part hands out its own model rather than another object.
    EXPECT_EQ(static_cast<const AbstractMultiPatternModel*>(answer), &r.set());

    CallLog log;
    r.set().addListener(&CallLog::multi, &log);
    seq.patternModel().addListener(&CallLog::pattern, &log);
    // A chain request is a plain select: phrases do not chain.
    r.set().selectPattern(2, 1);
    EXPECT_EQ(r.set().getCurrentPattern(), 2) << "current at once, before the block";
    // The set model reports first, then the phrase model, and each reports once. An editor that
    // redraws on the phrase code therefore already reads phrase 2 as current.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"set 0", "phrase 1"}));
    int count = 0;
    const std::int32_t* chain = r.set().getChainedPatterns(&count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(chain[0], 2);
    EXPECT_FALSE(seq.isPlaying()) << "the select key waits for the block";
    r.rig.run(2048, 512);
    EXPECT_TRUE(seq.isPlaying());
    EXPECT_EQ(seq.lastReplayedTrigger(), 2);
    r.set().releasePattern();
    r.rig.run(2048, 512);
    EXPECT_FALSE(seq.isPlaying()) << "the release of the select key ends the phrase";

    // Out-of-range phrases are ignored.
    r.set().selectPattern(12, 0);
    // Valid phrases run from 0 to 11, so 12 and -1 are the nearest values outside on either side.
    // Phrase 2 stays current here even though its key was released above.
    r.set().selectPattern(-1, 0);
    EXPECT_EQ(r.set().getCurrentPattern(), 2);
}

TEST(PolyPhraseSeqMultiPatternModel, AReleaseLeavesPlaybackAHeldKeyStarted)
{
    SetRig r;
    PolyPhraseSeq& seq = *r.rig.seq;
    r.rig.midi(0x90, PolyPhraseSeq::kBaseKey, 100);
    r.rig.run(2048, 512);
    ASSERT_TRUE(seq.isPlaying());
    EXPECT_TRUE(seq.startedByKey());
    // Selects the phrase the held key already plays, so two holders now share one playback. The
    // release further down may only take away the hold of the select.
    r.set().selectPattern(0, 0);
    r.rig.run(2048, 512);
    r.set().releasePattern();
    r.rig.run(2048, 512);
    EXPECT_TRUE(seq.isPlaying()) << "the player still holds the key";
    r.rig.midi(0x80, PolyPhraseSeq::kBaseKey, 0);
    r.rig.run(2048, 512);
    EXPECT_FALSE(seq.isPlaying());
    EXPECT_FALSE(seq.startedByKey());
}

TEST(PolyPhraseSeqMultiPatternModel, NamesClipboardAndClear)
{
    SetRig r;
    PolyPhraseSeq& seq = *r.rig.seq;
    // The length of 7 counts the six letters and the terminating zero.
    ASSERT_TRUE(seq.setData(PolyPhraseSeq::kPhraseName1 + 4, "Chorus", 7));
    EXPECT_STREQ(r.set().getPatternName(4), "Chorus");
    EXPECT_STREQ(r.set().getPatternName(5), "");
    // A phrase number out of range answers an empty string and not null; EXPECT_STREQ would fail
    // on null.
    EXPECT_STREQ(r.set().getPatternName(40), "");

    // Nothing copied yet: a paste changes nothing.
    const auto before = std::make_unique<PolyPhrase>(seq.phrase(2));
    r.set().pastePattern(2);
    EXPECT_TRUE(samePhrase(seq.phrase(2), *before));

    // A paste replaces the phrase and ends the pattern model's randomize series.
    r.set().selectPattern(5, 0);
    seq.patternModel().randomize();
    ASSERT_TRUE(seq.patternModel().randomizeSnapshotTaken());
    r.set().copyPattern(0);
    r.set().pastePattern(5);
    EXPECT_TRUE(samePhrase(seq.phrase(5), seq.phrase(0)));
    EXPECT_FALSE(seq.patternModel().randomizeSnapshotTaken());

    // Clear keeps the loop.
    r.set().clearPattern(2);
    EXPECT_EQ(seq.phrase(2).count, 0);
    EXPECT_FLOAT_EQ(seq.phrase(2).start, 2.0f);
    EXPECT_FLOAT_EQ(seq.phrase(2).end, 6.0f);
    // Reads a slot beyond the count on purpose: the note there had pitch 5, so a zero proves that
    // clear wipes the notes and does not just reset the count.
    EXPECT_EQ(seq.phrase(2).notes[0].pitch, 0);

    // A clear while playing stops playback.
    r.set().selectPattern(0, 0);
    r.rig.run(2048, 512);
    ASSERT_TRUE(seq.isPlaying());
    r.set().clearPattern(0);
    r.rig.run(2048, 512);
    EXPECT_FALSE(seq.isPlaying());
}

TEST(PolyPhraseSeqMultiPatternModel, StoredBlobsReadOnlyWhatTheyHold)
{
    // The blob: two notes at stored pitches 10 and 70, loop 0 to 4.
    const auto source = makePhrase({note(0, 1, 10, 0.8f), note(1, 1, 70, 0.4f)}, 0.0f, 4.0f);
    const auto* blob = reinterpret_cast<const std::uint8_t*>(source.get());
    struct Case
    {
        const char* name;
        // Bytes offered to the reader. The header takes 12 and each note 32, so this blob is whole
        // at 12 + 64 = 76.
        int length;
        // Added to each stored pitch. A note that leaves the range 0 to 79 is dropped, not
        // clamped: with 12, pitch 10 becomes 22 while 70 would be 82 and goes; with -20, 70
        // becomes 50 and 10 goes.
        int transposition;
        // Multiplies each velocity and clamps the result: 0.8 by 0.5 gives 0.4, while 0.8 and 0.4
        // by 4 give 3.2 and 1.6, both cut to 1.
        float scale;
        std::vector<int> pitches; // afterwards; {1, 2, 3} is phrase 0 untouched
        std::vector<float> velocities;
    };
    // A length that does not cover all the notes of the count is refused as a whole. With 44 bytes
    // the first note is complete, yet it is not taken over either.
    const std::vector<Case> cases = {
        {"header and a bit: no notes read", 40, 0, 1.0f, {10, 20, 30}, {0.7f, 0.7f, 0.7f}},
        {"shorter than its count says", 12 + 32, 0, 1.0f, {10, 20, 30}, {0.7f, 0.7f, 0.7f}},
        {"whole", 12 + 64, 0, 1.0f, {10, 70}, {0.8f, 0.4f}},
        {"an octave up at half velocity", 12 + 64, 12, 0.5f, {22}, {0.4f}},
        {"below the store", 12 + 64, -20, 1.0f, {50}, {0.4f}},
        {"velocity stays within 0 to 1", 12 + 64, 0, 4.0f, {10, 70}, {1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SetRig r;
        PolyPhraseSeq& seq = *r.rig.seq;
        // An unsaved edit: the stored copy differs from the phrase.
        seq.editPhrase(0).notes[2].length = 3.0f;
        ASSERT_FALSE(samePhrase(seq.savedPhrase(0), seq.phrase(0)));
        r.set().setPhraseData(0, blob, c.length, "Verse", c.transposition, c.scale);
        const PolyPhrase& p = seq.phrase(0);
        ASSERT_EQ(p.count, int(c.pitches.size())) << c.name;
        for (int i = 0; i < p.count; ++i) {
            EXPECT_EQ(p.notes[i].pitch, c.pitches[size_t(i)]) << c.name;
            EXPECT_FLOAT_EQ(p.notes[i].velocity, c.velocities[size_t(i)]) << c.name;
        }
        // This holds for the refused blobs too: the phrase keeps its notes, but the stored copy
        // still catches up with the unsaved edit and the name is still set.
        EXPECT_TRUE(samePhrase(seq.savedPhrase(0), p)) << c.name << ": the stored copy follows";
        EXPECT_STREQ(r.set().getPatternName(0), "Verse") << c.name;
    }
}

// Owns a file on disk for one scope. The destructor removes it, also when a failed ASSERT returns
// from the test early.
class TempFile
{
public:
    explicit TempFile(const smf_test::Bytes& bytes)
    {
        // mkstemp writes the final name over the X characters, so this must be a writable array,
        // and path can be taken from it only after the call.
        char name[] = "/tmp/zoka_phraseset_XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        if (fd >= 0) {
            const ssize_t written = ::write(fd, bytes.data(), bytes.size());
            (void)written;
            ::close(fd);
        }
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

TEST(PolyPhraseSeqMultiPatternModel, MidiFilesInAndOut)
{
    const smf_test::Bytes file = smf_test::noteFile({{0.0, 1.0, 60, 100}, {1.0, 1.0, 64, 64}});
    // Every road with phrase -1 fills all twelve phrases and stored copies.
    for (const bool byPath : {false, true}) {
        SetRig r;
        PolyPhraseSeq& seq = *r.rig.seq;
        TempFile temp(file);
        const bool done = byPath ? r.set().importMidiFile(-1, temp.path.c_str())
                                 : r.set().importMidiData(-1, file.data(), int(file.size()));
        ASSERT_TRUE(done) << byPath;
        for (int n = 0; n < PolyPhraseSeq::kPhrases; ++n) {
            ASSERT_EQ(seq.phrase(n).count, 2) << byPath << " phrase " << n;
            // File key 64 arrives as stored pitch 16, which is 48 lower.
            EXPECT_EQ(seq.phrase(n).notes[1].pitch, 16);
            EXPECT_TRUE(samePhrase(seq.savedPhrase(n), seq.phrase(n)));
        }
    }
    // Files that cannot be read, or that yield no channel event, change nothing.
    const smf_test::Bytes header = smf_test::FileBuilder{}.build();
    // A Standard MIDI File opens with MThd, so this one fails at its very first tag.
    const smf_test::Bytes garbage = {'M', 'T', 'h', 'x', 1, 2, 3};
    // A whole file with a tempo and nothing else.
    const smf_test::Bytes noNotes =
        smf_test::FileBuilder{}.track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00}).build();
    {
        SmfReader reader;
        // Proves that the reader itself accepts this file. The refusal below then comes from the
        // lack of channel events and not from a parse error.
        ASSERT_TRUE(reader.load(noNotes.data(), int(noNotes.size())));
    }
    for (const smf_test::Bytes* bad : {&header, &garbage, &noNotes}) {
        SetRig r;
        PolyPhraseSeq& seq = *r.rig.seq;
        const auto before = std::make_unique<PolyPhrase>(seq.phrase(0));
        const auto saved = std::make_unique<PolyPhrase>(seq.savedPhrase(0));
        TempFile temp(*bad);
        EXPECT_FALSE(r.set().importMidiData(0, bad->data(), int(bad->size())));
        EXPECT_FALSE(r.set().importMidiFile(0, temp.path.c_str()));
        // With -1 a failed read must not touch any phrase, so phrase 0 is compared after this call
        // as well.
        EXPECT_FALSE(r.set().importMidiFile(-1, "/nonexistent/zoka/none.mid"));
        EXPECT_TRUE(samePhrase(seq.phrase(0), *before));
        EXPECT_TRUE(samePhrase(seq.savedPhrase(0), *saved));
    }
    // Export answers the part's file; a phrase that does not exist answers null.
    SetRig r;
    int length = -1;
    const std::uint8_t* bytes = r.set().exportMidiFile(0, &length);
    ASSERT_NE(bytes, nullptr);
    SmfReader reader;
    ASSERT_TRUE(reader.load(bytes, length));
    // The count below looks at track 0 alone, so the events of all tracks have to be merged into
    // it first.
    reader.mergeTracks();
    int noteOns = 0;
    // The mask drops the channel from the status byte, so note-ons count on whatever channel the
    // export uses.
    for (int i = 0; i < reader.eventCount(0); ++i)
        noteOns += (reader.events(0)[i].kind & 0xF0) == 0x90;
    EXPECT_EQ(noteOns, 3);
    EXPECT_EQ(r.set().exportMidiFile(12, &length), nullptr);
    // length still held the size of the first export, so the zero shows that a null answer writes
    // it too.
    EXPECT_EQ(length, 0);
}

TEST(PolyPhraseSeqMultiPatternModel, TheNoteListKeepsAtMostOneRecordPerNote)
{
    SetRig r;
    PolyPhraseSeq& seq = *r.rig.seq;
    constexpr int kRecord = PolyPhraseSeq::kLaneRecordFloats * 4;
    // Ten records more than a phrase has notes, to run into the limit. The size is records times
    // floats per record, while setNoteList below takes its length in bytes.
    std::vector<float> records(size_t(PolyPhrase::kCapacity + 10) * PolyPhraseSeq::kLaneRecordFloats, 0.25f);
    r.set().setNoteList(records.data(), int(records.size() * sizeof(float)));
    int count = 0;
    ASSERT_NE(seq.playableNotes(count), nullptr);
    EXPECT_EQ(count, PolyPhrase::kCapacity);
    int length = 0;
    const void* list = r.set().getNoteList(0, &length);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(length, 3 * kRecord) << "one record per playable note of phrase 0";
    // For the note list -1 is simply no phrase; it does not mean all phrases as it does for the
    // MIDI import.
    EXPECT_EQ(r.set().getNoteList(-1, &length), nullptr);
    EXPECT_EQ(length, 0);
}

} // namespace
