// The one hand-over rule of the sequencers, under load: an editing thread
// changes a phrase without pause while the audio thread plays it.
#include "support/SequencerRig.h"
#include "support/EventCheck.h"
#include "support/TestSequencer.h"

#include "engine/core/HandOver.h"
#include "engine/sequencers/ChordProcessor.h"
#include "engine/core/ThreadRole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace Nox::T8;
using seqtest::TestSequencer;
using Rig = seqtest::Rig<TestSequencer>;

// Test payload built so that damage shows: the threaded test below writes one number into the
// generation and into the 200 words, so a copy mixed from two publishes holds a word that differs
// from its generation. The size, 804 bytes, makes the write long enough for a reader to overlap
// it.
struct Stamped
{
    std::uint32_t generation = 0;
    std::uint32_t words[200] = {};
};

TEST(HandOverPrimitive, TheNewestWholeCopyWins)
{
    HandOver<Stamped> handOver;
    Stamped out;
    EXPECT_EQ(handOver.take(out), HandOver<Stamped>::Take::kNothing);
    for (std::uint32_t g = 1; g <= 3; ++g) {
        Stamped s;
        s.generation = g;
        handOver.publish(s);
    }
    // Three copies were published with no take between them. One take returns generation 3 and the
    // next returns nothing, so older copies are replaced rather than queued.
    EXPECT_TRUE(handOver.pending());
    EXPECT_EQ(handOver.take(out), HandOver<Stamped>::Take::kTaken);
    EXPECT_EQ(out.generation, 3u) << "newest wins";
    EXPECT_EQ(handOver.take(out), HandOver<Stamped>::Take::kNothing);
}

TEST(HandOverPrimitive, AConsumerNeverSeesAHalfWrittenCopyOrAnOlderOne)
{
    HandOver<Stamped> handOver;
    constexpr std::uint32_t kCopies = 20000;
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        for (std::uint32_t g = 1; g <= kCopies; ++g)
            handOver.publishWith([g](Stamped& s) {
                s.generation = g;
                for (std::uint32_t& w : s.words)
                    w = g;
            });
        done.store(true);
    });
    Stamped seen;
    std::uint32_t last = 0;
    int taken = 0, torn = 0, backwards = 0;
    for (;;) {
        // The flag must be read before the take. The publisher sets it after its last publish, so
        // an empty take that follows a true flag means no copy is left. Read after an empty take,
        // the flag could turn true for a copy published in between, and the loop would end with
        // that copy unread.
        const bool finished = done.load();
        if (handOver.take(seen) == HandOver<Stamped>::Take::kTaken) {
            ++taken;
            for (std::uint32_t w : seen.words)
                torn += w != seen.generation;
            // Using <= counts a copy delivered twice as well as one that goes back. Generations
            // start at 1 and last starts at 0, so the first copy passes. Skipped generations are
            // allowed, which is why the number of copies taken is checked just for being above
            // zero.
            backwards += seen.generation <= last;
            last = seen.generation;
        } else if (finished) {
            break;
        }
    }
    publisher.join();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(last, kCopies) << "the last copy handed over is the one kept";
}

TEST(HandOverPrimitive, TheRingKeepsOrderAndRefusesWhenFull)
{
    SpscRing<int, 8> ring;
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(ring.push(i));
    // The ring holds as many items as its template argument says, with no slot kept free. The
    // refused ninth push must also leave the contents alone: the pops below still give 0 to 7 in
    // order.
    EXPECT_FALSE(ring.push(8));
    int v = -1;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(ring.pop(v));
        EXPECT_EQ(v, i);
    }
    EXPECT_FALSE(ring.pop(v));

    SpscRing<int, 64> shared;
    constexpr int kItems = 100000;
    std::thread producer([&] {
        // The index moves on only after a successful push, so a full ring makes the producer retry
        // the same value. That is what lets the consumer demand exactly 0, 1, 2 and so on without
        // gaps.
        for (int i = 0; i < kItems;)
            if (shared.push(i))
                ++i;
    });
    int expected = 0;
    while (expected < kItems) {
        int got;
        if (shared.pop(got)) {
            ASSERT_EQ(got, expected);
            ++expected;
        }
    }
    producer.join();
}

// Builds the stored phrase form that loadBlob is given: a 32-bit count, then eight bytes a note,
// the float at 4 + 8i and the integer at 8 + 8i. Four notes make 36 bytes. The values are copied
// bytewise, in the machine's own byte order.
std::vector<char> blob(const std::vector<std::pair<float, std::int32_t>>& notes)
{
    std::vector<char> b(4 + 8 * notes.size());
    const auto count = std::int32_t(notes.size());
    std::memcpy(b.data(), &count, 4);
    for (size_t i = 0; i < notes.size(); ++i) {
        std::memcpy(b.data() + 4 + 8 * i, &notes[i].first, 4);
        std::memcpy(b.data() + 8 + 8 * i, &notes[i].second, 4);
    }
    return b;
}

TEST(SequencerThreads, PlaybackNeverSeesAHalfRewrittenPhrase)
{
    Rig rig(48000.0, 140.0);
    rig.seq->setNotes({{0.0, 60}, {0.5, 62}, {1.0, 64}, {1.5, 65}, {2.0, 67}, {3.0, 69}}, 4.0);
    rig.hostStart();
    std::atomic<bool> stop{false};
    std::atomic<int> edits{0};
    std::thread editor([&] {
        const std::vector<char> stored = blob({{0.0f, 48}, {0.75f, 50}, {1.25f, 52}, {2.5f, 53}});
        // The rounds cycle through five kinds of edit until the stop flag is set. Insert positions
        // stay inside the four-beat phrase: round 5 inserts at 0.625 with pitch 45, and the
        // highest possible is 31 x 0.125 = 3.875. The note at 3.9 sits close to the loop's end.
        for (int round = 0; !stop.load(); ++round) {
            switch (round % 5) {
            case 0: rig.seq->insertNote(0.125 * (round % 32), 40 + round % 40); break;
            case 1: rig.seq->deleteNote(round % 7); break;
            case 2: rig.seq->copyToFourBars(); break;
            case 3: rig.seq->loadBlob(stored.data(), int(stored.size())); break;
            default: rig.seq->insertNote(3.9, 90); break;
            }
            edits.fetch_add(1);
        }
    });
    {
        AudioThreadScope audio;
        // Both conditions have to be met before the loop ends: 3000 edits made and 960000 samples
        // played, which is 20 seconds at 48 kHz. With one alone, a fast editor or a fast player
        // could finish before the two had overlapped for long.
        while (edits.load() < 3000 || rig.now < 48000 * 20)
            rig.runSplits(48000, {64, 1, 333, 512, 17});
    }
    stop.store(true);
    editor.join();
    rig.flush();
    // Without this check the next one could pass for the wrong reason: if no edited phrase had
    // reached playback, none could have been seen broken.
    EXPECT_GT(rig.seq->adopted.load(), 0);
    EXPECT_EQ(rig.seq->broken.load(), 0);
    EXPECT_FALSE(rig.recorder.notes().empty());
}

TEST(SequencerThreads, ARecordedNoteAndAnEditOfTheSameMomentBothSurvive)
{
    Rig rig;
    rig.seq->setNotes({{0.25, 60}}, 4.0);
    rig.seq->setRecording(true);
    rig.hostStart();
    rig.run(512 * 4, 512);
    // The audio thread records a note while the editor inserts another.
    rig.midi(0x90, 72, 100);
    EXPECT_TRUE(rig.seq->insertNote(2.0, 70));
    rig.flush(); // the editor's copy, without the recorded note, is taken
    rig.seq->idle(); // the recorded note joins the owned copy
    rig.flush();
    std::vector<int> pitches;
    for (int i = 0; i < rig.seq->phrase().count; ++i)
        pitches.push_back(rig.seq->phrase().notes[i].pitch);
    // Sorting makes the comparison independent of the order of notes in the phrase, while the
    // exact vector still fails on a lost note or on one merged twice.
    std::sort(pitches.begin(), pitches.end());
    EXPECT_EQ(pitches, (std::vector<int>{60, 70, 72}));
    // And the next loop plays all three.
    rig.recorder.events.clear();
    // Two seconds at the rig's default tempo and rate are 88200 samples, or four beats, so the run
    // spans the length of the phrase.
    rig.run(44100 * 2, 512);
    std::vector<int> played;
    for (const auto& r : rig.recorder.notes())
        played.push_back(r.key());
    for (int pitch : {60, 70, 72})
        EXPECT_NE(std::find(played.begin(), played.end(), pitch), played.end()) << pitch;
}

TEST(SequencerThreads, TheChordSequencerPlaysWhileItsPhraseIsEdited)
{
    seqtest::Rig<ChordProcessor> rig(48000.0, 140.0);
    ChordProcessor& seq = *rig.seq;
    ChordPhrase stored;
    // Writes sixteen events: a 0x90 on each half beat and its 0x80 a quarter beat later, with the
    // codes 8 and 14 taking turns. The last pair falls at 3.5 and 3.75.
    for (int i = 0; i < 8; ++i) {
        const auto code = static_cast<std::uint8_t>(i % 2 ? 14 : 8);
        stored.events[stored.count++] = {0x90, code, 100, 1, 0.5f * float(i), 0};
        stored.events[stored.count++] = {0x80, code, 0, 0, 0.5f * float(i) + 0.25f, 0};
    }
    ASSERT_TRUE(seq.setData(ChordProcessor::kPhrase1, &stored, stored.blobBytes()));
    rig.midi(0x90, 36, 100);
    rig.midi(0x90, 60, 100);
    std::atomic<bool> stop{false};
    std::atomic<int> edits{0};
    std::thread editor([&] {
        for (int round = 0; !stop.load(); ++round) {
            switch (round % 6) {
            case 0: seq.insertNote(0, 0.125f * float(round % 32), 60 + round % 20); break;
            case 1: seq.deleteNote(0, round % 7); break;
            case 2: seq.copyPhraseToFourBars(0); break;
            case 3: seq.setData(ChordProcessor::kPhrase1, &stored, stored.blobBytes()); break;
            case 4: seq.moveNote(0, round % 5, 0.25f * float(round % 16), 62); break;
            default: seq.insertNote(0, 3.9f, 84); break;
            }
            edits.fetch_add(1);
        }
    });
    {
        AudioThreadScope audio;
        while (edits.load() < 3000 || rig.now < 48000 * 20) {
            rig.runSplits(48000, {64, 1, 333, 512, 17});
            for (const auto& r : rig.recorder.events)
                ASSERT_EQ(testsupport::malformedEvent(r.bytes), "");
            // Emptying the log after the check means each pass examines just its own events, and
            // the log does not grow over the 20 seconds.
            rig.recorder.events.clear();
            // Keys go up and down, so playback stops and starts under the edits.
            rig.midi(0x80, 60, 0);
            rig.runBlock(512);
            rig.midi(0x90, 60 + int(rig.now % 7), 100);
        }
    }
    stop.store(true);
    editor.join();
    rig.flush();
    rig.run(48000, 512);
    EXPECT_TRUE(seq.isPlaying());
}

// The 'tran' record and the messages up cross threads whole: the audio
// thread starts and stops playback (its 'play' goes up, the record's words
// change) while an editor's thread reads the record and its idle sends the
// scale up. Under the thread sanitizer no write meets a read.
TEST(SequencerThreads, TheTransportRecordAndTheMessagesUpCrossThreadsWhole)
{
    seqtest::Rig<ChordProcessor> rig(48000.0, 140.0);
    ChordProcessor& seq = *rig.seq;
    ChordPhrase stored;
    for (int i = 0; i < 4; ++i) {
        stored.events[stored.count++] = {0x90, 8, 100, 1, 0.5f * float(i), 0};
        stored.events[stored.count++] = {0x80, 8, 0, 0, 0.5f * float(i) + 0.25f, 0};
    }
    ASSERT_TRUE(seq.setData(ChordProcessor::kPhrase1, &stored, stored.blobBytes()));
    rig.midi(0x90, 36, 100);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    std::thread editor([&] {
        const int tran = int(nox::fourcc("tran"));
        while (!stop.load()) {
            int length = 0;
            const void* answer = seq.getData(tran, &length);
            std::int32_t words[TransportRecord::kWords] = {};
            // A null answer or a wrong length is counted and the copy skipped, so the memcpy reads
            // only an answer of the record's size.
            if (!answer || length != TransportRecord::size()) {
                broken.fetch_add(1);
            } else {
                std::memcpy(words, answer, sizeof words);
                // The first word must be -1, the running word within -1 to 1 and the play mode
                // within 0 to 2. A value outside these ranges counts as a broken read.
                const bool whole = words[0] == -1 && words[TransportRecord::kRunning] >= -1 &&
                                   words[TransportRecord::kRunning] <= 1 && words[TransportRecord::kPlayMode] >= 0 &&
                                   words[TransportRecord::kPlayMode] <= 2;
                if (!whole)
                    broken.fetch_add(1);
            }
            seq.markScaleToSend();
            seq.idle();
            reads.fetch_add(1);
        }
    });
    {
        AudioThreadScope audio;
        // At least 200 rounds and 200 reads are needed, whichever takes longer. A round presses
        // and releases key 60 around 384 samples, so playback state keeps changing while the
        // editor reads.
        for (int round = 0; round < 200 || reads.load() < 200; ++round) {
            rig.midi(0x90, 60, 100);
            rig.runBlock(256);
            rig.midi(0x80, 60, 0);
            rig.runBlock(128);
        }
    }
    stop.store(true);
    editor.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_FALSE(rig.grandparent.messages(int(nox::fourcc("play"))).empty());
    EXPECT_FALSE(rig.grandparent.messages(int(nox::fourcc("scal"))).empty());
}

} // namespace
